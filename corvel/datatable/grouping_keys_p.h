#pragma once
// Internal to the grouping engine: hashing and equality of group keys and paths.
//
// Group keys compare by the equality of values (1, 1.0 and true are one key). A real NaN, which
// equals no value, still forms one group with the other NaNs: otherwise every NaN row would open
// a group of its own whose path could never be found again.

#include "corvel/values.h"

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <cmath>
#include <vector>

namespace corvel::detail {

inline int keyType(const QVariant &v) { return v.data_ptr().type().id(); }

inline bool isNaNValue(const QVariant &v)
{
    const int t = keyType(v);
    return (t == QMetaType::Double || t == QMetaType::Float) && std::isnan(v.toDouble());
}

// Agrees with valueHash for every value except NaN, which gets one hash.
inline size_t keyHash(const QVariant &v)
{
    switch (keyType(v)) {
    case QMetaType::QString:
        return qHash(*static_cast<const QString *>(v.constData()), size_t(0));
    case QMetaType::LongLong:
        return qHash(*static_cast<const qint64 *>(v.constData()), size_t(0));
    case QMetaType::Bool:
        return qHash(qint64(*static_cast<const bool *>(v.constData())), size_t(0));
    default:
        if (isNaNValue(v))
            return 0x7ff80000u;
        return valueHash(v);
    }
}

inline bool keyEquals(const QVariant &a, const QVariant &b)
{
    const int ta = keyType(a), tb = keyType(b);
    if (ta == tb) {
        switch (ta) {
        case QMetaType::QString:
            return *static_cast<const QString *>(a.constData())
                   == *static_cast<const QString *>(b.constData());
        case QMetaType::LongLong:
            return *static_cast<const qint64 *>(a.constData())
                   == *static_cast<const qint64 *>(b.constData());
        case QMetaType::Bool:
            return *static_cast<const bool *>(a.constData())
                   == *static_cast<const bool *>(b.constData());
        case QMetaType::QVariantList: {
            const auto &x = *static_cast<const QVariantList *>(a.constData());
            const auto &y = *static_cast<const QVariantList *>(b.constData());
            if (x.size() != y.size())
                return false;
            for (qsizetype i = 0; i < x.size(); ++i) {
                if (!keyEquals(x[i], y[i]))
                    return false;
            }
            return true;
        }
        default:
            break;
        }
    }
    return valuesEqual(a, b) || (isNaNValue(a) && isNaNValue(b));
}

// A text's characters and size, standing for the text, and the group it was found in.
struct TextSlot
{
    const QChar *data = nullptr;
    int size = -1;
    int id = -1;

    bool holds(const QChar *characters, int length) const
    {
        return data == characters && size == length;
    }
};

// Remembers, for the sub-groups of one group, which of them a text's shared characters were last
// found in: rows of one source usually share the data of equal texts, so most rows skip hashing
// and comparing. A group with a handful of sub-groups finds every one of them here.
class ChildTextCache
{
public:
    int find(const QChar *data, int size) const
    {
        for (const TextSlot &slot : m_slots) {
            if (slot.holds(data, size))
                return slot.id;
        }
        return -1;
    }

    // Puts the entry first, dropping the oldest.
    void insert(const QChar *data, int size, int id)
    {
        for (size_t w = kWays - 1; w > 0; --w)
            m_slots[w] = m_slots[w - 1];
        m_slots[0] = TextSlot{data, size, id};
    }

private:
    static constexpr size_t kWays = 4;

    TextSlot m_slots[kWays];
};

// Remembers which outermost group a text's shared characters were last found in, one slot per
// text: rows of one source mostly share the characters of equal texts, so most rows then skip
// hashing and comparing. It grows with the groups, so that a hundred thousand of them still
// mostly find their own slot.
class OutermostTextCache
{
public:
    OutermostTextCache() : m_slots(size_t(1) << kFirstBits) {}

    int find(const QChar *data, int size) const
    {
        const TextSlot &slot = m_slots[slotOf(data)];
        return slot.holds(data, size) ? slot.id : -1;
    }
    void prefetch(const QChar *data) const { __builtin_prefetch(m_slots.data() + slotOf(data)); }

    void insert(const QChar *data, int size, int id, qsizetype groups)
    {
        if (size_t(groups) * 4 > m_slots.size() && m_bits < kLastBits) {
            // Forgetting is allowed: the slots only save lookups.
            m_bits += 2;
            m_slots.assign(size_t(1) << m_bits, TextSlot());
        }
        m_slots[slotOf(data)] = TextSlot{data, size, id};
    }

private:
    static constexpr unsigned kFirstBits = 12;
    static constexpr unsigned kLastBits = 20;

    size_t slotOf(const QChar *data) const
    {
        return size_t(((quintptr(data) >> 3) * 0x9e3779b97f4a7c15ull) >> (64 - m_bits));
    }

    std::vector<TextSlot> m_slots;
    unsigned m_bits = kFirstBits;
};

struct PathHash
{
    size_t operator()(const QVariantList &path) const
    {
        size_t h = size_t(path.size());
        for (const QVariant &item : path)
            h = h * 1000003u ^ keyHash(item);
        return h;
    }
};

struct PathEquals
{
    bool operator()(const QVariantList &a, const QVariantList &b) const
    {
        if (a.size() != b.size())
            return false;
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (!keyEquals(a[i], b[i]))
                return false;
        }
        return true;
    }
};

} // namespace corvel::detail
