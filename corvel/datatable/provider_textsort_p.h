#pragma once
// Internal: a stable sort of texts in code point order by radix passes over short prefix keys,
// for sorting a million rows by a text column without a comparison that chases two texts through
// memory for every step. The rows are radix-sorted by the key of their texts' first few units,
// then each run of rows whose keys agree by the next few, and so on until a run is one text;
// short runs are finished by insertion.

#include "corvel/datatable/radixsort_p.h"
#include "corvel/values.h"

#include <QStringView>

#include <cstring>
#include <vector>

namespace corvel::detail {

// A text of the sort column and the position of its row.
struct SortedText
{
    const char16_t *units;
    quint32 size;
    quint32 position;
};

using TextSortItem = RadixItem<SortedText>;

// A unit shifted so that the order of units is the code point order (as compareTexts has it):
// surrogates go above U+E000..U+FFFF.
inline quint32 codePointOrderUnit(char16_t unit)
{
    if (unit < 0xD800)
        return unit;
    return unit >= 0xE000 ? quint32(unit - 0x800) : quint32(unit + 0x2000);
}

// A prefix key holds a few units of a text from an offset on, the first one highest, each as its
// shifted value plus one in a field of its own; a field past the end of the text is zero, so that
// a text sorts before the longer ones it begins. Narrow keys hold seven units below U+01FF (Latin
// texts, mostly) in fields of 9 bits, wide keys three of any units in fields of 17 bits. Two
// texts that agree before the offset compare as their keys do, unless the keys are equal and
// their last fields are set: then the texts agree on the key's units and may go on.
struct TextKeyFormat
{
    quint32 units;
    int fieldBits;
    quint32 limit; // units of this value and above do not fit
};

constexpr TextKeyFormat kNarrowTextKey{7, 9, 0x1FF};
constexpr TextKeyFormat kWideTextKey{3, 17, 0x10000};

// The key of text's units from offset on, or ~0 if a unit does not fit the format.
inline quint64 textPrefixKey(const SortedText &text, quint32 offset, const TextKeyFormat &format)
{
    const quint32 rest = text.size - offset;
    const quint32 units = rest < format.units ? rest : format.units;
    const char16_t *unit = text.units + offset;
    quint64 key = 0;
    int shift = int(format.units) * format.fieldBits;
    for (quint32 k = 0; k < units; ++k) {
        const quint32 shifted = codePointOrderUnit(unit[k]);
        if (shifted >= format.limit)
            return ~quint64(0);
        shift -= format.fieldBits;
        key |= quint64(shifted + 1) << shift;
    }
    return key;
}

// Whether texts whose keys are equal to key may go on past its units.
inline bool textKeyFull(quint64 key, const TextKeyFormat &format)
{
    return (key & ((quint64(1) << format.fieldBits) - 1)) != 0;
}

// Sorts items[0, count) by their texts from offset on, where they all agree before it, keeping
// the order of equal texts in both directions.
inline void insertionSortTexts(TextSortItem *items, size_t count, quint32 offset, bool ascending)
{
    const auto rest = [offset](const TextSortItem &item) {
        return QStringView(item.payload.units + offset, item.payload.size - offset);
    };
    for (size_t i = 1; i < count; ++i) {
        const TextSortItem item = items[i];
        const QStringView text = rest(item);
        size_t j = i;
        while (j > 0) {
            const int order = compareTexts(text, rest(items[j - 1]));
            if (ascending ? order >= 0 : order <= 0)
                break;
            items[j] = items[j - 1];
            --j;
        }
        items[j] = item;
    }
}

// Sorts items[0, count) stably by their texts in code point order, ascending or descending, and
// leaves them in items; spare is room for count more. count is below 2^32.
inline void stableTextSort(TextSortItem *items, TextSortItem *spare, size_t count, bool ascending)
{
    // Below this many rows a run costs less by insertion than by another key pass and its counts.
    constexpr size_t insertionRun = 32;
    // Descending keys are complemented: the radix sort stays stable and ascending.
    const quint64 direction = ascending ? 0 : ~quint64(0);

    // Rows [begin, end) agree on their units before offset; they lie in spare where inSpare.
    struct Run
    {
        size_t begin;
        size_t end;
        quint32 offset;
        bool inSpare;
    };
    // The runs still to sort, the leftmost last; a finished run is back in items.
    std::vector<Run> pending{Run{0, count, 0, false}};
    const auto finish = [&](TextSortItem *sorted, size_t begin, size_t end, bool inSpare) {
        if (inSpare)
            std::memcpy(static_cast<void *>(items + begin), sorted, (end - begin) * sizeof(TextSortItem));
    };
    while (!pending.empty()) {
        const Run run = pending.back();
        pending.pop_back();
        TextSortItem *here = (run.inSpare ? spare : items) + run.begin;
        TextSortItem *other = (run.inSpare ? items : spare) + run.begin;
        const size_t n = run.end - run.begin;
        if (n < insertionRun) {
            insertionSortTexts(here, n, run.offset, ascending);
            finish(here, run.begin, run.end, run.inSpare);
            continue;
        }
        // Texts are apart from each other in memory: ask for the ones a few rows ahead.
        constexpr size_t ahead = 8;
        RadixKeyBits bits;
        bool oneText = true; // every row holds the same shared text
        TextKeyFormat format = kNarrowTextKey;
        for (size_t i = 0; i < n; ++i) {
            if (i + ahead < n)
                __builtin_prefetch(here[i + ahead].payload.units + run.offset);
            const SortedText &text = here[i].payload;
            oneText = oneText && text.units == here[0].payload.units && text.size == here[0].payload.size;
            quint64 key = textPrefixKey(text, run.offset, format);
            if (key == ~quint64(0)) { // a unit beyond the narrow keys: the run takes wide ones
                format = kWideTextKey;
                bits = {};
                for (size_t j = 0; j < i; ++j) {
                    here[j].key = direction ^ textPrefixKey(here[j].payload, run.offset, format);
                    bits.add(here[j].key);
                }
                key = textPrefixKey(text, run.offset, format);
            }
            here[i].key = direction ^ key;
            bits.add(here[i].key);
        }
        if (oneText) {
            finish(here, run.begin, run.end, run.inSpare);
            continue;
        }
        TextSortItem *sorted = stableRadixSort(here, other, n, bits.varying());
        const bool sortedInSpare = run.inSpare != (sorted == other);
        // The rows of one key make a run of the next units, or are done where their texts end;
        // pushed from the right so that runs are taken left to right.
        for (size_t end = n; end > 0;) {
            const quint64 key = sorted[end - 1].key;
            size_t begin = end - 1;
            while (begin > 0 && sorted[begin - 1].key == key)
                --begin;
            if (end - begin > 1 && textKeyFull(direction ^ key, format))
                pending.push_back(Run{run.begin + begin, run.begin + end, run.offset + format.units, sortedInSpare});
            else
                finish(sorted + begin, run.begin + begin, run.begin + end, sortedInSpare);
            end = begin;
        }
    }
}

} // namespace corvel::detail
