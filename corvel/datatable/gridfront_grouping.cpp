// The grid widget's grouping operations: groupBy, the queries, expand/collapse, toggles, the
// group-header click and the group-header colours from the design tokens.

#include "corvel/datatable/gridfront.h"
#include "corvel/logging.h"

#include "norvane/designtokens.h"

#include <QColor>
#include <QPalette>
#include <QSortFilterProxyModel>

using corvel::VirtualDataTableModel;

// Runs in a fixed order: end the pivot, merge the reducers, store the request, load the rows, then
// hand the grouping to the model.
void QNorvaneDataTableCorvel::groupBy(const QStringList &keys,
                                      const corvel::AggregateSpec &aggregates)
{
    QStringList list = keys;
    // Must come before the columns are read: clearPivot() puts the snapshot's columns back, and
    // the defaults below have to come from those, not from the cross-tab's.
    if (_pivotActive)
        clearPivot();

    // The caller's reducers first, then each other column's own default, first column wins.
    corvel::AggregateSpec spec = aggregates;
    VirtualDataTableModel *model = virtualModel();
    for (const norvane::ColumnDefinition &column : model->columns()) {
        // insert() would replace an existing reducer, so the contains() test is what gives the
        // caller precedence: with qty=sum passed in and a column default of avg for qty, sum
        // stays.
        if (column.aggregate && !spec.contains(column.key))
            spec.insert(column.key, *column.aggregate);
    }

    // Stored before anything is fetched, so if fetchAll() throws, groupKeys() already answers the
    // new keys although setGrouping() has not run.
    _groupKeys = std::move(list);
    _aggregates = std::move(spec);

    if (!_groupKeys.isEmpty()) {
        model->fetchAll();
        _applyGroupColors();
    }
    model->setGrouping(_groupKeys, _aggregates);
}

void QNorvaneDataTableCorvel::clearGrouping()
{
    // The empty default spec also replaces the stored aggregates, leaving just the columns' own
    // defaults.
    groupBy(QStringList());
}

QStringList QNorvaneDataTableCorvel::groupKeys() const
{
    return _groupKeys;
}

bool QNorvaneDataTableCorvel::isGrouped() const
{
    // Asks the model rather than _groupKeys, because the keys outlive a change of data source
    // while the new rows are still flat.
    return virtualModel()->isGrouped();
}

void QNorvaneDataTableCorvel::expandAllGroups()
{
    virtualModel()->setAllGroupsExpanded(true);
}

void QNorvaneDataTableCorvel::collapseAllGroups()
{
    virtualModel()->setAllGroupsExpanded(false);
}

std::optional<QNorvaneDataTableCorvel::GroupToggle> QNorvaneDataTableCorvel::toggleGroup(int row)
{
    std::optional<GroupToggle> result = virtualModel()->toggleGroupRow(row);
    if (result)
        Q_EMIT groupToggled(result->first, result->second);
    return result;
}

void QNorvaneDataTableCorvel::_onCorvelClicked(const QModelIndex &viewIndex)
{
    // Qt does not support exceptions leaving a slot that a signal invoked, hence both handlers.
    try {
        VirtualDataTableModel *model = virtualModel();
        if (!model->isGrouped())
            return;
        const QModelIndex source = _sortFilter->mapToSource(viewIndex);
        // Column 0 carries the header's GroupRow, whichever cell of the row was clicked.
        const QVariant header = model->data(model->index(source.row(), 0), corvel::GroupRole);
        if (header.isValid())
            toggleGroup(source.row());
    } catch (const std::exception &error) {
        qCWarning(corvel::lcCorvel, "toggling the group at row %d failed: %s", viewIndex.row(),
                  error.what());
    } catch (...) {
        qCWarning(corvel::lcCorvel, "toggling the group at row %d failed", viewIndex.row());
    }
}

void QNorvaneDataTableCorvel::_applyGroupColors()
{
    // Looked up anew each time; an application may ship without the token library.
    const norvane::DesignTokenFunction lookup = norvane::findDesignTokenFunction();
    if (!lookup)
        return;
    const QColor base = palette().color(QPalette::Base);
    // Lightness runs from 0 to 255, so 127 still selects dark and 128 light.
    const QString theme = base.lightness() < 128 ? QStringLiteral("dark") : QStringLiteral("light");
    const norvane::DesignTokens tokens(theme, lookup);
    const QColor background(tokens.role(QStringLiteral("surface-muted")));
    const QColor foreground(tokens.role(QStringLiteral("on-surface")));
    virtualModel()->setGroupColors(background, foreground);
}
