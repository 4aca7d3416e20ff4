// The pivot transform.

#include "corvel/datatable/pivot.h"
#include "corvel/errors.h"
#include "corvel/recordblocks_p.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QHash>
#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <functional>
#include <limits>
#include <map>

using namespace corvel;

namespace {

// Checks the pivot transform by running it over small hand-made rows and large generated ones,
// then comparing columns and records in text form. Expected results come from literals for the
// small cases and from a plain bucket-by-bucket reference for most of the generated ones. The
// reference uses the same key, sorting and aggregating helpers as the checks of those helpers, so
// it tests how rows are grouped and laid out rather than the helpers themselves. Rows of test data
// come from the slots ending in _data, and the generated rows are the same on every run, so a
// failure can be repeated.
QVariant none() { return QVariant(); }

// Entries keep the order they are written in, and a field left out stays absent instead of being
// stored as none. Several tests depend on that difference.
RowRecord row(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    return RowRecord(entries);
}

// Gives the plain key of a column value. A column whose plain key is already taken gets a further
// NUL and number, which this helper does not add.
QString vkey(const QString &text) { return PIVOT_COL_PREFIX + text; }

// "key|title|type" per descriptor, with the NULs of the keys shown as '~'.
QStringList describe(const QList<ColumnDescriptor> &columns)
{
    // Comparing lines of text rather than descriptors makes a failed comparison readable and lets
    // one literal cover key, title, type and column order together.
    QStringList out;
    for (const ColumnDescriptor &c : columns) {
        QString line = c.value("key").toString();
        // A NUL would be invisible or cut the text short in failure output, so both NULs around
        // the prefix become visible marks: the column for 2023 reads ~pivot~2023.
        line.replace(QChar(0), u'~');
        line += u'|' + c.value("title").toString();
        // A column without a type gives two parts and one with a type gives three, so a type
        // wrongly added to an index column changes the line.
        if (c.contains("type"))
            line += u'|' + c.value("type").toString();
        out.append(line);
    }
    return out;
}

// Each record as "k=v, ..." in its own key order (NULs shown as '~').
QStringList describe(const RowList &records)
{
    // Keys are listed in stored order, so two records with the same content in another order do
    // not compare equal.
    QStringList out;
    for (const RowRecord &r : records) {
        QStringList parts;
        for (const auto &e : r) {
            QString k = e.key;
            k.replace(QChar(0), u'~');
            // The quoted form separates the text '1', the integer 1 and the real 1.0, which a
            // plain text form would blur. It also lets two NaN values compare equal, since their
            // texts match although the numbers do not.
            parts.append(k + u'=' + quotedRepr(e.value));
        }
        out.append(parts.join(u", "));
    }
    return out;
}

// North has two rows for 2023 (10 and 1) and South has none for 2024, so this one set covers both
// a cell that aggregates several rows and an empty cell that takes the fill value.
RowList salesRows()
{
    return {row({{"region", "North"}, {"year", 2023}, {"sales", 10}}),
            row({{"region", "North"}, {"year", 2024}, {"sales", 5}}),
            row({{"region", "South"}, {"year", 2023}, {"sales", 7}}),
            row({{"region", "North"}, {"year", 2023}, {"sales", 1}})};
}

// The straightforward algorithm: the rows put into buckets by index and, within a bucket, by
// column value (in row order), then each bucket's cells aggregated.
PivotResult referencePivot(const RowList &rows, const QStringList &index, const QString &columns,
                           const QString &values, const Reducer &agg, bool totals,
                           const QVariant &fill)
{
    // Keys come straight from the text form, with no suffix for a clash. Rows given to this
    // reference must therefore not mix none with the text 'None' as column values, nor use the
    // text '__total__' there.
    QList<ColumnDescriptor> descriptors;
    QStringList recordKeys;
    for (const QString &k : index) {
        descriptors.append({{"key", k}, {"title", k}});
        recordKeys.append(k);
    }
    QVariantList columnValues;
    for (const RowRecord &r : rows)
        columnValues.append(r.value(columns));
    // Holds one value per safe key, already in column order. The same list drives both the
    // descriptors here and the cells of each record below, which keeps the two aligned.
    const QVariantList distinct = _distinct_sorted(columnValues);
    for (const QVariant &v : distinct) {
        // A none column is keyed by the text None but has an empty title.
        descriptors.append({{"key", vkey(textForm(v))}, {"title", isNone(v) ? QString("") : textForm(v)}, {"type", "number"}});
        recordKeys.append(vkey(textForm(v)));
    }
    if (totals)
        descriptors.append({{"key", TOTAL_KEY}, {"title", "Total"}, {"type", "number"}});
    // Cells and total gather their raw values separately, because a total cannot in general be
    // worked out from aggregated cells.
    struct Bucket
    {
        QVariantList values;
        QVariantList all;
        std::map<SafeKey, QVariantList> cells;
    };
    // Ordered by the index values' safe keys, as the pivot orders its records.
    std::map<QList<SafeKey>, Bucket> buckets;
    // Rows are visited once in their given order, so the lists in each bucket keep row order. The
    // first and last reducers depend on this.
    for (const RowRecord &r : rows) {
        QList<SafeKey> id;
        QVariantList vals;
        for (const QString &k : index) {
            vals.append(r.value(k));
            id.append(_safe_key(vals.last()));
        }
        // An existing bucket is left untouched. Rows with index 1 and then "1" share a safe key,
        // so the record shows the integer of the earlier row.
        auto [it, added] = buckets.try_emplace(id);
        if (added)
            it->second.values = vals;
        // The value is appended even if the row lacks it, as none. Count then includes the row.
        it->second.all.append(r.value(values));
        it->second.cells[_safe_key(r.value(columns))].append(r.value(values));
    }
    RowList out;
    for (const auto &[id, b] : buckets) {
        RowRecord rec;
        for (int k = 0; k < index.size(); ++k)
            rec.setValue(index[k], b.values[k]);
        for (const QVariant &cv : distinct) {
            const auto cell = b.cells.find(_safe_key(cv));
            // Fill stands in only where no row fell in the cell. A cell whose rows all hold none
            // is still aggregated, so its sum is 0 and not the fill value.
            rec.setValue(vkey(textForm(cv)), cell == b.cells.end() ? fill : aggregate(agg, cell->second));
        }
        if (totals)
            rec.setValue(TOTAL_KEY, aggregate(agg, b.all));
        out.append(rec);
    }
    return {descriptors, out};
}

} // namespace

// Qt Test runs the private slots in the order declared and calls a slot with data once per row of
// its _data slot. A new test must be declared here to run, and its _data slot must carry the same
// name plus that ending.
class TestPivot : public QObject
{
    Q_OBJECT

private slots:
    void constants();
    void safeKeys_data();
    void safeKeys();
    void distinctSorted();
    void example();
    void noRows_data();
    void noRows();
    void indexForms();
    void textOrder();
    void noneSortsLast();
    void sameSafeKeyShareRecord();
    void bigUnsignedValues();
    void fillAndTotals();
    void withoutTotals();
    void countsMissingValues();
    void averageTotal();
    void averageOfIntegers_data();
    void averageOfIntegers();
    void noneAndNoneText();
    void totalText();
    void reducerErrors();
    void functionReducer();
    void readsOnce();
    void matchesReference_data();
    void matchesReference();
    void typedColumnsMatchReference_data();
    void typedColumnsMatchReference();
    void manyBucketsMatchReference_data();
    void manyBucketsMatchReference();
    void manyBucketsInTextOrder_data();
    void manyBucketsInTextOrder();
    void noIndexKeys();
    void recordsGiveBackTheirMemory();
};

void TestPivot::constants()
{
    // One NUL, the five letters of pivot and one more NUL make 7, so neither NUL was lost when the
    // constant was built.
    QCOMPARE(PIVOT_COL_PREFIX.size(), 7);
    // The NULs are joined as QChar values because a C string literal would end at its first NUL.
    QCOMPARE(PIVOT_COL_PREFIX, QString(QChar(0)) + "pivot" + QChar(0));
    // The prefix of 7 plus the 9 characters of __total__.
    QCOMPARE(TOTAL_KEY.size(), 16);
    QCOMPARE(TOTAL_KEY, PIVOT_COL_PREFIX + "__total__");
}

void TestPivot::safeKeys_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<int>("order"); // -1: a before b, 0: the same value
    // Keys compare by text form, so values of different types with the same text are one value.
    QTest::newRow("1 and '1'") << QVariant(1) << QVariant("1") << 0;
    QTest::newRow("true and 'True'") << QVariant(true) << QVariant("True") << 0;
    // The text "1" is a prefix of "1.0" and so comes first, although the two numbers are equal.
    QTest::newRow("1 before 1.0") << QVariant(1) << QVariant(1.0) << -1;
    // Text order and not number order: the character 1 comes before 9.
    QTest::newRow("10 before 9") << QVariant(10) << QVariant(9) << -1;
    QTest::newRow("B before a") << QVariant("B") << QVariant("a") << -1;
    QTest::newRow("text before none") << QVariant("zzz") << none() << -1;
    // None is kept apart from the text 'None', and sorts after any text rather than at the place
    // its own text would have.
    QTest::newRow("'None' before none") << QVariant("None") << none() << -1;
    QTest::newRow("list and text") << QVariant(QVariantList{1}) << QVariant("[1]") << 0;
}

void TestPivot::safeKeys()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(int, order);
    const SafeKey ka = _safe_key(a), kb = _safe_key(b);
    QCOMPARE(ka == kb, order == 0);
    QCOMPARE(ka < kb, order < 0);
    // No data row has b before a, so this holds for all of them. Together with the two checks
    // above it shows that equal keys are unordered and that unequal ones are ordered in one
    // direction.
    QVERIFY(!(kb < ka));
}

void TestPivot::distinctSorted()
{
    // Ten values reduce to seven. The first value met stands for its key, so the text '1' is kept
    // over the integer 1, while the boolean is kept over the text 'True'.
    const QVariantList got = _distinct_sorted({"1", 1, 1.0, true, "True", none(), 9, 10, none(), 100});
    // The list is wrapped in a record so that its elements are compared in quoted form, which
    // shows which of two equal values was kept.
    QCOMPARE(describe(RowList{RowRecord({{"v", QVariant(got)}})}),
             QStringList{"v=['1', 1.0, 10, 100, 9, True, None]"});
    QVERIFY(_distinct_sorted({}).isEmpty());
}

void TestPivot::example()
{
    // Uses the defaults: sum as reducer, totals on and none as fill. North's 2023 cell is 10 + 1 =
    // 11 and its total 11 + 5 = 16.
    const auto [columns, records] = pivot_table(salesRows(), "region", "year", "sales");
    QCOMPARE(describe(columns), (QStringList{"region|region", "~pivot~2023|2023|number",
                                             "~pivot~2024|2024|number", "~pivot~__total__|Total|number"}));
    // Index columns carry no type entry at all, not even an empty one.
    QVERIFY(!columns[0].contains("type"));
    QCOMPARE(describe(records),
             (QStringList{"region='North', ~pivot~2023=11, ~pivot~2024=5, ~pivot~__total__=16",
                          "region='South', ~pivot~2023=7, ~pivot~2024=None, ~pivot~__total__=7"}));
}

void TestPivot::noRows_data()
{
    QTest::addColumn<bool>("totals");
    QTest::addColumn<QStringList>("expected");
    // With no rows there are no column values, so only the index columns and the total remain. The
    // title Sum shows that the label passed in replaces the default Total.
    QTest::newRow("totals") << true << QStringList{"a|a", "b|b", "~pivot~__total__|Sum|number"};
    QTest::newRow("no totals") << false << QStringList{"a|a", "b|b"};
}

void TestPivot::noRows()
{
    QFETCH(bool, totals);
    QFETCH(QStringList, expected);
    // No rows: the reducer is never applied, so even a bad name raises nothing.
    for (RowStream rows : {RowStream(), RowStream(RowList())}) {
        // The stream is moved in because pivoting uses it up, which is why the loop takes each
        // stream by value.
        const auto [columns, records] =
            pivot_table(std::move(rows), QStringList{"a", "b"}, "c", "d", "nope", totals, 0, "Sum");
        QCOMPARE(describe(columns), expected);
        QVERIFY(records.isEmpty());
    }
}

void TestPivot::indexForms()
{
    // A single index name and a list holding that one name must give the same result.
    const PivotResult one = pivot_table(salesRows(), "region", "year", "sales");
    const PivotResult list = pivot_table(salesRows(), QStringList{"region"}, "year", "sales");
    QCOMPARE(describe(one.first), describe(list.first));
    QCOMPARE(describe(one.second), describe(list.second));

    // A stream over a list pivots the records it still holds.
    const RowList all = salesRows();
    RowStream partlyRead(all);
    // Takes the first North row (10) out of the stream. What is left for North is 5 and 1, so its
    // total must be 6; a pivot that went back to the underlying list would give 16.
    QVERIFY(partlyRead.next());
    const PivotResult rest = pivot_table(std::move(partlyRead), "region", "year", "sales");
    const PivotResult expected = pivot_table(all.mid(1), "region", "year", "sales");
    QCOMPARE(describe(rest.second), describe(expected.second));
    QCOMPARE(describe(pivot_table(RowStream(all), "region", "year", "sales").second),
             describe(one.second));

    // The same field serves as index and as column. The prefix on value keys keeps the record's
    // own year entry from clashing with the cells for 2023 and 2024.
    const auto [columns, records] = pivot_table(salesRows(), QStringList{"region", "year"}, "year", "sales");
    QCOMPARE(describe(columns).first(2), (QStringList{"region|region", "year|year"}));
    // Only index pairs that occur in the rows get a record, so there is none for South in 2024.
    QCOMPARE(describe(records),
             (QStringList{"region='North', year=2023, ~pivot~2023=11, ~pivot~2024=None, ~pivot~__total__=11",
                          "region='North', year=2024, ~pivot~2023=None, ~pivot~2024=5, ~pivot~__total__=5",
                          "region='South', year=2023, ~pivot~2023=7, ~pivot~2024=None, ~pivot~__total__=7"}));
}

void TestPivot::textOrder()
{
    // Using one field for both index and column shows that records and columns follow the same
    // text order: 10, 100, 9.
    const RowList rows{row({{"y", 9}, {"v", 1}}), row({{"y", 100}, {"v", 2}}),
                       row({{"y", 10}, {"v", 3}})};
    const auto [columns, records] = pivot_table(rows, "y", "y", "v", "sum", false);
    QCOMPARE(describe(columns), (QStringList{"y|y", "~pivot~10|10|number", "~pivot~100|100|number",
                                             "~pivot~9|9|number"}));
    QCOMPARE(describe(records), (QStringList{"y=10, ~pivot~10=3, ~pivot~100=None, ~pivot~9=None",
                                             "y=100, ~pivot~10=None, ~pivot~100=2, ~pivot~9=None",
                                             "y=9, ~pivot~10=None, ~pivot~100=None, ~pivot~9=1"}));
}

void TestPivot::noneSortsLast()
{
    // The first two rows end up in one record: a missing index key counts as none. Hence i=None
    // holds 2 under x and 1 under None.
    const RowList rows{row({{"i", none()}, {"c", none()}, {"v", 1}}),
                       row({{"c", "x"}, {"v", 2}}), // lacks the index key
                       row({{"i", "b"}, {"c", "x"}, {"v", 3}})};
    const auto [columns, records] = pivot_table(rows, "i", "c", "v", "sum", false);
    QCOMPARE(describe(columns), (QStringList{"i|i", "~pivot~x|x|number", "~pivot~None||number"}));
    QCOMPARE(describe(records), (QStringList{"i='b', ~pivot~x=3, ~pivot~None=None",
                                             "i=None, ~pivot~x=2, ~pivot~None=1"}));
}

void TestPivot::sameSafeKeyShareRecord()
{
    // The integer 1 and the text "1" have the same text and merge to 1 + 2 = 3, while 1.0 has
    // another text and keeps a record of its own.
    const RowList rows{row({{"i", 1}, {"c", "k"}, {"v", 1}}), row({{"i", "1"}, {"c", "k"}, {"v", 2}}),
                       row({{"i", 1.0}, {"c", "k"}, {"v", 4}})};
    const auto [columns, records] = pivot_table(rows, "i", "c", "v");
    QCOMPARE(records.size(), 2);
    QCOMPARE(describe(records), (QStringList{"i=1, ~pivot~k=3, ~pivot~__total__=3",
                                             "i=1.0, ~pivot~k=4, ~pivot~__total__=4"}));
    QCOMPARE(valueKind(records[0].value(u"i")), ValueKind::Integer); // the first row's value
}

// Unsigned integers above the signed range key columns and buckets by their own digits (never
// as the negative number of the same bits) and aggregate exactly.
void TestPivot::bigUnsignedValues()
{
    // Read as signed numbers, this would be -1 and the next constant -2^63. The rows below also
    // hold a true -1, so a mix-up would merge buckets or columns.
    const quint64 max = std::numeric_limits<quint64>::max();
    const quint64 two63 = quint64(1) << 63;
    // The third row's index is a text with the digits of the first row's integer, so both fall in
    // one bucket. The columns 2^63 as an integer and as a real have different texts and stay
    // apart.
    const RowList rows{row({{"i", max}, {"c", max}, {"v", two63}}),
                       row({{"i", qint64(-1)}, {"c", qint64(-1)}, {"v", qint64(1)}}),
                       row({{"i", "18446744073709551615"}, {"c", two63}, {"v", quint64(1)}}),
                       row({{"i", qint64(-1)}, {"c", 9223372036854775808.0}, {"v", max}})};
    const auto [columns, records] = pivot_table(rows, "i", "c", "v");
    // In text order the real 9.22... comes before the integer 9223..., since the dot sorts before
    // digits.
    QCOMPARE(describe(columns),
             (QStringList{"i|i", "~pivot~-1|-1|number", "~pivot~18446744073709551615|18446744073709551615|number",
                          "~pivot~9.223372036854776e+18|9.223372036854776e+18|number",
                          "~pivot~9223372036854775808|9223372036854775808|number",
                          "~pivot~__total__|Total|number"}));
    // The total for -1 is 1 + (2^64 - 1) = 2^64, which fits no 64-bit integer and so becomes a
    // real. The other total, 2^63 + 1, still fits an unsigned integer and stays exact.
    QCOMPARE(describe(records),
             (QStringList{"i=-1, ~pivot~-1=1, ~pivot~18446744073709551615=None, "
                          "~pivot~9.223372036854776e+18=18446744073709551615, ~pivot~9223372036854775808=None, "
                          "~pivot~__total__=1.8446744073709552e+19",
                          "i=18446744073709551615, ~pivot~-1=None, ~pivot~18446744073709551615=9223372036854775808, "
                          "~pivot~9.223372036854776e+18=None, ~pivot~9223372036854775808=1, "
                          "~pivot~__total__=9223372036854775809"}));
    QCOMPARE(records[1].value(u"i").typeId(), int(QMetaType::ULongLong)); // the first row's value
    // Max must compare by true value: taken as signed, 2^64 - 1 would be -1 and lose to 1, and
    // 2^63 would also lose to 1.
    const RowList maxima = pivot_table(rows, "i", "c", "v", "max").second;
    QCOMPARE(quotedRepr(maxima[0].value(TOTAL_KEY)), QString("18446744073709551615"));
    QCOMPARE(quotedRepr(maxima[1].value(TOTAL_KEY)), QString("9223372036854775808"));
}

void TestPivot::fillAndTotals()
{
    const auto [columns, records] = pivot_table(salesRows(), "region", "year", "sales", "sum", true, -1);
    // The fill of -1 shows in the empty 2024 cell but does not enter the total, which stays 7 and
    // not 6.
    QCOMPARE(describe(records).last(), QString("region='South', ~pivot~2023=7, ~pivot~2024=-1, ~pivot~__total__=7"));
}

void TestPivot::withoutTotals()
{
    const auto [columns, records] = pivot_table(salesRows(), "region", "year", "sales", "sum", false);
    // The region column and one column for each of the two years.
    QCOMPARE(columns.size(), 3);
    for (const RowRecord &r : records)
        QVERIFY(!r.contains(TOTAL_KEY));
}

void TestPivot::countsMissingValues()
{
    RowList rows = salesRows();
    // This is South's only row for 2024, so the cell exists but holds nothing except none.
    rows.append(row({{"region", "South"}, {"year", 2024}})); // no sales
    const auto [columns, records] = pivot_table(rows, "region", "year", "sales", "count");
    QCOMPARE(describe(records),
             (QStringList{"region='North', ~pivot~2023=2, ~pivot~2024=1, ~pivot~__total__=3",
                          "region='South', ~pivot~2023=1, ~pivot~2024=1, ~pivot~__total__=2"}));
    // A cell whose rows all lack the value still calls the reducer instead of taking fill.
    const auto [c2, sums] = pivot_table(rows, "region", "year", "sales", "sum", true, "F");
    // The result is the integer 0, a sum over no numbers, and not the fill value "F".
    QCOMPARE(sums[1].value(vkey("2024")), QVariant(qint64(0)));
}

void TestPivot::averageTotal()
{
    const auto [columns, records] = pivot_table(salesRows(), "region", "year", "sales", "avg");
    // North: 2023 mean of 10 and 1, 2024 is 5; the total is the mean of 10, 5, 1.
    QCOMPARE(records[0].value(vkey("2023")), QVariant(5.5));
    // The mean of the two cells would be (5.5 + 5) / 2 = 5.25, so this fails if the total is built
    // from cell averages.
    QCOMPARE(records[0].value(TOTAL_KEY), QVariant(16.0 / 3.0));
}

void TestPivot::averageOfIntegers_data()
{
    // The exact sum over the count, rounded once to the nearest real, ties to even.
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<double>("expected");
    // Gives every literal the same 64-bit type, whatever type the compiler chooses for it.
    const auto i64 = [](qint64 v) { return QVariant(v); };
    // The mean is 2^53 + 1, halfway between 2^53 and 2^53 + 2, and goes to the even one, 2^53.
    // Rounding the sum first would turn 3 * 2^53 + 3 into 3 * 2^53 + 4, and a third of that rounds
    // to 2^53 + 2 instead.
    QTest::newRow("three of 2^53 + 1")
        << QVariantList{i64(9007199254740993), i64(9007199254740993), i64(9007199254740993)} << 9007199254740992.0;
    // Here the tie lies between 2^53 + 2 and 2^53 + 4 and goes upwards to the even one, so always
    // rounding down would fail.
    QTest::newRow("a tie to even, three of 2^53 + 3")
        << QVariantList{i64(9007199254740995), i64(9007199254740995), i64(9007199254740995)} << 9007199254740996.0;
    QTest::newRow("near -2^62, a sum of 64 bits")
        << QVariantList{i64(-4611686018427389811), i64(-4611686018427389760), i64(-4611686018427389385),
                        i64(-4611686018427389131), i64(-4611686018427388921)}
        << -4.6116860184273889e+18;
    // The sum is about 2.77e19, above the unsigned 64-bit limit of about 1.84e19, so a 64-bit sum
    // would wrap. Reals of this size are 1024 apart.
    QTest::newRow("near 2^63, a sum beyond 64 bits")
        << QVariantList{i64(9223372036854775570), i64(9223372036854771993), i64(9223372036854773767)}
        << 9.2233720368547738e+18;
}

void TestPivot::averageOfIntegers()
{
    QFETCH(QVariantList, values);
    QFETCH(double, expected);
    // Bucket x: every value in one cell; bucket y: the same values, half of them in a second
    // cell, so that the total is over two cells. Compared by text form, which is exact.
    RowList rows;
    for (int i = 0; i < values.size(); ++i) {
        rows.append(row({{"r", "x"}, {"c", "p"}, {"v", values[i]}}));
        // With three values, the first and third go to p and the second to q. Averaging the two
        // cell averages would give the second value too much weight.
        rows.append(row({{"r", "y"}, {"c", i % 2 ? "q" : "p"}, {"v", values[i]}}));
    }
    // The real is turned into text once and compared with all three results, so a difference in
    // the last place shows up.
    const QString want = realText(expected);
    const auto [columns, records] = pivot_table(rows, "r", "c", "v", "avg");
    QCOMPARE(records.size(), 2);
    QCOMPARE(textForm(records[0].value(vkey("p"))), want);
    QCOMPARE(textForm(records[0].value(TOTAL_KEY)), want);
    QCOMPARE(textForm(records[1].value(TOTAL_KEY)), want);
}

void TestPivot::noneAndNoneText()
{
    // none and the text 'None' are two column values; their cells must not overwrite each other.
    const RowList rows{row({{"i", "a"}, {"c", "None"}, {"v", 1}}), row({{"i", "a"}, {"c", none()}, {"v", 2}}),
                       row({{"i", "a"}, {"c", "x"}, {"v", 4}})};
    const auto [columns, records] = pivot_table(rows, "i", "c", "v");
    // Both columns want the key None. The text sorts first and takes the plain key; none comes
    // last and gets a NUL and 1 appended, shown as ~None~1. Its empty title also tells them apart.
    QCOMPARE(describe(columns), (QStringList{"i|i", "~pivot~None|None|number", "~pivot~x|x|number",
                                             "~pivot~None~1||number", "~pivot~__total__|Total|number"}));
    QCOMPARE(describe(records),
             (QStringList{"i='a', ~pivot~None=1, ~pivot~x=4, ~pivot~None~1=2, ~pivot~__total__=7"}));
    // Alone, the none column keeps the plain key.
    const auto [alone, r2] = pivot_table(RowList{rows[1]}, "i", "c", "v");
    // The suffix depends on a clash in the data at hand: without the text 'None' in the rows, none
    // takes the plain key.
    QCOMPARE(alone[1].value("key").toString(), vkey("None"));
}

void TestPivot::totalText()
{
    const RowList rows{row({{"i", "a"}, {"c", "__total__"}, {"v", 1}}), row({{"i", "a"}, {"c", "y"}, {"v", 2}})};
    // The column value __total__ gets its suffix in both rounds. Its key is kept free even without
    // totals, so cell keys do not change when totals are switched on or off.
    for (bool totals : {true, false}) {
        const auto [columns, records] = pivot_table(rows, "i", "c", "v", "sum", totals);
        QCOMPARE(describe(columns).mid(1, 2),
                 (QStringList{"~pivot~__total__~1|__total__|number", "~pivot~y|y|number"}));
        QCOMPARE(records[0].value(PIVOT_COL_PREFIX + "__total__" + QChar(0) + "1"), QVariant(1));
        // Without totals the plain key must be absent. Were the cell stored under it, a reader
        // would take that cell for a total.
        QCOMPARE(records[0].contains(TOTAL_KEY), totals);
        if (totals)
            QCOMPARE(records[0].value(TOTAL_KEY), QVariant(qint64(3)));
    }
}

void TestPivot::reducerErrors()
{
    try {
        pivot_table(salesRows(), "region", "year", "sales", "Median");
        // Reached only if the call above returned normally. Without it the test would pass when no
        // error is raised.
        QFAIL("no error");
    } catch (const ValueError &e) {
        QCOMPARE(e.message(), QString("unknown aggregate 'Median'"));
    }
    // An exception thrown inside a caller's reducer must come out of the pivot with its own type,
    // not wrapped or swallowed.
    const Reducer failing([](const QVariantList &) -> QVariant { throw KeyError("bad"); });
    QVERIFY_THROWS_EXCEPTION(KeyError, pivot_table(salesRows(), "region", "year", "sales", failing));
}

void TestPivot::functionReducer()
{
    // Records the arguments of each call, so the test checks what the reducer is given and how
    // often, beyond what it returns.
    QList<QVariantList> calls;
    const Reducer fn([&calls](const QVariantList &values) {
        calls.append(values);
        return QVariant(qint64(values.size() * 100));
    });
    RowList rows = salesRows();
    // Adds a North row for 2024 without sales. It must reach the reducer as none, both in its cell
    // [5, None] and in the total.
    rows.append(row({{"region", "North"}, {"year", 2024}}));
    const auto [columns, records] = pivot_table(rows, "region", "year", "sales", fn);
    // Buckets in order, each cell in column order, then the total; none values included.
    QCOMPARE(describe(RowList{RowRecord({{"calls", QVariant(QVariantList(calls.begin(), calls.end()))}})}),
             QStringList{"calls=[[10, 1], [5, None], [10, 5, 1, None], [7], [7]]"});
    // The reducer gives 100 per value and North has four rows. The expected calls also hold no
    // empty list for South in 2024, since a cell without rows takes the fill value without a call.
    QCOMPARE(records[0].value(TOTAL_KEY), QVariant(qint64(400)));
}

void TestPivot::readsOnce()
{
    const RowList rows = salesRows();
    int pulls = 0;
    int index = 0;
    // Counts every request for a row, including the one answered with the end of the stream.
    RowStream stream([&]() -> std::optional<RowRecord> {
        ++pulls;
        if (index < rows.size())
            return rows[index++];
        return std::nullopt;
    });
    const auto [columns, records] = pivot_table(std::move(stream), "region", "year", "sales");
    // Four rows and one end marker. A second pass, or a request after the end, would raise the
    // count.
    QCOMPARE(pulls, 5);
    QCOMPARE(records.size(), 2);
}

void TestPivot::matchesReference_data()
{
    QTest::addColumn<QVariant>("agg");
    QTest::addColumn<int>("levels");
    QTest::addColumn<int>("texts"); // > 0: index and column values from that many texts
    // Seven reducers, each with one and with two index keys. The sources of the values differ only
    // in the two rows added after the loop.
    for (const char *name : {"sum", "avg", "count", "min", "max", "first", "last"}) {
        QTest::newRow(qPrintable(QString(name) + " 1")) << QVariant(name) << 1 << 0;
        QTest::newRow(qPrintable(QString(name) + " 2")) << QVariant(name) << 2 << 0;
    }
    // Equal texts with and without shared characters are one value.
    QTest::newRow("sum texts 1") << QVariant("sum") << 1 << 60;
    QTest::newRow("last texts 2") << QVariant("last") << 2 << 12;
}

void TestPivot::matchesReference()
{
    QFETCH(QVariant, agg);
    QFETCH(int, levels);
    QFETCH(int, texts);
    // The fixed seed gives the same rows on each run.
    QRandomGenerator rng(11);
    // The pool mixes values that share a key (1 and "1") with near ones that do not (1.0 and
    // true). It leaves out the text 'None', because it holds none and the reference does not
    // separate their keys.
    const QVariantList pool{1, "1", 1.0, 2, true, "b", none(), 10, 9, "a"};
    QVariantList textPool;
    for (int t = 0; t < texts; ++t)
        textPool.append(QString("t%1").arg(t));
    RowList rows;
    for (int i = 0; i < (texts > 0 ? 1500 : 400); ++i) {
        RowRecord r({{"id", i}});
        for (const char *k : {"i", "j", "c", "v"}) {
            // The range is one larger than the pool: a pick of 10 lies past its end and leaves the
            // key out of the row.
            const int pick = int(rng.bounded(pool.size() + 1));
            if (texts > 0 && k != QLatin1String("v")) {
                // Shared texts, and every third one a copy of its own.
                const int t = int(rng.bounded(texts));
                // A freshly built text has the same characters as the pooled one but its own
                // storage, so grouping must go by content and not by address.
                r.setValue(k, i % 3 == 0 ? QVariant(QString("t%1").arg(t)) : textPool[t]);
            } else if (pick < pool.size()) { // else the row lacks the key
                r.setValue(k, k == QLatin1String("v") ? QVariant(int(rng.bounded(50)) - 10) : pool[pick]);
            }
        }
        rows.append(r);
    }
    const QStringList index = levels == 1 ? QStringList{"i"} : QStringList{"i", "j"};
    // A fill of "F" can be told from none in the result, so an empty cell is not mistaken for one
    // whose reducer returned none.
    const PivotResult got = pivot_table(rows, index, "c", "v", Reducer(agg), true, "F");
    const PivotResult want = referencePivot(rows, index, "c", "v", Reducer(agg), true, "F");
    QCOMPARE(describe(got.first), describe(want.first));
    QCOMPARE(describe(got.second), describe(want.second));
}

void TestPivot::typedColumnsMatchReference_data()
{
    // Row i's column value and value; stretches of rows of one type fill whole blocks of rows.
    QTest::addColumn<std::function<QVariant(int)>>("columnAt");
    QTest::addColumn<std::function<QVariant(int)>>("valueAt");
    // Two of these add up to 2^63, one more than a signed 64-bit integer can hold, so sums leave
    // the range after few rows.
    const qint64 big = qint64(1) << 62;
    // Nine column values, 0 to 8, by row number. The values paired with it further down can
    // therefore be tied to a column through i % 9.
    const auto days = [](int i) { return QVariant(qint64(i % 9)); };
    QTest::newRow("small integers, integers")
        << std::function<QVariant(int)>(days)
        << std::function<QVariant(int)>([](int i) { return QVariant(qint64(i % 23) - 11); });
    QTest::newRow("large and negative integers, integers beyond 64 bits")
        << std::function<QVariant(int)>(
               [big](int i) { return QVariant(i % 3 == 0 ? -qint64(i % 5) : big + i % 4); })
        << std::function<QVariant(int)>(
               [big](int i) { return QVariant(i % 5 == 4 ? -big : big + i); });
    QTest::newRow("reals, integers then reals")
        << std::function<QVariant(int)>([](int i) { return QVariant(0.5 * (i % 6)); })
        << std::function<QVariant(int)>([](int i) {
               // The first real arrives at row 1400 of 3000, when integer sums are already under
               // way and have to be carried over.
               return i < 1400 ? QVariant(qint64(i % 17)) : QVariant(0.1 * (i % 13));
           });
    QTest::newRow("texts and none, reals with NaN")
        << std::function<QVariant(int)>([](int i) {
               return i % 11 == 0 ? QVariant() : QVariant(QStringLiteral("k%1").arg(i % 7));
           })
        << std::function<QVariant(int)>([](int i) {
               // NaN turns up at rows 3, 92, 181 and so on, among ordinary reals, so its effect on
               // sums, minimum and maximum depends on its place in the row order.
               return i % 89 == 3 ? QVariant(std::numeric_limits<double>::quiet_NaN())
                                  : QVariant(0.75 * (i % 5));
           });
    QTest::newRow("small integers, unsigned above the signed range")
        << std::function<QVariant(int)>(days) << std::function<QVariant(int)>([](int i) {
               // Row 0 gives the largest signed integer itself and row 3 the first value above it;
               // the rows between are ordinary signed ones, so both integer types meet in the same
               // cells.
               return i % 3 == 0 ? QVariant(quint64(std::numeric_limits<qint64>::max()) + quint64(i))
                                 : QVariant(qint64(i));
           });
    // Column values first met after many buckets: the cells found so far move to wider rows.
    QTest::newRow("column values met late, integers")
        << std::function<QVariant(int)>(
               [](int i) { return QVariant(qint64(i < 2000 ? i % 5 : i % 200)); })
        << std::function<QVariant(int)>([](int i) { return QVariant(qint64(i % 31) - 7); });
    // Column 4 holds only none: its cells are filled with a sum of nothing.
    QTest::newRow("small integers, integers with none, bools and texts")
        << std::function<QVariant(int)>(days) << std::function<QVariant(int)>([](int i) {
               // The same condition picks column 4 in the column function, which is why that
               // column sees no other value.
               if (i % 9 == 4)
                   return QVariant();
               switch (i % 4) {
               case 1:
                   return QVariant(true);
               case 2:
                   return QVariant(QStringLiteral("x"));
               default:
                   return QVariant(qint64(i % 13));
               }
           });
    // Each cell's running sum goes beyond 64 bits and comes back to an integer.
    QTest::newRow("one column, sums that leave 64 bits and come back")
        << std::function<QVariant(int)>([](int) { return QVariant(qint64(0)); })
        << std::function<QVariant(int)>(
               [big](int i) { return QVariant((i / 30) % 4 < 2 ? big : -big); });
    // As many column values as rows: far more cells than rows.
    QTest::newRow("a column value per row, integers")
        << std::function<QVariant(int)>([](int i) { return QVariant(qint64(i)); })
        << std::function<QVariant(int)>([](int i) { return QVariant(qint64(i % 5)); });
}

void TestPivot::typedColumnsMatchReference()
{
    QFETCH(std::function<QVariant(int)>, columnAt);
    QFETCH(std::function<QVariant(int)>, valueAt);
    QVariantList cities;
    for (int c = 0; c < 30; ++c)
        cities.append(QString("city%1").arg(c));
    // One key list is built here and passed to every record, so all rows have the same layout.
    const RecordKeys keys(QStringList{"city", "c", "v"});
    RowList rows;
    for (int i = 0; i < 3000; ++i) {
        // 7 and 30 share no factor, so each stretch of 30 rows meets all 30 cities in a mixed
        // order.
        const int c = (i * 7) % 30;
        // Every seventh city is a text of its own (no shared characters).
        const QVariant city = i % 7 == 0 ? QVariant(QString("city%1").arg(c)) : cities[c];
        rows.append(RowRecord(keys, {city, columnAt(i), valueAt(i)}));
    }
    // One set of rows serves all seven reducers, so each column and value pattern is checked with
    // every one of them.
    for (const char *name : {"sum", "avg", "count", "min", "max", "first", "last"}) {
        const PivotResult got = pivot_table(rows, "city", "c", "v", Reducer(name), true, "F");
        const PivotResult want = referencePivot(rows, {"city"}, "c", "v", Reducer(name), true, "F");
        QCOMPARE(describe(got.first), describe(want.first));
        QCOMPARE(describe(got.second), describe(want.second));
    }
}

void TestPivot::manyBucketsMatchReference_data()
{
    // Row i's index values (the second one none for a single index key).
    QTest::addColumn<std::function<QVariant(int)>>("indexAt");
    QTest::addColumn<std::function<QVariant(int)>>("secondAt");
    QTest::addColumn<int>("rows");
    // An empty function converts to false; the test reads that as a single index key.
    const std::function<QVariant(int)> noSecond;
    // The largest, 3000, is ten times another: it follows "300" directly.
    QTest::newRow("a bucket per row, integers 0 .. 3000")
        << std::function<QVariant(int)>([](int i) { return QVariant(qint64(i * 7919 % 3001)); })
        << noSecond << 3001;
    QTest::newRow("negative, large and spread integers")
        << std::function<QVariant(int)>([](int i) {
               // Negative multiples of 37, values just above 2^40 and multiples of 1000003
               // alternate, so the integers are neither close together nor of one length.
               switch (i % 3) {
               case 0:
                   return QVariant(-qint64(i % 1000) * 37);
               case 1:
                   return QVariant((qint64(1) << 40) + i % 900);
               default:
                   return QVariant(qint64(i % 800) * 1000003);
               }
           })
        << noSecond << 3000;
    // "12" is the integer 12's value, "012" and "x12" are texts of their own.
    QTest::newRow("integers, their texts and other texts")
        << std::function<QVariant(int)>([](int i) {
               // In text order the negative numbers come first, then the texts starting with 0,
               // then those starting with other digits, then those starting with x. So "013"
               // stands before "1", although it is the larger number.
               switch (i % 5) {
               case 0:
                   return QVariant(QString::number(i % 700));
               case 1:
                   return QVariant(qint64(i % 700));
               case 2:
                   return QVariant(QStringLiteral("x%1").arg(i % 300));
               case 3:
                   return QVariant(QStringLiteral("0%1").arg(i % 40));
               default:
                   return QVariant(-qint64(i % 50));
               }
           })
        << noSecond << 3000;
    // Texts that are prefixes of others, sharing a long prefix, each third one a copy of its own.
    QTest::newRow("texts with a common prefix")
        << std::function<QVariant(int)>([](int i) {
               // 7 and 2600 share no factor: the first 2600 rows give distinct texts and the last
               // 400 repeat earlier ones. Texts such as customer-1 and customer-10 differ only in
               // length.
               const QString text = QStringLiteral("customer-") + QString::number(i * 7 % 2600);
               // Building from a pointer and a size copies the characters, so these texts share no
               // storage with others.
               return QVariant(i % 3 == 0 ? QString(text.constData(), text.size()) : text);
           })
        << noSecond << 3000;
    // Code-point order: a surrogate pair (U+1F600) after U+E000 and U+FFFF; NUL before all.
    QTest::newRow("texts of NUL, surrogates and private-use characters")
        << std::function<QVariant(int)>([](int i) {
               // Comparing UTF-16 units would put the surrogate pair, which starts at 0xD83D,
               // before 0xE000. By code point it belongs after 0xFFFF.
               static const QString pieces[] = {QString(QChar(0)), QStringLiteral("a"),
                                                QString(QChar(0xE000)), QString(QChar(0xFFFF)),
                                                QString::fromUtf16(u"\U0001F600"),
                                                QStringLiteral("z")};
               QString text;
               // Reads i as base-6 digits, lowest first, and takes one to five of them. Row 7
               // takes three digits, 1, 1 and 0, which gives two letters a and a NUL.
               for (int k = 0, v = i; k < 1 + i % 5; ++k, v /= 6)
                   text += pieces[v % 6];
               return QVariant(text);
           })
        << noSecond << 3000;
    QTest::newRow("reals, booleans and none")
        << std::function<QVariant(int)>([](int i) {
               // Every seventh row is none and the row after it a boolean; the rest are reals from
               // -40 in steps of 0.25.
               if (i % 7 == 0)
                   return QVariant();
               if (i % 7 == 1)
                   return QVariant(i % 2 == 0);
               return QVariant(0.25 * (i % 1100) - 40);
           })
        << noSecond << 3000;
    // 97 and 61 share no factor and 97 * 61 = 5917 exceeds 3000, so no pair of index values occurs
    // twice.
    QTest::newRow("two keys, a bucket per row")
        << std::function<QVariant(int)>([](int i) { return QVariant(qint64(i % 97)); })
        << std::function<QVariant(int)>([](int i) { return QVariant(QStringLiteral("s%1").arg(i % 61)); })
        << 3000;
}

// Many buckets (one per row or a few rows each) with keys of every kind, by every reducer.
void TestPivot::manyBucketsMatchReference()
{
    QFETCH(std::function<QVariant(int)>, indexAt);
    QFETCH(std::function<QVariant(int)>, secondAt);
    QFETCH(int, rows);
    const RecordKeys keys(QStringList{"i", "j", "c", "v"});
    RowList data;
    for (int i = 0; i < rows; ++i) {
        // Five texts and none as column values. None falls on rows 5, 16, 27 and so on, so the
        // none column is sparse and most buckets lack it.
        const QVariant column = i % 11 == 5 ? QVariant() : QVariant(QStringLiteral("k%1").arg(i * 13 % 5));
        // Values run from -40 to 56 with none on every 17th row, which lets count and sum differ
        // in which rows matter.
        const QVariant value = i % 17 == 0 ? QVariant() : QVariant(qint64(i * 31 % 97) - 40);
        data.append(RowRecord(keys, {indexAt(i), secondAt ? secondAt(i) : QVariant(), column, value}));
    }
    const QStringList index = secondAt ? QStringList{"i", "j"} : QStringList{"i"};
    // Sums like the named reducer but is passed as a function, so it receives lists of values.
    // None converts to 0 and leaves the sum unchanged.
    const Reducer sumOfList([](const QVariantList &values) {
        qint64 sum = 0;
        for (const QVariant &v : values)
            sum += v.toLongLong();
        return QVariant(sum);
    });
    for (const Reducer &agg : {Reducer("sum"), Reducer("count"), Reducer("min"), Reducer("avg"), sumOfList}) {
        const PivotResult got = pivot_table(data, index, "c", "v", agg, true, "F");
        const PivotResult want = referencePivot(data, index, "c", "v", agg, true, "F");
        QCOMPARE(describe(got.first), describe(want.first));
        QCOMPARE(describe(got.second), describe(want.second));
    }
    // A real met late leaves the summing of integers for the general path.
    data.append(RowRecord(keys, {indexAt(0), secondAt ? secondAt(0) : QVariant(), "k1", 0.5}));
    QCOMPARE(describe(pivot_table(data, index, "c", "v").second),
             describe(referencePivot(data, index, "c", "v", Reducer("sum"), true, QVariant()).second));
}

void TestPivot::manyBucketsInTextOrder_data()
{
    QTest::addColumn<QString>("index");
    QTest::addColumn<int>("buckets");
    QTest::newRow("a bucket per row") << "id" << 40000;
    // Names repeat after 20000 rows. As 20000 is not a multiple of 3, the two rows of a name have
    // different kinds, so each record has two filled cells and an empty one.
    QTest::newRow("two rows a bucket") << "name" << 20000;
}

// More buckets than a straightforward reference can check: the records come in text order of
// their index values and hold the sums of their rows' values.
void TestPivot::manyBucketsInTextOrder()
{
    QFETCH(QString, index);
    QFETCH(int, buckets);
    const int rows = 40000;
    const RecordKeys keys(QStringList{"id", "name", "kind", "qty"});
    QVariantList names;
    for (int k = 0; k < 20000; ++k)
        names.append(QStringLiteral("name%1").arg(k));
    RowList data;
    QHash<QString, QList<qint64>> sums; // per index text: the sums of kinds a, b, c and the total
    // Tells a kind without rows from one whose values add up to 0, which the sums alone cannot,
    // since a quantity may be 0.
    QHash<QString, QList<bool>> filled;
    for (int i = 0; i < rows; ++i) {
        // 7919 shares no factor with 40000, so the ids are 0 to 39999, each once, out of order.
        const QVariant id(qint64(i * 7919 % rows));
        // The cast is needed: 39999 * 104729 is about 4.19e9, beyond a 32-bit int.
        const QVariant &name = names[qint64(i) * 104729 % 20000];
        const int kind = i % 3;
        const qint64 qty = i * 31 % 97;
        data.append(RowRecord(keys, {id, name, QString(QChar(u'a' + kind)), qty}));
        const QString text = textForm(index == "id" ? id : name);
        // This reference stays valid while the next line inserts, because that insertion goes into
        // another hash.
        QList<qint64> &s = sums[text];
        QList<bool> &f = filled[text];
        // An empty list marks the first row of this text, and the slots must exist before they are
        // indexed below.
        if (s.isEmpty()) {
            s = {0, 0, 0, 0};
            f = {false, false, false};
        }
        s[kind] += qty;
        s[3] += qty;
        f[kind] = true;
    }
    for (const Reducer &agg : {Reducer("sum"), Reducer("max")}) {
        const auto [columns, records] = pivot_table(data, index, "kind", "qty", agg, true);
        // The index column, the three kinds and the total.
        QCOMPARE(columns.size(), 5);
        QCOMPARE(records.size(), buckets);
        QString previous;
        for (qsizetype r = 0; r < records.size(); ++r) {
            const QString text = textForm(records[r].value(index));
            // The strict comparison rules out duplicates as well as disorder. With the right
            // number of records, each index text then appears exactly once.
            QVERIFY2(r == 0 || compareTexts(previous, text) < 0, qPrintable(text));
            previous = text;
            // For max, only the size and order of the result are checked; the expected figures
            // gathered above are sums.
            if (agg.name() != QStringLiteral("sum"))
                continue;
            const QList<qint64> &s = sums[text];
            const QList<bool> &f = filled[text];
            for (int kind = 0; kind < 3; ++kind) {
                const QVariant cell = records[r].value(PIVOT_COL_PREFIX + QChar(u'a' + kind));
                // No fill was passed, so a kind without rows must be none and not 0.
                QCOMPARE(cell, f[kind] ? QVariant(s[kind]) : QVariant());
            }
            QCOMPARE(records[r].value(TOTAL_KEY), QVariant(s[3]));
        }
    }
}

// No index keys: every row falls in one bucket, whose record holds only the cells and the total.
void TestPivot::noIndexKeys()
{
    const RowList rows = salesRows();
    for (const char *agg : {"sum", "count"}) {
        // For sum, the single record holds 10 + 7 + 1 = 18 for 2023, 5 for 2024 and a total of 23.
        const PivotResult got = pivot_table(rows, QStringList(), "year", "sales", agg);
        const PivotResult want = referencePivot(rows, QStringList(), "year", "sales", Reducer(agg), true, QVariant());
        QCOMPARE(describe(got.first), describe(want.first));
        QCOMPARE(describe(got.second), describe(want.second));
        QCOMPARE(got.second.size(), 1);
    }
}

// The records of a large result lie in blocks taken for them, on both paths, and read as the
// reference's; the blocks go when the last record does, also when some records outlive the result.
void TestPivot::recordsGiveBackTheirMemory()
{
    const RecordKeys keys(QStringList{"id", "kind", "qty"});
    RowList data;
    for (int i = 0; i < 20000; ++i)
        data.append(RowRecord(keys, {qint64(i), QString(QChar(u'a' + i % 3)), qint64(i % 7)}));
    // Taken after the input rows are built, so blocks alive by then are part of the baseline and
    // only changes during the pivots count.
    const int before = detail::RecordBlocks::liveChunks();
    for (const char *agg : {"sum", "max"}) {
        // Declared outside the inner scope so that it outlives the result it is copied from.
        RowRecord kept;
        {
            const PivotResult result = pivot_table(data, "id", "kind", "qty", agg, true, "F");
            QCOMPARE(result.second.size(), 20000);
            QVERIFY(detail::RecordBlocks::liveChunks() > before);
            const PivotResult want = referencePivot(data, {"id"}, "kind", "qty", Reducer(agg), true, "F");
            QCOMPARE(describe(result.second), describe(want.second));
            // The copy keeps the block of its record in use after the result is gone.
            kept = result.second[12345];
        }
        // The result and the reference have been destroyed here. One block stays because of the
        // kept record, and the others must have been given back.
        QCOMPARE(detail::RecordBlocks::liveChunks(), before + 1);
        // Records are in text order, so the one at 12345 need not have that id, and the id is read
        // back from the record. Each id has one row, so its total is that row's quantity, id % 7,
        // under sum and max alike.
        QCOMPARE(kept.value(TOTAL_KEY), QVariant(qint64(textForm(kept.value(u"id")).toLongLong() % 7)));
        // Drops the last record in the block, after which the count must be back at the baseline.
        kept = RowRecord();
        QCOMPARE(detail::RecordBlocks::liveChunks(), before);
    }
}

// The moc file included below is needed because the Q_OBJECT class is defined in this source file
// and not in a header.
CORVEL_TEST_GUILESS_MAIN(TestPivot)
#include "tst_pivot.moc"
