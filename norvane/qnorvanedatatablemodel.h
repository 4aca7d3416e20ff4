#pragma once
// QNorvaneDataTableModel: the core library's flat table model over a list of records.

#include "corvel/rowrecord.h"
#include "norvane/columndefinition.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QVariant>

class QNorvaneDataTableModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using ColumnList = QList<norvane::ColumnDefinition>;

    explicit QNorvaneDataTableModel(const ColumnList &columns = {},
                                    const corvel::RowList &rows = {}, QObject *parent = nullptr);
    ~QNorvaneDataTableModel() override;

    // The columns in data-column order.
    const ColumnList &columns() const { return _columns; }
    // The rows served in flat mode.
    const corvel::RowList &rows() const { return _rows; }
    // Replaces the columns inside a model reset, then emits columnsChanged(); the rows are kept.
    virtual void setColumns(const ColumnList &columns);

    // The number of rows of the list; 0 under a valid parent.
    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    // The number of view columns.
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    // Display text (also for the edit role), alignment, and the raw value under Qt::UserRole.
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Enabled and selectable for every cell of the table.
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    // Column titles across; row numbers (from 1) down.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The column shown in a view column, or nullptr for a view column without data.
    virtual const norvane::ColumnDefinition *_dataColumnAt(int viewColumn) const;
    // The display text of a raw value: none gives the empty text, a real its shortest
    // round-trip text (2.0, 0.25), any other value its text form.
    virtual QString _display(const norvane::ColumnDefinition &column, const QVariant &value) const;
    // The view column that carries group-header labels: 0, since this core shows no leading
    // non-data column, so view columns and data columns coincide.
    virtual int _selOffset() const { return 0; }

Q_SIGNALS:
    // The columns were replaced (after the reset that installed them).
    void columnsChanged();

protected:
    ColumnList _columns;
    corvel::RowList _rows;
};
