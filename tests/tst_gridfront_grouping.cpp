// The grid widget's grouping: groupBy and its AggregateSpec, re-grouping after sort and filter,
// toggles by call and by click (host and frozen overlay), and the token colours.

#include "tst_gridfront_support.h"

#include "corvel/datatable/pinpane.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QPalette>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTest>

using namespace gridtest;
using corvel::GroupRow;
using corvel::VirtualDataTableModel;

namespace {

// Rows are counted in the virtual model, headers included, so row 0 is the first group header once
// the grid is grouped. A header carries its whole label in column 0, and its aggregates sit in the
// columns they belong to.
QString headerLabel(QNorvaneDataTableCorvel &grid, int row)
{
    return grid.virtualModel()->index(row, 0).data().toString();
}

// Clicks the centre of the cell (row, column) of a view showing the widget's proxy.
void clickCell(QTableView *view, int row, int column)
{
    // visualRect answers in viewport coordinates and gives an empty rectangle for a cell outside
    // the visible area, so the view has to be shown and laid out before a click.
    const QRect rect = view->visualRect(view->model()->index(row, column));
    // A failed check records the failure and leaves this helper only; the calling test runs on to
    // its next statement.
    QVERIFY(rect.isValid());
    // Mouse events for cells arrive at the viewport, a child widget of the table view, so the
    // click must be sent there and not to the view.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::NoModifier, rect.center());
}

// Reads row 0, so it tells the group colour only while a header stands there, that is, after a
// groupBy over at least one row. The model hands the colour out as a brush.
QColor groupBackground(QNorvaneDataTableCorvel &grid)
{
    return grid.virtualModel()->index(0, 0).data(Qt::BackgroundRole).value<QBrush>().color();
}

QColor groupForeground(QNorvaneDataTableCorvel &grid)
{
    return grid.virtualModel()->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color();
}

// Makes each toggle fail. The click handler reaches this override through the virtual call, which
// lets a test drive its error path without broken data.
class ThrowingToggleGrid : public QNorvaneDataTableCorvel
{
public:
    using QNorvaneDataTableCorvel::QNorvaneDataTableCorvel;
    std::optional<GroupToggle> toggleGroup(int) override
    {
        throw corvel::ValueError(QStringLiteral("toggle refused"));
    }
};

} // namespace

// The expected values rest on a fixed row pattern: row i has the city Oslo, Rome or Lima by i % 3,
// the kind a or b by i % 2, and qty i. Row 29 is therefore Lima, b, 29. Most row counts are
// written as data rows plus headers, such as 23 + 9, so a change of the pattern or of the window
// size has to be carried through these sums.
class TestGridFrontGrouping : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init before each test function and again before each of its data rows, so
    // every run starts with the token library reachable.
    void init() { useBuildTreeTokens(); }
    // Undoes the search path even after a failed check, so that tokensAbsent cannot leave later
    // tests without tokens.
    void cleanup() { norvane::resetDesignTokensSearchPath(); }

    void aggregateSpecOrder();
    void groupByLoadsEveryWindow();
    void emptyKeysAndClearGrouping_data();
    void emptyKeysAndClearGrouping();
    void groupKeysIsACopy();
    void regroupAfterSortAndFilter();
    void filterChangeWhileGroupingLoads_data();
    void filterChangeWhileGroupingLoads();
    void unknownReducerLeavesKeysStored();
    void toggleGroupCalls();
    void expandAndCollapseAll();
    void clicksToggleHeaders();
    void clickErrorIsLogged();
    void pinnedGroupHeaderToggles();
    void tokenColours_data();
    void tokenColours();
    void tokensAbsent();
    void modelTesterWhileGroupingAndToggling();
};

// The effective spec lists the reducers passed to groupBy first, in their order, then the column
// defaults whose keys are not taken yet. Here price and note are given, and qty follows from its
// column.
void TestGridFrontGrouping::aggregateSpecOrder()
{
    auto grid = makeGrid(nullptr, 5);
    QList<ColumnDefinition> cols = columns();
    // A second column with the key qty: the first column's reducer wins.
    cols.append(ColumnDefinition(QStringLiteral("qty"), QStringLiteral("Qty again"),
                                 QStringLiteral("number"), std::nullopt, corvel::Reducer("max")));
    // This default has to lose: groupBy passes min for the same key.
    cols[3].aggregate = corvel::Reducer("avg"); // price
    grid->setColumns(cols);
    grid->setData(rows(12));
    // The window holds 5 of the 12 rows, so sums over all four Oslo rows are right only if
    // grouping has loaded the rest.
    grid->groupBy({QStringLiteral("city")},
                  corvel::AggregateSpec{{QStringLiteral("price"), corvel::Reducer("min")},
                                        {QStringLiteral("note"), corvel::Reducer("count")}});
    const corvel::AggregateSpec &spec = grid->aggregateSpec();
    QCOMPARE(spec.keys(), QStringList({"price", "note", "qty"}));
    QCOMPARE(spec.find(u"price")->name(), QStringLiteral("min")); // given wins over the column's
    QCOMPARE(spec.find(u"qty")->name(), QStringLiteral("sum"));
    // The header of Oslo (rows 0, 3, 6, 9) shows the aggregates under their columns.
    QCOMPARE(headerLabel(*grid, 0), QStringLiteral("\u25BE City: Oslo (4)"));
    // Column 2 is the first qty column, and 0 + 3 + 6 + 9 gives 18; the max of the second qty
    // column would give 9.
    const QModelIndex qty = grid->virtualModel()->index(0, 2);
    QCOMPARE(qty.data().toString(), QStringLiteral("18"));
    QCOMPARE(grid->virtualModel()->index(0, 3).data().toString(), QStringLiteral("0.0"));
}

// Groups and their aggregates need the complete result, so groupBy pulls in all windows at once
// instead of waiting for the view to scroll. The 5 loaded rows become 23 and nothing is left to
// fetch.
void TestGridFrontGrouping::groupByLoadsEveryWindow()
{
    auto provider = std::make_shared<FlakyProvider>(rows(23));
    auto grid = makeGrid(provider, 5);
    QCOMPARE(grid->loadedRowCount(), 5);
    grid->groupBy({QStringLiteral("city"), QStringLiteral("kind")});
    QVERIFY(grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 23);
    QCOMPARE(grid->totalRowCount(), 23);
    // 3 cities, each with kinds a and b: 3 + 6 headers over 23 rows.
    QCOMPARE(grid->virtualModel()->rowCount(), 23 + 9);
    QVERIFY(!grid->virtualModel()->canFetchMore());
    // Oslo owns rows 0, 3, ..., 21, which makes 8. The number counts data rows, not the two kind
    // headers below.
    QCOMPARE(headerLabel(*grid, 0), QStringLiteral("\u25BE City: Oslo (8)"));
}

void TestGridFrontGrouping::emptyKeysAndClearGrouping_data()
{
    QTest::addColumn<bool>("useClear");
    QTest::newRow("groupBy([])") << false;
    QTest::newRow("clearGrouping()") << true;
}

// Both ways of ending a grouping must have the same effect: the keys and the given price reducer
// go, while the column default for qty stays in the spec.
void TestGridFrontGrouping::emptyKeysAndClearGrouping()
{
    QFETCH(bool, useClear);
    auto provider = std::make_shared<FlakyProvider>(rows(23));
    auto grid = makeGrid(provider, 5);
    grid->groupBy({QStringLiteral("city")}, {{QStringLiteral("price"), corvel::Reducer("max")}});
    // Taken after groupBy, which does fetch, so that only fetches made by ending the grouping
    // would show.
    const int fetches = provider->fetchCalls;
    if (useClear)
        grid->clearGrouping();
    else
        grid->groupBy({});
    QVERIFY(!grid->isGrouped());
    QVERIFY(grid->groupKeys().isEmpty());
    QCOMPARE(grid->aggregateSpec().keys(), QStringList{QStringLiteral("qty")});
    QCOMPARE(provider->fetchCalls, fetches); // nothing loaded
    // The rows that grouping loaded stay loaded; the table does not fall back to its first window
    // of 5.
    QCOMPARE(grid->virtualModel()->rowCount(), 23);
}

void TestGridFrontGrouping::groupKeysIsACopy()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(6)));
    grid->groupBy({QStringLiteral("city")});
    // The non-const local lets the test change its list. Neither the stored keys nor the row
    // layout may follow, since a new grouping has to go through groupBy.
    QStringList keys = grid->groupKeys();
    keys.append(QStringLiteral("kind"));
    QCOMPARE(grid->groupKeys(), QStringList{QStringLiteral("city")});
    QCOMPARE(grid->virtualModel()->rowCount(), 6 + 3);
}

// A sort or filter fetches a new result, and the stored keys are then applied to it again. Each
// step checks that all of the result is loaded, not just a window of 4, and that the groups were
// built anew.
void TestGridFrontGrouping::regroupAfterSortAndFilter()
{
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 4);
    grid->groupBy({QStringLiteral("city")});
    // Collapse the first group: the expanded state does not survive a sort.
    QVERIFY(grid->toggleGroup(0));
    grid->sortBy(2, Qt::DescendingOrder);
    QVERIFY(grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 30);
    // Groups in the order of their first row in the sorted result: qty 29 is Lima's.
    QCOMPARE(headerLabel(*grid, 0), QStringLiteral("\u25BE City: Lima (10)"));
    // All 30 rows show next to the 3 headers, so the group collapsed before the sort is open
    // again.
    QCOMPARE(grid->virtualModel()->rowCount(), 30 + 3);
    QCOMPARE(grid->virtualModel()->index(1, 2).data().toString(), QStringLiteral("29"));

    grid->setFilterText(QStringLiteral("b"));
    QVERIFY(grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 15);
    QCOMPARE(headerLabel(*grid, 0), QStringLiteral("\u25BE City: Lima (5)"));
    // Filtering for b leaves the 15 odd rows, 5 for each city. The descending sort is still in
    // force, so row 29 keeps Lima in front.
    QCOMPARE(grid->virtualModel()->rowCount(), 15 + 3);
    QCOMPARE(provider->lastFilter, QStringLiteral("b"));
    QCOMPARE(provider->lastSort, corvel::SortSpec(corvel::SortKey{QStringLiteral("qty"), false}));
    // The Lima header sums the qty of the odd Lima rows: 29 + 23 + 17 + 11 + 5.
    QCOMPARE(grid->virtualModel()->index(0, 2).data().toString(), QStringLiteral("85"));
}

void TestGridFrontGrouping::filterChangeWhileGroupingLoads_data()
{
    QTest::addColumn<bool>("grouped"); // grouped before: the wait is in a sort's reload
    QTest::addColumn<QString>("firstHeader");
    QTest::newRow("groupBy waits") << false << QStringLiteral("\u25BE City: Rome (5)");
    QTest::newRow("sortBy waits") << true << QStringLiteral("\u25BE City: Lima (5)");
}

// Both data rows change the filter from inside a running fetch and differ in the call that is
// waiting. Without a sort the first b row is row 1, so Rome leads; sorted by qty descending it is
// row 29, so Lima leads.
void TestGridFrontGrouping::filterChangeWhileGroupingLoads()
{
    // The filter changes while the provider waits inside a load that groups afterwards: the
    // groups hold the whole new result, not the old rows nor an empty row set.
    QFETCH(bool, grouped);
    // Any warning fails the test, so a load that ends well but complains on the way is caught too.
    QTest::failOnWarning(QRegularExpression());
    auto provider = std::make_shared<WaitingProvider>(rows(30));
    const TestedGrid tested(4);
    QNorvaneDataTableCorvel *grid = tested.grid.get();
    grid->setDataProvider(provider);
    if (grouped)
        grid->groupBy({QStringLiteral("city")});
    // Armed only after the provider is attached and, in the second case, grouped. Set earlier, the
    // callback would be used up by one of those fetches and the call under test would not be
    // interrupted.
    provider->waitOnNextFetch([&] { grid->setFilterText(QStringLiteral("b")); });
    if (grouped)
        grid->sortBy(2, Qt::DescendingOrder);
    else
        grid->groupBy({QStringLiteral("city")});
    QVERIFY(!provider->whileWaiting); // it did wait
    QVERIFY(grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 15);
    // Checks the values as well as the count: 15 rows mixed from the old and the new result would
    // pass the count alone.
    QCOMPARE(loadedValues(*grid, QStringLiteral("kind")), QStringList(15, QStringLiteral("b")));
    QCOMPARE(grid->virtualModel()->rowCount(), 15 + 3);
    // The proxy must agree with its source model; a reset lost during the nested load would leave
    // the two row counts apart.
    QCOMPARE(grid->sortFilter()->rowCount(), 15 + 3);
    QTEST(headerLabel(*grid, 0), "firstHeader");
    QCOMPARE(provider->lastFilter, QStringLiteral("b"));
}

// The keys are stored and all 12 rows loaded before the unknown reducer raises the error, so the
// grid ends up flat but with its grouping request kept. That is why the later sort fails in the
// same way.
void TestGridFrontGrouping::unknownReducerLeavesKeysStored()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(12)), 5);
    QVERIFY_THROWS_EXCEPTION(corvel::ValueError,
                             grid->groupBy({QStringLiteral("city")},
                                           {{QStringLiteral("price"), corvel::Reducer("median")}}));
    QCOMPARE(grid->groupKeys(), QStringList{QStringLiteral("city")});
    QVERIFY(!grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 12);
    // The next sort tries again with the same keys and aggregates.
    QVERIFY_THROWS_EXCEPTION(corvel::ValueError, grid->sortBy(2));
}

// toggleGroup returns an empty optional when the row is no header, and otherwise the group's path
// of values with its new expanded state. A refused toggle emits no signal.
void TestGridFrontGrouping::toggleGroupCalls()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(9)));
    QSignalSpy toggled(grid.get(), &QNorvaneDataTableCorvel::groupToggled);
    QVERIFY(!grid->toggleGroup(0)); // flat
    grid->groupBy({QStringLiteral("city")});
    QVERIFY(!grid->toggleGroup(1)); // a data row
    QCOMPARE(toggled.count(), 0);

    // A filled optional only says that a toggle took place. The new state is in second, which is
    // false after this collapse.
    const auto collapsed = grid->toggleGroup(0);
    QVERIFY(collapsed);
    QCOMPARE(collapsed->first, QVariantList{QStringLiteral("Oslo")});
    QVERIFY(!collapsed->second);
    // Oslo's three data rows disappear while its header stays, leaving 9 rows.
    QCOMPARE(grid->virtualModel()->rowCount(), 9 + 3 - 3);
    const auto expanded = grid->toggleGroup(0);
    QVERIFY(expanded && expanded->second);
    QCOMPARE(toggled.count(), 2);
    QCOMPARE(toggled.at(0).at(0).toList(), QVariantList{QStringLiteral("Oslo")});
    QCOMPARE(toggled.at(0).at(1).toBool(), false);
    QCOMPARE(toggled.at(1).at(1).toBool(), true);
}

// Collapsing leaves only the 3 city headers, because the kind headers are hidden inside them.
// Expanding opens both levels, giving 9 + 3 + 6. These bulk calls emit no groupToggled, so a
// listener cannot follow them by that signal.
void TestGridFrontGrouping::expandAndCollapseAll()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(9)));
    QSignalSpy toggled(grid.get(), &QNorvaneDataTableCorvel::groupToggled);
    grid->collapseAllGroups(); // flat: nothing
    QCOMPARE(grid->virtualModel()->rowCount(), 9);
    grid->groupBy({QStringLiteral("city"), QStringLiteral("kind")});
    grid->collapseAllGroups();
    QCOMPARE(grid->virtualModel()->rowCount(), 3);
    grid->expandAllGroups();
    QCOMPARE(grid->virtualModel()->rowCount(), 9 + 3 + 6);
    QCOMPARE(toggled.count(), 0);
}

// A click in any of the tested columns of a header row toggles it, while flat rows and data rows
// ignore clicks. Rows move after each toggle, so every click names the row as it stands at that
// moment.
void TestGridFrontGrouping::clicksToggleHeaders()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(9)));
    grid->resize(900, 500);
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    QSignalSpy toggled(grid.get(), &QNorvaneDataTableCorvel::groupToggled);
    QTableView *view = grid->view();

    clickCell(view, 0, 0); // flat: nothing
    QCOMPARE(toggled.count(), 0);
    grid->groupBy({QStringLiteral("city")});
    clickCell(view, 1, 2); // a data row
    QCOMPARE(toggled.count(), 0);
    clickCell(view, 0, 4); // the last cell of a header row
    QCOMPARE(toggled.count(), 1);
    QVERIFY(!toggled.last().at(1).toBool());
    QCOMPARE(grid->virtualModel()->rowCount(), 9);
    // Rome's header moved up to row 1.
    QCOMPARE(headerLabel(*grid, 1), QStringLiteral("\u25BE City: Rome (3)"));
    clickCell(view, 1, 1);
    QCOMPARE(toggled.count(), 2);
    QCOMPARE(toggled.last().at(0).toList(), QVariantList{QStringLiteral("Rome")});
    // Oslo and Rome are both closed: 3 headers and Lima's 3 data rows.
    QCOMPARE(grid->virtualModel()->rowCount(), 6);
}

void TestGridFrontGrouping::clickErrorIsLogged()
{
    ThrowingToggleGrid grid;
    grid.setColumns(columns());
    grid.setData(rows(6));
    grid.groupBy({QStringLiteral("city")});
    // Must come before the click. Qt Test swallows the matching warning and fails the test if it
    // does not arrive, so this line is also the check that the error was logged.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("group.*failed: toggle refused")));
    // The handler is called directly with a proxy index, so no shown window is needed. The
    // exception must not leave it, because Qt does not support exceptions thrown through signal
    // and slot delivery.
    grid._onCorvelClicked(grid.sortFilter()->index(0, 1));
    QVERIFY(grid.isGrouped());
    QCOMPARE(grid.virtualModel()->rowCount(), 6 + 3);
}

// The overlay is a view of its own, so clicks on it do not pass through the main view and must be
// handled separately. The clicks close Oslo, Rome and Lima in turn, each header moving up as the
// one before closes, then reopen Oslo.
void TestGridFrontGrouping::pinnedGroupHeaderToggles()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(9)));
    grid->resize(600, 500);
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    grid->setFrozenColumnCount(1);
    grid->groupBy({QStringLiteral("city")});
    QTableView *overlay = grid->frozenView()->pinpane();
    QVERIFY(overlay && overlay->isVisible());
    QSignalSpy toggled(grid.get(), &QNorvaneDataTableCorvel::groupToggled);

    // The header label sits in column 0, which the overlay covers.
    clickCell(overlay, 0, 0);
    QCOMPARE(toggled.count(), 1);
    QCOMPARE(toggled.first().at(0).toList(), QVariantList{QStringLiteral("Oslo")});
    QVERIFY(!toggled.first().at(1).toBool());
    clickCell(overlay, 1, 0); // now the Rome header
    QCOMPARE(toggled.count(), 2);
    clickCell(overlay, 2, 0); // Rome is collapsed: this is the Lima header
    QCOMPARE(toggled.count(), 3);
    clickCell(overlay, 0, 0);
    QCOMPARE(toggled.count(), 4);
    QVERIFY(toggled.last().at(1).toBool());
    clickCell(overlay, 1, 0); // a data row of Oslo
    // With Oslo open again, row 1 is its first data row, so the count stays at 4.
    QCOMPARE(toggled.count(), 4);
}

// The theme follows from the lightness of the palette's base colour. The neighbours 127 and 128
// pin the boundary from both sides, and black checks the far end.
void TestGridFrontGrouping::tokenColours_data()
{
    QTest::addColumn<int>("lightness");
    QTest::addColumn<QString>("background");
    QTest::addColumn<QString>("foreground");
    // The token library's colours (norvane/designtokens_library.cpp).
    QTest::newRow("127 is dark") << 127 << QStringLiteral("#1e293b") << QStringLiteral("#e2e8f0");
    QTest::newRow("128 is light") << 128 << QStringLiteral("#f1f5f9") << QStringLiteral("#0f172a");
    QTest::newRow("black") << 0 << QStringLiteral("#1e293b") << QStringLiteral("#e2e8f0");
}

void TestGridFrontGrouping::tokenColours()
{
    QFETCH(int, lightness);
    QFETCH(QString, background);
    QFETCH(QString, foreground);
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(6)));
    // Start from colours that neither theme has, so a missed derivation shows.
    grid->virtualModel()->setGroupColors(QColor(Qt::red), QColor(Qt::green));
    QPalette palette = grid->palette();
    const QColor base = QColor::fromHsl(0, 0, lightness);
    // Guards the input: if the colour conversion rounded 127 to 128, the boundary rows would test
    // the wrong side.
    QCOMPARE(base.lightness(), lightness);
    palette.setColor(QPalette::Base, base);
    grid->setPalette(palette);
    grid->groupBy({QStringLiteral("city")});
    QCOMPARE(groupBackground(*grid).name(), background);
    QCOMPARE(groupForeground(*grid).name(), foreground);

    // Sort and filter changes keep the colours: a palette change is not picked up.
    palette.setColor(QPalette::Base, QColor::fromHsl(0, 0, 255 - lightness));
    grid->setPalette(palette);
    grid->sortBy(2);
    QCOMPARE(groupBackground(*grid).name(), background);
}

// Without tokens, groupBy still groups and leaves the model's colours as they were, here the red
// and green set beforehand.
void TestGridFrontGrouping::tokensAbsent()
{
    useNoTokens();
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(6)));
    grid->virtualModel()->setGroupColors(QColor(Qt::red), QColor(Qt::green));
    grid->groupBy({QStringLiteral("city")});
    QVERIFY(grid->isGrouped());
    QCOMPARE(groupBackground(*grid), QColor(Qt::red));
    QCOMPARE(groupForeground(*grid), QColor(Qt::green));

    // Looked up at every call: the library is found again once it is there.
    useBuildTreeTokens();
    // Only groupBy reads the tokens, so the switch of the search path shows after this second
    // call.
    grid->groupBy({QStringLiteral("kind")});
#ifdef NORVANE_TOKENS_DIR
    // Checked only in builds that define a token directory; elsewhere the colours may rightly stay
    // red.
    QVERIFY(groupBackground(*grid) != QColor(Qt::red));
#endif
}

// The testers listen to the model's signals and check its structure at each change, so most of the
// test is simply the sequence of operations. They are attached before any data arrives, to cover
// the first fill as well.
void TestGridFrontGrouping::modelTesterWhileGroupingAndToggling()
{
    auto grid = makeGrid(nullptr, 4);
    QAbstractItemModelTester tester(grid->virtualModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The proxy gets its own tester, since it translates the row changes of its source and can
    // break where the source is consistent.
    QAbstractItemModelTester proxyTester(grid->sortFilter(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    grid->setData(rows(17));
    grid->groupBy({QStringLiteral("city"), QStringLiteral("kind")});
    QVERIFY(grid->toggleGroup(0));
    QVERIFY(grid->toggleGroup(1)); // Rome, now right below collapsed Oslo
    // Opens Oslo again, which puts its kind header a at row 1 for the next toggle.
    QVERIFY(grid->toggleGroup(0));
    QVERIFY(grid->toggleGroup(1)); // Oslo/a
    grid->collapseAllGroups();
    grid->expandAllGroups();
    grid->sortBy(2, Qt::DescendingOrder);
    grid->setFilterText(QStringLiteral("Lima"));
    grid->clearGrouping();
    grid->virtualModel()->fetchMore();
    QVERIFY(!grid->isGrouped());
}

// The class with Q_OBJECT is defined in a source file, not a header, so its generated meta-object
// code has to be included below it.
CORVEL_TEST_MAIN(TestGridFrontGrouping)
#include "tst_gridfront_grouping.moc"
