#pragma once
// QNorvaneDataTableCorvel: the grid widget. It takes the place of the core QNorvaneDataTable and
// plugs a lazily loading VirtualDataTableModel and a FrozenHostView into the core's two seams.
// Sort and filter are pushed down to the row provider; the widget adds grouping with
// collapsible group headers, a pivot view with a snapshot of the table before it, inline editing
// with validators, export to CSV or XLSX, and frozen leftmost columns.
//
// Operations call one another through the object (virtually), so a derived class that overrides
// one of them is reached from the others; setRows() alone is bound to this class's setData().
// Operations that fail throw corvel::Error (see corvel/errors.h) and leave the state described
// with each of them; the two slots connected to Qt signals catch and log on category "corvel".

#include "corvel/_catalog.h"
#include "corvel/datatable/grouping.h"
#include "corvel/datatable/provider.h"
#include "corvel/datatable/rowwindows.h"
#include "norvane/qnorvanedatatable.h"

#include <QModelIndex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <optional>
#include <type_traits>

namespace corvel {
class FrozenHostView;
}

class QTableView;

class QNorvaneDataTableCorvel : public QNorvaneDataTable
{
    Q_OBJECT

public:
    using Validator = corvel::VirtualDataTableModel::Validator;
    using GroupToggle = corvel::VirtualDataTableModel::GroupToggle;

    // The columns and the provider shown before a pivot (shared objects, not copies).
    struct PivotSnapshot
    {
        QList<norvane::ColumnDefinition> columns;
        std::shared_ptr<corvel::DataProvider> provider;
    };

    // chunkSize is the number of rows fetched per window (at least 1). Nothing is fetched,
    // grouped or coloured until a data source is attached.
    explicit QNorvaneDataTableCorvel(QWidget *parent = nullptr, qint64 chunkSize = 200);
    ~QNorvaneDataTableCorvel() override;

    // The catalog entry of the class (registered when the library is loaded).
    static corvel::CatalogDescriptor catalogDescriptor();

    // The model and the view that the seams created.
    corvel::VirtualDataTableModel *virtualModel() const;
    corvel::FrozenHostView *frozenView() const;

    // Sort and filter push-down. Called while the model waits for its provider, both leave
    // grouping again to the waiting sort, filter or groupBy: no row can be loaded before then.
    // Sorts by the model column (a column outside the model's columns clears the pushed sort but
    // still moves the header indicator), groups again when group keys are set, then emits
    // sortChanged(column, order). Provider and grouping errors propagate; the header then
    // already shows the new sort and sortChanged is not emitted.
    virtual void sortBy(int column, Qt::SortOrder order = Qt::AscendingOrder);
    // Filters by a free text (empty clears) and groups again when group keys are set.
    virtual void setFilterText(const QString &text);

    // Data sources. Each resets the model, keeps sort, filter and group keys (the new rows are
    // shown flat until the next sort, filter or groupBy) and loads the first window. The header
    // keeps its arrow only while the new source receives the sort.
    // A null provider throws TypeError; provider errors propagate.
    virtual void setDataProvider(std::shared_ptr<corvel::DataProvider> provider);
    // The rows through a ListDataProvider (the list is copied, the records are shared).
    virtual void setData(const corvel::RowList &rows);
    // The same as this class's setData(), also in a class that overrides setData().
    void setRows(const corvel::RowList &rows);
    // A fetch callback of (offset, limit) or (offset, limit, sort, filter), through a
    // CallableDataProvider; total is a number, a callback or nothing.
    template<typename F>
    void setFetchCallback(F fetchFn, corvel::ProviderTotal total = corvel::ProviderTotal())
    {
        setDataProvider(
            std::make_shared<corvel::CallableDataProvider>(std::move(fetchFn), std::move(total)));
    }

    qint64 loadedRowCount() const;
    qint64 totalRowCount() const;

    // Frozen columns (by count from the left).
    virtual void setFrozenColumnCount(int count);
    virtual int frozenColumnCount() const;
    // Freezes every column up to the rightmost of keys; keys naming no column are skipped and
    // no match unfreezes.
    virtual void pinColumns(const QStringList &keys);

    // Grouping.
    // Ends an active pivot, completes aggregates with the columns' default reducers, stores the
    // keys and, with keys, loads every row, derives the header colours and groups. No keys: flat.
    virtual void groupBy(const QStringList &keys,
                         const corvel::AggregateSpec &aggregates = corvel::AggregateSpec());
    virtual void clearGrouping();
    virtual QStringList groupKeys() const;
    virtual bool isGrouped() const;
    virtual void expandAllGroups();
    virtual void collapseAllGroups();
    // Toggles the group whose header is model row row (not a proxy row) and emits
    // groupToggled; nothing for a data row or while flat.
    virtual std::optional<GroupToggle> toggleGroup(int row);

    // Pivot.
    // Ends an active pivot and grouping, loads every row, keeps a snapshot of the columns and
    // the provider, and shows the cross-tab of pivot_table() (Reducer names or functions as
    // aggfunc). Errors of the transform leave the table as it was (the snapshot recorded,
    // isPivoted() false).
    virtual void pivot(const QStringList &index, const QString &columns, const QString &values,
                       const corvel::Reducer &aggfunc = corvel::Reducer("sum"), bool totals = true,
                       const QVariant &fill = QVariant());
    void pivot(const QString &index, const QString &columns, const QString &values,
               const corvel::Reducer &aggfunc = corvel::Reducer("sum"), bool totals = true,
               const QVariant &fill = QVariant())
    {
        pivot(QStringList{index}, columns, values, aggfunc, totals, fill);
    }
    // Restores the snapshot's columns and provider; nothing without a snapshot.
    virtual void clearPivot();
    virtual bool isPivoted() const;

    // Editing.
    virtual void setEditableColumns(const QStringList &keys);
    // true: every current column; false: none.
    virtual void setEditable(bool editable = true);
    // The given keys.
    virtual void setEditable(const QStringList &keys);
    // Anything else (an integer, a pointer, a single text) is not a choice of editable columns.
    template<typename T>
        requires(!std::is_same_v<std::remove_cvref_t<T>, bool>
                 && !std::is_same_v<std::remove_cvref_t<T>, QStringList>)
    void setEditable(T) = delete;
    // An empty function removes the column's validator.
    virtual void setColumnValidator(const QString &key, Validator fn);
    virtual QSet<QString> editableColumns() const;

    // Writes the whole current sorted and filtered result (fetched anew, window by window) to a
    // CSV or XLSX file; the format is fmt, or the path's extension when fmt is empty. An export
    // that fails (the provider, the disk, a worksheet limit) leaves the file as it was.
    virtual void exportTo(const QString &path, const QString &fmt = QString(),
                          const QString &sheetName = QStringLiteral("Sheet1"));

    // State kept by the widget, for tools and tests.
    int sortColumn() const { return _sortCol; }
    bool sortAscending() const { return _sortAsc; }
    qint64 chunkSize() const { return _chunkSize; }
    const corvel::AggregateSpec &aggregateSpec() const { return _aggregates; }
    const std::optional<PivotSnapshot> &pivotSnapshot() const { return _prePivot; }

Q_SIGNALS:
    void cellEdited(int row, const QString &key, const QVariant &oldValue,
                    const QVariant &newValue);
    void validationFailed(int row, const QString &key, const QVariant &value,
                          const QString &message);
    void groupToggled(const QVariantList &path, bool expanded);

public Q_SLOTS:
    // The header's sectionClicked: the last pushed column flips its direction, any other column
    // sorts ascending. Errors are logged, not thrown.
    virtual void _onHeaderSortPushdown(int column);
    // The view's clicked: a click on any cell of a group-header row toggles that group. Errors
    // are logged, not thrown.
    virtual void _onCorvelClicked(const QModelIndex &viewIndex);

protected:
    // Seams called by the core's set-up.
    QNorvaneDataTableModel *_createModel() override;
    QTableView *_createView() override;

    // Groups again with the stored keys and aggregates after a sort or filter change.
    virtual void _reapplyGrouping();
    // Group-header colours from the design tokens (dark theme under a dark palette); nothing
    // when the token library is absent.
    virtual void _applyGroupColors();

private:
    // Wires a new frozen overlay's header and clicks to the same slots as the host's.
    void _connectOverlay(QTableView *overlay);
    // Both headers (the host's and the overlay's) show the indicator at section (-1: none).
    void _showSortIndicator(int section, Qt::SortOrder order);
    // After new columns or a new data source: the headers, the sort column and the direction
    // show the model's sort at the column that holds its key, or no sort when no column holds
    // it or the source does not receive it, so that a click reverses what the arrow shows.
    void _showAppliedSort();

    const qint64 _chunkSize;
    int _sortCol;
    bool _sortAsc;
    QStringList _groupKeys;
    corvel::AggregateSpec _aggregates;
    std::optional<PivotSnapshot> _prePivot;
    bool _pivotActive;
};
