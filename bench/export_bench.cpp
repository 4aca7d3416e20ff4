// Writes the benchmark data set to CSV and to XLSX and prints the time and the peak memory above
// the data for each. With "levels" as second argument it also measures zlib's DEFLATE levels on
// the worksheet text that the writer produces.
//
//   export_bench [rows] [levels] [output directory]

#include "dataset.h"

#include "corvel/datatable/export.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <zlib.h>

#include <cstdio>
#include <cstring>

using namespace corvel;
using namespace corvel::bench;

namespace {

// Titled by their keys, as the peers write their headers.
ExportColumns keyTitledColumns()
{
    ExportColumns columns;
    for (const QString &key : datasetKeys())
        columns.append(norvane::ColumnDefinition(key, key));
    return columns;
}

// Resets the peak resident size to the current one (Linux 4.0 and later).
bool resetPeak()
{
    FILE *file = std::fopen("/proc/self/clear_refs", "w");
    if (!file)
        return false;
    const bool ok = std::fputs("5", file) >= 0;
    return std::fclose(file) == 0 && ok;
}

template<typename Export>
void measure(const char *name, const QString &path, Export &&run)
{
    const bool peakReset = resetPeak();
    const qint64 before = peakReset ? residentBytes() : peakResidentBytes();
    const Stopwatch watch;
    run(path);
    const double seconds = watch.seconds();
    const qint64 peak = peakResidentBytes() - before;
    const qint64 size = QFileInfo(path).size();
    char label[128];
    std::snprintf(label, sizeof label, "%s_seconds", name);
    report(label, seconds, "s");
    std::snprintf(label, sizeof label, "%s_peak_above_data", name);
    report(label, double(peak) / (1024.0 * 1024.0), "MiB");
    std::snprintf(label, sizeof label, "%s_file_size", name);
    report(label, double(size) / (1024.0 * 1024.0), "MiB");
    if (!peakReset)
        std::printf("# peak reset unavailable: the peak figure is the growth of VmHWM\n");
    QFile::remove(path);
}

// DEFLATE throughput over worksheet rows like those the writer makes for the data set.
void measureLevels(const RowList &rows, const ExportColumns &columns)
{
    QByteArray xml;
    const qsizetype count = std::min<qsizetype>(rows.size(), 200000);
    for (qsizetype i = 0; i < count; ++i) {
        QVariantList values;
        for (const auto &column : columns)
            values.append(_cell_value(column, rows[i]));
        xml += _row_xml(i + 2, values).toUtf8();
    }
    report("levels_worksheet_sample", double(xml.size()) / (1024.0 * 1024.0), "MiB");
    QByteArray out(256 * 1024, Qt::Uninitialized);
    for (int level : {1, 2, 3, 6}) {
        z_stream stream;
        std::memset(&stream, 0, sizeof stream);
        deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
        const Stopwatch watch;
        qint64 compressed = 0;
        stream.next_in = reinterpret_cast<Bytef *>(xml.data());
        stream.avail_in = uInt(xml.size());
        int status = Z_OK;
        while (status != Z_STREAM_END) {
            stream.next_out = reinterpret_cast<Bytef *>(out.data());
            stream.avail_out = uInt(out.size());
            status = deflate(&stream, Z_FINISH);
            compressed += out.size() - stream.avail_out;
        }
        deflateEnd(&stream);
        const double seconds = watch.seconds();
        char label[64];
        std::snprintf(label, sizeof label, "deflate_level%d_throughput", level);
        report(label, double(xml.size()) / (1024.0 * 1024.0) / seconds, "MiB/s");
        std::snprintf(label, sizeof label, "deflate_level%d_ratio", level);
        report(label, double(compressed) / double(xml.size()), "of input");
    }
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 count = rowCountArgument(argc, argv);
    const bool levels = argc > 2 && std::strcmp(argv[2], "levels") == 0;
    const QString directory = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QDir::tempPath();

    Stopwatch watch;
    const RowList rows = makeDataset(count);
    const ExportColumns columns = keyTitledColumns();
    report("rows", double(count), "rows");
    report("dataset_seconds", watch.seconds(), "s");
    report("dataset_resident", double(residentBytes()) / (1024.0 * 1024.0), "MiB");

    measure("csv", directory + QStringLiteral("/corvel_export_bench.csv"),
            [&](const QString &path) { export_csv(path, columns, rows); });
    measure("xlsx", directory + QStringLiteral("/corvel_export_bench.xlsx"),
            [&](const QString &path) { export_xlsx(path, columns, rows); });
    if (levels)
        measureLevels(rows, columns);
    return 0;
}
