/*
 * Folds a list of values into one aggregate and keeps a keyed list of which reducer applies where.
 * aggregate() first resolves the reducer to a kind. A function gets the list directly and a count
 * is its size, while the other known kinds feed each value to an Accumulator and then read
 * result() under the same kind. The accumulator holds pointers to picked values, so the list must
 * outlive it. AggregateSpec is separate from that path: a small list of entries with unique keys,
 * searched linearly.
 */
#include "corvel/datatable/grouping.h"
#include "corvel/datatable/reducer_p.h"
#include "corvel/errors.h"

#include <cmath>
#include <limits>

namespace corvel {
namespace detail {

// Names match exactly, case included. An unrecognized name is answered as Unknown rather than
// thrown, so the caller chooses when to fail.
ReducerKind reducerKind(const Reducer &reducer)
{
    if (reducer.isFunction())
        return ReducerKind::Function;
    const QString &name = reducer.name();
    if (name == QLatin1String("sum"))
        return ReducerKind::Sum;
    if (name == QLatin1String("avg") || name == QLatin1String("mean"))
        return ReducerKind::Avg;
    if (name == QLatin1String("count"))
        return ReducerKind::Count;
    if (name == QLatin1String("min"))
        return ReducerKind::Min;
    if (name == QLatin1String("max"))
        return ReducerKind::Max;
    if (name == QLatin1String("first"))
        return ReducerKind::First;
    if (name == QLatin1String("last"))
        return ReducerKind::Last;
    return ReducerKind::Unknown;
}

void throwUnknownAggregate(const Reducer &reducer)
{
    throw ValueError(QStringLiteral("unknown aggregate ") + quotedRepr(reducer.argument()));
}

// Needs a positive count; result() answers null for a count of zero before it gets here.
double averageOf(Int128 sum, qint64 count)
{
    // Both exact as doubles: the division rounds once.
    constexpr Int128 exact = Int128(1) << 53;
    if (sum > -exact && sum < exact && count < exact)
        return double(sum) / double(count);
    // Otherwise long division until the quotient has 55 bits or more: converting it, with a
    // last bit set for a remainder, then rounds as the exact quotient rounds.
    __extension__ typedef unsigned __int128 UInt128;
    const bool negative = sum < 0;
    // Negating in unsigned arithmetic also gives the smallest Int128 its magnitude, which a signed
    // negation would overflow.
    const UInt128 numerator = negative ? UInt128(0) - UInt128(sum) : UInt128(sum);
    const UInt128 divisor = UInt128(count);
    UInt128 quotient = numerator / divisor;
    UInt128 remainder = numerator % divisor;
    int exponent = 0;
    // For sum 2^53 and count 3 the quotient starts as 3002399751580330 with remainder 2, below
    // 2^54, so one round appends 64 bits and exponent becomes -64. As the remainder is below the
    // divisor, each new part fits the 64 bits just cleared.
    while (quotient < (UInt128(1) << 54)) {
        // Below 2^54 and 2^63, both take 64 more bits without overflow.
        const UInt128 shifted = remainder << 64;
        quotient = (quotient << 64) | (shifted / divisor);
        remainder = shifted % divisor;
        exponent -= 64;
    }
    // Without the remainder's bit, a quotient just above the midpoint of two doubles would look
    // like an exact tie and could round down.
    const double magnitude = std::ldexp(double(quotient | UInt128(remainder != 0)), exponent);
    return negative ? -magnitude : magnitude;
}

void Accumulator::addOtherNumber(const QVariant *value, int type)
{
    const ValueKind kind = valueKind(*value);
    if (kind == ValueKind::Real) {
        addReal(value->toDouble());
        return;
    }
    // Values that are not numbers are skipped before the count, so they do not weigh on an
    // average.
    if (kind != ValueKind::Integer)
        return;
    // An unsigned value above the signed range is read as unsigned.
    __extension__ __int128 x;
    if (type == QMetaType::ULongLong || type == QMetaType::ULong) {
        x = value->toULongLong();
        m_unsigned = true;
    } else {
        x = integerValue(*value);
    }
    ++m_count;
    // Once the sum is real, integers join it as doubles; until then they add up exactly.
    if (m_real)
        m_realSum += double(x);
    else
        m_intSum += x;
}

// Keeps the address of the winning value, not a copy, so the value must stay in place until
// result() is read.
void Accumulator::addOrderedSlow(bool least, const QVariant *value, int type)
{
    if (!m_pick) {
        m_pick = value;
        m_pickType = type;
        return;
    }
    int c;
    if (type == QMetaType::LongLong && m_pickType == QMetaType::LongLong) {
        const qint64 a = *static_cast<const qint64 *>(value->constData());
        const qint64 b = *static_cast<const qint64 *>(m_pick->constData());
        c = a < b ? -1 : (a > b ? 1 : 0);
    } else if (type == QMetaType::Double && m_pickType == QMetaType::Double) {
        // NaN compares neither smaller nor larger, as compareValues has it.
        const double a = *static_cast<const double *>(value->constData());
        // Since NaN yields 0 here, a NaN picked first stays against other doubles, and a later one
        // never replaces a pick.
        const double b = *static_cast<const double *>(m_pick->constData());
        c = a < b ? -1 : (a > b ? 1 : 0);
    } else if (type == QMetaType::QString && m_pickType == QMetaType::QString) {
        c = compareTexts(*static_cast<const QString *>(value->constData()),
                         *static_cast<const QString *>(m_pick->constData()));
    } else {
        try {
            c = compareValues(*value, *m_pick);
        } catch (const TypeError &) {
            // One incomparable pair voids the whole minimum or maximum: result() then answers
            // null, whatever the pick is.
            m_failed = true;
            return;
        }
    }
    // Only a strictly smaller (larger) value replaces the pick: the first of equals wins.
    if (least ? c < 0 : c > 0) {
        m_pick = value;
        m_pickType = type;
    }
}

QVariant Accumulator::result(ReducerKind kind) const
{
    switch (kind) {
    case ReducerKind::Count:
        return QVariant(m_count);
    case ReducerKind::Sum:
        if (m_real)
            return QVariant(m_realSum);
        // The signed range is tried first, so unsigned inputs with a small sum give a signed
        // result. Two signed values of 2^63-1 add up to 2^64-2, which would fit quint64 but
        // becomes a real because no unsigned value was seen.
        if (m_intSum >= std::numeric_limits<qint64>::min()
            && m_intSum <= std::numeric_limits<qint64>::max())
            return QVariant(qint64(m_intSum));
        // A sum over unsigned integers stays one while it fits their range.
        if (m_unsigned && m_intSum > 0 && m_intSum <= std::numeric_limits<quint64>::max())
            return QVariant(quint64(m_intSum));
        // Beyond 64 bits the sum is a real.
        return QVariant(double(m_intSum));
    case ReducerKind::Avg:
        if (m_count == 0)
            return QVariant();
        return QVariant(m_real ? m_realSum / double(m_count) : averageOf(m_intSum, m_count));
    case ReducerKind::Min:
    case ReducerKind::Max:
        // Only the ordered kinds heed m_failed; first and last compare nothing.
        if (m_failed || !m_pick)
            return QVariant();
        return *m_pick;
    case ReducerKind::First:
    case ReducerKind::Last:
        return m_pick ? *m_pick : QVariant();
    case ReducerKind::Function:
    case ReducerKind::Unknown:
        break;
    }
    return QVariant();
}

} // namespace detail

QVariant aggregate(const Reducer &reducer, const QVariantList &values)
{
    using detail::ReducerKind;
    const ReducerKind kind = detail::reducerKind(reducer);
    if (kind == ReducerKind::Function) {
        // The function gets a list of its own: a change it makes cannot reach the caller.
        const QVariantList copy = values;
        return reducer.function()(copy);
    }
    // Counts every entry, nulls included.
    if (kind == ReducerKind::Count)
        return QVariant(qint64(values.size()));
    // Thrown before the loop, so a bad name fails even on an empty list.
    if (kind == ReducerKind::Unknown)
        detail::throwUnknownAggregate(reducer);
    detail::Accumulator acc;
    for (const QVariant &value : values)
        acc.add(kind, &value);
    return acc.result(kind);
}

// ---- AggregateSpec ----

AggregateSpec::AggregateSpec(std::initializer_list<Entry> entries)
{
    // Going through insert() lets a repeated key keep its first position with its last reducer:
    // a=sum, b=max, a=avg gives a=avg, b=max.
    for (const Entry &entry : entries)
        insert(entry.first, entry.second);
}

// Replacing in place keeps keys unique, which lets find() and remove() stop at the first match.
void AggregateSpec::insert(const QString &key, const Reducer &reducer)
{
    for (Entry &entry : m_entries) {
        if (entry.first == key) {
            entry.second = reducer;
            return;
        }
    }
    m_entries.append(Entry(key, reducer));
}

bool AggregateSpec::remove(QStringView key)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].first == key) {
            m_entries.removeAt(i);
            return true;
        }
    }
    return false;
}

// The pointer leads into the entry list, so use it before the spec is changed; null means the key
// is absent.
const Reducer *AggregateSpec::find(QStringView key) const
{
    for (const Entry &entry : m_entries) {
        if (entry.first == key)
            return &entry.second;
    }
    return nullptr;
}

QStringList AggregateSpec::keys() const
{
    QStringList out;
    out.reserve(m_entries.size());
    for (const Entry &entry : m_entries)
        out.append(entry.first);
    return out;
}

} // namespace corvel
