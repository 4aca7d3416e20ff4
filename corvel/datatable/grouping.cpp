#include "corvel/datatable/grouping.h"

#include "corvel/datatable/columnblock_p.h"
#include "corvel/datatable/columnreader_p.h"
#include "corvel/datatable/grouping_keys_p.h"
#include "corvel/datatable/reducer_p.h"
#include "corvel/datatable/scratcharray_p.h"
#include "corvel/errors.h"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvel {

using detail::Accumulator;
using detail::ReducerKind;

QString quotedRepr(const GroupRow &row)
{
    return QStringLiteral("GroupRow(depth=%1, key=%2, value=%3, count=%4, expanded=%5)")
        .arg(QString::number(row.depth), quotedRepr(QVariant(row.key)), quotedRepr(row.value),
             QString::number(row.count),
             row.expanded ? QStringLiteral("True") : QStringLiteral("False"));
}

namespace {

// One group at one level. The rows of a group are the range [begin, end) of its tree's order
// array: the tree lays the rows out in outline order, so every group's rows are contiguous.
struct alignas(64) Node
{
    // What every row reads first, together in one cache line.
    int id = 0;
    int depth = 0;
    qint64 count = 0;
    Node *parent = nullptr;
    QString key;
    QString keyTitle;
    QVariant value;
    QVariant groupKey;
    size_t hash = 0;
    GroupPath path;
    int indexInParent = 0;
    bool innermost = false;
    std::vector<Node *> children;
    int begin = 0;
    int end = 0;
    std::optional<RowRecord> aggregates;
    // Mirrors whether path is in the collapse set.
    bool collapsed = false;
    // Outline entries below the header while the group is expanded.
    qint64 below = 0;
    // The header of the current outline, dropped whenever it would read differently.
    std::shared_ptr<const GroupRow> header;

    qint64 shownSize() const { return 1 + (collapsed ? 0 : below); }
};

using PathIndex = std::unordered_map<GroupPath, Node *, detail::PathHash, detail::PathEquals>;
using PathSet = std::unordered_set<GroupPath, detail::PathHash, detail::PathEquals>;

struct Tree
{
    RowList rows;
    std::vector<int> order;      // row indices in outline order
    std::deque<Node> nodes;      // every node made, by id
    std::vector<Node *> roots;
    std::vector<Node *> innermost; // in outline order
    std::vector<Node *> completed; // nodes whose build finished, each after its sub-groups
    PathIndex index;               // the completed nodes by path

    Node *find(const GroupPath &path) const
    {
        const auto it = index.find(path);
        return it == index.end() ? nullptr : it->second;
    }
};

// Open addressing over the groups of one parent, keyed by group key.
class KeyTable
{
public:
    Node *find(const QVariant &key, size_t hash) const
    {
        if (m_slots.empty())
            return nullptr;
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            Node *n = m_slots[i];
            if (!n)
                return nullptr;
            if (n->hash == hash && detail::keyEquals(n->groupKey, key))
                return n;
        }
    }

    void insert(Node *node)
    {
        if ((m_size + 1) * 2 > m_slots.size())
            grow();
        place(node);
        ++m_size;
    }

private:
    void place(Node *node)
    {
        size_t i = node->hash & m_mask;
        while (m_slots[i])
            i = (i + 1) & m_mask;
        m_slots[i] = node;
    }

    void grow()
    {
        std::vector<Node *> old = std::move(m_slots);
        m_slots.assign(old.empty() ? 8 : old.size() * 2, nullptr);
        m_mask = m_slots.size() - 1;
        for (Node *n : old) {
            if (n)
                place(n);
        }
    }

    std::vector<Node *> m_slots;
    size_t m_mask = 0;
    size_t m_size = 0;
};

const QVariant &noneValue()
{
    static const QVariant none;
    return none;
}

// Rows are read a block at a time (columnblock_p.h). The block is processed from the cache one
// column at a time, so that a pass touches one accumulator per group instead of all of them (the
// groups' accumulators then stay in the cache). Every accumulator still sees its values in the
// same order.
//
// A refresh reads the rows in outline order, all over memory: its blocks are small enough to stay
// in the first-level cache.
constexpr qsizetype kRefreshBlockRows = 256;
// How far ahead of the row being captured its successors are fetched.
constexpr qsizetype kFetchAhead = 24;

// Captures the reader's columns of rows rowAt(begin) .. rowAt(end - 1): column j of the row at
// begin + r goes to out[j * stride + r]. Rows up to total are fetched ahead.
template<typename RowAt>
void stage(detail::ColumnReader &reader, qsizetype begin, qsizetype end, qsizetype total,
           RowAt rowAt, Accumulator::Captured *out, size_t stride, size_t width)
{
    for (qsizetype i = begin; i < end; ++i) {
        const RowRecord &row = rowAt(i);
        reader.prepare(row);
        if (i + kFetchAhead < total)
            reader.prefetch(rowAt(i + kFetchAhead));
        Accumulator::Captured *cell = out + (i - begin);
        for (size_t j = 0; j < width; ++j, cell += stride)
            *cell = Accumulator::capture(reader.value(j), 0);
    }
}

} // namespace

struct GroupingEngine::Private
{
    QStringList keys;
    AggregateSpec spec;
    QHash<QString, QString> titles;
    RecordKeys aggregateKeys;
    std::vector<ReducerKind> kinds;
    std::vector<int> functionSlot; // per spec entry: index among the functions, or -1
    int functionCount = 0;
    // The spec entries that fold values (neither a count nor a function), with their kinds.
    std::vector<std::pair<int, ReducerKind>> folded;
    std::vector<int> functions; // the AggregateSpec entries of application functions

    RowList rows;
    PathSet collapsed;
    std::shared_ptr<Tree> rootsTree; // the tree that the outline shows
    std::shared_ptr<Tree> nodesTree; // the tree of the last build (partial after an error)
    Outline visible;
    // Headers of visible that the outline still shows (the others are left by collapses).
    qsizetype shownHeaders = 0;
    // False while the outline no longer matches the collapse flags (after a failed build).
    bool inSync = true;
    // True while the outline may show headers older than their groups' figures (after a failed
    // refresh): the next rebuild must take every header afresh.
    bool headersStale = false;

    QString title(const QString &key) const { return titles.value(key, key); }

    // ---- building ----
    void build(Tree &tree);
    void finish(Tree &tree, Node *node, const std::vector<Accumulator> &accs,
                const std::vector<QVariantList> &lists);
    RowRecord aggregatesOf(const Node *node, const std::vector<Accumulator> &accs,
                           const std::vector<QVariantList> &lists) const;
    // Adds the cells of a block of rows (staged by stage(), the AggregateSpec columns from cells
    // on) to their groups: chain holds, per row, the ids of its group at every level.
    void fold(const Accumulator::Captured *cells, size_t stride, const int *chain,
              qsizetype rowCount, std::vector<Accumulator> &accs,
              std::vector<QVariantList> &lists) const;

    // ---- outline ----
    static void recomputeBelow(Tree &tree);
    static void setCollapsed(Node *node, bool collapsed);
    std::shared_ptr<const GroupRow> headerOf(Node *node) const;
    void flatten(const Tree &tree, Node *node, QList<qint32> &entries,
                 QList<std::shared_ptr<const GroupRow>> &headers) const;
    void appendBelow(const Tree &tree, Node *node, QList<qint32> &entries,
                     QList<std::shared_ptr<const GroupRow>> &headers) const;
    // Puts a new snapshot of node's header at outline position pos.
    void refreshHeader(qsizetype pos, Node *node);
    // Puts the current header of every shown group in place; the outline must match the flags.
    void refreshShownHeaders();
    void rebuildVisible();
    qint64 positionOf(const Tree &tree, const Node *node) const;
    bool isShown(const Node *node) const;
};

// ---- building ----

void GroupingEngine::Private::fold(const Accumulator::Captured *cells, size_t stride,
                                   const int *chain, qsizetype rowCount,
                                   std::vector<Accumulator> &accs,
                                   std::vector<QVariantList> &lists) const
{
    // A count needs no values: it is the group's row count.
    const size_t m = kinds.size();
    const size_t levels = size_t(keys.size());
    for (const auto &[j, kind] : folded) {
        const Accumulator::Captured *column = cells + size_t(j) * stride;
        Accumulator *acc = accs.data() + j;
        for (qsizetype r = 0; r < rowCount; ++r) {
            const int *ids = chain + size_t(r) * levels;
            for (size_t d = 0; d < levels; ++d)
                acc[size_t(ids[d]) * m].add(kind, column[r]);
        }
    }
    for (int j : functions) {
        const Accumulator::Captured *column = cells + size_t(j) * stride;
        const size_t slot = size_t(functionSlot[size_t(j)]);
        for (qsizetype r = 0; r < rowCount; ++r) {
            const int *ids = chain + size_t(r) * levels;
            const QVariant *value = column[r].value;
            for (size_t d = 0; d < levels; ++d)
                lists[size_t(ids[d]) * size_t(functionCount) + slot].append(value ? *value
                                                                                 : QVariant());
        }
    }
}

void GroupingEngine::Private::build(Tree &tree)
{
    const int levels = int(keys.size());
    const int m = int(kinds.size());
    const RowList &rows = tree.rows;
    const qsizetype n = rows.size();

    KeyTable rootTable;
    std::vector<KeyTable> tables; // by node id, for nodes above the innermost level
    std::vector<Accumulator> accs;
    std::vector<QVariantList> lists;
    // One reader for the group keys followed by the columns whose values are aggregated (a count
    // reads none); readAt[j] is where the reader has the column of AggregateSpec entry j.
    QStringList readKeys = keys;
    std::vector<size_t> readAt(size_t(m), 0);
    for (int j = 0; j < m; ++j) {
        if (kinds[size_t(j)] != ReducerKind::Count && kinds[size_t(j)] != ReducerKind::Unknown) {
            readAt[size_t(j)] = size_t(readKeys.size());
            readKeys.append(spec.entries()[j].first);
        }
    }
    detail::ColumnReader reader(readKeys);
    constexpr qsizetype block = detail::kColumnBlockRows;
    const size_t width = size_t(readKeys.size());
    std::vector<detail::ColumnBlock> staged(width);
    std::vector<int> chain(size_t(block) * size_t(levels));
    std::vector<detail::TextIdentityCache> textCache(static_cast<size_t>(levels));
    std::vector<detail::ChildTextCache> childTexts; // by node id, like tables
    detail::OutermostTextCache outermostTexts;
    // Rows per innermost group by id, apart from the nodes; the outer groups add theirs up.
    std::vector<qint64> counts;
    // Per folded entry, whether its values go to compact tallies per group (by id) instead of
    // the groups' accumulators, while its blocks hold one type that suits its reducer. Tallies
    // stay in the first-level cache; at the first block of other values, or at the end, each
    // hands its figures to its accumulator. Integers are tallied for the innermost groups
    // only, which hand them on to the outer groups as well; reals for every level, in row order.
    enum class Tally : char { Undecided, Integers, Reals, None };
    std::vector<Tally> tallies(folded.size(), Tally::Undecided);
    std::vector<std::vector<detail::IntegerSum>> sums(folded.size());
    std::vector<std::vector<detail::IntegerPick>> picks(folded.size());
    std::vector<std::vector<detail::RealSum>> realSums(folded.size());
    auto bySum = [](ReducerKind kind) {
        return kind == ReducerKind::Sum || kind == ReducerKind::Avg;
    };
    auto settleTallies = [&](size_t f) {
        if (tallies[f] != Tally::Integers && tallies[f] != Tally::Reals) {
            tallies[f] = Tally::None;
            return;
        }
        const auto &[j, kind] = folded[f];
        for (const Node &node : tree.nodes) {
            Accumulator &acc = accs[size_t(node.id) * size_t(m) + size_t(j)];
            const size_t id = size_t(node.id);
            if (tallies[f] == Tally::Reals) {
                acc.takeReals(id < realSums[f].size() ? realSums[f][id] : detail::RealSum());
                continue;
            }
            if (!node.innermost)
                continue;
            if (bySum(kind) && id < sums[f].size())
                acc.mergeIntegers(sums[f][id]);
            else if (!bySum(kind) && id < picks[f].size())
                acc.mergeIntegers(kind, picks[f][id]);
            for (const Node *p = node.parent; p; p = p->parent)
                accs[size_t(p->id) * size_t(m) + size_t(j)].mergeIntegers(kind, acc);
        }
        tallies[f] = Tally::None;
        sums[f] = {};
        picks[f] = {};
        realSums[f] = {};
    };
    // Per row, the id of its innermost group.
    detail::ScratchArray<int> leafOf(static_cast<size_t>(n));
    std::vector<QString> titlesOf;
    for (const QString &key : keys)
        titlesOf.push_back(title(key));

    for (qsizetype b = 0; b < n; b += block) {
        const qsizetype e = std::min(n, b + block);
        detail::readColumnBlock(reader, b, e, n,
                                [&](qsizetype i) -> const RowRecord & { return rows[i]; },
                                staged.data(), width, size_t(levels));
        for (qsizetype i = b; i < e; ++i) {
            const qsizetype r = i - b;
            int *ids = chain.data() + size_t(r) * size_t(levels);
            int parentId = -1;
            for (int depth = 0; depth < levels; ++depth) {
                const Accumulator::Captured &cell = staged[size_t(depth)].cells[r];
                const int type = cell.type;
                const bool cachedText = type == QMetaType::QString && cell.column >= 0;
                const QChar *characters = reinterpret_cast<const QChar *>(quintptr(cell.bits));
                // Taken by index: making a group may grow childTexts.
                const bool bySiblings = cachedText && parentId >= 0;
                int known = -1;
                if (cachedText) {
                    known = bySiblings ? childTexts[size_t(parentId)].find(characters, cell.column)
                                       : outermostTexts.find(characters, cell.column);
                }
                if (known < 0 && cachedText) {
                    known = textCache[size_t(depth)].find(parentId, characters, cell.column);
                    if (known >= 0 && bySiblings)
                        childTexts[size_t(parentId)].insert(characters, cell.column, known);
                    else if (known >= 0)
                        outermostTexts.insert(characters, cell.column, known);
                }
                if (known >= 0) {
                    ids[depth] = parentId = known;
                    continue;
                }
                Node *parent = parentId >= 0 ? &tree.nodes[size_t(parentId)] : nullptr;
                Node *node;
                const QVariant &value = cell.value ? *cell.value : noneValue();
                const QString *text = type == QMetaType::QString
                                          ? static_cast<const QString *>(value.constData())
                                          : nullptr;
                QVariant unhashable;
                const bool hashable = text || type == QMetaType::LongLong
                                      || type == QMetaType::Bool || isHashable(value);
                if (!hashable)
                    unhashable = GroupingEngine::_hkey(value);
                const QVariant &key = hashable ? value : unhashable;
                const size_t hash = detail::keyHash(key);
                KeyTable &table = parent ? tables[size_t(parent->id)] : rootTable;
                node = table.find(key, hash);
                if (!node) {
                    node = &tree.nodes.emplace_back();
                    node->id = int(tree.nodes.size()) - 1;
                    node->depth = depth;
                    node->key = keys[depth];
                    node->keyTitle = titlesOf[size_t(depth)];
                    node->value = value;
                    node->groupKey = key;
                    node->hash = hash;
                    node->parent = parent;
                    node->innermost = depth == levels - 1;
                    if (parent) {
                        node->path = parent->path;
                        node->indexInParent = int(parent->children.size());
                        parent->children.push_back(node);
                    } else {
                        node->indexInParent = int(tree.roots.size());
                        tree.roots.push_back(node);
                    }
                    node->path.append(key);
                    table.insert(node);
                    if (!node->innermost) {
                        tables.resize(tree.nodes.size());
                        childTexts.resize(tree.nodes.size());
                    }
                    accs.resize(tree.nodes.size() * size_t(m));
                    lists.resize(tree.nodes.size() * size_t(functionCount));
                    counts.resize(tree.nodes.size());
                }
                if (cachedText) {
                    textCache[size_t(depth)].insert(parentId, characters, cell.column, node->id);
                    if (bySiblings)
                        childTexts[size_t(parentId)].insert(characters, cell.column, node->id);
                    else
                        outermostTexts.insert(characters, cell.column, node->id);
                }
                ids[depth] = parentId = node->id;
            }
            ++counts[size_t(parentId)];
            leafOf[size_t(i)] = parentId;
        }
        const size_t groups = tree.nodes.size();
        for (size_t f = 0; f < folded.size(); ++f) {
            const auto &[j, kind] = folded[f];
            const detail::ColumnBlock &column = staged[readAt[size_t(j)]];
            const int type = column.uniformType;
            if (tallies[f] == Tally::Undecided) {
                if (type == QMetaType::LongLong && Accumulator::mergesIntegers(kind))
                    tallies[f] = Tally::Integers;
                else if (type == QMetaType::Double && bySum(kind))
                    tallies[f] = Tally::Reals;
                else
                    tallies[f] = Tally::None;
            } else if ((tallies[f] == Tally::Integers && type != QMetaType::LongLong)
                       || (tallies[f] == Tally::Reals && type != QMetaType::Double)) {
                settleTallies(f);
            }
            const int *innermost = chain.data() + (levels - 1);
            switch (tallies[f]) {
            case Tally::Integers:
                if (bySum(kind)) {
                    sums[f].resize(groups);
                    detail::tallyIntegers(column, innermost, size_t(levels), e - b, sums[f].data());
                } else {
                    picks[f].resize(groups);
                    if (kind == ReducerKind::Min)
                        detail::tallyIntegers<true>(column, innermost, size_t(levels), e - b,
                                                    picks[f].data());
                    else
                        detail::tallyIntegers<false>(column, innermost, size_t(levels), e - b,
                                                     picks[f].data());
                }
                break;
            case Tally::Reals:
                realSums[f].resize(groups);
                detail::tallyReals(column, chain.data(), size_t(levels), e - b, realSums[f].data());
                break;
            case Tally::Undecided:
            case Tally::None:
                detail::foldColumn(kind, column, chain.data(), size_t(levels), e - b,
                                   accs.data() + j, size_t(m));
            }
        }
        for (int j : functions) {
            const detail::ColumnBlock &column = staged[readAt[size_t(j)]];
            const size_t slot = size_t(functionSlot[size_t(j)]);
            for (qsizetype r = 0; r < e - b; ++r) {
                const int *ids = chain.data() + size_t(r) * size_t(levels);
                const QVariant *value = column.cells[r].value;
                for (int depth = 0; depth < levels; ++depth)
                    lists[size_t(ids[depth]) * size_t(functionCount) + slot].append(
                        value ? *value : QVariant());
            }
        }
    }

    for (size_t f = 0; f < folded.size(); ++f)
        settleTallies(f);

    for (Node &node : tree.nodes)
        node.count = node.innermost ? counts[size_t(node.id)] : 0;
    // Sub-groups are made after their group: walking back counts them first.
    for (auto it = tree.nodes.rbegin(); it != tree.nodes.rend(); ++it) {
        if (it->parent)
            it->parent->count += it->count;
    }

    // Lay the rows out in outline order: each innermost group's rows, in row order. Where the
    // next row of each innermost group goes, by id (apart from the nodes: one int per group
    // stays in the cache).
    std::vector<int> next(tree.nodes.size());
    int cursor = 0;
    std::vector<Node *> stack(tree.roots.rbegin(), tree.roots.rend());
    while (!stack.empty()) {
        Node *node = stack.back();
        stack.pop_back();
        if (node->innermost) {
            node->begin = next[size_t(node->id)] = cursor;
            cursor += int(node->count);
            node->end = cursor;
            tree.innermost.push_back(node);
        } else {
            stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
        }
    }
    tree.order.resize(size_t(n));
    for (qsizetype i = 0; i < n; ++i)
        tree.order[size_t(next[size_t(leafOf[size_t(i)])]++)] = int(i);
    for (auto it = tree.nodes.rbegin(); it != tree.nodes.rend(); ++it) {
        // Children are made after their parent, so walking back finishes them first.
        if (!it->innermost) {
            it->begin = it->children.front()->begin;
            it->end = it->children.back()->end;
        }
    }

    // Aggregates group by group (each before its sub-groups); a group is entered once its
    // sub-groups are.
    for (Node *root : tree.roots)
        finish(tree, root, accs, lists);
}

RowRecord GroupingEngine::Private::aggregatesOf(const Node *node,
                                                const std::vector<Accumulator> &accs,
                                                const std::vector<QVariantList> &lists) const
{
    const int m = int(kinds.size());
    QVariantList values;
    values.reserve(m);
    const Accumulator *acc = accs.data() + size_t(node->id) * size_t(m);
    for (int j = 0; j < m; ++j) {
        switch (kinds[j]) {
        case ReducerKind::Unknown:
            detail::throwUnknownAggregate(spec.entries()[j].second);
        case ReducerKind::Function:
            values.append(spec.entries()[j].second.function()(
                lists[size_t(node->id) * size_t(functionCount) + size_t(functionSlot[j])]));
            break;
        case ReducerKind::Count:
            values.append(QVariant(qint64(node->count)));
            break;
        default:
            values.append(acc[j].result(kinds[j]));
        }
    }
    return RowRecord(aggregateKeys, values);
}

void GroupingEngine::Private::finish(Tree &tree, Node *node, const std::vector<Accumulator> &accs,
                                     const std::vector<QVariantList> &lists)
{
    node->aggregates = aggregatesOf(node, accs, lists);
    for (Node *child : node->children)
        finish(tree, child, accs, lists);
    node->below = node->innermost ? node->count : 0;
    for (Node *child : node->children)
        node->below += child->shownSize();
    tree.completed.push_back(node);
    tree.index.emplace(node->path, node);
}

// ---- outline ----

void GroupingEngine::Private::recomputeBelow(Tree &tree)
{
    for (Node *node : tree.completed) {
        if (node->innermost) {
            node->below = node->count;
            continue;
        }
        node->below = 0;
        for (Node *child : node->children)
            node->below += child->shownSize();
    }
}

void GroupingEngine::Private::setCollapsed(Node *node, bool collapsed)
{
    if (node->collapsed == collapsed)
        return;
    node->collapsed = collapsed;
    node->header.reset();
    const qint64 delta = collapsed ? -node->below : node->below;
    for (Node *p = node->parent; p; p = p->parent) {
        p->below += delta;
        if (p->collapsed)
            break;
    }
}

std::shared_ptr<const GroupRow> GroupingEngine::Private::headerOf(Node *node) const
{
    if (!node->header) {
        node->header = std::make_shared<const GroupRow>(
            GroupRow{node->depth, node->key, node->keyTitle, node->value, node->count,
                     *node->aggregates, node->path, !node->collapsed});
    }
    return node->header;
}

void GroupingEngine::Private::appendBelow(const Tree &tree, Node *node, QList<qint32> &entries,
                                          QList<std::shared_ptr<const GroupRow>> &headers) const
{
    if (node->innermost) {
        // A group's rows are contiguous in the order array: copy the indices in one go.
        const qsizetype at = entries.size();
        entries.resize(at + (node->end - node->begin));
        std::copy(tree.order.begin() + node->begin, tree.order.begin() + node->end,
                  entries.data() + at);
        return;
    }
    for (Node *child : node->children)
        flatten(tree, child, entries, headers);
}

void GroupingEngine::Private::flatten(const Tree &tree, Node *node, QList<qint32> &entries,
                                      QList<std::shared_ptr<const GroupRow>> &headers) const
{
    entries.append(qint32(-1 - headers.size()));
    headers.append(headerOf(node));
    if (!node->collapsed)
        appendBelow(tree, node, entries, headers);
}

void GroupingEngine::Private::rebuildVisible()
{
    Outline out;
    if (rootsTree) {
        qint64 total = 0;
        for (const Node *root : rootsTree->roots)
            total += root->shownSize();
        out.m_rows = rootsTree->rows;
        out.m_entries.reserve(total);
        for (Node *root : rootsTree->roots)
            flatten(*rootsTree, root, out.m_entries, out.m_headers);
    }
    visible = std::move(out);
    shownHeaders = visible.m_headers.size();
    inSync = true;
    headersStale = false;
}

void GroupingEngine::Private::refreshHeader(qsizetype pos, Node *node)
{
    const qint32 e = visible.m_entries.at(pos);
    visible.m_headers[-1 - e] = headerOf(node);
}

void GroupingEngine::Private::refreshShownHeaders()
{
    if (rootsTree) {
        qsizetype pos = 0;
        std::vector<Node *> stack(rootsTree->roots.rbegin(), rootsTree->roots.rend());
        while (!stack.empty()) {
            Node *node = stack.back();
            stack.pop_back();
            refreshHeader(pos++, node);
            if (node->collapsed)
                continue;
            if (node->innermost)
                pos += node->below;
            else
                stack.insert(stack.end(), node->children.rbegin(), node->children.rend());
        }
    }
    headersStale = false;
}

bool GroupingEngine::Private::isShown(const Node *node) const
{
    for (const Node *p = node->parent; p; p = p->parent) {
        if (p->collapsed)
            return false;
    }
    return true;
}

qint64 GroupingEngine::Private::positionOf(const Tree &tree, const Node *node) const
{
    qint64 pos = 0;
    for (const Node *n = node; n; n = n->parent) {
        const std::vector<Node *> &siblings = n->parent ? n->parent->children : tree.roots;
        for (int k = 0; k < n->indexInParent; ++k)
            pos += siblings[size_t(k)]->shownSize();
        if (n->parent)
            pos += 1;
    }
    return pos;
}

// ---- GroupingEngine ----

GroupingEngine::GroupingEngine(const QStringList &keys, const AggregateSpec &aggregates,
                               const QHash<QString, QString> &titles)
    : d(std::make_unique<Private>())
{
    d->keys = keys;
    d->spec = aggregates;
    d->titles = titles;
    d->aggregateKeys = RecordKeys(aggregates.keys());
    for (const AggregateSpec::Entry &entry : aggregates) {
        const ReducerKind kind = detail::reducerKind(entry.second);
        const int j = int(d->kinds.size());
        d->kinds.push_back(kind);
        d->functionSlot.push_back(kind == ReducerKind::Function ? d->functionCount++ : -1);
        if (kind == ReducerKind::Function)
            d->functions.push_back(j);
        else if (kind != ReducerKind::Count && kind != ReducerKind::Unknown)
            d->folded.emplace_back(j, kind);
    }
}

GroupingEngine::GroupingEngine(GroupingEngine &&other) noexcept = default;
GroupingEngine &GroupingEngine::operator=(GroupingEngine &&other) noexcept = default;
GroupingEngine::~GroupingEngine() = default;

QVariant GroupingEngine::_hkey(const QVariant &value)
{
    if (isHashable(value))
        return value;
    static const QString marker = QStringLiteral("\0unhashable");
    return QVariant(QVariantList{QVariant(marker), QVariant(quotedRepr(value))});
}

void GroupingEngine::setRows(const RowList &rows)
{
    d->rows = rows;
    d->collapsed.clear();
    // The shown tree forgets its collapse flags with the set; its outline is stale until rebuilt.
    if (d->rootsTree) {
        for (Node *node : d->rootsTree->completed) {
            node->collapsed = false;
            node->header.reset();
        }
        Private::recomputeBelow(*d->rootsTree);
        d->inSync = false;
    }
    auto tree = std::make_shared<Tree>();
    tree->rows = d->rows;
    d->nodesTree = tree;
    if (d->keys.isEmpty())
        throw IndexError(QStringLiteral("list index out of range"));
    d->build(*tree);
    d->rootsTree = tree;
    d->rebuildVisible();
}

QStringList GroupingEngine::keys() const { return d->keys; }

const Outline &GroupingEngine::visible() const { return d->visible; }

bool GroupingEngine::isExpanded(const GroupPath &path) const
{
    return d->collapsed.find(path) == d->collapsed.end();
}

int GroupingEngine::_visibleIndexOf(const GroupPath &path) const
{
    if (d->inSync) {
        if (!d->rootsTree)
            return -1;
        const Node *node = d->rootsTree->find(path);
        if (!node || !d->isShown(node))
            return -1;
        return int(d->positionOf(*d->rootsTree, node));
    }
    const detail::PathEquals equals;
    for (qsizetype i = 0; i < d->visible.size(); ++i) {
        const GroupRow *header = d->visible[i].groupRow();
        if (header && equals(header->path, path))
            return int(i);
    }
    return -1;
}

std::optional<ChangeDescriptor> GroupingEngine::planToggle(const GroupPath &path) const
{
    const Node *node = d->nodesTree ? d->nodesTree->find(path) : nullptr;
    if (!node)
        return std::nullopt;
    const int header = _visibleIndexOf(path);
    if (header < 0)
        return std::nullopt;
    return ChangeDescriptor{isExpanded(path) ? QStringLiteral("remove") : QStringLiteral("insert"),
                            header + 1, int(node->below)};
}

bool GroupingEngine::applyToggle(const GroupPath &path)
{
    bool expanded;
    if (d->collapsed.erase(path)) {
        expanded = true;
    } else {
        d->collapsed.insert(path);
        expanded = false;
    }
    Node *shown = d->rootsTree ? d->rootsTree->find(path) : nullptr;
    if (shown)
        Private::setCollapsed(shown, !expanded);
    if (d->nodesTree && d->nodesTree != d->rootsTree) {
        if (Node *node = d->nodesTree->find(path))
            Private::setCollapsed(node, !expanded);
    }
    if (!d->inSync) {
        d->rebuildVisible();
    } else if (shown && d->isShown(shown)) {
        // Only the group's block changes: splice it instead of laying out the whole outline.
        const qsizetype header = d->positionOf(*d->rootsTree, shown);
        d->refreshHeader(header, shown);
        QList<qint32> &entries = d->visible.m_entries;
        QList<std::shared_ptr<const GroupRow>> &headers = d->visible.m_headers;
        if (expanded) {
            QList<qint32> block;
            block.reserve(shown->below);
            const qsizetype before = headers.size();
            d->appendBelow(*d->rootsTree, shown, block, headers);
            d->shownHeaders += headers.size() - before;
            entries.insert(header + 1, block.size(), 0);
            std::copy(block.cbegin(), block.cend(), entries.begin() + header + 1);
        } else {
            const auto first = entries.cbegin() + header + 1;
            d->shownHeaders -= std::count_if(first, first + shown->below,
                                             [](qint32 e) { return e < 0; });
            entries.remove(header + 1, shown->below);
        }
        // Collapses leave unused header snapshots behind; lay the outline out afresh when they
        // outnumber the shown ones.
        if (headers.size() > 2 * d->shownHeaders + 1024)
            d->rebuildVisible();
    }
    if (d->headersStale)
        d->refreshShownHeaders();
    return expanded;
}

std::optional<ChangeDescriptor> GroupingEngine::toggle(const GroupPath &path)
{
    std::optional<ChangeDescriptor> plan = planToggle(path);
    if (plan)
        applyToggle(path);
    return plan;
}

void GroupingEngine::setAllExpanded(bool expanded)
{
    d->collapsed.clear();
    if (d->nodesTree) {
        for (Node *node : d->nodesTree->completed) {
            if (!expanded)
                d->collapsed.insert(node->path);
            node->collapsed = !expanded;
            node->header.reset();
        }
        Private::recomputeBelow(*d->nodesTree);
    }
    if (d->rootsTree && d->rootsTree != d->nodesTree) {
        for (Node *node : d->rootsTree->completed) {
            node->collapsed = d->collapsed.count(node->path) > 0;
            node->header.reset();
        }
        Private::recomputeBelow(*d->rootsTree);
    }
    d->rebuildVisible();
}

void GroupingEngine::recomputeAggregates()
{
    Tree *tree = d->nodesTree.get();
    if (tree && !tree->completed.empty()) {
        const int m = int(d->kinds.size());
        std::vector<Accumulator> accs(tree->nodes.size() * size_t(m));
        std::vector<QVariantList> lists(tree->nodes.size() * size_t(d->functionCount));
        detail::ColumnReader specReader(d->spec.keys());
        // One walk of the rows in outline order feeds every level, so outer groups see their
        // rows sub-group by sub-group.
        if (!d->folded.empty() || !d->functions.empty()) {
            const RowList &rows = tree->rows;
            const std::vector<int> &order = tree->order;
            const qsizetype total = qsizetype(order.size());
            const size_t levels = size_t(d->keys.size());
            constexpr qsizetype block = kRefreshBlockRows;
            std::vector<Accumulator::Captured> staged(size_t(block) * size_t(m));
            std::vector<int> chain(size_t(block) * levels);
            auto leaf = tree->innermost.cbegin();
            for (qsizetype b = 0; b < total; b += block) {
                const qsizetype e = std::min(total, b + block);
                stage(specReader, b, e, total,
                      [&](qsizetype k) -> const RowRecord & { return rows[order[size_t(k)]]; },
                      staged.data(), size_t(block), size_t(m));
                for (qsizetype k = b; k < e; ++k) {
                    while ((*leaf)->end <= k)
                        ++leaf;
                    int *ids = chain.data() + size_t(k - b) * levels;
                    for (const Node *node = *leaf; node; node = node->parent)
                        ids[node->depth] = node->id;
                }
                d->fold(staged.data(), size_t(block), chain.data(), e - b, accs, lists);
            }
        }
        // Until the outline is laid out again it may show headers that no longer match.
        d->headersStale = true;
        for (Node *node : tree->completed) {
            node->count = node->end - node->begin;
            node->aggregates = d->aggregatesOf(node, accs, lists);
            node->header.reset();
        }
    }
    if (d->inSync && d->rootsTree && d->rootsTree == d->nodesTree) {
        // Same shape: only the headers read differently.
        d->refreshShownHeaders();
    } else {
        d->rebuildVisible();
    }
}

QList<GroupPath> GroupingEngine::_nodePaths() const
{
    QList<GroupPath> out;
    if (d->nodesTree) {
        for (const Node *node : d->nodesTree->completed)
            out.append(node->path);
    }
    return out;
}

const RowList &GroupingEngine::_rows() const { return d->rows; }

} // namespace corvel
