// The grouped model over N loaded rows: grouping by city then kind with sum(qty) and avg(price),
// data() on header and data cells, toggles of the first and the last outer group, and an edit
// commit while grouped (which refreshes every group's aggregates).
//
//   model_grouping_bench [rows]

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/provider.h"
#include "corvel/datatable/rowwindows.h"
#include "dataset.h"

#include <QApplication>
#include <QModelIndex>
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

    // An edit commit of qty while grouped: the position scan, the store and the refresh of every
    // group. The edited row is the last data row, so the scan runs over all loaded rows.
    model.setEditableColumns({QStringLiteral("qty")});
    const int editRow = model.rowCount() - 1;
    const qint64 peakBefore = corvel::bench::peakResidentBytes();
    watch.restart();
    const bool stored = model.setData(model.index(editRow, 3), QStringLiteral("12345"));
    report("edit_commit_grouped_ms", watch.milliseconds(), "ms");
    report("edit_commit_peak_growth_mb",
           double(corvel::bench::peakResidentBytes() - peakBefore) / 1048576.0, "MiB");
    // Its two linear parts apart: the refresh alone, and the position scan alone (a record that
    // equals no loaded one is compared with every loaded row).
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
    return stored ? 0 : 1;
}
