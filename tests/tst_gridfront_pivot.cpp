// The grid widget's pivot: the cross-tab, its snapshot and the way back, pivots with grouping,
// sort and filter, and the failure states.

#include "tst_gridfront_support.h"

#include "corvel/datatable/pivot.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QTableView>
#include <QSignalSpy>
#include <QTest>

using namespace gridtest;
using corvel::PIVOT_COL_PREFIX;
using corvel::TOTAL_KEY;
using corvel::VirtualDataTableModel;

namespace {

// Keys identify columns inside the model: the index column keeps its field key, value columns
// carry a prefix before the value, and the total has a key of its own. Comparing the whole list
// checks the order too.
QStringList columnKeys(const QNorvaneDataTableCorvel &grid)
{
    QStringList keys;
    for (const ColumnDefinition &column : grid.virtualModel()->columns())
        keys.append(column.key);
    return keys;
}

// Titles are what the user sees, so value columns appear here without the key prefix.
QStringList columnTitles(const QNorvaneDataTableCorvel &grid)
{
    QStringList titles;
    for (const ColumnDefinition &column : grid.virtualModel()->columns())
        titles.append(column.title);
    return titles;
}

// Counts model resets, so "nothing happened" can be told apart from "put back the same".
struct ResetCounter
{
    // The lambda keeps this object's address, so the counter must not be copied or moved while the
    // model can still reset.
    explicit ResetCounter(QAbstractItemModel *model)
    {
        QObject::connect(model, &QAbstractItemModel::modelReset, [this] { ++count; });
    }
    int count = 0;
};

// Records calls and passes them on unchanged. Since both methods are virtual, calls that pivot
// makes on its own object are counted along with those of the test, which therefore clears the
// records first.
class CountingGrid : public QNorvaneDataTableCorvel
{
public:
    using QNorvaneDataTableCorvel::QNorvaneDataTableCorvel;
    void setData(const corvel::RowList &rows) override
    {
        ++setDataCalls;
        QNorvaneDataTableCorvel::setData(rows);
    }
    // An override does not inherit default arguments, so the default is repeated to allow calls
    // with the keys alone.
    void groupBy(const QStringList &keys,
                 const corvel::AggregateSpec &aggregates = corvel::AggregateSpec()) override
    {
        groupCalls.append(keys);
        QNorvaneDataTableCorvel::groupBy(keys, aggregates);
    }
    int setDataCalls = 0;
    QList<QStringList> groupCalls;
};

} // namespace

// A pivot records the current columns and provider in a snapshot and shows the cross-tab through a
// provider of its own; clearPivot puts the recorded pair back. The tests check both directions,
// and what happens to grouping, sort and filter on the way. Expected sums use rows whose city runs
// through Oslo, Rome, Lima, whose kind alternates a, b, and whose qty is the row number.
class TestGridFrontPivot : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void pivotShowsCrossTab();
    void snapshotRoundTrip();
    void clearPivotWithoutPivotDoesNothing();
    void twoPivotsDoNotStack();
    void pivotWhileGroupedEndsGrouping();
    void groupByWhilePivotedRestoresFirst();
    void pivotWithoutData();
    void unknownAggfuncLeavesTableAsBefore();
    void filterAndSortApplyToPivotRows();
    void filterChangeWhilePivotLoads();
    void pivotOptions();
    void dataAttachedWhilePivoted();
};

// The window holds only 4 rows, so correct sums over 12 show that pivot reads the whole source
// first. Without a given reducer the cells are sums, and a total column is added.
void TestGridFrontPivot::pivotShowsCrossTab()
{
    CountingGrid grid(nullptr, 4);
    grid.setColumns(columns());
    grid.setData(rows(12));
    QSignalSpy sorts(&grid, &QNorvaneDataTable::sortChanged);
    QSignalSpy toggles(&grid, &QNorvaneDataTableCorvel::groupToggled);
    // Attaching the source data above was counted as well, so the count starts again for pivot
    // alone.
    grid.setDataCalls = 0;
    grid.pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    QVERIFY(grid.isPivoted());
    QCOMPARE(grid.setDataCalls, 1); // through the object
    QCOMPARE(columnKeys(grid), QStringList({QStringLiteral("city"), PIVOT_COL_PREFIX + "a",
                                            PIVOT_COL_PREFIX + "b", TOTAL_KEY}));
    // The index column keeps the table's title and type; value columns are numbers.
    QCOMPARE(columnTitles(grid), QStringList({"City", "a", "b", "Total"}));
    const auto &cols = grid.virtualModel()->columns();
    QCOMPARE(cols.at(0).type, QStringLiteral("text"));
    QCOMPARE(cols.at(1).type, QStringLiteral("number"));
    QCOMPARE(cols.at(3).type, QStringLiteral("number"));
    // Cities sorted by text; Oslo holds 0, 3, 6, 9: a = 0 + 6, b = 3 + 9.
    QCOMPARE(loadedValues(grid, QStringLiteral("city")), QStringList({"Lima", "Oslo", "Rome"}));
    const VirtualDataTableModel *model = grid.virtualModel();
    // Row 1 is Oslo, because the cities are sorted: Lima, Oslo, Rome. Its total is 6 + 12 = 18.
    QCOMPARE(model->index(1, 1).data().toString(), QStringLiteral("6"));
    QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("12"));
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("18"));
    // Swapping the columns and the data is not a user's sort or toggle, so neither signal may
    // fire.
    QCOMPARE(sorts.count(), 0);
    QCOMPARE(toggles.count(), 0);
}

// Follows one sorted table into a pivot and back. What must return is the same provider object and
// the full column definitions, not an equal copy of the data.
void TestGridFrontPivot::snapshotRoundTrip()
{
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 7);
    grid->sortBy(2, Qt::DescendingOrder);
    // Copied before the pivot, because the model's own list is replaced by the pivot's columns.
    const QList<ColumnDefinition> before = grid->virtualModel()->columns();
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));

    const auto &snapshot = grid->pivotSnapshot();
    QVERIFY(snapshot);
    QCOMPARE(snapshot->provider, std::shared_ptr<corvel::DataProvider>(provider));
    QCOMPARE(snapshot->columns.size(), before.size());
    QVERIFY(grid->virtualModel()->provider() != snapshot->provider);
    // The pushed sort stays, and applies to the pivot rows; qty is not a pivot column, so the
    // header shows no sort and a click sorts ascending.
    QCOMPARE(grid->sortColumn(), -1);
    QCOMPARE(grid->view()->horizontalHeader()->sortIndicatorSection(), -1);
    // The sort is kept by key, not by column position. It can therefore stay in force while no
    // visible column matches it, and it finds qty again after the way back.
    QCOMPARE(grid->virtualModel()->sortSpec(),
             corvel::SortSpec(corvel::SortKey{QStringLiteral("qty"), false}));

    const int fetches = provider->fetchCalls;
    grid->clearPivot();
    QVERIFY(!grid->isPivoted());
    QVERIFY(!grid->pivotSnapshot());
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
    QCOMPARE(columnKeys(*grid), QStringList({"city", "kind", "qty", "price", "note"}));
    QCOMPARE(columnTitles(*grid), QStringList({"City", "Kind", "Qty", "Price", "Note"}));
    // Key and title alone would not be enough: without its reducer, qty would show no sum in a
    // later grouping.
    QVERIFY(grid->virtualModel()->columns().at(2).aggregate.has_value());
    // The first window of the restored source, still sorted.
    QCOMPARE(provider->fetchCalls, fetches + 1);
    QCOMPARE(grid->loadedRowCount(), 7);
    QCOMPARE(loadedValues(*grid, QStringLiteral("qty")).first(), QStringLiteral("29"));
    QCOMPARE(grid->view()->horizontalHeader()->sortIndicatorSection(), 2);

    // A second clearPivot does nothing.
    ResetCounter resets(grid->virtualModel());
    grid->clearPivot();
    QCOMPARE(resets.count, 0);
    QCOMPARE(provider->fetchCalls, fetches + 1);
}

// With no snapshot there is nothing to restore, and the call must leave the loaded rows alone: no
// reset, which would lose the view's selection and scroll position, and no fetch.
void TestGridFrontPivot::clearPivotWithoutPivotDoesNothing()
{
    auto provider = std::make_shared<FlakyProvider>(rows(5));
    auto grid = makeGrid(provider);
    ResetCounter resets(grid->virtualModel());
    const int fetches = provider->fetchCalls;
    grid->clearPivot();
    QCOMPARE(resets.count, 0);
    QCOMPARE(provider->fetchCalls, fetches);
    QVERIFY(!grid->isPivoted());
}

// The second pivot starts from the table's own source, not from the cross-tab on screen. The
// snapshot must still name the original provider afterwards; if it held the first pivot's, one
// clearPivot would not lead back to the table.
void TestGridFrontPivot::twoPivotsDoNotStack()
{
    auto provider = std::make_shared<FlakyProvider>(rows(12));
    auto grid = makeGrid(provider);
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    // Computed over the table's rows: "kind" is no column of the first pivot.
    grid->pivot(QStringLiteral("kind"), QStringLiteral("city"), QStringLiteral("price"),
                corvel::Reducer("max"), false);
    QVERIFY(grid->isPivoted());
    QCOMPARE(columnKeys(*grid), QStringList({QStringLiteral("kind"), PIVOT_COL_PREFIX + "Lima",
                                             PIVOT_COL_PREFIX + "Oslo",
                                             PIVOT_COL_PREFIX + "Rome"}));
    // Without a total, the columns are the kind and the three cities, so index 2 in the next check
    // is Oslo.
    QCOMPARE(loadedValues(*grid, QStringLiteral("kind")), QStringList({"a", "b"}));
    // kind a, Oslo: rows 0 and 6, price max 3.0.
    QCOMPARE(grid->virtualModel()->index(0, 2).data().toString(), QStringLiteral("3.0"));
    QCOMPARE(grid->pivotSnapshot()->provider, std::shared_ptr<corvel::DataProvider>(provider));
    grid->clearPivot();
    QCOMPARE(columnKeys(*grid), QStringList({"city", "kind", "qty", "price", "note"}));
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
}

// Pivot and grouping exclude each other. Pivot ends the grouping through a virtual groupBy call
// with no keys, and clearPivot does not bring it back.
void TestGridFrontPivot::pivotWhileGroupedEndsGrouping()
{
    CountingGrid grid(nullptr, 5);
    grid.setColumns(columns());
    grid.setData(rows(12));
    grid.groupBy({QStringLiteral("city")});
    QVERIFY(grid.isGrouped());
    // Drops the test's own groupBy call, so the list holds just what pivot calls.
    grid.groupCalls.clear();
    grid.pivot(QStringLiteral("kind"), QStringLiteral("city"), QStringLiteral("qty"));
    QCOMPARE(grid.groupCalls, QList<QStringList>{QStringList()});
    QVERIFY(grid.groupKeys().isEmpty());
    QVERIFY(!grid.isGrouped());
    // The pivot is over data rows, not over the outline's headers.
    QCOMPARE(grid.loadedRowCount(), 2);
    // Column 4 is the total after the three cities. Row 0 is kind a, with 0 + 2 + 4 + 6 + 8 + 10 =
    // 30.
    QCOMPARE(grid.virtualModel()->index(0, 4).data().toString(), QStringLiteral("30"));
    grid.clearPivot();
    QVERIFY(!grid.isGrouped());
    QVERIFY(grid.groupKeys().isEmpty());
    // Back to the first window of 5 rows, even though grouping had loaded all 12 before the pivot.
    QCOMPARE(grid.virtualModel()->rowCount(), 5);
}

// The cross-tab has no column with the key kind, so groupBy has to restore the table before it
// groups. All 12 rows are then loaded, with one header for each of the two kinds.
void TestGridFrontPivot::groupByWhilePivotedRestoresFirst()
{
    auto provider = std::make_shared<FlakyProvider>(rows(12));
    auto grid = makeGrid(provider, 5);
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    grid->groupBy({QStringLiteral("kind")});
    QVERIFY(!grid->isPivoted());
    QVERIFY(!grid->pivotSnapshot());
    QVERIFY(grid->isGrouped());
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
    // Grouped over the table's columns: qty keeps its default reducer.
    QCOMPARE(grid->aggregateSpec().keys(), QStringList{QStringLiteral("qty")});
    QCOMPARE(grid->loadedRowCount(), 12);
    QCOMPARE(grid->virtualModel()->rowCount(), 12 + 2);

    // clearGrouping ends a pivot too.
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    grid->clearGrouping();
    QVERIFY(!grid->isPivoted());
    QCOMPARE(columnKeys(*grid).size(), 5);
}

// A table without a provider can be pivoted too. The snapshot then holds a null provider, so it is
// the snapshot's existence, not its provider, that tells whether there is something to restore.
void TestGridFrontPivot::pivotWithoutData()
{
    auto grid = makeGrid();
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    QVERIFY(grid->isPivoted());
    QVERIFY(grid->pivotSnapshot());
    QVERIFY(!grid->pivotSnapshot()->provider);
    QCOMPARE(grid->loadedRowCount(), 0);
    grid->clearPivot();
    // An empty in-memory provider in place of none.
    QVERIFY(grid->virtualModel()->provider());
    QCOMPARE(grid->loadedRowCount(), 0);
    QCOMPARE(columnKeys(*grid).size(), 5);
}

// The error comes after some steps have taken effect: the grouping has ended and the snapshot is
// recorded, but columns and provider are still the table's. A caller that catches it gets a flat
// table with its 23 loaded rows.
void TestGridFrontPivot::unknownAggfuncLeavesTableAsBefore()
{
    auto provider = std::make_shared<FlakyProvider>(rows(23));
    auto grid = makeGrid(provider, 5);
    grid->groupBy({QStringLiteral("city")});
    const corvel::RowList loaded = grid->virtualModel()->rows();
    try {
        grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"),
                    corvel::Reducer("median"));
        // Reached only if pivot returns normally, which would mean that the unknown name was
        // accepted.
        QFAIL("no error");
    } catch (const corvel::ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("unknown aggregate 'median'"));
    }
    QVERIFY(!grid->isPivoted());
    QVERIFY(grid->groupKeys().isEmpty());
    QVERIFY(!grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 23);
    QCOMPARE(columnKeys(*grid), QStringList({"city", "kind", "qty", "price", "note"}));
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
    // The snapshot is recorded; clearPivot resets to the same columns and provider.
    QVERIFY(grid->pivotSnapshot());
    // isPivoted is false here, yet clearPivot acts, because it goes by the snapshot. The model
    // resets and the loaded rows drop from 23 to the first window of 5.
    ResetCounter resets(grid->virtualModel());
    grid->clearPivot();
    QVERIFY(resets.count >= 1);
    QCOMPARE(grid->loadedRowCount(), 5);
    QCOMPARE(columnKeys(*grid), QStringList({"city", "kind", "qty", "price", "note"}));
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
}

// Filter and sort belong to the table widget and not to one source, so they pass from the table to
// the pivot and back again.
void TestGridFrontPivot::filterAndSortApplyToPivotRows()
{
    auto provider = std::make_shared<FlakyProvider>(rows(12));
    auto grid = makeGrid(provider);
    grid->setFilterText(QStringLiteral("o")); // Oslo, Rome
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    QCOMPARE(loadedValues(*grid, QStringLiteral("city")), QStringList({"Oslo", "Rome"}));
    // Sorting the pivot by its first column.
    grid->sortBy(0, Qt::DescendingOrder);
    QCOMPARE(loadedValues(*grid, QStringLiteral("city")), QStringList({"Rome", "Oslo"}));
    grid->clearPivot();
    QCOMPARE(grid->virtualModel()->filterText(), QStringLiteral("o"));
    QCOMPARE(provider->lastFilter, QStringLiteral("o"));
    QCOMPARE(provider->lastSort, corvel::SortSpec(corvel::SortKey{QStringLiteral("city"), false}));
    // Oslo and Rome have 4 of the 12 rows each.
    QCOMPARE(grid->totalRowCount(), 8);
}

// The filter changes in the middle of the source load, when some windows of the old result may
// already be in. Adding those to the new ones would bring in other cities or count Oslo rows
// twice.
void TestGridFrontPivot::filterChangeWhilePivotLoads()
{
    // The filter changes while the provider waits for a window of the pivot's load: the pivot
    // counts the new result only.
    QTest::failOnWarning(QRegularExpression());
    auto provider = std::make_shared<WaitingProvider>(rows(30));
    const TestedGrid tested(4);
    QNorvaneDataTableCorvel *grid = tested.grid.get();
    grid->setDataProvider(provider);
    // Set after the provider is attached, so that the first window's load does not use up the
    // callback and the wait falls into the pivot's own load.
    provider->waitOnNextFetch([&] { grid->setFilterText(QStringLiteral("Oslo")); });
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    QVERIFY(!provider->whileWaiting); // it did wait
    // The filter text is also the index value of the row that is left, so the row still matches
    // when the filter is applied to the pivot rows.
    QCOMPARE(loadedValues(*grid, QStringLiteral("city")), QStringList{QStringLiteral("Oslo")});
    // Oslo holds 0, 3, ..., 27: a = 0 + 6 + ... + 24 = 60, b = 3 + 9 + ... + 27 = 75.
    const VirtualDataTableModel *model = grid->virtualModel();
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("60"));
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("75"));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("135"));
}

// Four rows leave gaps in the cross-tab: Oslo has a and b, Rome only b, Lima only a. This call
// also takes the index as a list and the reducer as a function.
void TestGridFrontPivot::pivotOptions()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(4)));
    // Lima has kind a only: its b cell takes the fill value; no total column.
    grid->pivot(QStringList{QStringLiteral("city")}, QStringLiteral("kind"),
                QStringLiteral("qty"), corvel::Reducer([](const QVariantList &values) {
                    // Returns the number of values in the cell. An empty cell shows the fill value
                    // and not a count of 0, so the function's result is not used there.
                    return QVariant(qint64(values.size()));
                }),
                false, QStringLiteral("-"));
    QCOMPARE(columnTitles(*grid), QStringList({"City", "a", "b"}));
    QCOMPARE(loadedValues(*grid, QStringLiteral("city")), QStringList({"Lima", "Oslo", "Rome"}));
    QCOMPARE(grid->virtualModel()->index(0, 2).data().toString(), QStringLiteral("-"));
    // Row 1 is Oslo, with row 0 under a and row 3 under b, so each cell counts one value.
    QCOMPARE(grid->virtualModel()->index(1, 1).data().toString(), QStringLiteral("1"));
    QCOMPARE(grid->virtualModel()->index(1, 2).data().toString(), QStringLiteral("1"));
}

// New data attached during a pivot replaces what is shown but does not touch the snapshot.
// clearPivot therefore returns to the first provider with its 6 rows, and the 3 rows set in
// between are dropped.
void TestGridFrontPivot::dataAttachedWhilePivoted()
{
    auto provider = std::make_shared<FlakyProvider>(rows(6));
    auto grid = makeGrid(provider);
    // Watches the model while its columns are exchanged twice, a change that views cannot follow
    // without correct reset signals.
    QAbstractItemModelTester tester(grid->virtualModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    grid->setData(rows(3));
    QVERIFY(grid->isPivoted());
    QVERIFY(grid->pivotSnapshot());
    grid->clearPivot();
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
    QCOMPARE(grid->loadedRowCount(), 6);
}

CORVEL_TEST_MAIN(TestGridFrontPivot)
#include "tst_gridfront_pivot.moc"
