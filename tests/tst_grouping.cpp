// Reducers, grouped outline construction, toggles and aggregate refresh.

#include "corvel/datatable/grouping.h"
#include "corvel/errors.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QRandomGenerator>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

using namespace corvel;

namespace {

// An invalid QVariant stands for a missing value. In groupKeys and mixedKeysMatchReference it also
// means that the row gets no cell at all for the key.
QVariant none() { return QVariant(); }
// Fixes the stored type to qint64. A plain literal such as 1 becomes an int variant, and several
// tests compare typeId() as well as the value.
QVariant i64(qint64 v) { return QVariant(v); }
QVariant u64(quint64 v) { return QVariant(v); }
const quint64 uint64Max = std::numeric_limits<quint64>::max();
// 2^63 is the first integer that no longer fits in qint64, and it has the same 64 bits as the
// smallest qint64. Tests use the pair to catch code that compares bits without looking at the
// sign.
const quint64 two63 = quint64(1) << 63;

RowRecord row(std::initializer_list<std::pair<QString, QVariant>> entries)
{
    return RowRecord(entries);
}

// One line per outline entry: "H<depth> <key>=<value> n=<count> +|- {aggregates}" for a header,
// "R <id>" for a data row.
QStringList dump(const Outline &outline)
{
    // Values are printed with textForm, without quotes, so the integer 1 and the text "1" look
    // alike in a header line; aggregates use quotedRepr and keep the difference. Comparisons that
    // need the difference in keys use shapeOf, which prints the quoted path.
    QStringList out;
    for (const OutlineEntry &entry : outline) {
        if (const GroupRow *h = entry.groupRow()) {
            QStringList aggs;
            for (const auto &e : h->aggregates)
                aggs.append(e.key + QLatin1Char('=') + quotedRepr(e.value));
            out.append(QStringLiteral("H%1 %2=%3 n=%4 %5 {%6}")
                           .arg(h->depth)
                           .arg(h->key, textForm(h->value))
                           .arg(h->count)
                           .arg(h->expanded ? QLatin1Char('+') : QLatin1Char('-'))
                           .arg(aggs.join(QStringLiteral(", "))));
        } else {
            out.append(QStringLiteral("R ") + textForm(entry.record()->value(u"id")));
        }
    }
    return out;
}

// Prints the outline as it is shown at this moment, so after a failed build it is still the one
// from before.
QStringList dump(const GroupingEngine &engine) { return dump(engine.visible()); }

// The index counts data rows as well as headers. The reference points into the engine's current
// outline, so a test that toggles or refreshes afterwards copies the GroupRow first. A wrong index
// type aborts the run, because the tests could not go on with a missing header.
const GroupRow &headerAt(const GroupingEngine &engine, int i)
{
    const GroupRow *h = engine.visible().at(i).groupRow();
    if (!h)
        qFatal("entry %d is not a header", i);
    return *h;
}

// The outline built the plain way: group level by level, flatten with the engine's collapse
// state. Used to check the engine's incremental outline after any sequence of operations.
struct RefGroup
{
    // The key is the _hkey form rather than the raw cell, so it can be appended to a GroupPath and
    // looked up in the engine. The rows are indices in row order.
    QVariant key;
    QList<int> rows;
};

// For cityRows() by city and kind, members 0, 1, 2 split into Oslo with 0, 2 and Rome with 1, and
// Oslo then splits into a with 0 and b with 2. The expanded flags come from the engine, so this
// checks the layout that follows from them, not whether the flags themselves are right.
void refFlatten(const RowList &rows, const QList<int> &members, const QStringList &keys, int depth,
                const GroupPath &parent, const GroupingEngine &engine, QStringList &out)
{
    QList<RefGroup> groups;
    for (int r : members) {
        // A list or a map has no hash of its own; _hkey replaces it by a comparable pair, so equal
        // lists meet in one group here as they do in the engine.
        const QVariant hk = GroupingEngine::_hkey(rows[r].value(keys[depth]));
        // A plain search with valuesEqual, independent of hashes and integer lookups. Its cost
        // grows with rows times groups, and a new group goes to the end, which gives the order of
        // first appearance.
        auto it = std::find_if(groups.begin(), groups.end(),
                               [&](const RefGroup &g) { return valuesEqual(g.key, hk); });
        if (it == groups.end())
            groups.append(RefGroup{hk, {r}});
        else
            it->rows.append(r);
    }
    for (const RefGroup &g : groups) {
        GroupPath path = parent;
        path.append(g.key);
        // The path has to be complete, parents included, because the same inner value may be open
        // under one parent and closed under another.
        const bool expanded = engine.isExpanded(path);
        out.append(QStringLiteral("H%1 %2 n=%3 %4")
                       .arg(depth)
                       .arg(quotedRepr(QVariant(path)))
                       .arg(g.rows.size())
                       .arg(expanded ? QLatin1Char('+') : QLatin1Char('-')));
        // A closed group contributes its header alone, but its count still covers the hidden rows.
        if (!expanded)
            continue;
        if (depth + 1 < keys.size()) {
            refFlatten(rows, g.rows, keys, depth + 1, path, engine, out);
        } else {
            for (int r : g.rows)
                out.append(QStringLiteral("R ") + textForm(rows[r].value(u"id")));
        }
    }
}

// Starts the recursion with every row index at depth 0 and an empty parent path. keys must hold at
// least one name, since refFlatten reads keys[depth] as soon as there is a row.
QStringList refOutline(const RowList &rows, const QStringList &keys, const GroupingEngine &engine)
{
    QList<int> all;
    for (int i = 0; i < rows.size(); ++i)
        all.append(i);
    QStringList out;
    refFlatten(rows, all, keys, 0, GroupPath(), engine, out);
    return out;
}

QStringList shapeOf(const GroupingEngine &engine)
{
    // Writes the same line format as refFlatten, with the full path and without aggregates, so the
    // two lists can be compared directly. Counts and flags are taken from the headers themselves,
    // which exposes a header that was not renewed after a toggle.
    QStringList out;
    for (const OutlineEntry &entry : engine.visible()) {
        if (const GroupRow *h = entry.groupRow())
            out.append(QStringLiteral("H%1 %2 n=%3 %4")
                           .arg(h->depth)
                           .arg(quotedRepr(QVariant(h->path)))
                           .arg(h->count)
                           .arg(h->expanded ? QLatin1Char('+') : QLatin1Char('-')));
        else
            out.append(QStringLiteral("R ") + textForm(entry.record()->value(u"id")));
    }
    return out;
}

// r1 (Oslo, a, 1), r2 (Rome, a, 2), r3 (Oslo, b, 3).
RowList cityRows()
{
    // The Oslo rows are not adjacent, so grouping has to bring r3 in front of r2. The sums of n
    // are 4 for Oslo and 2 for Rome.
    return {row({{"id", 1}, {"city", "Oslo"}, {"kind", "a"}, {"n", 1}}),
            row({{"id", 2}, {"city", "Rome"}, {"kind", "a"}, {"n", 2}}),
            row({{"id", 3}, {"city", "Oslo"}, {"kind", "b"}, {"n", 3}})};
}

// A sum that raises on its call number failAt, counting its calls in calls.
Reducer failingSum(int &calls, const int &failAt)
{
    // Both variables are captured by reference: a test resets calls and moves failAt between
    // operations, and both must outlive the reducer. Calls are numbered from 0, so failAt = 2
    // fails on the third one and -1 on none. The call that throws is counted too.
    return Reducer([&calls, &failAt](const QVariantList &values) -> QVariant {
        if (calls++ == failAt)
            throw ValueError("reducer failed");
        qint64 s = 0;
        for (const QVariant &v : values)
            s += v.toLongLong();
        return s;
    });
}

} // namespace

// The tests compare GroupingEngine with two independent answers: refOutline for the order, counts
// and flags of the outline, and corvel::aggregate over a group's rows for its figures. setRows
// builds from rows in row order, toggles change what is shown, and recomputeAggregates folds again
// in outline order, so expected values for sums of reals, first and last depend on which of these
// ran. Failing reducers check what state an interrupted build or refresh leaves.
class TestGrouping : public QObject
{
    Q_OBJECT

private slots:
    // ---- reducers ----
    void aggregators();
    // Qt Test pairs a slot ending in _data with the slot of the same name without it; the latter
    // then runs once for each row.
    void aggregate_data();
    void aggregate();
    void averageOfIntegers_data();
    void averageOfIntegers();
    void averageOfRandomIntegers();
    void aggregateUnknown_data();
    void aggregateUnknown();
    void aggregateFunction();
    void aggregateSpecOrder();

    // ---- outline construction ----
    void groupRowRepr();
    void groupRowMetaType();
    void workedExample();
    void groupKeys_data();
    void groupKeys();
    void unhashableValues();
    void nanFormsOneGroup();
    void bigUnsignedAggregates();
    void innerGroupsByFirstAppearance();
    void noRows();
    void titlesAndEmptySpec();
    void recordsAreShared();
    void outlineCopiesStayValid();
    void keysAreCopied();
    void setRowsExpandsEverything();
    void setRowsWithoutKeys();
    void setRowsUnknownReducer();
    void setRowsFunctionFails();

    // ---- toggles and refresh ----
    void planInnermost();
    void planOuterHonoursSubgroups();
    void planNone();
    void applyUnknownPath();
    void toggleHiddenSubgroup();
    void setAllExpanded();
    void randomToggles();
    void toggleAfterFailedBuild();
    void recomputeAfterEdit();
    void recomputeKeepsMembership();
    void recomputeOrder();
    void recomputeFails();
    void toggleAfterFailedRefresh_data();
    void toggleAfterFailedRefresh();
    void manyRowsMatchReference_data();
    void manyRowsMatchReference();
    void typedBlocksMatchReference_data();
    void typedBlocksMatchReference();
    void typedBlocksRefreshMatchReference_data();
    void typedBlocksRefreshMatchReference();
    void mixedKeysMatchReference_data();
    void mixedKeysMatchReference();
    void rowOrderMatchesReference_data();
    void rowOrderMatchesReference();
    void integerTalliesMatchReference_data();
    void integerTalliesMatchReference();
    void headersShareTheirGroupsMap();
};

// ---- reducers ----

void TestGrouping::aggregators()
{
    QStringList names;
    for (QStringView name : AGGREGATORS)
        names.append(name.toString());
    // The order is part of what is checked, and avg and mean are separate names for the same
    // average.
    QCOMPARE(names, (QStringList{"sum", "avg", "mean", "count", "min", "max", "first", "last"}));
}

void TestGrouping::aggregate_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QVariant>("expected");

    // The largest qint64, 2^63 - 1, so adding 1 leaves the signed range.
    const qint64 big = std::numeric_limits<qint64>::max();
    QTest::newRow("sum nothing") << QVariant("sum") << QVariantList{} << i64(0);
    QTest::newRow("sum nones") << QVariant("sum") << QVariantList{none(), none()} << i64(0);
    QTest::newRow("sum no numbers") << QVariant("sum") << QVariantList{none(), "x", true} << i64(0);
    // true equals 1 as a key and in comparisons, yet a sum does not count it: true, true, 1 gives
    // 1.
    QTest::newRow("sum skips booleans") << QVariant("sum") << QVariantList{true, true, 1} << i64(1);
    QTest::newRow("sum int real") << QVariant("sum") << QVariantList{1, 2.5} << QVariant(3.5);
    QTest::newRow("sum ints") << QVariant("sum") << QVariantList{1, 2} << i64(3);
    QTest::newRow("sum real zero") << QVariant("sum") << QVariantList{0.0} << QVariant(0.0);
    QTest::newRow("sum real then ints") << QVariant("sum") << QVariantList{0.5, 1, 2} << QVariant(3.5);
    QTest::newRow("sum mixed widths") << QVariant("sum") << QVariantList{int(2), qint64(3), uint(4)} << i64(9);
    // The running total passes 2^63 after the second value and returns with the third. The exact
    // integer is expected, so an intermediate overflow must not turn the result into a real.
    QTest::newRow("sum wide comes back") << QVariant("sum") << QVariantList{big, 1, -1} << i64(big);
    // Signed inputs alone do not produce an unsigned result: 2^64 - 2 would fit in quint64, but
    // the expected answer is a real. With an unsigned value among the inputs, as in "sum unsigned
    // and signed", the same total stays an exact quint64.
    QTest::newRow("sum beyond 64 bits") << QVariant("sum") << QVariantList{big, big} << QVariant(2.0 * double(big));
    // Sums over 64-bit unsigned integers stay exact while they fit in 64 unsigned bits.
    QTest::newRow("sum uint64 max") << QVariant("sum") << QVariantList{u64(uint64Max)} << u64(uint64Max);
    // Three times 2^62 is 13835058055282163712, above the signed limit and below the unsigned one.
    QTest::newRow("sum unsigned into the unsigned range")
        << QVariant("sum") << QVariantList{u64(two63 / 2), u64(two63 / 2), u64(two63 / 2)} << u64(3 * (two63 / 2));
    QTest::newRow("sum unsigned and signed")
        << QVariant("sum") << QVariantList{big, u64(two63), i64(-1)} << u64(uint64Max - 1);
    // 2^64 - 1 minus 2^63 is 2^63 - 1, which fits in qint64 again, and so the result has the
    // signed type in spite of the unsigned input.
    QTest::newRow("sum unsigned comes back")
        << QVariant("sum") << QVariantList{u64(uint64Max), i64(std::numeric_limits<qint64>::min())} << i64(big);
    QTest::newRow("sum unsigned beyond 64 bits")
        << QVariant("sum") << QVariantList{u64(uint64Max), u64(1)} << QVariant(18446744073709551616.0);
    QTest::newRow("sum unsigned then real") << QVariant("sum") << QVariantList{u64(two63), 0.5} << QVariant(9223372036854775808.5);
    QTest::newRow("avg unsigned") << QVariant("avg") << QVariantList{u64(uint64Max), u64(uint64Max - 2)}
                                  << QVariant(18446744073709551614.0);
    QTest::newRow("max unsigned") << QVariant("max") << QVariantList{u64(uint64Max), i64(1)} << u64(uint64Max);
    QTest::newRow("max of two unsigned") << QVariant("max") << QVariantList{u64(two63), u64(uint64Max), i64(5)} << u64(uint64Max);
    QTest::newRow("min unsigned") << QVariant("min") << QVariantList{u64(uint64Max), i64(5)} << i64(5);
    // Both numbers lie above the signed range. Read as signed bits, the unsigned maximum would be
    // -1 and would win the minimum.
    QTest::newRow("min unsigned vs real") << QVariant("min") << QVariantList{u64(uint64Max), 1.8e19} << QVariant(1.8e19);
    QTest::newRow("max unsigned vs real") << QVariant("max") << QVariantList{1.8e19, u64(uint64Max)} << u64(uint64Max);
    // Character variants count as the integers they hold: 65 + 66 + 67 = 198.
    QTest::newRow("sum characters") << QVariant("sum")
                                    << QVariantList{QVariant::fromValue(char16_t('A')), QVariant::fromValue(char32_t('B')),
                                                    QVariant::fromValue(char('C'))}
                                    << i64(198);
    QTest::newRow("avg characters") << QVariant("avg")
                                    << QVariantList{QVariant::fromValue(char16_t('A')), QVariant::fromValue(char16_t('B'))}
                                    << QVariant(65.5);
    // The first and the last value both equal 66. The first one is kept, with its char16_t type,
    // because a pick returns the value itself and no converted number.
    QTest::newRow("max characters") << QVariant("max")
                                    << QVariantList{QVariant::fromValue(char16_t('B')), QVariant::fromValue(char32_t('A')), 66}
                                    << QVariant::fromValue(char16_t('B'));
    // Names of reducers are matched without regard to case.
    QTest::newRow("SUM") << QVariant("SUM") << QVariantList{1} << i64(1);
    QTest::newRow("Sum") << QVariant("Sum") << QVariantList{2, 3} << i64(5);
    QTest::newRow("avg") << QVariant("avg") << QVariantList{2, 4} << QVariant(3.0);
    // An average without numbers is none, whereas a sum without numbers is 0.
    QTest::newRow("avg no numbers") << QVariant("avg") << QVariantList{none(), "x"} << none();
    QTest::newRow("avg skips others") << QVariant("avg") << QVariantList{1, true, "x", none(), 2} << QVariant(1.5);
    QTest::newRow("mean") << QVariant("mean") << QVariantList{2, 4} << QVariant(3.0);
    // count includes nones, unlike the other named reducers, which pass over them.
    QTest::newRow("count nones") << QVariant("count") << QVariantList{none(), none()} << i64(2);
    QTest::newRow("count nothing") << QVariant("count") << QVariantList{} << i64(0);
    QTest::newRow("min") << QVariant("min") << QVariantList{3, none(), 1} << i64(1);
    QTest::newRow("max texts") << QVariant("max") << QVariantList{"b", "a"} << QVariant("b");
    QTest::newRow("min by code point") << QVariant("min") << QVariantList{"a", "B"} << QVariant("B");
    // A number and a text have no order between them, so the result is none rather than one of the
    // two. A single such value is enough, even after comparable ones, as the next row shows.
    QTest::newRow("min unorderable") << QVariant("min") << QVariantList{1, "a"} << none();
    QTest::newRow("max unorderable late") << QVariant("max") << QVariantList{1, 2, "a", 3} << none();
    QTest::newRow("max nones") << QVariant("max") << QVariantList{none(), none()} << none();
    // 1, true and 1.0 compare equal; a later equal value does not replace the first.
    QTest::newRow("max first of equals") << QVariant("max") << QVariantList{1, true, 1.0} << i64(1);
    QTest::newRow("min first of equals") << QVariant("min") << QVariantList{1.0, 1, true} << QVariant(1.0);
    QTest::newRow("min booleans") << QVariant("min") << QVariantList{true, false} << QVariant(false);
    QTest::newRow("first") << QVariant("first") << QVariantList{none(), 5, 6} << i64(5);
    QTest::newRow("last") << QVariant("last") << QVariantList{5, 6, none()} << i64(6);
    QTest::newRow("first nones") << QVariant("first") << QVariantList{none(), none()} << none();
    QTest::newRow("last nones") << QVariant("last") << QVariantList{none()} << none();
}

void TestGrouping::aggregate()
{
    QFETCH(QVariant, name);
    QFETCH(QVariantList, values);
    QFETCH(QVariant, expected);
    const QVariantList before = values;
    const QVariant got = corvel::aggregate(Reducer(name), values);
    // The kind is compared first, because values that count as equal, such as 1 and true, may be
    // of different kinds.
    QCOMPARE(valueKind(got), valueKind(expected));
    QVERIFY2(isNone(expected) ? isNone(got) : valuesEqual(got, expected), qPrintable(textForm(got)));
    // Computed numbers are qint64, quint64 or double; picked values are the values themselves.
    const QString kind = Reducer(name).name();
    // Computed results must have exactly the expected type. A pick is compared with the matching
    // input instead: for "min" the table expects a qint64 1, while the list holds 1 as an int, and
    // the int is what must come back.
    if (kind == "sum" || kind == "avg" || kind == "mean" || kind == "count")
        QCOMPARE(got.typeId(), expected.typeId());
    else if (!isNone(expected))
        QCOMPARE(got.typeId(), values.at(values.indexOf(got)).typeId());
    QCOMPARE(values.size(), before.size());
}

void TestGrouping::averageOfIntegers_data()
{
    // The exact sum over the count, rounded once to the nearest real, ties to even.
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<double>("expected");
    // Hides the record helper of the same name within this function; here a row is a line of the
    // test table.
    const auto row = [](const char *name, const QVariantList &values, double expected) {
        QTest::newRow(name) << values << expected;
    };
    const QVariant min64 = i64(std::numeric_limits<qint64>::min());
    // The mean is 2^53 + 1, halfway between the reals 2^53 and 2^53 + 2. The tie goes to the one
    // whose last bit is 0, which is 2^53.
    row("three of 2^53 + 1", {i64(9007199254740993), i64(9007199254740993), i64(9007199254740993)}, 9007199254740992);
    row("three of -(2^53 + 1)", {i64(-9007199254740993), i64(-9007199254740993), i64(-9007199254740993)}, -9007199254740992);
    // 2^53 + 3 lies halfway between 2^53 + 2 and 2^53 + 4; the even choice is now the upper one,
    // so always rounding down would fail here.
    row("a tie to even, three of 2^53 + 3", {i64(9007199254740995), i64(9007199254740995), i64(9007199254740995)}, 9007199254740996);
    // Half of 2^53 + 1 is 2^52 + 0.5, and reals there are 1 apart, so the tie goes down to 2^52.
    row("a tie to even, 2^53 and 1", {i64(9007199254740992), i64(1)}, 4503599627370496);
    row("seven near 2^53", {i64(9007199254741037), i64(9007199254741036), i64(9007199254741027), i64(9007199254741036),
                            i64(9007199254741044), i64(9007199254741036), i64(9007199254741014)}, 9007199254741032);
    // Reals of this size are 0.25 apart. The exact quotient ends in 284.714 and rounds to 284.75.
    // Rounding the sum to 2^53 before the division would give 284.571 and then 284.5, so the sum
    // has to stay exact up to the single rounding.
    row("one beyond 2^53 among zeros", {i64(9007199254740993), 0, 0, 0, 0, 0, 0}, 1286742750677284.8);
    row("mixed widths", {int(1), uint(2), i64(9007199254740992)}, 3002399751580331.5);
    row("near 2^61, a sum of 64 bits", {i64(2305843009213694080), i64(2305843009213694074), i64(2305843009213694373)},
        2.305843009213694e+18);
    row("near -2^62, a sum of 64 bits", {i64(-4611686018427389811), i64(-4611686018427389760), i64(-4611686018427389385),
                                         i64(-4611686018427389131), i64(-4611686018427388921)}, -4.6116860184273889e+18);
    row("near 2^63, a sum beyond 64 bits", {i64(9223372036854775570), i64(9223372036854771993), i64(9223372036854773767)},
        9.2233720368547738e+18);
    row("near -2^63, a sum beyond 64 bits", {i64(-9223372036854774317), i64(-9223372036854772618), i64(-9223372036854774501)},
        -9.2233720368547738e+18);
    row("six near 2^63", {i64(9223372036854773221), i64(9223372036854774294), i64(9223372036854771865),
                          i64(9223372036854771936), i64(9223372036854774365), i64(9223372036854775341)}, 9.2233720368547738e+18);
    // The sum is three times -2^63 and needs more than 64 bits, while the average itself is
    // exactly -2^63.
    row("three of -2^63", {min64, min64, min64}, -9223372036854775808.0);
    row("three of uint64 max", {u64(uint64Max), u64(uint64Max), u64(uint64Max)}, 18446744073709551616.0);
    row("thirds", {1, 2, 2}, 5.0 / 3.0);
    row("negative thirds", {-1, -2, -2}, -5.0 / 3.0);
}

void TestGrouping::averageOfIntegers()
{
    QFETCH(QVariantList, values);
    QFETCH(double, expected);
    // Compared by text form: the shortest text that reads back is one per real, and QCOMPARE
    // would compare reals only roughly.
    const QString want = realText(expected);
    for (const char *name : {"avg", "mean"}) {
        const QVariant got = corvel::aggregate(Reducer(name), values);
        QCOMPARE(got.typeId(), int(QMetaType::Double));
        QCOMPARE(textForm(got), want);
    }
    // The headers of the engine, built and refreshed: an outer group made of its subgroups' sums
    // and one over a column of qint64 only, and a group whose column also holds texts, which the
    // average skips.
    RowList rows;
    // Each value goes into group a and, once more, into group b, where the additional texts form
    // the sub-group h = 2. For the values 1, 2, 2 the sub-groups h = 0 and h = 1 average 1.5 and
    // 2; averaging those would give 1.75, so the outer 5/3 requires sums and counts to be carried
    // upwards.
    for (int i = 0; i < values.size(); ++i) {
        rows.append(row({{"id", i}, {"g", "a"}, {"h", i % 2}, {"v", values[i]}}));
        rows.append(row({{"id", 100 + i}, {"g", "b"}, {"h", i % 2}, {"v", values[i]}}));
        rows.append(row({{"id", 200 + i}, {"g", "b"}, {"h", 2}, {"v", "text"}}));
    }
    GroupingEngine engine({"g", "h"}, {{"v", "avg"}});
    engine.setRows(rows);
    // Collects the averages of the outermost headers alone, in outline order: first a, then b.
    const auto outerAverages = [&] {
        QStringList out;
        for (const OutlineEntry &entry : engine.visible()) {
            const GroupRow *h = entry.groupRow();
            if (h && h->depth == 0)
                out.append(textForm(h->aggregates.value(u"v")));
        }
        return out;
    };
    QCOMPARE(outerAverages(), (QStringList{want, want}));
    // The refresh takes the values sub-group by sub-group, in another order than the build. Exact
    // integer sums do not depend on the order, so the same texts are expected.
    engine.recomputeAggregates();
    QCOMPARE(outerAverages(), (QStringList{want, want}));
    // With one level there are no sub-groups to combine, so the average comes straight from the
    // rows.
    GroupingEngine flat({"g"}, {{"v", "mean"}});
    flat.setRows(rows);
    QCOMPARE(textForm(headerAt(flat, 0).aggregates.value(u"v")), want);
    flat.recomputeAggregates();
    QCOMPARE(textForm(headerAt(flat, 0).aggregates.value(u"v")), want);
}

void TestGrouping::averageOfRandomIntegers()
{
    // Every answer checked in exact arithmetic: the exact quotient lies within the halfway points
    // to the neighbouring reals, and on one of them only when the answer's last bit is 0.
    __extension__ typedef __int128 Int128;
    // The fixed seed gives the same trials in each run, so a failure can be repeated.
    QRandomGenerator random(20261219);
    int checked = 0;
    for (int trial = 0; trial < 20000; ++trial) {
        const int n = 2 + int(random.bounded(8));
        const int shape = trial % 3;
        QVariantList values;
        Int128 sum = 0;
        for (int i = 0; i < n; ++i) {
            qint64 v = qint64(random.generate64());
            if (shape == 1) // near 2^53, where one rounding of the sum already loses bits
                v = (qint64(1) << 53) + qint64(random.bounded(1024)) - 512;
            else if (shape == 2 && trial % 2) // all of one sign: sums beyond 64 bits
                v = v == std::numeric_limits<qint64>::min() ? v : -std::abs(v);
            else if (shape == 2)
                v = v == std::numeric_limits<qint64>::min() ? std::numeric_limits<qint64>::max() : std::abs(v);
            values.append(i64(v));
            sum += v;
        }
        const Int128 two53 = Int128(1) << 53;
        // Below 2^53 in size, the sum and the count are both exact reals, and a single IEEE
        // division already rounds correctly.
        if (sum > -two53 && sum < two53)
            continue; // two exact operands: one division, nothing to check
        const double r = corvel::aggregate(Reducer("avg"), values).toDouble();
        // The neighbouring reals on either side. An answer is correctly rounded when the exact
        // quotient is no farther away than the midpoints towards them.
        const double lo = std::nextafter(r, -HUGE_VAL), hi = std::nextafter(r, HUGE_VAL);
        // |r| >= 2^53 / 9 here, so 16 r and its neighbours are integers.
        const Int128 R = Int128(r * 16), L = Int128(lo * 16), H = Int128(hi * 16);
        // The lower midpoint is (R + L) / 32. Requiring it to be at most sum / n and multiplying
        // both sides by 32 n gives (R + L) n <= 32 sum, without a division; the upper midpoint
        // works alike.
        const Int128 twice = 32 * sum;
        int exponent = 0;
        // frexp scales r to between 0.5 and 1, and ldexp by 53 turns that into the 53-bit integer
        // significand, whose lowest bit decides a tie.
        const bool even = (qint64(std::ldexp(std::frexp(std::fabs(r), &exponent), 53)) & 1) == 0;
        const Int128 low = (R + L) * n, high = (R + H) * n;
        QVERIFY2(low <= twice && twice <= high, qPrintable(textForm(values) + " gave " + realText(r)));
        if (twice == low || twice == high)
            QVERIFY2(even, qPrintable(textForm(values) + " gave " + realText(r) + " on a tie"));
        ++checked;
    }
    // Guards against a change that makes the loop skip its trials: without it, a test that checked
    // nothing would pass.
    QVERIFY(checked > 10000);
}

void TestGrouping::aggregateUnknown_data()
{
    QTest::addColumn<QVariant>("name");
    QTest::addColumn<QString>("message");
    // The name is not trimmed, so a leading blank makes it unknown. The message quotes the name as
    // it was given, which the row with the capital M also checks.
    QTest::newRow("leading blank") << QVariant(" sum") << QString("unknown aggregate ' sum'");
    QTest::newRow("median") << QVariant("median") << QString("unknown aggregate 'median'");
    QTest::newRow("Median kept") << QVariant("Median") << QString("unknown aggregate 'Median'");
    QTest::newRow("average") << QVariant("average") << QString("unknown aggregate 'average'");
    // A name that is no text appears in the message without quotes.
    QTest::newRow("none") << QVariant() << QString("unknown aggregate None");
    QTest::newRow("number") << QVariant(3) << QString("unknown aggregate 3");
}

void TestGrouping::aggregateUnknown()
{
    QFETCH(QVariant, name);
    QFETCH(QString, message);
    // The name is checked whether or not there are values to reduce, so an empty list must raise
    // the same error.
    for (const QVariantList &values : {QVariantList{}, QVariantList{1, none()}}) {
        try {
            corvel::aggregate(Reducer(name), values);
            QFAIL("no error");
        } catch (const ValueError &e) {
            QCOMPARE(e.message(), message);
        }
    }
}

void TestGrouping::aggregateFunction()
{
    // The list is recorded so that the test can check what the function is given. A none is passed
    // on to it, unlike with the named reducers that skip nones.
    QVariantList seen;
    const Reducer fn([&seen](const QVariantList &values) {
        seen = values;
        return QVariant(QStringLiteral("answer"));
    });
    QVERIFY(fn.isFunction());
    const QVariantList values{1, none()};
    QCOMPARE(corvel::aggregate(fn, values), QVariant("answer"));
    QCOMPARE(seen.size(), 2);
    QCOMPARE(seen[0], QVariant(1));
    QVERIFY(isNone(seen[1]));
    seen.append(7); // the function's list is its own
    QCOMPARE(values.size(), 2);

    // An exception of the function reaches the caller with its own type; it is not turned into the
    // ValueError of an unknown name.
    const Reducer failing([](const QVariantList &) -> QVariant { throw KeyError("boom"); });
    QVERIFY_THROWS_EXCEPTION(KeyError, corvel::aggregate(failing, {1}));
}

void TestGrouping::aggregateSpecOrder()
{
    // Entries keep the order of insertion, which sets the order of the aggregates in a header and
    // the order in which they are computed. Replacing b leaves it in first place, and find gives a
    // null pointer for an absent key.
    AggregateSpec spec{{"b", "sum"}, {"a", "max"}};
    spec.insert("c", "count");
    spec.insert("b", "avg"); // replaced in place
    QCOMPARE(spec.keys(), (QStringList{"b", "a", "c"}));
    QCOMPARE(spec.find(u"b")->name(), QString("avg"));
    QVERIFY(!spec.find(u"z"));
    QVERIFY(spec.remove(u"a"));
    QCOMPARE(spec.keys(), (QStringList{"b", "c"}));
}

// ---- outline construction ----

void TestGrouping::groupRowRepr()
{
    // The fields are depth, key, title, value, count, aggregates, path and expanded. The
    // representation leaves out the title, the aggregates and the path.
    GroupRow h{0, "city", "City", "Oslo", 3, RowRecord(), GroupPath{"Oslo"}, true};
    QCOMPARE(quotedRepr(h), QString("GroupRow(depth=0, key='city', value='Oslo', count=3, expanded=True)"));
    // A key that contains an apostrophe is put in double quotes, and a missing value prints as
    // None without quotes.
    h = GroupRow{2, "it's", "t", QVariant(), 1, RowRecord(), GroupPath{}, false};
    QCOMPARE(quotedRepr(h), QString("GroupRow(depth=2, key=\"it's\", value=None, count=1, expanded=False)"));
}

void TestGrouping::groupRowMetaType()
{
    GroupingEngine engine({"city"}, {{"n", "sum"}});
    engine.setRows(cityRows());
    // The header must survive the way into a QVariant and back with its value, count and aggregate
    // map.
    const QVariant v = QVariant::fromValue(headerAt(engine, 0));
    QVERIFY(v.canConvert<GroupRow>());
    const GroupRow h = v.value<GroupRow>();
    QCOMPARE(h.value, QVariant("Oslo"));
    QCOMPARE(h.count, qint64(2));
    QCOMPARE(h.aggregates.value(u"n"), i64(4));
}

void TestGrouping::workedExample()
{
    const RowList rows = cityRows();
    // Only city has a title, so headers of kind fall back to the key itself.
    GroupingEngine engine({"city", "kind"}, {{"n", "sum"}}, {{"city", "City"}});
    engine.setRows(rows);
    QCOMPARE(dump(engine), (QStringList{
                               "H0 city=Oslo n=2 + {n=4}",
                               "H1 kind=a n=1 + {n=1}",
                               "R 1",
                               "H1 kind=b n=1 + {n=3}",
                               "R 3",
                               "H0 city=Rome n=1 + {n=2}",
                               "H1 kind=a n=1 + {n=2}",
                               "R 2",
                           }));
    QCOMPARE(headerAt(engine, 0).path, (GroupPath{"Oslo"}));
    QCOMPARE(headerAt(engine, 1).path, (GroupPath{"Oslo", "a"}));
    QCOMPARE(headerAt(engine, 0).keyTitle, QString("City"));
    QCOMPARE(headerAt(engine, 1).keyTitle, QString("kind"));
    // Sub-groups are listed before their parent. The same order governs a refresh, and the tests
    // that fail a refresh halfway count their calls by it.
    QCOMPARE(engine._nodePaths(),
             (QList<GroupPath>{{"Oslo", "a"}, {"Oslo", "b"}, {"Oslo"}, {"Rome", "a"}, {"Rome"}}));
    // The outline holds the caller's records themselves, and the group shares its map.
    QVERIFY(engine.visible()[2].record()->isSame(rows[0]));
    QVERIFY(engine.visible()[7].record()->isSame(rows[1]));
    // Position 6 counts every entry before it: five for Oslo's subtree, then the header of Rome. A
    // path that is not in the outline gives -1.
    QCOMPARE(engine._visibleIndexOf({"Rome", "a"}), 6);
    QCOMPARE(engine._visibleIndexOf({"Rome", "b"}), -1);
    QCOMPARE(engine._rows().size(), 3);
}

void TestGrouping::groupKeys_data()
{
    QTest::addColumn<QVariantList>("values");
    QTest::addColumn<QStringList>("expected");
    // The text "1" is a key of its own although both header lines print g=1; the counts 3 and 1
    // tell them apart.
    QTest::newRow("1, 1.0, true are one key")
        << QVariantList{1, 1.0, true, "1"} << QStringList{"H0 g=1 n=3 + {}", "H0 g=1 n=1 + {}"};
    QTest::newRow("first appearance") << QVariantList{"b", "a", "b"}
                                      << QStringList{"H0 g=b n=2 + {}", "H0 g=a n=1 + {}"};
    // A row without the cell and a row whose cell holds a null pointer both group under None.
    QTest::newRow("missing and none") << QVariantList{none(), QVariant::fromValue(nullptr), "x"}
                                      << QStringList{"H0 g=None n=2 + {}", "H0 g=x n=1 + {}"};
    // The two values share all 64 bits, so a key reduced to a signed integer would merge them.
    QTest::newRow("uint64 max is not -1")
        << QVariantList{u64(uint64Max), i64(-1), u64(uint64Max)}
        << QStringList{"H0 g=18446744073709551615 n=2 + {}", "H0 g=-1 n=1 + {}"};
    // 2^63 exists as an unsigned integer and as a real, and these are equal. The smallest qint64
    // has the bits of the unsigned one but another value, so it forms a second group.
    QTest::newRow("2^63 unsigned and real are one key")
        << QVariantList{u64(two63), i64(std::numeric_limits<qint64>::min()), 9223372036854775808.0}
        << QStringList{"H0 g=9223372036854775808 n=2 + {}", "H0 g=-9223372036854775808 n=1 + {}"};
    // Characters of char16_t and char32_t are the integers they hold.
    QTest::newRow("char16_t and char32_t by their integers")
        << QVariantList{QVariant::fromValue(char16_t('A')), QVariant::fromValue(char16_t('B')),
                        QVariant::fromValue(char32_t('A')), 65}
        << QStringList{"H0 g=65 n=3 + {}", "H0 g=66 n=1 + {}"};
}

void TestGrouping::groupKeys()
{
    QFETCH(QVariantList, values);
    QFETCH(QStringList, expected);
    RowList rows;
    for (int i = 0; i < values.size(); ++i) {
        RowRecord r = row({{"id", i}});
        // A null pointer variant is valid and is therefore stored, while an invalid one leaves the
        // record without the key. This is how the table tells the two forms of none apart.
        if (values[i].isValid()) // an invalid value: the row lacks the key
            r.setValue("g", values[i]);
        rows.append(r);
    }
    GroupingEngine engine({"g"});
    engine.setRows(rows);
    QStringList headers = dump(engine);
    headers.removeIf([](const QString &line) { return !line.startsWith(u'H'); });
    QCOMPARE(headers, expected);
    const GroupRow &first = headerAt(engine, 0);
    // Of several equal keys, the header and its path keep the one from the first row with its
    // type: 1, 1.0, true gives an int.
    QCOMPARE(first.value.typeId(), rows[0].value(u"g").typeId()); // the first row's own value
    QCOMPARE(first.path.size(), 1);
    QCOMPARE(first.path[0].typeId(), first.value.typeId());
}

void TestGrouping::unhashableValues()
{
    // Rows 1 and 3 hold separate lists with equal content and must meet in one group; the map
    // forms another.
    const QVariantList list{1, "a"};
    const RowList rows{row({{"id", 1}, {"g", QVariant(list)}}), row({{"id", 2}, {"g", 5}}),
                       row({{"id", 3}, {"g", QVariant(QVariantList{1, "a"})}}),
                       row({{"id", 4}, {"g", QVariant(QVariantMap{{"k", 1}})}})};
    GroupingEngine engine({"g"});
    engine.setRows(rows);
    // Three headers and four rows.
    QCOMPARE(shapeOf(engine).size(), 3 + 4);
    const GroupRow &h = headerAt(engine, 0);
    QCOMPARE(h.count, qint64(2));
    QCOMPARE(h.value, QVariant(list));
    // In the path, the list is replaced by a pair of a marker and the text of the value. The
    // marker starts with a null character, which makes it 11 characters long. The header's own
    // value remains the list.
    const QVariantList pair = h.path[0].toList();
    QCOMPARE(pair.size(), 2);
    QCOMPARE(pair[0].toString(), QString(QChar(0)) + "unhashable");
    QCOMPARE(pair[0].toString().size(), 11);
    QCOMPARE(pair[1].toString(), QString("[1, 'a']"));
    QCOMPARE(GroupingEngine::_hkey(QVariant(QVariantMap{{"k", 1}})).toList()[1].toString(), QString("{'k': 1}"));
    QCOMPARE(GroupingEngine::_hkey(5), QVariant(5));
    // A path read from a header must find its group again, also when it holds such a pair.
    QVERIFY(engine.planToggle(h.path).has_value());
}

void TestGrouping::nanFormsOneGroup()
{
    // NaN is not equal to itself, so grouping by plain equality would open a new group for each
    // such row and could not find a path that contains one. The second NaN has its sign changed,
    // so its bits differ too.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const RowList rows{row({{"id", 1}, {"g", nan}}), row({{"id", 2}, {"g", 1.5}}),
                       row({{"id", 3}, {"g", -nan}})};
    GroupingEngine engine({"g"});
    engine.setRows(rows);
    QCOMPARE(headerAt(engine, 0).count, qint64(2));
    const auto plan = engine.planToggle(GroupPath{nan});
    QVERIFY(plan.has_value());
    // The group's rows 1 and 3 stand directly below its header at position 0: two entries,
    // starting at 1.
    QCOMPARE(*plan, (ChangeDescriptor{"remove", 1, 2}));
}

// The engine reads the cells in blocks, by its own fast paths: the unsigned integers above the
// signed range must take the exact ones, in building and in a refresh.
void TestGrouping::bigUnsignedAggregates()
{
    // Group a sums to 2^63 + 2^62, which still fits in quint64; group b sums to 2^64, which does
    // not and becomes a real. The hi and lo columns set the unsigned maximum against 1, -1 and a
    // real, where a signed reading would choose wrongly.
    const RowList rows{
        row({{"id", 1}, {"g", "a"}, {"s", u64(two63)}, {"hi", u64(uint64Max)}, {"lo", u64(uint64Max)}}),
        row({{"id", 2}, {"g", "a"}, {"s", u64(two63 / 2)}, {"hi", i64(1)}, {"lo", i64(-1)}}),
        row({{"id", 3}, {"g", "b"}, {"s", u64(uint64Max)}, {"hi", 1.8e19}, {"lo", 1.8e19}}),
        row({{"id", 4}, {"g", "b"}, {"s", i64(1)}, {"hi", u64(uint64Max)}, {"lo", u64(uint64Max)}})};
    GroupingEngine engine({"g"}, {{"s", "sum"}, {"hi", "max"}, {"lo", "min"}});
    engine.setRows(rows);
    const QStringList expected{
        "H0 g=a n=2 + {s=13835058055282163712, hi=18446744073709551615, lo=-1}", "R 1", "R 2",
        "H0 g=b n=2 + {s=1.8446744073709552e+19, hi=18446744073709551615, lo=1.8e+19}", "R 3", "R 4"};
    QCOMPARE(dump(engine), expected);
    QCOMPARE(headerAt(engine, 0).aggregates.value(u"s").typeId(), int(QMetaType::ULongLong));
    engine.recomputeAggregates();
    QCOMPARE(dump(engine), expected);
    QVERIFY(engine.planToggle(GroupPath{"b"}).has_value());
}

void TestGrouping::innerGroupsByFirstAppearance()
{
    // Under x the key 2 appears first and under y the key 1, so the order of inner groups is
    // settled within each outer group and not once for the whole column.
    const RowList rows{row({{"id", 1}, {"a", "x"}, {"b", 2}}), row({{"id", 2}, {"a", "y"}, {"b", 1}}),
                       row({{"id", 3}, {"a", "y"}, {"b", 2}}), row({{"id", 4}, {"a", "x"}, {"b", 1}}),
                       row({{"id", 5}, {"a", "x"}, {"b", 2}})};
    GroupingEngine engine({"a", "b"}, {{"id", "last"}});
    engine.setRows(rows);
    QCOMPARE(dump(engine), (QStringList{
                               "H0 a=x n=3 + {id=5}", "H1 b=2 n=2 + {id=5}", "R 1", "R 5",
                               "H1 b=1 n=1 + {id=4}", "R 4",
                               "H0 a=y n=2 + {id=3}", "H1 b=1 n=1 + {id=2}", "R 2",
                               "H1 b=2 n=1 + {id=3}", "R 3"}));
    // With every group expanded: one entry per group at every level plus one per row.
    QCOMPARE(engine.visible().size(), 6 + 5);
}

void TestGrouping::noRows()
{
    // The bad reducer name causes no error, because reducers are resolved when a group's
    // aggregates are computed and without rows there is no group.
    GroupingEngine engine({"g"}, {{"n", "no-such-reducer"}});
    engine.setRows({});
    QVERIFY(engine.visible().isEmpty());
    QVERIFY(engine._nodePaths().isEmpty());
    QVERIFY(!engine.planToggle({"x"}));
    engine.setAllExpanded(false);
    engine.recomputeAggregates();
    QVERIFY(engine.visible().isEmpty());
}

void TestGrouping::titlesAndEmptySpec()
{
    // A title for a column that is no key has no effect, and the untitled city shows its key.
    GroupingEngine engine({"city", "kind"}, {}, {{"kind", "Kind"}, {"other", "x"}});
    engine.setRows(cityRows());
    QCOMPARE(headerAt(engine, 0).keyTitle, QString("city"));
    QCOMPARE(headerAt(engine, 1).keyTitle, QString("Kind"));
    QCOMPARE(headerAt(engine, 0).aggregates.size(), 0);

    // A column that no row holds gives a list of nones.
    GroupingEngine missing({"city"}, {{"zz", "sum"}, {"yy", "count"}, {"xx", "max"}});
    missing.setRows(cityRows());
    // A missing cell counts as none: the sum is 0, count still counts the two rows, and max has
    // nothing to pick.
    QCOMPARE(dump(missing).first(), QString("H0 city=Oslo n=2 + {zz=0, yy=2, xx=None}"));
}

void TestGrouping::recordsAreShared()
{
    RowList rows = cityRows();
    GroupingEngine engine({"city"}, {{"n", "sum"}});
    engine.setRows(rows);
    // A record is a shared handle, so the edit reaches the engine without another setRows. The
    // refresh tests rely on this: they edit their own rows and then call recomputeAggregates.
    rows[0].setValue("n", 10);
    QCOMPARE(engine.visible()[1].record()->value(u"n"), QVariant(10));
}

void TestGrouping::outlineCopiesStayValid()
{
    // A copy of the outline is a snapshot: later toggles and builds neither change nor free it.
    auto engine = std::make_unique<GroupingEngine>(QStringList{"city", "kind"});
    engine->setRows(cityRows());
    const Outline copy = engine->visible();
    engine->toggle({"Oslo"});
    engine->setRows({row({{"id", 9}, {"city", "Bern"}, {"kind", "z"}})});
    engine.reset();
    // Five headers and three rows, as they were before the toggle.
    QCOMPARE(copy.size(), 8);
    QVERIFY(copy.at(0).groupRow()->expanded);
    QCOMPARE(copy.at(0).groupRow()->value, QVariant("Oslo"));
    QCOMPARE(copy.at(7).record()->value(u"id"), QVariant(2));
    int headers = 0;
    for (const OutlineEntry &entry : copy)
        headers += entry.isGroupRow() ? 1 : 0;
    QCOMPARE(headers, 5);
}

void TestGrouping::keysAreCopied()
{
    QStringList keys{"city"};
    AggregateSpec spec{{"n", "sum"}};
    GroupingEngine engine(keys, spec);
    keys.append("kind");
    spec.insert("id", "count");
    // Changes to the lists passed in, and to the list that keys() returned, must not reach the
    // engine, or groups and headers would no longer agree with its keys.
    QStringList mine = engine.keys();
    mine.append("other");
    QCOMPARE(engine.keys(), QStringList{"city"});
    engine.setRows(cityRows());
    QCOMPARE(headerAt(engine, 0).aggregates.keys(), QStringList{"n"});
}

void TestGrouping::setRowsExpandsEverything()
{
    GroupingEngine engine({"city", "kind"});
    engine.setRows(cityRows());
    // Closes everything and then opens Oslo again, so the collapse state is mixed when the second
    // setRows discards it.
    engine.setAllExpanded(false);
    engine.applyToggle({"Oslo"});
    const GroupRow old = headerAt(engine, 0);
    engine.setRows(cityRows());
    QCOMPARE(engine.visible().size(), 8);
    for (const OutlineEntry &e : engine.visible()) {
        if (e.groupRow())
            QVERIFY(e.groupRow()->expanded);
    }
    QVERIFY(engine.isExpanded({"Rome"}));
    QVERIFY(old.expanded); // snapshots keep their state
}

void TestGrouping::setRowsWithoutKeys()
{
    GroupingEngine engine(QStringList{});
    // The missing first key is an error even when there are no rows that would have to read it.
    QVERIFY_THROWS_EXCEPTION(IndexError, engine.setRows({}));
    try {
        engine.setRows(cityRows());
        QFAIL("no error");
    } catch (const IndexError &e) {
        QCOMPARE(e.message(), QString("list index out of range"));
    }
    // The order matters to callers that catch the error: the engine already holds the new rows,
    // but has neither groups nor an outline for them.
    QCOMPARE(engine._rows().size(), 3); // replaced before the error
    QVERIFY(engine.visible().isEmpty());
    QVERIFY(engine._nodePaths().isEmpty());
}

void TestGrouping::setRowsUnknownReducer()
{
    // The reducer stands both before and after the unknown name, so the number of calls shows
    // where the evaluation stopped: once for id, then the error, and not again for kind.
    int calls = 0;
    const Reducer fn([&](const QVariantList &) -> QVariant { return ++calls; });
    GroupingEngine engine({"city"}, {{"id", fn}, {"n", "Median"}, {"kind", fn}});
    engine.setRows({}); // no groups, no reducer
    try {
        engine.setRows(cityRows());
        QFAIL("no error");
    } catch (const ValueError &e) {
        QCOMPARE(e.message(), QString("unknown aggregate 'Median'"));
    }
    // The first group's aggregates fail at the bad name, after the entries before it ran.
    QCOMPARE(calls, 1);
    // There was no earlier outline to keep here, as the first setRows had no rows.
    // setRowsFunctionFails covers an engine that has one.
    QVERIFY(engine.visible().isEmpty());
    QVERIFY(engine._nodePaths().isEmpty());
    QCOMPARE(engine._rows().size(), 3);
}

void TestGrouping::setRowsFunctionFails()
{
    int calls = 0;
    int failAt = -1;
    const Reducer fn([&](const QVariantList &values) -> QVariant {
        if (calls++ == failAt)
            throw ValueError("reducer failed");
        return QVariant(qint64(values.size()));
    });
    GroupingEngine engine({"city", "kind"}, {{"n", fn}});
    engine.setRows(cityRows());
    // One call per group: Oslo with its two kinds and Rome with its one make five.
    QCOMPARE(calls, 5);
    engine.applyToggle({"Rome"});
    const QStringList before = dump(engine);

    // Aggregates run group by group, each before its sub-groups: Oslo, (Oslo, a), (Oslo, b),
    // Rome. Failing on Rome leaves Oslo's subtree completed.
    calls = 0;
    failAt = 3;
    QVERIFY_THROWS_EXCEPTION(ValueError, engine.setRows(cityRows()));
    // A group enters this list once its sub-groups are complete, which is why Oslo stands last and
    // Rome, which failed on its own aggregates, is absent.
    QCOMPARE(engine._nodePaths(), (QList<GroupPath>{{"Oslo", "a"}, {"Oslo", "b"}, {"Oslo"}}));
    QCOMPARE(dump(engine), before);     // the previous outline stays
    QVERIFY(engine.isExpanded({"Rome"})); // but the collapse set was emptied

    // Toggling now lays the previous groups out afresh from the emptied collapse set.
    failAt = -1;
    // applyToggle returns the new state, so false means that Oslo is now closed. Rome was closed
    // before the failed build and shows open, because that build had emptied the collapse set.
    QVERIFY(!engine.applyToggle({"Oslo"}));
    QCOMPARE(dump(engine), (QStringList{"H0 city=Oslo n=2 - {n=2}", "H0 city=Rome n=1 + {n=1}",
                                        "H1 kind=a n=1 + {n=1}", "R 2"}));
}

// ---- toggles and refresh ----

void TestGrouping::planInnermost()
{
    // The outline is A, three rows, B, three rows, which puts the header of B at position 4 and
    // its rows at 5 to 7.
    RowList rows;
    for (int i = 0; i < 6; ++i)
        rows.append(row({{"id", i}, {"g", i < 3 ? "A" : "B"}}));
    GroupingEngine engine({"g"});
    engine.setRows(rows);
    QCOMPARE(engine._visibleIndexOf({"B"}), 4);
    // A plan describes the change against the outline as it is now and carries nothing out: the
    // block begins below the header, not at it.
    QCOMPARE(engine.planToggle({"B"}), (ChangeDescriptor{"remove", 5, 3}));
    // A copy, not a reference, because the toggle below renews the headers.
    const GroupRow before = headerAt(engine, 4);
    QVERIFY(!engine.applyToggle({"B"}));
    QCOMPARE(engine.visible().size(), 5);
    QVERIFY(!headerAt(engine, 4).expanded);
    QVERIFY(before.expanded);
    QCOMPARE(engine.planToggle({"B"}), (ChangeDescriptor{"insert", 5, 3}));
    QVERIFY(!engine.isExpanded({"B"}));
    // toggle returns the plan and applies it in one step; planToggle and applyToggle do the two
    // halves separately.
    QCOMPARE(engine.toggle({"B"}), (ChangeDescriptor{"insert", 5, 3}));
    QCOMPARE(engine.visible().size(), 8);
    QCOMPARE(shapeOf(engine), refOutline(rows, {"g"}, engine));
}

void TestGrouping::planOuterHonoursSubgroups()
{
    RowList rows;
    for (int i = 0; i < 5; ++i)
        rows.append(row({{"id", i}, {"o", "X"}, {"i", i < 2 ? "p" : "q"}}));
    GroupingEngine engine({"o", "i"});
    engine.setRows(rows);
    engine.applyToggle({"X", "q"});
    // Sub-group q is closed, so below X there are p, its two rows and the header of q: 4 entries,
    // not the 7 of the fully open group. The count of X stays 5, since it covers hidden rows.
    QCOMPARE(engine.planToggle({"X"}), (ChangeDescriptor{"remove", 1, 4}));
    QCOMPARE(headerAt(engine, 0).count, qint64(5));
    QCOMPARE(engine.toggle({"X"}), (ChangeDescriptor{"remove", 1, 4}));
    QCOMPARE(engine.visible().size(), 1);
    QCOMPARE(engine.toggle({"X"}), (ChangeDescriptor{"insert", 1, 4}));
    QCOMPARE(shapeOf(engine), refOutline(rows, {"o", "i"}, engine));
}

void TestGrouping::planNone()
{
    GroupingEngine engine({"city", "kind"});
    engine.setRows(cityRows());
    // There is no plan for an unknown value, for the empty path, or for a path longer than the
    // levels.
    QVERIFY(!engine.planToggle({"Paris"}));
    QVERIFY(!engine.planToggle({}));
    QVERIFY(!engine.planToggle({"Oslo", "a", "extra"}));
    engine.applyToggle({"Oslo"});
    // The group exists but its header is hidden under the closed Oslo, so there is no block in the
    // outline to insert or remove.
    QVERIFY(!engine.planToggle({"Oslo", "a"}));
    QVERIFY(engine.planToggle({"Rome", "a"}).has_value());
    // The engine records which paths are closed. One it has not seen therefore counts as open, and
    // callers cannot use this to ask whether a group exists.
    QVERIFY(engine.isExpanded({"nothing", "here"}));
}

void TestGrouping::applyUnknownPath()
{
    GroupingEngine engine({"city", "kind"});
    engine.setRows(cityRows());
    const QStringList before = shapeOf(engine);
    // An unknown path is recorded as closed and later as open again, with no effect on the
    // outline. The return value is the new state, not a sign that a group was found.
    QVERIFY(!engine.applyToggle({"Paris"}));
    QVERIFY(!engine.isExpanded({"Paris"}));
    QCOMPARE(shapeOf(engine), before);
    QVERIFY(engine.applyToggle({"Paris"}));
    QVERIFY(engine.isExpanded({"Paris"}));
    QCOMPARE(shapeOf(engine), before);
}

void TestGrouping::toggleHiddenSubgroup()
{
    GroupingEngine engine({"city", "kind"});
    engine.setRows(cityRows());
    engine.applyToggle({"Oslo"});
    // toggle acts only where it can describe the change, so for a hidden group it returns nothing
    // and leaves the state alone.
    QVERIFY(!engine.toggle({"Oslo", "b"}));
    QVERIFY(engine.isExpanded({"Oslo", "b"}));

    // A hidden group changes state through applyToggle, and shows it once its parent expands.
    QVERIFY(!engine.applyToggle({"Oslo", "b"}));
    QCOMPARE(engine.visible().size(), 4);
    // Below Oslo come the header of a, its row and the closed header of b: three entries.
    QCOMPARE(engine.planToggle({"Oslo"}), (ChangeDescriptor{"insert", 1, 3}));
    engine.applyToggle({"Oslo"});
    QCOMPARE(shapeOf(engine), refOutline(cityRows(), {"city", "kind"}, engine));
    QVERIFY(!headerAt(engine, 3).expanded);
}

void TestGrouping::setAllExpanded()
{
    const RowList rows = cityRows();
    GroupingEngine engine({"city", "kind"});
    engine.setRows(rows);
    // Closes inner groups as well as outer ones; opening Oslo afterwards therefore inserts two
    // headers and no rows.
    engine.setAllExpanded(false);
    QCOMPARE(shapeOf(engine), (QStringList{"H0 ['Oslo'] n=2 -", "H0 ['Rome'] n=1 -"}));
    // Expanding an outer group shows its sub-groups, collapsed as well.
    QCOMPARE(engine.toggle({"Oslo"}), (ChangeDescriptor{"insert", 1, 2}));
    QCOMPARE(shapeOf(engine), (QStringList{"H0 ['Oslo'] n=2 +", "H1 ['Oslo', 'a'] n=1 -",
                                           "H1 ['Oslo', 'b'] n=1 -", "H0 ['Rome'] n=1 -"}));
    engine.setAllExpanded(true);
    QCOMPARE(engine.visible().size(), 8);
    QCOMPARE(shapeOf(engine), refOutline(rows, {"city", "kind"}, engine));
}

void TestGrouping::randomToggles()
{
    // Every toggle must insert or remove exactly the planned block, and leave the outline that
    // a plain layout gives.
    QRandomGenerator rng(7);
    RowList rows;
    for (int i = 0; i < 300; ++i)
        rows.append(row({{"id", i}, {"a", int(rng.bounded(4))}, {"b", int(rng.bounded(3))},
                         {"c", QString(QChar(u'p' + int(rng.bounded(3))))}, {"n", int(rng.bounded(10))}}));
    const QStringList keys{"a", "b", "c"};
    GroupingEngine engine(keys, {{"n", "sum"}});
    engine.setRows(rows);
    // Toggles change what is shown and not the groups, so one list of paths serves for all steps.
    // It holds hidden groups too, for which toggle must do nothing.
    const QList<GroupPath> paths = engine._nodePaths();
    for (int step = 0; step < 400; ++step) {
        // Now and then the whole state is reset, so that the toggles do not settle into one
        // mixture: step 96 opens everything, step 193 closes it.
        if (step % 97 == 96)
            engine.setAllExpanded(step % 2 == 0);
        const GroupPath path = paths[int(rng.bounded(paths.size()))];
        const QStringList before = shapeOf(engine);
        const auto plan = engine.toggle(path);
        const QStringList after = shapeOf(engine);
        if (!plan) {
            QCOMPARE(after, before);
            continue;
        }
        // Whichever way the toggle went, cutting the planned block out of the longer outline must
        // leave the shorter one. An insertion is thus checked as a removal read backwards.
        QStringList longer = plan->isInsert() ? after : before;
        QStringList shorter = plan->isInsert() ? before : after;
        QCOMPARE(longer.size() - shorter.size(), plan->count);
        longer.remove(plan->start, plan->count);
        // The toggled header differs between the two outlines in its + or -, which is no part of
        // the block.
        longer[plan->start - 1] = shorter[plan->start - 1]; // the header's own flag
        QCOMPARE(longer, shorter);
        QCOMPARE(after, refOutline(rows, keys, engine));
        QCOMPARE(engine._visibleIndexOf(path), plan->start - 1);
    }
    engine.recomputeAggregates();
    QCOMPARE(shapeOf(engine), refOutline(rows, keys, engine));
}

void TestGrouping::toggleAfterFailedBuild()
{
    const RowList rows = cityRows();
    bool fail = false;
    const Reducer fn([&](const QVariantList &) -> QVariant {
        if (fail)
            throw ValueError("no");
        return 0;
    });
    GroupingEngine engine({"city", "kind"}, {{"n", fn}});
    engine.setRows(rows);
    // Leaves a closed group in the outline, so the tests below can tell the old flags from the
    // emptied collapse set.
    engine.applyToggle({"Oslo", "a"});
    const QStringList shown = shapeOf(engine);
    fail = true;
    QVERIFY_THROWS_EXCEPTION(ValueError, engine.setRows(rows));
    // The shown outline is the old one, with its old flags; the header is still found in it.
    QCOMPARE(shapeOf(engine), shown);
    // The position is looked up in the outline that is shown, while planToggle asks the groups of
    // the latest build, which failed at its first group and has none. That is why one finds the
    // path and the next line finds no plan.
    QCOMPARE(engine._visibleIndexOf({"Oslo", "a"}), 1);
    QVERIFY(!engine.planToggle({"Oslo", "a"})); // no group of the failed build has that path
    engine.setAllExpanded(false);
    // The outline is laid out again from the earlier groups with an emptied collapse set: even
    // (Oslo, a), shown closed until now, comes back open.
    QCOMPARE(shapeOf(engine), (QStringList{"H0 ['Oslo'] n=2 +", "H1 ['Oslo', 'a'] n=1 +",
                                           "R 1", "H1 ['Oslo', 'b'] n=1 +", "R 3",
                                           "H0 ['Rome'] n=1 +", "H1 ['Rome', 'a'] n=1 +", "R 2"}));
}

void TestGrouping::recomputeAfterEdit()
{
    RowList rows = cityRows();
    GroupingEngine engine({"city", "kind"}, {{"n", "sum"}, {"id", "count"}});
    engine.setRows(rows);
    engine.applyToggle({"Rome"});
    const GroupRow oldHeader = headerAt(engine, 0);
    // Only this record changes, so b becomes 30 and Oslo 1 + 30 = 31, while the other groups keep
    // their figures.
    rows[2].setValue("n", 30); // r3: Oslo / b
    engine.recomputeAggregates();
    QCOMPARE(dump(engine), (QStringList{"H0 city=Oslo n=2 + {n=31, id=2}",
                                        "H1 kind=a n=1 + {n=1, id=1}", "R 1",
                                        "H1 kind=b n=1 + {n=30, id=1}", "R 3",
                                        "H0 city=Rome n=1 - {n=2, id=1}"}));
    // A refresh gives the group a new map instead of writing into the old one, which a copied
    // header may still share.
    QCOMPARE(oldHeader.aggregates.value(u"n"), i64(4)); // the old snapshot's map is untouched
    QVERIFY(!engine.isExpanded({"Rome"}));
    engine.applyToggle({"Rome"});
    QCOMPARE(shapeOf(engine), refOutline(rows, {"city", "kind"}, engine));
}

void TestGrouping::recomputeKeepsMembership()
{
    RowList rows = cityRows();
    GroupingEngine engine({"city"}, {{"n", "sum"}});
    engine.setRows(rows);
    // Editing a key cell does not move the row. A refresh recomputes figures over the existing
    // groups, so r2 stays under Rome until the next setRows.
    rows[1].setValue("city", "Oslo");
    engine.recomputeAggregates();
    QCOMPARE(dump(engine), (QStringList{"H0 city=Oslo n=2 + {n=4}", "R 1", "R 3",
                                        "H0 city=Rome n=1 + {n=2}", "R 2"}));
}

void TestGrouping::recomputeOrder()
{
    const RowList rows{row({{"id", 1}, {"city", "Oslo"}, {"kind", "a"}}),
                       row({{"id", 2}, {"city", "Oslo"}, {"kind", "b"}}),
                       row({{"id", 3}, {"city", "Oslo"}, {"kind", "a"}})};
    GroupingEngine engine({"city", "kind"}, {{"id", "last"}});
    engine.setRows(rows);
    // The build takes values in row order, so the last id for Oslo is 3.
    QCOMPARE(headerAt(engine, 0).aggregates.value(u"id"), QVariant(3));
    engine.recomputeAggregates();
    // The refresh walks kind a with ids 1, 3 and then kind b with id 2, so the outer last is 2. A
    // result that depends on order may change although no cell did.
    QCOMPARE(headerAt(engine, 0).aggregates.value(u"id"), QVariant(2)); // sub-group by sub-group
    QCOMPARE(headerAt(engine, 1).aggregates.value(u"id"), QVariant(3));
}

void TestGrouping::recomputeFails()
{
    RowList rows = cityRows();
    int calls = 0;
    int failAt = -1;
    const Reducer fn = failingSum(calls, failAt);
    GroupingEngine engine({"city", "kind"}, {{"n", fn}});
    engine.setRows(rows);
    const QStringList before = dump(engine);
    // Multiplying by ten makes old and new figures easy to tell apart in the expected lines.
    for (RowRecord &r : rows)
        r.setValue("n", r.value(u"n").toLongLong() * 10);
    // Groups refresh in the order (Oslo, a), (Oslo, b), Oslo, (Rome, a), Rome: fail on Oslo.
    calls = 0;
    failAt = 2;
    QVERIFY_THROWS_EXCEPTION(ValueError, engine.recomputeAggregates());
    // The outline is renewed after the refresh of all groups succeeds, so an error on the way
    // leaves the shown headers as they were.
    QCOMPARE(dump(engine), before); // the outline is not rebuilt
    failAt = -1;
    engine.setAllExpanded(true); // a rebuild shows what was refreshed
    // The two groups before the failure carry 10 and 30, while Oslo still has its old 4: a failed
    // refresh is not rolled back.
    QCOMPARE(dump(engine), (QStringList{"H0 city=Oslo n=2 + {n=4}", "H1 kind=a n=1 + {n=10}",
                                        "R 1", "H1 kind=b n=1 + {n=30}", "R 3",
                                        "H0 city=Rome n=1 + {n=2}", "H1 kind=a n=1 + {n=2}",
                                        "R 2"}));
}

void TestGrouping::toggleAfterFailedRefresh_data()
{
    // An empty path means that nothing is closed before the refresh.
    QTest::addColumn<GroupPath>("collapsedFirst");
    QTest::addColumn<GroupPath>("path");
    // Whether the step goes through toggle and must return a plan. The other rows use applyToggle,
    // because their path names no visible group.
    QTest::addColumn<bool>("planned");
    QTest::addColumn<QStringList>("expected");
    // After the failure (p, 1) and (p, 2) hold their new sums, p, (q, 1) and q their old ones.
    const QString p = QStringLiteral("H0 A=p n=3 + {n=7}");
    const QString p1 = QStringLiteral("H1 x=1 n=2 + {n=50}");
    const QString p2 = QStringLiteral("H1 x=2 n=1 + {n=20}");
    const QString q = QStringLiteral("H0 A=q n=1 + {n=3}");
    const QString q1 = QStringLiteral("H1 x=1 n=1 + {n=3}");
    const QString qCollapsed = QStringLiteral("H0 A=q n=1 - {n=3}");
    QTest::newRow("collapse another group")
        << GroupPath() << GroupPath{"q"} << true
        << QStringList{p, p1, "R 1", "R 4", p2, "R 2", qCollapsed};
    QTest::newRow("collapse a refreshed group")
        << GroupPath() << GroupPath{"p", 2} << true
        << QStringList{p, p1, "R 1", "R 4", "H1 x=2 n=1 - {n=20}", q, q1, "R 3"};
    QTest::newRow("expand a collapsed group")
        << GroupPath{"q"} << GroupPath{"q"} << true
        << QStringList{p, p1, "R 1", "R 4", p2, "R 2", q, q1, "R 3"};
    QTest::newRow("collapse the parent of the refreshed groups")
        << GroupPath() << GroupPath{"p"} << true
        << QStringList{"H0 A=p n=3 - {n=7}", q, q1, "R 3"};
    QTest::newRow("apply a path that names no group")
        << GroupPath() << GroupPath{"zz"} << false
        << QStringList{p, p1, "R 1", "R 4", p2, "R 2", q, q1, "R 3"};
    QTest::newRow("apply a group hidden under a collapsed one")
        << GroupPath{"q"} << GroupPath{"q", 1} << false
        << QStringList{p, p1, "R 1", "R 4", p2, "R 2", qCollapsed};
}

// A refresh that stopped halfway leaves some groups with new figures; the next toggle must show
// every group's current figures, not the headers of the outline before the refresh.
void TestGrouping::toggleAfterFailedRefresh()
{
    QFETCH(GroupPath, collapsedFirst);
    QFETCH(GroupPath, path);
    QFETCH(bool, planned);
    QFETCH(QStringList, expected);

    RowList rows{row({{"id", 1}, {"A", "p"}, {"x", 1}, {"n", 1}}),
                 row({{"id", 2}, {"A", "p"}, {"x", 2}, {"n", 2}}),
                 row({{"id", 3}, {"A", "q"}, {"x", 1}, {"n", 3}}),
                 row({{"id", 4}, {"A", "p"}, {"x", 1}, {"n", 4}})};
    int calls = 0;
    int failAt = -1;
    const Reducer sum = failingSum(calls, failAt);
    GroupingEngine engine({"A", "x"}, {{"n", sum}});
    engine.setRows(rows);
    if (!collapsedFirst.isEmpty())
        QVERIFY(engine.toggle(collapsedFirst));
    for (RowRecord &r : rows)
        r.setValue("n", r.value(u"n").toLongLong() * 10);
    // Groups refresh in the order (p, 1), (p, 2), p, (q, 1), q: fail on the third.
    calls = 0;
    failAt = 2;
    QVERIFY_THROWS_EXCEPTION(ValueError, engine.recomputeAggregates());
    // Copied after the failure and before the toggle, to show later that the toggle renews headers
    // in a new outline and not in this one.
    const Outline before = engine.visible();
    const QStringList shownBefore = dump(engine);
    failAt = -1;

    if (planned)
        QVERIFY(engine.toggle(path));
    else
        engine.applyToggle(path);
    QCOMPARE(dump(engine), expected);
    QCOMPARE(shapeOf(engine), refOutline(rows, {"A", "x"}, engine));
    // A path that was closed beforehand has been toggled twice and is open again; the others were
    // toggled once and are closed, including the path that names no group.
    QCOMPARE(engine.isExpanded(path), path == collapsedFirst);

    // The outline read before the toggle is a snapshot and keeps its headers.
    QCOMPARE(dump(before), shownBefore);
}

// The ids of the rows under every header (by its path's representation), in outline order.
QHash<QString, QList<int>> membersByPath(const GroupingEngine &engine)
{
    QHash<QString, QList<int>> members;
    QList<QString> open; // the paths of the headers above the current entry
    for (const OutlineEntry &entry : engine.visible()) {
        if (const GroupRow *h = entry.groupRow()) {
            // Drops the headers of the same or a deeper level before the new one is added. After
            // (Oslo, a), the header (Oslo, b) at depth 1 keeps Oslo and replaces a; Rome at depth
            // 0 clears both.
            open.resize(h->depth);
            open.append(quotedRepr(QVariant(h->path)));
            continue;
        }
        const int id = int(entry.record()->value(u"id").toLongLong());
        // A row counts for its innermost group and for all groups above it. Rows hidden in a
        // closed group do not occur in the outline, so the groups have to be open when this is
        // called.
        for (const QString &path : open)
            members[path].append(id);
    }
    return members;
}

// Checks every header's count and aggregates against aggregate() over its rows: in row order,
// or in outline order once refreshed.
void compareAggregates(const GroupingEngine &engine, const RowList &rows,
                       const AggregateSpec &aggregates, bool refreshed)
{
    QHash<QString, QList<int>> members = membersByPath(engine);
    // The build folds in row order, so the ids are sorted; after a refresh the outline order is
    // kept. This needs each id to equal the row's index, as rows[id] below does too.
    if (!refreshed) {
        for (QList<int> &list : members)
            std::sort(list.begin(), list.end());
    }
    for (const OutlineEntry &entry : engine.visible()) {
        const GroupRow *h = entry.groupRow();
        if (!h)
            continue;
        const QList<int> &ids = members[quotedRepr(QVariant(h->path))];
        QCOMPARE(h->count, qint64(ids.size()));
        for (const AggregateSpec::Entry &e : aggregates) {
            QVariantList values;
            for (int id : ids)
                values.append(rows[id].value(e.first));
            const QVariant expected = corvel::aggregate(e.second, values);
            const QVariant got = h->aggregates.value(e.first);
            // The type counts as well: an integer 2 in place of a real 2.0 is equal by value but
            // would still be a difference.
            if (!valuesEqual(got, expected) || got.typeId() != expected.typeId())
                QFAIL(qPrintable(quotedRepr(QVariant(h->path)) + QLatin1Char(' ') + e.first
                                 + QLatin1Char(' ') + quotedRepr(got) + QLatin1String(" != ")
                                 + quotedRepr(expected)));
        }
    }
}

void TestGrouping::manyRowsMatchReference_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("cities");
    QTest::addColumn<int>("kindCount"); // kinds per city
    QTest::newRow("few rows") << 300 << 40 << 3;
    QTest::newRow("rows in several blocks") << 30000 << 700 << 3;
    QTest::newRow("more groups than cached texts") << 40000 << 9000 << 3;
    QTest::newRow("more sub-groups than a group remembers") << 30000 << 700 << 7;
}

// Large inputs, read in blocks: every header must still carry the aggregates of its rows taken in
// row order (setRows) and in outline order (recomputeAggregates), as aggregate() computes them.
void TestGrouping::manyRowsMatchReference()
{
    QFETCH(int, count);
    QFETCH(int, cities);
    QFETCH(int, kindCount);
    QList<QVariant> cityValues;
    for (int c = 0; c < cities; ++c)
        cityValues.append(QVariant(QStringLiteral("c%1").arg(c)));
    QStringList kinds;
    for (int k = 0; k < kindCount; ++k)
        kinds.append(QString(QChar(u'a' + k)));
    const RecordKeys keys(QStringList{"id", "city", "kind", "x", "t"});
    RowList rows;
    for (int i = 0; i < count; ++i) {
        // 7919 is a prime that divides none of the city counts, so the rows of one city lie far
        // apart. With 700 cities, rows 0, 1, 2 get the cities 0, 219, 438, and a city returns
        // after 700 rows.
        const int c = int((qint64(i) * 7919) % cities);
        // Every fifth row holds its own copy of the text (no shared characters).
        const QVariant city = i % 5 == 0 ? QVariant(QStringLiteral("c%1").arg(c)) : cityValues[c];
        // Mixed integers and reals: a real sum depends on the order of the values.
        const QVariant x = i % 3 == 0 ? QVariant(0.1 * (i % 17)) : QVariant(qint64(i % 23) - 11);
        const QVariant t = i % 7 == 0 ? QVariant() : QVariant(QString::number(i % 101));
        rows.append(RowRecord(keys, {QVariant(qint64(i)), city, QVariant(kinds[(i / 3) % kindCount]), x, t}));
    }
    // The order of the values a function sees shows in its result.
    const Reducer joined([](const QVariantList &values) {
        // Joins the values into one text, so a value that is missing, doubled or out of order
        // changes the result.
        QString out;
        for (const QVariant &v : values)
            out += textForm(v) + QLatin1Char(',');
        return QVariant(out);
    });
    // No row holds price, so its average has to come out as none. last and first depend on the
    // order of the rows, unlike count and min.
    const AggregateSpec spec{{"x", "sum"}, {"id", "count"}, {"t", "min"}, {"kind", "last"},
                             {"city", "first"}, {"price", "avg"}};
    AggregateSpec withFunction = spec;
    // Replaces the count on id, so the same data is grouped once with named reducers alone and
    // once with a function among them.
    withFunction.insert("id", joined);
    for (const AggregateSpec &aggregates : {spec, withFunction}) {
        GroupingEngine engine({"city", "kind"}, aggregates);
        engine.setRows(rows);
        compareAggregates(engine, rows, aggregates, false);
        engine.recomputeAggregates();
        compareAggregates(engine, rows, aggregates, true);
    }
}

void TestGrouping::typedBlocksMatchReference_data()
{
    // The value of row i of column x; stretches of rows of one type fill whole blocks of rows.
    QTest::addColumn<std::function<QVariant(int)>>("valueAt");
    QTest::addColumn<bool>("someLackIt"); // every 50th row then lacks x altogether
    // 2^62: two of these already reach 2^63, one beyond the signed range.
    const qint64 big = qint64(1) << 62;
    QTest::newRow("integers") << std::function<QVariant(int)>(
        [](int i) { return QVariant(qint64(i % 41) - 20); }) << false;
    // Four large positive values are followed by one negative, so totals cross the signed limit
    // again and again, and a group's final sum may lie far outside it.
    QTest::newRow("integers whose sums leave 64 bits") << std::function<QVariant(int)>(
        [big](int i) { return QVariant(i % 5 == 4 ? -big : big + i); }) << false;
    // The column changes its type at rows 1300 and 2100, so a total begun with integers has to
    // continue with reals and then take integers again.
    QTest::newRow("integers then reals then integers") << std::function<QVariant(int)>([](int i) {
        return i >= 1300 && i < 2100 ? QVariant(0.1 * (i % 13)) : QVariant(qint64(i % 29));
    }) << false;
    QTest::newRow("reals then integers") << std::function<QVariant(int)>([big](int i) {
        return i < 1700 ? QVariant(0.25 * (i % 9) - 1.0) : QVariant(big + i);
    }) << false;
    QTest::newRow("reals with NaN") << std::function<QVariant(int)>([](int i) {
        return i % 97 == 5 ? QVariant(std::numeric_limits<double>::quiet_NaN())
                           : QVariant(1.5 * (i % 7));
    }) << false;
    // From row 2500 on there are texts: sums and averages skip them, while min and max find no
    // order between text and number.
    QTest::newRow("integers then texts") << std::function<QVariant(int)>([](int i) {
        return i < 2500 ? QVariant(qint64(i % 31)) : QVariant(QString::number(i % 31));
    }) << false;
    QTest::newRow("texts") << std::function<QVariant(int)>(
        [](int i) { return QVariant(QStringLiteral("v%1").arg(i % 37)); }) << false;
    // Every third value is an unsigned integer from 2^63 - 1 upwards, next to small signed ones.
    QTest::newRow("unsigned above the signed range") << std::function<QVariant(int)>([](int i) {
        return i % 3 == 0 ? QVariant(quint64(std::numeric_limits<qint64>::max()) + quint64(i))
                          : QVariant(qint64(i));
    }) << false;
    QTest::newRow("missing and none cells") << std::function<QVariant(int)>([](int i) {
        return i % 4 == 0 ? QVariant() : QVariant(qint64(i % 11));
    }) << true;
}

// Columns are folded block by block, by loops chosen for the type that fills a block; every
// group's aggregates must still be those of aggregate() over its values in row order.
void TestGrouping::typedBlocksMatchReference()
{
    QFETCH(std::function<QVariant(int)>, valueAt);
    QFETCH(bool, someLackIt);
    const int count = 3200;
    const QList<QVariant> groups{QVariant(QStringLiteral("p")), QVariant(QStringLiteral("q")),
                                 QVariant(QStringLiteral("r"))};
    const RecordKeys keys(QStringList{"id", "g", "h", "k", "x"});
    // Records with these keys have no x at all, which differs from a record that has x with an
    // invalid value; both must be read as none.
    const RecordKeys short_(QStringList{"id", "g", "h", "k"});
    RowList rows;
    for (int i = 0; i < count; ++i) {
        // Multiplied by 7 and taken modulo 3, the index runs through p, q, r in turn, so
        // neighbouring rows belong to different groups while the column's type stays the same.
        const QVariant g = groups[(i * 7) % 3];
        const QVariant h(qint64(i % 5));
        const QVariant k(QString(QLatin1Char(i % 2 ? 'y' : 'z')));
        rows.append(someLackIt && i % 50 == 49
                        ? RowRecord(short_, {QVariant(qint64(i)), g, h, k})
                        : RowRecord(keys, {QVariant(qint64(i)), g, h, k, valueAt(i)}));
    }
    const QStringList names{"sum", "avg", "min", "max", "first", "last", "count"};
    // Outer groups may take their figures from their sub-groups: with one level and more.
    const QList<QStringList> groupings{{"g"}, {"g", "h"}, {"g", "h", "k"}};
    for (const QStringList &groupKeys : groupings) {
        for (const QString &name : names) {
            GroupingEngine engine(groupKeys, AggregateSpec{{"x", Reducer(name)}});
            engine.setRows(rows);
            QHash<QString, QList<int>> members = membersByPath(engine);
            for (const OutlineEntry &entry : engine.visible()) {
                const GroupRow *h = entry.groupRow();
                if (!h)
                    continue;
                QList<int> ids = members[quotedRepr(QVariant(h->path))];
                // The outline lists rows group by group. Sorting the ids restores the row order of
                // the build, on which first, last and sums of reals depend.
                std::sort(ids.begin(), ids.end());
                QCOMPARE(h->count, qint64(ids.size()));
                QVariantList values;
                for (int id : ids)
                    values.append(rows[id].value(u"x"));
                const QVariant expected = corvel::aggregate(Reducer(name), values);
                const QVariant got = h->aggregates.value(u"x");
                // NaN is unequal to itself, so two NaN results are accepted as the same
                // explicitly.
                const bool same = valuesEqual(got, expected)
                                  || (got.typeId() == QMetaType::Double
                                      && std::isnan(got.toDouble())
                                      && std::isnan(expected.toDouble()));
                if (!same || got.typeId() != expected.typeId())
                    QFAIL(qPrintable(name + QLatin1Char(' ') + quotedRepr(QVariant(h->path))
                                     + QLatin1Char(' ') + quotedRepr(got)
                                     + QLatin1String(" != ") + quotedRepr(expected)));
            }
        }
    }
}

void TestGrouping::typedBlocksRefreshMatchReference_data()
{
    // Uses the same columns of values, so each typed stretch is tested in the build and in the
    // refresh.
    typedBlocksMatchReference_data();
}

// The same after edits in place: a refresh folds the rows again, in outline order, by the same
// typed loops; every header must carry aggregate() over its rows in that order.
void TestGrouping::typedBlocksRefreshMatchReference()
{
    QFETCH(std::function<QVariant(int)>, valueAt);
    QFETCH(bool, someLackIt);
    const int count = 3200;
    const RecordKeys keys(QStringList{"id", "g", "h", "x"});
    RowList rows;
    for (int i = 0; i < count; ++i) {
        RowRecord r(keys, {QVariant(qint64(i)), QVariant(QStringLiteral("g%1").arg((i * 7) % 3)),
                           QVariant(qint64(i % 5)), valueAt(i)});
        rows.append(r);
    }
    const QStringList names{"sum", "avg", "min", "max", "first", "last", "count"};
    for (const QStringList &groupKeys : {QStringList{"g"}, QStringList{"g", "h"}}) {
        for (const QString &name : names) {
            GroupingEngine engine(groupKeys, AggregateSpec{{"x", Reducer(name)}});
            engine.setRows(rows);
            // Edits that keep the column's types, and rows that lose the value.
            for (int i = 0; i < count; i += 11) {
                const QVariant v = rows[i].value(u"x");
                // The edits keep integers integers and reals reals, so the refresh still meets
                // stretches of one type. Texts and unsigned values stay as they are. Since the
                // engine shares these records, the original values must be put back before the
                // next reducer.
                if (v.typeId() == QMetaType::LongLong)
                    rows[i].setValue("x", QVariant(v.toLongLong() / 2 - 3));
                else if (v.typeId() == QMetaType::Double)
                    rows[i].setValue("x", QVariant(v.toDouble() * 0.5 + 0.1));
                if (someLackIt && i % 4 == 0)
                    rows[i].setValue("x", QVariant());
            }
            engine.recomputeAggregates();
            QHash<QString, QList<int>> members = membersByPath(engine);
            for (const OutlineEntry &entry : engine.visible()) {
                const GroupRow *h = entry.groupRow();
                if (!h)
                    continue;
                QVariantList values;
                // Unsorted on purpose: a refresh folds in outline order, so the reference has to
                // take the values in that order too.
                for (int id : members[quotedRepr(QVariant(h->path))])
                    values.append(rows[id].value(u"x"));
                const QVariant expected = corvel::aggregate(Reducer(name), values);
                const QVariant got = h->aggregates.value(u"x");
                const bool same = valuesEqual(got, expected)
                                  || (got.typeId() == QMetaType::Double
                                      && std::isnan(got.toDouble())
                                      && std::isnan(expected.toDouble()));
                if (!same || got.typeId() != expected.typeId())
                    QFAIL(qPrintable(name + QLatin1Char(' ') + quotedRepr(QVariant(h->path))
                                     + QLatin1Char(' ') + quotedRepr(got)
                                     + QLatin1String(" != ") + quotedRepr(expected)));
            }
            // Back to the values of the build for the next reducer.
            for (int i = 0; i < count; ++i)
                rows[i].setValue("x", valueAt(i));
        }
    }
}

void TestGrouping::mixedKeysMatchReference_data()
{
    QTest::addColumn<QVariantList>("values");
    // The values 5, 6, 7 and 4 lie close together and recur as int and as real, with texts, a
    // boolean and missing cells between them. 7.0 and the later 7 must meet in one group.
    QTest::newRow("near integers between texts")
        << QVariantList{i64(5), "a", i64(6), 5, "a", 7.0, true, i64(4), "b", none(), i64(7), none()};
    // The keys spread from -1000 to 2^40 around a first key of 0, and 1000 returns as 1000.0, so
    // distance from the first key must not split equal values.
    QTest::newRow("integers beyond reach of the first")
        << QVariantList{i64(0), i64(1000), 1, i64(-1000), 1000.0, i64(0), 2, i64(qint64(1) << 40), -3};
    QTest::newRow("reals and booleans equal to integers")
        << QVariantList{1.0, i64(2), true, 2.0, false, i64(0), 2.5, i64(1)};
    // The unsigned maximum and -1 have the same bits and must stay apart, while 2^63 as a real and
    // as an unsigned integer must meet.
    QTest::newRow("big unsigned and their neighbours")
        << QVariantList{u64(uint64Max), i64(-1), 0.5, 3, u64(uint64Max), 9223372036854775808.0,
                        u64(two63), u64(3)};
    QTest::newRow("a text first") << QVariantList{"x", 1, 2, "x", 1, 3.0};
}

// Keys are found by their integer where they have one and by their hash otherwise: whichever
// way, the groups must be those of the equality of values, in order of first appearance, and
// every path must name its group.
void TestGrouping::mixedKeysMatchReference()
{
    QFETCH(QVariantList, values);
    RowList rows;
    for (int i = 0; i < values.size(); ++i) {
        RowRecord r = row({{"id", i}, {"o", i % 2 ? "p" : "q"}});
        if (values[i].isValid())
            r.setValue("g", values[i]);
        rows.append(r);
    }
    // The mixed column serves as the only level, the outer level and the inner level, since inner
    // keys are looked up within their parent.
    for (const QStringList &keys : {QStringList{"g"}, QStringList{"g", "o"}, QStringList{"o", "g"}}) {
        GroupingEngine engine(keys, {{"id", "count"}});
        engine.setRows(rows);
        QCOMPARE(shapeOf(engine), refOutline(rows, keys, engine));
        const QList<GroupPath> paths = engine._nodePaths();
        int headers = 0;
        for (qsizetype i = 0; i < engine.visible().size(); ++i) {
            const GroupRow *h = engine.visible().at(i).groupRow();
            if (!h)
                continue;
            ++headers;
            QCOMPARE(engine._visibleIndexOf(h->path), int(i));
            const auto plan = engine.planToggle(h->path);
            QVERIFY(plan.has_value());
            // A group's block begins directly below its header.
            QCOMPARE(plan->start, int(i) + 1);
        }
        // With everything open, each group has exactly one visible header, so no path is missing
        // or listed twice.
        QCOMPARE(paths.size(), headers);
        // Collapsing and expanding every group by its path gives the reference each time.
        for (const GroupPath &path : paths) {
            // Sub-groups come before their parent in this list, so each group is still visible
            // when it is closed, and the outline shrinks from the inside out.
            engine.applyToggle(path);
            QCOMPARE(shapeOf(engine), refOutline(rows, keys, engine));
        }
        for (const GroupPath &path : paths)
            QVERIFY(!engine.isExpanded(path));
        engine.setAllExpanded(true);
        QCOMPARE(shapeOf(engine), refOutline(rows, keys, engine));
    }
}

// Headers are made when read: the collapsed and the expanded header of a group share its map,
// and a refresh gives the group a new one.
void TestGrouping::rowOrderMatchesReference_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("levels");
    // The same patterns with few and with many rows.
    for (int count : {300, 3000}) {
        const QByteArray rows = " (" + QByteArray::number(count) + " rows)";
        QTest::newRow("a group per row" + rows) << "per row" << count << 1;
        QTest::newRow("groups in runs" + rows) << "runs" << count << 1;
        QTest::newRow("ids that fall" + rows) << "falling" << count << 1;
        QTest::newRow("ids out of reach" + rows) << "far" << count << 1;
        QTest::newRow("an early group again in the first block" + rows) << "early" << count << 1;
        QTest::newRow("an early group again in the last row" + rows) << "late" << count << 1;
        QTest::newRow("integral reals among the ids" + rows) << "reals" << count << 1;
        QTest::newRow("runs at both levels" + rows) << "runs" << count << 2;
        QTest::newRow("a group per row under runs" + rows) << "per row" << count << 2;
        QTest::newRow("inner runs under outer groups that return" + rows) << "returning" << count
                                                                          << 2;
    }
}

// Groupings whose rows keep the row order as outline order, and ones that break it somewhere:
// the outline, counts and aggregates (order-dependent ones included) match the reference, also
// after a refresh and with groups collapsed.
void TestGrouping::rowOrderMatchesReference()
{
    QFETCH(QString, pattern);
    QFETCH(int, count);
    QFETCH(int, levels);
    auto outerKey = [&](int i) -> QVariant {
        // With one level each row is a group of its own; with two, the outer key changes every 100
        // rows and the inner key makes the single-row groups.
        if (pattern == QLatin1String("per row"))
            return levels == 1 ? QVariant(qint64(i)) : QVariant(qint64(i / 100));
        if (pattern == QLatin1String("falling"))
            return QVariant(qint64(count - i));
        // Odd rows use their index and even rows a number in the millions, plus 7. Row 0 thus gets
        // key 7, which row 7 has as well, so even here one group receives a second row later.
        if (pattern == QLatin1String("far"))
            return QVariant(i % 2 ? qint64(i) : qint64(i) * 1000000 + 7);
        // Rows come in runs of seven, but row 10, in the middle of the second run, goes back to
        // group 0. From there on the outline order differs from the row order.
        if (pattern == QLatin1String("early"))
            return QVariant(qint64(i == 10 ? 0 : i / 7));
        // The order holds up to the last row, which alone returns to group 0, so a shortcut for
        // ordered rows has to be given up at the very end.
        if (pattern == QLatin1String("late"))
            return QVariant(qint64(i == count - 1 ? 0 : i / 7));
        // Every run of three starts with a real, such as 3.0, 3, 3, and has to remain one group.
        if (pattern == QLatin1String("reals"))
            return i % 3 == 0 ? QVariant(double(i / 3)) : QVariant(qint64(i / 3));
        if (pattern == QLatin1String("returning"))
            return QVariant(QStringLiteral("c%1").arg((i / 7) % 3));
        // With two levels the outer key changes every 50 rows and the inner one every 7. Rows 49
        // to 55 share the inner key k7 but lie under the outer keys 0 and 1, so k7 must form two
        // groups.
        return levels == 1 ? QVariant(qint64(i / 7)) : QVariant(qint64(i / 50));
    };
    auto innerKey = [&](int i) -> QVariant {
        if (pattern == QLatin1String("per row"))
            return QVariant(qint64(i));
        return QVariant(QStringLiteral("k%1").arg(i / 7));
    };
    const RecordKeys keys(QStringList{"id", "a", "b", "x", "y"});
    RowList rows;
    for (int i = 0; i < count; ++i) {
        // Mixed integers and reals: a real sum depends on the order of the values.
        const QVariant x = i % 3 == 0 ? QVariant(0.1 * (i % 17)) : QVariant(qint64(i % 23) - 11);
        rows.append(RowRecord(keys, {QVariant(qint64(i)), outerKey(i), innerKey(i), x,
                                     QVariant(qint64(i * 31 % 97))}));
    }
    const QStringList groupKeys = levels == 1 ? QStringList{"a"} : QStringList{"a", "b"};
    const AggregateSpec aggregates{{"x", "sum"}, {"id", "count"}, {"y", "min"}, {"x", "first"},
                                   {"y", "avg"}};
    GroupingEngine engine(groupKeys, aggregates);
    engine.setRows(rows);
    QCOMPARE(shapeOf(engine), refOutline(rows, groupKeys, engine));
    // Done while everything is open, because compareAggregates collects a group's rows from the
    // visible outline. The toggles follow afterwards.
    compareAggregates(engine, rows, aggregates, false);
    engine.recomputeAggregates();
    compareAggregates(engine, rows, aggregates, true);
    // Collapse the first, a middle and the last outermost group by their paths.
    QList<GroupPath> outer;
    for (const OutlineEntry &entry : engine.visible()) {
        if (const GroupRow *h = entry.groupRow(); h && h->depth == 0)
            outer.append(h->path);
    }
    // The three closures accumulate, so the later ones must find their header at a position that
    // the earlier ones have moved.
    for (const GroupPath &path : {outer.first(), outer[outer.size() / 2], outer.last()}) {
        QVERIFY(engine.toggle(path).has_value());
        QCOMPARE(shapeOf(engine), refOutline(rows, groupKeys, engine));
    }
    engine.setAllExpanded(true);
    QCOMPARE(shapeOf(engine), refOutline(rows, groupKeys, engine));
}

void TestGrouping::integerTalliesMatchReference_data()
{
    QTest::addColumn<QString>("values");
    QTest::addColumn<int>("levels");
    for (int levels : {1, 2}) {
        const QByteArray depth = levels == 1 ? " (one level)" : " (two levels)";
        QTest::newRow("within 32 bits" + depth) << "small" << levels;
        QTest::newRow("the 32-bit extremes" + depth) << "extremes" << levels;
        QTest::newRow("a value beyond 32 bits in the last block" + depth) << "late wide" << levels;
        QTest::newRow("sums that outgrow 32 bits in the last block" + depth) << "late sums"
                                                                             << levels;
    }
}

// Integer sums and picks, whatever width their tallies keep them in, equal the reference.
void TestGrouping::integerTalliesMatchReference()
{
    QFETCH(QString, values);
    QFETCH(int, levels);
    // Long enough for the exceptional values at the end to arrive after many small ones have been
    // folded.
    const int count = 3000; // several blocks
    const qint64 int32Max = std::numeric_limits<qint32>::max();
    const qint64 int32Min = std::numeric_limits<qint32>::min();
    auto valueOf = [&](int i) -> qint64 {
        // Small values lie between -48 and 48, so their sums within a group stay far inside 32
        // bits.
        const qint64 small = qint64(i * 31 % 97) - 48;
        // Both limits of 32 bits are values that must be kept exactly, and two of the same limit
        // in one group already sum to more than 32 bits hold.
        if (values == QLatin1String("extremes"))
            return i % 5 == 0 ? int32Max : i % 5 == 1 ? int32Min : small;
        // The values 2^40 and -2^40 stand in the second and third rows from the end, after
        // everything before them fitted in 32 bits.
        if (values == QLatin1String("late wide"))
            return i == count - 3 ? (qint64(1) << 40) : i == count - 2 ? -(qint64(1) << 40) : small;
        // Each value of 2^29 fits in 32 bits, but four of them make 2^31, one more than the
        // largest signed 32-bit integer. Groups of seven rows therefore outgrow the width by their
        // sum alone.
        if (values == QLatin1String("late sums"))
            return i >= count - 100 ? (qint64(1) << 29) : small;
        return small;
    };
    // One column per reducer, each holding the same values.
    const RecordKeys keys(QStringList{"id", "a", "b", "sum", "min", "max", "avg"});
    RowList rows;
    for (int i = 0; i < count; ++i) {
        const QVariant y(valueOf(i));
        rows.append(RowRecord(keys, {QVariant(qint64(i)), QVariant(qint64(i / 50)),
                                     QVariant(qint64(i / 7)), y, y, y, y}));
    }
    const QStringList groupKeys = levels == 1 ? QStringList{"b"} : QStringList{"a", "b"};
    const AggregateSpec aggregates{{"sum", "sum"}, {"min", "min"}, {"max", "max"}, {"avg", "avg"}};
    // Each reducer has a column of its own because a second entry under the same key would take
    // the place of the first. This confirms that all four are in use.
    QCOMPARE(aggregates.size(), 4);
    GroupingEngine engine(groupKeys, aggregates);
    engine.setRows(rows);
    compareAggregates(engine, rows, aggregates, false);
    engine.recomputeAggregates();
    compareAggregates(engine, rows, aggregates, true);
}

void TestGrouping::headersShareTheirGroupsMap()
{
    RowList rows = cityRows();
    GroupingEngine engine({"city", "kind"}, {{"n", "sum"}});
    engine.setRows(rows);
    // Copies, because the toggle puts a new header in this place. The copies share their aggregate
    // maps, which isSame compares by identity and not by content.
    const GroupRow expanded = headerAt(engine, 0);
    engine.applyToggle({"Oslo"});
    const GroupRow collapsed = headerAt(engine, 0);
    QVERIFY(!collapsed.expanded);
    QVERIFY(collapsed.aggregates.isSame(expanded.aggregates));
    // Two reads must give the same object, so a reference to a header holds as long as the outline
    // does not change.
    QVERIFY(&headerAt(engine, 0) == &headerAt(engine, 0)); // made once, kept by the outline
    rows[0].setValue("n", 10);
    engine.recomputeAggregates();
    // The refresh replaces the map: the new one holds 10 + 3 = 13, and the header copied earlier
    // keeps its 4.
    QVERIFY(!headerAt(engine, 0).aggregates.isSame(expanded.aggregates));
    QCOMPARE(headerAt(engine, 0).aggregates.value(u"n"), i64(13));
    QCOMPARE(expanded.aggregates.value(u"n"), i64(4));
}

// The class with Q_OBJECT is defined in this source file and not in a header, so the code that moc
// generates for it is included at the end, after the full definition.
CORVEL_TEST_GUILESS_MAIN(TestGrouping)
#include "tst_grouping.moc"
