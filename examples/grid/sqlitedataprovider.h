#pragma once
// SqliteDataProvider: a row provider that pages through one table of an SQLite database.
//
// Sort becomes ORDER BY, a filter text a case-insensitive search over the text of every column,
// and a window LIMIT/OFFSET. Values (the filter text, the limit, the offset) are always bound as
// parameters, and column names come only from the column list given at construction, so no
// argument of fetch() or totalRowCount() can change the statement. The search runs over search
// columns that writeTable() fills with the lower-cased text form of each value, so it finds the
// rows the in-memory provider finds for the same rows: SQLite's own lower() folds ASCII letters
// only, and its texts of numbers and booleans are not the values' text forms.

#include "corvel/datatable/provider.h"

#include <QSet>
#include <QString>
#include <QStringList>

class QSqlQuery;

class SqliteDataProvider : public corvel::DataProvider
{
public:
    // Opens databasePath (which must exist) on a connection of its own; table must have been
    // written by writeTable(). columns are the keys to read, in order; boolColumns those stored
    // as 0/1 that read back as booleans.
    SqliteDataProvider(const QString &databasePath, const QString &table,
                       const QStringList &columns, const QStringList &boolColumns = {});
    ~SqliteDataProvider() override;
    SqliteDataProvider(const SqliteDataProvider &) = delete;
    SqliteDataProvider &operator=(const SqliteDataProvider &) = delete;

    corvel::Total totalRowCount(const QString &filter = QString()) override;
    // A sort key outside the column list throws corvel::KeyError; database errors throw
    // corvel::Error.
    corvel::RowList fetch(qint64 offset, qint64 limit, const corvel::SortSpec &sort = std::nullopt,
                          const QString &filter = QString()) override;

    // The text of the last statement run (placeholders, never values).
    QString lastStatement() const { return m_lastStatement; }

    // Creates table in a new database file at path with the columns and rows given (booleans
    // stored as 0/1), and the search column of each, in one transaction.
    static void writeTable(const QString &path, const QString &table, const QStringList &columns,
                           const corvel::RowList &rows);

private:
    QString quotedColumn(const QString &key) const;
    QString whereClause(const QString &filter) const;
    // Binds the filter text once for every column term of whereClause().
    void bindFilter(QSqlQuery &query, const QString &filter) const;

    QString m_connection;
    QString m_table;
    QStringList m_columns;
    QSet<QString> m_boolColumns;
    corvel::RecordKeys m_keys;
    QString m_lastStatement;
};
