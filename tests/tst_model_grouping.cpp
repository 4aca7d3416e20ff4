// Tests of the model's grouping adapter: entering and leaving the grouped state, the exact row
// brackets of a toggle, expand and collapse all, failures while building, and the model tester
// watching all of it through a proxy.

#include "model_features_support.h"

#include "corvel/errors.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>

using corvel::AggregateSpec;
using corvel::GroupingEngine;
using corvel::GroupPath;
using corvel::GroupRole;
using corvel::GroupRow;
using corvel::Reducer;
using corvel::RowList;
using corvel::VirtualDataTableModel;
using namespace modeltest;

namespace {

// Both arrows carry a trailing space, so expected texts are built as arrow, space, title with
// nothing added in between.
const QString Down = QStringLiteral("\u25BE ");
const QString Right = QStringLiteral("\u25B8 ");

// Builds the text expected in column 0 of a header row: four spaces per level, then the arrow for
// the state, then the title with its count. For example, label(1, false, "Kind: Y (3)") gives four
// spaces, the right arrow and "Kind: Y (3)". Comparing one such string checks depth, expanded
// state and count together.
QString label(int depth, bool expanded, const QString &text)
{
    return QString(4 * depth, u' ') + (expanded ? Down : Right) + text;
}

// A (2 rows: a1, a2) then B (1 row: b1), grouped by city.
RowList abRows()
{
    return {row(QStringLiteral("A"), QStringLiteral("x"), 1, false, QStringLiteral("a1")),
            row(QStringLiteral("A"), QStringLiteral("x"), 2, false, QStringLiteral("a2")),
            row(QStringLiteral("B"), QStringLiteral("x"), 3, false, QStringLiteral("b1"))};
}

// X with inner groups Y (3 rows) then Z (2 rows); W with one inner group.
RowList xyzRows()
{
    // The n values are 0, 1, 2 under Y, 0, 1 under Z and 9 under W, so X sums to 4. W comes after
    // X on purpose: the expected outlines list X first, which shows that groups follow the order
    // of first appearance and not the alphabet.
    RowList rows;
    for (int i = 0; i < 3; ++i)
        rows << row(QStringLiteral("X"), QStringLiteral("Y"), i, false, QStringLiteral("y%1").arg(i));
    for (int i = 0; i < 2; ++i)
        rows << row(QStringLiteral("X"), QStringLiteral("Z"), i, false, QStringLiteral("z%1").arg(i));
    rows << row(QStringLiteral("W"), QStringLiteral("V"), 9, false, QStringLiteral("v0"));
    return rows;
}

// The order matters: the first key makes the outer groups and the second the inner ones, so a path
// reads city, then kind.
const QStringList CityKind = {QStringLiteral("city"), QStringLiteral("kind")};

} // namespace

// Each test builds its own model, so no state passes between slots and they can run alone or in
// any order. Qt Test pairs a slot with the one of the same name ending in _data, which supplies
// its rows. Q_OBJECT in a .cpp file needs the moc output included at the end of that file.
class TestModelGrouping : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void groupingWithoutKeysResetsAndStaysFlat_data();
    void groupingWithoutKeysResetsAndStaysFlat();
    void groupingWithoutRowsIsGroupedAndEmpty();
    void groupingBuildsTheOutline();
    void groupingAgainStartsExpandedWithANewEngine();
    void groupingWithoutAggregatesShowsCountsOnly();
    void laterColumnTitleWinsForASharedKey();
    void groupingSharesTheLoadedRecords();
    void ungroupingShowsTheLoadedRowsAgain();
    void toggleOfNoHeaderAnswersNothing_data();
    void toggleOfNoHeaderAnswersNothing();
    void toggleCollapsesAndExpandsWithOneBracket();
    void toggleOfAnOuterGroupHonoursInnerState();
    void toggleOfTheLastGroup();
    void expandAndCollapseAllReset();
    void expandAllWhileFlatDoesNothing();
    void resetsDropTheGrouping();
    void unknownAggregateKeepsThePreviousGrouping_data();
    void unknownAggregateKeepsThePreviousGrouping();
    void unknownAggregateWithoutRowsSucceeds();
    void failingReducerKeepsThePreviousGrouping();
    void noFetchWhileGrouped();
    void modelTesterThroughAProxy();
    void viewFollowsToggles();
};

void TestModelGrouping::groupingWithoutKeysResetsAndStaysFlat_data()
{
    QTest::addColumn<bool>("groupedBefore");
    // Dropping an existing grouping and asking for none while already flat must look the same from
    // outside: one reset and a flat model.
    QTest::newRow("flat") << false;
    QTest::newRow("grouped") << true;
}

void TestModelGrouping::groupingWithoutKeysResetsAndStaysFlat()
{
    QFETCH(bool, groupedBefore);
    auto model = loadedModel(exampleRows());
    if (groupedBefore)
        model->setGrouping(CityKind);
    // The log is attached after the optional first grouping, so it holds only the signals of the
    // call under test.
    SignalLog log(model.get());
    model->setGrouping({});
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    QVERIFY(!model->isGrouped());
    QCOMPARE(model->groupingEngine(), nullptr);
    QCOMPARE(model->rowCount(), 3);
    // Row 1 is the second loaded row again. In the grouped outline that position would hold an
    // inner header.
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Rome"));
}

void TestModelGrouping::groupingWithoutRowsIsGroupedAndEmpty()
{
    VirtualDataTableModel model(columns());
    SignalLog log(&model);
    model.setGrouping({QStringLiteral("city")});
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    // Being grouped depends on the keys and not on the rows: an engine exists even though its
    // outline is empty. Row 0 is then out of range, so toggling it gives no result.
    QVERIFY(model.isGrouped());
    QVERIFY(model.groupingEngine());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.toggleGroupRow(0), std::nullopt);
}

void TestModelGrouping::groupingBuildsTheOutline()
{
    auto model = loadedModel(exampleRows());
    SignalLog log(model.get());
    model->setGrouping(CityKind, AggregateSpec{{QStringLiteral("n"), Reducer("sum")}});
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    QVERIFY(model->isGrouped());
    // Three data rows plus five headers: Oslo, its kinds a and b, Rome, and its kind a.
    // loadedRowCount leaves the headers out and stays at 3.
    QCOMPARE(model->rowCount(), 8);
    QCOMPARE(model->loadedRowCount(), 3);
    // Oslo gathers the first and third loaded rows, so r3 moves ahead of r2. Within a group the
    // loaded order is kept.
    QCOMPARE(outline(*model), QStringList({label(0, true, "City: Oslo (2)"),
                                           label(1, true, "Kind: a (1)"), "r1",
                                           label(1, true, "Kind: b (1)"), "r3",
                                           label(0, true, "City: Rome (1)"),
                                           label(1, true, "Kind: a (1)"), "r2"}));
    // The sums sit under their own column.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("4"));
    // Row 3 is the header of kind b inside Oslo, which holds only r3, so its sum is 3. The outer
    // Oslo header shows 4, the total over both of its kinds.
    QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("3"));
    QCOMPARE(model->index(5, 2).data().toString(), QStringLiteral("2"));
    const GroupRow header = model->index(3, 0).data(GroupRole).value<GroupRow>();
    QCOMPARE(header.path, GroupPath({"Oslo", "b"}));
    QCOMPARE(header.keyTitle, QStringLiteral("Kind"));
    QCOMPARE(model->groupingEngine()->keys(), CityKind);
}

void TestModelGrouping::groupingAgainStartsExpandedWithANewEngine()
{
    auto model = loadedModel(exampleRows());
    model->setGrouping(CityKind);
    // The returned optional tests true because a header was toggled, even though the group is now
    // collapsed. Collapsing Oslo hides its two inner headers and two data rows, which takes the
    // count from 8 to 4.
    QVERIFY(model->toggleGroupRow(0));
    QCOMPARE(model->rowCount(), 4);
    // The keys are the same as before, yet the collapse state is not carried over: grouping again
    // builds everything expanded.
    model->setGrouping(CityKind);
    QCOMPARE(model->rowCount(), 8);
    QCOMPARE(model->index(0, 0).data().toString(), label(0, true, "City: Oslo (2)"));
}

void TestModelGrouping::groupingWithoutAggregatesShowsCountsOnly()
{
    // Leaving the aggregates out and passing an empty spec must give the same result, so both
    // forms run through the same checks.
    for (const bool emptySpec : {false, true}) {
        auto model = loadedModel(exampleRows());
        if (emptySpec)
            model->setGrouping({QStringLiteral("city")}, AggregateSpec());
        else
            model->setGrouping({QStringLiteral("city")});
        const GroupRow header = model->index(0, 0).data(GroupRole).value<GroupRow>();
        QCOMPARE(header.count, 2);
        QCOMPARE(header.aggregates.size(), 0);
        QCOMPARE(model->index(0, 2).data().toString(), QString());
    }
}

void TestModelGrouping::laterColumnTitleWinsForASharedKey()
{
    QList<ColumnDefinition> cols = columns();
    // Two columns now share the key city, titled City and Town. The header takes its title from
    // the later of them.
    cols.insert(1, ColumnDefinition(QStringLiteral("city"), QStringLiteral("Town")));
    auto model = loadedModel(exampleRows(), cols);
    model->setGrouping({QStringLiteral("city")});
    QCOMPARE(model->index(0, 0).data(GroupRole).value<GroupRow>().keyTitle,
             QStringLiteral("Town"));
    QCOMPARE(model->index(0, 0).data().toString(), label(0, true, "Town: Oslo (2)"));
}

void TestModelGrouping::groupingSharesTheLoadedRecords()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setGrouping({QStringLiteral("city")});
    const corvel::Outline &visible = model->groupingEngine()->visible();
    // isSame checks identity, not equal content, so copied records would fail here. The outline is
    // Oslo, r1, r3, Rome, r2, which puts the records at positions 1, 2 and 4.
    QVERIFY(visible.at(1).record()->isSame(rows.at(0)));
    QVERIFY(visible.at(2).record()->isSame(rows.at(2)));
    QVERIFY(visible.at(4).record()->isSame(rows.at(1)));
}

void TestModelGrouping::ungroupingShowsTheLoadedRowsAgain()
{
    auto model = loadedModel(exampleRows());
    model->setGrouping(CityKind);
    model->setGrouping({});
    QCOMPARE(outline(*model), QStringList({"r1", "r2", "r3"}));
}

void TestModelGrouping::toggleOfNoHeaderAnswersNothing_data()
{
    QTest::addColumn<bool>("grouped");
    QTest::addColumn<int>("row");
    // In the flat case row 0 exists but is a data row, so an index within range is not enough for
    // a toggle.
    QTest::newRow("flat") << false << 0;
    QTest::newRow("minus one") << true << -1;
    // The grouped outline has 8 rows, so 8 is the first index past the end. Rows 2 and 7 are in
    // range but hold the records r1 and r2.
    QTest::newRow("row count") << true << 8;
    QTest::newRow("far beyond") << true << 1000;
    QTest::newRow("data row") << true << 2;
    QTest::newRow("last data row") << true << 7;
}

void TestModelGrouping::toggleOfNoHeaderAnswersNothing()
{
    QFETCH(bool, grouped);
    QFETCH(int, row);
    auto model = loadedModel(exampleRows());
    if (grouped)
        model->setGrouping(CityKind);
    SignalLog log(model.get());
    QCOMPARE(model->toggleGroupRow(row), std::nullopt);
    // A refused toggle must emit no signal at all. An empty bracket or a needless dataChanged
    // would show up in the log.
    QCOMPARE(log.entries, QStringList());
    QCOMPARE(model->rowCount(), grouped ? 8 : 3);
}

void TestModelGrouping::toggleCollapsesAndExpandsWithOneBracket()
{
    // [A (2), a1, a2, B (1), b1], all expanded.
    auto model = loadedModel(abRows());
    model->setGrouping({QStringLiteral("city")});
    QCOMPARE(model->rowCount(), 5);
    SignalLog log(model.get());
    // Rows outside the bracket do not change under the views: the header shows its new arrow
    // only from the repaint after the bracket on.
    QStringList seenHeader;
    // The lambda reads the header at the moment of each signal, since a check after the toggle
    // could only see the final state. The connections are made in the thread that emits, so the
    // slots run directly inside the emission.
    const auto readHeader = [&] { seenHeader << model->index(0, 0).data().toString(); };
    connect(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved, this, readHeader);
    connect(model.get(), &QAbstractItemModel::rowsRemoved, this, readHeader);
    connect(model.get(), &QAbstractItemModel::dataChanged, this, readHeader);

    QSignalSpy removing(model.get(), &QAbstractItemModel::rowsAboutToBeRemoved);
    QSignalSpy resets(model.get(), &QAbstractItemModel::modelAboutToBeReset);
    auto result = model->toggleGroupRow(0);
    QCOMPARE(removing.count(), 1);
    // The signal arguments are parent, first and last. An invalid parent means the removal is at
    // the top level: groups are rows of a flat table, not tree nodes. Rows 1 to 2 are a1 and a2,
    // and the header itself stays outside the range.
    QCOMPARE(removing.at(0).at(0).toModelIndex(), QModelIndex());
    QCOMPARE(removing.at(0).at(1).toInt(), 1);
    QCOMPARE(removing.at(0).at(2).toInt(), 2);
    QCOMPARE(resets.count(), 0);
    // The three entries come from the signals before the removal, after it and from dataChanged,
    // in that order. The first two still show the expanded arrow.
    QCOMPARE(seenHeader, QStringList({label(0, true, "City: A (2)"), label(0, true, "City: A (2)"),
                                      label(0, false, "City: A (2)")}));
    QCOMPARE(model->index(0, 0).data(GroupRole).value<GroupRow>().expanded, false);
    // The result names the group by its path and gives the state after the toggle, so false means
    // it has just been collapsed.
    QCOMPARE(result, std::make_optional(VirtualDataTableModel::GroupToggle({"A"}, false)));
    // rowCount is the old length while the bracket opens and the new one when it closes.
    QCOMPARE(log.take(), QStringList({"aboutToRemove 1-2 rows=5", "removed 1-2 rows=3",
                                      "dataChanged 0,0-0,4 roles=[]"}));
    QCOMPARE(outline(*model), QStringList({label(0, false, "City: A (2)"),
                                           label(0, true, "City: B (1)"), "b1"}));

    result = model->toggleGroupRow(0);
    QCOMPARE(result, std::make_optional(VirtualDataTableModel::GroupToggle({"A"}, true)));
    QCOMPARE(log.take(), QStringList({"aboutToInsert 1-2 rows=3", "inserted 1-2 rows=5",
                                      "dataChanged 0,0-0,4 roles=[]"}));
    QCOMPARE(outline(*model), QStringList({label(0, true, "City: A (2)"), "a1", "a2",
                                           label(0, true, "City: B (1)"), "b1"}));

    // The second group's header sits at row 3.
    result = model->toggleGroupRow(3);
    QCOMPARE(result, std::make_optional(VirtualDataTableModel::GroupToggle({"B"}, false)));
    QCOMPARE(log.take(), QStringList({"aboutToRemove 4-4 rows=5", "removed 4-4 rows=4",
                                      "dataChanged 3,0-3,4 roles=[]"}));
}

void TestModelGrouping::toggleOfAnOuterGroupHonoursInnerState()
{
    // [X (5), Y (3), y0, y1, y2, Z (2), z0, z1, W (1), V (1), v0]
    auto model = loadedModel(xyzRows());
    model->setGrouping(CityKind);
    QCOMPARE(model->rowCount(), 11);
    // With Y closed the outline is X, Y, Z, z0, z1, W, V, v0. Its three records are hidden before
    // the outer group is touched.
    QVERIFY(model->toggleGroupRow(1)); // collapse Y
    QCOMPARE(model->rowCount(), 8);
    SignalLog log(model.get());

    auto result = model->toggleGroupRow(0);
    QCOMPARE(result, std::make_optional(VirtualDataTableModel::GroupToggle({"X"}, false)));
    // Only the four visible descendants are removed: Y, Z, z0 and z1. Counting the hidden records
    // of Y as well would give 1-7 and announce rows that the views do not have.
    QCOMPARE(log.take(), QStringList({"aboutToRemove 1-4 rows=8", "removed 1-4 rows=4",
                                      "dataChanged 0,0-0,4 roles=[]"}));
    // The header still counts all five rows.
    QCOMPARE(model->index(0, 0).data().toString(), label(0, false, "City: X (5)"));

    result = model->toggleGroupRow(0);
    QCOMPARE(result, std::make_optional(VirtualDataTableModel::GroupToggle({"X"}, true)));
    // The insert has the same four rows as the removal, because Y comes back collapsed and Z
    // expanded. The inner state outlives the time its parent was closed.
    QCOMPARE(log.take(), QStringList({"aboutToInsert 1-4 rows=4", "inserted 1-4 rows=8",
                                      "dataChanged 0,0-0,4 roles=[]"}));
    QCOMPARE(outline(*model), QStringList({label(0, true, "City: X (5)"),
                                           label(1, false, "Kind: Y (3)"),
                                           label(1, true, "Kind: Z (2)"), "z0", "z1",
                                           label(0, true, "City: W (1)"),
                                           label(1, true, "Kind: V (1)"), "v0"}));
}

void TestModelGrouping::toggleOfTheLastGroup()
{
    auto model = loadedModel(xyzRows());
    model->setGrouping(CityKind);
    SignalLog log(model.get());
    // Row 9 is V, the last header, with v0 as the last row of the model. The bracket therefore
    // ends at the final index, 10, and the path holds both keys.
    QCOMPARE(model->toggleGroupRow(9),
             std::make_optional(VirtualDataTableModel::GroupToggle({"W", "V"}, false)));
    QCOMPARE(log.take(), QStringList({"aboutToRemove 10-10 rows=11", "removed 10-10 rows=10",
                                      "dataChanged 9,0-9,4 roles=[]"}));
    QCOMPARE(model->rowCount(), 10);
}

void TestModelGrouping::expandAndCollapseAllReset()
{
    auto model = loadedModel(xyzRows());
    model->setGrouping(CityKind);
    SignalLog log(model.get());

    // Collapsing everything changes rows in several places at once, so it is announced as one
    // reset instead of a bracket per group.
    model->setAllGroupsExpanded(false);
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    QCOMPARE(outline(*model), QStringList({label(0, false, "City: X (5)"),
                                           label(0, false, "City: W (1)")}));
    // Expanding one outer group shows its inner headers, collapsed too.
    QVERIFY(model->toggleGroupRow(0));
    QCOMPARE(outline(*model), QStringList({label(0, true, "City: X (5)"),
                                           label(1, false, "Kind: Y (3)"),
                                           label(1, false, "Kind: Z (2)"),
                                           label(0, false, "City: W (1)")}));
    // Discards the signals of the toggle, so that the next comparison sees only those of the
    // expand call.
    log.take();

    model->setAllGroupsExpanded(true);
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    QCOMPARE(model->rowCount(), 11);
    // Y was collapsed by the earlier call and is open again, so expanding reaches the inner levels
    // and not just the outer headers.
    QCOMPARE(model->index(1, 0).data().toString(), label(1, true, "Kind: Y (3)"));
}

void TestModelGrouping::expandAllWhileFlatDoesNothing()
{
    auto model = loadedModel(xyzRows());
    SignalLog log(model.get());
    model->setAllGroupsExpanded(false);
    model->setAllGroupsExpanded(true);
    QCOMPARE(log.entries, QStringList());
    QCOMPARE(model->rowCount(), 6);
}

void TestModelGrouping::resetsDropTheGrouping()
{
    auto model = loadedModel(exampleRows());
    model->setGrouping(CityKind);
    // A new filter drops the grouping and leaves a flat model with the two Oslo rows.
    model->setFilter(QStringLiteral("Oslo"));
    QVERIFY(!model->isGrouped());
    QCOMPARE(model->groupingEngine(), nullptr);
    QCOMPARE(model->rowCount(), 2);

    // Each change needs a fresh grouping first. Without it the model would already be flat and the
    // check after the change would prove nothing.
    model->setGrouping(CityKind);
    model->setSort(2, Qt::DescendingOrder);
    QVERIFY(!model->isGrouped());

    model->setGrouping(CityKind);
    model->setProvider(std::make_shared<corvel::ListDataProvider>(exampleRows()));
    QVERIFY(!model->isGrouped());
}

void TestModelGrouping::unknownAggregateKeepsThePreviousGrouping_data()
{
    QTest::addColumn<bool>("groupedBefore");
    QTest::newRow("from flat") << false;
    QTest::newRow("from grouped") << true;
}

void TestModelGrouping::unknownAggregateKeepsThePreviousGrouping()
{
    QFETCH(bool, groupedBefore);
    auto model = loadedModel(exampleRows());
    if (groupedBefore) {
        model->setGrouping(CityKind);
        // Collapsing Oslo gives a state that differs from a new grouping: 4 rows instead of 8. The
        // row count taken below can then tell a restored state from a rebuilt one.
        model->toggleGroupRow(0);
    }
    GroupingEngine *before = model->groupingEngine();
    const int rowsBefore = model->rowCount();
    SignalLog log(model.get());
    try {
        model->setGrouping({QStringLiteral("city")},
                           AggregateSpec{{QStringLiteral("n"), Reducer("median")}});
        // Reached only if setGrouping returns normally, so a missing exception fails the test
        // instead of passing unnoticed.
        QFAIL("no error");
    } catch (const corvel::ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("unknown aggregate 'median'"));
    }
    // The reset bracket is closed and the earlier state is back, collapse state included.
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    // The pointer is compared, so the earlier engine itself must still be in place and not an
    // equal one built again.
    QCOMPARE(model->groupingEngine(), before);
    QCOMPARE(model->isGrouped(), groupedBefore);
    QCOMPARE(model->rowCount(), rowsBefore);
}

void TestModelGrouping::unknownAggregateWithoutRowsSucceeds()
{
    VirtualDataTableModel model(columns());
    // The same reducer name fails once there are rows to group. With no rows there is no group to
    // reduce, and the call succeeds.
    model.setGrouping({QStringLiteral("city")},
                      AggregateSpec{{QStringLiteral("n"), Reducer("median")}});
    QVERIFY(model.isGrouped());
    QCOMPARE(model.rowCount(), 0);
}

void TestModelGrouping::failingReducerKeepsThePreviousGrouping()
{
    auto model = loadedModel(exampleRows());
    model->setGrouping({QStringLiteral("kind")});
    GroupingEngine *before = model->groupingEngine();
    // Throws from inside the reduction, so the error arises while the groups are being built. It
    // must reach the caller with its type unchanged, after the reset bracket has been closed.
    const Reducer failing([](const QVariantList &) -> QVariant {
        throw corvel::KeyError(QStringLiteral("boom"));
    });
    SignalLog log(model.get());
    QVERIFY_THROWS_EXCEPTION(corvel::KeyError,
                             model->setGrouping(CityKind,
                                                AggregateSpec{{QStringLiteral("n"), failing}}));
    QCOMPARE(log.take(), QStringList({"aboutToReset", "reset"}));
    QCOMPARE(model->groupingEngine(), before);
    // Grouping by kind puts r1 and r2 under a. The title Kind at depth 0 shows that the earlier
    // grouping is still displayed, as the failed one would start with City.
    QCOMPARE(outline(*model).first(), label(0, true, "Kind: a (2)"));
}

void TestModelGrouping::noFetchWhileGrouped()
{
    QList<corvel::RowRecord> rows;
    for (int i = 0; i < 500; ++i)
        rows << row(QStringLiteral("c%1").arg(i % 3), QStringLiteral("k"), i);
    // The model takes 200 rows per fetch from a provider of 500, so 300 rows are still waiting
    // when the grouping starts.
    VirtualDataTableModel model(columns(), std::make_shared<corvel::ListDataProvider>(rows), 200);
    model.fetchMore();
    QCOMPARE(model.loadedRowCount(), 200);
    model.setGrouping({QStringLiteral("city")});
    QVERIFY(!model.canFetchMore());
    // Even an explicit request for all rows loads nothing while grouped, although the provider has
    // more.
    model.fetchAll();
    QCOMPARE(model.loadedRowCount(), 200);
    // Three headers over the 200 loaded rows.
    QCOMPARE(model.rowCount(), 203);
}

void TestModelGrouping::modelTesterThroughAProxy()
{
    auto model = loadedModel(xyzRows());
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(model.get());
    // The testers are attached before the first grouping, so they follow every later change from
    // the flat state on. They are declared after the model and the proxy and are therefore
    // destroyed before them. In QtTest mode a broken rule is reported as a test failure.
    QAbstractItemModelTester sourceTester(model.get(),
                                          QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(&proxy,
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);

    model->setGrouping(CityKind, AggregateSpec{{QStringLiteral("n"), Reducer("sum")}});
    QCOMPARE(proxy.rowCount(), 11);
    // The row counts run 8, 4, 8, 6, 6, 6, 9, 11. Y closes, X closes and opens, then W closes at
    // row 5. Rows 8 and 9 are then past the end and change nothing. Y opens at row 1, which moves
    // W to row 8, where the last toggle opens it.
    for (const int r : {1, 0, 0, 5, 8, 9, 1, 8}) {
        model->toggleGroupRow(r);
        // The proxy neither filters nor sorts, so its count must match the source after each step.
        // A wrong bracket would leave its mapping out of step.
        QCOMPARE(proxy.rowCount(), model->rowCount());
    }
    model->setAllGroupsExpanded(false);
    QCOMPARE(proxy.rowCount(), 2);
    model->toggleGroupRow(1);
    model->setAllGroupsExpanded(true);
    QCOMPARE(proxy.rowCount(), 11);
    model->setEditableColumns({QStringLiteral("n"), QStringLiteral("flag")});
    // Row 2 is y0, whose n is 0. Setting it to 40 raises the sum of X from 4 to 44, so an edit in
    // a grouped model also updates the aggregate of the outer header.
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("40")));
    QVERIFY(model->setData(model->index(3, 3), int(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("44"));
    model->setGroupColors(QColor(Qt::red), QColor(Qt::white));
    model->setGrouping({});
    QCOMPARE(proxy.rowCount(), 6);
}

void TestModelGrouping::viewFollowsToggles()
{
    auto model = loadedModel(abRows());
    QTableView view;
    view.setModel(model.get());
    view.resize(600, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    model->setGrouping({QStringLiteral("city")});
    QCOMPARE(view.model()->rowCount(), 5);
    model->toggleGroupRow(0);
    // Runs the event loop briefly so that the view can handle pending work before its header is
    // read.
    QTest::qWait(10);
    QCOMPARE(view.verticalHeader()->count(), 3);
    // With a1 and a2 gone, B moves up from row 3 to row 1.
    QCOMPARE(view.model()->index(1, 0).data().toString(), label(0, true, "City: B (1)"));
    model->toggleGroupRow(0);
    // The vertical header has one section per row, so a count of 5 shows that the view itself took
    // in the inserted rows.
    QCOMPARE(view.verticalHeader()->count(), 5);
}

CORVEL_TEST_MAIN(TestModelGrouping)
#include "tst_model_grouping.moc"
