#pragma once
// Internal to the grouping and pivot engines: reducers resolved once, and a streaming
// accumulator that folds values one at a time, so that the engines aggregate many groups in one
// pass over the rows without building a list per group.
//
// The accumulator keeps pointers to the values it picked (min, max, first, last): the values must
// outlive it and stay unchanged until result() is read.

#include "corvel/datatable/reducer.h"

#include <QVariant>
#include <cstring>

namespace corvel::detail {

enum class ReducerKind : quint8 { Function, Count, Sum, Avg, Min, Max, First, Last, Unknown };

ReducerKind reducerKind(const Reducer &reducer);
// ValueError "unknown aggregate <quoted argument>".
[[noreturn]] void throwUnknownAggregate(const Reducer &reducer);

// The type id of a value, read without a call into QtCore (hot paths read it for every cell).
inline int typeOf(const QVariant &value) { return value.data_ptr().type().id(); }
inline int typeOf(const QVariant *value) { return value ? typeOf(*value) : QMetaType::UnknownType; }

inline bool isNoneType(int type) { return type == QMetaType::UnknownType || type == QMetaType::Nullptr; }
inline bool isNoneValue(const QVariant *value) { return isNoneType(typeOf(value)); }

// Exact sums of 64-bit integers (-Wpedantic needs __extension__ for the type).
__extension__ typedef __int128 Int128;

// The average of integers: sum / count (count > 0), rounded once to the nearest real, ties to
// even. Every average of integers is formed here.
double averageOf(Int128 sum, qint64 count);

// What a sum or an average of signed 64-bit integers holds, in 24 bytes: the tallies of a
// thousand groups stay in the first-level cache during a pass over their rows.
struct IntegerSum
{
    qint64 count = 0;
    quint64 low = 0; // the total's two words
    qint64 high = 0;

    void add(qint64 value)
    {
        ++count;
        const Int128 total = total128() + value;
        low = quint64(total);
        high = qint64(total >> 64);
    }
    Int128 total128() const { return (Int128(high) << 64) | Int128(low); }
};

// The same for the least or the greatest of signed 64-bit integers: the value picked first of
// its equals, and where it is.
struct IntegerPick
{
    qint64 value = 0;
    const QVariant *pick = nullptr;

    void add(bool least, qint64 candidate, const QVariant *at)
    {
        if (!pick || (least ? candidate < value : candidate > value)) {
            value = candidate;
            pick = at;
        }
    }
};

// The same for a sum or an average of reals, added in row order as an accumulator adds them.
struct RealSum
{
    qint64 count = 0;
    double sum = 0.0;

    void add(double value)
    {
        ++count;
        sum += value;
    }
};

// One cache line each, so that an array of them never splits one over two lines.
class alignas(64) Accumulator
{
public:
    // value nullptr stands for none (a cell that a record lacks); type is typeOf(value).
    __attribute__((always_inline)) void add(ReducerKind kind, const QVariant *value, int type)
    {
        switch (kind) {
        case ReducerKind::Count:
            ++m_count;
            return;
        case ReducerKind::Sum:
        case ReducerKind::Avg:
            addNumber(value, type);
            return;
        case ReducerKind::Min:
        case ReducerKind::Max:
            if (!m_failed && !isNoneType(type))
                addOrdered(kind == ReducerKind::Min, value, type);
            return;
        case ReducerKind::First:
            if (!m_pick && !isNoneType(type))
                m_pick = value;
            return;
        case ReducerKind::Last:
            if (!isNoneType(type))
                m_pick = value;
            return;
        case ReducerKind::Function:
        case ReducerKind::Unknown:
            return;
        }
    }
    void add(ReducerKind kind, const QVariant *value) { add(kind, value, typeOf(value)); }

    // A value read earlier with its type and, for an integer or a real, its bits: adding it reads
    // the value itself only where the bits do not suffice.
    struct Captured
    {
        const QVariant *value;
        qint64 bits;
        int type;
        int column;
    };
    static Captured capture(const QVariant *value, int column)
    {
        return capture(value, typeOf(value), column);
    }
    // The same for a value whose type is known.
    static Captured capture(const QVariant *value, int type, int column)
    {
        qint64 bits = 0;
        if (type == QMetaType::LongLong || type == QMetaType::Double)
            std::memcpy(&bits, value->constData(), sizeof bits);
        return Captured{value, bits, type, column};
    }
    __attribute__((always_inline)) void add(ReducerKind kind, const Captured &c)
    {
        if (kind == ReducerKind::Sum || kind == ReducerKind::Avg) {
            if (c.type == QMetaType::LongLong) {
                ++m_count;
                if (m_real)
                    m_realSum += double(c.bits);
                else
                    m_intSum += c.bits;
                return;
            }
            if (c.type == QMetaType::Double) {
                double x;
                std::memcpy(&x, &c.bits, sizeof x);
                addReal(x);
                return;
            }
        } else if ((kind == ReducerKind::Min || kind == ReducerKind::Max) && m_pick && !m_failed
                   && c.type == QMetaType::LongLong && m_pickType == QMetaType::LongLong) {
            if (kind == ReducerKind::Min ? c.bits < m_pickInt : c.bits > m_pickInt) {
                m_pick = c.value;
                m_pickInt = c.bits;
            }
            return;
        }
        add(kind, c.value, c.type);
    }

    // Whether merging (below) may stand in for adding part's values one by one: for a sum or an
    // average of 64-bit integers the total is exact in any order, and the least or greatest of
    // them is the same value whichever equal one is picked.
    static bool mergesIntegers(ReducerKind kind)
    {
        return kind == ReducerKind::Sum || kind == ReducerKind::Avg || kind == ReducerKind::Min
               || kind == ReducerKind::Max;
    }
    // Adds what part holds as if its values had been added here. This accumulator and part must
    // have seen signed 64-bit integers only.
    void mergeIntegers(ReducerKind kind, const Accumulator &part)
    {
        if (kind == ReducerKind::Sum || kind == ReducerKind::Avg)
            mergeIntegers(part.m_count, part.m_intSum);
        else
            mergeIntegers(kind, IntegerPick{part.m_pickInt, part.m_pick});
    }
    void mergeIntegers(const IntegerSum &part) { mergeIntegers(part.count, part.total128()); }
    // Takes over what a tally of reals holds; this accumulator must not have been given any value.
    void takeReals(const RealSum &part)
    {
        if (part.count == 0)
            return;
        m_count = part.count;
        m_realSum = part.sum;
        m_real = true;
    }
    void mergeIntegers(ReducerKind kind, const IntegerPick &part)
    {
        if (!part.pick)
            return;
        IntegerPick mine{m_pickInt, m_pick};
        mine.add(kind == ReducerKind::Min, part.value, part.pick);
        m_pick = mine.pick;
        m_pickInt = mine.value;
        m_pickType = QMetaType::LongLong;
    }

    // The aggregate of the values added so far (not for Function or Unknown).
    QVariant result(ReducerKind kind) const;

private:
    void addNumber(const QVariant *value, int type)
    {
        switch (type) {
        case QMetaType::LongLong:
            ++m_count;
            if (m_real)
                m_realSum += double(*static_cast<const qint64 *>(value->constData()));
            else
                m_intSum += *static_cast<const qint64 *>(value->constData());
            return;
        case QMetaType::Double:
            addReal(*static_cast<const double *>(value->constData()));
            return;
        case QMetaType::Bool:
        case QMetaType::QString:
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            return;
        default:
            addOtherNumber(value, type);
        }
    }
    void mergeIntegers(qint64 count, Int128 sum)
    {
        m_count += count;
        m_intSum += sum;
    }
    void addOtherNumber(const QVariant *value, int type);
    void addReal(double x)
    {
        ++m_count;
        if (m_real) {
            m_realSum += x;
        } else {
            m_realSum = double(m_intSum) + x;
            m_real = true;
        }
    }
    void addOrdered(bool least, const QVariant *value, int type)
    {
        // The pick's integer is kept here: reading it from its record would miss the cache.
        if (m_pick && type == m_pickType && type == QMetaType::LongLong) {
            const qint64 a = *static_cast<const qint64 *>(value->constData());
            if (least ? a < m_pickInt : a > m_pickInt) {
                m_pick = value;
                m_pickInt = a;
            }
            return;
        }
        addOrderedSlow(least, value, type);
        if (m_pick == value && type == QMetaType::LongLong)
            m_pickInt = *static_cast<const qint64 *>(value->constData());
    }
    void addOrderedSlow(bool least, const QVariant *value, int type);

    __extension__ __int128 m_intSum = 0;
    double m_realSum = 0.0;
    qint64 m_count = 0; // values for count, numbers for sum and avg
    const QVariant *m_pick = nullptr;
    qint64 m_pickInt = 0;
    int m_pickType = QMetaType::UnknownType;
    bool m_real = false;
    bool m_failed = false;
    bool m_unsigned = false; // a 64-bit unsigned integer was added
};

} // namespace corvel::detail
