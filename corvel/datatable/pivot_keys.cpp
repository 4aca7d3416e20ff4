#include "corvel/datatable/pivot_keys_p.h"

#include "corvel/datatable/radixsort_p.h"
#include "corvel/values.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <optional>

namespace corvel::detail {

namespace {

constexpr size_t kFirstTextSlots = 1024;
constexpr size_t kFirstIntegerSlots = 64;
constexpr size_t kLeastByValue = 4096;
constexpr size_t kByValueStretch = 16384;

size_t shiftFor(size_t slotCount) { return size_t(64 - std::countr_zero(slotCount)); }

size_t integerSlotOf(qint64 value, size_t shift)
{
    return size_t((quint64(value) * 0x9e3779b97f4a7c15ull) >> shift);
}

// Whether text is the text form of an integer, and which.
bool spellsInteger(const QString &text, qint64 *value)
{
    const qsizetype n = text.size();
    const bool negative = n > 0 && text[0] == u'-';
    const qsizetype first = negative ? 1 : 0;
    // No sign alone, no leading zero, no "-0"; 19 digits at most.
    if (n == first || n - first > 19 || (text[first] == u'0' && (n - first > 1 || negative)))
        return false;
    quint64 magnitude = 0;
    for (qsizetype i = first; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        if (__builtin_mul_overflow(magnitude, quint64(10), &magnitude)
            || __builtin_add_overflow(magnitude, quint64(c - u'0'), &magnitude))
            return false;
    }
    const quint64 limit = quint64(std::numeric_limits<qint64>::max()) + (negative ? 1 : 0);
    if (magnitude > limit)
        return false;
    *value = negative ? qint64(0 - magnitude) : qint64(magnitude);
    return true;
}

// A code unit in an order that agrees with code-point order (see compareTexts).
quint64 codePointOrder(char16_t x)
{
    if (x >= 0xD800)
        x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
    return x;
}

// The four code units of text from depth on, the first in the top bits, 0 past the end: texts
// in order never have keys out of order, equal keys are told apart by comparing the texts.
quint64 prefixKey(QStringView text, qsizetype depth)
{
    quint64 key = 0;
    for (qsizetype k = depth; k < depth + 4; ++k)
        key = key << 16 | (k < text.size() ? codePointOrder(text[k].unicode()) : 0);
    return key;
}

struct TextEntry
{
    QStringView text;
    int id;
};

// The ids of the distinct texts in code-point order: a radix sort by four code units after the
// prefix that all the texts share, then a comparison sort within each run of equal units.
std::vector<int> sortedByText(const std::vector<TextEntry> &entries)
{
    const size_t n = entries.size();
    qsizetype depth = n > 0 ? entries[0].text.size() : 0;
    for (size_t i = 1; i < n && depth > 0; ++i) {
        const QStringView a = entries[0].text.first(depth), b = entries[i].text;
        depth = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    }
    HeapArray<RadixItem<quint32>> items = HeapArray<RadixItem<quint32>>::uninitialized(n);
    HeapArray<RadixItem<quint32>> spare = HeapArray<RadixItem<quint32>>::uninitialized(n);
    RadixKeyBits bits;
    for (size_t i = 0; i < n; ++i) {
        items[i] = {prefixKey(entries[i].text, depth), quint32(i)};
        bits.add(items[i].key);
    }
    RadixItem<quint32> *sorted = stableRadixSort(items.data(), spare.data(), n, bits.varying());
    for (size_t b = 0; b < n;) {
        size_t e = b + 1;
        while (e < n && sorted[e].key == sorted[b].key)
            ++e;
        if (e - b > 1) {
            std::sort(sorted + b, sorted + e, [&](const auto &x, const auto &y) {
                return compareTexts(entries[x.payload].text, entries[y.payload].text) < 0;
            });
        }
        b = e;
    }
    std::vector<int> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = entries[sorted[i].payload].id;
    return out;
}

constexpr quint64 kPowersOfTen[20] = {1ull,
                                      10ull,
                                      100ull,
                                      1000ull,
                                      10000ull,
                                      100000ull,
                                      1000000ull,
                                      10000000ull,
                                      100000000ull,
                                      1000000000ull,
                                      10000000000ull,
                                      100000000000ull,
                                      1000000000000ull,
                                      10000000000000ull,
                                      100000000000000ull,
                                      1000000000000000ull,
                                      10000000000000000ull,
                                      100000000000000000ull,
                                      1000000000000000000ull,
                                      10000000000000000000ull};

// The decimal digits of a magnitude (at most 19 for a qint64's).
int digitCount(quint64 magnitude)
{
    int d = 1;
    while (d < 19 && magnitude >= kPowersOfTen[d])
        ++d;
    return d;
}

quint64 magnitudeOf(qint64 value) { return value < 0 ? 0 - quint64(value) : quint64(value); }

// The ids of distinct integers in the order of their text forms, without making them, or nothing
// when a magnitude has more than 17 digits. With D the most digits of any magnitude, one key holds
// the sign, the magnitude's digits scaled to D places and the number of digits: the digits order
// the texts up to their length, where the shorter text (a prefix of the other) comes first, and
// every "-" text comes before every digit.
std::optional<std::vector<int>> sortedByIntegerText(const std::vector<int> &ids,
                                                    const std::vector<qint64> &values)
{
    constexpr int kMostDigits = 17;
    int most = 1;
    for (int id : ids)
        most = std::max(most, digitCount(magnitudeOf(values[size_t(id)])));
    if (most > kMostDigits)
        return std::nullopt;
    const int signShift = 5 + std::bit_width(kPowersOfTen[most]);
    const size_t n = ids.size();
    HeapArray<RadixItem<quint32>> items = HeapArray<RadixItem<quint32>>::uninitialized(n);
    HeapArray<RadixItem<quint32>> spare = HeapArray<RadixItem<quint32>>::uninitialized(n);
    RadixKeyBits bits;
    for (size_t i = 0; i < n; ++i) {
        const qint64 v = values[size_t(ids[i])];
        const quint64 magnitude = magnitudeOf(v);
        const int digits = digitCount(magnitude);
        const quint64 key = (quint64(v >= 0) << signShift)
                            | (magnitude * kPowersOfTen[most - digits]) << 5 | quint64(digits);
        items[i] = {key, quint32(ids[i])};
        bits.add(key);
    }
    const RadixItem<quint32> *sorted = stableRadixSort(items.data(), spare.data(), n,
                                                       bits.varying());
    std::vector<int> out(n);
    for (size_t i = 0; i < n; ++i)
        out[i] = int(sorted[i].payload);
    return out;
}

} // namespace

SafeKeyIds::SafeKeyIds(qsizetype maxValues)
    : m_textSlots(kFirstTextSlots), m_textMask(kFirstTextSlots - 1),
      m_textShift(int(shiftFor(kFirstTextSlots))),
      m_byValue(HeapArray<int>::uninitialized(std::max(kLeastByValue, 2 * size_t(maxValues))))
{
    // Room for an id per value, touched only where written.
    m_kinds.reserve(size_t(maxValues));
    m_values.reserve(size_t(maxValues));
}

QString SafeKeyIds::text(int id) const
{
    switch (m_kinds[size_t(id)]) {
    case Kind::None:
        return QStringLiteral("None");
    case Kind::Integer:
        return QString::number(m_values[size_t(id)]);
    case Kind::Text:
        break;
    }
    return m_textList[qsizetype(m_values[size_t(id)])];
}

std::vector<int> SafeKeyIds::sortedIds() const
{
    const size_t integerCount = m_kinds.size() - size_t(m_none >= 0) - size_t(m_textList.size());
    // Integers 0 .. m_byValueMost that are not too sparse are listed from the table, in the order
    // of their texts.
    if (m_textList.isEmpty() && m_integerSlotsUsed == 0
        && size_t(m_byValueMost) < 4 * integerCount + kByValueStretch) {
        std::vector<int> out = integersInTextOrder();
        if (m_none >= 0)
            out.push_back(m_none);
        return out;
    }
    std::vector<int> integers;
    std::vector<TextEntry> texts;
    integers.reserve(integerCount);
    for (size_t id = 0; id < m_kinds.size(); ++id) {
        if (m_kinds[id] == Kind::Integer)
            integers.push_back(int(id));
        else if (m_kinds[id] == Kind::Text)
            texts.push_back({m_textList[qsizetype(m_values[id])], int(id)});
    }
    std::vector<int> out;
    QStringList integerTexts; // the views of texts below point into it
    std::optional<std::vector<int>> byInteger;
    if (texts.empty() && (byInteger = sortedByIntegerText(integers, m_values))) {
        out = std::move(*byInteger);
    } else {
        integerTexts.reserve(qsizetype(integers.size()));
        for (int id : integers)
            integerTexts.append(QString::number(m_values[size_t(id)]));
        for (size_t i = 0; i < integers.size(); ++i)
            texts.push_back({integerTexts[qsizetype(i)], integers[i]});
        out = sortedByText(texts);
    }
    if (m_none >= 0)
        out.push_back(m_none); // none sorts after every other value
    return out;
}

std::vector<int> SafeKeyIds::integersInTextOrder() const
{
    std::vector<int> out;
    out.reserve(m_kinds.size());
    if (m_byValueMost < 0)
        return out;
    const quint64 most = quint64(m_byValueMost);
    if (m_byValue[0] > 0)
        out.push_back(m_byValue[0] - 1); // "0" comes before "1" and has no longer texts after it
    // 1 .. most in the order of their texts: each number is followed by the numbers it begins.
    quint64 v = 1;
    for (quint64 i = 0; i < most; ++i) {
        if (m_byValue[size_t(v)] > 0)
            out.push_back(m_byValue[size_t(v)] - 1);
        if (v * 10 <= most) {
            v *= 10;
        } else {
            if (v >= most)
                v /= 10;
            ++v;
            while (v % 10 == 0)
                v /= 10;
        }
    }
    return out;
}

int SafeKeyIds::newText(const Accumulator::Captured &cell)
{
    const int id = textId(*static_cast<const QString *>(cell.value->constData()));
    if ((m_textSlotsUsed + 1) * 2 > m_textSlots.size()) {
        std::vector<TextSlot> old(m_textSlots.size() * 2);
        old.swap(m_textSlots);
        m_textMask = m_textSlots.size() - 1;
        m_textShift = int(shiftFor(m_textSlots.size()));
        for (const TextSlot &slot : old) {
            if (slot.size < 0)
                continue;
            size_t s = textSlotOf(slot.data);
            while (m_textSlots[s].size >= 0)
                s = (s + 1) & m_textMask;
            m_textSlots[s] = slot;
        }
    }
    const QChar *data = textData(cell);
    size_t s = textSlotOf(data);
    while (m_textSlots[s].size >= 0)
        s = (s + 1) & m_textMask;
    m_textSlots[s] = TextSlot{data, cell.column, id};
    ++m_textSlotsUsed;
    return id;
}

int SafeKeyIds::otherId(const Accumulator::Captured &cell)
{
    switch (cell.type) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        if (m_none < 0)
            m_none = add(Kind::None, 0);
        return m_none;
    case QMetaType::LongLong:
        return integerId(cell.bits);
    case QMetaType::QString: // too long for its size to be kept with the address
        return textId(*static_cast<const QString *>(cell.value->constData()));
    case QMetaType::Double: {
        const auto it = m_reals.constFind(quint64(cell.bits));
        if (it != m_reals.constEnd())
            return it.value();
        const int id = textId(textForm(*cell.value));
        m_reals.insert(quint64(cell.bits), id);
        return id;
    }
    case QMetaType::Bool: {
        int &id = m_bools[*static_cast<const bool *>(cell.value->constData()) ? 1 : 0];
        if (id < 0)
            id = textId(textForm(*cell.value));
        return id;
    }
    default:
        return textId(textForm(*cell.value));
    }
}

int SafeKeyIds::integerId(qint64 value)
{
    if (value >= 0 && quint64(value) < m_byValue.size()) {
        if (quint64(value) >= m_byValueReady) {
            const size_t ready = std::min(m_byValue.size(),
                                          (size_t(value) / kByValueStretch + 1) * kByValueStretch);
            std::memset(m_byValue.data() + m_byValueReady, 0,
                        (ready - m_byValueReady) * sizeof(int));
            m_byValueReady = ready;
        }
        int &slot = m_byValue[size_t(value)];
        if (slot == 0) {
            slot = add(Kind::Integer, value) + 1;
            m_byValueMost = std::max(m_byValueMost, value);
        }
        return slot - 1;
    }
    if ((m_integerSlotsUsed + 1) * 2 > m_integerSlots.size()) {
        std::vector<IntegerSlot> old(std::max(kFirstIntegerSlots, m_integerSlots.size() * 2));
        old.swap(m_integerSlots);
        const size_t mask = m_integerSlots.size() - 1, shift = shiftFor(m_integerSlots.size());
        for (const IntegerSlot &slot : old) {
            if (slot.id < 0)
                continue;
            size_t s = integerSlotOf(slot.value, shift);
            while (m_integerSlots[s].id >= 0)
                s = (s + 1) & mask;
            m_integerSlots[s] = slot;
        }
    }
    const size_t mask = m_integerSlots.size() - 1, shift = shiftFor(m_integerSlots.size());
    for (size_t s = integerSlotOf(value, shift);; s = (s + 1) & mask) {
        IntegerSlot &slot = m_integerSlots[s];
        if (slot.id >= 0 && slot.value == value)
            return slot.id;
        if (slot.id < 0) {
            slot = IntegerSlot{value, add(Kind::Integer, value)};
            ++m_integerSlotsUsed;
            return slot.id;
        }
    }
}

int SafeKeyIds::textId(const QString &text)
{
    qint64 value;
    if (spellsInteger(text, &value))
        return integerId(value);
    const auto it = m_texts.constFind(text);
    if (it != m_texts.constEnd())
        return it.value();
    const int id = add(Kind::Text, m_textList.size());
    m_textList.append(text);
    m_texts.insert(text, id);
    return id;
}

int SafeKeyIds::add(Kind kind, qint64 value)
{
    m_kinds.push_back(kind);
    m_values.push_back(value);
    return int(m_kinds.size()) - 1;
}

} // namespace corvel::detail
