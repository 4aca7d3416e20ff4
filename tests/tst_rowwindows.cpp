// Tests of the lazily loading model: the loading states and their transitions, the window
// brackets, sort and filter push-down, fetchAll, iterAllRows, what provider failures leave, and
// resets that come while a provider waits for its answer.

#include "wait_in_fetch.h"

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/rowwindows.h"
#include "corvel/errors.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QHeaderView>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QtTest>
#include <functional>

using corvel::DataProvider;
using corvel::RowList;
using corvel::RowRecord;
using corvel::SortKey;
using corvel::SortSpec;
using corvel::Total;
using corvel::VirtualDataTableModel;
using norvane::ColumnDefinition;

Q_DECLARE_METATYPE(SortSpec)

namespace {

struct FetchCall
{
    qint64 offset;
    qint64 limit;
    SortSpec sort;
    QString filter;
};

// A provider of rows {id: i, name: "row i"} that records every request. It can report a total
// that differs from its rows, answer longer windows than asked, and fail on a chosen request.
class RecordingProvider : public DataProvider
{
public:
    explicit RecordingProvider(qint64 rows, std::optional<qint64> total = std::nullopt)
        : reportedTotal(total)
    {
        const corvel::RecordKeys keys({"id", "name"});
        for (qint64 i = 0; i < rows; ++i)
            data.append(RowRecord(keys, {QVariant(i), QVariant(QStringLiteral("row %1").arg(i))}));
    }

    Total totalRowCount(const QString &filter) override
    {
        totalFilters.append(filter);
        if (failTotal)
            throw corvel::ValueError(QStringLiteral("total failed"));
        return reportedTotal;
    }

    RowList fetch(qint64 offset, qint64 limit, const SortSpec &sort, const QString &filter) override
    {
        calls.append({offset, limit, sort, filter});
        if (failFetchAt == calls.size() || failAllFetches)
            throw corvel::IndexError(QStringLiteral("fetch failed"));
        const qint64 take = windowOverride > 0 ? windowOverride : limit;
        RowList out;
        for (qint64 i = offset; i < offset + take && i < data.size(); ++i)
            out.append(data.at(i));
        return out;
    }

    QList<qint64> offsets() const
    {
        QList<qint64> out;
        for (const FetchCall &c : calls)
            out.append(c.offset);
        return out;
    }

    RowList data;
    std::optional<qint64> reportedTotal;
    qint64 windowOverride = 0; // > 0: every window holds this many rows (when available)
    qsizetype failFetchAt = 0;  // the 1-based request that throws
    bool failAllFetches = false;
    bool failTotal = false;
    QList<FetchCall> calls;
    QStringList totalFilters;
};

RowList idRows(qint64 count, qint64 firstId)
{
    const corvel::RecordKeys keys({"id", "name"});
    RowList out;
    for (qint64 i = firstId; i < firstId + count; ++i)
        out.append(RowRecord(keys, {QVariant(i), QVariant(QStringLiteral("row %1").arg(i))}));
    return out;
}

// An in-memory provider (sort and filter applied) that, like a provider over a network service,
// waits in a local event loop inside one chosen fetch; a change queued for that wait runs there.
class WaitingProvider : public corvel::ListDataProvider
{
public:
    explicit WaitingProvider(qint64 count, qint64 firstId = 0)
        : ListDataProvider(idRows(count, firstId))
    {
    }

    RowList fetch(qint64 offset, qint64 limit, const SortSpec &sort, const QString &filter) override
    {
        calls.append({offset, limit, sort, filter});
        if (calls.size() == waitAt && whileWaiting) {
            testsupport::waitWhile(std::exchange(whileWaiting, {}));
            // What the provider reads once its answer has come.
            afterWait = FetchCall{offset, limit, sort, filter};
            if (failAfterWait)
                throw corvel::IndexError(QStringLiteral("connection closed"));
        }
        return ListDataProvider::fetch(offset, limit, sort, filter);
    }

    Total totalRowCount(const QString &filter) override
    {
        if (whileCounting)
            testsupport::waitWhile(std::exchange(whileCounting, {}));
        return ListDataProvider::totalRowCount(filter);
    }

    QList<qint64> offsets() const
    {
        QList<qint64> out;
        for (const FetchCall &c : calls)
            out.append(c.offset);
        return out;
    }

    qsizetype waitAt = 0; // the 1-based request that waits
    std::function<void()> whileWaiting;
    std::function<void()> whileCounting; // the next total waits while this runs
    bool failAfterWait = false;
    std::optional<FetchCall> afterWait;
    QList<FetchCall> calls;
};

// The result that a reset made while a fetch waits switches to, for the change named in a row
// of a table: "filter", "sort" or "provider".
struct ResetResult
{
    std::shared_ptr<WaitingProvider> provider;
    SortSpec sort;
    QString filter;

    // Every row of that result, from a provider of its own.
    RowList rows() const
    {
        return corvel::ListDataProvider(provider->rows()).fetch(0, 1 << 30, sort, filter);
    }
};

// Makes the change on model and answers the result that the model then shows.
ResetResult applyReset(VirtualDataTableModel &model, const QString &change,
                       const std::shared_ptr<WaitingProvider> &provider)
{
    if (change == QLatin1String("filter")) {
        model.setFilter("row 1");
        return {provider, std::nullopt, "row 1"};
    }
    if (change == QLatin1String("sort")) {
        model.setSort(1, Qt::DescendingOrder);
        return {provider, SortKey{"name", false}, QString()};
    }
    auto other = std::make_shared<WaitingProvider>(120, 5000);
    model.setProvider(other);
    return {other, std::nullopt, QString()};
}

// Makes request number at of provider wait while the change named by change is made on model;
// now receives the result that the model switches to.
void resetWhileWaiting(const std::shared_ptr<WaitingProvider> &provider, qsizetype at,
                       VirtualDataTableModel &model, const QString &change, ResetResult &now)
{
    provider->waitAt = at;
    // A weak reference: the provider holds this change until it runs.
    provider->whileWaiting = [weak = std::weak_ptr<WaitingProvider>(provider), &model, change,
                              &now] { now = applyReset(model, change, weak.lock()); };
}

void addResetRows()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("filter") << QStringLiteral("filter");
    QTest::newRow("sort") << QStringLiteral("sort");
    QTest::newRow("provider") << QStringLiteral("provider");
}

// Reads the loading state that the public API does not answer directly.
class Probe : public VirtualDataTableModel
{
public:
    using VirtualDataTableModel::VirtualDataTableModel;
    bool exhausted() const { return _exhausted; }
    Total total() const { return _total; }
    void replaceRows(const RowList &rows)
    {
        beginResetModel();
        _rows = rows;
        endResetModel();
    }
};

QList<ColumnDefinition> columns3()
{
    return {{"id", "Id", "number"}, {"name", "Name"}, {"extra", "Extra"}};
}

// A model of window size 50 with item-model testers on it, on a proxy, and on a proxy that sorts
// on its own while windows arrive; provider is attached once they watch. Any warning (such as
// the proxy's "invalid inserted rows") fails the test.
struct TestedModel
{
    explicit TestedModel(std::shared_ptr<DataProvider> provider = nullptr)
    {
        QTest::failOnWarning(QRegularExpression());
        proxy.setSourceModel(&model);
        sorted.setSourceModel(&model);
        sorted.sort(0, Qt::DescendingOrder);
        if (provider)
            model.setProvider(std::move(provider));
    }

    static constexpr auto mode = QAbstractItemModelTester::FailureReportingMode::QtTest;
    Probe model{columns3(), nullptr, 50};
    QAbstractItemModelTester modelTester{&model, mode};
    QSortFilterProxyModel proxy;
    QAbstractItemModelTester proxyTester{&proxy, mode};
    QSortFilterProxyModel sorted;
    QAbstractItemModelTester sortedTester{&sorted, mode};
};

// Records the model's structural signals as text, in order.
class SignalLog : public QObject
{
public:
    explicit SignalLog(QAbstractItemModel *model)
    {
        connect(model, &QAbstractItemModel::modelAboutToBeReset, this, [this] { log << "aboutToReset"; });
        connect(model, &QAbstractItemModel::modelReset, this, [this] { log << "reset"; });
        connect(model, &QAbstractItemModel::rowsAboutToBeInserted, this,
                [this](const QModelIndex &p, int first, int last) {
                    log << QStringLiteral("aboutToInsert %1 %2%3").arg(first).arg(last).arg(p.isValid() ? " child" : "");
                });
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &p, int first, int last) {
                    log << QStringLiteral("inserted %1 %2%3").arg(first).arg(last).arg(p.isValid() ? " child" : "");
                });
        connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { log << "removed"; });
        connect(model, &QAbstractItemModel::dataChanged, this, [this] { log << "dataChanged"; });
        connect(model, &QAbstractItemModel::layoutChanged, this, [this] { log << "layoutChanged"; });
    }
    QStringList take()
    {
        QStringList out = log;
        log.clear();
        return out;
    }
    QStringList log;
};

QList<qint64> ids(const RowList &rows)
{
    QList<qint64> out;
    for (const RowRecord &r : rows)
        out.append(r.value(u"id").toLongLong());
    return out;
}

QList<qint64> range(qint64 from, qint64 to)
{
    QList<qint64> out;
    for (qint64 i = from; i < to; ++i)
        out.append(i);
    return out;
}

} // namespace

class TestRowWindows : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void construction();
    void chunkSize_data();
    void chunkSize();
    void states_data();
    void states();
    void resetTransitions();
    void windowSignals();
    void overlongWindow();
    void listenersCannotFetchInsideAChange();
    void groupedModelFetchesNothing();
    void sortPushdown_data();
    void sortPushdown();
    void qtSortRequest();
    void filterPushdown_data();
    void filterPushdown();
    void fetchAll_data();
    void fetchAll();
    void fetchAllDoesNothingWhenNothingCanBeFetched();
    void iterAllRows_data();
    void iterAllRows();
    void iterAllRowsIsLazyAndKeepsTheResultItStarted();
    void windowFetchedAcrossAReset_data();
    void windowFetchedAcrossAReset();
    void totalCountedAcrossAReset();
    void groupingWhileAWindowIsFetched_data();
    void groupingWhileAWindowIsFetched();
    void fetchAllAcrossAReset_data();
    void fetchAllAcrossAReset();
    void iterAllRowsAcrossAReset_data();
    void iterAllRowsAcrossAReset();
    void iterAllRowsWithoutProvider();
    void iterAllRowsEndsWhenProviderOrModelGoes();
    void iterAllRowsFailure();
    void failingFetchPropagatesFromDirectCalls();
    void failingFetchIsCaughtInQtOverride();
    void failingFetchWhileViewScrolls();
    void failingTotalClosesTheReset();
    void failingTotalInQtSort();
    void itemModelTester();
};

void TestRowWindows::construction()
{
    auto provider = std::make_shared<RecordingProvider>(10, 10);
    Probe model(columns3(), provider);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.loadedRowCount(), 0);
    QVERIFY(provider->calls.isEmpty()); // nothing fetched at construction
    QCOMPARE(provider->totalFilters.size(), 1);
    QVERIFY(provider->totalFilters.at(0).isNull());
    QVERIFY(model.canFetchMore());
    QCOMPARE(model.totalRowCount(), 10);
    QCOMPARE(model.provider(), std::static_pointer_cast<DataProvider>(provider));
    QCOMPARE(model.chunkSize(), 200);
    QCOMPARE(model.columns().size(), 3);
    QVERIFY(!model.isGrouped());
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);

    Probe streaming(columns3(), std::make_shared<RecordingProvider>(10));
    QVERIFY(streaming.canFetchMore());
    QVERIFY(!streaming.total());

    Probe bare;
    QVERIFY(!bare.provider());
    QCOMPARE(bare.columnCount(), 0);
    QVERIFY(!bare.canFetchMore());
    QCOMPARE(corvel::GroupRole, 1256);
    QCOMPARE(corvel::GroupRole, int(Qt::UserRole) + 1000);

    // The form the grid widget uses.
    QObject owner;
    auto *owned = new VirtualDataTableModel(50, &owner);
    QCOMPARE(owned->parent(), &owner);
    QCOMPARE(owned->chunkSize(), 50);
    // A real chunk size is truncated toward zero.
    Probe truncated(columns3(), nullptr, 2.9);
    QCOMPARE(truncated.chunkSize(), 2);
}

void TestRowWindows::chunkSize_data()
{
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<qint64>("window");
    QTest::newRow("zero") << qint64(0) << qint64(1);
    QTest::newRow("negative") << qint64(-5) << qint64(1);
    QTest::newRow("one") << qint64(1) << qint64(1);
    QTest::newRow("seven") << qint64(7) << qint64(7);
}

void TestRowWindows::chunkSize()
{
    QFETCH(qint64, chunk);
    QFETCH(qint64, window);
    auto provider = std::make_shared<RecordingProvider>(20);
    Probe model(columns3(), provider, chunk);
    QCOMPARE(model.chunkSize(), window);
    model.fetchMore();
    QCOMPARE(provider->calls.at(0).limit, window);
    QCOMPARE(model.loadedRowCount(), window);
    // The window size is kept through resets.
    model.setFilter("x");
    QCOMPARE(provider->calls.last().limit, window);
}

void TestRowWindows::states_data()
{
    QTest::addColumn<qint64>("rows");       // rows that the provider holds
    QTest::addColumn<qint64>("total");      // reported total; -1 for none
    QTest::addColumn<qint64>("chunk");
    QTest::addColumn<int>("requests");      // fetchMore calls made
    QTest::addColumn<qint64>("loaded");
    QTest::addColumn<bool>("canFetch");
    QTest::addColumn<bool>("exhausted");
    QTest::addColumn<QList<qint64>>("offsets"); // fetches that reached the provider
    QTest::addColumn<qint64>("totalRows");   // totalRowCount()

    QTest::newRow("streaming, fresh") << qint64(450) << qint64(-1) << qint64(200) << 0
                                      << qint64(0) << true << false << QList<qint64>{} << qint64(0);
    QTest::newRow("counted, fresh") << qint64(450) << qint64(450) << qint64(200) << 0
                                    << qint64(0) << true << false << QList<qint64>{} << qint64(450);
    QTest::newRow("counted, two windows") << qint64(450) << qint64(450) << qint64(200) << 2
                                          << qint64(400) << true << false
                                          << QList<qint64>{0, 200} << qint64(450);
    QTest::newRow("counted, ends with the total") << qint64(450) << qint64(450) << qint64(200) << 5
                                                  << qint64(450) << false << true
                                                  << QList<qint64>{0, 200, 400} << qint64(450);
    QTest::newRow("streaming, short window does not end") << qint64(450) << qint64(-1) << qint64(200) << 3
                                                          << qint64(450) << true << false
                                                          << QList<qint64>{0, 200, 400} << qint64(450);
    QTest::newRow("streaming, ends on the empty window") << qint64(450) << qint64(-1) << qint64(200) << 6
                                                         << qint64(450) << false << true
                                                         << QList<qint64>{0, 200, 400, 450} << qint64(450);
    QTest::newRow("counted zero, nothing fetched") << qint64(5) << qint64(0) << qint64(200) << 2
                                                   << qint64(0) << false << false << QList<qint64>{}
                                                   << qint64(0);
    QTest::newRow("total above the rows") << qint64(60) << qint64(100) << qint64(50) << 5
                                          << qint64(60) << false << true
                                          << QList<qint64>{0, 50, 60} << qint64(100);
    QTest::newRow("total below the rows") << qint64(100) << qint64(30) << qint64(20) << 5
                                          << qint64(40) << false << true
                                          << QList<qint64>{0, 20} << qint64(30);
    QTest::newRow("empty source, no total") << qint64(0) << qint64(-1) << qint64(200) << 3
                                            << qint64(0) << false << true << QList<qint64>{0}
                                            << qint64(0);
}

void TestRowWindows::states()
{
    QFETCH(qint64, rows);
    QFETCH(qint64, total);
    QFETCH(qint64, chunk);
    QFETCH(int, requests);
    auto provider = std::make_shared<RecordingProvider>(
        rows, total < 0 ? std::nullopt : std::optional<qint64>(total));
    Probe model(columns3(), provider, chunk);
    for (int i = 0; i < requests; ++i)
        model.fetchMore();

    QTEST(model.loadedRowCount(), "loaded");
    QTEST(qint64(model.rowCount()), "loaded");
    QTEST(model.canFetchMore(), "canFetch");
    QTEST(model.exhausted(), "exhausted");
    QTEST(provider->offsets(), "offsets");
    QTEST(model.totalRowCount(), "totalRows");
    QCOMPARE(model.total().has_value(), total >= 0);
    QCOMPARE(ids(model.rows()), range(0, model.loadedRowCount()));
}

void TestRowWindows::resetTransitions()
{
    auto first = std::make_shared<RecordingProvider>(450, 450);
    Probe model(columns3(), first);
    model.fetchAll();
    QVERIFY(model.exhausted());
    QCOMPARE(model.loadedRowCount(), 450);

    // Any state, reset with a provider: rows emptied, Counted or Streaming.
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    model.setProvider(first); // the same provider again still resets
    QCOMPARE(resets.size(), 1);
    QCOMPARE(model.loadedRowCount(), 0);
    QVERIFY(!model.exhausted());
    QCOMPARE(model.total(), Total(450));

    auto second = std::make_shared<RecordingProvider>(10);
    model.setProvider(second);
    QVERIFY(!model.total());
    QVERIFY(!model.exhausted());
    QVERIFY(model.canFetchMore());
    QVERIFY(second->calls.isEmpty()); // setProvider does not prime

    // Reset without a provider: Unbound, also for sort and filter.
    model.fetchMore();
    model.setProvider(nullptr);
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(model.totalRowCount(), 0);
    QVERIFY(!model.total());
    QVERIFY(model.exhausted());
    QVERIFY(!model.canFetchMore());
    model.fetchMore();
    model.fetchAll();
    QCOMPARE(second->calls.size(), 1);
    model.setSort(0);
    model.setFilter("a");
    QVERIFY(model.exhausted());
    QCOMPARE(model.rowCount(), 0);
    QCOMPARE(resets.size(), 5);
}

void TestRowWindows::windowSignals()
{
    auto provider = std::make_shared<RecordingProvider>(450);
    Probe model(columns3(), provider);
    SignalLog log(&model);
    model.fetchMore();
    model.fetchMore();
    model.fetchMore();
    QCOMPARE(log.take(), (QStringList{"aboutToInsert 0 199", "inserted 0 199",
                                      "aboutToInsert 200 399", "inserted 200 399",
                                      "aboutToInsert 400 449", "inserted 400 449"}));
    // The empty window ends the source without any signal.
    model.fetchMore();
    QVERIFY(model.exhausted());
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(provider->offsets(), (QList<qint64>{0, 200, 400, 450}));

    // The row count seen inside the bracket is the old one; after it, the new one.
    QList<int> seen;
    connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model,
            [&] { seen << model.rowCount(); });
    connect(&model, &QAbstractItemModel::rowsInserted, &model, [&] { seen << model.rowCount(); });
    model.setFilter("f"); // reset, then the first window
    QCOMPARE(log.take(), (QStringList{"aboutToReset", "reset", "aboutToInsert 0 199", "inserted 0 199"}));
    QCOMPARE(seen, (QList<int>{0, 200}));
}

void TestRowWindows::overlongWindow()
{
    auto provider = std::make_shared<RecordingProvider>(1000);
    provider->windowOverride = 250;
    Probe model(columns3(), provider);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    model.fetchMore();
    QCOMPARE(inserted.size(), 1);
    QCOMPARE(inserted.at(0).at(1).toInt(), 0);
    QCOMPARE(inserted.at(0).at(2).toInt(), 249);
    model.fetchMore();
    QCOMPARE(provider->calls.at(1).offset, 250);
    QCOMPARE(provider->calls.at(1).limit, 200);
    QCOMPARE(ids(model.rows()), range(0, 500));
}

void TestRowWindows::listenersCannotFetchInsideAChange()
{
    // A listener that asks for rows while a reset or a window is being announced would insert
    // them before the later listeners have seen the change; such requests fetch nothing.
    auto provider = std::make_shared<RecordingProvider>(1000);
    Probe model(columns3(), provider);
    QList<bool> answers;
    const auto eager = [&] {
        answers << model.canFetchMore();
        model.fetchMore();
    };
    connect(&model, &QAbstractItemModel::modelAboutToBeReset, &model, eager);
    connect(&model, &QAbstractItemModel::modelReset, &model, eager);
    connect(&model, &QAbstractItemModel::rowsAboutToBeInserted, &model, eager);
    connect(&model, &QAbstractItemModel::rowsInserted, &model, eager);
    SignalLog log(&model);
    model.setFilter("x");
    QCOMPARE(answers, (QList<bool>{false, false, false, false}));
    QCOMPARE(provider->offsets(), QList<qint64>{0}); // the priming window only
    QCOMPARE(log.take(), (QStringList{"aboutToReset", "reset", "aboutToInsert 0 199", "inserted 0 199"}));
    QVERIFY(model.canFetchMore()); // and afterwards as usual
}

void TestRowWindows::groupedModelFetchesNothing()
{
    auto provider = std::make_shared<RecordingProvider>(1000);
    Probe model(columns3(), provider);
    model.fetchMore();
    model.fetchMore();
    model.setGrouping({"name"});
    QVERIFY(model.isGrouped());
    QVERIFY(model.groupingEngine());
    QCOMPARE(model.rowCount(), int(model.groupingEngine()->visible().size()));
    QVERIFY(model.rowCount() > 400);
    QCOMPARE(model.loadedRowCount(), 400);
    QVERIFY(!model.canFetchMore());
    const qsizetype calls = provider->calls.size();
    model.fetchMore();
    model.fetchAll();
    QCOMPARE(provider->calls.size(), calls);
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);

    // Every reset returns to the flat model.
    model.setSort(0);
    QVERIFY(!model.isGrouped());
    QVERIFY(!model.groupingEngine());
    QCOMPARE(model.rowCount(), 200);
    model.setGrouping({"name"});
    model.setProvider(provider);
    QVERIFY(!model.isGrouped());
    QCOMPARE(model.rowCount(), 0);
}

void TestRowWindows::sortPushdown_data()
{
    QTest::addColumn<std::optional<int>>("column");
    QTest::addColumn<int>("order");
    QTest::addColumn<SortSpec>("pushed");
    QTest::newRow("minus one") << std::optional<int>(-1) << int(Qt::AscendingOrder) << SortSpec();
    QTest::newRow("none") << std::optional<int>() << int(Qt::DescendingOrder) << SortSpec();
    QTest::newRow("column count") << std::optional<int>(3) << int(Qt::AscendingOrder) << SortSpec();
    QTest::newRow("third descending") << std::optional<int>(2) << int(Qt::DescendingOrder)
                                      << SortSpec(SortKey{"extra", false});
    QTest::newRow("first ascending") << std::optional<int>(0) << int(Qt::AscendingOrder)
                                     << SortSpec(SortKey{"id", true});
}

void TestRowWindows::sortPushdown()
{
    QFETCH(std::optional<int>, column);
    QFETCH(int, order);
    QFETCH(SortSpec, pushed);
    auto provider = std::make_shared<RecordingProvider>(450);
    Probe model(columns3(), provider);
    model.fetchAll();
    provider->calls.clear();
    SignalLog log(&model);

    model.setSort(column, Qt::SortOrder(order));
    QCOMPARE(model.sortSpec(), pushed);
    // Reset, then exactly the first window under the new sort.
    QCOMPARE(log.take(), (QStringList{"aboutToReset", "reset", "aboutToInsert 0 199", "inserted 0 199"}));
    QCOMPARE(provider->calls.size(), 1);
    QCOMPARE(provider->calls.at(0).offset, 0);
    QCOMPARE(provider->calls.at(0).sort, pushed);
    QCOMPARE(model.loadedRowCount(), 200);

    // An unchanged sort reloads again; later windows carry it too.
    model.setSort(column, Qt::SortOrder(order));
    model.fetchMore();
    QCOMPARE(provider->calls.size(), 3);
    QCOMPARE(provider->calls.at(2).offset, 200);
    QCOMPARE(provider->calls.at(2).sort, pushed);
}

void TestRowWindows::qtSortRequest()
{
    auto provider = std::make_shared<RecordingProvider>(50);
    Probe model(columns3(), provider);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QTableView view;
    view.setModel(&model);
    view.horizontalHeader()->setSortIndicator(-1, Qt::AscendingOrder);
    view.setSortingEnabled(true); // Qt asks the model to sort by no column
    QCOMPARE(model.sortSpec(), SortSpec());
    QCOMPARE(model.loadedRowCount(), 50);
    view.sortByColumn(1, Qt::DescendingOrder);
    QCOMPARE(model.sortSpec(), SortSpec(SortKey{"name", false}));
    QCOMPARE(provider->calls.last().offset, 0);
    QCOMPARE(provider->calls.last().sort, SortSpec(SortKey{"name", false}));
    QCOMPARE(model.loadedRowCount(), 50);
}

void TestRowWindows::filterPushdown_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pushed");
    QTest::addColumn<bool>("none");
    QTest::newRow("empty") << QString("") << QString() << true;
    QTest::newRow("null") << QString() << QString() << true;
    QTest::newRow("one space") << QString(" ") << QString(" ") << false;
    QTest::newRow("mixed case, untrimmed") << QString(" Oslo ") << QString(" Oslo ") << false;
}

void TestRowWindows::filterPushdown()
{
    QFETCH(QString, text);
    QFETCH(QString, pushed);
    QFETCH(bool, none);
    auto provider = std::make_shared<RecordingProvider>(450, 450);
    Probe model(columns3(), provider);
    model.setFilter("before");
    provider->calls.clear();
    provider->totalFilters.clear();

    model.setFilter(text);
    QCOMPARE(model.filterText(), pushed);
    QCOMPARE(model.filterText().isNull(), none);
    QCOMPARE(provider->totalFilters.size(), 1);
    QCOMPARE(provider->totalFilters.at(0), pushed);
    QCOMPARE(provider->totalFilters.at(0).isNull(), none);
    QCOMPARE(provider->calls.size(), 1);
    QCOMPARE(provider->calls.at(0).filter, pushed);
    QCOMPARE(provider->calls.at(0).filter.isNull(), none);
    QCOMPARE(model.loadedRowCount(), 200);

    // The filter stays in force for later windows and a new provider.
    auto other = std::make_shared<RecordingProvider>(10);
    model.setProvider(other);
    model.fetchMore();
    QCOMPARE(other->totalFilters.at(0), pushed);
    QCOMPARE(other->calls.at(0).filter, pushed);
}

void TestRowWindows::fetchAll_data()
{
    QTest::addColumn<qint64>("rows");
    QTest::addColumn<qint64>("total");
    QTest::addColumn<int>("before"); // windows loaded before the call
    QTest::addColumn<std::optional<qint64>>("cap");
    QTest::addColumn<qint64>("loaded");
    QTest::addColumn<int>("fetches"); // requests made by fetchAll

    QTest::newRow("cap 0 still fetches one window") << qint64(1000) << qint64(1000) << 1
                                                    << std::optional<qint64>(0) << qint64(400) << 1;
    QTest::newRow("cap 300 stops at 400") << qint64(1000) << qint64(1000) << 0
                                          << std::optional<qint64>(300) << qint64(400) << 2;
    QTest::newRow("cap counts rows loaded before") << qint64(1000) << qint64(1000) << 2
                                                   << std::optional<qint64>(500) << qint64(600) << 1;
    QTest::newRow("no cap, counted") << qint64(1000) << qint64(1000) << 0
                                     << std::optional<qint64>() << qint64(1000) << 5;
    QTest::newRow("no cap, streaming") << qint64(450) << qint64(-1) << 0
                                       << std::optional<qint64>() << qint64(450) << 4;
    QTest::newRow("cap beyond the source") << qint64(450) << qint64(-1) << 0
                                           << std::optional<qint64>(5000) << qint64(450) << 4;
}

void TestRowWindows::fetchAll()
{
    QFETCH(qint64, rows);
    QFETCH(qint64, total);
    QFETCH(int, before);
    QFETCH(std::optional<qint64>, cap);
    auto provider = std::make_shared<RecordingProvider>(
        rows, total < 0 ? std::nullopt : std::optional<qint64>(total));
    Probe model(columns3(), provider);
    for (int i = 0; i < before; ++i)
        model.fetchMore();
    provider->calls.clear();
    model.fetchAll(cap);
    QTEST(model.loadedRowCount(), "loaded");
    QTEST(int(provider->calls.size()), "fetches");
    QCOMPARE(ids(model.rows()), range(0, model.loadedRowCount()));
}

void TestRowWindows::fetchAllDoesNothingWhenNothingCanBeFetched()
{
    Probe unbound(columns3());
    SignalLog log(&unbound);
    unbound.fetchAll();
    unbound.fetchAll(10);
    QCOMPARE(log.take(), QStringList());

    auto provider = std::make_shared<RecordingProvider>(30, 30);
    Probe model(columns3(), provider);
    model.fetchAll();
    const int calls = int(provider->calls.size());
    model.fetchAll(0);
    QCOMPARE(provider->calls.size(), calls);
}

void TestRowWindows::iterAllRows_data()
{
    QTest::addColumn<std::optional<qint64>>("chunk");
    QTest::addColumn<QList<qint64>>("offsets");
    QTest::addColumn<qint64>("limit");
    QTest::newRow("model's window") << std::optional<qint64>() << QList<qint64>{0, 200, 400, 450}
                                    << qint64(200);
    QTest::newRow("zero gives the model's window") << std::optional<qint64>(0)
                                                   << QList<qint64>{0, 200, 400, 450} << qint64(200);
    QTest::newRow("windows of 150") << std::optional<qint64>(150)
                                    << QList<qint64>{0, 150, 300, 450} << qint64(150);
}

void TestRowWindows::iterAllRows()
{
    QFETCH(std::optional<qint64>, chunk);
    QFETCH(qint64, limit);
    // The total is ignored: the sequence ends only on an empty window.
    auto provider = std::make_shared<RecordingProvider>(450, 450);
    Probe model(columns3(), provider);
    model.fetchMore();
    provider->calls.clear();
    SignalLog log(&model);

    QList<qint64> seen;
    for (const RowRecord &row : model.iterAllRows(chunk))
        seen.append(row.value(u"id").toLongLong());
    QCOMPARE(seen, range(0, 450));
    QTEST(provider->offsets(), "offsets");
    for (const FetchCall &call : provider->calls)
        QCOMPARE(call.limit, limit);
    QCOMPARE(model.loadedRowCount(), 200); // undisturbed
    QCOMPARE(log.take(), QStringList());

    // Windows of 50 rows.
    provider->calls.clear();
    corvel::RowStream fifty = model.iterAllRows(50);
    int count = 0;
    for (const RowRecord &row : fifty) {
        Q_UNUSED(row);
        ++count;
    }
    QCOMPARE(count, 450);
    QCOMPARE(provider->calls.size(), 10);
    QCOMPARE(provider->calls.at(0).limit, 50);
}

void TestRowWindows::iterAllRowsIsLazyAndKeepsTheResultItStarted()
{
    auto provider = std::make_shared<RecordingProvider>(450);
    Probe model(columns3(), provider);
    corvel::RowStream stream = model.iterAllRows();
    QVERIFY(provider->calls.isEmpty()); // nothing read until the first row is asked for

    // The choice is made at the first row: the provider set now is the one used.
    auto later = std::make_shared<RecordingProvider>(300);
    model.setProvider(later);
    model.setFilter("flt");
    later->calls.clear();
    QVERIFY(stream.next().has_value());
    QCOMPARE(later->calls.size(), 1);
    QCOMPARE(later->calls.at(0).filter, QString("flt"));
    QVERIFY(provider->calls.isEmpty());

    // A change made part-way does not mix two results: the sequence goes on reading the one it
    // started on.
    for (int i = 1; i < 200; ++i)
        QVERIFY(stream.next().has_value());
    model.setSort(1, Qt::DescendingOrder);
    auto third = std::make_shared<RecordingProvider>(1000);
    model.setProvider(third);
    third->calls.clear();
    later->calls.clear();
    const std::optional<RowRecord> next = stream.next();
    QVERIFY(next.has_value());
    QCOMPARE(next->value(u"id").toLongLong(), 200);
    QVERIFY(third->calls.isEmpty());
    QCOMPARE(later->calls.size(), 1);
    QCOMPARE(later->calls.at(0).offset, 200);
    QCOMPARE(later->calls.at(0).sort, SortSpec());
    QCOMPARE(later->calls.at(0).filter, QString("flt"));
}

void TestRowWindows::windowFetchedAcrossAReset_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("staleFails");
    for (const QString &change : {QStringLiteral("filter"), QStringLiteral("sort"),
                                  QStringLiteral("provider")}) {
        QTest::addRow("%s", qPrintable(change)) << change << false;
        QTest::addRow("%s, the stale fetch fails", qPrintable(change)) << change << true;
    }
}

void TestRowWindows::windowFetchedAcrossAReset()
{
    // The view asks for the second window; while the provider waits for it, the filter, the sort
    // or the provider changes. The late window belongs to the old result: it is dropped, and the
    // model shows the first window of the new result.
    QFETCH(QString, change);
    QFETCH(bool, staleFails);
    auto provider = std::make_shared<WaitingProvider>(1000);
    TestedModel tested(provider);
    Probe &model = tested.model;
    QSortFilterProxyModel &proxy = tested.proxy;
    proxy.fetchMore(QModelIndex());
    QCOMPARE(model.loadedRowCount(), 50);

    ResetResult now;
    resetWhileWaiting(provider, 2, model, change, now);
    provider->failAfterWait = staleFails;
    proxy.fetchMore(QModelIndex());
    QVERIFY(now.provider);
    // The waiting provider still reads the sort and filter of its own request.
    QVERIFY(provider->afterWait);
    QCOMPARE(provider->afterWait->offset, 50);
    QCOMPARE(provider->afterWait->sort, SortSpec());
    QCOMPARE(provider->afterWait->filter, QString());

    const RowList expected = now.rows();
    QCOMPARE(ids(model.rows()), ids(expected.mid(0, 50)));
    QCOMPARE(proxy.rowCount(), 50);
    QCOMPARE(tested.sorted.rowCount(), 50);
    QCOMPARE(model.totalRowCount(), qint64(expected.size()));
    const FetchCall first = now.provider->calls.last();
    QCOMPARE(first.offset, 0);
    QCOMPARE(first.sort, now.sort);
    QCOMPARE(first.filter, now.filter);

    // The next window starts right after the first one of the new result.
    QVERIFY(proxy.canFetchMore(QModelIndex()));
    proxy.fetchMore(QModelIndex());
    QCOMPARE(now.provider->calls.last().offset, 50);
    QCOMPARE(ids(model.rows()), ids(expected.mid(0, 100)));
    QCOMPARE(proxy.rowCount(), 100);
}

void TestRowWindows::totalCountedAcrossAReset()
{
    // The filter changes again while the provider counts the rows of the previous change: the
    // count of the filter that won stays, and the first window is cut under it.
    auto provider = std::make_shared<WaitingProvider>(1000);
    TestedModel tested(provider);
    Probe &model = tested.model;
    provider->whileCounting = [&] { model.setFilter("row 1"); }; // 111 rows
    model.setFilter("row 99"); // 11 rows
    QCOMPARE(model.filterText(), QString("row 1"));
    QCOMPARE(model.totalRowCount(), 111);
    QCOMPARE(provider->calls.size(), 1);
    QCOMPARE(provider->calls.at(0).filter, QString("row 1"));
    model.fetchAll();
    const RowList expected = ResetResult{provider, std::nullopt, "row 1"}.rows();
    QCOMPARE(ids(model.rows()), ids(expected));
    QCOMPARE(tested.proxy.rowCount(), 111);
}

void TestRowWindows::groupingWhileAWindowIsFetched_data()
{
    QTest::addColumn<bool>("ungroup");
    QTest::newRow("grouped") << false;
    QTest::newRow("grouped, then flat again") << true;
}

void TestRowWindows::groupingWhileAWindowIsFetched()
{
    // The outline is built from the rows loaded when grouping starts; a window that arrives
    // afterwards does not fit it. Once flat again, the window is asked for anew.
    QFETCH(bool, ungroup);
    auto provider = std::make_shared<WaitingProvider>(1000);
    TestedModel tested(provider);
    Probe &model = tested.model;
    QSortFilterProxyModel &proxy = tested.proxy;
    proxy.fetchMore(QModelIndex());
    QCOMPARE(provider->offsets(), QList<qint64>{0});
    provider->waitAt = 2;
    provider->whileWaiting = [&] {
        model.setGrouping({"name"});
        if (ungroup)
            model.setGrouping({});
    };
    proxy.fetchMore(QModelIndex());
    QCOMPARE(model.isGrouped(), !ungroup);
    if (ungroup) {
        QCOMPARE(provider->offsets(), (QList<qint64>{0, 50, 50}));
        QCOMPARE(ids(model.rows()), range(0, 100));
        QCOMPARE(proxy.rowCount(), 100);
    } else {
        QCOMPARE(provider->offsets(), (QList<qint64>{0, 50}));
        QCOMPARE(ids(model.rows()), range(0, 50));
        QCOMPARE(model.rowCount(), int(model.groupingEngine()->visible().size()));
        QCOMPARE(proxy.rowCount(), model.rowCount());
    }
}

void TestRowWindows::fetchAllAcrossAReset_data()
{
    addResetRows();
}

void TestRowWindows::fetchAllAcrossAReset()
{
    // A reset while fetchAll waits for its third window: the loaded rows are the whole new
    // result, none of the old one.
    QFETCH(QString, change);
    auto provider = std::make_shared<WaitingProvider>(1000);
    TestedModel tested(provider);
    Probe &model = tested.model;
    QSortFilterProxyModel &proxy = tested.proxy;
    QVERIFY(provider->calls.isEmpty());
    ResetResult now;
    resetWhileWaiting(provider, 3, model, change, now);
    model.fetchAll();
    QVERIFY(now.provider);
    QCOMPARE(ids(model.rows()), ids(now.rows()));
    QCOMPARE(proxy.rowCount(), int(now.rows().size()));
    QVERIFY(!model.canFetchMore());
}

void TestRowWindows::iterAllRowsAcrossAReset_data()
{
    addResetRows();
}

void TestRowWindows::iterAllRowsAcrossAReset()
{
    // The filter, sort or provider changes while the sequence waits for its second window: the
    // sequence still yields exactly the result it started on, and the model shows the new one.
    QFETCH(QString, change);
    auto provider = std::make_shared<WaitingProvider>(1000);
    TestedModel tested(provider);
    Probe &model = tested.model;
    corvel::RowStream stream = model.iterAllRows(300);
    ResetResult now;
    resetWhileWaiting(provider, 2, model, change, now);
    QList<qint64> seen;
    for (const RowRecord &row : stream)
        seen.append(row.value(u"id").toLongLong());
    QCOMPARE(seen, range(0, 1000));
    QVERIFY(now.provider);
    if (change == QLatin1String("provider"))
        model.fetchMore(); // a provider change does not prime
    QCOMPARE(ids(model.rows()), ids(now.rows().mid(0, 50)));
}

void TestRowWindows::iterAllRowsWithoutProvider()
{
    Probe model(columns3());
    const RowList rows{RowRecord{{"id", 1}}, RowRecord{{"id", 2}}};
    model.replaceRows(rows);
    corvel::RowStream stream = model.iterAllRows();
    const std::optional<RowRecord> first = stream.next();
    QVERIFY(first && first->isSame(rows.at(0)));
    // A reset replaces the list; the sequence keeps yielding the list it started on.
    model.setFilter("x");
    QCOMPARE(model.loadedRowCount(), 0);
    const std::optional<RowRecord> second = stream.next();
    QVERIFY(second && second->isSame(rows.at(1)));
    QVERIFY(!stream.next());

    Probe empty;
    QVERIFY(!empty.iterAllRows().next());
}

void TestRowWindows::iterAllRowsEndsWhenProviderOrModelGoes()
{
    auto provider = std::make_shared<RecordingProvider>(450);
    auto model = std::make_unique<Probe>(columns3(), provider);
    corvel::RowStream stream = model->iterAllRows(100);
    for (int i = 0; i < 100; ++i)
        QVERIFY(stream.next());
    model->setProvider(nullptr);
    QVERIFY(!stream.next());

    model->setProvider(provider);
    corvel::RowStream orphan = model->iterAllRows(100);
    QVERIFY(orphan.next());
    model.reset();
    for (int i = 1; i < 100; ++i)
        QVERIFY(orphan.next()); // the window in hand is still yielded
    QVERIFY(!orphan.next());
}

void TestRowWindows::iterAllRowsFailure()
{
    auto provider = std::make_shared<RecordingProvider>(450);
    provider->failFetchAt = 2;
    Probe model(columns3(), provider);
    corvel::RowStream stream = model.iterAllRows();
    for (int i = 0; i < 200; ++i)
        QVERIFY(stream.next());
    QVERIFY_THROWS_EXCEPTION(corvel::IndexError, stream.next());
    QVERIFY(!stream.next()); // finished after the error
    QCOMPARE(provider->calls.size(), 2);
}

void TestRowWindows::failingFetchPropagatesFromDirectCalls()
{
    auto provider = std::make_shared<RecordingProvider>(450, 450);
    provider->failFetchAt = 2;
    Probe model(columns3(), provider);
    SignalLog log(&model);
    model.fetchNextWindow();
    log.take();

    QVERIFY_THROWS_EXCEPTION(corvel::IndexError, model.fetchNextWindow());
    QCOMPARE(model.loadedRowCount(), 200);
    QCOMPARE(model.total(), Total(450));
    QVERIFY(!model.exhausted());
    QCOMPARE(log.take(), QStringList()); // no bracket was opened
    QVERIFY(model.canFetchMore());

    // The next request asks for the same window again.
    model.fetchNextWindow();
    QCOMPARE(provider->calls.at(2).offset, 200);
    QCOMPARE(model.loadedRowCount(), 400);

    // fetchAll stops at the failing window with its error.
    provider->failFetchAt = 4;
    QVERIFY_THROWS_EXCEPTION(corvel::IndexError, model.fetchAll());
    QCOMPARE(model.loadedRowCount(), 400);

    // setSort and setFilter prime through the throwing fetch.
    provider->failFetchAt = 5;
    QVERIFY_THROWS_EXCEPTION(corvel::IndexError, model.setSort(0));
    QCOMPARE(model.loadedRowCount(), 0);
    QCOMPARE(model.sortSpec(), SortSpec(SortKey{"id", true}));
    provider->failFetchAt = 6;
    QVERIFY_THROWS_EXCEPTION(corvel::IndexError, model.setFilter("z"));
    QCOMPARE(model.filterText(), QString("z"));
    QVERIFY(model.canFetchMore());
    model.fetchAll();
    QCOMPARE(model.loadedRowCount(), 450);
}

void TestRowWindows::failingFetchIsCaughtInQtOverride()
{
    auto provider = std::make_shared<RecordingProvider>(450);
    provider->failFetchAt = 2;
    Probe model(columns3(), provider);
    model.fetchMore();
    SignalLog log(&model);
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("fetching the rows from 200 failed: fetch failed"));
    model.fetchMore();
    QCOMPARE(model.loadedRowCount(), 200);
    QVERIFY(!model.exhausted());
    QCOMPARE(log.take(), QStringList());
    model.fetchMore();
    QCOMPARE(provider->calls.at(2).offset, 200);
    QCOMPARE(model.loadedRowCount(), 400);
}

void TestRowWindows::failingFetchWhileViewScrolls()
{
    auto provider = std::make_shared<RecordingProvider>(2000);
    Probe model(columns3(), provider, 50);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QTableView view;
    view.setModel(&proxy);
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QTRY_VERIFY(model.loadedRowCount() >= 50); // the view asked for its first window

    provider->failAllFetches = true;
    const qint64 before = model.loadedRowCount();
    const qsizetype callsBefore = provider->calls.size();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("fetching the rows from \\d+ failed"));
    view.scrollToBottom();
    QTRY_VERIFY(provider->calls.size() > callsBefore);
    QCOMPARE(model.loadedRowCount(), before);
    QVERIFY(model.canFetchMore());

    // The next scroll asks again and loads.
    provider->failAllFetches = false;
    view.scrollToTop();
    view.scrollToBottom();
    QTRY_VERIFY(model.loadedRowCount() > before);
    QCOMPARE(ids(model.rows()), range(0, model.loadedRowCount()));
}

void TestRowWindows::failingTotalClosesTheReset()
{
    auto good = std::make_shared<RecordingProvider>(5000, 5000);
    Probe model(columns3(), good);
    // The tester itself asks for windows too; a large source stays unexhausted.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    model.fetchMore();
    QSignalSpy aboutToReset(&model, &QAbstractItemModel::modelAboutToBeReset);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);

    auto bad = std::make_shared<RecordingProvider>(100, 100);
    bad->failTotal = true;
    QVERIFY_THROWS_EXCEPTION(corvel::ValueError, model.setProvider(bad));
    QCOMPARE(aboutToReset.size(), 1);
    QCOMPARE(reset.size(), 1); // the bracket is closed
    QCOMPARE(model.loadedRowCount(), 0);
    QCOMPARE(proxy.rowCount(), 0);
    QCOMPARE(model.provider(), std::static_pointer_cast<DataProvider>(bad));
    QCOMPARE(model.total(), Total(5000)); // the previous values stay
    QVERIFY(!model.exhausted());

    // setSort and setFilter then propagate and do not prime.
    QVERIFY_THROWS_EXCEPTION(corvel::ValueError, model.setSort(1));
    QVERIFY_THROWS_EXCEPTION(corvel::ValueError, model.setFilter("q"));
    QVERIFY(bad->calls.isEmpty());
    QCOMPARE(model.sortSpec(), SortSpec(SortKey{"name", true}));
    QCOMPARE(model.filterText(), QString("q"));
    QCOMPARE(aboutToReset.size(), reset.size());

    // The model is usable afterwards.
    bad->failTotal = false;
    model.setFilter("q");
    QCOMPARE(model.total(), Total(100));
    QCOMPARE(model.loadedRowCount(), 100);
    QCOMPARE(proxy.rowCount(), 100);
    QVERIFY(model.exhausted());
}

void TestRowWindows::failingTotalInQtSort()
{
    auto provider = std::make_shared<RecordingProvider>(30, 30);
    Probe model(columns3(), provider);
    model.fetchMore();
    provider->failTotal = true;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("sorting by column 1 failed: total failed"));
    model.sort(1, Qt::DescendingOrder);
    QCOMPARE(model.sortSpec(), SortSpec(SortKey{"name", false}));
    QCOMPARE(model.loadedRowCount(), 0);
    provider->failTotal = false;
    model.sort(1, Qt::DescendingOrder);
    QCOMPARE(model.loadedRowCount(), 30);
}

void TestRowWindows::itemModelTester()
{
    using Mode = QAbstractItemModelTester::FailureReportingMode;
    auto provider = std::make_shared<RecordingProvider>(1000, 1000);
    Probe model(columns3(), nullptr, 100);
    QAbstractItemModelTester modelTester(&model, Mode::QtTest);
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    QAbstractItemModelTester proxyTester(&proxy, Mode::QtTest);
    QSortFilterProxyModel sorted; // a proxy that sorts on its own while windows arrive
    sorted.setSourceModel(&model);
    sorted.sort(0, Qt::DescendingOrder);
    QAbstractItemModelTester sortedTester(&sorted, Mode::QtTest);

    model.setProvider(provider);
    while (proxy.canFetchMore(QModelIndex()))
        proxy.fetchMore(QModelIndex());
    QCOMPARE(proxy.rowCount(), 1000);
    QCOMPARE(sorted.index(0, 0).data().toString(), QString("999"));
    model.setSort(1, Qt::DescendingOrder);
    QCOMPARE(proxy.rowCount(), 100);
    model.setFilter("row 1");
    model.fetchAll(350);
    QCOMPARE(proxy.rowCount(), 400);
    model.setProvider(std::make_shared<RecordingProvider>(250));
    model.fetchAll();
    QCOMPARE(sorted.rowCount(), 250);
    model.setFilter(QString());
    model.setProvider(nullptr);
    QCOMPARE(proxy.rowCount(), 0);
}

CORVEL_TEST_MAIN(TestRowWindows)
#include "tst_rowwindows.moc"
