#pragma once
// The demo's main window: a filter box, a table over the lazily loading model and a status line.

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QTableView;
class QTimer;

namespace corvel {
class VirtualDataTableModel;
}

class DemoWindow : public QWidget
{
    Q_OBJECT

public:
    explicit DemoWindow(qint64 rowCount, QWidget *parent = nullptr);

    corvel::VirtualDataTableModel *model() const { return m_model; }
    QTableView *view() const { return m_view; }

    // Groups every row by the keys (none: flat), with sum(qty) and avg(price) on the headers.
    void groupBy(const QStringList &keys);
    // Collapses the first group of the outline.
    void collapseFirstGroup();
    // Types a negative quantity into the first data row's qty cell and commits it, as a user
    // would; the validator rejects it and the status bar says why.
    void commitNegativeQuantity();

private:
    void applyFilter();
    void sortBy(int column, Qt::SortOrder order);
    void updateStatus();
    void onGroupChoice(int choice);
    void onCellClicked(const QModelIndex &index);
    void showRejected(int row, const QString &key, const QVariant &value, const QString &message);

    corvel::VirtualDataTableModel *m_model = nullptr;
    QTableView *m_view = nullptr;
    QLineEdit *m_filter = nullptr;
    QLabel *m_status = nullptr;
    QTimer *m_filterDelay = nullptr;
    QComboBox *m_groupBy = nullptr;
    QLabel *m_message = nullptr;
    int m_flatFirstColumnWidth = -1;
};
