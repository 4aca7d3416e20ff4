// The demo's SQLite provider: windows, sort, filter and totals against the in-memory provider,
// and statements that no argument can change.

#include "sqlitedataprovider.h"

#include "corvel/errors.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QSqlDatabase>
#include <QTemporaryDir>
#include <QTest>

using corvel::RowList;
using corvel::RowRecord;

namespace {

const QStringList keys{"id", "city", "qty", "flag", "note"};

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

QStringList ids(const RowList &rows)
{
    QStringList out;
    for (const RowRecord &row : rows)
        out.append(corvel::textForm(row.value(u"id")));
    return out;
}

const QStringList nameKeys{"name", "amount", "flag", "note"};

// Capitals outside ASCII, a final sigma, reals whose text forms differ from SQLite's, booleans,
// none values and a row that lacks a key.
RowList nameRows()
{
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

} // namespace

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

private:
    QTemporaryDir m_dir;
    QString m_path;
    QString m_namesPath;
    RowList m_rows;
};

void TestSqliteProvider::initTestCase()
{
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        QSKIP("the Qt SQLite driver is not installed");
    m_rows = sampleRows(57);
    m_path = m_dir.filePath(QStringLiteral("rows.db"));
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
    SqliteDataProvider sql(m_path, QStringLiteral("rows"), keys, {QStringLiteral("flag")});
    corvel::ListDataProvider memory(m_rows);
    const corvel::SortSpec sort =
        sortKey.isEmpty() ? corvel::SortSpec() : corvel::SortSpec(corvel::SortKey{sortKey, ascending});
    QCOMPARE(sql.totalRowCount(filter), memory.totalRowCount(filter));
    // Windows of 10 put together give the whole result, in the same order.
    RowList all;
    for (qint64 offset = 0;; offset += 10) {
        const RowList window = sql.fetch(offset, 10, sort, filter);
        QVERIFY(window.size() <= 10);
        if (window.isEmpty())
            break;
        all.append(window);
    }
    QCOMPARE(ids(all), ids(memory.fetch(0, 1000, sort, filter)));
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
    QTest::newRow("final sigma typed as capital") << "ΕΥΣ" << QStringList{s};
    QTest::newRow("inner sigma is not final") << "ευσ" << QStringList{};
    QTest::newRow("Cyrillic typed as stored") << "Дмитрий" << QStringList{d};
    QTest::newRow("Cyrillic typed upper-case") << "ДМИТРИЙ" << QStringList{d};
    QTest::newRow("1e16 by its text form") << "1e+16" << QStringList{aa};
    QTest::newRow("1e16 not by SQLite's text") << "1.0e+16" << QStringList{};
    QTest::newRow("real 2.0 but not integer 2") << "2.0" << QStringList{e};
    QTest::newRow("2 in 2.0, 2 and 12") << "2" << QStringList{e, s, d};
    QTest::newRow("booleans as words") << "TRUE" << QStringList{aa, s};
    QTest::newRow("false as a word") << "false" << QStringList{e, d};
    QTest::newRow("booleans not as 0/1") << "1" << QStringList{aa, d};
    QTest::newRow("none values, not a missing key") << "None" << QStringList{aa, QStringLiteral("Oslo")};
}

void TestSqliteProvider::filterFindsWhatInMemoryFinds()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    SqliteDataProvider sql(m_namesPath, QStringLiteral("names"), nameKeys, {QStringLiteral("flag")});
    corvel::ListDataProvider memory(nameRows());

    QCOMPARE(names(memory.fetch(0, 100, std::nullopt, filter)), expected);
    QCOMPARE(names(sql.fetch(0, 100, std::nullopt, filter)), expected);
    QCOMPARE(sql.totalRowCount(filter), corvel::Total(expected.size()));
    // The same order under a sort, ties (2.0 and 2) included.
    for (const bool ascending : {true, false}) {
        const corvel::SortSpec sort = corvel::SortKey{QStringLiteral("amount"), ascending};
        QCOMPARE(names(sql.fetch(0, 100, sort, filter)), names(memory.fetch(0, 100, sort, filter)));
    }
}

void TestSqliteProvider::valuesAndTypes()
{
    SqliteDataProvider sql(m_path, QStringLiteral("rows"), keys, {QStringLiteral("flag")});
    const RowList rows = sql.fetch(3, 2);
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).keys(), keys);
    QVERIFY(rows.at(0).equals(m_rows.at(3)));
    QCOMPARE(rows.at(0).value(u"flag").typeId(), QMetaType::Bool);
    QCOMPARE(rows.at(1).value(u"city").toString(), QStringLiteral("Oslo"));
    QVERIFY(sql.fetch(57, 10).isEmpty());
}

void TestSqliteProvider::filterCannotChangeStatement_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<int>("expected");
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
    QVERIFY_THROWS_EXCEPTION(corvel::KeyError,
                             sql.fetch(0, 10, corvel::SortKey{QStringLiteral("qty; DROP TABLE rows"),
                                                              true}));
    QCOMPARE(sql.totalRowCount(), corvel::Total(57));
}

void TestSqliteProvider::missingDatabase()
{
    QVERIFY_THROWS_EXCEPTION(corvel::Error,
                             SqliteDataProvider(m_dir.filePath(QStringLiteral("none.db")),
                                                QStringLiteral("rows"), keys));
}

CORVEL_TEST_GUILESS_MAIN(TestSqliteProvider)
#include "tst_sqliteprovider.moc"
