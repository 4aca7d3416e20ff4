#pragma once
// The grid demo's main window: the grid widget over generated rows or over an SQLite database,
// with a filter box, a group-by choice, a pivot button, pinned columns, an editable qty column
// and export.

#include "corvel/datatable/provider.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QNorvaneDataTableCorvel;
class QTemporaryDir;

class GridWindow : public QMainWindow
{
    Q_OBJECT

public:
    // rows: generated rows of the in-memory source; sqliteRows: rows written to the temporary
    // database of the SQLite source (created when that source is first chosen).
    GridWindow(qint64 rows, qint64 sqliteRows, QWidget *parent = nullptr);
    ~GridWindow() override;

    QNorvaneDataTableCorvel *grid() const { return m_grid; }

    // "generated" or "sqlite".
    void setSource(const QString &source);
    void setGroupKeys(const QStringList &keys);
    void setPivoted(bool pivoted);
    void setPinned(bool pinned);
    void setFilter(const QString &text);
    void scrollRight();
    void collapseFirstGroup();

private:
    // Runs an operation of the grid; an error is shown in the status bar.
    template<typename F>
    bool guarded(const QString &what, F &&operation);
    void buildToolBar();
    void updateCounts();
    void exportRows();
    std::shared_ptr<corvel::DataProvider> sqliteProvider();

    QNorvaneDataTableCorvel *m_grid = nullptr;
    QLineEdit *m_filter = nullptr;
    QComboBox *m_source = nullptr;
    QComboBox *m_groupBy = nullptr;
    QAction *m_pivot = nullptr;
    QAction *m_pin = nullptr;
    QLabel *m_counts = nullptr;
    qint64 m_rowCount;
    qint64 m_sqliteRowCount;
    std::shared_ptr<corvel::DataProvider> m_generated;
    std::shared_ptr<corvel::DataProvider> m_sqlite;
    std::unique_ptr<QTemporaryDir> m_databaseDir;
};
