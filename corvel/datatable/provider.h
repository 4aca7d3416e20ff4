#pragma once
// Row providers: the interface that the table model pulls windows of rows from, the in-memory
// provider and the callback adapter.

#include "corvel/errors.h"
#include "corvel/rowrecord.h"
#include "corvel/rowstream.h"

#include <QString>
#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

namespace corvel {

// The sort pushed down to a provider: a column key and its direction.
struct SortKey
{
    QString key;
    bool ascending = true;
    bool operator==(const SortKey &other) const = default;
};
using SortSpec = std::optional<SortKey>;

// The number of rows of a result, or nothing when the provider cannot tell.
using Total = std::optional<qint64>;

// The row-provider interface. Applications derive from it and override fetch() and, when they
// know their total, totalRowCount(). A null or empty filter text means no filter.
class DataProvider
{
public:
    virtual ~DataProvider();

    // The number of rows of the result under filter, or nothing. The base answers nothing.
    virtual Total totalRowCount(const QString &filter = QString());
    // The window of the sorted and filtered result that starts at offset and holds at most limit
    // rows; an empty window ends the result. The base throws NotImplementedError.
    virtual RowList fetch(qint64 offset, qint64 limit, const SortSpec &sort = std::nullopt,
                          const QString &filter = QString());
};

// Sorts and filters a list in memory and remembers the result of the last (sort, filter) pair,
// so that all windows of one result are cut from one list.
class ListDataProvider : public DataProvider
{
public:
    // The outer list is copied; the records are shared.
    explicit ListDataProvider(const RowList &rows = RowList());

    // True when needle (lower-cased) occurs in the lower-cased text form of a value of row.
    static bool _matches(const RowRecord &row, const QString &needle);
    // The remembered resolved list of the pair (the list itself: callers must not change it).
    const RowList &_resolved(const SortSpec &sort, const QString &filter);

    Total totalRowCount(const QString &filter = QString()) override;
    RowList fetch(qint64 offset, qint64 limit, const SortSpec &sort = std::nullopt,
                  const QString &filter = QString()) override;

    const RowList &rows() const { return _rows; }

private:
    struct CacheKey
    {
        SortSpec sort;
        QString filter;
        bool operator==(const CacheKey &other) const = default;
    };

    RowList _rows;
    std::optional<CacheKey> _cache_key; // nothing is the marker that equals no pair
    std::optional<RowList> _cache;
};

namespace detail {

// Turns a fetch callback's answer into a window: a list, an optional list (nothing is empty),
// a RowStream, or any range of records.
inline RowList toWindow(RowList rows) { return rows; }
inline RowList toWindow(std::optional<RowList> rows) { return rows ? std::move(*rows) : RowList(); }
inline RowList toWindow(std::nullopt_t) { return RowList(); }
inline RowList toWindow(RowStream stream)
{
    RowList out;
    for (const RowRecord &row : stream)
        out.append(row);
    return out;
}
template<typename Range>
RowList toWindow(const Range &range)
    requires requires { std::begin(range); std::end(range); }
{
    RowList out;
    for (const auto &row : range)
        out.append(RowRecord(row));
    return out;
}

} // namespace detail

// Where the total of a CallableDataProvider comes from: a number, a callback answering it, or
// nothing.
class ProviderTotal
{
public:
    using Callback = std::function<Total()>;
    ProviderTotal() = default;
    ProviderTotal(std::nullopt_t) {}
    template<typename N>
        requires std::is_integral_v<N>
    ProviderTotal(N count) : m_count(qint64(count)) {}
    ProviderTotal(Total count) : m_count(count) {}
    template<typename F>
        requires(std::is_invocable_v<F> && !std::is_integral_v<F>)
    ProviderTotal(F callback) : m_callback([cb = std::move(callback)]() -> Total { return cb(); }) {}

    bool isCallback() const { return bool(m_callback); }
    bool isNumber() const { return m_count.has_value(); }
    // The total: the number, the callback's answer (asked anew at every call), or nothing.
    Total resolve() const { return m_callback ? m_callback() : m_count; }

private:
    Total m_count;
    Callback m_callback;
};

// Adapts a fetch callback of (offset, limit) or (offset, limit, sort, filter), and an optional
// total, into a provider. Which form the callback has is decided at compile time.
class CallableDataProvider : public DataProvider
{
public:
    using FetchFunction = std::function<RowList(qint64, qint64, const SortSpec &, const QString &)>;

    template<typename F>
    explicit CallableDataProvider(F fetchFn, ProviderTotal total = ProviderTotal())
        : _total(std::move(total))
    {
        if constexpr (std::is_invocable_v<F &, qint64, qint64, const SortSpec &, const QString &>) {
            _arity = 4;
            _fetch = [fn = std::move(fetchFn)](qint64 offset, qint64 limit, const SortSpec &sort,
                                               const QString &filter) mutable {
                return detail::toWindow(fn(offset, limit, sort, filter));
            };
        } else {
            static_assert(std::is_invocable_v<F &, qint64, qint64>,
                          "a fetch callback takes (offset, limit) or (offset, limit, sort, filter)");
            _arity = 2;
            _fetch = [fn = std::move(fetchFn)](qint64 offset, qint64 limit, const SortSpec &,
                                               const QString &) mutable {
                return detail::toWindow(fn(offset, limit));
            };
        }
    }

    Total totalRowCount(const QString &filter = QString()) override;
    RowList fetch(qint64 offset, qint64 limit, const SortSpec &sort = std::nullopt,
                  const QString &filter = QString()) override;

    // The number of arguments passed to the fetch callback: 2 or 4.
    int arity() const { return _arity; }
    const ProviderTotal &total() const { return _total; }

private:
    FetchFunction _fetch;
    ProviderTotal _total;
    int _arity = 2;
};

} // namespace corvel
