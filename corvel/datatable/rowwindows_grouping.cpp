// The grouping adapter: the model's rows become the grouping engine's outline.
#include "corvel/datatable/rowwindows.h"

#include "corvel/datatable/grouping.h"
#include "corvel/rowrecord_p.h"

#include <QScopeGuard>
#include <QScopedValueRollback>

namespace corvel {

void VirtualDataTableModel::setGrouping(const QStringList &keys)
{
    setGrouping(keys, AggregateSpec());
}

void VirtualDataTableModel::setGrouping(const QStringList &keys, const AggregateSpec &aggregates)
{
    // The outline replaces the flat rows: a window still being fetched would not fit it.
    ++_resetGeneration;
    // Back to flat, a view could ask for rows while the reset is announced.
    const QScopedValueRollback<bool> busy(_busy, true);
    beginResetModel();
    if (keys.isEmpty()) {
        _engine.reset();
        endResetModel();
        return;
    }
    try {
        // A later column with the same key wins.
        QHash<QString, QString> titles;
        for (const norvane::ColumnDefinition &column : _columns)
            titles.insert(column.key, column.title);
        auto engine = std::make_unique<GroupingEngine>(keys, aggregates, titles);
        // Taken before the build: an application reducer that stores into a record during it
        // moves the count past this.
        const quint64 changesBefore = detail::recordChangeCount();
        engine->setRows(_rows);
        // Installed only once built: a failure keeps the previous grouping.
        _engine = std::move(engine);
        _groupValuesKnownAt = changesBefore;
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

bool VirtualDataTableModel::isGrouped() const
{
    return _engine != nullptr;
}

GroupingEngine *VirtualDataTableModel::groupingEngine() const
{
    return _engine.get();
}

std::optional<VirtualDataTableModel::GroupToggle> VirtualDataTableModel::toggleGroupRow(int row)
{
    if (!_engine)
        return std::nullopt;
    const Outline &outline = _engine->visible();
    if (row < 0 || row >= outline.size())
        return std::nullopt;
    const GroupRow *header = outline.at(row).groupRow();
    if (!header)
        return std::nullopt;
    // The outline is replaced by the toggle: keep the path, not the entry.
    const GroupPath path = header->path;
    const std::optional<ChangeDescriptor> plan = _engine->planToggle(path);
    if (!plan)
        return std::nullopt;
    // Views may read the header while the bracket is open and compare it when it closes: it
    // keeps its old state until the repaint below.
    _heldHeader = std::make_unique<GroupRow>(*header);
    _heldHeaderRow = row;
    auto release = qScopeGuard([this] {
        _heldHeader.reset();
        _heldHeaderRow = -1;
    });
    if (plan->count <= 0) {
        _engine->applyToggle(path);
    } else if (plan->kind == QLatin1String("remove")) {
        beginRemoveRows(QModelIndex(), plan->start, plan->start + plan->count - 1);
        _engine->applyToggle(path);
        endRemoveRows();
    } else {
        beginInsertRows(QModelIndex(), plan->start, plan->start + plan->count - 1);
        _engine->applyToggle(path);
        endInsertRows();
    }
    release.dismiss();
    _heldHeader.reset();
    _heldHeaderRow = -1;
    // The header keeps its row; its arrow changed.
    const int columns = columnCount();
    if (columns > 0)
        Q_EMIT dataChanged(index(row, 0), index(row, columns - 1));
    // A slot may have dropped the grouping meanwhile.
    return GroupToggle(path, _engine ? _engine->isExpanded(path) : false);
}

void VirtualDataTableModel::setAllGroupsExpanded(bool expanded)
{
    if (!_engine)
        return;
    beginResetModel();
    try {
        _engine->setAllExpanded(expanded);
    } catch (...) {
        endResetModel();
        throw;
    }
    endResetModel();
}

int VirtualDataTableModel::_groupedRowCount() const
{
    return _engine ? int(_engine->visible().size()) : 0;
}

} // namespace corvel
