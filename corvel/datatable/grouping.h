#pragma once
// The grouping engine: reducers, and the collapsible grouped outline with counts and aggregates.
//
// GroupingEngine turns a flat list of records into an outline in which group headers (GroupRow)
// are interleaved with the data rows, in display order. Groups follow the order in which their
// first row occurs; the engine never sorts. Toggles are planned first (planToggle answers the
// exact block of outline entries that appears or disappears) and applied afterwards, so that a
// Qt model can announce them with one insert-rows or remove-rows bracket.

#include "corvel/datatable/reducer.h"
#include "corvel/rowrecord.h"
#include "corvel/values.h"

#include <QHash>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariant>
#include <QVariantList>
#include <array>
#include <initializer_list>
#include <memory>
#include <optional>
#include <utility>
#include <iterator>

namespace corvel {

// The eight reducer names, in their published order.
inline constexpr std::array<QStringView, 8> AGGREGATORS = {
    QStringView(u"sum"),   QStringView(u"avg"), QStringView(u"mean"),  QStringView(u"count"),
    QStringView(u"min"),   QStringView(u"max"), QStringView(u"first"), QStringView(u"last")};

// Combines one column's values (in row order, none for a missing cell) into one aggregate.
// Throws ValueError "unknown aggregate <quoted argument>" for a name that is none of the eight;
// errors of an application function pass through. min and max answer none for values that cannot
// be ordered against each other.
QVariant aggregate(const Reducer &reducer, const QVariantList &values);

// Column key to reducer, in insertion order. Inserting an existing key replaces its reducer in
// place.
class AggregateSpec
{
public:
    using Entry = std::pair<QString, Reducer>;

    AggregateSpec() = default;
    AggregateSpec(std::initializer_list<Entry> entries);

    void insert(const QString &key, const Reducer &reducer);
    bool remove(QStringView key);
    bool contains(QStringView key) const { return find(key) != nullptr; }
    // The reducer of key, or nullptr.
    const Reducer *find(QStringView key) const;
    QStringList keys() const;

    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    const QList<Entry> &entries() const { return m_entries; }
    QList<Entry>::const_iterator begin() const { return m_entries.cbegin(); }
    QList<Entry>::const_iterator end() const { return m_entries.cend(); }

private:
    QList<Entry> m_entries;
};

// The group keys of a group and of its ancestors, outermost first. An element is the group's
// value where that value can be hashed, else the pair (NUL + "unhashable", quoted representation).
using GroupPath = QVariantList;

// A group-header entry of the outline: a snapshot taken when the outline was rebuilt.
struct GroupRow
{
    int depth = 0;       // 0 for the outermost group key
    QString key;         // the column key of this level
    QString keyTitle;    // that column's title
    QVariant value;      // the value of the group's first row under key
    qint64 count = 0;    // data rows under the group, at all depths
    RowRecord aggregates; // column key to aggregate, in the AggregateSpec's order (shared)
    GroupPath path;
    bool expanded = true;
};

// GroupRow(depth=0, key='city', value='Oslo', count=3, expanded=True)
QString quotedRepr(const GroupRow &row);

// One entry of the outline: a group header or a data row (the caller's record itself). A view
// into the outline it was read from, valid while that outline is unchanged: keep a GroupPath, or
// copy the GroupRow or the RowRecord handle, to hold on to it.
class OutlineEntry
{
public:
    bool isGroupRow() const { return m_header != nullptr; }
    // The header, or nullptr for a data row.
    const GroupRow *groupRow() const { return m_header; }
    // The record, or nullptr for a header.
    const RowRecord *record() const { return m_record; }

private:
    friend class Outline;
    OutlineEntry(const GroupRow *header, const RowRecord *record)
        : m_header(header), m_record(record) {}

    const GroupRow *m_header;
    const RowRecord *m_record;
};

namespace detail {
class OutlineGroups;
struct OutlineAccess;
} // namespace detail

// The grouped outline: group headers and data rows in display order, read by index in constant
// time. Copies are cheap (implicitly shared) and stay valid after the engine moves on. A header
// is made when it is first read, from the figures of the rebuild that made the outline.
class Outline
{
public:
    qsizetype size() const { return m_entries.size(); }
    qsizetype count() const { return m_entries.size(); }
    bool isEmpty() const { return m_entries.isEmpty(); }
    OutlineEntry at(qsizetype i) const;
    OutlineEntry operator[](qsizetype i) const { return at(i); }
    bool isGroupRow(qsizetype i) const { return m_entries.at(i) < 0; }
    // The index of the data row at i among the rows of the build that made the outline (the
    // engine's _rows()), or -1 for a header.
    qsizetype rowIndex(qsizetype i) const
    {
        const qint32 e = m_entries.at(i);
        return e >= 0 ? e : -1;
    }

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = OutlineEntry;
        using difference_type = qsizetype;
        const_iterator(const Outline *outline, qsizetype i) : m_outline(outline), m_i(i) {}
        OutlineEntry operator*() const { return m_outline->at(m_i); }
        const_iterator &operator++() { ++m_i; return *this; }
        bool operator==(const const_iterator &o) const { return m_i == o.m_i; }
        bool operator!=(const const_iterator &o) const { return m_i != o.m_i; }

    private:
        const Outline *m_outline;
        qsizetype m_i;
    };
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

private:
    friend class GroupingEngine;
    friend struct detail::OutlineAccess;
    RowList m_rows;        // the rows of the build (shared, never changed)
    QList<qint32> m_entries; // a row index, or -1 - the id of a group
    std::shared_ptr<const detail::OutlineGroups> m_groups; // what the headers are made from
};

// The rows that a toggle inserts or removes: kind "insert" or "remove", the outline index of the
// first of them (the header's index + 1) and how many there are.
struct ChangeDescriptor
{
    QString kind;
    int start = 0;
    int count = 0;

    bool isInsert() const { return kind == QLatin1String("insert"); }
    bool operator==(const ChangeDescriptor &other) const = default;
};

class GroupingEngine
{
public:
    // Keys outer to inner, the aggregates and a map from column key to title; all three are
    // copied. Nothing is built until setRows().
    explicit GroupingEngine(const QStringList &keys, const AggregateSpec &aggregates = {},
                            const QHash<QString, QString> &titles = {});
    GroupingEngine(GroupingEngine &&other) noexcept;
    GroupingEngine &operator=(GroupingEngine &&other) noexcept;
    GroupingEngine(const GroupingEngine &) = delete;
    GroupingEngine &operator=(const GroupingEngine &) = delete;
    ~GroupingEngine();

    // Rebuilds the groups and the outline from rows (the records are shared, not copied) with
    // every group expanded. Throws IndexError "list index out of range" without keys, and the
    // errors of the reducers; the previous outline then stays in place.
    void setRows(const RowList &rows);
    QStringList keys() const;

    // The outline. Every rebuild replaces it, so read it afresh at each use.
    const Outline &visible() const;

    // True unless path is collapsed (also for a path that names no group).
    bool isExpanded(const GroupPath &path) const;
    // What toggling path would insert or remove; nothing when path names no group or its header
    // is hidden under a collapsed ancestor. Changes nothing.
    std::optional<ChangeDescriptor> planToggle(const GroupPath &path) const;
    // Flips the collapse state of path (looked up or not), updates the outline and answers
    // whether path is now expanded.
    bool applyToggle(const GroupPath &path);
    // planToggle() and, when it answers a plan, applyToggle().
    std::optional<ChangeDescriptor> toggle(const GroupPath &path);
    // Expands, or collapses, every group at every level.
    void setAllExpanded(bool expanded);
    // Recomputes every group's count and aggregates from its current rows, in outline order,
    // keeping the collapse state and the membership. Reducer errors propagate; the outline is then
    // not rebuilt.
    void recomputeAggregates();

    // Internals, public for tests and tools.
    // The group key of a value: the value itself, or the pair for a list or a map.
    static QVariant _hkey(const QVariant &value);
    // The index of the header of path in the outline, or -1.
    int _visibleIndexOf(const GroupPath &path) const;
    // The paths of every group of the last build, each after its sub-groups.
    QList<GroupPath> _nodePaths() const;
    // The rows of the last build.
    const RowList &_rows() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace corvel

Q_DECLARE_TYPEINFO(corvel::OutlineEntry, Q_PRIMITIVE_TYPE);
Q_DECLARE_METATYPE(corvel::GroupRow)
