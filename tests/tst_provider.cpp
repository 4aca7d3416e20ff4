// Row providers: the interface's defaults, the in-memory provider's filter, sort, windows and
// remembered result, and the callback adapter.

#include "corvel/datatable/provider.h"
#include "corvel/errors.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QDate>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <limits>
#include <memory>
#include <numeric>

using namespace corvel;

namespace {

RowRecord row(std::initializer_list<std::pair<QString, QVariant>> entries) { return RowRecord(entries); }

// Reduces a fetched window to one list of strings in row order, so a single QCOMPARE checks which
// rows came back, how often and in what order.
QStringList namesOf(const RowList &rows)
{
    QStringList out;
    for (const RowRecord &r : rows)
        out << r.value(u"name").toString();
    return out;
}

// Counts how often the provider really resolves, by watching the remembered list's identity.
bool sameList(const RowList &a, const RowList &b) { return a.constData() == b.constData(); }

// The names "0", "1", ... of rows holding values under "v" (none means the row lacks the key),
// in the order of a stable sort by the pair (value is none, value).
QStringList referenceOrder(const QVariantList &values, bool ascending)
{
    // Row indices are sorted here, not the values, so the result can be compared with the "name"
    // texts that numberedRows gives its rows.
    QList<int> order(values.size());
    std::iota(order.begin(), order.end(), 0);
    const auto less = [&](int a, int b) {
        const bool noneA = isNone(values[a]), noneB = isNone(values[b]);
        // Nones are settled before compareValues is reached, so it only sees two real values. Two
        // nones give false both ways round, which makes them a tie.
        if (noneA || noneB)
            return !noneA && noneB;
        return compareValues(values[a], values[b]) < 0;
    };
    // Descending swaps the arguments instead of reversing an ascending result. Ties therefore keep
    // their input order both ways, and nones move to the front: values 1, 1, 2 give "2", "0", "1"
    // when descending, where a reversal would give "2", "1", "0".
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return ascending ? less(a, b) : less(b, a); });
    QStringList names;
    for (int i : order)
        names << QString::number(i);
    return names;
}

// Row i is named by its index, which is what referenceOrder answers with. A none at an even index
// is stored as an explicit none, while one at an odd index leaves the key out, so columns with
// nones in both places check that the two forms sort alike. Three nones give rows 0 and 2 with the
// key and row 1 without it.
RowList numberedRows(const QVariantList &values)
{
    RowList rows;
    for (int i = 0; i < values.size(); ++i) {
        if (isNone(values[i]) && i % 2)
            rows << row({{"name", QString::number(i)}}); // lacks the key
        else
            rows << row({{"name", QString::number(i)}, {"v", values[i]}});
    }
    return rows;
}

// Sorting values by v answers them in the reference order.
void checkSortMatchesReference(const QVariantList &values, bool ascending)
{
    // The limit equals the number of values, so the window covers the whole column and a lost or
    // doubled row fails the comparison as well as a misplaced one.
    ListDataProvider provider(numberedRows(values));
    QCOMPARE(namesOf(provider.fetch(0, values.size(), SortKey{"v", ascending})), referenceOrder(values, ascending));
}

// Sorting values by v raises a type error for the value at position at; the records read before
// it are left as they were: with that value edited in place to fixed, the column sorts.
void checkSortErrorAt(QVariantList values, qsizetype at, const QVariant &fixed, bool ascending)
{
    // This list and the provider's own copy hold the same records, so the later setValue on
    // rows[at] reaches the provider without building a new one.
    RowList rows = numberedRows(values);
    ListDataProvider provider(rows);
    // The window asks for ten rows, yet the callers put the bad value at index 50: the whole
    // column has to be read to sort it, so the error must come even when the value lies outside
    // the window.
    QVERIFY_THROWS_EXCEPTION(TypeError, provider.fetch(0, 10, SortKey{"v", ascending}));
    values[at] = fixed;
    rows[at].setValue("v", fixed);
    // The same key and direction are asked for again. If the failed attempt had left a result
    // remembered for that pair, it would be answered here instead of a fresh sort.
    QCOMPARE(namesOf(provider.fetch(0, 100, SortKey{"v", ascending})), referenceOrder(values, ascending));
}

// A text of length units, each picked from units.
QString randomText(QRandomGenerator &random, const std::vector<char16_t> &units, int length)
{
    // The upper limit of bounded is exclusive, so the index stays inside units, which must not be
    // empty. Units are picked one by one, so surrogates can end up paired, reversed or alone.
    QString text;
    for (int i = 0; i < length; ++i)
        text += QChar(units[random.bounded(quint32(units.size()))]);
    return text;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared here. A slot ending in _data is
// not a test itself: it fills the table from which the slot of the same name fetches its columns,
// once per row.
class TestProvider : public QObject
{
    Q_OBJECT

private slots:
    void baseProvider();
    void emptyProvider();
    void windows_data();
    void windows();
    void filter_data();
    void filter();
    void noneFilterMatchesNoneValuesOnly();
    void filterFindsUnsignedDigits();
    void filterFindsCharacterDigits();
    void sortPlacesNoneLast();
    void sortIsStableInBothDirections();
    void sortNumbersMatchesReference_data();
    void sortNumbersMatchesReference();
    void sortUnsignedBeyondSignedRange();
    void sortNaNKeepsTheOtherOrder();
    void sortErrorAfterNumbers_data();
    void sortErrorAfterNumbers();
    void sortTextsMatchesReference_data();
    void sortTextsMatchesReference();
    void sortErrorAfterTexts_data();
    void sortErrorAfterTexts();
    void sortedRecordsAreShared();
    void sortTexts();
    void sortMixedRaisesAndKeepsRemembered();
    void sortOtherValues();
    void rememberedResultIsReused();
    void editedRecordStaysInResult();
    void outerListIsCopied();
    void callbackArity();
    void callbackAnswers();
    void callbackTotal();
    void callbackErrorsPropagate();
};

void TestProvider::baseProvider()
{
    // The base class knows no total, which is an empty Total and not zero, with or without a
    // filter. Its fetch has to be overridden.
    DataProvider plain;
    QVERIFY(!plain.totalRowCount().has_value());
    QVERIFY(!plain.totalRowCount(QStringLiteral("x")).has_value());
    // The exception is caught by hand because its message is checked too: it must be empty.
    try {
        plain.fetch(0, 10);
        QFAIL("fetch must raise");
    } catch (const NotImplementedError &e) {
        QCOMPARE(e.message(), QString());
    }
}

void TestProvider::emptyProvider()
{
    ListDataProvider none;
    // An empty list has a known total of zero, unlike the base class, whose total is unknown.
    QCOMPARE(none.totalRowCount(), Total(0));
    QCOMPARE(none.totalRowCount(QStringLiteral("abc")), Total(0));
    QVERIFY(none.fetch(0, 10).isEmpty());
    // No row holds the sort key here, and that is no error: the answer is just empty.
    QVERIFY(none.fetch(0, 10, SortKey{"a", false}, QStringLiteral("x")).isEmpty());
}

void TestProvider::windows_data()
{
    QTest::addColumn<qint64>("offset");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<QStringList>("expected");
    // The table is written for the five rows r0 to r4. A limit that runs past the end is cut to
    // what is there (offset 3, limit 10 gives r3 and r4), and an offset at or beyond the size of 5
    // gives an empty window, not an error.
    QTest::newRow("first") << qint64(0) << qint64(2) << QStringList{"r0", "r1"};
    QTest::newRow("inside") << qint64(1) << qint64(3) << QStringList{"r1", "r2", "r3"};
    QTest::newRow("past end") << qint64(3) << qint64(10) << QStringList{"r3", "r4"};
    QTest::newRow("at end") << qint64(5) << qint64(10) << QStringList{};
    QTest::newRow("after end") << qint64(9) << qint64(1) << QStringList{};
}

void TestProvider::windows()
{
    QFETCH(qint64, offset);
    QFETCH(qint64, limit);
    QFETCH(QStringList, expected);
    RowList rows;
    for (int i = 0; i < 5; ++i)
        rows << row({{"name", QStringLiteral("r%1").arg(i)}});
    ListDataProvider provider(rows);
    const RowList window = provider.fetch(offset, limit);
    QCOMPARE(namesOf(window), expected);
    // Window position i stands for source row offset + i. With offset 1, window[0] must be the
    // very record rows[1].
    for (qsizetype i = 0; i < window.size(); ++i)
        QVERIFY(window[i].isSame(rows[offset + i])); // records are shared, not copied
}

void TestProvider::filter_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("case insensitive") << "ABC" << QStringList{"xabcx"};
    QTest::newRow("key is not searched") << "city" << QStringList{};
    // The filter is looked for inside the text of each value, so "2" finds 2, 12 and 2.0. The next
    // row shows that a real keeps its decimal part in that text: "2.0" finds the real but not the
    // integer 2.
    QTest::newRow("number text") << "2" << QStringList{"two", "twelve", "two real"};
    QTest::newRow("real text") << "2.0" << QStringList{"two real"};
    QTest::newRow("bool word") << "TRUE" << QStringList{"flagged"};
    QTest::newRow("unicode lower") << QString::fromUtf8("ZÜR") << QStringList{"zurich"};
    // Full case folding would turn ß into ss and find the street row. The expected match works on
    // lower-case letters, where ß stays as it is.
    QTest::newRow("sharp s is not ss") << "ss" << QStringList{};
    QTest::newRow("sharp s") << QString::fromUtf8("STRAßE") << QStringList{"street"};
    QTest::newRow("empty is no filter") << "" << QStringList{"xabcx", "two", "twelve", "two real", "flagged", "zurich", "street"};
}

void TestProvider::filter()
{
    QFETCH(QString, filter);
    QFETCH(QStringList, expected);
    const RowList rows{
        row({{"name", "xabcx"}, {"city", "oslo"}}),
        row({{"name", "two"}, {"v", 2}}),
        row({{"name", "twelve"}, {"v", 12}}),
        row({{"name", "two real"}, {"v", 2.0}}),
        row({{"name", "flagged"}, {"v", true}}),
        row({{"name", "zurich"}, {"city", QString::fromUtf8("Zürich")}}),
        row({{"name", "street"}, {"city", QString::fromUtf8("Straße")}}),
    };
    ListDataProvider provider(rows);
    // The limit of 100 exceeds the seven rows, so the window holds every match, and the total
    // asked for next with the same filter must count the same rows.
    QCOMPARE(namesOf(provider.fetch(0, 100, std::nullopt, filter)), expected);
    QCOMPARE(provider.totalRowCount(filter), Total(expected.size()));
}

void TestProvider::noneFilterMatchesNoneValuesOnly()
{
    // The second row has no "v" at all. A missing key adds no text to search, so that row must not
    // be found.
    const RowList rows{row({{"name", "has none"}, {"v", QVariant()}}), row({{"name", "lacks key"}})};
    ListDataProvider provider(rows);
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, QStringLiteral("NONE"))), QStringList{"has none"});
}

void TestProvider::filterFindsUnsignedDigits()
{
    // unsigned long and quint64 are distinct types to QVariant even where both have 64 bits, so
    // each gets a row. The digits searched for are 2^64 - 1, which needs an unsigned long of 64
    // bits.
    const RowList rows{row({{"name", "unsigned long long"}, {"v", std::numeric_limits<quint64>::max()}}),
                       row({{"name", "unsigned long"}, {"v", QVariant::fromValue(std::numeric_limits<unsigned long>::max())}}),
                       row({{"name", "signed"}, {"v", qint64(-1)}})};
    ListDataProvider provider(rows);
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, "18446744073709551615")),
             (QStringList{"unsigned long long", "unsigned long"}));
    // A signed -1 has the same 64 bits as the unsigned maximum. Reading either with the wrong sign
    // would move a row from one of these two results to the other.
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, "-1")), QStringList{"signed"});
}

void TestProvider::filterFindsCharacterDigits()
{
    // char16_t and char32_t are integers: their digits are searched, as for any integer.
    const RowList rows{row({{"name", "char16_t"}, {"v", QVariant::fromValue(char16_t('A'))}}),
                       row({{"name", "char32_t"}, {"v", QVariant::fromValue(char32_t('B'))}}),
                       row({{"name", "zero"}, {"v", 0}})};
    ListDataProvider provider(rows);
    // 'A' is 65 and 'B' is 66, so "65" finds only the first row, while the single digit "6" in the
    // next check finds both.
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, "65")), QStringList{"char16_t"});
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, "6")), (QStringList{"char16_t", "char32_t"}));
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, "0")), QStringList{"zero"});
}

void TestProvider::sortPlacesNoneLast()
{
    const RowList rows{row({{"name", "3"}, {"price", 3}}), row({{"name", "none"}, {"price", QVariant()}}),
                       row({{"name", "1"}, {"price", 1.0}}), row({{"name", "absent"}})};
    ListDataProvider provider(rows);
    // A row without the key sorts like one holding none, and the two keep their input order.
    // Ascending puts them after the numbers, descending puts them before.
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"price", true})), (QStringList{"1", "3", "none", "absent"}));
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"price", false})), (QStringList{"none", "absent", "3", "1"}));
}

void TestProvider::sortIsStableInBothDirections()
{
    const RowList rows{row({{"name", "a"}, {"v", 1}}), row({{"name", "b"}, {"v", 1}}), row({{"name", "c"}, {"v", 2}})};
    ListDataProvider provider(rows);
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"v", true})), (QStringList{"a", "b", "c"}));
    // "a" and "b" tie on 1 and stay in input order although the direction is turned round.
    // Reversing the ascending result would give "c", "b", "a".
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"v", false})), (QStringList{"c", "a", "b"}));
    // Booleans order with numbers.
    const RowList mixed{row({{"name", "t"}, {"v", true}}), row({{"name", "half"}, {"v", 0.5}}), row({{"name", "f"}, {"v", false}})};
    ListDataProvider numbers(mixed);
    // false counts as 0 and true as 1, so 0.5 falls between them.
    QCOMPARE(namesOf(numbers.fetch(0, 10, SortKey{"v", true})), (QStringList{"f", "half", "t"}));
}

void TestProvider::sortNumbersMatchesReference_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("ascending");
    // 0.0 and -0.0 are equal as numbers but differ in their sign bit. A sort on the raw bits would
    // separate them instead of leaving rows 2, 3 and 8 as ties in input order.
    const QVariantList reals{2.5, -1.0, 0.0, -0.0, 1e300, -1e-300, 2.5, -7.25, 0.0, 3.0};
    const QVariantList ints{qint64(5), qint64(-3), qint64(0), qint64(-3), std::numeric_limits<qint64>::max(),
                            std::numeric_limits<qint64>::min(), qint64(5), qint64(1)};
    const QVariantList mixed{3, 2.5, true, false, -1, 2.5, 0.0, qint64(-2), 1.0};
    // The first value is 2^53 + 1, which a double cannot hold: converted, it becomes 2^53 and
    // would tie with the next two values, leaving it in front of them. Only an exact comparison
    // tells it apart.
    const QVariantList wide{qint64(9007199254740993), 9007199254740992.0, qint64(9007199254740992), 1.5};
    // Unsigned integers above the signed range, whose bits read as negative when signed.
    const quint64 max = std::numeric_limits<quint64>::max();
    // 2^63 is one more than the largest qint64, so it is the first value that needs the unsigned
    // type.
    const quint64 two63 = quint64(1) << 63;
    const QVariantList unsignedInts{max, qint64(0), qint64(5), two63, std::numeric_limits<qint64>::max(),
                                    true, quint64(7), max, two63 + 1};
    const QVariantList unsignedAndNegatives{max, qint64(-1), qint64(0), two63, std::numeric_limits<qint64>::min(),
                                            qint64(5), max};
    // Converted to double, the maximum 2^64 - 1 rounds up to 2^64, which is the third value, and
    // 2^63 + 1 rounds down to 2^63. The real 9223372036854775808.0 is exactly 2^63, the same
    // number as the integer before it.
    const QVariantList unsignedAndReals{max, 1.8e19, 18446744073709551616.0, two63, 9223372036854775808.0,
                                        0.5, qint64(-1), two63 + 1};
    const QVariantList maxAndReals{max, 1.8e19, 0.5, qint64(3)};
    const double inf = std::numeric_limits<double>::infinity();
    // The smallest positive double is the nearest neighbour of zero, so it shows whether values
    // that close are still kept apart from the zeros, with which the integer 0 and false tie.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const qint64 huge = qint64(1) << 62;
    const QVariantList zeros{0.0, -0.0, inf, -inf, 0.0, -1.0, -0.0, tiny, -tiny, qint64(0), false};
    const QVariantList withNones{true, QVariant(), 3, false, QVariant(), qint64(-1), QVariant(), 1, true, 0.5};
    // 2^62 and 2^62 + 1 share one double and come after small integers, so how the column is to be
    // compared cannot be settled from its first rows.
    const QVariantList wideLater{3, -2, QVariant(huge), 3, QVariant(), -huge, 0, true, huge + 1};
    const QVariantList wideAfterReal{1.5, qint64(9007199254740993), qint64(9007199254740992), -1};
    // The columns mix integer widths, signedness, float and character types. The uint 2 and the
    // qlonglong 2 are equal despite their types, so they must stay in input order.
    const QVariantList otherTypes{QVariant(int(3)), QVariant(uint(2)), QVariant(2.5f), QVariant(qulonglong(1)),
                                  QVariant(short(-4)), QVariant(qlonglong(2)), QVariant(-0.5f),
                                  QVariant::fromValue(char16_t(66)), QVariant::fromValue(char32_t(65))};
    const QVariantList bools{true, false, QVariant(), true, false};
    const QVariantList onlyNones{QVariant(), QVariant(), QVariant()};
    // Enough rows and spread for several digits of the keys to be sorted on.
    QRandomGenerator random(1101);
    QVariantList anyReals, anyInts, prices;
    for (int i = 0; i < 3000; ++i) {
        // One draw decides the kind of value and also feeds it. For the reals, below 0.1 is none,
        // up to 0.3 is one of -2 to 2 so that ties occur, and the rest gives (pick - 0.6) times a
        // power of ten from -20 to 19, negative below 0.6 and positive above.
        const double pick = random.generateDouble();
        anyReals << (pick < 0.1 ? QVariant() : pick < 0.3 ? QVariant(double(random.bounded(5)) - 2.0)
                                                          : QVariant((pick - 0.6) * std::pow(10.0, random.bounded(40) - 20)));
        // About a fifth of the integers come from -3 to 3 to produce ties. The others take all 64
        // random bits, so both signs and the full range occur.
        anyInts << (pick < 0.2 ? QVariant(qint64(random.bounded(7)) - 3) : QVariant(qint64(random.generate64())));
    }
    // 17 has no common factor with 1000, so the 1000 prices from 0 to 249.75 come round in a
    // scattered order, each 150 times. Quarters are exact in binary, so equal prices really are
    // ties.
    for (int i = 0; i < 150000; ++i) // enough for the sort's scratch memory to be mapped on its own
        prices << QVariant(double((i * 17) % 1000) / 4.0);
    // Keys that differ in few bits take one pass; reals of one binade differ in all 52 bits of
    // their fraction, too many to share a word with the row positions of 5000 rows. An odd number
    // of passes leaves the sorted keys in the sort's spare room.
    QVariantList manyBooleans, oneBinade;
    for (int i = 0; i < 200000; ++i) {
        // One draw gives three equally likely cases: 2 is none, 1 is true and 0 is false.
        const quint32 pick = random.bounded(3);
        manyBooleans << (pick == 2 ? QVariant() : QVariant(pick == 1));
    }
    // Numbering 5000 rows takes 13 bits, as 2^12 is 4096, and 52 + 13 = 65 is one more than a
    // 64-bit word holds. All these reals lie from 1 up to 2, so sign and exponent are the same;
    // the repeated 1.5 adds ties.
    for (int i = 0; i < 5000; ++i) {
        const double pick = random.generateDouble();
        oneBinade << (i % 7 == 0 ? QVariant() : i % 5 == 0 ? QVariant(1.5) : QVariant(1.0 + pick));
    }
    // Each set runs in both directions because a descending result is not the ascending one
    // reversed: ties keep their input order in both.
    for (bool ascending : {true, false}) {
        const char *dir = ascending ? "ascending" : "descending";
        QTest::addRow("reals %s", dir) << reals << ascending;
        QTest::addRow("ints %s", dir) << ints << ascending;
        QTest::addRow("ints, reals and bools %s", dir) << mixed << ascending;
        QTest::addRow("beyond 2^53 %s", dir) << wide << ascending;
        QTest::addRow("unsigned beyond the signed range %s", dir) << unsignedInts << ascending;
        QTest::addRow("unsigned and negative integers %s", dir) << unsignedAndNegatives << ascending;
        QTest::addRow("unsigned and reals %s", dir) << unsignedAndReals << ascending;
        QTest::addRow("uint64 max and reals %s", dir) << maxAndReals << ascending;
        QTest::addRow("zeros, tiny and infinite %s", dir) << zeros << ascending;
        QTest::addRow("nones among numbers %s", dir) << withNones << ascending;
        QTest::addRow("integers beyond 2^53 after small ones %s", dir) << wideLater << ascending;
        QTest::addRow("integer beyond 2^53 after a real %s", dir) << wideAfterReal << ascending;
        QTest::addRow("other number types %s", dir) << otherTypes << ascending;
        QTest::addRow("booleans %s", dir) << bools << ascending;
        QTest::addRow("only nones %s", dir) << onlyNones << ascending;
        QTest::addRow("reals of any size %s", dir) << anyReals << ascending;
        QTest::addRow("64-bit integers %s", dir) << anyInts << ascending;
        QTest::addRow("prices %s", dir) << prices << ascending;
        QTest::addRow("many booleans and nones %s", dir) << manyBooleans << ascending;
        QTest::addRow("reals of one binade %s", dir) << oneBinade << ascending;
    }
}

void TestProvider::sortNumbersMatchesReference()
{
    QFETCH(QVariantList, values);
    QFETCH(bool, ascending);
    checkSortMatchesReference(values, ascending);
}

void TestProvider::sortNaNKeepsTheOtherOrder()
{
    // NaN is neither smaller nor larger than a number: where it goes is not fixed, but every row
    // stays and the other values keep their order.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QVariantList values{2.0, nan, -1.0, QVariant(), 2.0, -nan, std::numeric_limits<double>::infinity(), 0.5, nan, 1};
    // The expected order is worked out on a copy with the NaNs turned into nones. Positions stay
    // the same, so the names still fit, and the reference comparison does not meet a NaN, for
    // which no order is defined.
    QVariantList others = values;
    for (QVariant &v : others) {
        if (v.typeId() == QMetaType::Double && std::isnan(v.toDouble()))
            v = QVariant();
    }
    for (bool ascending : {true, false}) {
        ListDataProvider provider(numberedRows(values));
        QStringList names = namesOf(provider.fetch(0, 100, SortKey{"v", ascending}));
        // The size is checked before the NaN rows are taken out, since a lost NaN row would go
        // unnoticed afterwards.
        QCOMPARE(names.size(), values.size());
        names.removeIf([&](const QString &name) {
            const QVariant &v = values[name.toInt()];
            return v.typeId() == QMetaType::Double && std::isnan(v.toDouble());
        });
        QStringList expected = referenceOrder(others, ascending);
        // A row that is none in the copy but not in the original was a NaN, and only those are
        // dropped; the real none at index 3 stays. Ascending leaves 2, 7, 9, 0, 4, 6, 3.
        expected.removeIf([&](const QString &name) { return isNone(others[name.toInt()]) && !isNone(values[name.toInt()]); });
        QCOMPARE(names, expected);
    }
}

void TestProvider::sortErrorAfterNumbers_data()
{
    QTest::addColumn<QVariant>("last");
    QTest::newRow("text") << QVariant(QStringLiteral("x"));
    QTest::newRow("date") << QVariant(QDate(2020, 1, 1));
}

void TestProvider::sortErrorAfterNumbers()
{
    QFETCH(QVariant, last);
    QVariantList values;
    for (int i = 0; i < 50; ++i)
        values << (i % 5 == 0 ? QVariant() : QVariant(i * 0.5));
    // The value that does not fit sits at index 50, behind numbers and nones and with one more
    // number after it, so the error arises when much of the column has already been read.
    values << last << 3;
    checkSortErrorAt(values, 50, 7, false);
}

void TestProvider::sortTextsMatchesReference_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<bool>("ascending");
    QRandomGenerator random(1101);
    // Prefixes of lengths around a prefix key's units, each followed by a short tail, with U+0000
    // in it: a text that ends ties with one that goes on in zeros only on the key's units.
    QVariantList sharedPrefixes;
    const QString alphabet = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    for (int i = 0; i < 4000; ++i) {
        // The bound is exclusive: prefixes have 0 to 16 units and the tails 0 to 4, so many rows
        // share a start and differ in a few units or only in length.
        const QString prefix = alphabet.left(random.bounded(17));
        sharedPrefixes << (i % 10 == 0 ? QVariant() : QVariant(prefix + randomText(random, {u'a', u'b', u'\0'}, random.bounded(5))));
    }
    // Units on both sides of where the code unit and code point orders differ (surrogates, paired
    // and alone, against U+E000..U+FFFF) and of where a narrow key ends (U+01FE, U+01FF).
    const std::vector<char16_t> units{u'\0', u'a', 0x00FF, 0x0100, 0x01FE, 0x01FF, 0x4E00, 0xD7FF,
                                      0xD800, 0xDBFF, 0xDC00, 0xDFFF, 0xE000, 0xFFFD, 0xFFFF};
    QVariantList codePoints;
    for (int i = 0; i < 4000; ++i) {
        QString text = randomText(random, units, random.bounded(10));
        // The + 1 allows the end of the text as a place too. The new pair can also land between
        // the halves of one already there, which leaves those as lone surrogates.
        if (i % 3 == 0) // a pair U+10000 or U+10FFFF at some place
            text.insert(random.bounded(text.size() + 1), QString::fromUcs4(i % 2 ? U"\U00010000" : U"\U0010FFFF", 1));
        codePoints << text;
    }
    // Latin texts only, with the first unit that a narrow key cannot hold.
    QVariantList narrowEdge;
    for (int i = 0; i < 3000; ++i)
        narrowEdge << randomText(random, {u'\0', u'a', 0x00FF, 0x0100, 0x01FE, 0x01FF}, random.bounded(4));
    // A run that takes narrow keys until a unit beyond them comes late in it.
    QVariantList wideLate;
    for (int i = 0; i < 600; ++i) {
        QString text = QStringLiteral("same start ") + randomText(random, {u'a', u'b'}, random.bounded(4));
        // The first 501 rows have no unit above 'z'. The wide unit appears from row 501 on, in
        // every third row.
        if (i > 500 && i % 3 == 0)
            text += QChar(0x4E00);
        wideLate << text + randomText(random, {u'a', u'b'}, random.bounded(3));
    }
    // Long texts that agree on many keys' worth of units.
    QVariantList longPrefix;
    // Any two of these texts agree on at least their first 50 units. As the tails also contain
    // 'x', some texts differ only in length and many are equal.
    for (int i = 0; i < 2000; ++i)
        longPrefix << QString(50 + random.bounded(3), u'x') + randomText(random, {u'x', u'y'}, random.bounded(4));
    // An empty text and one of a single U+0000 differ only in length, 0 against 1. Padding short
    // texts with zeros cannot tell them apart, so the length has to be considered.
    QVariantList empties{QString(), QStringLiteral("a"), QString(""), QVariant(), QString(QChar(u'\0')), QString(),
                         QStringLiteral("a"), QVariant(), QString("")};
    for (int i = 0; i < 100; ++i)
        empties << (i % 4 == 0 ? QVariant() : QVariant(i % 4 == 1 ? QString() : QStringLiteral(" ")));
    // One shared text, and equal texts each in storage of its own.
    const QString same = QStringLiteral("all the same text");
    QVariantList oneShared, equalCopies, distinct;
    // Appending a QString shares its storage, while building one from a pointer and a size copies
    // the units. In the second list equal texts lie at different addresses, so ties can be found
    // only by comparing content.
    for (int i = 0; i < 1000; ++i) {
        oneShared << same;
        equalCopies << QString(same.constData(), same.size());
    }
    // 7919 has no common factor with 5000, so the numbers 0 to 4999 each occur once in a scattered
    // order. They sort as texts: "t10" comes before "t2".
    for (int i = 0; i < 5000; ++i)
        distinct << QStringLiteral("t%1").arg(i * 7919 % 5000);
    // Enough rows for long runs and for the sort's scratch memory to be mapped on its own: many
    // repeats of each text, with nones, and short texts of any units.
    QVariantList repeated, anyUnits;
    QVariantList names;
    for (int i = 0; i < 50000; ++i)
        names << QStringLiteral("name%1").arg(i);
    // The product reaches about 2 * 10^10, beyond 32 bits, so i is widened before it is
    // multiplied. 104729 has no common factor with 50000, so each run of 50000 rows passes every
    // name once, and a name occurs up to four times.
    for (int i = 0; i < 200000; ++i)
        repeated << (i % 7 == 0 ? QVariant() : names[qsizetype(i) * 104729 % names.size()]);
    for (int i = 0; i < 100000; ++i)
        anyUnits << randomText(random, units, random.bounded(12));
    for (bool ascending : {true, false}) {
        const char *dir = ascending ? "ascending" : "descending";
        QTest::addRow("shared prefixes and nones %s", dir) << sharedPrefixes << ascending;
        QTest::addRow("code point order %s", dir) << codePoints << ascending;
        QTest::addRow("edge of narrow keys %s", dir) << narrowEdge << ascending;
        QTest::addRow("a wide unit late in a run %s", dir) << wideLate << ascending;
        QTest::addRow("long shared prefixes %s", dir) << longPrefix << ascending;
        QTest::addRow("empty texts %s", dir) << empties << ascending;
        QTest::addRow("one shared text %s", dir) << oneShared << ascending;
        QTest::addRow("equal texts apart %s", dir) << equalCopies << ascending;
        QTest::addRow("all distinct %s", dir) << distinct << ascending;
        QTest::addRow("many repeats and nones %s", dir) << repeated << ascending;
        QTest::addRow("many texts of any units %s", dir) << anyUnits << ascending;
    }
}

void TestProvider::sortTextsMatchesReference()
{
    QFETCH(QVariantList, values);
    QFETCH(bool, ascending);
    checkSortMatchesReference(values, ascending);
}

void TestProvider::sortErrorAfterTexts_data()
{
    QTest::addColumn<QVariant>("last");
    QTest::addColumn<bool>("ascending");
    QTest::newRow("number") << QVariant(2.5) << true;
    QTest::newRow("boolean descending") << QVariant(true) << false;
}

void TestProvider::sortErrorAfterTexts()
{
    QFETCH(QVariant, last);
    QFETCH(bool, ascending);
    QVariantList values;
    for (int i = 0; i < 50; ++i)
        values << (i % 5 == 0 ? QVariant() : QVariant(QStringLiteral("t%1").arg(i % 7)));
    values << last << QStringLiteral("u");
    // Index 50 is again the position of the value that does not fit. Its replacement "s" is a text
    // that sorts before all the others.
    checkSortErrorAt(values, 50, QStringLiteral("s"), ascending);
}

void TestProvider::sortedRecordsAreShared()
{
    // Rows over one key list, rows whose keys come in another order, and rows of their own.
    const RecordKeys keys({QStringLiteral("name"), QStringLiteral("v")});
    const RecordKeys reversed({QStringLiteral("v"), QStringLiteral("name")});
    // The value under "v" sits at a different position depending on the key list, and the last
    // record gives one value for two keys, so it has none for "v". Reading a fixed position for
    // every row would pick up names instead.
    RowList rows{RowRecord(keys, {"a", 3}), RowRecord(reversed, {1.5, "b"}), row({{"v", 2}, {"name", "c"}}),
                 RowRecord(keys, {"d", 0}), RowRecord(reversed, {QVariant(), "e"}), RowRecord(keys, {"f"})};
    RowList sorted;
    {
        ListDataProvider provider(rows);
        sorted = provider.fetch(0, 10, SortKey{"v", false});
        // Descending puts the nones "e" and "f" first in input order, then 3, 2, 1.5 and 0.
        QCOMPARE(namesOf(sorted), (QStringList{"e", "f", "a", "c", "b", "d"}));
    }
    const RowList source = rows;
    rows.clear();
    // The window holds the records themselves, alive after the provider and the list are gone.
    for (const RowRecord &r : sorted) {
        // isSame asks for the same record, not equal content, so a copy made while sorting would
        // not be found.
        const auto it = std::find_if(source.begin(), source.end(), [&](const RowRecord &s) { return s.isSame(r); });
        QVERIFY(it != source.end());
    }
    // sorted[2] is "a", the first source row. An edit through the one handle must be visible
    // through the other.
    sorted[2].setValue("v", 9);
    QCOMPARE(source[0].value(u"v"), QVariant(9));
}

void TestProvider::sortUnsignedBeyondSignedRange()
{
    const RowList rows{row({{"name", "max"}, {"v", std::numeric_limits<quint64>::max()}}),
                       row({{"name", "zero"}, {"v", 0}}), row({{"name", "five"}, {"v", qint64(5)}})};
    ListDataProvider provider(rows);
    // The expected order is written out here instead of coming from referenceOrder, so it does not
    // depend on compareValues. Read as signed, the maximum would be -1 and come before zero.
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"v", true})), (QStringList{"zero", "five", "max"}));
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"v", false})), (QStringList{"max", "five", "zero"}));
}

void TestProvider::sortTexts()
{
    const RowList rows{row({{"name", "b"}}), row({{"name", "B"}}), row({{"name", "a"}}),
                       row({{"name", QString::fromUcs4(U"\U0001F600", 1)}}), row({{"name", QString(QChar(0xFF21))}})};
    ListDataProvider provider(rows);
    // The order is by code point, without regard to language: "B" (0x42) comes before "a" (0x61).
    // U+1F600 starts with the surrogate 0xD83D in UTF-16, which is less than 0xFF21, yet as a code
    // point it is larger and comes last.
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"name", true})),
             (QStringList{"B", "a", "b", QString(QChar(0xFF21)), QString::fromUcs4(U"\U0001F600", 1)}));
}

void TestProvider::sortMixedRaisesAndKeepsRemembered()
{
    const RowList rows{row({{"name", "n"}, {"v", 2}}), row({{"name", "t"}, {"v", "text"}})};
    ListDataProvider provider(rows);
    const RowList &before = provider._resolved(SortKey{"name", true}, QString());
    // The copy shares the remembered list's storage and keeps it alive. A newly computed list
    // therefore cannot turn up at the same address, and an equal pointer later does mean that the
    // result was reused.
    const RowList beforeCopy = before;
    QVERIFY_THROWS_EXCEPTION(TypeError, provider.fetch(0, 10, SortKey{"v", true}));
    // The remembered result is still the one from before the error: no recomputation.
    QVERIFY(sameList(provider._resolved(SortKey{"name", true}, QString()), beforeCopy));
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"name", false})), (QStringList{"t", "n"}));
}

void TestProvider::sortOtherValues()
{
    const RowList dates{row({{"name", "late"}, {"d", QDate(2021, 1, 1)}}), row({{"name", "early"}, {"d", QDate(2020, 1, 1)}})};
    ListDataProvider provider(dates);
    QCOMPARE(namesOf(provider.fetch(0, 10, SortKey{"d", true})), (QStringList{"early", "late"}));
    // The filter sees a date as text that starts with year and hyphen, so "2020-" finds one of the
    // two rows.
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, QStringLiteral("2020-"))), QStringList{"early"});
    const RowList mixed{row({{"d", QDate(2021, 1, 1)}}), row({{"d", 5}})};
    ListDataProvider bad(mixed);
    QVERIFY_THROWS_EXCEPTION(TypeError, bad.fetch(0, 10, SortKey{"d", true}));
}

void TestProvider::rememberedResultIsReused()
{
    RowList rows;
    for (int i = 0; i < 10; ++i)
        rows << row({{"v", 9 - i}});
    ListDataProvider provider(rows);
    const SortSpec sort = SortKey{"v", true};
    const RowList first = provider._resolved(sort, QString());
    QVERIFY(sameList(provider._resolved(sort, QString()), first));
    QVERIFY(sameList(provider._resolved(sort, QStringLiteral("")), first)); // empty filter is none
    // Just one result is remembered at a time. The total for another pair of sort and filter
    // pushes the sorted list out, and asking for that again builds a new one.
    provider.totalRowCount(); // resolves (none, none) and replaces the sorted result
    QVERIFY(!sameList(provider._resolved(sort, QString()), first));
    // The unsorted, unfiltered result is a list of its own holding the same records.
    const RowList &all = provider._resolved(std::nullopt, QString());
    QCOMPARE(all.size(), rows.size());
    QVERIFY(all[0].isSame(rows[0]));
}

void TestProvider::editedRecordStaysInResult()
{
    RowList rows{row({{"name", "keep"}}), row({{"name", "other"}})};
    ListDataProvider provider(rows);
    // Asking for the total resolves the filter and remembers the matching rows, and the fetch
    // after the edit is answered from that same result.
    QCOMPARE(provider.totalRowCount(QStringLiteral("keep")), Total(1));
    rows[0].setValue("name", "changed");
    // An edit of a record does not make the provider forget its result: the row still counts as a
    // match for "keep" although its name is now "changed".
    QCOMPARE(namesOf(provider.fetch(0, 10, std::nullopt, QStringLiteral("keep"))), QStringList{"changed"});
    QCOMPARE(provider.totalRowCount(QStringLiteral("changed")), Total(1)); // a new pair recomputes
}

void TestProvider::outerListIsCopied()
{
    RowList rows{row({{"name", "a"}}), row({{"name", "b"}})};
    ListDataProvider provider(rows);
    // Removing and appending change only the caller's list. The records are still shared, but
    // which rows the provider has was settled when it was built.
    rows.removeFirst();
    rows.append(row({{"name", "c"}}));
    QCOMPARE(namesOf(provider.fetch(0, 10)), (QStringList{"a", "b"}));
}

void TestProvider::callbackArity()
{
    CallableDataProvider two([](qint64, qint64) { return RowList(); });
    QCOMPARE(two.arity(), 2);
    CallableDataProvider four([](qint64, qint64, const SortSpec &, const QString &) { return RowList(); });
    QCOMPARE(four.arity(), 4);
    // This callable accepts two arguments as well as four. The larger form wins, so it is also
    // given the sort and the filter.
    CallableDataProvider generic([](auto...) { return RowList(); });
    QCOMPARE(generic.arity(), 4);
}

void TestProvider::callbackAnswers()
{
    QList<QVariantList> calls;
    CallableDataProvider four([&calls](qint64 offset, qint64 limit, const SortSpec &sort, const QString &filter) {
        calls << QVariantList{offset, limit, sort ? sort->key : QStringLiteral("<none>"),
                              sort ? sort->ascending : false, filter.isNull() ? QStringLiteral("<none>") : filter};
        return RowList{RowRecord{{"i", offset}}};
    });
    QCOMPARE(four.fetch(0, 200).size(), 1);
    four.fetch(200, 200, SortKey{"qty", false}, QStringLiteral("oslo"));
    // The recorded offset and limit are qint64 and the expected ones int; QVariant compares
    // numbers by value, so the types need not match.
    QCOMPARE(calls[0], (QVariantList{0, 200, "<none>", false, "<none>"}));
    QCOMPARE(calls[1], (QVariantList{200, 200, "qty", false, "oslo"}));

    int twoCalls = 0;
    CallableDataProvider two([&twoCalls](qint64, qint64) {
        ++twoCalls;
        return std::optional<RowList>(); // none is an empty window
    });
    // A callback with two parameters cannot receive the sort and the filter. They are left out
    // without an error, and the callback is still called once.
    QVERIFY(two.fetch(0, 10, SortKey{"x", true}, QStringLiteral("f")).isEmpty());
    QCOMPARE(twoCalls, 1);

    // A lazy answer is read whole, also beyond the limit.
    CallableDataProvider lazy([](qint64, qint64) {
        int n = 0;
        // The inner lambda keeps its own copy of n, so the count lives on in the stream after the
        // callback has returned. It yields 0, 1 and 2 and then ends with nullopt.
        return RowStream([n]() mutable -> std::optional<RowRecord> {
            if (n >= 3)
                return std::nullopt;
            return RowRecord{{"n", n++}};
        });
    });
    QCOMPARE(lazy.fetch(0, 1).size(), 3);
}

void TestProvider::callbackTotal()
{
    auto fetch = [](qint64, qint64) { return RowList(); };
    // Without a second argument the total is unknown, not zero.
    QVERIFY(!CallableDataProvider(fetch).totalRowCount().has_value());
    CallableDataProvider fixed(fetch, 500);
    QCOMPARE(fixed.totalRowCount(), Total(500));
    // A fixed total is answered as it is, whatever the filter.
    QCOMPARE(fixed.totalRowCount(QStringLiteral("anything")), Total(500));
    int asked = 0;
    // The first call answers 7 and later ones none. If the adapter kept the first answer, the
    // second check would still see 7 and asked would stay at 1.
    CallableDataProvider counted(fetch, [&asked]() -> Total { ++asked; return asked == 1 ? Total(7) : std::nullopt; });
    QCOMPARE(counted.totalRowCount(), Total(7));
    QVERIFY(!counted.totalRowCount().has_value()); // asked anew every time
    QCOMPARE(asked, 2);
}

void TestProvider::callbackErrorsPropagate()
{
    // The error must arrive with its own type and message, not wrapped in another one or turned
    // into an empty window.
    CallableDataProvider failing([](qint64, qint64) -> RowList { throw ValueError(QStringLiteral("backend down")); });
    try {
        failing.fetch(0, 1);
        QFAIL("the callback's error must reach the caller");
    } catch (const ValueError &e) {
        QCOMPARE(e.message(), QStringLiteral("backend down"));
    }
    // The same holds for an error from the callback that supplies the total.
    CallableDataProvider badTotal([](qint64, qint64) { return RowList(); },
                                  []() -> Total { throw KeyError(QStringLiteral("t")); });
    QVERIFY_THROWS_EXCEPTION(KeyError, badTotal.totalRowCount());
}

// The class with Q_OBJECT is defined in a source file, not a header, so the moc output has to be
// included here, after the class, for its meta-object to be compiled.
CORVEL_TEST_GUILESS_MAIN(TestProvider)
#include "tst_provider.moc"
