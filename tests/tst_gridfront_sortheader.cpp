// The grid widget's sort indicator: after sorts, pivots and their end, grouping, new data sources
// and new columns, both headers (the host's and the frozen overlay's) show the sort that the
// loaded rows are in, or none, and a click on a header reverses what its arrow showed.

#include "tst_gridfront_support.h"

#include "corvel/datatable/pinpane.h"
#include "test_main.h"

#include <QApplication>
#include <QHeaderView>
#include <QTableView>
#include <QTest>

using namespace gridtest;
using corvel::VirtualDataTableModel;

namespace {

// Compared directly with both QHeaderView::sortIndicatorSection() and grid.sortColumn() in
// checkArrow, so it must equal the value that both report when no column is sorted.
constexpr int noArrow = -1;

QList<ColumnDefinition> columnsNamed(const QString &name)
{
    // Starts from the five test columns. "reversed" moves note from position 4 to 0, and
    // "cityTwice" puts a second column with the key city at position 5, so key and position no
    // longer identify each other. An unlisted name returns the five columns unchanged.
    QList<ColumnDefinition> list = columns();
    if (name == QLatin1String("reversed"))
        std::reverse(list.begin(), list.end());
    else if (name == QLatin1String("withoutNote"))
        list.removeLast();
    else if (name == QLatin1String("cityTwice"))
        list.append(list.first());
    return list;
}

RowList windowOf(const RowList &rows, qint64 offset, qint64 limit)
{
    // mid() clips at the end of the list, so the last window may be shorter than limit and a
    // window past the end is empty.
    return rows.mid(offset, limit);
}

// Runs one step of a scenario: "sort <column> asc|desc", "click <column>", "pivot kind|city",
// "clear", "group city", "ungroup", "setData", "provider", "callback2" (offset, limit),
// "callback4" (offset, limit, sort, filter), "columns <name>", "pin <count>".
void runStep(QNorvaneDataTableCorvel &grid, const QString &step)
{
    const QStringList words = step.split(QLatin1Char(' '));
    const QString &verb = words.first();
    // value() yields an empty string for a missing word, so steps without an argument, such as
    // "clear", pass through here without an index error.
    const QString arg = words.value(1);
    if (verb == QLatin1String("sort")) {
        grid.sortBy(arg.toInt(), words.value(2) == QLatin1String("desc") ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder);
    } else if (verb == QLatin1String("click")) {
        clickShownHeader(grid, arg.toInt());
    } else if (verb == QLatin1String("pivot")) {
        // The pivot spreads over the other of the two text columns: "pivot kind" gives one row per
        // kind and one column per city, with qty as the figure.
        const QString across =
            arg == QLatin1String("kind") ? QStringLiteral("city") : QStringLiteral("kind");
        grid.pivot(arg, across, QStringLiteral("qty"));
    } else if (verb == QLatin1String("clear")) {
        grid.clearPivot();
    } else if (verb == QLatin1String("group")) {
        grid.groupBy({arg});
    } else if (verb == QLatin1String("ungroup")) {
        grid.clearGrouping();
    } else if (verb == QLatin1String("setData")) {
        grid.setData(rows(9));
    } else if (verb == QLatin1String("provider")) {
        grid.setDataProvider(std::make_shared<corvel::ListDataProvider>(rows(10)));
    } else if (verb == QLatin1String("callback2")) {
        // The lambda captures this list by value, so the callback still has its rows after the
        // step has returned. Its two parameters leave no way to receive a sort, which is the case
        // providerSorts answers with false.
        const RowList source = rows(8);
        grid.setFetchCallback(
            [source](qint64 offset, qint64 limit) { return windowOf(source, offset, limit); });
    } else if (verb == QLatin1String("callback4")) {
        // The callback shares ownership of this provider and hands the sort on to it, so the rows
        // come back in the order the model asked for.
        auto source = std::make_shared<corvel::ListDataProvider>(rows(8));
        grid.setFetchCallback([source](qint64 offset, qint64 limit, const corvel::SortSpec &sort,
                                       const QString &filter) {
            return source->fetch(offset, limit, sort, filter);
        });
    } else if (verb == QLatin1String("columns")) {
        grid.setColumns(columnsNamed(arg));
    } else if (verb == QLatin1String("pin")) {
        grid.setFrozenColumnCount(arg.toInt());
    } else {
        // QFAIL returns from this function alone; the calling test has to look at
        // currentTestFailed() before it runs the next step.
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

// Whether the provider in use receives the model's sort.
bool providerSorts(const QNorvaneDataTableCorvel &grid)
{
    // The cast gives null for a provider that is no callback wrapper, such as FlakyProvider, whose
    // fetch takes a sort. A wrapped callback counts as sorting from four parameters on.
    const auto *callback =
        dynamic_cast<const corvel::CallableDataProvider *>(grid.virtualModel()->provider().get());
    return !callback || callback->arity() >= 4;
}

// The headers show section and order, and that is the sort that the loaded rows are in.
void checkArrow(const QNorvaneDataTableCorvel &grid, int section, Qt::SortOrder order)
{
    // The overlay exists only in some states, so its header joins the comparison when pinpane()
    // returns one. A sort arrow that reached just one of the two headers fails here.
    QList<QHeaderView *> headers{grid.view()->horizontalHeader()};
    if (QTableView *overlay = grid.frozenView()->pinpane())
        headers.append(overlay->horizontalHeader());
    for (const QHeaderView *header : headers) {
        QCOMPARE(header->sortIndicatorSection(), section);
        // The order means nothing without an arrow, so it is compared only for a real section.
        if (section != noArrow)
            QCOMPARE(header->sortIndicatorOrder(), order);
    }
    // The next click reverses what the arrow shows.
    QCOMPARE(grid.sortColumn(), section);
    if (section == noArrow)
        return;
    QCOMPARE(grid.sortAscending(), order == Qt::AscendingOrder);

    const VirtualDataTableModel *model = grid.virtualModel();
    const QString key = model->columns().at(section).key;
    QCOMPARE(model->sortSpec(), corvel::SortSpec(corvel::SortKey{key, order == Qt::AscendingOrder}));
    QVERIFY(providerSorts(grid));
    const RowList &loaded = model->rows();
    // With fewer than two rows the loop below would compare nothing and pass without proof.
    QVERIFY(loaded.size() > 1);
    for (qsizetype i = 1; i < loaded.size(); ++i) {
        // Neighbours are compared by the sort key. Equal values give 0 and pass in both
        // directions, which kind needs, as it holds just a and b.
        const int step = corvel::compareValues(loaded.at(i - 1).value(key), loaded.at(i).value(key));
        QVERIFY2(order == Qt::AscendingOrder ? step <= 0 : step >= 0,
                 qPrintable(QStringLiteral("rows %1 and %2 out of order").arg(i - 1).arg(i)));
    }
}

// No arrow: the model has no sort, or its key is no column shown, or the source ignores it.
void checkNoArrowIsRight(const QNorvaneDataTableCorvel &grid)
{
    const VirtualDataTableModel *model = grid.virtualModel();
    const corvel::SortSpec &sort = model->sortSpec();
    // With no sort in the model, or a source that cannot receive it, a missing arrow is right
    // whatever the columns are. Otherwise the loop below requires that no shown column carries the
    // sorted key.
    if (!sort || !providerSorts(grid))
        return;
    for (const ColumnDefinition &column : model->columns())
        QVERIFY2(column.key != sort->key, qPrintable(column.key + QStringLiteral(" is shown")));
}

} // namespace

// A scenario goes through runStep as text steps, then checkArrow compares headers, grid, model and
// loaded rows, and a real mouse click shows that the next sort starts from what the arrow said.
// When no arrow is expected, checkNoArrowIsRight also demands a reason for its absence.
class TestGridFrontSortHeader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with the slot of the same name without _data and runs that slot once for
    // each row added here.
    void arrowFollowsAppliedSort_data();
    void arrowFollowsAppliedSort();
};

void TestGridFrontSortHeader::arrowFollowsAppliedSort_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("section");
    // In rows that expect noArrow the order is a filler, and in rows that expect an arrow clickAt
    // is not used.
    QTest::addColumn<Qt::SortOrder>("order");
    // Where the click goes when no arrow is shown.
    QTest::addColumn<int>("clickAt");

    const auto asc = Qt::AscendingOrder;
    const auto desc = Qt::DescendingOrder;
    // Columns: city, kind, qty, price, note. A pivot by kind shows kind, Lima, Oslo, Rome, Total;
    // a pivot by city shows city, a, b, Total.
    QTest::newRow("no sort, pivot") << QStringList{"pivot kind"} << noArrow << asc << 0;
    QTest::newRow("sort kind, pivot by kind")
        << QStringList{"sort 1 asc", "pivot kind"} << 0 << asc << 0;
    // The first click on an unsorted column sorts ascending and the second reverses it, hence the
    // descending arrow. Kind is column 1 before the pivot and column 0 in it.
    QTest::newRow("sort kind by clicks, pivot by kind")
        << QStringList{"click 1", "click 1", "pivot kind"} << 0 << desc << 0;
    QTest::newRow("sort kind, pivot, clearPivot")
        << QStringList{"sort 1 desc", "pivot kind", "clear"} << 1 << desc << 0;
    QTest::newRow("sort qty, pivot: qty is no pivot column")
        << QStringList{"sort 2 desc", "pivot kind"} << noArrow << asc << 2;
    QTest::newRow("sort qty, pivot, clearPivot")
        << QStringList{"sort 2 desc", "pivot kind", "clear"} << 2 << desc << 0;
    QTest::newRow("sort Total in the pivot, clearPivot")
        << QStringList{"pivot kind", "sort 4 desc", "clear"} << noArrow << asc << 4;
    // The sort by Total outlives clearPivot, although no base column can show it, and takes effect
    // again once a pivot brings back a column with that key.
    QTest::newRow("sort Total in the pivot, clearPivot, pivot again")
        << QStringList{"pivot kind", "sort 4 desc", "clear", "pivot kind"} << 4 << desc << 0;
    // Column 1 of the pivot by kind is Lima, a key that the pivot by city does not have.
    QTest::newRow("sort a pivot column, another pivot")
        << QStringList{"pivot kind", "click 1", "pivot city"} << noArrow << asc << 1;
    QTest::newRow("sort kind, groupBy")
        << QStringList{"sort 1 desc", "group city"} << 1 << desc << 0;
    QTest::newRow("sort kind, pivot, groupBy ends the pivot")
        << QStringList{"sort 1 desc", "pivot kind", "group city"} << 1 << desc << 0;
    QTest::newRow("sort Total in the pivot, clearGrouping ends the pivot")
        << QStringList{"pivot kind", "sort 4 desc", "ungroup"} << noArrow << asc << 3;
    QTest::newRow("sort qty, grouped, setData")
        << QStringList{"sort 2 desc", "group city", "setData"} << 2 << desc << 0;
    QTest::newRow("sort qty, setDataProvider")
        << QStringList{"sort 2 desc", "provider"} << 2 << desc << 0;
    QTest::newRow("sort qty, fetch callback without sort")
        << QStringList{"sort 2 desc", "callback2"} << noArrow << asc << 2;
    QTest::newRow("sort qty, fetch callback with sort")
        << QStringList{"sort 2 desc", "callback4"} << 2 << desc << 0;
    QTest::newRow("fetch callback without sort, then a provider")
        << QStringList{"sort 2 desc", "callback2", "provider"} << 2 << desc << 0;
    QTest::newRow("setData while pivoted")
        << QStringList{"sort 1 asc", "pivot kind", "setData"} << 0 << asc << 0;
    QTest::newRow("sort note, columns reversed")
        << QStringList{"sort 4 desc", "columns reversed"} << 0 << desc << 0;
    QTest::newRow("sort note, columns without note")
        << QStringList{"sort 4 desc", "columns withoutNote"} << noArrow << asc << 0;
    // Key city stands at 0 and at 5; a lookup by key alone would move the arrow to 0 after
    // setData.
    QTest::newRow("repeated key keeps the sorted column")
        << QStringList{"columns cityTwice", "sort 5 asc", "setData"} << 5 << asc << 0;
    QTest::newRow("sort outside the columns, pivot")
        << QStringList{"sort 99 asc", "pivot kind"} << noArrow << asc << 0;
    QTest::newRow("pinned: sort kind, pivot")
        << QStringList{"pin 2", "sort 1 desc", "pivot kind"} << 0 << desc << 0;
    // With two columns pinned, the later click at column 1 lands on the overlay's header.
    QTest::newRow("pinned: sort Total in the pivot, clearPivot")
        << QStringList{"pin 2", "pivot kind", "sort 4 desc", "clear"} << noArrow << asc << 1;
    QTest::newRow("pinned after the pivot")
        << QStringList{"sort 1 desc", "pivot kind", "pin 2"} << 0 << desc << 0;
}

void TestGridFrontSortHeader::arrowFollowsAppliedSort()
{
    QFETCH(QStringList, steps);
    QFETCH(int, section);
    QFETCH(Qt::SortOrder, order);
    QFETCH(int, clickAt);

    // A chunk of 4 keeps the first load well below the 12 rows, so the order must come from the
    // provider and not from sorting what happens to be loaded.
    const TestedGrid tested(4);
    QNorvaneDataTableCorvel &grid = *tested.grid;
    grid.setDataProvider(std::make_shared<FlakyProvider>(rows(12)));
    grid.resize(900, 400);
    grid.show();
    // clickShownHeader aims by section positions and the header's height, so the window is shown
    // before a step may click.
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    for (const QString &step : std::as_const(steps)) {
        runStep(grid, step);
        // A failure inside a helper ends just the helper, so the scenario has to be stopped here.
        if (QTest::currentTestFailed())
            return;
    }

    checkArrow(grid, section, order);
    if (QTest::currentTestFailed())
        return;
    if (section == noArrow)
        checkNoArrowIsRight(grid);

    // A person clicks the arrow, or another column when there is none.
    const bool onArrow = section != noArrow;
    const int clicked = onArrow ? section : clickAt;
    // An ascending arrow turns to descending; a descending arrow, or a first click on a column
    // without one, gives ascending.
    const Qt::SortOrder reversed =
        onArrow && order == Qt::AscendingOrder ? Qt::DescendingOrder : Qt::AscendingOrder;
    clickShownHeader(grid, clicked);
    if (providerSorts(grid)) {
        checkArrow(grid, clicked, reversed);
    } else {
        // The click still asks the source for that sort.
        QCOMPARE(grid.view()->horizontalHeader()->sortIndicatorSection(), clicked);
        QCOMPARE(grid.virtualModel()->sortSpec()->ascending, reversed == Qt::AscendingOrder);
    }
}

CORVEL_TEST_MAIN(TestGridFrontSortHeader)
#include "tst_gridfront_sortheader.moc"
