#include "corvel/datatable/provider.h"

#include "corvel/datatable/radixsort_p.h"
#include "corvel/values.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace corvel {

// ---- DataProvider ----

DataProvider::~DataProvider() = default;

Total DataProvider::totalRowCount(const QString &)
{
    return std::nullopt;
}

RowList DataProvider::fetch(qint64, qint64, const SortSpec &, const QString &)
{
    throw NotImplementedError();
}

// ---- ListDataProvider ----

namespace {

// Matches a lower-cased needle against the lower-cased text forms of values without building
// the texts where the value is plain ASCII or a number.
class NeedleMatcher
{
public:
    explicit NeedleMatcher(const QString &needle) : m_needle(needle)
    {
        m_ascii = std::all_of(needle.begin(), needle.end(), [](QChar c) { return c.unicode() < 0x80; });
        // A needle with other characters than a number's text can hold skips numbers at once.
        const auto onlyOf = [&needle](QLatin1StringView allowed) {
            return std::all_of(needle.begin(), needle.end(), [allowed](QChar c) { return allowed.contains(c); });
        };
        m_integerPossible = onlyOf(QLatin1StringView("0123456789-"));
        m_realPossible = onlyOf(QLatin1StringView("0123456789-+.einfa"));
    }

    bool matches(const QVariant &value) const
    {
        switch (valueKind(value)) {
        case ValueKind::None:
            return inLatin1("none", 4);
        case ValueKind::Bool:
            return value.toBool() ? inLatin1("true", 4) : inLatin1("false", 5);
        case ValueKind::Integer: {
            if (!m_integerPossible)
                return false;
            char buf[24];
            const auto res = isBigUnsigned(value)
                ? std::to_chars(buf, buf + sizeof buf, value.toULongLong())
                : std::to_chars(buf, buf + sizeof buf, value.toLongLong());
            return inLatin1(buf, int(res.ptr - buf));
        }
        case ValueKind::Real: {
            if (!m_realPossible)
                return false;
            char buf[RealTextCapacity];
            return inLatin1(buf, realTextChars(value.toDouble(), buf));
        }
        case ValueKind::Text: {
            const QString *text = static_cast<const QString *>(value.constData());
            return inText(*text);
        }
        default:
            return lowerCase(textForm(value)).contains(m_needle);
        }
    }

    bool matchesAny(const RowRecord &row) const
    {
        const int n = row.size();
        for (int i = 0; i < n; ++i) {
            if (matches(row.valueAt(i)))
                return true;
        }
        return false;
    }

private:
    // Lower-case ASCII haystack (numbers, words).
    bool inLatin1(const char *hay, int n) const
    {
        if (!m_ascii)
            return false;
        const int m = int(m_needle.size());
        if (m == 0)
            return true;
        const char16_t *needle = reinterpret_cast<const char16_t *>(m_needle.constData());
        for (int i = 0; i + m <= n; ++i) {
            int j = 0;
            while (j < m && char16_t(hay[i + j]) == needle[j])
                ++j;
            if (j == m)
                return true;
        }
        return false;
    }

    bool inText(const QString &text) const
    {
        const qsizetype n = text.size();
        const char16_t *hay = reinterpret_cast<const char16_t *>(text.constData());
        bool ascii = true;
        for (qsizetype i = 0; i < n; ++i) {
            if (hay[i] >= 0x80) {
                ascii = false;
                break;
            }
        }
        if (!ascii)
            return lowerCase(text).contains(m_needle);
        if (!m_ascii)
            return false; // ASCII lowers to ASCII: a non-ASCII needle cannot occur
        const qsizetype m = m_needle.size();
        if (m == 0)
            return true;
        const char16_t *needle = reinterpret_cast<const char16_t *>(m_needle.constData());
        for (qsizetype i = 0; i + m <= n; ++i) {
            qsizetype j = 0;
            while (j < m) {
                char16_t c = hay[i + j];
                if (c >= u'A' && c <= u'Z')
                    c = char16_t(c + 32);
                if (c != needle[j])
                    break;
                ++j;
            }
            if (j == m)
                return true;
        }
        return false;
    }

    QString m_needle;
    bool m_ascii = true;
    bool m_integerPossible = true;
    bool m_realPossible = true;
};

// One row's sort key, read in a single pass over the records so that each record is visited
// once before the keys are sorted.
struct SortProbe
{
    const QVariant *value;
    double real;
    qint64 integer;
};

// Sorts (key, row position) pairs stably and appends the positions in sorted order.
template<typename Key, typename Less>
void stableOrder(std::vector<std::pair<Key, qsizetype>> &keyed, Less less, bool ascending,
                 std::vector<qsizetype> &order)
{
    if (ascending)
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const auto &a, const auto &b) { return less(a.first, b.first); });
    else
        std::stable_sort(keyed.begin(), keyed.end(),
                         [&](const auto &a, const auto &b) { return less(b.first, a.first); });
    for (const auto &k : keyed)
        order.push_back(k.second);
}

// Sorts rows by the pair (value is none, value), stably in both directions: rows without a value
// go last when ascending and first when descending, in their original order. Numbers are ordered
// as plain integers or reals where that is exact; texts by code point; other values by
// compareValues. A text and a number in one column raise the type error of the order of values.
RowList sortedRows(const RowList &rows, const SortKey &sort)
{
    const qsizetype n = rows.size();
    // The handles are copied while each record is visited anyway, and later moved into the result:
    // the records are not touched again in sorted (random) order.
    std::vector<RowRecord> held;
    std::vector<SortProbe> probes;
    std::vector<qsizetype> positions; // row positions of the probes
    std::vector<qsizetype> nonePositions;
    held.reserve(size_t(n));
    probes.reserve(size_t(n));
    positions.reserve(size_t(n));
    bool hasText = false, hasNumber = false, hasReal = false, hasOther = false, wideInt = false;
    bool bigUnsigned = false, negativeInt = false;
    const QVariant *firstText = nullptr, *firstNumber = nullptr;
    quintptr lastKeys = 0;
    int lastIndex = -1;
    // Records are far apart in memory: ask for the ones a few rows ahead, at the header and at
    // the sort value (the offset seen in the first record that holds the key).
    constexpr qsizetype ahead = 8;
    std::ptrdiff_t valueOffset = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const RowRecord &row = rows[i];
        if (i + ahead < n) {
            const char *later = reinterpret_cast<const char *>(rows[i + ahead].identity());
            __builtin_prefetch(later);
            __builtin_prefetch(later + valueOffset);
        }
        held.push_back(row);
        if (row.keysIdentity() != lastKeys) {
            lastKeys = row.keysIdentity();
            lastIndex = row.indexOf(sort.key);
            if (lastIndex >= 0)
                valueOffset = reinterpret_cast<const char *>(&row.valueAt(lastIndex))
                    - reinterpret_cast<const char *>(row.identity());
        }
        const QVariant *v = lastIndex < 0 ? nullptr : &row.valueAt(lastIndex);
        const ValueKind kind = v ? valueKind(*v) : ValueKind::None;
        SortProbe probe{v, 0.0, 0};
        switch (kind) {
        case ValueKind::None:
            nonePositions.push_back(i);
            continue;
        case ValueKind::Bool:
        case ValueKind::Integer:
            probe.integer = kind == ValueKind::Bool             ? qint64(v->toBool())
                : v->typeId() == QMetaType::LongLong ? *static_cast<const qint64 *>(v->constData())
                                                      : v->toLongLong();
            probe.real = double(probe.integer);
            if (probe.integer > (qint64(1) << 53) || probe.integer < -(qint64(1) << 53))
                wideInt = true;
            if (probe.integer < 0) {
                // The bits of an unsigned integer above the signed range read as negative.
                if (isBigUnsigned(*v)) {
                    bigUnsigned = wideInt = true;
                } else {
                    negativeInt = true;
                }
            }
            hasNumber = true;
            if (!firstNumber)
                firstNumber = v;
            break;
        case ValueKind::Real:
            probe.real = v->typeId() == QMetaType::Double ? *static_cast<const double *>(v->constData())
                                                          : v->toDouble();
            hasNumber = hasReal = true;
            if (!firstNumber)
                firstNumber = v;
            break;
        case ValueKind::Text:
            hasText = true;
            if (!firstText)
                firstText = v;
            break;
        default:
            hasOther = true;
            break;
        }
        probes.push_back(probe);
        positions.push_back(i);
    }
    if (hasText && hasNumber)
        compareValues(*firstText, *firstNumber); // raises the type error

    const qsizetype m = qsizetype(probes.size());
    std::vector<qsizetype> order; // row positions of the values, sorted
    order.reserve(size_t(n));
    // With integers above the signed range, the integers' own bits are the keys: that order holds
    // only while no integer is negative.
    const bool unsignedKeys = bigUnsigned && !negativeInt;
    if (hasNumber && !hasOther && !(hasReal && wideInt) && !(bigUnsigned && negativeInt)
        && n <= qsizetype(UINT32_MAX)) {
        // Numbers that compare exactly as reals or as integers: a radix sort on their keys.
        std::vector<detail::RadixItem> items;
        items.reserve(size_t(m));
        for (qsizetype i = 0; i < m; ++i) {
            const SortProbe &probe = probes[size_t(i)];
            const quint64 key = hasReal        ? detail::radixKey(probe.real)
                                : unsignedKeys ? quint64(probe.integer)
                                               : detail::radixKey(probe.integer);
            items.push_back({sort.ascending ? key : ~key, quint32(positions[size_t(i)])});
        }
        detail::stableRadixSort(items);
        for (const detail::RadixItem &item : items)
            order.push_back(item.position);
    } else if (hasText && !hasOther) {
        std::vector<std::pair<QStringView, qsizetype>> keyed;
        keyed.reserve(size_t(m));
        for (qsizetype i = 0; i < m; ++i)
            keyed.emplace_back(*static_cast<const QString *>(probes[size_t(i)].value->constData()),
                               positions[size_t(i)]);
        stableOrder(keyed, [](QStringView a, QStringView b) { return compareTexts(a, b) < 0; },
                    sort.ascending, order);
    } else {
        std::vector<std::pair<const QVariant *, qsizetype>> keyed;
        keyed.reserve(size_t(m));
        for (qsizetype i = 0; i < m; ++i)
            keyed.emplace_back(probes[size_t(i)].value, positions[size_t(i)]);
        stableOrder(keyed, [](const QVariant *a, const QVariant *b) { return compareValues(*a, *b) < 0; },
                    sort.ascending, order);
    }

    RowList out;
    out.reserve(n);
    if (!sort.ascending) {
        for (qsizetype p : nonePositions)
            out.append(std::move(held[size_t(p)]));
    }
    for (qsizetype p : order)
        out.append(std::move(held[size_t(p)]));
    if (sort.ascending) {
        for (qsizetype p : nonePositions)
            out.append(std::move(held[size_t(p)]));
    }
    return out;
}

QString normalizedFilter(const QString &filter)
{
    return filter.isEmpty() ? QString() : filter;
}

} // namespace

ListDataProvider::ListDataProvider(const RowList &rows) : _rows(rows) {}

bool ListDataProvider::_matches(const RowRecord &row, const QString &needle)
{
    return NeedleMatcher(needle).matchesAny(row);
}

const RowList &ListDataProvider::_resolved(const SortSpec &sort, const QString &filter)
{
    const CacheKey key{sort, normalizedFilter(filter)};
    if (_cache_key && *_cache_key == key)
        return *_cache;

    RowList candidates;
    if (!key.filter.isEmpty()) {
        const NeedleMatcher matcher(lowerCase(textForm(key.filter)));
        for (const RowRecord &row : _rows) {
            if (matcher.matchesAny(row))
                candidates.append(row);
        }
    } else {
        candidates = _rows; // a list of its own; Qt shares the storage until one of them changes
    }
    if (sort)
        candidates = sortedRows(candidates, *sort);

    _cache = std::move(candidates);
    _cache_key = key;
    return *_cache;
}

Total ListDataProvider::totalRowCount(const QString &filter)
{
    return _resolved(std::nullopt, filter).size();
}

RowList ListDataProvider::fetch(qint64 offset, qint64 limit, const SortSpec &sort,
                                const QString &filter)
{
    const RowList &resolved = _resolved(sort, filter);
    if (offset < 0)
        offset = 0;
    if (offset >= resolved.size() || limit <= 0)
        return RowList();
    return resolved.mid(offset, qMin<qint64>(limit, resolved.size() - offset));
}

// ---- CallableDataProvider ----

Total CallableDataProvider::totalRowCount(const QString &)
{
    return _total.resolve();
}

RowList CallableDataProvider::fetch(qint64 offset, qint64 limit, const SortSpec &sort,
                                    const QString &filter)
{
    return _fetch(offset, limit, sort, filter);
}

} // namespace corvel
