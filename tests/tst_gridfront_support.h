#pragma once
// Shared helpers of the grid widget tests: columns and rows, a provider that counts its calls
// and fails on demand, one that waits inside a fetch, a grid under item-model testers, and the
// token library of the build tree, and header clicks.

#include "wait_in_fetch.h"

#include "corvel/datatable/gridfront.h"
#include "corvel/datatable/pinpane.h"
#include "corvel/datatable/provider.h"
#include "corvel/errors.h"
#include "corvel/values.h"
#include "norvane/designtokens.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QList>
#include <QSortFilterProxyModel>
#include <QStringList>
#include <QTableView>
#include <QTest>
#include <functional>
#include <memory>
#include <utility>

namespace gridtest {

using corvel::RowList;
using corvel::RowRecord;
using norvane::ColumnDefinition;

// city, kind (text), qty (number, summed by default), price (number), note (text).
inline QList<ColumnDefinition> columns()
{
    return {
        ColumnDefinition(QStringLiteral("city"), QStringLiteral("City")),
        ColumnDefinition(QStringLiteral("kind"), QStringLiteral("Kind")),
        ColumnDefinition(QStringLiteral("qty"), QStringLiteral("Qty"), QStringLiteral("number"),
                         std::nullopt, corvel::Reducer("sum")),
        ColumnDefinition(QStringLiteral("price"), QStringLiteral("Price"),
                         QStringLiteral("number")),
        ColumnDefinition(QStringLiteral("note"), QStringLiteral("Note")),
    };
}

inline RowRecord row(const QString &city, const QString &kind, qint64 qty, double price,
                     const QString &note)
{
    return RowRecord{{QStringLiteral("city"), city},
                     {QStringLiteral("kind"), kind},
                     {QStringLiteral("qty"), qty},
                     {QStringLiteral("price"), price},
                     {QStringLiteral("note"), note}};
}

// n rows: city Oslo/Rome/Lima by i % 3, kind a/b by i % 2, qty i, price i / 2, note "r<i>".
inline RowList rows(int n)
{
    static const QStringList cities{QStringLiteral("Oslo"), QStringLiteral("Rome"),
                                    QStringLiteral("Lima")};
    RowList out;
    for (int i = 0; i < n; ++i)
        out.append(row(cities.at(i % 3), i % 2 ? QStringLiteral("b") : QStringLiteral("a"), i,
                       i / 2.0, QStringLiteral("r%1").arg(i)));
    return out;
}

// An in-memory provider that counts its calls and throws ValueError "provider down" on demand.
class FlakyProvider : public corvel::ListDataProvider
{
public:
    explicit FlakyProvider(const RowList &rows) : ListDataProvider(rows) {}

    corvel::Total totalRowCount(const QString &filter = QString()) override
    {
        ++totalCalls;
        if (failTotal)
            throw corvel::ValueError(QStringLiteral("provider down"));
        if (totalOverride)
            return totalOverride;
        return ListDataProvider::totalRowCount(filter);
    }
    RowList fetch(qint64 offset, qint64 limit, const corvel::SortSpec &sort = std::nullopt,
                  const QString &filter = QString()) override
    {
        ++fetchCalls;
        if (failFetchFrom >= 0 && offset >= failFetchFrom)
            throw corvel::ValueError(QStringLiteral("provider down"));
        lastSort = sort;
        lastFilter = filter;
        return ListDataProvider::fetch(offset, limit, sort, filter);
    }

    bool failTotal = false;
    qint64 failFetchFrom = -1; // fetches at this offset and beyond fail
    corvel::Total totalOverride;
    int totalCalls = 0;
    int fetchCalls = 0;
    corvel::SortSpec lastSort;
    QString lastFilter;
};

// A FlakyProvider that, like a provider over a network service, waits in a local event loop
// inside one chosen fetch; the change queued for that wait runs there.
class WaitingProvider : public FlakyProvider
{
public:
    explicit WaitingProvider(const RowList &rows) : FlakyProvider(rows) {}

    RowList fetch(qint64 offset, qint64 limit, const corvel::SortSpec &sort = std::nullopt,
                  const QString &filter = QString()) override
    {
        if (fetchCalls + 1 == waitAt && whileWaiting)
            testsupport::waitWhile(std::exchange(whileWaiting, {}));
        return FlakyProvider::fetch(offset, limit, sort, filter);
    }

    // Makes the next request wait while change runs.
    void waitOnNextFetch(std::function<void()> change)
    {
        waitAt = fetchCalls + 1;
        whileWaiting = std::move(change);
    }

    int waitAt = 0; // the 1-based request that waits
    std::function<void()> whileWaiting;
};

// A widget with the test columns and, when given, a provider attached.
inline std::unique_ptr<QNorvaneDataTableCorvel>
makeGrid(std::shared_ptr<corvel::DataProvider> provider = nullptr, qint64 chunk = 200)
{
    auto grid = std::make_unique<QNorvaneDataTableCorvel>(nullptr, chunk);
    grid->setColumns(columns());
    if (provider)
        grid->setDataProvider(std::move(provider));
    return grid;
}

// A grid with no data yet and item-model testers on its model and its proxy.
struct TestedGrid
{
    explicit TestedGrid(qint64 chunk) : grid(makeGrid(nullptr, chunk)) {}

    static constexpr auto mode = QAbstractItemModelTester::FailureReportingMode::QtTest;
    std::unique_ptr<QNorvaneDataTableCorvel> grid;
    QAbstractItemModelTester modelTester{grid->virtualModel(), mode};
    QAbstractItemModelTester proxyTester{grid->sortFilter(), mode};
};

// The text form of column key of every loaded row, in order.
inline QStringList loadedValues(const QNorvaneDataTableCorvel &grid, const QString &key)
{
    QStringList out;
    for (const RowRecord &r : grid.virtualModel()->rows())
        out.append(corvel::textForm(r.value(key)));
    return out;
}

// A mouse click in the middle of a header section.
inline void clickHeader(QHeaderView *header, int section)
{
    const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                    header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, at);
}

// A click where a person sees the section: on the frozen overlay's header for a pinned column.
inline void clickShownHeader(const QNorvaneDataTableCorvel &grid, int section)
{
    QTableView *overlay = grid.frozenView()->pinpane();
    const bool pinned = overlay && section < grid.frozenView()->frozenColumnCount();
    clickHeader(pinned ? overlay->horizontalHeader() : grid.view()->horizontalHeader(), section);
}

inline void useBuildTreeTokens()
{
#ifdef NORVANE_TOKENS_DIR
    norvane::setDesignTokensSearchPath({QStringLiteral(NORVANE_TOKENS_DIR)});
#endif
}

inline void useNoTokens()
{
    norvane::setDesignTokensSearchPath({});
}

} // namespace gridtest
