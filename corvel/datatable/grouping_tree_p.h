#pragma once
// Internal to the grouping engine: the groups of one build, held as arrays indexed by group id
// (ids in order of creation, a group always after its parent), their aggregates, and the key
// tables that find a group from its parent and its group key.
//
// Nothing is made per group beyond a few array entries: paths and headers are made when they are
// read. A group's rows are the range [rowBegin, rowEnd) of the tree's order array, which lays the
// rows out in outline order.

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/grouping_keys_p.h"
#include "corvel/datatable/reducer_p.h"
#include "corvel/datatable/reservedarray_p.h"
#include "corvel/datatable/scratcharray_p.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <atomic>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace corvel::detail {

using PathSet = std::unordered_set<GroupPath, PathHash, PathEquals>;

// The AggregateSpec resolved once per engine.
struct SpecPlan
{
    RecordKeys keys; // the spec's column keys, shared by every group's aggregates map
    std::vector<ReducerKind> kinds;
    std::vector<int> functionSlot; // per entry: index among the functions, or -1
    // The entries that fold values (neither a count, a function nor an unknown name).
    std::vector<int> folded;
    std::vector<int> functions;
    bool evaluates = false; // some entry is a function or an unknown name: groups run in order

    explicit SpecPlan(const AggregateSpec &spec);
};

// The text hash of group keys. A text equals only a text, so texts may hash apart from the other
// values; every other key hashes by keyHash().
inline size_t textHash(const QChar *chars, qsizetype size)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(chars);
    quint64 h = 0x9e3779b97f4a7c15ull ^ quint64(size);
    qsizetype i = 0;
    for (; i + 4 <= size; i += 4) {
        quint64 word;
        std::memcpy(&word, p + i, sizeof word);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    quint64 tail = 0;
    for (; i < size; ++i)
        tail = (tail << 16) | p[i];
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    return size_t(h ^ (h >> 29));
}

inline size_t groupKeyHash(const QVariant &key)
{
    if (keyType(key) == QMetaType::QString) {
        const QString &text = *static_cast<const QString *>(key.constData());
        return textHash(text.constData(), text.size());
    }
    return keyHash(key);
}

// Mixes a group key's hash with its parent group: one table serves every parent of a level.
inline quint32 slotHash(size_t keyHashValue, int parent)
{
    quint64 h = (quint64(keyHashValue) ^ (quint64(quint32(parent + 1)) * 0x9e3779b97f4a7c15ull))
                * 0xff51afd7ed558ccdull;
    return quint32(h >> 32);
}

// Open addressing over the groups of one level, keyed by (parent, group key). A slot holds the
// key's 32-bit hash and the group id + 1 (0 for a free slot).
class KeyTable
{
public:
    static quint64 slotOf(quint32 hash, int id) { return (quint64(hash) << 32) | quint32(id + 1); }

    void prefetch(quint32 hash) const
    {
        if (m_slots.size())
            __builtin_prefetch(m_slots.data() + (hash & m_mask));
    }

    // The first group whose slot hash is hash and for which same(id) holds, or -1.
    template<typename Same>
    int find(quint32 hash, Same same) const
    {
        if (!m_slots.size())
            return -1;
        for (size_t i = hash & m_mask;; i = (i + 1) & m_mask) {
            const quint64 slot = m_slots[i];
            if (!slot)
                return -1;
            if (quint32(slot >> 32) == hash && same(int(quint32(slot)) - 1))
                return int(quint32(slot)) - 1;
        }
    }

    void insert(quint32 hash, int id)
    {
        if ((m_size + 1) * 2 > m_slots.size())
            grow();
        place(slotOf(hash, id));
        ++m_size;
    }

private:
    void place(quint64 slot)
    {
        size_t i = quint32(slot >> 32) & m_mask;
        while (m_slots[i])
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }

    void grow()
    {
        // Lookups land anywhere in the table: a large one lives in huge pages (ScratchArray), so
        // that they do not wait for the page tables as well.
        ScratchArray<quint64> old = std::move(m_slots);
        m_slots = ScratchArray<quint64>(old.size() ? old.size() * 2 : 16);
        std::memset(m_slots.data(), 0, m_slots.size() * sizeof(quint64));
        m_mask = m_slots.size() - 1;
        for (quint64 slot : old) {
            if (slot)
                place(slot);
        }
    }

    ScratchArray<quint64> m_slots;
    size_t m_mask = 0;
    size_t m_size = 0;
};

// The aggregates of one AggregateSpec entry for every group. Tallies of 64-bit integers and reals
// are kept as they are and turned into values when a header is made; everything else is kept as
// values.
struct AggregateColumn
{
    enum class Form : quint8 { Values, Counts, IntegerSums, IntegerPicks, RealSums };
    Form form = Form::Values;
    ReducerKind kind = ReducerKind::Unknown;
    ReservedArray<QVariant> values;
    ReservedArray<IntegerSum> sums;
    ReservedArray<IntegerPick> picks; // the pick's address only tells that there is one
    ReservedArray<RealSum> reals;

    QVariant result(size_t group, qint64 count) const;
};

// The aggregates of every group of one tree: made by a build or a refresh, never changed after.
struct Figures
{
    std::vector<AggregateColumn> columns; // one per AggregateSpec entry
};

struct Tree
{
    RowList rows;
    QStringList keys; // by depth
    QStringList titles;
    int levels = 0;

    // ---- per group, by id ----
    ReservedArray<QVariant> values; // the value of the group's first row
    ReservedArray<qint32> parents;  // -1 for an outermost group
    ReservedArray<quint8> depths;
    ReservedArray<qint32> rowBegin; // the group's rows in order
    ReservedArray<qint32> rowEnd;
    // Sub-groups in order of first appearance: children[childBegin[g] .. childBegin[g + 1]).
    std::vector<qint32> childBegin;
    std::vector<qint32> children;
    std::vector<qint32> roots;
    // The group keys that differ from the values (values that cannot be hashed).
    std::unordered_map<qint32, QVariant> unhashableKeys;
    std::vector<KeyTable> tables; // by depth

    std::vector<qint32> order; // row indices in outline order

    // Groups entered in the engine's group map: the first `completed` in post order (all of them
    // unless a reducer failed during the build; postRank is then filled).
    qsizetype completed = 0;
    std::vector<qint32> postRank;

    std::shared_ptr<const Figures> figures;

    // ---- collapse state, mirrored from the engine's collapse set ----
    std::vector<quint8> collapsed;
    std::vector<qint64> below; // outline entries below the header while expanded

    qsizetype groupCount() const { return qsizetype(values.size()); }
    bool innermost(qint32 g) const { return depths[size_t(g)] == levels - 1; }
    qint64 count(qint32 g) const { return rowEnd[size_t(g)] - rowBegin[size_t(g)]; }
    qint64 shownSize(qint32 g) const { return 1 + (collapsed[size_t(g)] ? 0 : below[size_t(g)]); }
    const qint32 *childrenBegin(qint32 g) const { return children.data() + childBegin[size_t(g)]; }
    const qint32 *childrenEnd(qint32 g) const { return children.data() + childBegin[size_t(g) + 1]; }
    // The groups below parent g, or the outermost ones for -1.
    std::pair<const qint32 *, const qint32 *> siblingsUnder(qint32 parent) const
    {
        if (parent < 0)
            return {roots.data(), roots.data() + roots.size()};
        return {childrenBegin(parent), childrenEnd(parent)};
    }

    const QVariant &groupKey(qint32 g) const
    {
        const QVariant &value = values[size_t(g)];
        if (!unhashableKeys.empty() && !isHashable(value))
            return unhashableKeys.at(g);
        return value;
    }
    GroupPath pathOf(qint32 g) const;
    bool pathEquals(qint32 g, const GroupPath &path) const;
    // The completed group named by path, or -1.
    qint32 find(const GroupPath &path) const;
    bool isCompleted(qint32 g) const
    {
        return completed == groupCount() || postRank[size_t(g)] < completed;
    }
    // Every group in post order (each after its sub-groups).
    std::vector<qint32> postOrder() const;

    // Sets below from the collapse flags.
    void recomputeBelow();
    // Sets g's flag and keeps the below counts of its ancestors.
    void setCollapsed(qint32 g, bool collapsed);
    bool isShown(qint32 g) const;
    // The outline index of g's header (g must be shown).
    qint64 positionOf(qint32 g) const;
};

// What an outline's headers are made from: a tree and the figures it showed. Headers are made
// on first read and kept, so that an entry stays valid as long as the outline does.
class OutlineGroups
{
public:
    OutlineGroups(std::shared_ptr<const Tree> tree, std::shared_ptr<const Figures> figures,
                  RecordKeys aggregateKeys);
    ~OutlineGroups();
    OutlineGroups(const OutlineGroups &) = delete;
    OutlineGroups &operator=(const OutlineGroups &) = delete;

    const GroupRow *header(qint32 group, bool expanded) const;
    const Tree &tree() const { return *m_tree; }
    const std::shared_ptr<const Figures> &figures() const { return m_figures; }

private:
    std::shared_ptr<const Tree> m_tree;
    std::shared_ptr<const Figures> m_figures;
    RecordKeys m_aggregateKeys;
    // Two slots per group (collapsed, expanded), made on the first header read.
    mutable std::atomic<std::atomic<const GroupRow *> *> m_slots{nullptr};
};

// ---- the steps of a build and of a refresh ----

// Groups tree.rows by tree.keys and folds the aggregates (grouping_build.cpp). Throws what a
// reducer throws, leaving tree.completed at the groups finished before.
void buildTree(Tree &tree, const SpecPlan &plan, const AggregateSpec &spec);

// Recomputes the aggregates of tree's completed groups from their rows in outline order
// (grouping_tally.cpp). On a reducer's error the groups refreshed before it keep their new
// figures, the others their old ones, and the error propagates.
void refreshFigures(Tree &tree, const SpecPlan &plan, const AggregateSpec &spec);

// The outline entries of tree with its collapse flags (grouping_outline.cpp).
Outline layOutOutline(const std::shared_ptr<const OutlineGroups> &groups);
// The entries below g's header while g is expanded.
void appendBelow(const Tree &tree, qint32 g, QList<qint32> &entries);

} // namespace corvel::detail
