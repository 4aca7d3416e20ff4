/* Peer: the benchmark data set written with libxlsxwriter's C API in constant-memory mode.
 * The rows are generated on the fly by the same rules as bench/dataset.h.
 *
 *   xlsxwriter_export [rows] [output path]
 */

#include <xlsxwriter.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

/* Writes a generated ten-column table to an xlsx file through libxlsxwriter, then prints the
   elapsed seconds and the peak resident memory. The clock runs from before the workbook is created
   until workbook_close has returned, so building the cell texts is timed too. It is the monotonic
   clock, which setting the system time does not move. The output file is removed after a
   successful run. */
static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    long long count = argc > 1 ? atoll(argv[1]) : 1000000;
    const char *path = argc > 2 ? argv[2] : "/tmp/corvel_peer_xlsxwriter.xlsx";
    static const char *keys[] = {"id", "city", "kind", "qty", "price",
                                 "flag", "name", "day", "score", "note"};
    static const char *kinds[] = {"a", "b", "c", "d"};
    char city[32], name[32], note[32];
    lxw_workbook_options options;
    lxw_workbook *workbook;
    lxw_worksheet *sheet;
    struct rusage usage;
    double start;
    long long i;
    int column;

    /* atoll gives 0 for text that does not start with a number, so that falls back to the default
       as well. */
    if (count <= 0)
        count = 1000000;
    memset(&options, 0, sizeof options);
    options.constant_memory = LXW_TRUE;

    start = now();
    workbook = workbook_new_opt(path, &options);
    if (!workbook) {
        fprintf(stderr, "cannot create %s\n", path);
        return 1;
    }
    sheet = workbook_add_worksheet(workbook, NULL);
    for (column = 0; column < 10; ++column)
        worksheet_write_string(sheet, 0, (lxw_col_t)column, keys[column], NULL);
    for (i = 0; i < count; ++i) {
        /* Row 0 holds the headers. Constant-memory mode keeps just the current row, so rows have
           to be written in ascending order. */
        const lxw_row_t row = (lxw_row_t)(i + 1);
        /* The product comes before the remainder: i = 3 gives 23757 % 1000, so city757, and 314187
           % 100000, so name14187. */
        snprintf(city, sizeof city, "city%lld", i * 7919 % 1000);
        snprintf(name, sizeof name, "name%lld", i * 104729 % 100000);
        snprintf(note, sizeof note, "n%lld", i % 50);
        worksheet_write_number(sheet, row, 0, (double)i, NULL);
        worksheet_write_string(sheet, row, 1, city, NULL);
        worksheet_write_string(sheet, row, 2, kinds[i % 4], NULL);
        worksheet_write_number(sheet, row, 3, (double)(i * 31 % 97), NULL);
        /* Prices are quarter steps from 0 to 249.75; i = 3 gives 51 / 4 = 12.75. */
        worksheet_write_number(sheet, row, 4, (double)(i * 17 % 1000) / 4.0, NULL);
        worksheet_write_boolean(sheet, row, 5, i % 3 == 0, NULL);
        worksheet_write_string(sheet, row, 6, name, NULL);
        worksheet_write_number(sheet, row, 7, (double)(i % 365), NULL);
        worksheet_write_number(sheet, row, 8, (double)(i * 13 % 1001 - 500), NULL);
        worksheet_write_string(sheet, row, 9, note, NULL);
    }
    if (workbook_close(workbook) != LXW_NO_ERROR) {
        fprintf(stderr, "cannot write %s\n", path);
        return 1;
    }
    printf("xlsxwriter_constant_memory_seconds: %.6g s\n", now() - start);
    getrusage(RUSAGE_SELF, &usage);
    /* Linux reports ru_maxrss in KiB, so one division by 1024 gives MiB. */
    printf("xlsxwriter_peak_resident: %.6g MiB\n", (double)usage.ru_maxrss / 1024.0);
    remove(path);
    return 0;
}
