/*
 * Builds the table widget by chaining model, sort and filter proxy and view, with a footer label
 * that follows the proxy's row count. All of these parts are created in _setUp(), which runs
 * either from the public constructor or later from a derived class, so until then the part
 * pointers are null. The setters for sorting and pagination therefore store their flag first and
 * touch the parts only if they exist, and _setUp() applies the stored flags at its end.
 */
#include "norvane/qnorvanedatatable.h"

#include <QHeaderView>
#include <QLabel>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QVBoxLayout>

QNorvaneDataTable::QNorvaneDataTable(QWidget *parent) : QWidget(parent)
{
    _setUp();
}

QNorvaneDataTable::QNorvaneDataTable(QWidget *parent, DeferSetUp) : QWidget(parent) {}

QNorvaneDataTable::~QNorvaneDataTable() = default;

void QNorvaneDataTable::_setUp()
{
    // A second call would build a second set of parts over the first, so debug builds stop here.
    Q_ASSERT(!_model && !_view);
    _model = _createModel();
    _view = _createView();
    _sortFilter = new QSortFilterProxyModel(this);
    _sortFilter->setSourceModel(_model);
    _view->setModel(_sortFilter);
    // No row numbers: the data columns start at the view's frame, where a pinned-column overlay
    // lines up with them.
    _view->verticalHeader()->hide();

    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    m_layout->addWidget(_view);
    m_footer = new QLabel(this);
    m_footer->setContentsMargins(6, 3, 6, 3);
    m_layout->addWidget(m_footer);

    // The footer listens to the proxy, not the model, so it counts the rows that pass the filter.
    // The reset signal covers changes that announce no single rows, such as new columns.
    const auto refresh = [this] { updateFooter(); };
    connect(_sortFilter, &QAbstractItemModel::rowsInserted, this, refresh);
    connect(_sortFilter, &QAbstractItemModel::rowsRemoved, this, refresh);
    connect(_sortFilter, &QAbstractItemModel::modelReset, this, refresh);
    connect(_view->horizontalHeader(), &QHeaderView::sortIndicatorChanged, this,
            [this](int column, Qt::SortOrder order) {
                // The header's indicator can also be moved by code while sorting is off, and the
                // flag keeps that from being reported as a sort.
                if (m_sortable)
                    Q_EMIT sortChanged(column, order);
            });

    _view->setSortingEnabled(m_sortable);
    m_footer->setVisible(m_showPagination);
    updateFooter();
}

QNorvaneDataTableModel *QNorvaneDataTable::_createModel()
{
    return new QNorvaneDataTableModel({}, {}, this);
}

QTableView *QNorvaneDataTable::_createView()
{
    return new QTableView(this);
}

void QNorvaneDataTable::setShowPagination(bool show)
{
    m_showPagination = show;
    if (m_footer)
        m_footer->setVisible(show);
}

void QNorvaneDataTable::setSortable(bool sortable)
{
    m_sortable = sortable;
    if (!_view)
        return;
    _view->setSortingEnabled(sortable);
    // Disabling sorting on the view only stops header clicks and leaves the proxy in its last
    // order, hence the explicit sort by column -1.
    if (!sortable)
        _sortFilter->sort(-1); // back to the model's own order
}

void QNorvaneDataTable::setColumns(const QList<norvane::ColumnDefinition> &columns)
{
    // Unlike the flags, columns given before _setUp() are not kept for later, so a derived class
    // must call this after it.
    if (_model)
        _model->setColumns(columns);
}

void QNorvaneDataTable::setColumns(const QList<QVariantMap> &descriptors)
{
    QList<norvane::ColumnDefinition> columns;
    columns.reserve(descriptors.size());
    for (const QVariantMap &descriptor : descriptors)
        columns.append(columnFromDescriptor(descriptor));
    setColumns(columns);
}

norvane::ColumnDefinition QNorvaneDataTable::columnFromDescriptor(const QVariantMap &descriptor)
{
    const QString key = descriptor.value(QStringLiteral("key")).toString();
    // Validity tells a missing entry from a present one: a map with only "key" set to "qty" gives
    // the title "qty" and the type "text".
    const QVariant title = descriptor.value(QStringLiteral("title"));
    const QVariant type = descriptor.value(QStringLiteral("type"));
    return norvane::ColumnDefinition(key, title.isValid() ? title.toString() : key,
                                     type.isValid() ? type.toString() : QStringLiteral("text"));
}

void QNorvaneDataTable::updateFooter()
{
    if (!m_footer || !_sortFilter)
        return;
    const int rows = _sortFilter->rowCount();
    m_footer->setText(rows == 1 ? tr("1 row") : tr("%1 rows").arg(rows));
}
