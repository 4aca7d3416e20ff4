// The demo's SQLite provider: windows, sort, filter and totals against the in-memory provider
// and against one ORDER BY query over the whole result, edits written to the database and what
// they change in the kept result, and statements that no argument can change.

#include "sqlitedataprovider.h"

#include "corvel/errors.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using corvel::RowList;
using corvel::RowRecord;

namespace {

// Column names in the order the tables are created with, which is also the order a fetched
// record's keys are compared against. The reference query builds one search term for each entry,
// so its terms and bound values both follow this list.
const QStringList keys{"id", "city", "qty", "flag", "note"};

// The id equals the row's index, so a row can be looked up again by position. Each fifth note
// holds both LIKE wildcards: among 57 rows, ids 0, 5, ... 55 make 12 such rows, the count that the
// wildcard filters expect.
RowList sampleRows(int n)
{
    static const QStringList cities{"Oslo", "Rome", "Lima", "São Paulo"};
    RowList rows;
    for (int i = 0; i < n; ++i)
        rows.append(RowRecord{{"id", qint64(i)},
                              {"city", cities.at(i % 4)},
                              {"qty", qint64(i * 7 % 10)},
                              {"flag", i % 3 == 0},
                              {"note", i % 5 == 0 ? QString("50% off_") : QString("n%1").arg(i)}});
    return rows;
}

// Reduces rows to their ids as text, so that an order can be compared with the strings oneQueryIds
// reads and a failed comparison stays readable.
QStringList ids(const RowList &rows)
{
    QStringList out;
    for (const RowRecord &row : rows)
        out.append(corvel::textForm(row.value(u"id")));
    return out;
}

// There is no id column here: rows are told apart by name, and the table is read but never edited.
const QStringList nameKeys{"name", "amount", "flag", "note"};

// Capitals outside ASCII, a final sigma, reals whose text forms differ from SQLite's, booleans,
// none values and a row that lacks a key.
RowList nameRows()
{
    // An invalid QVariant stands for a none value. It differs from an absent key: the filter
    // "None" finds Ålesund (note) and Oslo (flag), but not Дмитрий, whose row has no note at all.
    const QVariant none;
    return {RowRecord{{"name", QString("Ålesund")}, {"amount", 1e16}, {"flag", true}, {"note", none}},
            RowRecord{{"name", QString("ÉCOLE")}, {"amount", 2.0}, {"flag", false}, {"note", QString("x")}},
            RowRecord{{"name", QString("ΣΟΦΙΑ")}, {"amount", qint64(2)}, {"flag", true},
                      {"note", QString("ΟΔΥΣΣΕΥΣ")}},
            RowRecord{{"name", QString("Дмитрий")}, {"amount", qint64(12)}, {"flag", false}},
            RowRecord{{"name", QString("Oslo")}, {"amount", 0.5}, {"flag", none}, {"note", QString("y")}}};
}

QStringList names(const RowList &rows)
{
    QStringList out;
    for (const RowRecord &row : rows)
        out.append(row.value(u"name").toString());
    return out;
}

// Many ties (qty has 10 values, city 4) and more rows than one window statement reads.
RowList tiedRows(int n)
{
    static const QStringList cities{"Oslo", "Rome", "Lima", "São Paulo"};
    RowList rows;
    for (int i = 0; i < n; ++i)
        rows.append(RowRecord{{"id", qint64(i)},
                              {"city", cities.at(i * 7 % 4)},
                              {"qty", qint64(i * 3 % 10)},
                              {"flag", i % 3 == 0},
                              {"note", QString("n%1").arg(i % 13)}});
    return rows;
}

// The ids of the whole result of sort and filter as one ORDER BY query gives them, ties by
// rowid, on a connection of the test's own.
QStringList oneQueryIds(const QString &path, const corvel::SortSpec &sort, const QString &filter)
{
    // A connection name of its own keeps this query apart from the connection of the provider
    // under test, so it sees what has reached the database and not what the provider keeps in
    // memory.
    const QString connection = QStringLiteral("reference");
    QStringList out;
    {
        // The inner block ends the lifetime of both the query and the database handle before
        // removeDatabase runs. Qt warns that a connection is still in use, and its queries stop
        // working, if a handle outlives the removal.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(path);
        // A failure is returned as a list of one text, so the caller's comparison fails and shows
        // the reason.
        if (!db.open())
            return {QStringLiteral("cannot open")};
        QString statement = QStringLiteral("SELECT id FROM rows");
        if (!filter.isEmpty()) {
            QStringList terms;
            // The search columns are matched against a lower-cased filter, and instr takes the
            // filter literally, where LIKE would read % and _ as wildcards. Five keys give five
            // terms joined by OR, each with its own placeholder.
            for (const QString &key : keys)
                terms.append(QStringLiteral("instr(\"search:%1\", ?) > 0").arg(key));
            statement += QStringLiteral(" WHERE ") + terms.join(QStringLiteral(" OR "));
        }
        // The rowid tie-break stays ascending even under DESC, so equal rows keep their insertion
        // order in both directions, as they do in the in-memory provider.
        statement += sort ? QStringLiteral(" ORDER BY \"%1\" %2, rowid")
                                .arg(sort->key, sort->ascending ? "ASC" : "DESC")
                          : QStringLiteral(" ORDER BY rowid");
        QSqlQuery query(db);
        query.prepare(statement);
        if (!filter.isEmpty()) {
            // The placeholders are positional, so the same lower-cased text has to be bound once
            // for each term.
            for (int i = 0; i < keys.size(); ++i)
                query.addBindValue(corvel::lowerCase(filter));
        }
        if (!query.exec())
            return {query.lastError().text()};
        while (query.next())
            out.append(query.value(0).toString());
    }
    QSqlDatabase::removeDatabase(connection);
    return out;
}

// Every window of limit rows from offset 0 until an empty one, put together.
RowList pageThrough(SqliteDataProvider &sql, qint64 limit, const corvel::SortSpec &sort,
                    const QString &filter)
{
    // With 1234 rows and a limit of 200, offsets 0 to 1000 give 200 rows each, 1200 gives the last
    // 34, and the empty window at 1400 ends the loop.
    RowList all;
    for (qint64 offset = 0;; offset += limit) {
        const RowList window = sql.fetch(offset, limit, sort, filter);
        // A window longer than the limit also stops the paging and is left out, so the caller
        // finds rows missing instead of having the fault hidden in a joined list.
        if (window.isEmpty() || window.size() > limit)
            break;
        all.append(window);
    }
    return all;
}

// An empty key stands for no sort, which lets the data tables express an unsorted case with an
// empty string. The direction is then ignored.
corvel::SortSpec sortOf(const QString &key, bool ascending)
{
    return key.isEmpty() ? corvel::SortSpec() : corvel::SortSpec(corvel::SortKey{key, ascending});
}

} // namespace

// Qt Test runs the private slots in order, and a slot with a _data partner once per row of that
// table. The read tests share two databases written in initTestCase, while the paging, boundary
// and edit tests write a fresh one through writeTiedTable, so no edit can reach another case.
// Expected results come from a ListDataProvider over the same rows, from oneQueryIds, or from
// values written out in the tables.
class TestSqliteProvider : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void windowsMatchInMemory_data();
    void windowsMatchInMemory();
    void filterFindsWhatInMemoryFinds_data();
    void filterFindsWhatInMemoryFinds();
    void valuesAndTypes();
    void filterCannotChangeStatement_data();
    void filterCannotChangeStatement();
    void unknownSortKeyIsRefused();
    void missingDatabase();
    void pagingMatchesOneQuery_data();
    void pagingMatchesOneQuery();
    void windowsAtBoundaries_data();
    void windowsAtBoundaries();
    void editIsWrittenAndReadBack();
    void editInvalidatesWhatItCanChange_data();
    void editInvalidatesWhatItCanChange();
    void editIsRefused_data();
    void editIsRefused();
    void editCannotChangeStatement();

private:
    // A new database of tiedRows(n) with an id column, in the test's directory.
    QString writeTiedTable(int n);

    // Holds all the database files and deletes them when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_path;
    QString m_namesPath;
    // The rows behind m_path, kept as the expected values for what is read back.
    RowList m_rows;
    // Number of tied tables written so far; it makes each file name unique.
    int m_tables = 0;
};

void TestSqliteProvider::initTestCase()
{
    // A skip in initTestCase skips the whole test class, so a machine without the driver reports
    // no failures.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        QSKIP("the Qt SQLite driver is not installed");
    m_rows = sampleRows(57);
    m_path = m_dir.filePath(QStringLiteral("rows.db"));
    // Written without an id column, which is enough for reading. The tests that use this file and
    // the names file never call setValue, so they can share them in any order.
    SqliteDataProvider::writeTable(m_path, QStringLiteral("rows"), keys, m_rows);
    m_namesPath = m_dir.filePath(QStringLiteral("names.db"));
    SqliteDataProvider::writeTable(m_namesPath, QStringLiteral("names"), nameKeys, nameRows());
}

void TestSqliteProvider::windowsMatchInMemory_data()
{
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("filter");
    QTest::newRow("unsorted") << QString() << true << QString();
    QTest::newRow("qty ascending, ties by insertion") << "qty" << true << QString();
    QTest::newRow("city descending") << "city" << false << QString();
    QTest::newRow("filter ignores case") << "qty" << false << "ROME";
    QTest::newRow("filter over numbers") << QString() << true << "4";
    QTest::newRow("filter non-ASCII") << QString() << true << "são";
}

void TestSqliteProvider::windowsMatchInMemory()
{
    QFETCH(QString, sortKey);
    QFETCH(bool, ascending);
    QFETCH(QString, filter);
    // The last argument names the boolean columns. SQLite has no boolean type, so the provider has
    // to be told which columns to give back as bool and to search as words.
    SqliteDataProvider sql(m_path, QStringLiteral("rows"), keys, {QStringLiteral("flag")});
    corvel::ListDataProvider memory(m_rows);
    const corvel::SortSpec sort =
        sortKey.isEmpty() ? corvel::SortSpec() : corvel::SortSpec(corvel::SortKey{sortKey, ascending});
    QCOMPARE(sql.totalRowCount(filter), memory.totalRowCount(filter));
    // Windows of 10 put together give the whole result, in the same order.
    RowList all;
    // Paged here and not through pageThrough, so that an oversized window fails at once at its own
    // check.
    for (qint64 offset = 0;; offset += 10) {
        const RowList window = sql.fetch(offset, 10, sort, filter);
        QVERIFY(window.size() <= 10);
        if (window.isEmpty())
            break;
        all.append(window);
    }
    // The limit of 1000 is well above the 57 rows, so the in-memory side returns its whole result
    // in one window.
    QCOMPARE(ids(all), ids(memory.fetch(0, 1000, sort, filter)));
    // Without this, a filter that wrongly found nothing in both providers would pass as a match.
    QVERIFY(!all.isEmpty());
}

void TestSqliteProvider::filterFindsWhatInMemoryFinds_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected"); // names, in row order
    const QString aa = QStringLiteral("Ålesund"), e = QStringLiteral("ÉCOLE"),
                  s = QStringLiteral("ΣΟΦΙΑ"), d = QStringLiteral("Дмитрий");
    QTest::newRow("Å typed as stored") << "Ålesund" << QStringList{aa};
    QTest::newRow("Å typed lower-case") << "ålesund" << QStringList{aa};
    QTest::newRow("É typed as stored") << "ÉCOLE" << QStringList{e};
    QTest::newRow("É typed lower-case") << "école" << QStringList{e};
    QTest::newRow("Greek typed as stored") << "ΣΟΦΙΑ" << QStringList{s};
    QTest::newRow("Greek typed lower-case") << "σοφια" << QStringList{s};
    // Lower-casing depends on position: the capital sigma at the end of ΟΔΥΣΣΕΥΣ becomes ς, and so
    // does the one in the filter ΕΥΣ, so they match. The next row types the inner form σ, which
    // does not occur after ευ in the stored text.
    QTest::newRow("final sigma typed as capital") << "ΕΥΣ" << QStringList{s};
    QTest::newRow("inner sigma is not final") << "ευσ" << QStringList{};
    QTest::newRow("Cyrillic typed as stored") << "Дмитрий" << QStringList{d};
    QTest::newRow("Cyrillic typed upper-case") << "ДМИТРИЙ" << QStringList{d};
    // The real 1e16 is searched by the text form 1e+16. SQLite's own conversion would write
    // 1.0e+16, so the next row fails if the provider leaves the conversion to the database.
    QTest::newRow("1e16 by its text form") << "1e+16" << QStringList{aa};
    QTest::newRow("1e16 not by SQLite's text") << "1.0e+16" << QStringList{};
    QTest::newRow("real 2.0 but not integer 2") << "2.0" << QStringList{e};
    QTest::newRow("2 in 2.0, 2 and 12") << "2" << QStringList{e, s, d};
    QTest::newRow("booleans as words") << "TRUE" << QStringList{aa, s};
    QTest::newRow("false as a word") << "false" << QStringList{e, d};
    // Finds 1e+16 and 12. ΣΟΦΙΑ, with flag true and amount 2, would turn up as well if booleans
    // were searched as the stored 1.
    QTest::newRow("booleans not as 0/1") << "1" << QStringList{aa, d};
    QTest::newRow("none values, not a missing key") << "None" << QStringList{aa, QStringLiteral("Oslo")};
}

void TestSqliteProvider::filterFindsWhatInMemoryFinds()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    SqliteDataProvider sql(m_namesPath, QStringLiteral("names"), nameKeys, {QStringLiteral("flag")});
    corvel::ListDataProvider memory(nameRows());

    // The in-memory provider is checked against the written list first, so a wrong expectation
    // shows up there and not as a fault of the SQL side.
    QCOMPARE(names(memory.fetch(0, 100, std::nullopt, filter)), expected);
    QCOMPARE(names(sql.fetch(0, 100, std::nullopt, filter)), expected);
    QCOMPARE(sql.totalRowCount(filter), corvel::Total(expected.size()));
    // The same order under a sort, ties (2.0 and 2) included.
    for (const bool ascending : {true, false}) {
        // The real 2.0 and the integer 2 compare as equal, so ÉCOLE and ΣΟΦΙΑ form a tie whose
        // order has to agree in both directions.
        const corvel::SortSpec sort = corvel::SortKey{QStringLiteral("amount"), ascending};
        QCOMPARE(names(sql.fetch(0, 100, sort, filter)), names(memory.fetch(0, 100, sort, filter)));
    }
}

void TestSqliteProvider::valuesAndTypes()
{
    SqliteDataProvider sql(m_path, QStringLiteral("rows"), keys, {QStringLiteral("flag")});
    // Unsorted, so positions 3 and 4 are ids 3 and 4. Row 4 has city index 4 % 4 = 0, hence Oslo
    // below, and row 3 has flag true since 3 % 3 is 0.
    const RowList rows = sql.fetch(3, 2);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).keys(), keys);
    QVERIFY(rows.at(0).equals(m_rows.at(3)));
    QCOMPARE(rows.at(0).value(u"flag").typeId(), QMetaType::Bool);
    QCOMPARE(rows.at(1).value(u"city").toString(), QStringLiteral("Oslo"));
    // Offset 57 is one past the last row, 56: the answer is an empty window, not an error.
    QVERIFY(sql.fetch(57, 10).isEmpty());
}

void TestSqliteProvider::filterCannotChangeStatement_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("expected");
    // Taken as plain text this occurs in no cell, so 0 rows match. Spliced into the statement, its
    // OR 1=1 could match all 57.
    QTest::newRow("quote and comment") << "x' OR 1=1 --" << 0;
    QTest::newRow("double quote") << "\" OR \"\"=\"" << 0;
    QTest::newRow("statement separator") << "'); DROP TABLE rows; --" << 0;
    QTest::newRow("LIKE wildcards are literal") << "%" << 12;
    QTest::newRow("underscore is literal") << "off_" << 12;
}

void TestSqliteProvider::filterCannotChangeStatement()
{
    QFETCH(QString, filter);
    QFETCH(int, expected);
    SqliteDataProvider sql(m_path, QStringLiteral("rows"), keys);
    QCOMPARE(sql.totalRowCount(filter), corvel::Total(expected));
    // The filter has to travel as a bound value, so its text must not show up in the statement.
    // This is checked after the count and again after the fetch, as the two run different
    // statements.
    QVERIFY(!sql.lastStatement().contains(filter));
    const RowList rows = sql.fetch(0, 100, corvel::SortKey{QStringLiteral("id"), true}, filter);
    QCOMPARE(rows.size(), expected);
    QVERIFY(!sql.lastStatement().contains(filter));
    // The table is intact.
    QCOMPARE(sql.totalRowCount(), corvel::Total(57));
}

void TestSqliteProvider::unknownSortKeyIsRefused()
{
    SqliteDataProvider sql(m_path, QStringLiteral("rows"), keys);
    // A column name cannot be bound like a value and has to be part of the statement text, so a
    // sort key that is not one of the columns must be refused before a statement is built from it.
    QVERIFY_THROWS_EXCEPTION(corvel::KeyError,
                             sql.fetch(0, 10, corvel::SortKey{QStringLiteral("qty; DROP TABLE rows"),
                                                              true}));
    QCOMPARE(sql.totalRowCount(), corvel::Total(57));
}

void TestSqliteProvider::missingDatabase()
{
    // The constructor itself throws. SQLite by default creates a missing file on opening, so
    // without this check a mistyped path could pass for an empty database.
    QVERIFY_THROWS_EXCEPTION(corvel::Error,
                             SqliteDataProvider(m_dir.filePath(QStringLiteral("none.db")),
                                                QStringLiteral("rows"), keys));
}

QString TestSqliteProvider::writeTiedTable(int n)
{
    // The counter is raised before use, giving tied1.db, tied2.db and so on; each data row of a
    // test thus starts from an unedited table.
    const QString path = m_dir.filePath(QStringLiteral("tied%1.db").arg(++m_tables));
    SqliteDataProvider::writeTable(path, QStringLiteral("rows"), keys, tiedRows(n),
                                   QStringLiteral("id"));
    return path;
}

void TestSqliteProvider::pagingMatchesOneQuery_data()
{
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<bool>("ascending");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("unsorted, windows of 200") << QString() << true << QString() << qint64(200);
    QTest::newRow("qty ascending, windows of 200") << "qty" << true << QString() << qint64(200);
    QTest::newRow("qty descending, windows of 1") << "qty" << false << QString() << qint64(1);
    QTest::newRow("city descending, windows of 7") << "city" << false << QString() << qint64(7);
    // 333 is more than the 200 ids one window statement reads, so a single window has to be put
    // together from several statements.
    QTest::newRow("flag ascending, windows of 333") << "flag" << true << QString() << qint64(333);
    // 309 of the 1234 rows are in São Paulo (ids 1, 5, ... 1233), so the filtered result spans two
    // windows, 200 and 109.
    QTest::newRow("qty descending, filtered, windows of 200") << "qty" << false << "são"
                                                              << qint64(200);
    // The capital N has to match the lower-case notes n1, n10, n11 and n12.
    QTest::newRow("unsorted, filtered, windows of 13") << QString() << true << "N1"
                                                       << qint64(13);
    QTest::newRow("note ascending, filter finds nothing") << "note" << true << "zzz"
                                                          << qint64(200);
    // The limit exceeds the row count, so the first window holds everything and the second, at
    // offset 5000, is empty.
    QTest::newRow("id descending, one window of all") << "id" << false << QString()
                                                      << qint64(5000);
}

void TestSqliteProvider::pagingMatchesOneQuery()
{
    QFETCH(QString, sortKey);
    QFETCH(bool, ascending);
    QFETCH(QString, filter);
    QFETCH(qint64, limit);
    const QString path = writeTiedTable(1234);
    SqliteDataProvider sql(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")},
                           QStringLiteral("id"));
    const corvel::SortSpec sort = sortOf(sortKey, ascending);
    const QStringList expected = oneQueryIds(path, sort, filter);
    QCOMPARE(sql.totalRowCount(filter), corvel::Total(expected.size()));
    QCOMPARE(ids(pageThrough(sql, limit, sort, filter)), expected);
    // The same as the in-memory provider (its ties keep insertion order, as rowid does).
    corvel::ListDataProvider memory(tiedRows(1234));
    QCOMPARE(ids(memory.fetch(0, 5000, sort, filter)), expected);
    // The whole result came from one read of its row ids, however many windows.
    QCOMPARE(sql.resultQueryCount(), 1);
}

void TestSqliteProvider::windowsAtBoundaries_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("first"); // position in the result of the first row, or -1: none
    QTest::addColumn<int>("count");
    // 450 rows; one window statement reads 200 ids.
    QTest::newRow("first row") << qint64(0) << qint64(1) << 0 << 1;
    QTest::newRow("up to one statement") << qint64(0) << qint64(200) << 0 << 200;
    QTest::newRow("one past one statement") << qint64(0) << qint64(201) << 0 << 201;
    QTest::newRow("across two statements") << qint64(199) << qint64(3) << 199 << 3;
    // 420 rows cannot come from fewer than three reads of 200, and the parts have to be joined in
    // result order.
    QTest::newRow("three statements") << qint64(10) << qint64(420) << 10 << 420;
    QTest::newRow("last row") << qint64(449) << qint64(10) << 449 << 1;
    // Only 450 - 400 = 50 rows remain, so the window is cut short.
    QTest::newRow("reaching past the end") << qint64(400) << qint64(200) << 400 << 50;
    QTest::newRow("at the end") << qint64(450) << qint64(200) << -1 << 0;
    QTest::newRow("after the end") << qint64(10000) << qint64(5) << -1 << 0;
    QTest::newRow("limit 0") << qint64(3) << qint64(0) << -1 << 0;
    // The offset is raised to 0 but the limit is not reduced: -4 with limit 2 gives the first two
    // rows, not an empty window.
    QTest::newRow("negative offset reads from 0") << qint64(-4) << qint64(2) << 0 << 2;
}

void TestSqliteProvider::windowsAtBoundaries()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, limit);
    QFETCH(int, first);
    QFETCH(int, count);
    const QString path = writeTiedTable(450);
    SqliteDataProvider sql(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")});
    // With 450 rows each qty value occurs 45 times, so the edges of most windows fall inside a
    // tie. The first row is id 3, the lowest id with qty 9 (3 * 3 % 10).
    const corvel::SortSpec sort = sortOf(QStringLiteral("qty"), false);
    const QStringList expected = oneQueryIds(path, sort, QString());
    // Also catches a failed reference query, which returns a single text in place of the ids.
    QCOMPARE(expected.size(), 450);
    const RowList window = sql.fetch(offset, limit, sort);
    QCOMPARE(ids(window), first < 0 ? QStringList() : expected.mid(first, count));
    // Whole records, in the columns' order, with booleans read back as booleans.
    for (const RowRecord &row : window) {
        QCOMPARE(row.keys(), keys);
        // The id is the row's index in tiedRows, so it finds the original record wherever the sort
        // has put it.
        QVERIFY(row.equals(tiedRows(450).at(int(row.value(u"id").toLongLong()))));
        QCOMPARE(row.value(u"flag").typeId(), QMetaType::Bool);
    }
}

void TestSqliteProvider::editIsWrittenAndReadBack()
{
    const QString path = writeTiedTable(300);
    const corvel::SortSpec byQty = sortOf(QStringLiteral("qty"), false);
    {
        SqliteDataProvider sql(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")},
                               QStringLiteral("id"));
        // Paging first makes the provider keep a result for this sort. The fetch after the edits
        // then shows that the stale order is not reused.
        QCOMPARE(pageThrough(sql, 200, byQty, QString()).size(), 300);
        // Row 250 starts with qty 250 * 3 % 10 = 0, among the last in descending order; 999 must
        // bring it to the front.
        sql.setValue(qint64(250), QStringLiteral("qty"), qint64(999));
        sql.setValue(qint64(250), QStringLiteral("flag"), false);
        sql.setValue(qint64(7), QStringLiteral("note"), QStringLiteral("Ümlaut"));
        // A new sort shows the edited row where its new value puts it.
        const RowList sorted = sql.fetch(0, 2, byQty);
        // value(0) gives an empty string for an empty list, so a missing row fails here and the
        // test returns before at(0) is reached.
        QCOMPARE(ids(sorted).value(0), QStringLiteral("250"));
        QCOMPARE(sorted.at(0).value(u"qty"), QVariant(qint64(999)));
        QCOMPARE(sorted.at(0).value(u"flag"), QVariant(false));
        // The filter finds the new values by their text forms, and no longer the old ones.
        QCOMPARE(ids(sql.fetch(0, 10, std::nullopt, QStringLiteral("999"))),
                 QStringList{QStringLiteral("250")});
        QCOMPARE(ids(sql.fetch(0, 10, std::nullopt, QStringLiteral("üMLAUT"))),
                 QStringList{QStringLiteral("7")});
        // Among 300 rows the note n7 occurs 23 times (ids 7, 20, ... 293). Row 7 now reads Ümlaut,
        // which leaves 22, so its old search text must be gone.
        QCOMPARE(sql.totalRowCount(QStringLiteral("n7")), corvel::Total(22));
    }
    // The edit is in the file: a provider opened anew reads it.
    SqliteDataProvider reopened(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")});
    const RowList sorted = reopened.fetch(0, 1, byQty);
    QCOMPARE(ids(sorted), QStringList{QStringLiteral("250")});
    QCOMPARE(sorted.at(0).value(u"qty"), QVariant(qint64(999)));
    QCOMPARE(sorted.at(0).value(u"flag"), QVariant(false));
    QCOMPARE(reopened.fetch(7, 1).value(0).value(u"note"), QVariant(QStringLiteral("Ümlaut")));
    QCOMPARE(reopened.totalRowCount(), corvel::Total(300));
}

void TestSqliteProvider::editInvalidatesWhatItCanChange_data()
{
    QTest::addColumn<QString>("sortKey");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("editedKey");
    QTest::addColumn<QVariant>("value");
    // Whether the edit can change which rows are in the result or their order, so that the kept
    // row ids must be read again.
    QTest::addColumn<bool>("readAgain");
    QTest::newRow("sort column edited") << "qty" << QString() << "qty" << QVariant(qint64(-1))
                                        << true;
    // Neither the order by qty nor the set of rows depends on note, so the kept ids stay valid.
    QTest::newRow("other column, no filter") << "qty" << QString() << "note"
                                             << QVariant(QStringLiteral("x")) << false;
    QTest::newRow("unsorted, no filter") << QString() << QString() << "qty"
                                         << QVariant(qint64(-1)) << false;
    // The result is empty before the edit. A filter looks at all columns, so an edit to note
    // matters even though the sort is by city.
    QTest::newRow("filtered, row comes to match") << "city" << "zebra" << "note"
                                                  << QVariant(QStringLiteral("Zebra")) << true;
    QTest::newRow("filtered, row stops matching") << QString() << "n1" << "note"
                                                  << QVariant(QStringLiteral("x")) << true;
}

void TestSqliteProvider::editInvalidatesWhatItCanChange()
{
    QFETCH(QString, sortKey);
    QFETCH(QString, filter);
    QFETCH(QString, editedKey);
    QFETCH(QVariant, value);
    QFETCH(bool, readAgain);
    const QString path = writeTiedTable(500);
    SqliteDataProvider sql(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")},
                           QStringLiteral("id"));
    const corvel::SortSpec sort = sortOf(sortKey, true);
    pageThrough(sql, 200, sort, filter);
    QCOMPARE(sql.resultQueryCount(), 1);
    sql.setValue(qint64(1), editedKey, value);
    // Paging again gives what one query over the changed table gives, and reads the row ids
    // again only when the edit could change them.
    QCOMPARE(ids(pageThrough(sql, 200, sort, filter)), oneQueryIds(path, sort, filter));
    // Checked before the paging below, which may use another filter and so need a further read.
    QCOMPARE(sql.resultQueryCount(), readAgain ? 2 : 1);
    // Windows read after the edit hold the new value, kept ids or not.
    const RowList rows = pageThrough(sql, 200, sort, QString());
    for (const RowRecord &row : rows) {
        if (row.value(u"id").toLongLong() == 1)
            QCOMPARE(row.value(editedKey), value);
    }
}

void TestSqliteProvider::editIsRefused_data()
{
    QTest::addColumn<QString>("idColumn");
    QTest::addColumn<QVariant>("id");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("error"); // the message, or "KeyError"
    QTest::newRow("no id column") << QString() << QVariant(qint64(1)) << "qty"
                                  << "SQLite: \"rows\" has no id column to edit by";
    QTest::newRow("unknown column") << "id" << QVariant(qint64(1)) << "price" << "KeyError";
    // The search columns exist in the table but belong to the provider. An edit there would let
    // the filter find text that the row does not show.
    QTest::newRow("search column") << "id" << QVariant(qint64(1)) << "search:qty"
                                   << "KeyError";
    QTest::newRow("the id column itself") << "id" << QVariant(qint64(1)) << "id" << "KeyError";
    QTest::newRow("no such row") << "id" << QVariant(qint64(99999)) << "qty"
                                 << "SQLite: no row with id 99999";
    // The id is compared as one text value and matches no integer id. The message quotes a text id
    // and leaves a number bare.
    QTest::newRow("id as a text matches no integer") << "id" << QVariant(QStringLiteral("1 OR 1=1"))
                                                    << "qty"
                                                    << "SQLite: no row with id '1 OR 1=1'";
}

void TestSqliteProvider::editIsRefused()
{
    QFETCH(QString, idColumn);
    QFETCH(QVariant, id);
    QFETCH(QString, key);
    QFETCH(QString, error);
    const QString path = writeTiedTable(20);
    SqliteDataProvider sql(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")},
                           idColumn);
    if (error == QLatin1String("KeyError")) {
        QVERIFY_THROWS_EXCEPTION(corvel::KeyError, sql.setValue(id, key, qint64(5)));
    } else {
        try {
            sql.setValue(id, key, qint64(5));
            QFAIL("the edit was taken");
        } catch (const corvel::KeyError &) {
            // An unknown key has its own handler ahead of the general one, so the wrong kind of
            // refusal is named instead of showing up as a differing message.
            QFAIL("refused as an unknown key");
        } catch (const corvel::Error &refusal) {
            QCOMPARE(refusal.message(), error);
        }
    }
    // Nothing changed.
    QCOMPARE(ids(pageThrough(sql, 200, sortOf(QStringLiteral("qty"), true), QString())),
             oneQueryIds(path, sortOf(QStringLiteral("qty"), true), QString()));
    // The filter covers a write the order would not show. Among 20 rows "5" finds ids 5, 15 and
    // 18; row 1 has qty 3 and would become a fourth match if the refused 5 had been stored.
    QCOMPARE(sql.fetch(0, 20, std::nullopt, QStringLiteral("5")).size(),
             corvel::ListDataProvider(tiedRows(20)).fetch(0, 20, std::nullopt, "5").size());
}

void TestSqliteProvider::editCannotChangeStatement()
{
    const QString path = writeTiedTable(20);
    SqliteDataProvider sql(path, QStringLiteral("rows"), keys, {QStringLiteral("flag")},
                           QStringLiteral("id"));
    const QString text = QStringLiteral("x'; DROP TABLE rows; --");
    sql.setValue(qint64(3), QStringLiteral("note"), text);
    QVERIFY(!sql.lastStatement().contains(text));
    // Unsorted position 3 is id 3. The text comes back unchanged, quote and all, as a bound value
    // needs no escaping.
    QCOMPARE(sql.fetch(3, 1).value(0).value(u"note"), QVariant(text));
    // The quote in this key would close the quoted column name, and the rest would cut off the
    // condition on the id, setting note to 0 in every row. Keys become statement text, so they
    // have to be checked against the columns.
    QVERIFY_THROWS_EXCEPTION(
        corvel::KeyError, sql.setValue(qint64(3), QStringLiteral("note\" = 0; --"), qint64(1)));
    QCOMPARE(sql.totalRowCount(), corvel::Total(20));
}

CORVEL_TEST_GUILESS_MAIN(TestSqliteProvider)
#include "tst_sqliteprovider.moc"
