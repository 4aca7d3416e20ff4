#pragma once
// SqliteDataProvider: a row provider that pages through one table of an SQLite database.
//
// Sort becomes ORDER BY (ties by rowid, which is insertion order for a table of writeTable()), and
// a filter text a case-insensitive search over the text of every column. The row ids of the whole
// result of one sort and filter are read with one query and kept until the sort or the filter
// changes, or an edit can change their order or matches; each window then reads its rows by id,
// so paging through the whole result costs one sort, not one per window.
//
// Values (the filter text, ids, edited values) are always bound as parameters, and column names
// come only from the column list given at construction, so no argument can change a statement.
// The search runs over search columns that writeTable() fills with the lower-cased text form of
// each value, so it finds the rows the in-memory provider finds for the same rows: SQLite's own
// lower() folds ASCII letters only, and its texts of numbers and booleans are not the values'
// text forms.

#include "corvel/datatable/provider.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <memory>

class QSqlQuery;

class SqliteDataProvider : public corvel::DataProvider
{
public:
    // Opens databasePath (which must exist) on a connection of its own; table must have been
    // written by writeTable(). columns are the keys to read, in order; boolColumns those stored
    // as 0/1 that read back as booleans. idColumn, one of columns whose values identify the
    // rows, makes the provider editable through setValue(); without it the database is opened
    // read-only.
    SqliteDataProvider(const QString &databasePath, const QString &table,
                       const QStringList &columns, const QStringList &boolColumns = {},
                       const QString &idColumn = QString());
    ~SqliteDataProvider() override;
    SqliteDataProvider(const SqliteDataProvider &) = delete;
    SqliteDataProvider &operator=(const SqliteDataProvider &) = delete;

    corvel::Total totalRowCount(const QString &filter = QString()) override;
    // A sort key outside the column list throws corvel::KeyError; database errors throw
    // corvel::Error.
    corvel::RowList fetch(qint64 offset, qint64 limit, const corvel::SortSpec &sort = std::nullopt,
                          const QString &filter = QString()) override;

    // Stores value under key in the row whose id column holds id, with one UPDATE. key must be
    // one of the columns other than the id column (else corvel::KeyError); a provider without
    // an id column, a database error or no row with that id throw corvel::Error.
    void setValue(const QVariant &id, const QString &key, const QVariant &value);

    // The text of the last statement run (placeholders, never values).
    QString lastStatement() const { return m_lastStatement; }
    // How many times the row ids of a result were read (one per sort and filter in use).
    int resultQueryCount() const { return m_resultQueries; }

    // Creates table in a new database file at path with the columns and rows given (booleans
    // stored as 0/1), and the search column of each, in one transaction. idColumn, when given,
    // gets a unique index, so that setValue() finds its row at once.
    static void writeTable(const QString &path, const QString &table, const QStringList &columns,
                           const corvel::RowList &rows, const QString &idColumn = QString());

private:
    QString quotedColumn(const QString &key) const;
    QString whereClause(const QString &filter) const;
    // Binds the filter text once for every column term of whereClause().
    void bindFilter(QSqlQuery &query, const QString &filter) const;
    // The row ids of the result of sort and filter in result order, read once per pair.
    const QList<qint64> &resultIds(const corvel::SortSpec &sort, const QString &filter);
    // Appends to rows the records of ids, in that order.
    void readRows(const qint64 *ids, qsizetype count, corvel::RowList &rows);

    QString m_connection;
    QString m_table;
    QStringList m_columns;
    QSet<QString> m_boolColumns;
    QString m_idColumn;
    corvel::RecordKeys m_keys;
    QString m_lastStatement;

    // The kept result: valid until the sort or filter changes or an edit may reorder it.
    struct Result
    {
        bool valid = false;
        corvel::SortSpec sort;
        QString filter;
        QList<qint64> ids;
    } m_result;
    int m_resultQueries = 0;
    // SELECT ... WHERE rowid IN (a fixed number of ids), prepared once for every window.
    std::unique_ptr<QSqlQuery> m_rowsById;
};
