// The grid widget: construction, the catalog entry, data sources, sort and filter push-down,
// provider errors and the header clicks (on the host and on the frozen overlay).

#include "tst_gridfront_support.h"

#include "corvel/_catalog.h"
#include "corvel/datatable/pinpane.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <functional>

using namespace gridtest;
using corvel::FrozenHostView;
using corvel::VirtualDataTableModel;

namespace {

// Counts the calls that reach the overridable operations.
class CountingGrid : public QNorvaneDataTableCorvel
{
public:
    using QNorvaneDataTableCorvel::QNorvaneDataTableCorvel;
    // This override, like the two below, counts the call and forwards it to the base unchanged, so
    // the grid behaves normally while a test can tell a virtual call from one bound to the base
    // class.
    void setData(const corvel::RowList &rows) override
    {
        ++setDataCalls;
        QNorvaneDataTableCorvel::setData(rows);
    }
    // The base setData() also ends here through virtual dispatch, so one setData() call raises
    // both counters by one.
    void setDataProvider(std::shared_ptr<corvel::DataProvider> provider) override
    {
        ++setDataProviderCalls;
        QNorvaneDataTableCorvel::setDataProvider(std::move(provider));
    }
    // Declares no default for the order. Default arguments follow the static type, so a caller
    // holding a CountingGrid must pass both arguments or name the base version explicitly.
    void sortBy(int column, Qt::SortOrder order) override
    {
        // Recorded before forwarding, so a sort that throws in the base still leaves its entry
        // here.
        sorts.append({column, order});
        QNorvaneDataTableCorvel::sortBy(column, order);
    }
    int setDataCalls = 0;
    int setDataProviderCalls = 0;
    QList<std::pair<int, Qt::SortOrder>> sorts;
};

// A widget class without a descriptor of its own.
class DerivedGrid : public QNorvaneDataTableCorvel
{
public:
    using QNorvaneDataTableCorvel::QNorvaneDataTableCorvel;
};

} // namespace

// Qt Test runs the private slots in the order they are declared and pairs each one with the slot
// of the same name ending in _data. The order matters for the two catalog tests; the others build
// their own grid.
class TestGridFront : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Must stay the first slot. Once another test has created a widget, this one could no longer
    // show that the catalog entry exists without one.
    void catalogIsRecordedBeforeAnyWidget();
    void catalogRegistrationIsIdempotent();

    void constructionSetsUpCore();
    void chunkSize_data();
    void chunkSize();

    void setDataProviderLoadsFirstWindowOnly();
    void nullProviderIsRejected();
    void setRowsIgnoresOverride();
    void fetchCallbackForms();
    void setDataWhileGroupedShowsFlat();

    void headerClicks_data();
    void headerClicks();
    void clickAfterDescendingSortBy();
    void sortByDefaultsAndSignal();
    void sortByOutsideColumns();
    void filterPushDown();
    void changeWhileTheViewFetches_data();
    void changeWhileTheViewFetches();

    void providerErrors_data();
    void providerErrors();
    void headerClickErrorIsLogged();

    void overlayHeaderClickSorts();
    void modelTesterWhileLoading();
};

void TestGridFront::catalogIsRecordedBeforeAnyWidget()
{
    // Runs first: no widget exists yet in this process.
    const QList<corvel::CatalogDescriptor> catalog = corvel::corvel_catalog();
    // A failed QCOMPARE returns from the function, so first() below is not reached with an empty
    // catalog.
    QCOMPARE(catalog.size(), 1);
    const corvel::CatalogDescriptor &d = catalog.first();
    // Equality with the class's own descriptor is not enough, since a wrong value would appear on
    // both sides. The literals that follow pin the content itself.
    QCOMPARE(d, QNorvaneDataTableCorvel::catalogDescriptor());
    QCOMPARE(d.name(), QStringLiteral("QNorvaneDataTableCorvel"));
    QCOMPARE(d.extends(), QStringLiteral("QNorvaneDataTable"));
    QCOMPARE(d.edition(), QStringLiteral("corvel"));
    QCOMPARE(d.signalNames(), QStringList({"cellEdited", "groupToggled"}));
    // List comparison is sensitive to order, so reordering the capabilities fails here just as
    // removing one does.
    QCOMPARE(d.capabilities(),
             QStringList({"virtualization", "frozen-columns", "grouping", "pivot", "inline-edit",
                          "server-side", "export-csv", "export-xlsx"}));
    const QList<corvel::CatalogProperty> props = d.props();
    // This check also guards the loop below, which indexes four entries in three parallel lists.
    QCOMPARE(props.size(), 4);
    const QStringList names{"virtualized", "editable", "pinnedColumns", "groupBy"};
    const QStringList types{"bool", "bool", "list", "list"};
    const QVariantList defaults{true, false, QVariantList(), QVariantList()};
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(props.at(i).name, names.at(i));
        QCOMPARE(props.at(i).type, types.at(i));
        // The type is compared before the value because QVariant equality converts between numeric
        // types: an int 1 would otherwise pass for the bool true.
        QCOMPARE(props.at(i).defaultValue.typeId(), defaults.at(i).typeId());
        QCOMPARE(props.at(i).defaultValue, defaults.at(i));
    }
}

void TestGridFront::catalogRegistrationIsIdempotent()
{
    // The return value says whether something new was recorded. The entry already exists at this
    // point, so registering the same class again yields false.
    QVERIFY(!corvel::register_widget<QNorvaneDataTableCorvel>());
    // Inherits the descriptor: nothing more is recorded.
    QVERIFY(!corvel::register_widget<DerivedGrid>());
    QCOMPARE(corvel::corvel_catalog().size(), 1);
}

void TestGridFront::constructionSetsUpCore()
{
    // The parent lives on the stack and owns the grid, so the grid is deleted with it when the
    // test ends.
    QWidget parent;
    auto *grid = new QNorvaneDataTableCorvel(&parent);
    QCOMPARE(grid->parentWidget(), &parent);
    VirtualDataTableModel *model = grid->virtualModel();
    QVERIFY(qobject_cast<VirtualDataTableModel *>(grid->model()));
    QVERIFY(qobject_cast<FrozenHostView *>(grid->view()));
    QCOMPARE(model->parent(), grid);
    QCOMPARE(grid->view()->parent(), grid);
    // The chain is model, then sort/filter proxy, then view. Indexes taken from the view therefore
    // belong to the proxy, not to the virtual model.
    QCOMPARE(grid->view()->model(), grid->sortFilter());
    QCOMPARE(grid->sortFilter()->sourceModel(), model);

    // Column -1 stands for no sort. The direction is already ascending in that state, although no
    // column uses it.
    QCOMPARE(grid->sortColumn(), -1);
    QVERIFY(grid->sortAscending());
    QVERIFY(grid->groupKeys().isEmpty());
    QVERIFY(grid->aggregateSpec().isEmpty());
    QVERIFY(!grid->pivotSnapshot());
    QVERIFY(!grid->isPivoted());

    QVERIFY(!grid->showPagination());
    // The inherited sortable flag is off although the header stays clickable below: clicks are
    // pushed down to the provider by the grid itself.
    QVERIFY(!grid->sortable());
    QHeaderView *header = grid->view()->horizontalHeader();
    QVERIFY(header->sectionsClickable());
    QVERIFY(header->isSortIndicatorShown());
    QCOMPARE(header->sortIndicatorSection(), -1); // no sort pushed yet
    QCOMPARE(grid->view()->editTriggers(),
             QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed
                 | QAbstractItemView::AnyKeyPressed);

    // The default window size when the constructor gets no chunk argument.
    QCOMPARE(model->chunkSize(), 200);
    // Without a provider the model is empty rather than invalid, so rowCount() can be asked at
    // once.
    QVERIFY(!model->provider());
    QCOMPARE(model->rowCount(), 0);
    QCOMPARE(grid->frozenColumnCount(), 0);
    QVERIFY(!grid->isGrouped());
}

void TestGridFront::chunkSize_data()
{
    // The first column is the size passed to the grid, the second the number of rows that its
    // first fetch should load.
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<qint64>("window");
    QTest::newRow("50") << qint64(50) << qint64(50);
    // The conversion to qint64 happens in this table, so the grid itself receives 2 and never sees
    // the fraction.
    QTest::newRow("real 2.9 truncated") << qint64(2.9) << qint64(2);
    QTest::newRow("0 gives 1") << qint64(0) << qint64(1);
    QTest::newRow("negative gives 1") << qint64(-5) << qint64(1);
}

void TestGridFront::chunkSize()
{
    QFETCH(qint64, chunk);
    QFETCH(qint64, window);
    // With 300 rows the source is larger than every window in the table, so only the chunk size
    // can limit what is loaded.
    auto provider = std::make_shared<FlakyProvider>(rows(300));
    auto grid = makeGrid(provider, chunk);
    // The getter reports the size as given, while the window is held to at least one row: for -5,
    // chunkSize() returns -5 and one row is loaded.
    QCOMPARE(grid->chunkSize(), chunk);
    QCOMPARE(grid->loadedRowCount(), window);
    // One fetch fills the window. A second one here would mean that attaching loads ahead.
    QCOMPARE(provider->fetchCalls, 1);
}

void TestGridFront::setDataProviderLoadsFirstWindowOnly()
{
    auto provider = std::make_shared<FlakyProvider>(rows(120));
    // The grid starts without a provider so that the spy is connected before the attach under
    // test.
    auto grid = makeGrid(nullptr, 50);
    QSignalSpy sorts(grid.get(), &QNorvaneDataTable::sortChanged);
    grid->setDataProvider(provider);
    // Attaching costs one question for the total and one for the rows. With 120 rows and a chunk
    // of 50, the total is known although 70 rows are still to be loaded.
    QCOMPARE(provider->totalCalls, 1);
    QCOMPARE(provider->fetchCalls, 1);
    QCOMPARE(grid->loadedRowCount(), 50);
    QCOMPARE(grid->totalRowCount(), 120);
    QCOMPARE(grid->virtualModel()->provider(), provider);
    // Attaching data is not a sort, so listeners to sortChanged must hear nothing.
    QCOMPARE(sorts.count(), 0);
    // Later windows follow on the view's requests.
    grid->virtualModel()->fetchMore();
    QCOMPARE(grid->loadedRowCount(), 100);
}

void TestGridFront::nullProviderIsRejected()
{
    auto provider = std::make_shared<FlakyProvider>(rows(5));
    auto grid = makeGrid(provider);
    // Kept to compare record identity after the failed call, not just the number of rows.
    const corvel::RowList before = grid->virtualModel()->rows();
    try {
        grid->setDataProvider(nullptr);
        // QFAIL returns from the test, so a call that does not throw cannot slip past the catch
        // block.
        QFAIL("no error");
    } catch (const corvel::TypeError &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("expected a DataProvider, got <class 'std::nullptr_t'>"));
    }
    // The null check comes before any change: the earlier provider, its five rows and even the
    // same record objects are still in place.
    QCOMPARE(grid->virtualModel()->provider(), provider);
    QCOMPARE(grid->loadedRowCount(), 5);
    QVERIFY(grid->virtualModel()->rows().first().isSame(before.first()));
}

void TestGridFront::setRowsIgnoresOverride()
{
    CountingGrid grid;
    grid.setColumns(columns());
    // Goes through the override, and from there the base reaches the overridden setDataProvider(),
    // so each counter stands at one.
    grid.setData(rows(3));
    QCOMPARE(grid.setDataCalls, 1);
    QCOMPARE(grid.setDataProviderCalls, 1);
    const corvel::RowList list = rows(4);
    grid.setRows(list);
    QCOMPARE(grid.setDataCalls, 1); // bound to this class's setData
    QCOMPARE(grid.setDataProviderCalls, 2); // which still goes through the object
    QCOMPARE(grid.loadedRowCount(), 4);
    // The records are shared, not copied.
    QVERIFY(grid.virtualModel()->rows().at(2).isSame(list.at(2)));
    // The callback form wraps its function in a provider and also attaches it through the virtual
    // setDataProvider(), raising the count from 2 to 3.
    grid.setFetchCallback([](qint64, qint64) { return corvel::RowList(); });
    QCOMPARE(grid.setDataProviderCalls, 3);
}

void TestGridFront::fetchCallbackForms()
{
    const corvel::RowList data = rows(25);
    auto grid = makeGrid(nullptr, 10);

    QList<std::pair<qint64, qint64>> calls;
    // The two-argument form gets only offset and limit, so a source written this way cannot see
    // the sort or the filter.
    grid->setFetchCallback([&](qint64 offset, qint64 limit) {
        calls.append({offset, limit});
        return data.mid(offset, limit);
    });
    // One call for the first window, and no probing beyond it to find out whether more rows exist.
    QCOMPARE(calls, (QList<std::pair<qint64, qint64>>{{0, 10}}));
    QCOMPARE(grid->totalRowCount(), 10); // unknown total: the loaded rows

    corvel::SortSpec seenSort;
    QString seenFilter;
    // Sort and filter are set while the first callback is attached. They belong to the grid, not
    // to the source, so they must outlive the replacement below.
    grid->sortBy(2, Qt::DescendingOrder);
    grid->setFilterText(QStringLiteral("Oslo"));
    // The four-argument form also receives sort and filter. The fixed total of 25 is reported as
    // it stands, even though a filter is in force.
    grid->setFetchCallback(
        [&](qint64 offset, qint64 limit, const corvel::SortSpec &sort, const QString &filter) {
            seenSort = sort;
            seenFilter = filter;
            return data.mid(offset, limit);
        },
        25);
    // The pushed-down sort and filter apply to the new source.
    QCOMPARE(seenSort, corvel::SortSpec(corvel::SortKey{QStringLiteral("qty"), false}));
    QCOMPARE(seenFilter, QStringLiteral("Oslo"));
    QCOMPARE(grid->totalRowCount(), 25);

    int asked = 0;
    // Here the total is a function rather than a number. Attaching calls it once, and both later
    // reads of the total leave the counter alone.
    grid->setFetchCallback([&](qint64 offset, qint64 limit) { return data.mid(offset, limit); },
                           [&]() -> corvel::Total {
                               ++asked;
                               return 7;
                           });
    QCOMPARE(asked, 1);
    QCOMPARE(grid->totalRowCount(), 7);
    // The first window is taken as the provider gives it; the total ends the source.
    QCOMPARE(grid->loadedRowCount(), 10);
    // Ten rows are loaded against a total of 7, so the source counts as exhausted although the
    // data holds 25 rows.
    QVERIFY(!grid->virtualModel()->canFetchMore());
}

void TestGridFront::setDataWhileGroupedShowsFlat()
{
    auto grid = makeGrid(nullptr, 4);
    grid->setData(rows(9));
    // Grouping needs all rows, so it loads the five that the first window of four left out.
    grid->groupBy({QStringLiteral("city")});
    QVERIFY(grid->isGrouped());
    grid->setData(rows(6));
    QVERIFY(!grid->isGrouped());
    // New data drops the grouped display but keeps the keys, so groupKeys() and isGrouped()
    // disagree on purpose until the next sort or filter.
    QCOMPARE(grid->groupKeys(), QStringList{QStringLiteral("city")});
    QCOMPARE(grid->loadedRowCount(), 4);
    // The next sort groups the new rows by the stored keys, all of them loaded.
    grid->sortBy(2);
    QVERIFY(grid->isGrouped());
    QCOMPARE(grid->loadedRowCount(), 6);
    // Six records plus one header for each of the cities Oslo, Rome and Lima.
    QCOMPARE(grid->virtualModel()->rowCount(), 6 + 3);
}

void TestGridFront::headerClicks_data()
{
    // One entry per click: the column clicked, then the sort column and the direction expected
    // right after it.
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<QList<bool>>("ascending");
    QTest::newRow("first click on any column") << QList<int>{3} << QList<int>{3}
                                               << QList<bool>{true};
    QTest::newRow("first click on column 0") << QList<int>{0} << QList<int>{0}
                                             << QList<bool>{true};
    // A click on the current sort column flips the direction; a click on another column starts
    // ascending. Clicks 2, 2, 2 therefore give ascending, descending, ascending.
    QTest::newRow("three clicks flip") << QList<int>{2, 2, 2} << QList<int>{2, 2, 2}
                                       << QList<bool>{true, false, true};
    QTest::newRow("other column after descending")
        << QList<int>{2, 2, 3} << QList<int>{2, 2, 3} << QList<bool>{true, false, true};
    // Only the latest sort column is remembered. After 1 and 2, a click on 1 counts as a change of
    // column and starts ascending instead of flipping.
    QTest::newRow("back to a column sorts ascending")
        << QList<int>{1, 2, 1} << QList<int>{1, 2, 1} << QList<bool>{true, true, true};
}

void TestGridFront::headerClicks()
{
    QFETCH(QList<int>, clicks);
    QFETCH(QList<int>, columns);
    QFETCH(QList<bool>, ascending);
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 10);
    grid->resize(900, 400);
    grid->show();
    // The clicks are aimed at header sections on screen, so the window has to be exposed and laid
    // out first.
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    QSignalSpy sorts(grid.get(), &QNorvaneDataTable::sortChanged);
    QHeaderView *header = grid->view()->horizontalHeader();
    const QList<norvane::ColumnDefinition> cols = grid->virtualModel()->columns();
    // The state is checked after every click, not just at the end, because each click depends on
    // what the previous one left behind.
    for (int i = 0; i < clicks.size(); ++i) {
        clickHeader(header, clicks.at(i));
        QCOMPARE(grid->sortColumn(), columns.at(i));
        QCOMPARE(grid->sortAscending(), ascending.at(i));
        const Qt::SortOrder order = ascending.at(i) ? Qt::AscendingOrder : Qt::DescendingOrder;
        QCOMPARE(header->sortIndicatorSection(), columns.at(i));
        QCOMPARE(header->sortIndicatorOrder(), order);
        // The provider is told the column's key, not its position: a click on column 2 arrives as
        // qty.
        QCOMPARE(provider->lastSort,
                 corvel::SortSpec(corvel::SortKey{cols.at(columns.at(i)).key, ascending.at(i)}));
        // One click gives one signal. A higher count would mean that the header is connected twice
        // or that setting the indicator triggers another sort.
        QCOMPARE(sorts.count(), i + 1);
        QCOMPARE(sorts.last().at(0).toInt(), columns.at(i));
        QCOMPARE(sorts.last().at(1).value<Qt::SortOrder>(), order);
        // A new sort starts over with the first window, so repeated clicks do not pile up rows.
        QCOMPARE(grid->loadedRowCount(), 10);
    }
}

void TestGridFront::clickAfterDescendingSortBy()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(30)));
    grid->sortBy(2, Qt::DescendingOrder);
    // The first value is 29 because qty is ordered as a number; ordered as text, descending would
    // begin with 9.
    QCOMPARE(loadedValues(*grid, QStringLiteral("qty")).first(), QStringLiteral("29"));
    // Calls the slot behind the header click directly, which needs no visible window. It continues
    // from the state that sortBy() left, so descending on column 2 flips to ascending.
    grid->_onHeaderSortPushdown(2);
    QVERIFY(grid->sortAscending());
    QCOMPARE(loadedValues(*grid, QStringLiteral("qty")).first(), QStringLiteral("0"));
}

void TestGridFront::sortByDefaultsAndSignal()
{
    CountingGrid grid(nullptr, 10);
    grid.setColumns(columns());
    grid.setData(rows(30));
    QSignalSpy sorts(&grid, &QNorvaneDataTable::sortChanged);
    grid.sortBy(3, Qt::DescendingOrder);
    // The qualified call skips the override and uses the base's default order, ascending. It still
    // emits the signal, so two are counted below.
    grid.QNorvaneDataTableCorvel::sortBy(3);
    QCOMPARE(grid.sortColumn(), 3);
    QVERIFY(grid.sortAscending());
    QCOMPARE(grid.virtualModel()->sortSpec(),
             corvel::SortSpec(corvel::SortKey{QStringLiteral("price"), true}));
    QCOMPARE(sorts.count(), 2);
    QCOMPARE(sorts.at(1).at(1).value<Qt::SortOrder>(), Qt::AscendingOrder);
    // Header clicks reach an override of sortBy.
    grid.sorts.clear();
    // Column 3 is already sorted ascending, so the click asks for descending. The recorded pair
    // shows that the handler calls the virtual sortBy() with both arguments.
    grid._onHeaderSortPushdown(3);
    QCOMPARE(grid.sorts, (QList<std::pair<int, Qt::SortOrder>>{{3, Qt::DescendingOrder}}));
}

void TestGridFront::sortByOutsideColumns()
{
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 10);
    // A real sort comes first, so the empty sort specification below proves that the old key was
    // dropped.
    grid->sortBy(2);
    QSignalSpy sorts(grid.get(), &QNorvaneDataTable::sortChanged);
    grid->sortBy(99, Qt::DescendingOrder);
    // Column 99 has no key among the five columns, so nothing can be pushed down and the provider
    // returns to its own order. The widget state, the indicator and the signal still carry 99 and
    // descending.
    QCOMPARE(grid->virtualModel()->sortSpec(), corvel::SortSpec());
    QCOMPARE(provider->lastSort, corvel::SortSpec());
    QCOMPARE(grid->view()->horizontalHeader()->sortIndicatorSection(), 99);
    QCOMPARE(sorts.count(), 1);
    QCOMPARE(sorts.first().at(0).toInt(), 99);
    QCOMPARE(grid->sortColumn(), 99);
    QVERIFY(!grid->sortAscending());
}

void TestGridFront::filterPushDown()
{
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 5);
    QSignalSpy sorts(grid.get(), &QNorvaneDataTable::sortChanged);
    grid->setFilterText(QStringLiteral("rome"));
    QCOMPARE(provider->lastFilter, QStringLiteral("rome"));
    // The match ignores case. Every third row is Rome, which makes 10 of the 30 rows, and the
    // chunk size then limits the loaded ones to 5.
    QCOMPARE(grid->totalRowCount(), 10);
    QCOMPARE(grid->loadedRowCount(), 5);
    QCOMPARE(loadedValues(*grid, QStringLiteral("city")),
             QStringList(5, QStringLiteral("Rome")));
    grid->setFilterText(QString(""));
    QVERIFY(grid->virtualModel()->filterText().isNull());
    QVERIFY(provider->lastFilter.isEmpty());
    QCOMPARE(grid->totalRowCount(), 30);
    QCOMPARE(loadedValues(*grid, QStringLiteral("note")).first(), QStringLiteral("r0"));
    // Filtering must neither emit sortChanged nor set a sort column.
    QCOMPARE(sorts.count(), 0);
    QCOMPARE(grid->sortColumn(), -1);
}

void TestGridFront::changeWhileTheViewFetches_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("firstWindow");
    QTest::addColumn<QStringList>("secondWindow");
    // The Rome rows are r1, r4, r7 and so on up to r28: ten rows, which fill exactly two windows
    // of five.
    QTest::newRow("filter") << QStringLiteral("filter")
                            << QStringList{"r1", "r4", "r7", "r10", "r13"}
                            << QStringList{"r16", "r19", "r22", "r25", "r28"};
    QTest::newRow("sort") << QStringLiteral("sort") << QStringList{"r29", "r28", "r27", "r26", "r25"}
                          << QStringList{"r24", "r23", "r22", "r21", "r20"};
    // The new data is rows(12) without its first six, r6 to r11. Six rows make one full window and
    // a second one holding a single row.
    QTest::newRow("data") << QStringLiteral("data") << QStringList{"r6", "r7", "r8", "r9", "r10"}
                          << QStringList{"r11"};
}

void TestGridFront::changeWhileTheViewFetches()
{
    // The view scrolls, and while the provider waits for the second window the user filters,
    // sorts or attaches other data: the grid shows the first window of the new result.
    QFETCH(QString, change);
    QFETCH(QStringList, firstWindow);
    QFETCH(QStringList, secondWindow);
    // Makes any warning printed during the nested change fail the test.
    QTest::failOnWarning(QRegularExpression());
    auto provider = std::make_shared<WaitingProvider>(rows(30));
    const TestedGrid tested(5);
    QNorvaneDataTableCorvel *grid = tested.grid.get();
    grid->setDataProvider(provider);
    // Set after the first window has loaded, so it applies to the second fetch. The change runs
    // inside that fetch, which means the grid is entered again while the outer fetchMore() is
    // still on the stack.
    provider->waitOnNextFetch([&] {
        if (change == QLatin1String("filter"))
            grid->setFilterText(QStringLiteral("rome"));
        else if (change == QLatin1String("sort"))
            grid->sortBy(2, Qt::DescendingOrder);
        else
            grid->setData(rows(12).mid(6));
    });
    // Asks through the proxy, as the view does. The answer belongs to the old result, rows 5 to 9,
    // and must be discarded: appended to the new first window it would mix two results.
    grid->sortFilter()->fetchMore(QModelIndex());
    QVERIFY(!provider->whileWaiting); // it did wait
    QCOMPARE(loadedValues(*grid, QStringLiteral("note")), firstWindow);
    // The proxy must agree with the model; a row count left over from the dropped fetch would show
    // up here.
    QCOMPARE(grid->sortFilter()->rowCount(), int(firstWindow.size()));
    // A further fetch shows that loading is not stuck after the interruption and that it continues
    // at offset 5 of the new result.
    grid->sortFilter()->fetchMore(QModelIndex());
    QCOMPARE(loadedValues(*grid, QStringLiteral("note")), firstWindow + secondWindow);
}

// Which operation fails, and with what failure of the provider.
enum class FailingOp { AttachTotal, AttachFetch, Sort, Filter, SortWhileGrouped, GroupBy, Pivot,
                       Export };

void TestGridFront::providerErrors_data()
{
    // The enum travels through the data table as an int and is converted back at the start of the
    // test.
    QTest::addColumn<int>("op");
    QTest::newRow("setDataProvider: total") << int(FailingOp::AttachTotal);
    QTest::newRow("setDataProvider: first window") << int(FailingOp::AttachFetch);
    QTest::newRow("sortBy: first window") << int(FailingOp::Sort);
    QTest::newRow("setFilterText: first window") << int(FailingOp::Filter);
    QTest::newRow("sortBy while grouped: later window") << int(FailingOp::SortWhileGrouped);
    QTest::newRow("groupBy: later window") << int(FailingOp::GroupBy);
    QTest::newRow("pivot: later window") << int(FailingOp::Pivot);
    QTest::newRow("exportTo: a window") << int(FailingOp::Export);
}

void TestGridFront::providerErrors()
{
    QFETCH(int, op);
    const auto failing = FailingOp(op);
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(nullptr, 10);
    // The two attach cases start without a provider, because attaching is the call that has to
    // fail.
    if (failing != FailingOp::AttachTotal && failing != FailingOp::AttachFetch)
        grid->setDataProvider(provider);
    // Grouping must succeed before the failure is switched on, since it loads every window itself.
    if (failing == FailingOp::SortWhileGrouped)
        grid->groupBy({QStringLiteral("city")});
    QSignalSpy sorts(grid.get(), &QNorvaneDataTable::sortChanged);
    QTemporaryDir dir;
    const QString exportPath = dir.filePath(QStringLiteral("out.csv"));

    // The first switch only arms the failure and stores the call. It runs later inside a single
    // try block, and the second switch checks what it left behind.
    std::function<void()> call;
    switch (failing) {
    case FailingOp::AttachTotal:
        provider->failTotal = true;
        call = [&] { grid->setDataProvider(provider); };
        break;
    case FailingOp::AttachFetch:
        // failFetchFrom is the offset from which fetches fail, so 0 makes the very first window
        // fail.
        provider->failFetchFrom = 0;
        call = [&] { grid->setDataProvider(provider); };
        break;
    case FailingOp::Sort:
        provider->failFetchFrom = 0;
        call = [&] { grid->sortBy(2, Qt::DescendingOrder); };
        break;
    case FailingOp::Filter:
        provider->failFetchFrom = 0;
        call = [&] { grid->setFilterText(QStringLiteral("Oslo")); };
        break;
    case FailingOp::SortWhileGrouped:
    case FailingOp::GroupBy:
    case FailingOp::Pivot:
        // The window at offset 0 still succeeds and the one at 10 fails. These operations need all
        // rows, so they break off halfway.
        provider->failFetchFrom = 10;
        if (failing == FailingOp::SortWhileGrouped)
            call = [&] { grid->sortBy(2, Qt::DescendingOrder); };
        else if (failing == FailingOp::GroupBy)
            call = [&] { grid->groupBy({QStringLiteral("kind")}); };
        else
            call = [&] {
                grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
            };
        break;
    case FailingOp::Export:
        // With a chunk of 10, the export gets two windows and fails on the third.
        provider->failFetchFrom = 20;
        call = [&] { grid->exportTo(exportPath); };
        break;
    }

    bool thrown = false;
    try {
        call();
    } catch (const corvel::ValueError &error) {
        // True only for the provider's own message, so a ValueError raised elsewhere does not pass
        // for the expected one.
        thrown = error.message() == QStringLiteral("provider down");
    }
    QVERIFY(thrown);

    VirtualDataTableModel *model = grid->virtualModel();
    switch (failing) {
    case FailingOp::AttachTotal:
    case FailingOp::AttachFetch:
        // The model holds the provider, with no rows; nothing else changed.
        QCOMPARE(model->provider(), provider);
        QCOMPARE(grid->loadedRowCount(), 0);
        QCOMPARE(grid->sortColumn(), -1);
        break;
    case FailingOp::Sort:
    case FailingOp::SortWhileGrouped:
        // The sort state and the indicator are set before the rows are fetched, so they already
        // name the new sort when the fetch fails.
        QCOMPARE(grid->sortColumn(), 2);
        QVERIFY(!grid->sortAscending());
        QCOMPARE(grid->view()->horizontalHeader()->sortIndicatorSection(), 2);
        QCOMPARE(grid->view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);
        // The signal comes after a successful load, so a failed sort stays silent.
        QCOMPARE(sorts.count(), 0);
        if (failing == FailingOp::SortWhileGrouped) {
            QCOMPARE(grid->groupKeys(), QStringList{QStringLiteral("city")});
            // The keys survive, but without all rows no groups can be built, so the grid falls
            // back to the flat display.
            QVERIFY(!grid->isGrouped());
            QCOMPARE(grid->loadedRowCount(), 10); // the first window of the new sort
        } else {
            // The old rows were dropped before the failing fetch, so none remain.
            QCOMPARE(grid->loadedRowCount(), 0);
        }
        break;
    case FailingOp::Filter:
        // The filter text is stored before the fetch, so it stays in force although no row could
        // be loaded.
        QCOMPARE(model->filterText(), QStringLiteral("Oslo"));
        QCOMPARE(grid->sortColumn(), -1);
        QCOMPARE(grid->loadedRowCount(), 0);
        break;
    case FailingOp::GroupBy:
        // The keys are stored, so the next sort or filter tries again.
        QCOMPARE(grid->groupKeys(), QStringList{QStringLiteral("kind")});
        QVERIFY(!grid->isGrouped());
        QCOMPARE(grid->loadedRowCount(), 10);
        break;
    case FailingOp::Pivot:
        // A failed pivot leaves no half-built state: no snapshot, and the original columns are
        // still in the model.
        QVERIFY(!grid->isPivoted());
        QVERIFY(!grid->pivotSnapshot());
        QCOMPARE(model->columns().size(), columns().size());
        break;
    case FailingOp::Export:
        // The loaded rows are left alone.
        QCOMPARE(grid->loadedRowCount(), 10);
        QCOMPARE(model->provider(), provider);
        break;
    }
}

void TestGridFront::headerClickErrorIsLogged()
{
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 10);
    provider->failFetchFrom = 0;
    // Has to be announced before the click. Qt Test also fails the test if the message never
    // arrives, so this checks the logging as well as silencing it.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("sorting by column 1 failed: provider down")));
    // The handler catches the provider's error and logs it, since an exception must not escape
    // from a slot into Qt's event loop.
    grid->_onHeaderSortPushdown(1);
    // Updated before sortBy ran.
    QCOMPARE(grid->sortColumn(), 1);
    QVERIFY(grid->sortAscending());
    // The widget goes on working.
    provider->failFetchFrom = -1;
    // Column 1 counts as the current sort even though its first attempt failed, so this click
    // flips to descending instead of repeating ascending.
    grid->_onHeaderSortPushdown(1);
    QVERIFY(!grid->sortAscending());
    QCOMPARE(grid->loadedRowCount(), 10);
}

void TestGridFront::overlayHeaderClickSorts()
{
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 10);
    grid->resize(700, 400);
    grid->show();
    QVERIFY(QTest::qWaitForWindowExposed(grid.get()));
    // The column kind sits at position 1, so city and kind are both frozen and the overlay shows
    // two columns.
    grid->pinColumns({QStringLiteral("kind")});
    QTableView *overlay = grid->frozenView()->pinpane();
    QVERIFY(overlay);
    QVERIFY(overlay->isVisible());
    QHeaderView *pinnedHeader = overlay->horizontalHeader();
    // Created after pinning, so only signals caused by the clicks are counted.
    QSignalSpy sorts(grid.get(), &QNorvaneDataTable::sortChanged);

    clickHeader(pinnedHeader, 1);
    QCOMPARE(sorts.count(), 1); // once, not once per header
    QCOMPARE(grid->sortColumn(), 1);
    QVERIFY(grid->sortAscending());
    QCOMPARE(provider->lastSort, corvel::SortSpec(corvel::SortKey{QStringLiteral("kind"), true}));
    // The second click on the overlay flips the direction, as on the host, because both headers
    // work on the same sort state.
    clickHeader(pinnedHeader, 1);
    QVERIFY(!grid->sortAscending());
    QCOMPARE(sorts.count(), 2);
    // Both headers show the indicator of the pushed sort.
    QCOMPARE(pinnedHeader->sortIndicatorSection(), 1);
    QCOMPARE(pinnedHeader->sortIndicatorOrder(), Qt::DescendingOrder);
    QCOMPARE(grid->view()->horizontalHeader()->sortIndicatorOrder(), Qt::DescendingOrder);

    // A new overlay after unpinning is wired once again, and only once.
    grid->setFrozenColumnCount(0);
    grid->setFrozenColumnCount(2);
    QTableView *second = grid->frozenView()->pinpane();
    QVERIFY(second && second != overlay);
    clickHeader(second->horizontalHeader(), 0);
    // Exactly one more signal than before: 2 would mean that the new header is not connected, 4
    // that it is connected twice.
    QCOMPARE(sorts.count(), 3);
    QCOMPARE(grid->sortColumn(), 0);
}

void TestGridFront::modelTesterWhileLoading()
{
    auto grid = makeGrid(nullptr, 7);
    // Both testers are attached while the model is empty, so they follow each insert, reset and
    // removal that the calls below cause in the model and in the proxy.
    QAbstractItemModelTester tester(grid->virtualModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester proxyTester(grid->sortFilter(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    // The sequence mixes loading, sorting, filtering and changing the source, since the row
    // signals must stay consistent across each transition.
    grid->setData(rows(40));
    grid->virtualModel()->fetchMore();
    grid->sortBy(2, Qt::DescendingOrder);
    grid->setFilterText(QStringLiteral("a"));
    grid->virtualModel()->fetchMore();
    grid->setFetchCallback([](qint64 offset, qint64 limit) { return rows(20).mid(offset, limit); });
    // The callback ignores the sort and filter still in force, so the first window is a full 7 of
    // its 20 rows.
    QCOMPARE(grid->loadedRowCount(), 7);
}

// The test class is defined in a .cpp file with Q_OBJECT, so its moc output has to be included
// below for the program to link.
CORVEL_TEST_MAIN(TestGridFront)
#include "tst_gridfront.moc"
