#pragma once
// Internal to the pivot transform: the distinct safe keys of one key's values, numbered in order
// of first appearance, and their safe-key order.
//
// A value is numbered without building its text form wherever its bits tell it apart: a text by
// the address and size of its characters (the rows of one source share the characters of equal
// texts), an integer by its value. A text that spells an integer the way the integer's text form
// does ("12", not "012" or "+12") has that integer's safe key, so it is numbered with the
// integers; every other value is numbered by its text form.

#include "corvel/datatable/reducer_p.h"
#include "corvel/datatable/pivot_heaparray_p.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

namespace corvel::detail {

class SafeKeyIds
{
public:
    // At most maxValues values are numbered; it sizes the table of integers looked up by value.
    explicit SafeKeyIds(qsizetype maxValues);

    // The id of a key cell read by readColumnBlock(): for a text, bits and column give the
    // address and size of its characters.
    int idOf(const Accumulator::Captured &cell)
    {
        if (cell.type == QMetaType::QString && cell.column >= 0) {
            const QChar *data = textData(cell);
            for (size_t s = textSlotOf(data);; s = (s + 1) & m_textMask) {
                const TextSlot &slot = m_textSlots[s];
                if (slot.data == data && slot.size == cell.column)
                    return slot.id;
                if (slot.size < 0)
                    return newText(cell);
            }
        }
        if (cell.type == QMetaType::LongLong && quint64(cell.bits) < m_byValueReady) {
            const int id = m_byValue[size_t(cell.bits)] - 1;
            if (id >= 0)
                return id;
        }
        return otherId(cell);
    }

    // Asks for the memory that idOf(cell) reads first (for a cell a few rows ahead). Inlined on
    // purpose: a function whose only effect is a prefetch counts as having none and is dropped.
    __attribute__((always_inline)) void prefetch(const Accumulator::Captured &cell) const
    {
        if (cell.type == QMetaType::QString)
            __builtin_prefetch(m_textSlots.data() + textSlotOf(textData(cell)));
        else if (cell.type == QMetaType::LongLong && quint64(cell.bits) < m_byValueReady)
            __builtin_prefetch(m_byValue.data() + cell.bits);
    }

    int count() const { return int(m_kinds.size()); }
    bool isNone(int id) const { return m_kinds[size_t(id)] == Kind::None; }
    // The text of the id's safe key.
    QString text(int id) const;
    // The ids in safe-key order.
    std::vector<int> sortedIds() const;

private:
    enum class Kind : quint8 { None, Integer, Text };
    struct TextSlot
    {
        const QChar *data = nullptr;
        int size = -1; // -1: empty
        int id = -1;
    };
    struct IntegerSlot
    {
        qint64 value = 0;
        int id = -1; // -1: empty
    };

    static const QChar *textData(const Accumulator::Captured &cell)
    {
        return reinterpret_cast<const QChar *>(quintptr(cell.bits));
    }
    size_t textSlotOf(const QChar *data) const
    {
        return size_t(((quintptr(data) >> 3) * 0x9e3779b97f4a7c15ull) >> m_textShift);
    }

    int newText(const Accumulator::Captured &cell);
    int otherId(const Accumulator::Captured &cell);
    int integerId(qint64 value);
    int textId(const QString &text);
    int add(Kind kind, qint64 value);
    std::vector<int> integersInTextOrder() const;

    // The ids of texts by the address and size of their characters (open addressing).
    std::vector<TextSlot> m_textSlots;
    size_t m_textMask = 0;
    int m_textShift = 0;
    size_t m_textSlotsUsed = 0;
    // The ids of integers 0 .. size - 1 by value, plus one (0: not met), in room for twice as
    // many integers as there are values; larger and negative integers are in m_integerSlots.
    // The room is zeroed a stretch at a time, up to m_byValueReady, as values reach it: fresh
    // memory that is read before it is written would be faulted in twice.
    HeapArray<int> m_byValue;
    size_t m_byValueReady = 0;
    qint64 m_byValueMost = -1;
    std::vector<IntegerSlot> m_integerSlots;
    size_t m_integerSlotsUsed = 0;
    // Texts that spell no integer, by content.
    QHash<QString, int> m_texts;
    QHash<quint64, int> m_reals;
    int m_bools[2] = {-1, -1};
    int m_none = -1;
    // Per id: its kind and, for an integer, its value; for a text, its place in m_textList.
    std::vector<Kind> m_kinds;
    std::vector<qint64> m_values;
    QStringList m_textList;
};

} // namespace corvel::detail
