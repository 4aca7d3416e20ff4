#pragma once
// QNorvaneDataTable: the core library's table widget: a view over a sort and filter proxy over
// a table model, with an optional row-count footer ("pagination").
//
// The model and the view come from the two seams _createModel() and _createView(). Because a
// base constructor cannot reach a derived class's overrides, a derived widget uses the deferred
// constructor, stores its own members, and then calls _setUp(), which calls the seams once each.
// The public constructor builds at once with this class's seams.

#include "norvane/columndefinition.h"
#include "norvane/qnorvanedatatablemodel.h"

#include <QList>
#include <QVariantMap>
#include <QWidget>

class QLabel;
class QSortFilterProxyModel;
class QTableView;
class QVBoxLayout;

class QNorvaneDataTable : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(bool showPagination READ showPagination WRITE setShowPagination)
    Q_PROPERTY(bool sortable READ sortable WRITE setSortable)

public:
    explicit QNorvaneDataTable(QWidget *parent = nullptr);
    ~QNorvaneDataTable() override;

    QNorvaneDataTableModel *model() const { return _model; }
    QTableView *view() const { return _view; }
    QSortFilterProxyModel *sortFilter() const { return _sortFilter; }

    // Shows the footer with the row count (on by default).
    bool showPagination() const { return m_showPagination; }
    void setShowPagination(bool show);
    // Client-side sorting by the proxy when a header is clicked (on by default). Switching it
    // off returns the proxy to the model's own row order.
    bool sortable() const { return m_sortable; }
    void setSortable(bool sortable);

    // Installs the columns on the model.
    void setColumns(const QList<norvane::ColumnDefinition> &columns);
    // The same from ColumnDescriptor maps: "key", "title" (the key when missing) and "type"
    // ("text" when missing).
    void setColumns(const QList<QVariantMap> &descriptors);
    static norvane::ColumnDefinition columnFromDescriptor(const QVariantMap &descriptor);

Q_SIGNALS:
    // Emitted by client-side sorting (while sortable) with the view column and the order.
    void sortChanged(int column, Qt::SortOrder order);

protected:
    struct DeferSetUp
    {
    };
    // Builds nothing: the derived constructor calls _setUp() once its members are stored.
    QNorvaneDataTable(QWidget *parent, DeferSetUp);
    // Calls _createModel() and _createView() once each and installs the proxy between them.
    void _setUp();

    // A new model owned by this widget.
    virtual QNorvaneDataTableModel *_createModel();
    // A new view owned by this widget.
    virtual QTableView *_createView();

    QNorvaneDataTableModel *_model = nullptr;
    QTableView *_view = nullptr;
    QSortFilterProxyModel *_sortFilter = nullptr;

private:
    void updateFooter();

    QVBoxLayout *m_layout = nullptr;
    QLabel *m_footer = nullptr;
    bool m_showPagination = true;
    bool m_sortable = true;
};
