// The in-memory provider over the benchmark data set: build, total, one filter pass, one sort,
// and the next window cut from the remembered result.

#include "dataset.h"

#include "corvel/datatable/provider.h"

#include <memory>

using namespace corvel;
using namespace corvel::bench;

int main(int argc, char **argv)
{
    const qint64 n = rowCountArgument(argc, argv);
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

    const SortSpec byPrice = SortKey{QStringLiteral("price"), false};
    clock.restart();
    const RowList sorted = provider->fetch(0, 200, byPrice);
    report("sort_first_window", clock.milliseconds(), "ms");

    clock.restart();
    const RowList next = provider->fetch(200, 200, byPrice);
    report("sort_next_window", clock.seconds() * 1e6, "us");

    const qint64 resident = residentBytes() - baseline;
    report("memory_per_row", double(resident) / double(n), "bytes");
    return sorted.size() == 200 && next.size() == 200 && !filtered.isEmpty() ? 0 : 1;
}
