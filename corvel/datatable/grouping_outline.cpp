// Laying out the outline: the groups' paths and positions, the collapse counts that toggles keep,
// the outline entries, and the headers made on first read.
#include "corvel/datatable/grouping_tree_p.h"

#include <algorithm>
#include <cstring>

namespace corvel {

namespace detail {

struct OutlineAccess
{
    static Outline make(const std::shared_ptr<const OutlineGroups> &groups);
};

// ---- paths ----

GroupPath Tree::pathOf(qint32 g) const
{
    GroupPath path(qsizetype(depthOf(size_t(g))) + 1);
    for (qint32 n = g; n >= 0; n = parentOf(size_t(n)))
        path[depthOf(size_t(n))] = groupKey(n);
    return path;
}

bool Tree::pathEquals(qint32 g, const GroupPath &path) const
{
    if (path.size() != qsizetype(depthOf(size_t(g))) + 1)
        return false;
    for (qint32 n = g; n >= 0; n = parentOf(size_t(n))) {
        if (!keyEquals(groupKey(n), path[depthOf(size_t(n))]))
            return false;
    }
    return true;
}

// Answers the id of the group at path, or -1 for an empty path, one longer than the levels, an
// unknown key or a group that is not completed. Each step down searches among the sub-groups of
// the group found before.
qint32 Tree::find(const GroupPath &path) const
{
    if (path.isEmpty() || path.size() > levels)
        return -1;
    qint32 parent = -1;
    qsizetype d = 0;
    if (const std::optional<qint64> v = integerKey(path[0])) {
        // A dense slot holds the group's id plus one, so that 0 can mean no such group: a slot of
        // 5 is group 4. A key that has no slot is looked up in the hash table of level 0 instead.
        if (const qint32 *slot = denseKeys.slotOf(*v)) {
            if (*slot == 0)
                return -1;
            parent = *slot - 1;
            d = 1;
        }
    }
    for (; d < path.size(); ++d) {
        const QVariant &key = path[d];
        // The same key can occur under several parents, so the parent's id is part of the hash and
        // is compared again for each candidate; at the outermost level it is -1.
        const qint32 g = tables[size_t(d)].find(
            slotHash(groupKeyHash(key), parent), [&](int id) {
                return parentOf(size_t(id)) == parent && keyEquals(groupKey(id), key);
            });
        if (g < 0)
            return -1;
        parent = g;
    }
    return isCompleted(parent) ? parent : -1;
}

// Lists sub-groups before the group that holds them. fillPostRank and refreshFigures rely on this
// order to tell the completed groups from the rest.
std::vector<qint32> Tree::postOrder() const
{
    std::vector<qint32> out;
    out.reserve(size_t(groupCount()));
    if (levels == 1)
        return std::vector<qint32>(roots.begin(), roots.end());
    auto visit = [&](auto &self, qint32 g) -> void {
        if (!innermost(g)) {
            for (const qint32 *c = childrenBegin(g); c != childrenEnd(g); ++c)
                self(self, *c);
        }
        out.push_back(g);
    };
    for (qint32 root : roots)
        visit(visit, root);
    return out;
}

// ---- collapse counts ----

void Tree::makeCollapseState()
{
    if (collapsed.empty()) {
        collapsed = ReservedArray<quint8>(size_t(groupCount()));
        collapsed.growZeroed(size_t(groupCount()));
    }
    if (below.empty()) {
        below = ReservedArray<qint32>(size_t(groupCount()));
        below.growZeroed(size_t(groupCount()));
        recomputeBelow();
    }
}

void Tree::resetCollapsed(bool collapse)
{
    // Having no flags already means that everything is expanded, so nothing needs to be allocated.
    if (!collapse && collapsed.empty())
        return;
    makeCollapseState();
    std::fill(collapsed.begin(), collapsed.end(), collapse ? 1 : 0);
    recomputeBelow();
}

// below counts what a group shows under its header when expanded, and is kept up while the group
// is collapsed too. Two expanded innermost sub-groups of 3 and 2 rows give their parent 4 + 3 = 7;
// with the first one collapsed it is 1 + 3 = 4.
void Tree::recomputeBelow()
{
    // Sub-groups have the higher ids: walking back counts them first.
    for (qsizetype g = groupCount(); g-- > 0;) {
        if (innermost(qint32(g))) {
            below[size_t(g)] = qint32(count(qint32(g)));
            continue;
        }
        qint64 sum = 0;
        for (const qint32 *c = childrenBegin(qint32(g)); c != childrenEnd(qint32(g)); ++c)
            sum += shownSize(*c);
        below[size_t(g)] = qint32(sum);
    }
}

void Tree::setCollapsed(qint32 g, bool collapse)
{
    if (isCollapsed(g) == collapse)
        return;
    makeCollapseState();
    collapsed[size_t(g)] = collapse;
    // g's own count stays as it is, since it says what expanding g would show again. Collapsing an
    // innermost group of 3 rows takes 3 from its parent's count; its header stays.
    const qint32 delta = collapse ? -below[size_t(g)] : below[size_t(g)];
    for (qint32 p = parentOf(size_t(g)); p >= 0; p = parentOf(size_t(p))) {
        below[size_t(p)] += delta;
        // A collapsed ancestor shows its header alone, whatever lies below it, so the change goes
        // into its own count and no further up.
        if (isCollapsed(p))
            break;
    }
}

// g's own flag plays no part: a collapsed group still shows its header.
bool Tree::isShown(qint32 g) const
{
    for (qint32 p = parentOf(size_t(g)); p >= 0; p = parentOf(size_t(p))) {
        if (isCollapsed(p))
            return false;
    }
    return true;
}

// Counts the entries before g's header as if its ancestors were expanded, so the answer is a real
// position while isShown(g) holds. If g is the second sub-group of the first root and its sibling
// shows a header and 3 rows, the answer is 4 + 1 = 5.
qint64 Tree::positionOf(qint32 g) const
{
    qint64 pos = 0;
    for (qint32 n = g; n >= 0; n = parentOf(size_t(n))) {
        const qint32 parent = parentOf(size_t(n));
        const auto [first, last] = siblingsUnder(parent);
        for (const qint32 *s = first; s != last && *s != n; ++s)
            pos += shownSize(*s);
        if (parent >= 0)
            pos += 1;
    }
    return pos;
}

// ---- entries ----

namespace {

// Copies the row indices of innermost group g (contiguous in outline order) to at.
qint32 *writeRows(const Tree &tree, qint32 g, qint32 *at)
{
    // With the rows in order a group's range holds the row indices themselves; otherwise it holds
    // positions in tree.order, where the indices are.
    if (tree.rowsInOrder) {
        for (qint32 row = tree.rowBegin[size_t(g)]; row != tree.rowEnd[size_t(g)]; ++row)
            *at++ = row;
        return at;
    }
    const qint32 *from = tree.order.data() + tree.rowBegin[size_t(g)];
    const qint32 *to = tree.order.data() + tree.rowEnd[size_t(g)];
    // Most groups of a many-group outline hold a row or two: no call for those.
    if (to - from <= 4) {
        while (from != to)
            *at++ = *from++;
        return at;
    }
    std::memcpy(at, from, size_t(to - from) * sizeof(qint32));
    return at + (to - from);
}

// Writes g's header and, while expanded, what it shows below, from at on; answers the end.
qint32 *writeGroup(const Tree &tree, qint32 g, qint32 *at)
{
    *at++ = -1 - g;
    if (tree.isCollapsed(g))
        return at;
    if (tree.innermost(g))
        return writeRows(tree, g, at);
    for (const qint32 *c = tree.childrenBegin(g); c != tree.childrenEnd(g); ++c)
        at = writeGroup(tree, *c, at);
    return at;
}

} // namespace

void appendBelow(const Tree &tree, qint32 g, QList<qint32> &entries)
{
    const qsizetype at = entries.size();
    // The writers below check no bounds, so belowOf has to match exactly what they write. The
    // pointer is taken after the resize, which may move the data.
    entries.resize(at + tree.belowOf(g));
    qint32 *out = entries.data() + at;
    if (tree.innermost(g)) {
        writeRows(tree, g, out);
        return;
    }
    for (const qint32 *c = tree.childrenBegin(g); c != tree.childrenEnd(g); ++c)
        out = writeGroup(tree, *c, out);
}

namespace {

// Sizes a fresh list of entries, mapping a large one's pages in one call: faulting them in one
// by one costs about twice as much.
void makeEntries(QList<qint32> &entries, qint64 total)
{
    entries.reserve(total);
    const size_t bytes = size_t(total) * sizeof(qint32);
    // From 256 KiB on, that is 65536 entries, the pages are mapped between reserve and resize,
    // since resize is the first to write to them.
    if (bytes >= (size_t(256) << 10))
        populateForWriting(entries.data(), bytes);
    entries.resize(total);
}

} // namespace

Outline OutlineAccess::make(const std::shared_ptr<const OutlineGroups> &groups)
{
    const Tree &tree = groups->tree();
    Outline out;
    out.m_rows = tree.rows;
    // All expanded with the rows in order (a group per row, say): every header is followed by the
    // next rows.
    if (tree.levels == 1 && tree.rowsInOrder && tree.collapsed.empty()) {
        makeEntries(out.m_entries, tree.groupCount() + tree.rows.size());
        qint32 *at = out.m_entries.data();
        qint32 row = 0;
        // row runs on from one root to the next without a reset, which works because the groups'
        // ranges follow one another. Groups 0 and 1 with 2 rows and 1 row give -1, 0, 1, -2, 2.
        for (qint32 root : tree.roots) {
            *at++ = -1 - root;
            for (const qint32 end = tree.rowEnd[size_t(root)]; row != end; ++row)
                *at++ = row;
        }
        out.m_groups = groups;
        return out;
    }
    qint64 total = 0;
    for (qint32 root : tree.roots)
        total += tree.shownSize(root);
    makeEntries(out.m_entries, total);
    qint32 *at = out.m_entries.data();
    if (tree.levels == 1) {
        for (qint32 root : tree.roots) {
            *at++ = -1 - root;
            if (!tree.isCollapsed(root))
                at = writeRows(tree, root, at);
        }
    } else {
        for (qint32 root : tree.roots)
            at = writeGroup(tree, root, at);
    }
    out.m_groups = groups;
    return out;
}

Outline layOutOutline(const std::shared_ptr<const OutlineGroups> &groups)
{
    return OutlineAccess::make(groups);
}

// ---- headers ----

OutlineGroups::OutlineGroups(std::shared_ptr<const Tree> tree,
                             std::shared_ptr<const Figures> figures, RecordKeys aggregateKeys)
    : m_tree(std::move(tree)), m_figures(std::move(figures)),
      m_aggregateKeys(std::move(aggregateKeys))
{
}

OutlineGroups::~OutlineGroups()
{
    std::atomic<const GroupRow *> *headers = m_slots.load(std::memory_order_acquire);
    if (!headers)
        return;
    // Two slots for each group, as header allocates them, so the tree's group count must not
    // change in between. Deleting a slot that is still null has no effect.
    const size_t count = 2 * size_t(m_tree->groupCount());
    for (size_t i = 0; i < count; ++i)
        delete headers[i].load(std::memory_order_relaxed);
    delete[] headers;
}

// Makes a group's header on first use and answers the same pointer from then on; this object owns
// it until its destructor runs. Two threads may build the same header at once, but the exchange
// lets one of them stand.
const GroupRow *OutlineGroups::header(qint32 group, bool expanded) const
{
    std::atomic<const GroupRow *> *headers = m_slots.load(std::memory_order_acquire);
    if (!headers) {
        const size_t count = 2 * size_t(m_tree->groupCount());
        auto *made = new std::atomic<const GroupRow *>[count];
        for (size_t i = 0; i < count; ++i)
            made[i].store(nullptr, std::memory_order_relaxed);
        // When another thread was first, the failed exchange loads its array into headers, and the
        // one made here is dropped.
        if (m_slots.compare_exchange_strong(headers, made, std::memory_order_acq_rel))
            headers = made;
        else
            delete[] made;
    }
    // The even slot is for the collapsed header and the odd one for the expanded: group 3 has
    // slots 6 and 7.
    std::atomic<const GroupRow *> &slot = headers[2 * size_t(group) + (expanded ? 1 : 0)];
    if (const GroupRow *known = slot.load(std::memory_order_acquire))
        return known;

    const Tree &tree = *m_tree;
    const qint64 count = tree.count(group);
    // The collapsed and the expanded header of a group share its map and its path.
    RowRecord aggregates;
    GroupPath path;
    if (const GroupRow *other =
            headers[2 * size_t(group) + (expanded ? 0 : 1)].load(std::memory_order_acquire)) {
        aggregates = other->aggregates;
        path = other->path;
    } else {
        QVariantList values;
        if (m_figures) {
            values.reserve(qsizetype(m_figures->columns.size()));
            for (const AggregateColumn &column : m_figures->columns)
                values.append(column.result(size_t(group), count));
        }
        aggregates = RowRecord(m_aggregateKeys, values);
        path = tree.pathOf(group);
    }
    const int depth = tree.depthOf(size_t(group));
    auto *made = new GroupRow{depth, tree.keys.at(depth), tree.titles.at(depth),
                              tree.values.at(size_t(group)), count, std::move(aggregates),
                              std::move(path), expanded};
    const GroupRow *expected = nullptr;
    // The release makes the finished header visible to threads that load the slot with acquire. On
    // failure expected holds the header that got there first.
    if (slot.compare_exchange_strong(expected, made, std::memory_order_acq_rel))
        return made;
    delete made;
    return expected;
}

} // namespace detail

OutlineEntry Outline::at(qsizetype i) const
{
    const qint32 e = m_entries.at(i);
    if (e >= 0)
        return OutlineEntry(nullptr, &m_rows.at(e));
    // Headers are stored as -1 - g, which is negative for every id, so group 0 is -1 and cannot be
    // taken for row 0.
    const qint32 g = -1 - e;
    // Every group holds a row: an expanded one is followed by its first row or sub-group.
    bool expanded = false;
    // The state is read from the entries alone. A header at the very end has nothing after it and
    // is therefore collapsed; one followed by the header of a group with another parent is
    // collapsed as well.
    if (i + 1 < m_entries.size()) {
        const qint32 next = m_entries.at(i + 1);
        expanded = next >= 0 || m_groups->tree().parentOf(size_t(-1 - next)) == g;
    }
    return OutlineEntry(m_groups->header(g, expanded), nullptr);
}

} // namespace corvel
