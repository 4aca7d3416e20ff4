// The grid widget: construction, the seams, data sources, sort and filter push-down, counts and
// the catalog entry. Grouping, pivot and the editing/export/pinning operations live in
// gridfront_grouping.cpp, gridfront_pivot.cpp and gridfront_editing.cpp.

#include "corvel/datatable/gridfront.h"
#include "corvel/logging.h"

#include "corvel/datatable/pinpane.h"
#include "corvel/errors.h"
#include "corvel/values.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QScopeGuard>
#include <QTableView>

using corvel::DataProvider;
using corvel::FrozenHostView;
using corvel::VirtualDataTableModel;

// Recorded when the library is loaded, before any widget exists.
CORVEL_REGISTER_WIDGET(QNorvaneDataTableCorvel);

QNorvaneDataTableCorvel::QNorvaneDataTableCorvel(QWidget *parent, qint64 chunkSize)
    : QNorvaneDataTable(parent, DeferSetUp{}),
      _chunkSize(chunkSize),
      _sortCol(-1),
      _sortAsc(true),
      _pivotActive(false)
{
    // The members above exist now, so the seams that _setUp() calls see them.
    _setUp();

    setShowPagination(false);
    setSortable(false);

    QHeaderView *header = _view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Qt starts the indicator at section 0, which would claim a sort that was never pushed.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sectionClicked, this,
            &QNorvaneDataTableCorvel::_onHeaderSortPushdown);

    _view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                           | QAbstractItemView::AnyKeyPressed);

    VirtualDataTableModel *model = virtualModel();
    connect(model, &VirtualDataTableModel::cellEdited, this, &QNorvaneDataTableCorvel::cellEdited);
    connect(model, &VirtualDataTableModel::validationFailed, this,
            &QNorvaneDataTableCorvel::validationFailed);

    connect(_view, &QAbstractItemView::clicked, this, &QNorvaneDataTableCorvel::_onCorvelClicked);

    // New columns (a pivot, its end, the application's) may move or drop the sorted column.
    connect(model, &QNorvaneDataTableModel::columnsChanged, this,
            &QNorvaneDataTableCorvel::_showAppliedSort);

    // A click on the frozen overlay means what the same click means on the host underneath it.
    connect(frozenView(), &FrozenHostView::frozenViewCreated, this,
            &QNorvaneDataTableCorvel::_connectOverlay);
}

QNorvaneDataTableCorvel::~QNorvaneDataTableCorvel() = default;

corvel::CatalogDescriptor QNorvaneDataTableCorvel::catalogDescriptor()
{
    return corvel::CatalogDescriptor(
        QStringLiteral("QNorvaneDataTableCorvel"), QStringLiteral("QNorvaneDataTable"),
        QStringLiteral("corvel"),
        {{QStringLiteral("virtualized"), QStringLiteral("bool"), true},
         {QStringLiteral("editable"), QStringLiteral("bool"), false},
         {QStringLiteral("pinnedColumns"), QStringLiteral("list"), QVariantList()},
         {QStringLiteral("groupBy"), QStringLiteral("list"), QVariantList()}},
        {QStringLiteral("cellEdited"), QStringLiteral("groupToggled")},
        {QStringLiteral("virtualization"), QStringLiteral("frozen-columns"),
         QStringLiteral("grouping"), QStringLiteral("pivot"), QStringLiteral("inline-edit"),
         QStringLiteral("server-side"), QStringLiteral("export-csv"),
         QStringLiteral("export-xlsx")});
}

VirtualDataTableModel *QNorvaneDataTableCorvel::virtualModel() const
{
    return static_cast<VirtualDataTableModel *>(_model);
}

FrozenHostView *QNorvaneDataTableCorvel::frozenView() const
{
    return static_cast<FrozenHostView *>(_view);
}

QNorvaneDataTableModel *QNorvaneDataTableCorvel::_createModel()
{
    return new VirtualDataTableModel(_chunkSize, this);
}

QTableView *QNorvaneDataTableCorvel::_createView()
{
    return new FrozenHostView(this);
}

void QNorvaneDataTableCorvel::_connectOverlay(QTableView *overlay)
{
    if (!overlay)
        return;
    QHeaderView *header = overlay->horizontalHeader();
    QHeaderView *hostHeader = _view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(hostHeader->sortIndicatorSection(), hostHeader->sortIndicatorOrder());
    connect(header, &QHeaderView::sectionClicked, this,
            &QNorvaneDataTableCorvel::_onHeaderSortPushdown);
    connect(overlay, &QAbstractItemView::clicked, this,
            &QNorvaneDataTableCorvel::_onCorvelClicked);
}

void QNorvaneDataTableCorvel::setDataProvider(std::shared_ptr<DataProvider> provider)
{
    if (!provider)
        throw corvel::TypeError(QStringLiteral("expected a DataProvider, got ")
                                + corvel::quotedClass(QStringLiteral("std::nullptr_t")));
    // Also when the provider fails: it is installed by then.
    const auto showSort = qScopeGuard([this] { _showAppliedSort(); });
    VirtualDataTableModel *model = virtualModel();
    model->setProvider(std::move(provider));
    // The throwing form: the caller gets the provider's error.
    if (model->canFetchMore())
        model->fetchNextWindow();
}

void QNorvaneDataTableCorvel::setData(const corvel::RowList &rows)
{
    setDataProvider(std::make_shared<corvel::ListDataProvider>(rows));
}

void QNorvaneDataTableCorvel::setRows(const corvel::RowList &rows)
{
    QNorvaneDataTableCorvel::setData(rows);
}

qint64 QNorvaneDataTableCorvel::loadedRowCount() const
{
    return virtualModel()->loadedRowCount();
}

qint64 QNorvaneDataTableCorvel::totalRowCount() const
{
    return virtualModel()->totalRowCount();
}

void QNorvaneDataTableCorvel::_onHeaderSortPushdown(int column)
{
    if (column == _sortCol) {
        _sortAsc = !_sortAsc;
    } else {
        _sortCol = column;
        _sortAsc = true;
    }
    try {
        sortBy(column, _sortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
    } catch (const std::exception &error) {
        qCWarning(corvel::lcCorvel, "sorting by column %d failed: %s", column, error.what());
    } catch (...) {
        qCWarning(corvel::lcCorvel, "sorting by column %d failed", column);
    }
}

void QNorvaneDataTableCorvel::sortBy(int column, Qt::SortOrder order)
{
    _sortCol = column;
    _sortAsc = order == Qt::AscendingOrder;
    _showSortIndicator(column, order);
    virtualModel()->setSort(column, order);
    _reapplyGrouping();
    Q_EMIT sortChanged(column, order);
}

void QNorvaneDataTableCorvel::_showSortIndicator(int section, Qt::SortOrder order)
{
    _view->horizontalHeader()->setSortIndicator(section, order);
    // The overlay's header covers the host's pinned sections: it shows the same indicator.
    if (QTableView *overlay = frozenView()->pinpane())
        overlay->horizontalHeader()->setSortIndicator(section, order);
}

void QNorvaneDataTableCorvel::_showAppliedSort()
{
    const VirtualDataTableModel *model = virtualModel();
    const corvel::SortSpec &sort = model->sortSpec();
    // A callback of (offset, limit) answers rows in its own order, whatever the model asks.
    const auto *callback =
        dynamic_cast<const corvel::CallableDataProvider *>(model->provider().get());
    int section = -1;
    if (sort && (!callback || callback->arity() >= 4)) {
        const QList<norvane::ColumnDefinition> &columns = model->columns();
        // Of the columns that share the key, the one sorted by keeps the arrow.
        if (_sortCol >= 0 && _sortCol < columns.size() && columns.at(_sortCol).key == sort->key) {
            section = _sortCol;
        } else {
            for (int i = 0; i < columns.size() && section < 0; ++i) {
                if (columns.at(i).key == sort->key)
                    section = i;
            }
        }
    }
    _sortCol = section;
    _sortAsc = section < 0 || sort->ascending;
    _showSortIndicator(section, _sortAsc ? Qt::AscendingOrder : Qt::DescendingOrder);
}

void QNorvaneDataTableCorvel::setFilterText(const QString &text)
{
    virtualModel()->setFilter(text);
    _reapplyGrouping();
}

void QNorvaneDataTableCorvel::_reapplyGrouping()
{
    if (_groupKeys.isEmpty())
        return;
    VirtualDataTableModel *model = virtualModel();
    // Called while a load further up the stack waits for its provider, no row can be loaded now
    // and grouping the emptied row set would hide the result. A waiting sort, filter or groupBy
    // of this widget groups once its load has gone on to the current result.
    if (model->isLoading())
        return;
    model->fetchAll();
    model->setGrouping(_groupKeys, _aggregates);
}
