#include "sqlitedataprovider.h"

#include "corvel/errors.h"
#include "corvel/values.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariantList>

#include <algorithm>

namespace {

QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The column that holds the lower-cased text forms of column key's values, for the filter.
QString searchColumn(const QString &key)
{
    return quoteIdentifier(QStringLiteral("search:") + key);
}

// What the filter searches for a value: its text form lower-cased as the in-memory provider does
// it. A key the row does not hold is NULL, which no filter finds.
QVariant searchText(const corvel::RowRecord &row, const QString &key)
{
    if (!row.contains(key))
        return QVariant(QMetaType::fromType<QString>());
    return corvel::lowerCase(corvel::textForm(row.value(key)));
}

QString newConnectionName()
{
    static QAtomicInt counter;
    return QStringLiteral("corvel-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
}

[[noreturn]] void throwSqlError(const QString &what, const QSqlError &error)
{
    throw corvel::Error(QStringLiteral("SQLite: %1: %2").arg(what, error.text()));
}

} // namespace

SqliteDataProvider::SqliteDataProvider(const QString &databasePath, const QString &table,
                                       const QStringList &columns, const QStringList &boolColumns)
    : m_connection(newConnectionName()),
      m_table(table),
      m_columns(columns),
      m_boolColumns(boolColumns.begin(), boolColumns.end()),
      m_keys(columns)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(databasePath);
    // Read-only: paging never writes, and a missing file is an error rather than a new database.
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throwSqlError(QStringLiteral("cannot open %1").arg(databasePath), error);
    }
}

SqliteDataProvider::~SqliteDataProvider()
{
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

QString SqliteDataProvider::quotedColumn(const QString &key) const
{
    if (!m_columns.contains(key))
        throw corvel::KeyError(corvel::quotedText(key));
    return quoteIdentifier(key);
}

QString SqliteDataProvider::whereClause(const QString &filter) const
{
    if (filter.isEmpty() || m_columns.isEmpty())
        return QString();
    // instr() takes the needle literally (LIKE would treat % and _ as wildcards).
    QStringList terms;
    terms.reserve(m_columns.size());
    for (const QString &key : m_columns)
        terms.append(QStringLiteral("instr(%1, ?) > 0").arg(searchColumn(key)));
    return QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" OR "));
}

void SqliteDataProvider::bindFilter(QSqlQuery &query, const QString &filter) const
{
    if (filter.isEmpty())
        return;
    // Lower-cased with the same mapping as the search columns.
    const QString needle = corvel::lowerCase(filter);
    for (int i = 0; i < m_columns.size(); ++i)
        query.addBindValue(needle);
}

corvel::Total SqliteDataProvider::totalRowCount(const QString &filter)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    m_lastStatement = QStringLiteral("SELECT COUNT(*) FROM ") + quoteIdentifier(m_table)
                      + whereClause(filter);
    if (!query.prepare(m_lastStatement))
        throwSqlError(QStringLiteral("prepare"), query.lastError());
    bindFilter(query, filter);
    if (!query.exec() || !query.next())
        throwSqlError(QStringLiteral("count"), query.lastError());
    return query.value(0).toLongLong();
}

corvel::RowList SqliteDataProvider::fetch(qint64 offset, qint64 limit,
                                          const corvel::SortSpec &sort, const QString &filter)
{
    QStringList selected;
    selected.reserve(m_columns.size());
    for (const QString &key : m_columns)
        selected.append(quoteIdentifier(key));
    // rowid breaks ties, so that consecutive windows of one order never overlap or skip rows.
    const QString order = sort ? QStringLiteral(" ORDER BY %1 %2, rowid")
                                     .arg(quotedColumn(sort->key),
                                          sort->ascending ? QStringLiteral("ASC")
                                                          : QStringLiteral("DESC"))
                               : QStringLiteral(" ORDER BY rowid");
    m_lastStatement = QStringLiteral("SELECT ") + selected.join(QStringLiteral(", "))
                      + QStringLiteral(" FROM ") + quoteIdentifier(m_table) + whereClause(filter)
                      + order + QStringLiteral(" LIMIT ? OFFSET ?");

    QSqlQuery query(QSqlDatabase::database(m_connection));
    query.setForwardOnly(true);
    if (!query.prepare(m_lastStatement))
        throwSqlError(QStringLiteral("prepare"), query.lastError());
    bindFilter(query, filter);
    query.addBindValue(std::max<qint64>(limit, 0));
    query.addBindValue(std::max<qint64>(offset, 0));
    if (!query.exec())
        throwSqlError(QStringLiteral("fetch"), query.lastError());

    corvel::RowList rows;
    rows.reserve(int(std::min<qint64>(limit, 100000)));
    const int n = int(m_columns.size());
    QVariantList values;
    while (query.next()) {
        values.clear();
        values.reserve(n);
        for (int i = 0; i < n; ++i) {
            QVariant value = query.value(i);
            if (value.isNull())
                value = QVariant();
            else if (m_boolColumns.contains(m_columns.at(i)))
                value = QVariant(value.toLongLong() != 0);
            values.append(value);
        }
        rows.append(corvel::RowRecord(m_keys, values));
    }
    return rows;
}

void SqliteDataProvider::writeTable(const QString &path, const QString &table,
                                    const QStringList &columns, const corvel::RowList &rows)
{
    const QString connection = newConnectionName();
    // The connection is registered by name: remove it also when writing fails.
    struct Registration
    {
        QString name;
        ~Registration() { QSqlDatabase::removeDatabase(name); }
    } registration{connection};
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        if (!db.open())
            throwSqlError(QStringLiteral("cannot create %1").arg(path), db.lastError());
        QStringList names;
        QStringList marks;
        for (const QString &key : columns) {
            names.append(quoteIdentifier(key));
            marks.append(QStringLiteral("?"));
        }
        for (const QString &key : columns) {
            names.append(searchColumn(key));
            marks.append(QStringLiteral("?"));
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                            .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")))))
            throwSqlError(QStringLiteral("create"), query.lastError());
        db.transaction();
        if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")),
                                    marks.join(QStringLiteral(", ")))))
            throwSqlError(QStringLiteral("prepare"), query.lastError());
        const int n = int(columns.size());
        for (const corvel::RowRecord &row : rows) {
            for (int i = 0; i < n; ++i) {
                const QVariant value = row.value(columns.at(i));
                query.bindValue(i, value.typeId() == QMetaType::Bool ? QVariant(value.toInt())
                                                                      : value);
                query.bindValue(n + i, searchText(row, columns.at(i)));
            }
            if (!query.exec())
                throwSqlError(QStringLiteral("insert"), query.lastError());
        }
        if (!db.commit())
            throwSqlError(QStringLiteral("commit"), db.lastError());
        db.close();
    }
}
