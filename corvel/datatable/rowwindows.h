#pragma once
// VirtualDataTableModel: the lazily loading table model of the grid.
//
// The model holds only the rows fetched so far and asks its DataProvider for the next window of
// rows when a view calls canFetchMore()/fetchMore(). Sort and filter are pushed down to the
// provider; every change reloads from the first window. It can show its loaded rows grouped
// through a GroupingEngine, and commits edits into the shared records.
//
// The implementation is split by concern: rowwindows.cpp (loading, sort and filter, counters),
// rowwindows_display.cpp (data, flags, colours), rowwindows_grouping.cpp (grouping adapter) and
// rowwindows_editing.cpp (editing and coercion).

#include "corvel/datatable/provider.h"
#include "corvel/rowrecord.h"
#include "corvel/rowstream.h"
#include "norvane/qnorvanedatatablemodel.h"

#include <QColor>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace corvel {
class GroupingEngine;
class AggregateSpec;
struct GroupRow;

// The item-data role under which the grouped model answers the GroupRow of a header row.
inline constexpr int GroupRole = Qt::UserRole + 1000; // 1256

class VirtualDataTableModel : public QNorvaneDataTableModel
{
    Q_OBJECT

public:
    // Accepts with the boolean true; a text rejects with that text; anything else rejects with
    // "invalid value".
    using Validator = std::function<QVariant(const QVariant &)>;
    // The path of a toggled group and its new expanded flag.
    using GroupToggle = std::pair<QVariantList, bool>;

    // No window is fetched at construction, also when a provider is given. A chunk size below 1
    // gives windows of one row.
    explicit VirtualDataTableModel(const QList<norvane::ColumnDefinition> &columns = {},
                                   std::shared_ptr<DataProvider> provider = nullptr,
                                   qint64 chunkSize = 200, QObject *parent = nullptr);
    // The form the grid widget uses: no columns, no provider.
    explicit VirtualDataTableModel(qint64 chunkSize, QObject *parent = nullptr);
    ~VirtualDataTableModel() override;

    // Editing (rowwindows_editing.cpp).
    void setEditableColumns(const QStringList &keys);
    QSet<QString> editableColumns() const;
    // An empty function removes the column's validator.
    void setValidator(const QString &key, Validator fn);

    // Qt model overrides.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Grouping (rowwindows_grouping.cpp).
    void setGrouping(const QStringList &keys);
    void setGrouping(const QStringList &keys, const AggregateSpec &aggregates);
    bool isGrouped() const;
    // The installed engine itself, or nullptr while flat.
    GroupingEngine *groupingEngine() const;
    void setGroupColors(const QColor &background, const QColor &foreground);
    // Nothing when row is not a group header of the outline.
    std::optional<GroupToggle> toggleGroupRow(int row);
    void setAllGroupsExpanded(bool expanded);

    // Display seams of the grouped model (rowwindows_display.cpp).
    QVariant _groupedData(const QModelIndex &index, int role) const;
    QVariant _groupHeaderData(const GroupRow &entry, int colIdx,
                              const norvane::ColumnDefinition *column, int role) const;
    QVariant _groupChildData(const RowRecord &record, int colIdx,
                             const norvane::ColumnDefinition *column, int role) const;
    QString _displayForKey(const QString &key, const QVariant &value) const;

    // The cell value that an edit value becomes in a column of col's type.
    static QVariant _coerce(const norvane::ColumnDefinition &col, const QVariant &value);

    // Replaces the columns inside a model reset; no window is fetched while the reset is
    // announced (rowwindows.cpp).
    void setColumns(const ColumnList &columns) override;

    // Lazy loading (rowwindows.cpp).
    // Stores the provider (nullptr allowed) and resets; fetches nothing.
    void setProvider(std::shared_ptr<DataProvider> provider);
    std::shared_ptr<DataProvider> provider() const;
    // Drops grouping and replaces the rows with an empty list inside a model reset; asks the
    // provider for its total. Provider errors propagate.
    void _reset();

    // Pushes the sort (nothing, or a column outside the columns, clears it), resets and loads
    // the first window. Provider errors propagate.
    void setSort(std::optional<int> column, Qt::SortOrder order = Qt::AscendingOrder);
    // Pushes the filter (an empty or null text clears it), resets and loads the first window.
    // Provider errors propagate.
    void setFilter(const QString &text);
    // Qt's sort request: setSort(), with provider errors reported and swallowed.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // The provider's total under the filter when known, else the number of loaded rows.
    qint64 totalRowCount() const;
    qint64 loadedRowCount() const;

    bool canFetchMore(const QModelIndex &parent = QModelIndex()) const override;
    // Qt's fetch request: fetchNextWindow(), with provider errors reported and swallowed so the
    // next request asks for the same window again.
    void fetchMore(const QModelIndex &parent = QModelIndex()) override;
    // Fetches the next window when one can be fetched. Provider errors propagate and leave the
    // loaded rows unchanged. A window (or an error) whose fetch began before a reset that came
    // while the provider was answering belongs to a result that is gone: it is dropped, and the
    // first window of the current result is fetched in its place.
    void fetchNextWindow(const QModelIndex &parent = QModelIndex());

    // Every row of the current result, read window by window when the first row is asked for.
    // A chunk of nothing or 0 uses the model's window size. The provider, sort and filter of that
    // moment serve every window, so a sort, filter or provider change part-way never mixes the
    // rows of two results; removing the provider, or the model, ends the sequence.
    RowStream iterAllRows(std::optional<qint64> chunk = std::nullopt);
    // Loads windows until none is left, or until at least cap rows are loaded. After a reset
    // part-way it goes on loading the current result from its first window.
    void fetchAll(std::optional<qint64> cap = std::nullopt);
    // True while a reset or a window is in progress, also while its provider is still answering;
    // no window can be fetched then.
    bool isLoading() const { return _busy; }

    // The window size.
    qint64 chunkSize() const { return _chunk; }
    const SortSpec &sortSpec() const { return _sort; }
    // The pushed-down filter; a null text when there is none.
    const QString &filterText() const { return _filter; }

Q_SIGNALS:
    void cellEdited(int row, const QString &key, const QVariant &oldValue,
                    const QVariant &newValue);
    void validationFailed(int row, const QString &key, const QVariant &value,
                          const QString &message);

protected:
    // The number of outline rows while grouped (rowwindows_grouping.cpp).
    int _groupedRowCount() const;
    // An editable "bool" column, shown as a check box (rowwindows_display.cpp).
    bool _isEditableBool(const norvane::ColumnDefinition &column) const;
    // One dataChanged over every row and column; nothing when the table has no cell.
    void _repaintAll();
    // The record position of the edit signals for the record shown at view row
    // (rowwindows_position.cpp).
    int _recordPosition(int row, const RowRecord &record) const;

    std::shared_ptr<DataProvider> _provider;
    Total _total;
    bool _exhausted = true;
    qint64 _chunk = 200;
    SortSpec _sort;
    QString _filter; // null: no filter
    QSet<QString> _editableKeys;
    QHash<QString, Validator> _validators;
    std::unique_ptr<GroupingEngine> _engine;
    QColor _groupBg;
    QColor _groupFg;
    // While a toggle's row bracket is open, the toggled header keeps answering its state from
    // before the toggle, so that no row outside the bracket changes under the views; its new
    // state is announced by the repaint after the bracket (rowwindows_grouping.cpp).
    std::unique_ptr<GroupRow> _heldHeader;
    int _heldHeaderRow = -1;

private:
    // True while a reset or a window is in progress, its signals included: a window that a
    // listener asked for then would be announced before the later listeners have seen the
    // current change, so none is fetched (canFetchMore() answers false).
    bool _busy = false;
    // Counts the resets that replace the row set or its outline (provider, sort, filter,
    // grouping). A provider that waits inside fetch() lets a reset happen meanwhile; its answer
    // is stale once the count has moved.
    quint64 _resetGeneration = 0;
    // True while _reset() holds a model reset open (its provider may be counting meanwhile).
    bool _resetOpen = false;
    // While grouped: the record change count (detail::recordChangeCount) up to which every
    // loaded record is known to hold the group-by values that placed it in its group; nothing
    // once an edit changed a group-by value. Records with equal contents then share one group,
    // so an edit looks for the first equal record among its group's rows only.
    std::optional<quint64> _groupValuesKnownAt;
};

} // namespace corvel
