// The in-memory provider over the benchmark data set: build, total, one filter pass, one sort,
// the next window cut from the remembered result, and sorts by a text column.
// `provider_bench ROWS LINE` builds the data and measures only the sort line LINE (say
// sort_text_first_window), so that it is the first call of a fresh process.

#include "dataset.h"

#include "corvel/datatable/provider.h"

#include <cstring>
#include <memory>

using namespace corvel;
using namespace corvel::bench;

namespace {

// Every fifth row's name becomes none.
void noneEveryFifthName(RowList &rows)
{
    for (qsizetype i = 0; i < rows.size(); i += 5)
        rows[i].setValue(QStringLiteral("name"), QVariant());
}

// Every row gets a name of its own: "name" + a number below the row count, each once (104729 is a
// prime).
void distinctNames(RowList &rows)
{
    const qint64 n = rows.size();
    for (qint64 i = 0; i < n; ++i)
        rows[i].setValue(QStringLiteral("name"), QString(QStringLiteral("name") + QString::number(i * 104729 % n)));
}

struct SortLine
{
    const char *name;
    const char *column;
    bool ascending;
    void (*prepare)(RowList &); // changes the data set's rows before the sort, or null
};

// The sort lines, each the first window of a stable sort on a fresh provider, except for the price
// sort of a full run, which follows the filter on the provider of the run's other lines.
const SortLine priceLine{"sort_first_window", "price", false, nullptr};
const SortLine textLines[] = {
    {"sort_text_first_window", "name", true, nullptr},
    {"sort_text_nones_first_window", "name", true, noneEveryFifthName},
    {"sort_distinct_text_first_window", "name", true, distinctNames},
};

bool measureSort(RowList &rows, const SortLine &line)
{
    if (line.prepare)
        line.prepare(rows);
    auto provider = std::make_shared<ListDataProvider>(rows);
    Stopwatch clock;
    const RowList window = provider->fetch(0, 200, SortKey{QString::fromLatin1(line.column), line.ascending});
    report(line.name, clock.milliseconds(), "ms");
    return window.size() == 200;
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 n = rowCountArgument(argc, argv);
    if (argc > 2) {
        RowList rows = makeDataset(n);
        if (std::strcmp(argv[2], priceLine.name) == 0)
            return measureSort(rows, priceLine) ? 0 : 1;
        for (const SortLine &line : textLines) {
            if (std::strcmp(argv[2], line.name) == 0)
                return measureSort(rows, line) ? 0 : 1;
        }
        std::fprintf(stderr, "unknown line %s\n", argv[2]);
        return 2;
    }

    const qint64 baseline = residentBytes();

    Stopwatch clock;
    RowList rows = makeDataset(n);
    report("build_rows", clock.milliseconds(), "ms");

    clock.restart();
    auto provider = std::make_shared<ListDataProvider>(rows);
    report("construct_provider", clock.milliseconds(), "ms");

    clock.restart();
    const Total total = provider->totalRowCount();
    report("total_no_filter", clock.milliseconds(), "ms");
    report("total_rows", double(total.value_or(-1)), "rows");

    clock.restart();
    const RowList filtered = provider->fetch(0, 200, std::nullopt, QStringLiteral("city12"));
    report("filter_first_window", clock.milliseconds(), "ms");
    report("filter_matches", double(provider->totalRowCount(QStringLiteral("city12")).value_or(-1)), "rows");

    const SortSpec byPrice = SortKey{QString::fromLatin1(priceLine.column), priceLine.ascending};
    clock.restart();
    const RowList sorted = provider->fetch(0, 200, byPrice);
    report("sort_first_window", clock.milliseconds(), "ms");

    clock.restart();
    const RowList next = provider->fetch(200, 200, byPrice);
    report("sort_next_window", clock.seconds() * 1e6, "us");

    const qint64 resident = residentBytes() - baseline;
    report("memory_per_row", double(resident) / double(n), "bytes");

    // In this order each line's rows are the ones before with its own change.
    bool windows = true;
    for (const SortLine &line : textLines)
        windows = measureSort(rows, line) && windows;
    return sorted.size() == 200 && next.size() == 200 && !filtered.isEmpty() && windows ? 0 : 1;
}
