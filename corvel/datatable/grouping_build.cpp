// The pass over the rows that builds the groups: rows are read a block at a time, each level's
// group keys are looked up for the whole block (their table slots fetched ahead), the values are
// folded into their groups, and at the end the rows are laid out in outline order.
#include "corvel/datatable/grouping_fold_p.h"

#include "corvel/datatable/columnreader_p.h"

#include <algorithm>
#include <iterator>
#include <numeric>

namespace corvel::detail {

namespace {

const QVariant &noneValue()
{
    static const QVariant none;
    return none;
}

// A key cell of a block as its group key: the hash of the key, and the key itself where it is
// not the cell's value (a value that cannot be hashed).
struct CellKey
{
    size_t hash;
    QVariant unhashable;
    bool hashable;
};

CellKey keyOfCell(const Accumulator::Captured &cell)
{
    switch (cell.type) {
    case QMetaType::QString: {
        if (cell.column >= 0)
            return {textHash(reinterpret_cast<const QChar *>(quintptr(cell.bits)), cell.column), {},
                    true};
        return {groupKeyHash(*cell.value), {}, true};
    }
    case QMetaType::LongLong:
        return {qHash(qint64(cell.bits), size_t(0)), {}, true};
    default: {
        const QVariant &value = cell.value ? *cell.value : noneValue();
        if (isHashable(value))
            return {groupKeyHash(value), {}, true};
        QVariant key = GroupingEngine::_hkey(value);
        const size_t hash = groupKeyHash(key);
        return {hash, std::move(key), false};
    }
    }
}

// Whether group g's key is the key of cell.
bool sameKey(const Tree &tree, qint32 g, const Accumulator::Captured &cell, const CellKey &key)
{
    const GroupValues &values = tree.values;
    switch (cell.type) {
    case QMetaType::QString: {
        if (values.holdsIntegers())
            return false;
        const QVariant &stored = values.variantAt(size_t(g));
        if (keyType(stored) != QMetaType::QString)
            return false;
        const QString &text = *static_cast<const QString *>(stored.constData());
        if (cell.column >= 0 && text.size() == cell.column
            && quintptr(text.constData()) == quintptr(cell.bits))
            return true;
        return text == *static_cast<const QString *>(cell.value->constData());
    }
    case QMetaType::LongLong:
        if (values.holdsIntegers())
            return values.integerAt(size_t(g)) == cell.bits;
        if (const QVariant &stored = values.variantAt(size_t(g));
            keyType(stored) == QMetaType::LongLong)
            return *static_cast<const qint64 *>(stored.constData()) == cell.bits;
        return keyEquals(tree.groupKey(g), *cell.value);
    default:
        if (!key.hashable)
            return keyEquals(tree.groupKey(g), key.unhashable);
        return keyEquals(tree.groupKey(g), cell.value ? *cell.value : noneValue());
    }
}

// The same for the levels below the outermost: a few slots per parent group.
struct TextCaches
{
    OutermostTextCache outermost;
    std::vector<ChildTextCache> byParent; // by parent id

    int find(qint32 parent, const QChar *chars, int size) const
    {
        if (parent < 0)
            return outermost.find(chars, size);
        return size_t(parent) < byParent.size() ? byParent[size_t(parent)].find(chars, size) : -1;
    }
    void insert(qint32 parent, const QChar *chars, int size, qint32 g)
    {
        if (parent < 0) {
            outermost.insert(chars, size, g, qsizetype(g) + 1);
            return;
        }
        if (size_t(parent) >= byParent.size())
            byParent.resize(std::max(size_t(parent) + 1, byParent.size() * 2));
        byParent[size_t(parent)].insert(chars, size, g);
    }
};

// A new group for cell under parent.
qint32 makeGroup(Tree &tree, const Accumulator::Captured &cell, qint32 parent, int depth,
                 CellKey &key)
{
    const qint32 made = qint32(tree.values.size());
    if (cell.type == QMetaType::LongLong)
        tree.values.appendInteger(cell.bits);
    else
        tree.values.append(cell.value ? *cell.value : noneValue());
    if (tree.levels > 1) {
        tree.parents.push_back(parent);
        tree.depths.push_back(quint8(depth));
    }
    if (!key.hashable)
        tree.unhashableKeys.emplace(made, std::move(key.unhashable));
    ++tree.levelGroups[size_t(depth)];
    return made;
}

// The same for an outermost integer key cell, whose value is its key.
inline qint32 makeIntegerGroup(Tree &tree, qint64 value)
{
    const qint32 made = qint32(tree.values.size());
    tree.values.appendInteger(value);
    if (tree.levels > 1) {
        tree.parents.push_back(-1);
        tree.depths.push_back(0);
    }
    ++tree.levelGroups[0];
    return made;
}

// The dense slot of an outermost key cell, or nullptr when its key is not an integer in reach.
qint32 *denseSlotOf(Tree &tree, const Accumulator::Captured &cell)
{
    if (cell.type == QMetaType::LongLong)
        return tree.denseKeys.slotOf(cell.bits);
    if (cell.type == QMetaType::QString || !cell.value)
        return nullptr;
    const std::optional<qint64> v = integerKey(*cell.value);
    return v ? tree.denseKeys.slotOf(*v) : nullptr;
}

// The outermost groups of a block of integer keys (such as row ids) from its first row on, by
// their dense slots: answers the first row whose key is out of their range, or rowCount.
qsizetype resolveDenseIntegers(Tree &tree, const ColumnBlock &column, qint32 *chain,
                               qsizetype rowCount)
{
    const size_t levels = size_t(tree.levels);
    for (qsizetype r = 0; r < rowCount; ++r) {
        const qint64 v = column.cells[r].bits;
        qint32 *slot = tree.denseKeys.slotOf(v);
        if (!slot)
            return r;
        if (!*slot)
            *slot = makeIntegerGroup(tree, v) + 1;
        chain[size_t(r) * levels] = *slot - 1;
    }
    return rowCount;
}

// Finds or makes the group of every row of a block at one level: chain holds per row the ids of
// its groups, those of the levels above already filled in. Groups are made in row order.
void resolveLevel(Tree &tree, int depth, const ColumnBlock &column, qint32 *chain,
                  qsizetype rowCount, qsizetype rowsBefore, TextCaches &texts)
{
    KeyTable &table = tree.tables[size_t(depth)];
    const size_t levels = size_t(tree.levels);
    auto charsOf = [](const Accumulator::Captured &cell) {
        return reinterpret_cast<const QChar *>(quintptr(cell.bits));
    };
    auto parentOf = [&](qsizetype r) {
        return depth > 0 ? chain[size_t(r) * levels + size_t(depth) - 1] : -1;
    };
    auto denseGroup = [&](qint32 *slot, const Accumulator::Captured &cell) {
        if (*slot)
            return *slot - 1;
        if (cell.type == QMetaType::LongLong) {
            *slot = makeIntegerGroup(tree, cell.bits) + 1;
        } else {
            CellKey key{0, {}, true};
            *slot = makeGroup(tree, cell, -1, 0, key) + 1;
        }
        return *slot - 1;
    };
    // Loads that miss the cache are asked for this many rows ahead, so that they overlap.
    constexpr qsizetype ahead = 12;
    // Texts found by their characters and integers by their dense slots first, until the first
    // row that needs the key table: the rows from there on are taken in order below.
    qsizetype missCount = 0;
    qint32 misses[kColumnBlockRows];
    qint32 *dense[kColumnBlockRows];
    qsizetype r = 0;
    if (depth == 0 && column.uniformType == QMetaType::LongLong)
        r = resolveDenseIntegers(tree, column, chain, rowCount);
    for (; r < rowCount; ++r) {
        if (depth == 0 && r + ahead < rowCount && column.cells[r + ahead].type == QMetaType::QString)
            texts.outermost.prefetch(charsOf(column.cells[r + ahead]));
        qint32 *ids = chain + size_t(r) * levels;
        const Accumulator::Captured &cell = column.cells[r];
        if (cell.type == QMetaType::QString && cell.column >= 0) {
            const int known = texts.find(parentOf(r), charsOf(cell), cell.column);
            if (known >= 0) {
                ids[depth] = known;
                continue;
            }
        }
        qint32 *slot = depth == 0 ? denseSlotOf(tree, cell) : nullptr;
        if (slot && missCount == 0) {
            ids[depth] = denseGroup(slot, cell);
            continue;
        }
        dense[missCount] = slot;
        misses[missCount++] = qint32(r);
    }
    // The others are hashed, and their table slots fetched ahead of the lookups.
    quint32 hashes[kColumnBlockRows];
    for (qsizetype k = 0; k < missCount; ++k) {
        if (k + ahead < missCount) {
            const Accumulator::Captured &later = column.cells[misses[k + ahead]];
            if (later.type == QMetaType::QString)
                __builtin_prefetch(charsOf(later));
        }
        const qsizetype r = misses[k];
        hashes[k] = dense[k] ? 0 : slotHash(keyOfCell(column.cells[r]).hash, parentOf(r));
    }
    for (qsizetype k = 0; k < std::min(missCount, ahead); ++k)
        table.prefetch(hashes[k]);
    for (qsizetype k = 0; k < missCount; ++k) {
        if (k + ahead < missCount)
            table.prefetch(hashes[k + ahead]);
        const qsizetype r = misses[k];
        qint32 *ids = chain + size_t(r) * levels;
        const Accumulator::Captured &cell = column.cells[r];
        if (dense[k]) {
            ids[depth] = denseGroup(dense[k], cell);
            continue;
        }
        const qint32 parent = parentOf(r);
        // Only values that cannot be hashed need their key made again.
        CellKey key{0, {}, true};
        if (cell.type != QMetaType::QString && cell.type != QMetaType::LongLong)
            key = keyOfCell(cell);
        const qsizetype groups = tree.levelGroups[size_t(depth)];
        // One level has a single parent: no need to read it back.
        const qint32 g = table.findOrInsert(
            hashes[k],
            [&](int id) {
                return (levels == 1 || tree.parentOf(size_t(id)) == parent)
                       && sameKey(tree, id, cell, key);
            },
            [&] { return makeGroup(tree, cell, parent, depth, key); },
            groups * 10 >= (rowsBefore + r) * 9, size_t(tree.rows.size()));
        if (cell.type == QMetaType::QString && cell.column >= 0)
            texts.insert(parent, charsOf(cell), cell.column, g);
        ids[depth] = g;
    }
}

// Sub-group lists and row ranges of a tree of several levels, from the innermost groups' row
// counts in rowEnd.
void layOutLevels(Tree &tree)
{
    const size_t groups = size_t(tree.groupCount());
    // Sub-groups have the higher ids, so walking back hands each group's count to its parent
    // once complete.
    ReservedArray<qint32> &counts = tree.rowEnd;
    for (size_t g = groups; g-- > 0;) {
        if (const qint32 p = tree.parentOf(g); p >= 0)
            counts[size_t(p)] += counts[g];
    }
    tree.roots = ReservedArray<qint32>(groups);
    tree.childBegin.assign(groups + 1, 0);
    for (size_t g = 0; g < groups; ++g) {
        if (const qint32 p = tree.parentOf(g); p >= 0)
            ++tree.childBegin[size_t(p) + 1];
        else
            tree.roots.push_back(qint32(g));
    }
    for (size_t g = 0; g < groups; ++g)
        tree.childBegin[g + 1] += tree.childBegin[g];
    tree.children.resize(groups - tree.roots.size());
    std::vector<qint32> fill(tree.childBegin.begin(), tree.childBegin.end() - 1);
    for (size_t g = 0; g < groups; ++g) {
        if (const qint32 p = tree.parentOf(g); p >= 0)
            tree.children[size_t(fill[size_t(p)]++)] = qint32(g);
    }
    // Each innermost group's rows follow the rows of the groups before it in the outline.
    qint32 cursor = 0;
    std::vector<qint32> stack(std::make_reverse_iterator(tree.roots.end()),
                              std::make_reverse_iterator(tree.roots.begin()));
    while (!stack.empty()) {
        const qint32 g = stack.back();
        stack.pop_back();
        if (tree.innermost(g)) {
            tree.rowBegin[size_t(g)] = cursor;
            cursor += counts[size_t(g)];
            tree.rowEnd[size_t(g)] = cursor;
        } else {
            for (const qint32 *c = tree.childrenEnd(g); c != tree.childrenBegin(g);)
                stack.push_back(*--c);
        }
    }
    for (size_t g = groups; g-- > 0;) {
        if (!tree.innermost(qint32(g))) {
            tree.rowBegin[g] = tree.rowBegin[size_t(*tree.childrenBegin(qint32(g)))];
            tree.rowEnd[g] = tree.rowEnd[size_t(*(tree.childrenEnd(qint32(g)) - 1))];
        }
    }
}

// Whether the rows of a block keep the row order as the outline order: each row's group at every
// depth is not below the one of the row before (last, the ids of the row before the block; left
// at the block's last row).
bool keepsRowOrder(const qint32 *chain, qsizetype rowCount, std::vector<qint32> &last)
{
    const size_t levels = last.size();
    for (qsizetype r = 0; r < rowCount; ++r) {
        const qint32 *ids = chain + size_t(r) * levels;
        for (size_t d = 0; d < levels; ++d) {
            if (ids[d] < last[d])
                return false;
        }
        std::copy(ids, ids + levels, last.begin());
    }
    return true;
}

// The innermost group of every row before `rows`, while these rows kept the row order: the
// innermost groups' rows one after another in id order, their counts in rowEnd.
void fillLeavesInOrder(const Tree &tree, ReservedArray<qint32> &leafOf, qsizetype rows)
{
    leafOf.growZeroed(tree.rows.size());
    qint32 *at = leafOf.data();
    for (qint32 g = 0; g < qint32(tree.groupCount()); ++g) {
        if (tree.innermost(g))
            at = std::fill_n(at, tree.rowEnd[size_t(g)], g);
    }
    Q_ASSERT(at == leafOf.data() + rows);
    Q_UNUSED(rows);
}

// Counts, sub-group lists, row ranges and the rows in outline order, once rowEnd holds the
// innermost groups' row counts and, unless the rows kept the row order, every row has its
// innermost group in leafOf.
void layOutRows(Tree &tree, bool rowsInOrder, const ReservedArray<qint32> &leafOf)
{
    const size_t groups = size_t(tree.groupCount());
    const qsizetype n = tree.rows.size();
    tree.rowBegin.growZeroed(groups);
    tree.rowEnd.growZeroed(groups);
    if (tree.levels == 1) {
        // Every group is outermost, and the groups' rows follow one another in id order.
        tree.roots = ReservedArray<qint32>(groups);
        tree.roots.growZeroed(groups);
        std::iota(tree.roots.begin(), tree.roots.end(), 0);
        qint32 cursor = 0;
        for (size_t g = 0; g < groups; ++g) {
            tree.rowBegin[g] = cursor;
            cursor += tree.rowEnd[g];
            tree.rowEnd[g] = cursor;
        }
    } else {
        layOutLevels(tree);
    }
    tree.rowsInOrder = rowsInOrder;
    if (rowsInOrder)
        return;
    // rowEnd tells where each innermost group's next row goes, and ends at its last.
    for (size_t g = 0; g < groups; ++g) {
        if (tree.innermost(qint32(g)))
            tree.rowEnd[g] = tree.rowBegin[g];
    }
    tree.order = ReservedArray<qint32>(size_t(n));
    tree.order.growZeroed(size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        tree.order[size_t(tree.rowEnd[size_t(leafOf[size_t(i)])]++)] = qint32(i);
}

} // namespace

void buildTree(Tree &tree, const SpecPlan &plan, const AggregateSpec &spec)
{
    const int levels = tree.levels;
    const RowList &rows = tree.rows;
    const qsizetype n = rows.size();
    // At most one group per row and level.
    const size_t capacity = size_t(n) * size_t(levels);
    tree.values = GroupValues(capacity);
    if (levels > 1) {
        tree.parents = ReservedArray<qint32>(capacity);
        tree.depths = ReservedArray<quint8>(capacity);
    }
    tree.rowBegin = ReservedArray<qint32>(capacity);
    tree.rowEnd = ReservedArray<qint32>(capacity);
    tree.tables.resize(size_t(levels));
    tree.levelGroups.assign(size_t(levels), 0);
    tree.denseKeys = DenseKeys(n);

    // One reader for the group keys followed by the columns whose values are aggregated.
    const SpecColumns read(plan, spec, tree.keys);
    ColumnReader reader(read.keys);
    constexpr qsizetype block = kColumnBlockRows;
    std::vector<ColumnBlock> staged(size_t(read.keys.size()));
    const std::vector<const ColumnBlock *> columns = read.columnsIn(staged);
    std::vector<qint32> chain(size_t(block) * size_t(levels));
    // Filled once a row breaks the row order: until then the counts tell every row's group.
    ReservedArray<qint32> leafOf(static_cast<size_t>(n));
    bool rowsInOrder = true;
    std::vector<qint32> lastIds(size_t(levels), -1);
    AggregateFold fold(plan, levels, capacity);
    TextCaches texts;

    for (qsizetype b = 0; b < n; b += block) {
        const qsizetype e = std::min(n, b + block);
        readColumnBlock(reader, b, e, n, [&](qsizetype i) -> const RowRecord & { return rows[i]; },
                        staged.data(), staged.size(), size_t(levels));
        for (int depth = 0; depth < levels; ++depth)
            resolveLevel(tree, depth, staged[size_t(depth)], chain.data(), e - b, b, texts);
        // Rows per innermost group, in rowEnd until the rows are laid out.
        tree.rowEnd.growZeroed(size_t(tree.groupCount()));
        if (rowsInOrder && !keepsRowOrder(chain.data(), e - b, lastIds)) {
            rowsInOrder = false;
            fillLeavesInOrder(tree, leafOf, b);
        }
        const qint32 *leaves = chain.data() + size_t(levels) - 1;
        if (!rowsInOrder) {
            for (qsizetype r = 0; r < e - b; ++r)
                leafOf[size_t(b + r)] = leaves[size_t(r) * size_t(levels)];
        }
        fold.addBlock(columns.data(), chain.data(), e - b, tree,
                      [&](qint32 g) { return qint64(tree.rowEnd[size_t(g)]); });
        for (qsizetype r = 0; r < e - b; ++r)
            ++tree.rowEnd[size_t(leaves[size_t(r) * size_t(levels)])];
    }

    layOutRows(tree, rowsInOrder, leafOf);
    if (levels > 1) {
        // What a group shows below itself, all expanded; one level shows its rows.
        tree.below = ReservedArray<qint32>(size_t(tree.groupCount()));
        tree.below.growZeroed(size_t(tree.groupCount()));
        tree.recomputeBelow();
    }
    std::shared_ptr<Figures> figures = fold.finish(tree);
    tree.figures = figures;
    evaluateBuild(tree, plan, spec, fold, *figures);
}

} // namespace corvel::detail
