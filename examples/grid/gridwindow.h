#pragma once
// The grid demo's main window: the grid widget over generated rows or over an SQLite database,
// with a filter box, a group-by choice, a pivot button, pinned columns, an editable qty column
// and export. Every operation that fails says so in the status bar; edits of the SQLite source
// are written to its database.

#include "corvel/datatable/provider.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <memory>

class DemoGrid;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QNorvaneDataTableCorvel;
class QTemporaryDir;
class SqliteDataProvider;

class GridWindow : public QMainWindow
{
    Q_OBJECT

public:
    // rows: generated rows of the in-memory source; sqliteRows: rows written to the database of
    // the SQLite source when that source is first chosen. databasePath is that database: used as
    // it is when the file exists, else written there; empty, a temporary file.
    GridWindow(qint64 rows, qint64 sqliteRows, const QString &databasePath = QString(),
               QWidget *parent = nullptr);
    ~GridWindow() override;

    QNorvaneDataTableCorvel *grid() const;

    // "generated" or "sqlite".
    void setSource(const QString &source);
    void setGroupKeys(const QStringList &keys);
    void setPivoted(bool pivoted);
    void setPinned(bool pinned);
    void setFilter(const QString &text);
    void sortBy(const corvel::SortKey &sort);
    // Writes the rows shown to path, in the format of its suffix.
    void exportTo(const QString &path);
    void scrollRight();
    void collapseFirstGroup();

private:
    // Runs an operation of the grid; an error is shown in the status bar.
    template<typename F>
    bool guarded(const QString &what, F &&operation);
    void buildToolBar();
    void updateCounts();
    void exportRows();
    // Writes an accepted edit of the SQLite source to its database.
    void saveEdit(int row, const QString &key, const QVariant &value);
    std::shared_ptr<corvel::DataProvider> sqliteProvider();

    DemoGrid *m_grid = nullptr;
    QLineEdit *m_filter = nullptr;
    QComboBox *m_source = nullptr;
    QComboBox *m_groupBy = nullptr;
    QAction *m_pivot = nullptr;
    QAction *m_pin = nullptr;
    QLabel *m_counts = nullptr;
    qint64 m_rowCount;
    qint64 m_sqliteRowCount;
    std::shared_ptr<corvel::DataProvider> m_generated;
    std::shared_ptr<SqliteDataProvider> m_sqlite;
    QString m_databasePath;
    std::unique_ptr<QTemporaryDir> m_databaseDir;
};
