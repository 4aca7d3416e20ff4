// Folding the aggregates of the groups: the tallies and accumulators fed block by block, the
// figures they leave, the application functions run group by group, and the refresh that feeds
// the rows again in outline order.
#include "corvel/datatable/grouping_fold_p.h"

#include "corvel/datatable/columnreader_p.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace corvel::detail {

namespace {

bool bySum(ReducerKind kind) { return kind == ReducerKind::Sum || kind == ReducerKind::Avg; }

} // namespace

// ---- the fold ----

AggregateFold::AggregateFold(const SpecPlan &plan, int levels, size_t capacity)
    : m_plan(plan), m_levels(levels), m_capacity(capacity),
      m_functionCount(int(plan.functions.size())), m_entries(plan.folded.size())
{
    for (size_t f = 0; f < plan.folded.size(); ++f) {
        m_entries[f].j = plan.folded[f];
        m_entries[f].kind = plan.kinds[size_t(plan.folded[f])];
    }
}

// Both ends of the 32-bit range are left out, so 2147483646 passes and 2147483647 does not: a zero
// word stands for no pick yet, which takes one code away from the values. An empty block passes.
bool withinNarrowPicks(const Accumulator::Captured *cells, qsizetype rowCount)
{
    qint64 least = std::numeric_limits<qint64>::max();
    qint64 greatest = std::numeric_limits<qint64>::min();
    for (qsizetype r = 0; r < rowCount; ++r) {
        least = std::min(least, cells[r].bits);
        greatest = std::max(greatest, cells[r].bits);
    }
    return least > std::numeric_limits<qint32>::min() && greatest < std::numeric_limits<qint32>::max();
}

// Moves a 32-bit tally over to 64 bits, keeping what it has gathered; a second call does nothing.
// An array not yet begun has no capacity and is left for addIntegers to make at the wider size.
void AggregateFold::widen(Entry &entry)
{
    if (!entry.narrow)
        return;
    entry.narrow = false;
    if (entry.narrowSums.capacity()) {
        entry.sums = ReservedArray<qint64>(m_capacity);
        entry.sums.growZeroed(entry.narrowSums.size());
        std::copy(entry.narrowSums.begin(), entry.narrowSums.end(), entry.sums.begin());
    }
    if (entry.narrowPicks.capacity()) {
        const bool least = entry.kind == ReducerKind::Min;
        entry.picks = ReservedArray<quint64>(m_capacity);
        entry.picks.growZeroed(entry.narrowPicks.size());
        for (size_t g = 0; g < entry.narrowPicks.size(); ++g) {
            // The two widths code a value differently, so each pick is decoded and coded anew; a
            // zero word, no pick yet, stays zero.
            if (const quint32 word = entry.narrowPicks[g])
                entry.picks[g] = encodePick(least, decodeNarrowPick(least, word));
        }
    }
    entry.narrowSums = {};
    entry.narrowPicks = {};
}

void AggregateFold::addIntegers(Entry &entry, const ColumnBlock &column, const qint32 *chain,
                                qsizetype rowCount, size_t groups)
{
    const size_t levels = size_t(m_levels);
    // The innermost groups only: the others add theirs up at the end.
    const qint32 *innermost = chain + (levels - 1);
    const Accumulator::Captured *cells = column.cells;
    // The array is reserved once for the fold's whole capacity and grows with zeros as blocks
    // bring new groups; zero is the start for sums and picks alike.
    auto tally = [&](auto &array, auto add) {
        if (!array.capacity())
            array = std::decay_t<decltype(array)>(m_capacity);
        array.growZeroed(groups);
        auto *words = array.data();
        for (qsizetype r = 0; r < rowCount; ++r)
            add(words[innermost[size_t(r) * levels]], cells[r].bits);
    };
    // addEntry has already added this block to the bound, so a tally is widened before a value
    // could overflow it. Blocks of 1000 rows with values up to 1000 add 1000000 each: 2147 of them
    // stay narrow, the next one widens.
    if (bySum(entry.kind)) {
        // The bound holds every sum: below 2^31 they all fit in 32 bits.
        if (entry.bound >= (quint64(1) << 31))
            widen(entry);
        if (entry.narrow)
            tally(entry.narrowSums, [](qint32 &sum, qint64 v) { sum += qint32(v); });
        else
            tally(entry.sums, [](qint64 &sum, qint64 v) { sum += v; });
        return;
    }
    const bool least = entry.kind == ReducerKind::Min;
    if (!withinNarrowPicks(cells, rowCount))
        widen(entry);
    if (entry.narrow) {
        // The larger word wins for Min as for Max, the coding being turned round for Min, and any
        // value beats the zero of no pick.
        tally(entry.narrowPicks, [least](quint32 &pick, qint64 v) {
            pick = std::max(pick, encodeNarrowPick(least, v));
        });
    } else {
        tally(entry.picks, [least](quint64 &pick, qint64 v) {
            pick = std::max(pick, encodePick(least, v));
        });
    }
}

// Gives up a plain tally in the middle of the fold and carries what it holds over into
// accumulators, which take every later block. It must run before the current block is added,
// because rowsSoFar counts the rows of earlier blocks.
void AggregateFold::settle(Entry &entry, const Tree &tree, const RowsSoFar &rowsSoFar)
{
    widen(entry);
    const Tally was = entry.tally;
    entry.tally = Tally::None;
    if (was != Tally::Integers && was != Tally::Reals)
        return;
    const size_t groups = size_t(tree.groupCount());
    // The rows each group was handed so far: the innermost groups' added up their ancestors.
    std::vector<qint64> rows(groups, 0);
    for (size_t g = groups; g-- > 0;) {
        if (tree.innermost(qint32(g)))
            rows[g] = rowsSoFar(qint32(g));
        if (const qint32 p = tree.parentOf(g); p >= 0)
            rows[size_t(p)] += rows[g];
    }
    entry.accs = ReservedArray<Accumulator>(m_capacity);
    entry.accs.growZeroed(groups);
    if (was == Tally::Reals) {
        // Real sums were kept at every level, so no merging upward is needed. Groups new in this
        // block lie past the end of reals and keep their zeroed accumulators.
        for (size_t g = 0; g < entry.reals.size(); ++g)
            entry.accs[g].takeReals(RealSum{rows[g], entry.reals[g]});
    } else {
        const bool least = entry.kind == ReducerKind::Min;
        if (!bySum(entry.kind)) {
            // The accumulators are handed pointers to these values, so the array gets its full
            // size first and is kept until finish has read the results.
            entry.handedPicks = ReservedArray<QVariant>(groups);
            for (size_t g = 0; g < groups; ++g)
                entry.handedPicks.emplace_back();
        }
        for (size_t g = 0; g < groups; ++g) {
            // A group first met in the current block has no rows yet and may lie past the end of
            // picks, so it is skipped before its pick is read.
            if (!tree.innermost(qint32(g)) || rows[g] == 0)
                continue;
            Accumulator &acc = entry.accs[g];
            if (bySum(entry.kind)) {
                const qint64 total = g < entry.sums.size() ? entry.sums[g] : 0;
                // The total goes in as its low 64 bits and a high part that repeats the sign: -5
                // becomes 2^64 - 5 with -1 above it.
                acc.mergeIntegers(IntegerSum{rows[g], quint64(total), total < 0 ? -1 : 0});
            } else {
                const qint64 value = decodePick(least, entry.picks[g]);
                entry.handedPicks[g] = QVariant(value);
                acc.mergeIntegers(entry.kind, IntegerPick{value, &entry.handedPicks[g]});
            }
            for (qint32 p = tree.parentOf(g); p >= 0; p = tree.parentOf(size_t(p)))
                entry.accs[size_t(p)].mergeIntegers(entry.kind, acc);
        }
    }
    entry.sums = {};
    entry.picks = {};
    entry.reals = {};
}

void AggregateFold::addEntry(Entry &entry, const ColumnBlock &column, const qint32 *chain,
                             qsizetype rowCount, const Tree &tree, const RowsSoFar &rowsSoFar)
{
    const size_t groups = size_t(tree.groupCount());
    const size_t levels = size_t(m_levels);
    const int *ids = reinterpret_cast<const int *>(chain);
    const int type = column.uniformType;
    // The first block decides how the entry is tallied: Sum or Avg over Double is kept as plain
    // reals, for instance, while Min over Double goes to accumulators.
    if (entry.tally == Tally::Undecided) {
        if (type == QMetaType::LongLong && Accumulator::mergesIntegers(entry.kind))
            entry.tally = Tally::Integers;
        else if (type == QMetaType::Double && bySum(entry.kind))
            entry.tally = Tally::Reals;
        else
            entry.tally = Tally::None;
    }
    const Accumulator::Captured *cells = column.cells;
    bool fits = true;
    if (entry.tally == Tally::Integers && type == QMetaType::LongLong && bySum(entry.kind)) {
        // The sums stay exact in 64 bits while no sum can leave them.
        quint64 largest = 0;
        for (qsizetype r = 0; r < rowCount; ++r) {
            const qint64 v = cells[r].bits;
            // Negating as unsigned also works for the least qint64, whose size 2^63 then fails the
            // test below.
            largest = std::max(largest, v < 0 ? quint64(0) - quint64(v) : quint64(v));
        }
        const quint64 limit = quint64(1) << 63;
        // Divides instead of multiplying, so the test itself cannot overflow. With 1000 rows of
        // values up to 10^15 a block adds 10^18 to the bound: nine blocks fit, and at the tenth
        // there is room for 223 rows, fewer than 1000. The 1 avoids dividing by zero when the
        // block holds zeros alone.
        fits = largest < limit
               && quint64(rowCount) <= (limit - 1 - entry.bound) / std::max<quint64>(largest, 1);
        if (fits)
            entry.bound += largest * quint64(rowCount);
    }
    // A plain tally is left for good when a block has another type or could overflow the sums;
    // this block then goes through the accumulators below.
    if ((entry.tally == Tally::Integers && (type != QMetaType::LongLong || !fits))
        || (entry.tally == Tally::Reals && type != QMetaType::Double)) {
        settle(entry, tree, rowsSoFar);
    }
    switch (entry.tally) {
    case Tally::Integers:
        addIntegers(entry, column, chain, rowCount, groups);
        return;
    case Tally::Reals: {
        if (!entry.reals.capacity())
            entry.reals = ReservedArray<double>(m_capacity);
        entry.reals.growZeroed(groups);
        double *reals = entry.reals.data();
        // Every level in the order handed over: a real sum depends on it.
        for (qsizetype r = 0; r < rowCount; ++r) {
            double x;
            std::memcpy(&x, &cells[r].bits, sizeof x);
            const int *rowIds = ids + size_t(r) * levels;
            for (size_t d = 0; d < levels; ++d)
                reals[rowIds[d]] += x;
        }
        return;
    }
    case Tally::Undecided:
    case Tally::None:
        // finish reads the accumulators without adding them up, so foldColumn gets the ids of all
        // levels here.
        if (!entry.accs.capacity())
            entry.accs = ReservedArray<Accumulator>(m_capacity);
        entry.accs.growZeroed(groups);
        foldColumn(entry.kind, column, ids, levels, rowCount, entry.accs.data(), 1);
    }
}

// Feeds one block to every tally and, for functions, appends each row's value to the list of its
// group at every level. The chain's ids must be below the tree's group count, and rowsSoFar must
// leave this block out.
void AggregateFold::addBlock(const ColumnBlock *const *columns, const qint32 *chain,
                             qsizetype rowCount, const Tree &tree, const RowsSoFar &rowsSoFar)
{
    for (Entry &entry : m_entries)
        addEntry(entry, *columns[entry.j], chain, rowCount, tree, rowsSoFar);
    if (m_functionCount == 0)
        return;
    const size_t levels = size_t(m_levels);
    // The lists lie group by group: with 2 functions, slot 1 of group 3 is list 7. New groups go
    // on at the end, so lists already begun keep their index.
    m_lists.resize(size_t(tree.groupCount()) * size_t(m_functionCount));
    for (int j : m_plan.functions) {
        const ColumnBlock &column = *columns[j];
        const size_t slot = size_t(m_plan.functionSlot[size_t(j)]);
        for (qsizetype r = 0; r < rowCount; ++r) {
            const qint32 *rowIds = chain + size_t(r) * levels;
            // A row without a value still adds an empty one, so that a list is as long as its
            // group has rows.
            const QVariant *value = column.cells[r].value;
            for (size_t d = 0; d < levels; ++d)
                m_lists[size_t(rowIds[d]) * size_t(m_functionCount) + slot].append(
                    value ? *value : QVariant());
        }
    }
}

// Ends the fold: the tallies are moved out, so no block may follow, while the lists for the
// functions stay readable for evaluateGroup.
std::shared_ptr<Figures> AggregateFold::finish(const Tree &tree)
{
    const size_t groups = size_t(tree.groupCount());
    auto figures = std::make_shared<Figures>();
    figures->columns.resize(m_plan.kinds.size());
    for (size_t j = 0; j < m_plan.kinds.size(); ++j) {
        AggregateColumn &column = figures->columns[j];
        column.kind = m_plan.kinds[j];
        if (column.kind == ReducerKind::Count)
            column.form = AggregateColumn::Form::Counts;
        if (column.kind == ReducerKind::Function) {
            // Filled with empty values now, because evaluateGroup assigns by index; a group whose
            // function is not run keeps the empty one.
            column.values = ReservedArray<QVariant>(groups);
            for (size_t g = 0; g < groups; ++g)
                column.values.emplace_back();
        }
    }
    for (Entry &entry : m_entries) {
        AggregateColumn &column = figures->columns[size_t(entry.j)];
        switch (entry.tally) {
        case Tally::Integers: {
            // Sub-groups have the higher ids: walking back hands each group's tally to its
            // parent once the group has all of its own.
            auto rollUp = [&](auto &array, auto merge) {
                array.growZeroed(groups);
                for (size_t g = groups; g-- > 0;) {
                    if (const qint32 p = tree.parentOf(g); p >= 0)
                        array[size_t(p)] = merge(array[size_t(p)], array[g]);
                }
            };
            // Narrow sums stay in range when added up, since the bound was taken over the rows of
            // all groups together. Sub-groups with 4 and 6 give their parent 10.
            auto plus = [](auto a, auto b) { return decltype(a)(a + b); };
            auto greater = [](auto a, auto b) { return std::max(a, b); };
            column.narrow = entry.narrow;
            if (bySum(entry.kind)) {
                column.form = AggregateColumn::Form::IntegerSums;
                if (entry.narrow) {
                    rollUp(entry.narrowSums, plus);
                    column.narrowSums = std::move(entry.narrowSums);
                } else {
                    rollUp(entry.sums, plus);
                    column.sums = std::move(entry.sums);
                }
            } else {
                column.form = AggregateColumn::Form::IntegerPicks;
                if (entry.narrow) {
                    rollUp(entry.narrowPicks, greater);
                    column.narrowPicks = std::move(entry.narrowPicks);
                } else {
                    rollUp(entry.picks, greater);
                    column.picks = std::move(entry.picks);
                }
            }
            break;
        }
        case Tally::Reals:
            // The reals already hold every level; rolling them up would count rows twice.
            entry.reals.growZeroed(groups);
            column.form = AggregateColumn::Form::RealSums;
            column.reals = std::move(entry.reals);
            break;
        case Tally::Undecided:
        case Tally::None:
            // The picks point into the records: take the values now, before an edit can
            // change them.
            column.form = AggregateColumn::Form::Values;
            column.values = ReservedArray<QVariant>(groups);
            for (size_t g = 0; g < groups; ++g)
                column.values.emplace_back(g < entry.accs.size() ? entry.accs[g].result(entry.kind)
                                                                 : Accumulator().result(entry.kind));
            entry.accs = {};
            entry.handedPicks = {};
        }
    }
    return figures;
}

// count has to be the group's full row count: the tallies hold totals without it, and an average
// depends on it.
QVariant AggregateColumn::result(size_t group, qint64 count) const
{
    switch (form) {
    case Form::Values:
        return group < values.size() ? values[group] : QVariant();
    case Form::Counts:
        return QVariant(count);
    case Form::IntegerSums: {
        Accumulator acc;
        const qint64 total = narrow ? narrowSums[group] : sums[group];
        acc.mergeIntegers(IntegerSum{count, quint64(total), total < 0 ? -1 : 0});
        return acc.result(kind);
    }
    case Form::IntegerPicks:
        if (narrow)
            return QVariant(decodeNarrowPick(kind == ReducerKind::Min, narrowPicks[group]));
        return QVariant(decodePick(kind == ReducerKind::Min, picks[group]));
    case Form::RealSums: {
        Accumulator acc;
        acc.takeReals(RealSum{count, reals[group]});
        return acc.result(kind);
    }
    }
    return QVariant();
}

// ---- application functions ----

namespace {

// Runs group g's entries in the AggregateSpec's order: an unknown name throws, a function is
// called with the group's values.
void evaluateGroup(qint32 g, const SpecPlan &plan, const AggregateSpec &spec,
                   const AggregateFold &fold, Figures &figures)
{
    // An entry that throws stops the group there: earlier functions have stored their values for
    // g, later ones have not run.
    for (size_t j = 0; j < plan.kinds.size(); ++j) {
        switch (plan.kinds[j]) {
        case ReducerKind::Unknown:
            throwUnknownAggregate(spec.entries()[qsizetype(j)].second);
        case ReducerKind::Function:
            figures.columns[j].values[size_t(g)] = spec.entries()[qsizetype(j)].second.function()(
                fold.functionValues(g, plan.functionSlot[j]));
            break;
        default:
            break;
        }
    }
}

// Inverts postOrder. A root 0 with sub-groups 1 and 2 has the post order 1, 2, 0, so postRank
// becomes 2, 0, 1. As completed counts groups in that order, those with a rank below it are the
// finished ones.
void fillPostRank(Tree &tree)
{
    const std::vector<qint32> post = tree.postOrder();
    tree.postRank.assign(post.size(), 0);
    for (size_t k = 0; k < post.size(); ++k)
        tree.postRank[size_t(post[k])] = qint32(k);
}

} // namespace

void evaluateBuild(Tree &tree, const SpecPlan &plan, const AggregateSpec &spec,
                   const AggregateFold &fold, Figures &figures)
{
    tree.completed = tree.groupCount();
    if (!plan.evaluates)
        return;
    qsizetype done = 0;
    // A group's aggregates come before its sub-groups'; it is entered after them.
    auto visit = [&](auto &self, qint32 g) -> void {
        evaluateGroup(g, plan, spec, fold, figures);
        if (!tree.innermost(g)) {
            for (const qint32 *c = tree.childrenBegin(g); c != tree.childrenEnd(g); ++c)
                self(self, *c);
        }
        ++done;
    };
    try {
        for (qint32 root : tree.roots)
            visit(visit, root);
    } catch (...) {
        // If a function throws for sub-group 2 of root 0 after sub-group 1 is done, completed is
        // 1: the root was evaluated first but is not counted.
        tree.completed = done;
        fillPostRank(tree);
        throw;
    }
}

// ---- the refresh ----

namespace {

// Hands every row to the fold in outline order: one walk feeds every level, so that outer groups
// see their rows sub-group by sub-group.
void feedInOutlineOrder(const Tree &tree, const SpecPlan &plan, const AggregateSpec &spec,
                        AggregateFold &fold)
{
    const int levels = tree.levels;
    const SpecColumns read(plan, spec);
    ColumnReader reader(read.keys);
    std::vector<ColumnBlock> staged(size_t(read.keys.size()));
    const std::vector<const ColumnBlock *> columns = read.columnsIn(staged);
    // The innermost groups in outline order, whose rows follow one another in outline order.
    std::vector<qint32> leaves;
    for (qint32 g : tree.postOrder()) {
        if (tree.innermost(g))
            leaves.push_back(g);
    }
    const RowList &rows = tree.rows;
    const qsizetype total = rows.size();
    constexpr qsizetype block = kColumnBlockRows;
    std::vector<qint32> chain(size_t(block) * size_t(levels));
    auto leaf = leaves.cbegin();
    for (qsizetype b = 0; b < total; b += block) {
        const qsizetype e = std::min(total, b + block);
        readColumnBlock(
            reader, b, e, total,
            [&](qsizetype k) -> const RowRecord & { return rows[tree.rowAt(k)]; },
            staged.data(), staged.size());
        for (qsizetype k = b; k < e; ++k) {
            // leaf moves forward only, across all blocks. With innermost groups ending at 3 and 5,
            // position 3 is the first to move on to the second.
            while (tree.rowEnd[size_t(*leaf)] <= k)
                ++leaf;
            qint32 *ids = chain.data() + size_t(k - b) * size_t(levels);
            for (qint32 g = *leaf; g >= 0; g = tree.parentOf(size_t(g)))
                ids[tree.depthOf(size_t(g))] = g;
        }
        // A group that begins at 100 with 50 rows has been handed 20 of them when b is 120; the
        // clamp gives 0 for groups that start later and the full count for those already passed.
        fold.addBlock(columns.data(), chain.data(), e - b, tree, [&](qint32 g) {
            return std::clamp<qint64>(b - tree.rowBegin[size_t(g)], 0, tree.count(g));
        });
    }
}

// The figures of the refreshed groups from fresh and of the others from tree's current ones.
std::shared_ptr<Figures> mixFigures(const Tree &tree, const SpecPlan &plan, const Figures &fresh,
                                    const std::vector<quint8> &refreshed)
{
    const qsizetype groups = tree.groupCount();
    auto mixed = std::make_shared<Figures>();
    mixed->columns.resize(plan.kinds.size());
    const Figures *old = tree.figures.get();
    for (size_t j = 0; j < plan.kinds.size(); ++j) {
        AggregateColumn &column = mixed->columns[j];
        column.kind = plan.kinds[j];
        // Fresh and old figures may be held in different forms, so both are read through result
        // and stored as plain values.
        column.values = ReservedArray<QVariant>(size_t(groups));
        for (qint32 g = 0; g < qint32(groups); ++g) {
            const qint64 count = tree.count(g);
            if (refreshed[size_t(g)])
                column.values.emplace_back(fresh.columns[j].result(size_t(g), count));
            else if (old)
                column.values.emplace_back(old->columns[j].result(size_t(g), count));
            else
                column.values.emplace_back();
        }
    }
    return mixed;
}

} // namespace

void refreshFigures(Tree &tree, const SpecPlan &plan, const AggregateSpec &spec)
{
    const qsizetype groups = tree.groupCount();
    if (groups == 0 || tree.completed == 0)
        return;
    AggregateFold fold(plan, tree.levels, size_t(groups));
    // Counts alone need no rows, since they come from the tree.
    if (!plan.folded.empty() || !plan.functions.empty())
        feedInOutlineOrder(tree, plan, spec, fold);
    std::shared_ptr<Figures> fresh = fold.finish(tree);
    if (!plan.evaluates) {
        tree.figures = std::move(fresh);
        return;
    }
    // Groups refresh in the engine map's order; after an error the groups refreshed keep their
    // new figures and the others their old ones.
    const std::vector<qint32> post = tree.postOrder();
    std::vector<quint8> refreshed(size_t(groups), 0);
    try {
        // Groups beyond completed, left over from a build that threw, are not evaluated. The mark
        // is set after the call, so a group that throws counts as not refreshed.
        for (qsizetype k = 0; k < tree.completed; ++k) {
            evaluateGroup(post[size_t(k)], plan, spec, fold, *fresh);
            refreshed[size_t(post[size_t(k)])] = 1;
        }
    } catch (...) {
        // mixFigures reads the current figures from the tree, so it has to finish before they are
        // replaced.
        tree.figures = mixFigures(tree, plan, *fresh, refreshed);
        throw;
    }
    tree.figures = std::move(fresh);
}

} // namespace corvel::detail
