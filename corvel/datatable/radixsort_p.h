#pragma once
// Internal: a stable least-significant-digit radix sort by order-preserving 64-bit keys, for
// sorting a million rows by a number column in a few passes over a flat array.

#include <QtGlobal>

#include <array>
#include <bit>
#include <cstddef>
#include <utility>

namespace corvel::detail {

// Unsigned keys whose order is the numeric order.
inline quint64 radixKey(double value)
{
    if (value == 0)
        value = 0.0; // -0.0 equals 0.0 and must keep its place among equal keys
    const quint64 bits = std::bit_cast<quint64>(value);
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}

// The real that radixKey(double) turned into key.
inline double realOfRadixKey(quint64 key)
{
    return std::bit_cast<double>((key >> 63) ? key & ~(quint64(1) << 63) : ~key);
}

inline quint64 radixKey(qint64 value)
{
    return quint64(value) ^ (quint64(1) << 63);
}

// The bits on which a set of keys differ, gathered while the keys are made.
struct RadixKeyBits
{
    quint64 allOnes = ~quint64(0);
    quint64 anyOnes = 0;

    void add(quint64 key)
    {
        allOnes &= key;
        anyOnes |= key;
    }
    quint64 varying() const { return anyOnes & ~allOnes; } // none before the first key
};

// A key and what moves with it; a plain quint64 is a key that carries its payload in its own bits.
template<typename Payload>
struct RadixItem
{
    quint64 key;
    Payload payload;
};

inline quint64 radixKeyOf(quint64 word)
{
    return word;
}

template<typename Payload>
quint64 radixKeyOf(const RadixItem<Payload> &item)
{
    return item.key;
}

// Sorts items[0, n) on the key bits set in varying, keeping the order of items equal on them, and
// answers where the sorted items are: items itself or spare, room for n more. n is below 2^32;
// outside varying every key must have the same bits. Only those bits are sorted on, in as few
// digits of at most 11 bits as they need (prices that share their low mantissa bits take two
// passes, not six); a digit on which every key agrees costs no move.
template<typename Item>
Item *stableRadixSort(Item *items, Item *spare, std::size_t n, quint64 varying)
{
    constexpr int maxDigitBits = 11;
    constexpr int maxPasses = (64 + maxDigitBits - 1) / maxDigitBits;
    if (n < 2 || varying == 0)
        return items;
    const int low = std::countr_zero(varying);
    const int width = 64 - std::countl_zero(varying) - low;
    const int passes = (width + maxDigitBits - 1) / maxDigitBits;
    const int digitBits = (width + passes - 1) / passes;
    const quint64 mask = (quint64(1) << digitBits) - 1;

    std::array<std::array<quint32, std::size_t(1) << maxDigitBits>, maxPasses> counts{};
    for (std::size_t i = 0; i < n; ++i) {
        const quint64 key = radixKeyOf(items[i]) >> low;
        for (int p = 0; p < passes; ++p)
            ++counts[std::size_t(p)][(key >> (p * digitBits)) & mask];
    }
    for (int p = 0; p < passes; ++p) {
        auto &count = counts[std::size_t(p)];
        const int shift = low + p * digitBits;
        if (count[(radixKeyOf(items[0]) >> shift) & mask] == n)
            continue; // every key has this digit
        std::size_t offset = 0;
        for (std::size_t d = 0; d <= mask; ++d) {
            const quint32 here = count[d];
            count[d] = quint32(offset);
            offset += here;
        }
        for (std::size_t i = 0; i < n; ++i) {
            const Item &item = items[i];
            spare[count[(radixKeyOf(item) >> shift) & mask]++] = item;
        }
        std::swap(items, spare);
    }
    return items;
}

} // namespace corvel::detail
