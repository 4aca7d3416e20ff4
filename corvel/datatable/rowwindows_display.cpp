// What the model answers for each cell: data(), flags() and the group-header colours.
#include "corvel/datatable/rowwindows.h"

#include "corvel/datatable/grouping.h"
#include "corvel/logging.h"
#include "corvel/values.h"

#include <QBrush>
#include <QFont>

namespace corvel {

namespace {

// A group label is left-aligned whatever the column under it asks for, so its indentation shows
// the depth even above a right-aligned column.
constexpr int LabelAlignment = int(Qt::AlignLeft | Qt::AlignVCenter); // 129

bool isDisplayRole(int role)
{
    return role == Qt::DisplayRole || role == Qt::EditRole;
}

// An alignment set on the column wins over its default one. The result is a plain int because it
// is handed out inside a QVariant.
int alignmentOf(const norvane::ColumnDefinition &column)
{
    return int(column.align ? *column.align : column.defaultAlign());
}

} // namespace

// Shared by the flat path, data(), and the grouped one, _groupChildData(), so a column shows a
// check box in both or in neither. A "bool" column that is not editable is displayed as ordinary
// text.
bool VirtualDataTableModel::_isEditableBool(const norvane::ColumnDefinition &column) const
{
    return column.type == QLatin1String("bool") && _editableKeys.contains(column.key);
}

QVariant VirtualDataTableModel::data(const QModelIndex &index, int role) const
{
    // Called by views for every painted cell: an error must not unwind through Qt.
    try {
        // While grouped, index.row() counts outline rows, headers included, and is no position in
        // _rows, so the flat code below must not run.
        if (_engine)
            return _groupedData(index, role);
        if (index.isValid()) {
            const norvane::ColumnDefinition *column = _dataColumnAt(index.column());
            if (column && _isEditableBool(*column)) {
                const int row = index.row();
                if (role == Qt::CheckStateRole && row >= 0 && row < _rows.size()) {
                    // A record without this key shows an unchecked box, the same as one whose
                    // value counts as empty.
                    const QVariant *value = _rows.at(row).find(column->key);
                    return int(value && !isEmptyValue(*value) ? Qt::Checked : Qt::Unchecked);
                }
                // The check box stands alone in the cell.
                if (isDisplayRole(role))
                    return QString();
            }
        }
        return QNorvaneDataTableModel::data(index, role);
    } catch (const std::exception &error) {
        qCWarning(lcCorvel, "data(%d, %d, role %d) failed: %s", index.row(), index.column(), role,
                  error.what());
    } catch (...) {
        qCWarning(lcCorvel, "data(%d, %d, role %d) failed", index.row(), index.column(), role);
    }
    return QVariant();
}

QVariant VirtualDataTableModel::_groupedData(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return QVariant();
    const int row = index.row();
    const int colIdx = index.column();
    // The reference points into the engine, whose outline is replaced by a toggle, so it must not
    // be kept beyond this call.
    const Outline &outline = _engine->visible();
    if (row < 0 || row >= outline.size() || colIdx < 0 || colIdx >= columnCount())
        return QVariant();
    const OutlineEntry &entry = outline.at(row);
    const norvane::ColumnDefinition *column = _dataColumnAt(colIdx);
    if (const GroupRow *header = entry.groupRow()) {
        // During a collapse the engine already has the group closed before endRemoveRows() runs.
        // The held copy still says expanded, so a view reading the header inside the bracket sees
        // the old arrow.
        if (row == _heldHeaderRow && _heldHeader)
            header = _heldHeader.get();
        return _groupHeaderData(*header, colIdx, column, role);
    }
    return _groupChildData(*entry.record(), colIdx, column, role);
}

QVariant VirtualDataTableModel::_groupHeaderData(const GroupRow &entry, int colIdx,
                                                 const norvane::ColumnDefinition *column,
                                                 int role) const
{
    // Answered in every column, so a caller may ask through whichever cell it has. The variant
    // holds its own copy, which stays usable after the outline is replaced.
    if (role == GroupRole)
        return QVariant::fromValue(entry);
    const bool labelColumn = colIdx == _selOffset();
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole: {
        if (labelColumn) {
            QString label;
            label.reserve(4 * entry.depth + 24 + entry.keyTitle.size());
            // fill() also sets the length. At depth 1, an expanded group titled City with the
            // value Rome and 3 rows becomes four spaces, the down arrow, then "City: Rome (3)".
            label.fill(u' ', 4 * qsizetype(entry.depth));
            label += entry.expanded ? u"\u25BE " : u"\u25B8 ";
            label += entry.keyTitle;
            label += u": ";
            label += _displayForKey(entry.key, entry.value);
            label += u" (";
            label += QString::number(entry.count);
            label += u')';
            return label;
        }
        if (column) {
            // Aggregates are formatted like the cells of their column. The label column has
            // returned above, so an aggregate on that column is not displayed.
            if (const QVariant *aggregate = entry.aggregates.find(column->key))
                return _display(*column, *aggregate);
        }
        return QString();
    }
    case Qt::FontRole: {
        QFont font;
        font.setBold(true);
        return font;
    }
    case Qt::BackgroundRole:
        return QBrush(_groupBg);
    case Qt::ForegroundRole:
        return QBrush(_groupFg);
    case Qt::TextAlignmentRole:
        if (labelColumn || !column)
            return LabelAlignment;
        return alignmentOf(*column);
    default:
        return QVariant();
    }
}

QVariant VirtualDataTableModel::_groupChildData(const RowRecord &record, int colIdx,
                                                const norvane::ColumnDefinition *column,
                                                int role) const
{
    Q_UNUSED(colIdx);
    // The empty answer to GroupRole is what tells a record row from a header row.
    if (role == GroupRole || !column)
        return QVariant();
    const QVariant *found = record.find(column->key);
    // A static empty value gives the reference below something lasting to bind to when the key is
    // missing, and avoids copying the value when it is found.
    static const QVariant none;
    const QVariant &value = found ? *found : none;
    if (_isEditableBool(*column)) {
        if (role == Qt::CheckStateRole)
            return int(isEmptyValue(value) ? Qt::Unchecked : Qt::Checked);
        if (isDisplayRole(role))
            return QString();
    }
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        // Editors receive the formatted text too; the raw value is available only under
        // Qt::UserRole.
        return _display(*column, value);
    case Qt::TextAlignmentRole:
        return alignmentOf(*column);
    case Qt::UserRole:
        return value;
    default:
        return QVariant();
    }
}

// Grouping may use a key that no column shows; its value then falls back to the plain text form,
// and a none value to an empty text.
QString VirtualDataTableModel::_displayForKey(const QString &key, const QVariant &value) const
{
    for (const norvane::ColumnDefinition &column : _columns) {
        if (column.key == key)
            return _display(column, value);
    }
    return isNone(value) ? QString() : textForm(value);
}

Qt::ItemFlags VirtualDataTableModel::flags(const QModelIndex &index) const
{
    try {
        if (!index.isValid())
            return Qt::NoItemFlags;
        const int row = index.row();
        const int col = index.column();
        if (col < 0 || col >= columnCount())
            return Qt::NoItemFlags;
        const norvane::ColumnDefinition *column = _dataColumnAt(col);
        // A "bool" column becomes checkable but not editable: a click arrives in setData() as
        // Qt::CheckStateRole and no text editor opens over the box.
        const auto editFlag = [this](const norvane::ColumnDefinition &c) -> Qt::ItemFlags {
            if (!_editableKeys.contains(c.key))
                return Qt::NoItemFlags;
            return c.type == QLatin1String("bool") ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
        };
        if (!_engine) {
            Qt::ItemFlags result = QNorvaneDataTableModel::flags(index);
            if (column)
                result |= editFlag(*column);
            return result;
        }
        const Outline &outline = _engine->visible();
        if (row < 0 || row >= outline.size())
            return Qt::NoItemFlags;
        // A header is neither selectable nor editable.
        if (outline.at(row).isGroupRow())
            return Qt::ItemIsEnabled;
        if (!column)
            return QNorvaneDataTableModel::flags(index);
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable | editFlag(*column);
    } catch (const std::exception &error) {
        qCWarning(lcCorvel, "flags(%d, %d) failed: %s", index.row(), index.column(), error.what());
    } catch (...) {
        qCWarning(lcCorvel, "flags(%d, %d) failed", index.row(), index.column());
    }
    return Qt::NoItemFlags;
}

void VirtualDataTableModel::setGroupColors(const QColor &background, const QColor &foreground)
{
    _groupBg = QColor(background);
    _groupFg = QColor(foreground);
    // While flat, the colours are only stored; they take effect once grouping is set, as only
    // header rows use them.
    if (_engine && !_engine->visible().isEmpty())
        _repaintAll();
}

void VirtualDataTableModel::_repaintAll()
{
    const int rows = rowCount();
    const int columns = columnCount();
    // Without a cell there is nothing to repaint, and an invalid corner would confuse views.
    if (rows > 0 && columns > 0)
        Q_EMIT dataChanged(index(0, 0), index(rows - 1, columns - 1));
}

} // namespace corvel
