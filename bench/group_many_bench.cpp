// The grouping engine with many groups: one key with 100,000 distinct values (name), one with a
// group per row (id), the memory that the million-group outline holds, and how the time grows
// from 10,000 to 1,000,000 groups. Each figure is one call, the first of its kind in the process;
// run one line per process (`group_many_bench ROWS LINE`) to make every figure a first call in a
// fresh process, as the pandas peer does (bench/peers/pandas_group_many.py).

#include "dataset.h"

#include "corvel/datatable/grouping.h"

#include <malloc.h>

#include <cstdio>
#include <cstring>

using namespace corvel;
using corvel::bench::report;
using corvel::bench::Stopwatch;

namespace {

// The five aggregates of engines_bench's group_by.
const AggregateSpec &spec()
{
    static const AggregateSpec aggregates{{"qty", "sum"}, {"price", "avg"}, {"id", "count"},
                                          {"score", "min"}, {"day", "max"}};
    return aggregates;
}

qsizetype headerCount(const Outline &outline)
{
    qsizetype headers = 0;
    for (qsizetype i = 0; i < outline.size(); ++i)
        headers += outline.isGroupRow(i) ? 1 : 0;
    return headers;
}

// Groups by key and reports the time of that one call and the number of groups.
void groupBy(const char *name, const RowList &rows, const QString &key)
{
    GroupingEngine engine({key}, spec());
    Stopwatch watch;
    engine.setRows(rows);
    const double ms = watch.milliseconds();
    report(name, ms, "ms");
    const std::string groups = std::string(name) + "_groups";
    report(groups.c_str(), double(headerCount(engine.visible())), "groups");
}

// Resident memory that the engine holds after grouping by id, per group. Freed heap is handed
// back before each reading, so that only what is held counts.
void memoryPerGroup(const RowList &rows)
{
    malloc_trim(0);
    const qint64 before = corvel::bench::residentBytes();
    GroupingEngine engine({QStringLiteral("id")}, spec());
    engine.setRows(rows);
    malloc_trim(0);
    const qint64 after = corvel::bench::residentBytes();
    const qsizetype groups = headerCount(engine.visible());
    report("group_by_id_memory_per_group", double(after - before) / double(groups), "bytes");
}

// Groups the first `groups` rows by id: one group per row, so that the cost per group shows.
void scaling(const RowList &rows, qsizetype groups)
{
    if (groups > rows.size())
        return;
    const RowList part = rows.mid(0, groups);
    GroupingEngine engine({QStringLiteral("id")}, spec());
    Stopwatch watch;
    engine.setRows(part);
    const double ms = watch.milliseconds();
    const std::string name = "group_scaling_" + std::to_string(groups);
    report(name.c_str(), ms, "ms");
    report((name + "_per_group").c_str(), ms * 1e6 / double(groups), "ns");
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 count = corvel::bench::rowCountArgument(argc, argv);
    const char *only = argc > 2 ? argv[2] : nullptr;
    auto wanted = [only](const char *line) { return !only || std::strcmp(only, line) == 0; };
    const RowList rows = corvel::bench::makeDataset(count);

    if (wanted("group_by_name"))
        groupBy("group_by_name", rows, QStringLiteral("name"));
    if (wanted("group_by_id"))
        groupBy("group_by_id", rows, QStringLiteral("id"));
    if (wanted("group_by_id_memory_per_group"))
        memoryPerGroup(rows);
    for (qsizetype groups : {qsizetype(10000), qsizetype(100000), qsizetype(1000000)}) {
        const std::string line = "group_scaling_" + std::to_string(groups);
        if (wanted(line.c_str()))
            scaling(rows, groups);
    }
    return 0;
}
