#pragma once
// Shared helpers of the model's grouping, display and editing tests: a column set, loaded
// models, a model with a leading selection column, and a log of the model's signals in order.

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/provider.h"
#include "corvel/datatable/rowwindows.h"
#include "corvel/values.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QStringList>
#include <memory>

namespace modeltest {

using corvel::RowList;
using corvel::RowRecord;
using corvel::VirtualDataTableModel;
using norvane::ColumnDefinition;

// city (text), kind (text), n (number), flag (bool), note (text).
inline QList<ColumnDefinition> columns()
{
    return {
        {QStringLiteral("city"), QStringLiteral("City")},
        {QStringLiteral("kind"), QStringLiteral("Kind")},
        {QStringLiteral("n"), QStringLiteral("N"), QStringLiteral("number")},
        {QStringLiteral("flag"), QStringLiteral("Flag"), QStringLiteral("bool")},
        {QStringLiteral("note"), QStringLiteral("Note")},
    };
}

inline RowRecord row(const QVariant &city, const QVariant &kind, const QVariant &n,
                     const QVariant &flag = false, const QVariant &note = QStringLiteral("-"))
{
    return RowRecord{{QStringLiteral("city"), city},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("n"), n},
                     {QStringLiteral("flag"), flag},
                     {QStringLiteral("note"), note}};
}

// r1 Oslo/a/1, r2 Rome/a/2, r3 Oslo/b/3: grouped by city then kind this gives
// [Oslo, Oslo/a, r1, Oslo/b, r3, Rome, Rome/a, r2].
inline RowList exampleRows()
{
    return {row(QStringLiteral("Oslo"), QStringLiteral("a"), 1, false, QStringLiteral("r1")),
            row(QStringLiteral("Rome"), QStringLiteral("a"), 2, false, QStringLiteral("r2")),
            row(QStringLiteral("Oslo"), QStringLiteral("b"), 3, false, QStringLiteral("r3"))};
}

// A model with every row of rows loaded.
template<typename Model = VirtualDataTableModel>
std::unique_ptr<Model> loadedModel(const RowList &rows,
                                   const QList<ColumnDefinition> &cols = columns())
{
    auto model = std::make_unique<Model>(cols, std::make_shared<corvel::ListDataProvider>(rows));
    model->fetchAll();
    return model;
}

// A model whose view column 0 shows no data (a selection column), like a core that adds one:
// data columns are shifted right by one and group labels go to view column 1.
class SelectionColumnModel : public VirtualDataTableModel
{
public:
    using VirtualDataTableModel::VirtualDataTableModel;

    int columnCount(const QModelIndex &parent = QModelIndex()) const override
    {
        return parent.isValid() ? 0 : int(_columns.size()) + 1;
    }
    const ColumnDefinition *_dataColumnAt(int viewColumn) const override
    {
        if (viewColumn <= 0 || viewColumn > _columns.size())
            return nullptr;
        return &_columns.at(viewColumn - 1);
    }
    int _selOffset() const override { return 1; }
};

// The model's notifications in the order they arrived, as short texts:
// "aboutToReset", "reset", "aboutToRemove 1-2 rows=5", "removed 1-2 rows=3", the same for
// inserts, "dataChanged 0,0-0,4 roles=[0,2,10]", "cellEdited 2 'n' 1 5",
// "validationFailed 0 'n' -1 'no'".
class SignalLog : public QObject
{
public:
    explicit SignalLog(QAbstractItemModel *model) : m_model(model)
    {
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this,
                [this] { entries << QStringLiteral("aboutToReset"); });
        connect(model, &QAbstractItemModel::modelReset, this,
                [this] { entries << QStringLiteral("reset"); });
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &p, int a, int b) { bracket("aboutToInsert", p, a, b); });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &p, int a, int b) { bracket("inserted", p, a, b); });
        connect(model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
                [this](const QModelIndex &p, int a, int b) { bracket("aboutToRemove", p, a, b); });
        connect(model, &QAbstractItemModel::rowsRemoved, this,
                [this](const QModelIndex &p, int a, int b) { bracket("removed", p, a, b); });
        connect(model, &QAbstractItemModel::layoutChanged, this,
                [this] { entries << QStringLiteral("layoutChanged"); });
        connect(model, &QAbstractItemModel::dataChanged, this,
                [this](const QModelIndex &tl, const QModelIndex &br, const QList<int> &roles) {
                    QStringList r;
                    for (int role : roles)
                        r << QString::number(role);
                    entries << QStringLiteral("dataChanged %1,%2-%3,%4 roles=[%5]")
                                   .arg(tl.row()).arg(tl.column()).arg(br.row()).arg(br.column())
                                   .arg(r.join(u','));
                });
        if (auto *vm = qobject_cast<VirtualDataTableModel *>(model)) {
            connect(vm, &VirtualDataTableModel::cellEdited, this,
                    [this](int pos, const QString &key, const QVariant &o, const QVariant &n) {
                        entries << QStringLiteral("cellEdited %1 %2 %3 %4")
                                       .arg(pos).arg(corvel::quotedText(key),
                                                     corvel::quotedRepr(o), corvel::quotedRepr(n));
                    });
            connect(vm, &VirtualDataTableModel::validationFailed, this,
                    [this](int pos, const QString &key, const QVariant &v, const QString &msg) {
                        entries << QStringLiteral("validationFailed %1 %2 %3 %4")
                                       .arg(pos).arg(corvel::quotedText(key),
                                                     corvel::quotedRepr(v),
                                                     corvel::quotedText(msg));
                    });
        }
    }

    QStringList take()
    {
        QStringList out = entries;
        entries.clear();
        return out;
    }

    QStringList entries;

private:
    void bracket(const char *what, const QModelIndex &parent, int first, int last)
    {
        entries << QStringLiteral("%1 %2-%3 rows=%4%5")
                       .arg(QLatin1String(what)).arg(first).arg(last)
                       .arg(m_model->rowCount())
                       .arg(parent.isValid() ? QStringLiteral(" (child)") : QString());
    }

    QAbstractItemModel *m_model;
};

// The rows as the view sees them: a header's label (column 0), or a data row's note.
inline QStringList outline(const QAbstractItemModel &model)
{
    const int noteColumn = model.columnCount() - 1;
    QStringList out;
    for (int r = 0; r < model.rowCount(); ++r) {
        if (model.index(r, 0).data(corvel::GroupRole).isValid())
            out << model.index(r, 0).data().toString();
        else
            out << model.index(r, noteColumn).data().toString();
    }
    return out;
}

} // namespace modeltest
