#pragma once
// Internal to the grouping engine: folds the values of the AggregateSpec's columns into their
// groups, a block of rows at a time, in the order the rows are handed over (row order in a
// build, outline order in a refresh).
//
// While a column's blocks hold one type that suits its reducer, its values go to compact tallies
// per group: exact integer sums and picks for the innermost groups only (the outer groups take
// theirs from their sub-groups at the end, which integers allow in any order), real sums for every
// level in the order handed over. At the first block of another type the tallies are handed to
// the general accumulators, which take every value from then on.

#include "corvel/datatable/columnblock_p.h"
#include "corvel/datatable/grouping_tree_p.h"

#include <functional>
#include <memory>
#include <vector>

namespace corvel::detail {

// A least or greatest 64-bit integer as an unsigned word whose greatest is the pick and whose
// zero picks nothing (the word of the largest integer for a least, of the smallest for a
// greatest), so that zero-filled tallies start empty.
inline quint64 encodePick(bool least, qint64 value)
{
    const quint64 ordered = quint64(value) ^ (quint64(1) << 63);
    return least ? ~ordered : ordered;
}
inline qint64 decodePick(bool least, quint64 word)
{
    return qint64((least ? ~word : word) ^ (quint64(1) << 63));
}

// The same in 32 bits, for values strictly within the 32-bit range (whose words are never zero).
inline quint32 encodeNarrowPick(bool least, qint64 value)
{
    const quint32 ordered = quint32(qint32(value)) ^ (quint32(1) << 31);
    return least ? ~ordered : ordered;
}
inline qint64 decodeNarrowPick(bool least, quint32 word)
{
    return qint32((least ? ~word : word) ^ (quint32(1) << 31));
}

// The columns an entry reads, and where the reader holds each: the folded and function entries.
struct SpecColumns
{
    QStringList keys;
    std::vector<int> readAt; // per AggregateSpec entry, or -1

    // first: columns the reader holds before them (a build's group keys).
    SpecColumns(const SpecPlan &plan, const AggregateSpec &spec, QStringList first = {})
        : keys(std::move(first)), readAt(plan.kinds.size(), -1)
    {
        for (size_t j = 0; j < plan.kinds.size(); ++j) {
            const ReducerKind kind = plan.kinds[j];
            if (kind != ReducerKind::Count && kind != ReducerKind::Unknown) {
                readAt[j] = int(keys.size());
                keys.append(spec.entries()[qsizetype(j)].first);
            }
        }
    }

    // Per AggregateSpec entry, its column among staged (the reader's blocks), or nullptr.
    std::vector<const ColumnBlock *> columnsIn(const std::vector<ColumnBlock> &staged) const
    {
        std::vector<const ColumnBlock *> columns(readAt.size(), nullptr);
        for (size_t j = 0; j < readAt.size(); ++j) {
            if (readAt[j] >= 0)
                columns[j] = &staged[size_t(readAt[j])];
        }
        return columns;
    }
};

class AggregateFold
{
public:
    // capacity: the most groups there will be.
    AggregateFold(const SpecPlan &plan, int levels, size_t capacity);

    // How many rows an innermost group has been handed before the current block.
    using RowsSoFar = std::function<qint64(qint32)>;

    // Adds rows 0 .. rowCount - 1 of a block: columns[j] is the block column of AggregateSpec
    // entry j (nullptr for one that reads no values), chain holds per row the ids of its group at
    // every level, and tree's first groupCount groups exist.
    void addBlock(const ColumnBlock *const *columns, const qint32 *chain, qsizetype rowCount,
                  const Tree &tree, const RowsSoFar &rowsSoFar);

    // The figures of tree's groups. Function entries get a column of none values, for
    // evaluate() to fill.
    std::shared_ptr<Figures> finish(const Tree &tree);

    // The values handed to application functions, per group and function.
    const QVariantList &functionValues(qint32 group, int slot) const
    {
        return m_lists[size_t(group) * size_t(m_functionCount) + size_t(slot)];
    }

private:
    enum class Tally : char { Undecided, Integers, Reals, None };
    // A tally holds no count: while it lasts, every row of a group brought a number.
    struct Entry
    {
        int j = 0;
        ReducerKind kind = ReducerKind::Unknown;
        Tally tally = Tally::Undecided;
        ReservedArray<qint64> sums;
        // What every sum of the entry stays within: the magnitudes of the values so far added
        // up. A tally of 64-bit sums holds while this stays below 2^63.
        quint64 bound = 0;
        ReservedArray<quint64> picks; // see encodePick()
        // The integer tallies in 32 bits while every sum (bound) and every pick fits: less
        // fresh memory per group. Widened to 64 bits once one does not.
        bool narrow = true;
        ReservedArray<qint32> narrowSums;
        ReservedArray<quint32> narrowPicks;
        ReservedArray<double> reals;
        ReservedArray<Accumulator> accs;
        // The integers picked before the tally was handed to the accumulators, which point to
        // their picks.
        ReservedArray<QVariant> handedPicks;
    };

    void addEntry(Entry &entry, const ColumnBlock &column, const qint32 *chain,
                  qsizetype rowCount, const Tree &tree, const RowsSoFar &rowsSoFar);
    void settle(Entry &entry, const Tree &tree, const RowsSoFar &rowsSoFar);
    void widen(Entry &entry);
    void addIntegers(Entry &entry, const ColumnBlock &column, const qint32 *chain,
                     qsizetype rowCount, size_t groups);

    const SpecPlan &m_plan;
    int m_levels;
    size_t m_capacity;
    int m_functionCount;
    std::vector<Entry> m_entries; // the folded AggregateSpec entries
    std::vector<QVariantList> m_lists;
};

// Runs the application functions (and meets the unknown names) of every group, each group before
// its sub-groups, storing the functions' answers in figures; counts the groups completed in post
// order as it goes, so that after an error tree.completed tells which are in the engine's map.
void evaluateBuild(Tree &tree, const SpecPlan &plan, const AggregateSpec &spec,
                   const AggregateFold &fold, Figures &figures);

} // namespace corvel::detail
