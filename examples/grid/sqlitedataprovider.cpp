/*
 * Pages rows out of an SQLite table and writes single edits back. fetch() gets the ordered rowids
 * for a sort and filter from resultIds(), which keeps them until a different one is asked for or
 * an edit may upset them, and readRows() then reads only the page's rows by rowid. Filtering
 * searches a lower-cased companion of each column: writeTable() creates these, setValue() keeps
 * them in step and whereClause() looks in them, so a table made elsewhere needs them too. The Qt
 * connection is found by name and must be used from the thread that opened it.
 */
#include "sqlitedataprovider.h"

#include "corvel/errors.h"
#include "corvel/values.h"

#include <QAtomicInt>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUrl>
#include <QVariantList>

#include <algorithm>
#include <utility>
#include <vector>

namespace {

// A double quote inside the name is doubled, as SQL asks: a"b becomes "a""b". Names cannot be
// bound as parameters, so they pass through here before entering a statement.
QString quoteIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

// The column that holds the lower-cased text forms of column key's values, for the filter.
QString searchColumn(const QString &key)
{
    // The prefix goes inside the quotes: city gives "search:city".
    return quoteIdentifier(QStringLiteral("search:") + key);
}

// What the filter searches for a value: its text form lower-cased as the in-memory provider does
// it.
QVariant searchText(const QVariant &value)
{
    return corvel::lowerCase(corvel::textForm(value));
}

// The same for the value of a row under key; a key the row does not hold is NULL, which no
// filter finds.
QVariant searchText(const corvel::RowRecord &row, const QString &key)
{
    if (!row.contains(key))
        return QVariant(QMetaType::fromType<QString>());
    return searchText(row.value(key));
}

// A value as it is stored: booleans as 0/1.
QVariant storedValue(const QVariant &value)
{
    // SQLite has no boolean type of its own. Reading needs the list of boolean columns to turn 0
    // and 1 back.
    return value.typeId() == QMetaType::Bool ? QVariant(value.toInt()) : value;
}

// The ids that one window statement reads: the model's window size, so that a window is one
// statement. A shorter list repeats its last id.
constexpr int idsPerStatement = 200;

QString newConnectionName()
{
    // Qt keeps connections in one table by name, and adding a name again replaces the earlier
    // connection. The counter keeps providers and writeTable() calls apart.
    static QAtomicInt counter;
    return QStringLiteral("corvel-sqlite-%1").arg(counter.fetchAndAddRelaxed(1));
}

[[noreturn]] void throwSqlError(const QString &what, const QSqlError &error)
{
    throw corvel::Error(QStringLiteral("SQLite: %1: %2").arg(what, error.text()));
}

} // namespace

// An unknown id column is refused before the connection is registered, so that throw has nothing
// to undo. An id column opens the file for writing; without one it is opened read-only.
SqliteDataProvider::SqliteDataProvider(const QString &databasePath, const QString &table,
                                       const QStringList &columns, const QStringList &boolColumns,
                                       const QString &idColumn)
    : m_connection(newConnectionName()),
      m_table(table),
      m_columns(columns),
      m_boolColumns(boolColumns.begin(), boolColumns.end()),
      m_idColumn(idColumn),
      m_keys(columns)
{
    if (!m_idColumn.isEmpty() && !m_columns.contains(m_idColumn))
        throw corvel::KeyError(corvel::quotedText(m_idColumn));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (m_idColumn.isEmpty()) {
        // Paging alone never writes; a missing file is an error rather than a new database.
        db.setDatabaseName(databasePath);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    } else {
        // Writable, but still never created: mode=rw fails on a missing file.
        db.setDatabaseName(QUrl::fromLocalFile(QFileInfo(databasePath).absoluteFilePath())
                               .toString(QUrl::FullyEncoded)
                           + QStringLiteral("?mode=rw"));
        // This makes the driver read the name as a URI; otherwise "?mode=rw" would be part of a
        // file name. Full encoding keeps a "?" or "#" in the path from being taken for the start
        // of the query or fragment.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI"));
    }
    if (!db.open()) {
        // The destructor does not run when a constructor throws, so the connection is removed
        // here. The error is copied first, and the handle is emptied because removeDatabase()
        // expects no handle to be in use.
        const QSqlError error = db.lastError();
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_connection);
        throwSqlError(QStringLiteral("cannot open %1").arg(databasePath), error);
    }
}

SqliteDataProvider::~SqliteDataProvider()
{
    // A prepared statement goes before its connection.
    m_rowsById.reset();
    {
        // The inner block ends this handle before removeDatabase(). The false argument keeps a
        // closed connection from being opened just to be closed.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

// Sort and edit keys come through here, so only names from m_columns reach a statement; another
// key throws a KeyError.
QString SqliteDataProvider::quotedColumn(const QString &key) const
{
    if (!m_columns.contains(key))
        throw corvel::KeyError(corvel::quotedText(key));
    return quoteIdentifier(key);
}

// Writes one "?" per column, and bindFilter() must bind exactly as many. For city and kind the
// clause is instr("search:city", ?) > 0 OR instr("search:kind", ?) > 0. instr() counts from 1 and
// gives 0 for no match. With no columns there is no clause and nothing to bind.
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

// Counts in the database on each call and leaves the kept ids alone.
corvel::Total SqliteDataProvider::totalRowCount(const QString &filter)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    m_lastStatement = QStringLiteral("SELECT COUNT(*) FROM ") + quoteIdentifier(m_table)
                      + whereClause(filter);
    if (!query.prepare(m_lastStatement))
        throwSqlError(QStringLiteral("prepare"), query.lastError());
    bindFilter(query, filter);
    // COUNT(*) gives one row even for an empty table, so a missing row is treated as an error.
    if (!query.exec() || !query.next())
        throwSqlError(QStringLiteral("count"), query.lastError());
    return query.value(0).toLongLong();
}

// Returns a reference to the kept list, which the next call with another sort or filter
// overwrites. The ids take 8 bytes each, about 800 KB for 100,000 rows, and let a page deep in the
// table be read without stepping over the rows before it.
const QList<qint64> &SqliteDataProvider::resultIds(const corvel::SortSpec &sort,
                                                  const QString &filter)
{
    // Every empty filter is no filter.
    const QString key = filter.isEmpty() ? QString() : filter;
    if (m_result.valid && m_result.sort == sort && m_result.filter == key)
        return m_result.ids;

    // rowid breaks ties, so the order is total and the same as one ORDER BY over the result.
    const QString order = sort ? QStringLiteral(" ORDER BY %1 %2, rowid")
                                     .arg(quotedColumn(sort->key),
                                          sort->ascending ? QStringLiteral("ASC")
                                                          : QStringLiteral("DESC"))
                               : QStringLiteral(" ORDER BY rowid");
    // Marked invalid before the list is touched, so a statement that throws cannot leave an empty
    // list that passes for a result. A bad sort key has already thrown above, with the former
    // result still intact.
    m_result.valid = false;
    m_result.ids.clear();
    m_lastStatement = QStringLiteral("SELECT rowid FROM ") + quoteIdentifier(m_table)
                      + whereClause(key) + order;
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // The ids are read once from start to end, so Qt need not cache the rows for moving back.
    query.setForwardOnly(true);
    if (!query.prepare(m_lastStatement))
        throwSqlError(QStringLiteral("prepare"), query.lastError());
    bindFilter(query, key);
    if (!query.exec())
        throwSqlError(QStringLiteral("fetch"), query.lastError());
    ++m_resultQueries;
    while (query.next())
        m_result.ids.append(query.value(0).toLongLong());
    m_result.sort = sort;
    m_result.filter = key;
    m_result.valid = true;
    return m_result.ids;
}

// Appends the rows for count ids in the order of ids. rows may end up shorter than count, as a
// deleted row leaves no gap.
void SqliteDataProvider::readRows(const qint64 *ids, qsizetype count, corvel::RowList &rows)
{
    // Prepared once and kept for later pages. It is stored only after prepare() has succeeded, so
    // a failure is tried afresh next time.
    if (!m_rowsById) {
        QStringList selected{QStringLiteral("rowid")};
        for (const QString &key : m_columns)
            selected.append(quoteIdentifier(key));
        const QStringList marks(idsPerStatement, QStringLiteral("?"));
        m_lastStatement = QStringLiteral("SELECT ") + selected.join(QStringLiteral(", "))
                          + QStringLiteral(" FROM ") + quoteIdentifier(m_table)
                          + QStringLiteral(" WHERE rowid IN (")
                          + marks.join(QStringLiteral(", ")) + QLatin1Char(')');
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection));
        query->setForwardOnly(true);
        if (!query->prepare(m_lastStatement))
            throwSqlError(QStringLiteral("prepare"), query->lastError());
        m_rowsById = std::move(query);
    }
    QSqlQuery &query = *m_rowsById;
    const int n = int(m_columns.size());
    QHash<qint64, qsizetype> slotOfId;
    slotOfId.reserve(idsPerStatement);
    std::vector<std::pair<qsizetype, corvel::RowRecord>> arrived;
    arrived.reserve(idsPerStatement);
    QVariantList values;
    for (qsizetype first = 0; first < count; first += idsPerStatement) {
        // 450 ids make batches of 200, 200 and 50.
        const qsizetype batch = std::min<qsizetype>(idsPerStatement, count - first);
        slotOfId.clear();
        for (qsizetype i = 0; i < batch; ++i)
            slotOfId.insert(ids[first + i], i);
        // All 200 places must be bound, or a short batch would still hold ids of the one before.
        // In a batch of 50, places 50 to 199 repeat the id at index 49; IN returns that row once
        // all the same.
        for (int i = 0; i < idsPerStatement; ++i)
            query.bindValue(i, ids[first + std::min<qsizetype>(i, batch - 1)]);
        if (!query.exec())
            throwSqlError(QStringLiteral("fetch"), query.lastError());
        // IN answers in an order of its own: each row goes to its id's place. An id whose row
        // was deleted since leaves no row.
        arrived.clear();
        while (query.next()) {
            // Column 0 of the answer is the rowid.
            const qsizetype slot = slotOfId.value(query.value(0).toLongLong(), -1);
            if (slot < 0)
                continue;
            values.clear();
            values.reserve(n);
            for (int i = 0; i < n; ++i) {
                // Shifted by one because the rowid comes first.
                QVariant value = query.value(i + 1);
                // The driver may give NULL as a null of some type; rows carry a plain invalid
                // QVariant instead. The test comes before the boolean one, so a NULL flag does not
                // turn into false.
                if (value.isNull())
                    value = QVariant();
                else if (m_boolColumns.contains(m_columns.at(i)))
                    value = QVariant(value.toLongLong() != 0);
                values.append(value);
            }
            arrived.emplace_back(slot, corvel::RowRecord(m_keys, values));
        }
        // Releases the result but keeps the statement prepared for the next batch.
        query.finish();
        // For ids 7, 3, 9 the slots are 0, 1, 2. If the rows arrive as 3, 7, 9, their slots are 1,
        // 0, 2, and sorting restores 7, 3, 9. Sorting within a batch is enough, since the batches
        // themselves run in order.
        std::sort(arrived.begin(), arrived.end(),
                  [](const auto &a, const auto &b) { return a.first < b.first; });
        for (auto &entry : arrived)
            rows.append(std::move(entry.second));
    }
}

corvel::RowList SqliteDataProvider::fetch(qint64 offset, qint64 limit,
                                          const corvel::SortSpec &sort, const QString &filter)
{
    // The reference stays good through readRows(), which does not touch m_result. This comes
    // before the limit test, so an unknown sort key throws even for an empty page.
    const QList<qint64> &ids = resultIds(sort, filter);
    // A negative offset reads from the start.
    const qint64 first = std::max<qint64>(offset, 0);
    corvel::RowList rows;
    if (limit <= 0 || first >= ids.size())
        return rows;
    // With 1000 ids, offset 950 and limit 200, this is 50. Subtracting from the size avoids adding
    // offset and limit, which could overflow.
    const qsizetype count = qsizetype(std::min<qint64>(limit, ids.size() - first));
    rows.reserve(count);
    readRows(ids.constData() + first, count, rows);
    return rows;
}

// Updates one row, found by its id value, and throws when the provider has no id column, the key
// is unknown or is the id column itself, or no row matches.
void SqliteDataProvider::setValue(const QVariant &id, const QString &key, const QVariant &value)
{
    if (m_idColumn.isEmpty())
        throw corvel::Error(QStringLiteral("SQLite: %1 has no id column to edit by")
                                .arg(quoteIdentifier(m_table)));
    const QString column = quotedColumn(key);
    // The id is what finds the row again: it is not edited.
    if (key == m_idColumn)
        throw corvel::KeyError(corvel::quotedText(key));
    // The three places are bound in this order: value, search text, id. Changing the search column
    // in the same statement keeps the filter from finding the old text.
    m_lastStatement = QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ? WHERE %4 = ?")
                          .arg(quoteIdentifier(m_table), column, searchColumn(key),
                               quoteIdentifier(m_idColumn));
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (!query.prepare(m_lastStatement))
        throwSqlError(QStringLiteral("prepare"), query.lastError());
    query.addBindValue(storedValue(value));
    // Made from the value as given, not from its stored 0 or 1, so it matches the text that
    // writeTable() stores.
    query.addBindValue(searchText(value));
    query.addBindValue(storedValue(id));
    if (!query.exec())
        throwSqlError(QStringLiteral("update"), query.lastError());
    // An UPDATE that matches nothing is no error to SQLite, so the count has to be checked.
    if (query.numRowsAffected() != 1)
        throw corvel::Error(QStringLiteral("SQLite: no row with %1 %2")
                                .arg(m_idColumn, corvel::quotedRepr(id)));
    // The kept ids stay right unless the edited column orders them or the filter may now find
    // or lose the row.
    if (m_result.valid
        && (!m_result.filter.isEmpty() || (m_result.sort && m_result.sort->key == key)))
        m_result.valid = false;
}

// Creates the table, so path must not already hold one of that name. The columns have no declared
// type, so SQLite keeps each value in the type it was bound with.
void SqliteDataProvider::writeTable(const QString &path, const QString &table,
                                    const QStringList &columns, const corvel::RowList &rows,
                                    const QString &idColumn)
{
    if (!idColumn.isEmpty() && !columns.contains(idColumn))
        throw corvel::KeyError(corvel::quotedText(idColumn));
    const QString connection = newConnectionName();
    // The connection is registered by name: remove it also when writing fails.
    struct Registration
    {
        QString name;
        // Declared outside the block below, so it runs after the database handle and the query are
        // gone, on a throw as well as at the normal end.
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
        // Search columns follow all the data columns, which fixes the bind positions: with 2
        // columns, values go to 0 and 1 and their search texts to 2 and 3.
        for (const QString &key : columns) {
            names.append(searchColumn(key));
            marks.append(QStringLiteral("?"));
        }
        QSqlQuery query(db);
        if (!query.exec(QStringLiteral("CREATE TABLE %1 (%2)")
                            .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")))))
            throwSqlError(QStringLiteral("create"), query.lastError());
        // One transaction for all rows; otherwise each INSERT would be committed on its own, which
        // is far slower.
        db.transaction();
        if (!query.prepare(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                               .arg(quoteIdentifier(table), names.join(QStringLiteral(", ")),
                                    marks.join(QStringLiteral(", ")))))
            throwSqlError(QStringLiteral("prepare"), query.lastError());
        const int n = int(columns.size());
        for (const corvel::RowRecord &row : rows) {
            for (int i = 0; i < n; ++i) {
                const QVariant value = row.value(columns.at(i));
                query.bindValue(i, storedValue(value));
                query.bindValue(n + i, searchText(row, columns.at(i)));
            }
            if (!query.exec())
                throwSqlError(QStringLiteral("insert"), query.lastError());
        }
        if (!idColumn.isEmpty()) {
            // The index lets setValue() find a row without scanning the table, and creating it
            // fails if two rows share an id. For table rows and column id its name is "rows:id".
            // Building it after the inserts is cheaper than updating it for each row.
            if (!query.exec(QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                                .arg(quoteIdentifier(table + QStringLiteral(":") + idColumn),
                                     quoteIdentifier(table), quoteIdentifier(idColumn))))
                throwSqlError(QStringLiteral("index"), query.lastError());
        }
        if (!db.commit())
            throwSqlError(QStringLiteral("commit"), db.lastError());
        db.close();
    }
}
