#include "corvel/datatable/provider.h"

#include "corvel/datatable/provider_textsort_p.h"
#include "corvel/datatable/radixsort_p.h"
#include "corvel/datatable/scratcharray_p.h"
#include "corvel/rowrecord_p.h"
#include "corvel/values.h"

#include <QScopeGuard>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <new>
#include <optional>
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

// How many rows ahead of the row being matched its texts are fetched.
constexpr qsizetype kTextFetchAhead = 32;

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
                : std::to_chars(buf, buf + sizeof buf, integerValue(value));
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

// ---- Sorting ----

using detail::KeysData;
using detail::RecordAccess;
using detail::RecordData;

// A number cell of a sort column: a real, or an integer (booleans are integers).
struct NumberCell
{
    bool isReal = false;
    double real = 0.0;
    qint64 integer = 0;
};

enum class CellClass { Number, None, Other };

// Reads a cell for the number sort: the common types without a call, the rest by the value rules.
CellClass readNumber(const QVariant &value, NumberCell &cell)
{
    switch (value.typeId()) {
    case QMetaType::Double:
        cell = {true, *static_cast<const double *>(value.constData()), 0};
        return CellClass::Number;
    case QMetaType::LongLong:
        cell = {false, 0.0, *static_cast<const qint64 *>(value.constData())};
        return CellClass::Number;
    default:
        break;
    }
    switch (valueKind(value)) {
    case ValueKind::None:
        return CellClass::None;
    case ValueKind::Bool:
        cell = {false, 0.0, qint64(value.toBool())};
        return CellClass::Number;
    case ValueKind::Integer:
        // An unsigned integer above the signed range has no key here: the comparison sort
        // orders it as the integer it denotes.
        if (isBigUnsigned(value))
            return CellClass::Other;
        cell = {false, 0.0, integerValue(value)};
        return CellClass::Number;
    case ValueKind::Real:
        cell = {true, value.toDouble(), 0};
        return CellClass::Number;
    default:
        return CellClass::Other;
    }
}

// Integers up to 2^53 in magnitude are exact as reals, so they and the reals of one column
// compare by one key.
bool exactAsReal(qint64 integer)
{
    return integer >= -(qint64(1) << 53) && integer <= (qint64(1) << 53);
}

// The order-preserving radix key of a number. A column is keyed as reals, which orders integers,
// booleans and reals alike while every integer is exact as a real; a column of integers only that
// holds a larger one is keyed as integers. A column holding both such an integer and a real has
// no 64-bit key.
quint64 numberSortKey(const NumberCell &cell, bool asIntegers)
{
    if (asIntegers)
        return detail::radixKey(cell.integer);
    return detail::radixKey(cell.isReal ? cell.real : double(cell.integer));
}

// Turns the key of an integer keyed as a real into its key as an integer.
quint64 integerKeyOfRealKey(quint64 key)
{
    return numberSortKey(NumberCell{false, 0.0, qint64(detail::realOfRadixKey(key))}, true);
}

// A list built in place from references taken with RecordAccess::retain(), in the order they are
// appended: appending a million handles to a QList one by one costs three times as much.
class AdoptedList
{
public:
    explicit AdoptedList(qsizetype capacity) : m_storage(QTypedArrayData<RowRecord>::allocate(capacity))
    {
        if (capacity > 0 && !m_storage.data())
            throw std::bad_alloc();
    }

    // Takes over the reference; at most capacity records.
    void append(RecordData *record) { RecordAccess::adoptInto(m_storage.data() + m_storage.size++, record); }
    RowList take() { return RowList(std::move(m_storage)); }

    // The room of the records from position from on, lent as 64-bit words until records are
    // appended there: a word may be read up to the moment its record is appended in its place.
    quint64 *roomFrom(qsizetype from)
    {
        static_assert(sizeof(RowRecord) == sizeof(quint64) && alignof(RowRecord) == alignof(quint64));
        return static_cast<quint64 *>(static_cast<void *>(m_storage.data() + from));
    }

private:
    QArrayDataPointer<RowRecord> m_storage;
};

// How a radix sort of row keys keeps each key's row: where the bits on which the keys differ leave
// room for a row position, a key and its position share one word, so the sort moves 8 bytes per
// row; else each key is paired with its record.
struct RowKeyLayout
{
    RowKeyLayout(quint64 varying, qsizetype rows)
        : positionBits(std::bit_width(quint64(rows))),
          low(varying ? std::countr_zero(varying) : 0),
          width(varying ? 64 - std::countl_zero(varying) - low : 0), varying(varying)
    {
    }
    bool packed() const { return width + positionBits <= 64; }

    int positionBits;
    int low;
    int width;
    quint64 varying;
};

using KeyedRecord = detail::RadixItem<RecordData *>;

// Sorts the count keys of keys and appends the rows' records in sorted order with
// append(record). keys holds the keys of the rows of handles that have a number, in row order, and
// nonePositions the positions of the others, ascending. A packed layout sorts in place or into
// spare, room for count more words. Another one turns the keys into pairs with their records in
// place, which is why keys must have room for 4 * count words: the pairs and their spare.
template<typename Append>
void appendInSortedOrder(quint64 *keys, quint64 *spare, size_t count, const RowKeyLayout &layout,
                         const RowRecord *handles, qsizetype rows,
                         const std::vector<quint32> &nonePositions, Append &&append)
{
    if (layout.packed()) {
        const int positionBits = layout.positionBits;
        const quint64 widthMask = (quint64(1) << layout.width) - 1; // width is below 64 here
        const quint64 positionMask = (quint64(1) << positionBits) - 1;
        const int low = layout.low;
        size_t nextNone = 0, number = 0; // the rows with a number seen so far
        for (qsizetype i = 0; i < rows; ++i) {
            if (nextNone < nonePositions.size() && nonePositions[nextNone] == quint32(i)) {
                ++nextNone;
                continue;
            }
            keys[number] = (((keys[number] >> low) & widthMask) << positionBits) | quint64(i);
            ++number;
        }
        const quint64 *sorted = detail::stableRadixSort(keys, spare, count, widthMask << positionBits);
        for (size_t j = 0; j < count; ++j) // each word is read before its room is filled
            append(RecordAccess::data(handles[qsizetype(sorted[j] & positionMask)]));
        return;
    }
    // Back to front, so that pair j, in words 2j and 2j + 1, only covers keys already read.
    static_assert(sizeof(KeyedRecord) == 2 * sizeof(quint64) && alignof(KeyedRecord) == alignof(quint64));
    KeyedRecord *const pairs = static_cast<KeyedRecord *>(static_cast<void *>(keys));
    size_t nextNone = nonePositions.size(), number = count; // the rows with a number still to see
    for (qsizetype i = rows - 1; i >= 0; --i) {
        if (nextNone > 0 && nonePositions[nextNone - 1] == quint32(i)) {
            --nextNone;
            continue;
        }
        --number;
        const KeyedRecord pair{keys[number], RecordAccess::data(handles[i])};
        std::memcpy(static_cast<void *>(pairs + number), &pair, sizeof pair);
    }
    const KeyedRecord *sorted = detail::stableRadixSort(pairs, pairs + count, count, layout.varying);
    for (size_t j = 0; j < count; ++j)
        append(sorted[j].payload);
}

// Reads the sort column's cell of each row in list order, and holds a reference to each record
// read, for the result list: every reference is dropped again unless keepReferences() is called.
class SortColumnReader
{
public:
    SortColumnReader(const RowList &rows, const QString &key)
        : m_handles(rows.constData()), m_rows(rows.size()), m_key(key)
    {
    }
    ~SortColumnReader()
    {
        if (m_kept)
            return;
        for (qsizetype i = 0; i < m_retained; ++i)
            RecordAccess::release(RecordAccess::data(m_handles[i]));
    }
    SortColumnReader(const SortColumnReader &) = delete;
    SortColumnReader &operator=(const SortColumnReader &) = delete;

    // The cell of row i, or null where the row lacks the key; rows are read in increasing order.
    const QVariant *cell(qsizetype i)
    {
        RecordData *record = RecordAccess::data(m_handles[i]);
        // Records are far apart in memory: ask for the ones a few rows ahead, at the header and at
        // the sort value (the offset seen in the first record that holds the key).
        constexpr qsizetype ahead = 8;
        if (i + ahead < m_rows) {
            const char *later = reinterpret_cast<const char *>(RecordAccess::data(m_handles[i + ahead]));
            __builtin_prefetch(later);
            __builtin_prefetch(later + m_valueOffset);
        }
        if (record->keys != m_lastKeys) {
            m_lastKeys = record->keys;
            m_index = m_lastKeys->indexOf(m_key);
            if (m_index >= 0 && m_index < record->size)
                m_valueOffset = reinterpret_cast<const char *>(record->values() + m_index)
                    - reinterpret_cast<const char *>(record);
        }
        RecordAccess::retain(record);
        m_retained = i + 1;
        return m_index >= 0 && m_index < record->size ? record->values() + m_index : nullptr;
    }

    // Hands every reference taken to the caller, who gives each to the result list.
    void keepReferences() { m_kept = true; }

private:
    const RowRecord *m_handles;
    qsizetype m_rows;
    const QString &m_key;
    qsizetype m_retained = 0;
    bool m_kept = false;
    const KeysData *m_lastKeys = nullptr;
    int m_index = -1;
    std::ptrdiff_t m_valueOffset = 0;
};

// Fills out with the records of every row that reader read, and answers it: those of the sorted
// rows, which appendSorted(append) appends with append(record), and those of the rows without a
// value, at nonePositions (ascending), which go last when ascending and first when descending.
// out takes over every reference reader holds: nothing in here throws.
template<typename AppendSorted>
RowList takeSortedRows(AdoptedList &out, SortColumnReader &reader, const RowRecord *handles,
                       const std::vector<quint32> &nonePositions, bool ascending, AppendSorted &&appendSorted)
{
    const auto appendNones = [&] {
        for (quint32 position : nonePositions)
            out.append(RecordAccess::data(handles[position]));
    };
    reader.keepReferences();
    if (!ascending)
        appendNones();
    appendSorted([&out](RecordData *record) { out.append(record); });
    if (ascending)
        appendNones();
    return out.take();
}

// Sorts rows by a column that holds only numbers and nones, with a radix sort of the rows' keys:
// each record is visited once, in list order, and the result is built from the sorted keys
// without touching a record again. Where a key and its row position share a word, the sort's
// spare room is the result list's own storage, so the only memory it touches is the keys. Answers
// nothing, having changed nothing, when the column holds another value or has no 64-bit key.
std::optional<RowList> sortedNumbers(const RowList &rows, const SortKey &sort)
{
    const qsizetype n = rows.size();
    if (n > qsizetype(UINT32_MAX))
        return std::nullopt;
    const RowRecord *const handles = rows.constData();
    // The keys of the rows that hold a number; the room beyond is touched only by a sort of pairs.
    detail::ScratchArray<quint64> keys{4 * size_t(n)};
    size_t count = 0;
    std::vector<quint32> nonePositions;
    SortColumnReader reader(rows, sort.key);

    // Descending keys are complemented: the sort stays stable and ascending.
    const quint64 direction = sort.ascending ? 0 : ~quint64(0);
    detail::RadixKeyBits bits;
    bool hasReal = false, asIntegers = false;
    for (qsizetype i = 0; i < n; ++i) {
        const QVariant *value = reader.cell(i);
        NumberCell cell;
        const CellClass kind = value ? readNumber(*value, cell) : CellClass::None;
        if (kind == CellClass::Other)
            return std::nullopt;
        if (kind == CellClass::None) {
            nonePositions.push_back(quint32(i));
        } else {
            if (cell.isReal) {
                if (asIntegers)
                    return std::nullopt;
                hasReal = true;
            } else if (!asIntegers && !exactAsReal(cell.integer)) {
                if (hasReal)
                    return std::nullopt;
                asIntegers = true; // so far only integers, all keyed as reals
                bits = {};
                for (size_t j = 0; j < count; ++j) {
                    keys[j] = direction ^ integerKeyOfRealKey(direction ^ keys[j]);
                    bits.add(keys[j]);
                }
            }
            const quint64 key = direction ^ numberSortKey(cell, asIntegers);
            bits.add(key);
            keys[count++] = key;
        }
    }

    // The sorted rows' room in the list is the spare of a packed sort.
    const RowKeyLayout layout(bits.varying(), n);
    AdoptedList out(n);
    quint64 *const spare = out.roomFrom(sort.ascending ? 0 : qsizetype(nonePositions.size()));
    return takeSortedRows(out, reader, handles, nonePositions, sort.ascending, [&](auto &&append) {
        appendInSortedOrder(keys.data(), spare, count, layout, handles, n, nonePositions, append);
    });
}

// Sorts rows by a column that holds only texts and nones, by radix passes over short prefix keys
// of the texts (see provider_textsort_p.h): each record is visited once, in list order, and the
// result is built from the sorted texts' row positions. Answers nothing, having changed nothing,
// when the column holds another value.
std::optional<RowList> sortedTexts(const RowList &rows, const SortKey &sort)
{
    const qsizetype n = rows.size();
    if (n > qsizetype(UINT32_MAX))
        return std::nullopt;
    const RowRecord *const handles = rows.constData();
    // The texts of the rows that hold one, in row order, and room for as many more: the sort's spare.
    detail::ScratchArray<detail::TextSortItem> texts{2 * size_t(n)};
    size_t count = 0;
    std::vector<quint32> nonePositions;
    SortColumnReader reader(rows, sort.key);
    for (qsizetype i = 0; i < n; ++i) {
        const QVariant *value = reader.cell(i);
        // The type asked of its interface, without a call.
        const QtPrivate::QMetaTypeInterface *type = value ? value->data_ptr().typeInterface() : nullptr;
        if (type && type->typeId.loadRelaxed() == QMetaType::QString) {
            const QString &text = *static_cast<const QString *>(value->constData());
            if (text.size() > qsizetype(UINT32_MAX))
                return std::nullopt;
            texts[count++].payload = {reinterpret_cast<const char16_t *>(text.constData()),
                                      quint32(text.size()), quint32(i)};
        } else if (!value || valueKind(*value) == ValueKind::None) {
            nonePositions.push_back(quint32(i));
        } else {
            return std::nullopt;
        }
    }
    detail::stableTextSort(texts.data(), texts.data() + count, count, sort.ascending);

    AdoptedList out(n);
    return takeSortedRows(out, reader, handles, nonePositions, sort.ascending, [&](auto &&append) {
        for (size_t j = 0; j < count; ++j)
            append(RecordAccess::data(handles[texts[j].payload.position]));
    });
}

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

// Sorts rows by a column of texts, of other values, or of numbers without a 64-bit key, by
// comparisons: texts by code point, other values by compareValues. A text and a number in one
// column raise the type error of the order of values.
RowList sortedValues(const RowList &rows, const SortKey &sort)
{
    const qsizetype n = rows.size();
    // The handles are copied while each record is visited anyway, and later moved into the result:
    // the records are not touched again in sorted (random) order.
    std::vector<RowRecord> held;
    std::vector<const QVariant *> values;
    std::vector<qsizetype> positions; // row positions of the values
    std::vector<qsizetype> nonePositions;
    held.reserve(size_t(n));
    values.reserve(size_t(n));
    positions.reserve(size_t(n));
    bool hasText = false, hasNumber = false, hasOther = false;
    const QVariant *firstText = nullptr, *firstNumber = nullptr;
    quintptr lastKeys = 0;
    int lastIndex = -1;
    for (qsizetype i = 0; i < n; ++i) {
        const RowRecord &row = rows[i];
        held.push_back(row);
        if (row.keysIdentity() != lastKeys) {
            lastKeys = row.keysIdentity();
            lastIndex = row.indexOf(sort.key);
        }
        const QVariant *v = lastIndex < 0 ? nullptr : &row.valueAt(lastIndex);
        switch (v ? valueKind(*v) : ValueKind::None) {
        case ValueKind::None:
            nonePositions.push_back(i);
            continue;
        case ValueKind::Bool:
        case ValueKind::Integer:
        case ValueKind::Real:
            hasNumber = true;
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
        values.push_back(v);
        positions.push_back(i);
    }
    if (hasText && hasNumber)
        compareValues(*firstText, *firstNumber); // raises the type error

    const qsizetype m = qsizetype(values.size());
    std::vector<qsizetype> order; // row positions of the values, sorted
    order.reserve(size_t(n));
    if (hasText && !hasOther) {
        std::vector<std::pair<QStringView, qsizetype>> keyed;
        keyed.reserve(size_t(m));
        for (qsizetype i = 0; i < m; ++i)
            keyed.emplace_back(*static_cast<const QString *>(values[size_t(i)]->constData()),
                               positions[size_t(i)]);
        stableOrder(keyed, [](QStringView a, QStringView b) { return compareTexts(a, b) < 0; },
                    sort.ascending, order);
    } else {
        std::vector<std::pair<const QVariant *, qsizetype>> keyed;
        keyed.reserve(size_t(m));
        for (qsizetype i = 0; i < m; ++i)
            keyed.emplace_back(values[size_t(i)], positions[size_t(i)]);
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

// Sorts rows by the pair (value is none, value), stably in both directions: rows without a value
// go last when ascending and first when descending, in their original order. Values follow the
// order of values.
RowList sortedRows(const RowList &rows, const SortKey &sort)
{
    if (std::optional<RowList> numbers = sortedNumbers(rows, sort))
        return std::move(*numbers);
    if (std::optional<RowList> texts = sortedTexts(rows, sort))
        return std::move(*texts);
    return sortedValues(rows, sort);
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
        const qsizetype n = _rows.size();
        const RowRecord *rows = _rows.constData();
        for (qsizetype i = 0; i < n; ++i) {
            if (i + kTextFetchAhead < n)
                detail::prefetchTexts(rows[i + kTextFetchAhead]);
            if (matcher.matchesAny(rows[i]))
                candidates.append(rows[i]);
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
