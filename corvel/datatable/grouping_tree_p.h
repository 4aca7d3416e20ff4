#pragma once
// Internal to the grouping engine: the groups of one build, held as arrays indexed by group id
// (ids in order of creation, a group always after its parent), their aggregates, and the key
// tables that find a group from its parent and its group key.
//
// Nothing is made per group beyond a few array entries: paths and headers are made when they are
// read. A group's rows are the range [rowBegin, rowEnd) of the rows in outline order (rowAt()).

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
#include <cmath>
#include <optional>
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
    RecordKeys keys; // the aggregate columns' keys, shared by every group's aggregates map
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

    // The same, or else the group that make() answers, entered under hash. A table that fills
    // fast (nearly a group per row) grows by more at a time, up to what most groups need.
    template<typename Same, typename Make>
    int findOrInsert(quint32 hash, Same same, Make make, bool fillsFast, size_t mostGroups)
    {
        if ((m_size + 1) * 2 > m_slots.size())
            grow(fillsFast, mostGroups);
        size_t i = hash & m_mask;
        for (;; i = (i + 1) & m_mask) {
            const quint64 slot = m_slots[i];
            if (!slot)
                break;
            if (quint32(slot >> 32) == hash && same(int(quint32(slot)) - 1))
                return int(quint32(slot)) - 1;
        }
        const int id = make();
        m_slots[i] = slotOf(hash, id);
        ++m_size;
        return id;
    }

private:
    void place(quint64 slot)
    {
        size_t i = quint32(slot >> 32) & m_mask;
        while (m_slots[i])
            i = (i + 1) & m_mask;
        m_slots[i] = slot;
    }

    void grow(bool fast = false, size_t mostGroups = 0)
    {
        size_t size = m_slots.size() ? m_slots.size() * 2 : 16;
        if (fast) {
            size_t most = 16;
            while (most < 2 * mostGroups)
                most *= 2;
            size = std::max(size, std::min(size * 2, most));
        }
        // Lookups land anywhere in the table: a large one lives in huge pages (ScratchArray), so
        // that they do not wait for the page tables as well.
        ScratchArray<quint64> old = std::move(m_slots);
        m_slots = ScratchArray<quint64>(size);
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

// The 64-bit integer that a group key equals, for the numbers that equal one (integers, booleans,
// integral reals in range); nothing for every other key.
inline std::optional<qint64> integerKey(const QVariant &key)
{
    switch (keyType(key)) {
    case QMetaType::LongLong:
        return *static_cast<const qint64 *>(key.constData());
    case QMetaType::QString:
    case QMetaType::UnknownType:
        return std::nullopt;
    default:
        break;
    }
    switch (valueKind(key)) {
    case ValueKind::Bool:
        return key.toBool() ? 1 : 0;
    case ValueKind::Integer:
        if (isBigUnsigned(key))
            return std::nullopt;
        return integerValue(key);
    case ValueKind::Real: {
        const double d = key.toDouble();
        if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
            return qint64(d);
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

// The outermost groups whose keys are integers near the first one, addressed by the integer:
// keys such as row ids then find their group without hashing, at a slot next to the last one.
// Every key that equals an integer in the range lives here, any other in the key table. The
// slots above and below the first key grow apart, so that keys that climb (row ids) map their
// pages in batches as they go.
class DenseKeys
{
public:
    DenseKeys() = default;
    // Room for integers within reach of the first one seen (reach: the row count).
    explicit DenseKeys(qsizetype reach) : m_reach(reach) {}

    // The slot of integer v (the group id + 1, 0 for none), or nullptr when v is out of range.
    qint32 *slotOf(qint64 v)
    {
        if (!m_started) {
            m_above = ReservedArray<qint32>(size_t(m_reach) + 1);
            m_below = ReservedArray<qint32>(size_t(m_reach));
            m_base = v;
            m_started = true;
        }
        const std::optional<Place> place = placeOf(v);
        if (!place)
            return nullptr;
        ReservedArray<qint32> &array = place->above ? m_above : m_below;
        if (place->index >= array.size())
            array.growZeroed(place->index + 1);
        return &array[place->index];
    }
    const qint32 *slotOf(qint64 v) const
    {
        static const qint32 none = 0;
        if (!m_started)
            return nullptr;
        const std::optional<Place> place = placeOf(v);
        if (!place)
            return nullptr;
        const ReservedArray<qint32> &array = place->above ? m_above : m_below;
        return place->index < array.size() ? &array[place->index] : &none;
    }

private:
    struct Place
    {
        bool above;
        size_t index;
    };
    // Where the slot of key v lies, or nothing for a key out of reach.
    std::optional<Place> placeOf(qint64 v) const
    {
        // Unsigned: a key far away wraps to a large offset, out of range.
        if (const quint64 up = quint64(v) - quint64(m_base); up <= quint64(m_reach))
            return Place{true, size_t(up)};
        if (const quint64 down = quint64(m_base) - quint64(v) - 1; down < quint64(m_reach))
            return Place{false, size_t(down)};
        return std::nullopt;
    }

    qsizetype m_reach = 0;
    qint64 m_base = 0;
    bool m_started = false;
    ReservedArray<qint32> m_above; // v - base at v - base
    ReservedArray<qint32> m_below; // v < base at base - v - 1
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
    // Tallies that saw only numbers of one type, one per row of the group.
    ReservedArray<qint64> sums;
    ReservedArray<quint64> picks; // words of encodePick()
    ReservedArray<double> reals;
    // The integer tallies in 32 bits instead (narrow): every sum and pick fitted.
    bool narrow = false;
    ReservedArray<qint32> narrowSums;
    ReservedArray<quint32> narrowPicks; // words of encodeNarrowPick()

    QVariant result(size_t group, qint64 count) const;
};

// The aggregates of every group of one tree: made by a build or a refresh, never changed after.
struct Figures
{
    std::vector<AggregateColumn> columns; // one per AggregateSpec entry
};

// The value of each group's first row, by group id. While every value is a 64-bit integer they
// are kept as integers: 8 bytes a group instead of a QVariant's 32.
class GroupValues
{
public:
    GroupValues() = default;
    explicit GroupValues(size_t capacity) : m_capacity(capacity), m_integers(capacity) {}

    size_t size() const { return m_size; }
    bool holdsIntegers() const { return !m_general; }
    qint64 integerAt(size_t g) const { return m_integers[g]; }
    // The stored value, once they are not all integers.
    const QVariant &variantAt(size_t g) const { return m_variants[g]; }
    QVariant at(size_t g) const { return m_general ? m_variants[g] : QVariant(m_integers[g]); }

    void append(const QVariant &value)
    {
        if (keyType(value) == QMetaType::LongLong) {
            appendInteger(*static_cast<const qint64 *>(value.constData()));
            return;
        }
        if (!m_general)
            generalize();
        m_variants.emplace_back(value);
        ++m_size;
    }
    void appendInteger(qint64 value)
    {
        if (m_general)
            m_variants.emplace_back(QVariant(value));
        else
            m_integers.emplace_back(value);
        ++m_size;
    }

private:
    void generalize()
    {
        m_variants = ReservedArray<QVariant>(m_capacity);
        for (size_t g = 0; g < m_size; ++g)
            m_variants.emplace_back(QVariant(m_integers[g]));
        m_integers = {};
        m_general = true;
    }

    size_t m_capacity = 0;
    size_t m_size = 0;
    bool m_general = false;
    ReservedArray<qint64> m_integers;
    ReservedArray<QVariant> m_variants;
};

struct Tree
{
    RowList rows;
    QStringList keys; // by depth
    QStringList titles;
    int levels = 0;

    // ---- per group, by id ----
    GroupValues values; // the value of the group's first row
    // With more than one level: -1 for an outermost group, and the depth. With one, every
    // group is outermost and neither is kept.
    ReservedArray<qint32> parents;
    ReservedArray<quint8> depths;
    ReservedArray<qint32> rowBegin; // the group's rows in order
    ReservedArray<qint32> rowEnd;
    // Sub-groups in order of first appearance: children[childBegin[g] .. childBegin[g + 1]).
    std::vector<qint32> childBegin;
    std::vector<qint32> children;
    ReservedArray<qint32> roots;
    // The group keys that differ from the values (values that cannot be hashed).
    std::unordered_map<qint32, QVariant> unhashableKeys;
    std::vector<KeyTable> tables; // by depth
    DenseKeys denseKeys;          // outermost integer keys
    std::vector<qsizetype> levelGroups; // groups per depth

    // Row indices in outline order; left empty while that is the row order (every group's rows
    // one after another, the groups in order of first appearance), as with a group per row.
    ReservedArray<qint32> order;
    bool rowsInOrder = false;

    // Groups entered in the engine's group map: the first `completed` in post order (all of them
    // unless a reducer failed during the build; postRank is then filled).
    qsizetype completed = 0;
    std::vector<qint32> postRank;

    std::shared_ptr<const Figures> figures;

    // ---- collapse state, mirrored from the engine's collapse set ----
    // Both are made once a group collapses: until then every group is expanded, and with one
    // level a group shows its rows below its header.
    ReservedArray<quint8> collapsed;
    ReservedArray<qint32> below; // outline entries below the header while expanded

    qsizetype groupCount() const { return qsizetype(values.size()); }
    qint32 parentOf(size_t g) const { return levels > 1 ? parents[g] : -1; }
    int depthOf(size_t g) const { return levels > 1 ? depths[g] : 0; }
    bool innermost(qint32 g) const { return depthOf(size_t(g)) == levels - 1; }
    qint64 count(qint32 g) const { return rowEnd[size_t(g)] - rowBegin[size_t(g)]; }
    // The row at outline position k among the rows.
    qint32 rowAt(qint64 k) const { return rowsInOrder ? qint32(k) : order[size_t(k)]; }
    bool isCollapsed(qint32 g) const { return !collapsed.empty() && collapsed[size_t(g)]; }
    qint64 belowOf(qint32 g) const { return below.empty() ? count(g) : below[size_t(g)]; }
    qint64 shownSize(qint32 g) const { return 1 + (isCollapsed(g) ? 0 : belowOf(g)); }
    const qint32 *childrenBegin(qint32 g) const { return children.data() + childBegin[size_t(g)]; }
    const qint32 *childrenEnd(qint32 g) const { return children.data() + childBegin[size_t(g) + 1]; }
    // The groups below parent g, or the outermost ones for -1.
    std::pair<const qint32 *, const qint32 *> siblingsUnder(qint32 parent) const
    {
        if (parent < 0)
            return {roots.data(), roots.data() + roots.size()};
        return {childrenBegin(parent), childrenEnd(parent)};
    }

    QVariant groupKey(qint32 g) const
    {
        if (values.holdsIntegers())
            return QVariant(values.integerAt(size_t(g)));
        const QVariant &value = values.variantAt(size_t(g));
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
    // Collapses or expands every group.
    void resetCollapsed(bool collapse);
    // Collapses the groups for which collapse(g) holds and expands the others.
    template<typename Collapse>
    void setCollapsedWhere(Collapse collapse)
    {
        makeCollapseState();
        for (qint32 g = 0; g < qint32(groupCount()); ++g)
            collapsed[size_t(g)] = collapse(g) ? 1 : 0;
        recomputeBelow();
    }
    void makeCollapseState();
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
