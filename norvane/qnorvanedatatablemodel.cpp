/*
 * Serves a list of records as a flat table without editing: a cell is the value that the row's
 * record holds under its column's key. Both data() and headerData() reach the column through the
 * virtual _dataColumnAt(), and data() makes its text through the virtual _display(), so a subclass
 * can alter the column mapping or the text without replacing them.
 */
#include "norvane/qnorvanedatatablemodel.h"

#include "corvel/values.h"

QNorvaneDataTableModel::QNorvaneDataTableModel(const ColumnList &columns,
                                               const corvel::RowList &rows, QObject *parent)
    : QAbstractTableModel(parent), _columns(columns), _rows(rows)
{
}

QNorvaneDataTableModel::~QNorvaneDataTableModel() = default;

void QNorvaneDataTableModel::setColumns(const ColumnList &columns)
{
    beginResetModel();
    // The swap must sit between the two reset calls, because views drop their old column count and
    // indexes on the reset. The signal follows it, so listeners already see the new columns.
    _columns = columns;
    endResetModel();
    Q_EMIT columnsChanged();
}

int QNorvaneDataTableModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_rows.size());
}

int QNorvaneDataTableModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(_columns.size());
}

QVariant QNorvaneDataTableModel::data(const QModelIndex &index, int role) const
{
    // Only the row is checked here; a column out of range comes back as nullptr from
    // _dataColumnAt().
    if (!index.isValid() || index.row() >= _rows.size())
        return QVariant();
    const norvane::ColumnDefinition *column = _dataColumnAt(index.column());
    if (!column)
        return QVariant();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        // A record may lack the key, and such a cell shows empty text, just like a value of kind
        // None.
        const QVariant *value = _rows.at(index.row()).find(column->key);
        return value ? _display(*column, *value) : QString();
    }
    case Qt::TextAlignmentRole:
        return int(column->effectiveAlign());
    case Qt::UserRole:
        return _rows.at(index.row()).value(column->key);
    default:
        return QVariant();
    }
}

Qt::ItemFlags QNorvaneDataTableModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

QVariant QNorvaneDataTableModel::headerData(int section, Qt::Orientation orientation,
                                            int role) const
{
    if (role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (orientation == Qt::Vertical)
        return section + 1;
    const norvane::ColumnDefinition *column = _dataColumnAt(section);
    return column ? QVariant(column->title) : QVariant();
}

const norvane::ColumnDefinition *QNorvaneDataTableModel::_dataColumnAt(int viewColumn) const
{
    if (viewColumn < 0 || viewColumn >= _columns.size())
        return nullptr;
    // The pointer leads into _columns, so it must not be kept across setColumns().
    return &_columns.at(viewColumn);
}

QString QNorvaneDataTableModel::_display(const norvane::ColumnDefinition &,
                                         const QVariant &value) const
{
    // Text passes through unchanged and other kinds go through textForm(). The column is ignored
    // here and is there for overrides.
    switch (corvel::valueKind(value)) {
    case corvel::ValueKind::None:
        return QString();
    case corvel::ValueKind::Text:
        return value.toString();
    default:
        return corvel::textForm(value);
    }
}
