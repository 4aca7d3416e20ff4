// Pivot tables with many output rows on the shared data set: summed qty by name and kind
// (100,000 rows of four cells) and by id and kind (one row per input row), with a total column.
// Each line times one call, the first of its kind in the process; name a line as the second
// argument to run that line alone, so that it is the first call in a fresh process (as the pandas
// peer bench/peers/pandas_pivot_many.py does).

#include "dataset.h"

#include "corvel/datatable/pivot.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace corvel;
using corvel::bench::report;
using corvel::bench::Stopwatch;

namespace {

struct Line
{
    const char *name;
    const char *index;
};

const Line kLines[] = {{"pivot_name_kind", "name"}, {"pivot_id_kind", "id"}};

} // namespace

int main(int argc, char **argv)
{
    const qint64 count = corvel::bench::rowCountArgument(argc, argv);
    const char *only = argc > 2 ? argv[2] : nullptr;
    bool known = !only;
    for (const Line &line : kLines)
        known = known || std::strcmp(only, line.name) == 0;
    if (!known) {
        std::fprintf(stderr, "usage: %s [rows] [pivot_name_kind|pivot_id_kind]\n", argv[0]);
        return 2;
    }
    const RowList rows = corvel::bench::makeDataset(count);

    for (const Line &line : kLines) {
        if (only && std::strcmp(only, line.name) != 0)
            continue;
        Stopwatch watch;
        const PivotResult result = pivot_table(rows, line.index, "kind", "qty", "sum", true);
        const double ms = watch.milliseconds();
        // index column, the four kinds, the total.
        if (result.first.size() != 6 || result.second.isEmpty())
            std::abort();
        report(line.name, ms, "ms");
        report((QByteArray(line.name) + "_rows").constData(), double(result.second.size()),
               "rows");
    }
    report("peak_resident", double(corvel::bench::peakResidentBytes()) / (1024.0 * 1024.0), "MiB");
    return 0;
}
