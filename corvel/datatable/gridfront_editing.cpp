// The grid widget's editing, export and frozen-column operations: mostly forwarded to the
// model, the export writers and the view.

#include "corvel/datatable/gridfront.h"

#include "corvel/datatable/export.h"
#include "corvel/datatable/pinpane.h"

#include <QHash>
#include <algorithm>

void QNorvaneDataTableCorvel::setFrozenColumnCount(int count)
{
    frozenView()->setFrozenColumnCount(count);
}

int QNorvaneDataTableCorvel::frozenColumnCount() const
{
    return frozenView()->frozenColumnCount();
}

void QNorvaneDataTableCorvel::pinColumns(const QStringList &keys)
{
    // A key shared by several columns stands for its last position.
    QHash<QString, int> positions;
    const auto &columns = virtualModel()->columns();
    for (int i = 0; i < columns.size(); ++i)
        positions.insert(columns.at(i).key, i);
    int rightmost = -1;
    for (const QString &key : keys) {
        const auto found = positions.constFind(key);
        if (found != positions.constEnd())
            rightmost = std::max(rightmost, *found);
    }
    setFrozenColumnCount(rightmost + 1);
}

void QNorvaneDataTableCorvel::setEditableColumns(const QStringList &keys)
{
    virtualModel()->setEditableColumns(keys);
}

void QNorvaneDataTableCorvel::setEditable(bool editable)
{
    QStringList keys;
    if (editable) {
        for (const norvane::ColumnDefinition &column : virtualModel()->columns())
            keys.append(column.key);
    }
    virtualModel()->setEditableColumns(keys);
}

void QNorvaneDataTableCorvel::setEditable(const QStringList &keys)
{
    virtualModel()->setEditableColumns(keys);
}

void QNorvaneDataTableCorvel::setColumnValidator(const QString &key, Validator fn)
{
    virtualModel()->setValidator(key, std::move(fn));
}

QSet<QString> QNorvaneDataTableCorvel::editableColumns() const
{
    return virtualModel()->editableColumns();
}

void QNorvaneDataTableCorvel::exportTo(const QString &path, const QString &fmt,
                                       const QString &sheetName)
{
    // The stream fetches the whole result anew, one window at a time, when the writer starts
    // reading; the rows loaded into the view are left alone.
    corvel::VirtualDataTableModel *model = virtualModel();
    corvel::export_table(path, model->columns(), model->iterAllRows(), fmt, sheetName);
}
