// The grouping and pivot engines on the shared data set: a two-key grouping with five aggregates,
// collapse-all and single toggles on that outline, an aggregate refresh, and pivot tables of
// summed qty (city by kind, city by day) with a total column. The best of three runs is reported
// for each, as the pandas peer does (bench/peers/pandas_engines.py).

#include "dataset.h"

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/pivot.h"

#include <algorithm>
#include <functional>

using namespace corvel;
using corvel::bench::report;
using corvel::bench::Stopwatch;

namespace {

double bestMs(const std::function<void()> &run, int runs = 3)
{
    double best = 0;
    for (int i = 0; i < runs; ++i) {
        Stopwatch watch;
        run();
        const double ms = watch.milliseconds();
        best = i == 0 ? ms : std::min(best, ms);
    }
    return best;
}

// What a model does for one header click: plan, then apply.
void toggleOnce(GroupingEngine &engine, const GroupPath &path)
{
    if (engine.planToggle(path))
        engine.applyToggle(path);
}

} // namespace

int main(int argc, char **argv)
{
    const qint64 count = corvel::bench::rowCountArgument(argc, argv);
    const RowList rows = corvel::bench::makeDataset(count);

    // An AggregateSpec holds one reducer per column, so the fifth aggregate is max(day).
    const AggregateSpec spec{{"qty", "sum"}, {"price", "avg"}, {"id", "count"}, {"score", "min"},
                             {"day", "max"}};
    const QStringList keys{"city", "kind"};
    GroupingEngine engine(keys, spec);
    report("group_by", bestMs([&] { engine.setRows(rows); }), "ms");
    report("group_outline", double(engine.visible().size()), "entries");

    // A group in the middle of the outline.
    QList<GroupPath> roots;
    for (const GroupPath &p : engine._nodePaths()) {
        if (p.size() == 1)
            roots.append(p);
    }
    const GroupPath root = roots.at(roots.size() / 2);

    report("recompute_aggregates", bestMs([&] { engine.recomputeAggregates(); }), "ms");

    // Toggles time one collapse and one expand each; the outline is back as it was after a pair.
    double collapseMs = 0, expandMs = 0;
    auto togglePair = [&] {
        collapseMs = std::max(collapseMs, bestMs([&] { toggleOnce(engine, root); }, 1));
        expandMs = std::max(expandMs, bestMs([&] { toggleOnce(engine, root); }, 1));
    };
    for (int i = 0; i < 3; ++i)
        togglePair();
    report("toggle_collapse_expanded_outline", collapseMs, "ms (worst of 3)");
    report("toggle_expand_expanded_outline", expandMs, "ms (worst of 3)");

    report("collapse_all", bestMs([&] { engine.setAllExpanded(false); }), "ms");
    collapseMs = expandMs = 0;
    for (int i = 0; i < 3; ++i) {
        expandMs = std::max(expandMs, bestMs([&] { toggleOnce(engine, root); }, 1));
        collapseMs = std::max(collapseMs, bestMs([&] { toggleOnce(engine, root); }, 1));
    }
    report("toggle_expand_collapsed_outline", expandMs, "ms (worst of 3)");
    report("toggle_collapse_collapsed_outline", collapseMs, "ms (worst of 3)");
    report("expand_all", bestMs([&] { engine.setAllExpanded(true); }), "ms");

    double kindMs = bestMs([&] {
        const PivotResult result = pivot_table(rows, "city", "kind", "qty", "sum", true);
        if (result.second.isEmpty())
            std::abort();
    });
    report("pivot_kind", kindMs, "ms");
    double dayMs = bestMs([&] {
        const PivotResult result = pivot_table(rows, "city", "day", "qty", "sum", true);
        if (result.first.size() != 367)
            std::abort();
    });
    report("pivot_day", dayMs, "ms");
    report("pivot_day_over_kind", dayMs / kindMs, "x");
    report("peak_resident", double(corvel::bench::peakResidentBytes()) / (1024.0 * 1024.0), "MiB");
    return 0;
}
