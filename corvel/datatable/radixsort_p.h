#pragma once
// Internal: a stable least-significant-digit radix sort of numbers by order-preserving 64-bit
// keys, for sorting a million rows by a number column in a few passes over a flat array.

#include <QtGlobal>

#include <array>
#include <bit>
#include <vector>

namespace corvel::detail {

struct RadixItem
{
    quint64 key;
    quint32 position;
};

// Unsigned keys whose order is the numeric order.
inline quint64 radixKey(double value)
{
    if (value == 0)
        value = 0.0; // -0.0 equals 0.0 and must keep its place among equal keys
    const quint64 bits = std::bit_cast<quint64>(value);
    return (bits >> 63) ? ~bits : bits | (quint64(1) << 63);
}

inline quint64 radixKey(qint64 value)
{
    return quint64(value) ^ (quint64(1) << 63);
}

// Sorts by key, keeping the order of equal keys. Digits on which every key agrees cost one
// counting pass and no move.
inline void stableRadixSort(std::vector<RadixItem> &items)
{
    constexpr int digitBits = 11;
    constexpr int buckets = 1 << digitBits;
    constexpr int passes = (64 + digitBits - 1) / digitBits;
    std::vector<std::array<quint32, buckets>> counts(passes);
    for (auto &c : counts)
        c.fill(0);
    for (const RadixItem &item : items) {
        for (int p = 0; p < passes; ++p)
            ++counts[size_t(p)][(item.key >> (p * digitBits)) & (buckets - 1)];
    }
    std::vector<RadixItem> buffer(items.size());
    const quint32 n = quint32(items.size());
    for (int p = 0; p < passes; ++p) {
        auto &count = counts[size_t(p)];
        bool trivial = false;
        for (quint32 c : count) {
            if (c == n) {
                trivial = true;
                break;
            }
            if (c != 0)
                break;
        }
        if (trivial || n == 0)
            continue;
        quint32 offset = 0;
        for (quint32 &c : count) {
            const quint32 here = c;
            c = offset;
            offset += here;
        }
        const int shift = p * digitBits;
        for (const RadixItem &item : items)
            buffer[count[(item.key >> shift) & (buckets - 1)]++] = item;
        items.swap(buffer);
    }
}

} // namespace corvel::detail
