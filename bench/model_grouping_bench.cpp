// The grouped model over N loaded rows: grouping by city then kind with sum(qty) and avg(price),
// data() on header and data cells, toggles of the first and the last outer group, and an edit
// commit while grouped (which refreshes every group's aggregates). Then, grouped again with the
// five aggregates of engines_bench, an accepted and a refused edit of qty side by side with one
// aggregate refresh of the same outline (medians of several alternating rounds).
//
//   model_grouping_bench [rows]

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/provider.h"
#include "corvel/datatable/rowwindows.h"
#include "dataset.h"

#include <QApplication>
#include <QModelIndex>
#include <algorithm>
#include <cstdio>
#include <vector>

using corvel::AggregateSpec;
using corvel::Reducer;
using corvel::VirtualDataTableModel;
using corvel::bench::report;
using corvel::bench::Stopwatch;

namespace {

// The roles a table view asks for when it paints one cell.
constexpr int PaintRoles[] = {Qt::DisplayRole,    Qt::DecorationRole, Qt::FontRole,
                              Qt::TextAlignmentRole, Qt::BackgroundRole, Qt::ForegroundRole,
                              Qt::CheckStateRole};

struct DataCost
{
    double displayNs = 0;
    double paintNs = 0;
};

// Average nanoseconds per data() call over every column of the given rows: DisplayRole alone,
// then the roles of a paint.
DataCost measureData(const VirtualDataTableModel &model, const std::vector<int> &rows)
{
    const int columns = model.columnCount();
    std::vector<QModelIndex> cells;
    cells.reserve(rows.size() * size_t(columns));
    for (int r : rows) {
        for (int c = 0; c < columns; ++c)
            cells.push_back(model.index(r, c));
    }
    qsizetype sink = 0;
    DataCost cost;
    constexpr int Rounds = 5;
    Stopwatch watch;
    for (int round = 0; round < Rounds; ++round) {
        for (const QModelIndex &cell : cells)
            sink += model.data(cell, Qt::DisplayRole).toString().size();
    }
    cost.displayNs = watch.seconds() * 1e9 / double(cells.size() * Rounds);
    watch.restart();
    for (const QModelIndex &cell : cells) {
        for (int role : PaintRoles)
            sink += model.data(cell, role).isValid();
    }
    cost.paintNs = watch.seconds() * 1e9 / double(cells.size() * std::size(PaintRoles));
    if (sink == 42)
        std::puts("");
    return cost;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// An accepted and a refused edit of qty against one aggregate refresh, on the model grouped by
// city then kind with sum(qty), avg(price), count(id), min(score) and max(day). The edited row
// holds the last loaded record, the costliest for a position search over the loaded rows in
// order. False when an edit was not accepted or not refused as meant.
bool measureEditsAgainstRefresh(VirtualDataTableModel &model)
{
    const AggregateSpec aggregates{{QStringLiteral("qty"), Reducer("sum")},
                                   {QStringLiteral("price"), Reducer("avg")},
                                   {QStringLiteral("id"), Reducer("count")},
                                   {QStringLiteral("score"), Reducer("min")},
                                   {QStringLiteral("day"), Reducer("max")}};
    model.setGrouping({QStringLiteral("city"), QStringLiteral("kind")}, aggregates);
    model.setEditableColumns({QStringLiteral("qty")});
    // Negative quantities are refused.
    model.setValidator(QStringLiteral("qty"), [](const QVariant &value) {
        return value.toLongLong() >= 0 ? QVariant(true) : QVariant(QStringLiteral("negative"));
    });
    const corvel::RowRecord last = model.rows().back();
    int editRow = -1;
    const corvel::Outline &outline = model.groupingEngine()->visible();
    for (qsizetype r = 0; r < outline.size(); ++r) {
        const corvel::RowRecord *record = outline.at(r).record();
        if (record && record->isSame(last))
            editRow = int(r);
    }
    const QModelIndex cell = model.index(editRow, 3);

    constexpr int Rounds = 7;
    std::vector<double> refresh, accepted, refused;
    bool allStored = true, allRefused = true;
    for (int round = 0; round < Rounds; ++round) {
        Stopwatch watch;
        model.groupingEngine()->recomputeAggregates();
        refresh.push_back(watch.milliseconds());
        watch.restart();
        allStored &= model.setData(cell, QString::number(1000 + round));
        accepted.push_back(watch.milliseconds());
        watch.restart();
        allRefused &= !model.setData(cell, QStringLiteral("-1"));
        refused.push_back(watch.milliseconds());
    }
    const double refreshMs = median(refresh);
    report("recompute_aggregates", refreshMs, "ms");
    report("edit_grouped_accepted", median(accepted), "ms");
    report("edit_grouped_refused", median(refused), "ms");
    report("edit_grouped_accepted_vs_recompute", median(accepted) / refreshMs, "x");
    report("edit_grouped_refused_vs_recompute", median(refused) / refreshMs, "x");
    if (!allStored || !allRefused)
        std::fprintf(stderr, "model_grouping_bench: an edit was not accepted or not refused\n");
    return allStored && allRefused;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 n = corvel::bench::rowCountArgument(argc, argv);

    auto provider = std::make_shared<corvel::ListDataProvider>(corvel::bench::makeDataset(n));
    VirtualDataTableModel model(corvel::bench::datasetColumns(), provider, 200000);
    model.fetchAll();
    report("rows_loaded", double(model.loadedRowCount()), "rows");
    const qint64 before = corvel::bench::residentBytes();

    const QStringList keys = {QStringLiteral("city"), QStringLiteral("kind")};
    const AggregateSpec aggregates{{QStringLiteral("qty"), Reducer("sum")},
                                   {QStringLiteral("price"), Reducer("avg")}};
    Stopwatch watch;
    model.setGrouping(keys, aggregates);
    report("set_grouping_ms", watch.milliseconds(), "ms");
    report("grouped_rows", double(model.rowCount()), "rows");
    report("grouping_memory_mb", double(corvel::bench::residentBytes() - before) / 1048576.0,
           "MiB");

    std::vector<int> headerRows;
    std::vector<int> dataRows;
    std::vector<int> outerHeaders;
    for (int r = 0; r < model.rowCount(); ++r) {
        const QVariant header = model.index(r, 0).data(corvel::GroupRole);
        if (header.isValid()) {
            headerRows.push_back(r);
            if (header.value<corvel::GroupRow>().depth == 0)
                outerHeaders.push_back(r);
        } else if (dataRows.size() < 20000) {
            dataRows.push_back(r);
        }
    }
    const DataCost headerCost = measureData(model, headerRows);
    report("data_header_cell_display_ns", headerCost.displayNs, "ns");
    report("data_header_cell_paint_role_ns", headerCost.paintNs, "ns");
    const DataCost rowCost = measureData(model, dataRows);
    report("data_grouped_cell_display_ns", rowCost.displayNs, "ns");
    report("data_grouped_cell_paint_role_ns", rowCost.paintNs, "ns");

    // Collapse and expand again, first and last outer group.
    const int first = outerHeaders.front();
    watch.restart();
    model.toggleGroupRow(first);
    report("toggle_first_collapse_ms", watch.milliseconds(), "ms");
    watch.restart();
    model.toggleGroupRow(first);
    report("toggle_first_expand_ms", watch.milliseconds(), "ms");
    const int last = outerHeaders.back();
    watch.restart();
    model.toggleGroupRow(last);
    report("toggle_last_collapse_ms", watch.milliseconds(), "ms");
    watch.restart();
    model.toggleGroupRow(last);
    report("toggle_last_expand_ms", watch.milliseconds(), "ms");

    watch.restart();
    model.setAllGroupsExpanded(false);
    report("collapse_all_ms", watch.milliseconds(), "ms");
    watch.restart();
    model.setAllGroupsExpanded(true);
    report("expand_all_ms", watch.milliseconds(), "ms");

    // An edit commit of qty while grouped: the position search, the store and the refresh of
    // every group. The edited row is the last data row.
    model.setEditableColumns({QStringLiteral("qty")});
    const int editRow = model.rowCount() - 1;
    const qint64 peakBefore = corvel::bench::peakResidentBytes();
    watch.restart();
    const bool stored = model.setData(model.index(editRow, 3), QStringLiteral("12345"));
    report("edit_commit_grouped_ms", watch.milliseconds(), "ms");
    report("edit_commit_peak_growth_mb",
           double(corvel::bench::peakResidentBytes() - peakBefore) / 1048576.0, "MiB");
    // The refresh alone, and what a plain position scan costs that compares every loaded record
    // in full (the model searches the edited record's group only, while it knows that every
    // record is still in the group of its values).
    watch.restart();
    model.groupingEngine()->recomputeAggregates();
    report("recompute_aggregates_ms", watch.milliseconds(), "ms");
    watch.restart();
    const corvel::RowRecord stranger = model.rows().back();
    qsizetype matches = 0;
    for (const corvel::RowRecord &record : model.rows())
        matches += record.equals(stranger);
    report("position_scan_ms", watch.milliseconds(), "ms");
    if (!stored || matches == 0)
        std::fprintf(stderr, "model_grouping_bench: the edit was not stored\n");

    const bool editsAsMeant = measureEditsAgainstRefresh(model);
    return stored && editsAsMeant ? 0 : 1;
}
