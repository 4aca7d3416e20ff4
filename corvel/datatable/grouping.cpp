// The grouping engine's public operations: building, toggles, expand and collapse all, and the
// aggregate refresh, over the trees of grouping_tree_p.h.
//
// The collapse set is held as a flag per group of the last build (nodes) plus the collapsed
// paths that name none of its groups. The outline shows the tree of the last successful build
// (roots), which is the same tree unless a build failed; its flags then mirror the set.
#include "corvel/datatable/grouping.h"

#include "corvel/datatable/grouping_tree_p.h"
#include "corvel/errors.h"

namespace corvel {

using detail::ReducerKind;
using detail::Tree;

QString quotedRepr(const GroupRow &row)
{
    return QStringLiteral("GroupRow(depth=%1, key=%2, value=%3, count=%4, expanded=%5)")
        .arg(QString::number(row.depth), quotedRepr(QVariant(row.key)), quotedRepr(row.value),
             QString::number(row.count),
             row.expanded ? QStringLiteral("True") : QStringLiteral("False"));
}

detail::SpecPlan::SpecPlan(const AggregateSpec &spec) : keys(spec.keys())
{
    for (const AggregateSpec::Entry &entry : spec) {
        const ReducerKind kind = reducerKind(entry.second);
        const int j = int(kinds.size());
        kinds.push_back(kind);
        functionSlot.push_back(kind == ReducerKind::Function ? int(functions.size()) : -1);
        if (kind == ReducerKind::Function)
            functions.push_back(j);
        else if (kind != ReducerKind::Count && kind != ReducerKind::Unknown)
            folded.push_back(j);
        if (kind == ReducerKind::Function || kind == ReducerKind::Unknown)
            evaluates = true;
    }
}

struct GroupingEngine::Private
{
    Private(const QStringList &k, const AggregateSpec &s, const QHash<QString, QString> &t)
        : keys(k), spec(s), titles(t), plan(s)
    {
    }

    QStringList keys;
    AggregateSpec spec;
    QHash<QString, QString> titles;
    detail::SpecPlan plan;

    RowList rows;
    // Collapsed paths that name no group of nodesTree.
    detail::PathSet foreignCollapsed;
    std::shared_ptr<Tree> rootsTree; // the tree that the outline shows
    std::shared_ptr<Tree> nodesTree; // the tree of the last build (partial after an error)
    Outline visible;
    // False while the outline no longer matches the collapse flags (after a failed build).
    bool inSync = true;

    qint32 nodeOf(const GroupPath &path) const { return nodesTree ? nodesTree->find(path) : -1; }

    // What the outline of tree shows its headers from: the current outline's, while it shows
    // the same figures of the same tree.
    std::shared_ptr<const detail::OutlineGroups> groupsOf(const std::shared_ptr<Tree> &tree) const
    {
        if (visible.m_groups && &visible.m_groups->tree() == tree.get()
            && visible.m_groups->figures() == tree->figures)
            return visible.m_groups;
        return std::make_shared<const detail::OutlineGroups>(tree, tree->figures, plan.keys);
    }

    void rebuildVisible()
    {
        visible = rootsTree ? detail::layOutOutline(groupsOf(rootsTree)) : Outline();
        inSync = true;
    }
};

GroupingEngine::GroupingEngine(const QStringList &keys, const AggregateSpec &aggregates,
                               const QHash<QString, QString> &titles)
    : d(std::make_unique<Private>(keys, aggregates, titles))
{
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
    d->foreignCollapsed.clear();
    // The shown tree forgets its collapse flags with the set; its outline is stale until rebuilt.
    if (d->rootsTree) {
        d->rootsTree->resetCollapsed(false);
        d->inSync = false;
    }
    auto tree = std::make_shared<Tree>();
    tree->rows = d->rows;
    tree->keys = d->keys;
    tree->levels = int(d->keys.size());
    for (const QString &key : d->keys)
        tree->titles.append(d->titles.value(key, key));
    d->nodesTree = tree;
    if (d->keys.isEmpty())
        throw IndexError(QStringLiteral("list index out of range"));
    detail::buildTree(*tree, d->plan, d->spec);
    d->rootsTree = tree;
    d->rebuildVisible();
}

QStringList GroupingEngine::keys() const { return d->keys; }

const Outline &GroupingEngine::visible() const { return d->visible; }

bool GroupingEngine::isExpanded(const GroupPath &path) const
{
    const qint32 g = d->nodeOf(path);
    if (g >= 0)
        return !d->nodesTree->isCollapsed(g);
    return d->foreignCollapsed.find(path) == d->foreignCollapsed.end();
}

int GroupingEngine::_visibleIndexOf(const GroupPath &path) const
{
    if (d->inSync) {
        if (!d->rootsTree)
            return -1;
        const qint32 g = d->rootsTree->find(path);
        if (g < 0 || !d->rootsTree->isShown(g))
            return -1;
        return int(d->rootsTree->positionOf(g));
    }
    const Outline &outline = d->visible;
    for (qsizetype i = 0; i < outline.size(); ++i) {
        const qint32 e = outline.m_entries.at(i);
        if (e < 0 && outline.m_groups->tree().pathEquals(-1 - e, path))
            return int(i);
    }
    return -1;
}

std::optional<ChangeDescriptor> GroupingEngine::planToggle(const GroupPath &path) const
{
    const qint32 g = d->nodeOf(path);
    if (g < 0)
        return std::nullopt;
    const int header = _visibleIndexOf(path);
    if (header < 0)
        return std::nullopt;
    return ChangeDescriptor{isExpanded(path) ? QStringLiteral("remove") : QStringLiteral("insert"),
                            header + 1, int(d->nodesTree->belowOf(g))};
}

bool GroupingEngine::applyToggle(const GroupPath &path)
{
    const qint32 g = d->nodeOf(path);
    bool expanded;
    if (g >= 0) {
        expanded = d->nodesTree->isCollapsed(g);
        d->nodesTree->setCollapsed(g, !expanded);
    } else if (d->foreignCollapsed.erase(path)) {
        expanded = true;
    } else {
        d->foreignCollapsed.insert(path);
        expanded = false;
    }
    Tree *roots = d->rootsTree.get();
    qint32 shown = -1;
    if (roots && roots == d->nodesTree.get()) {
        shown = g;
    } else if (roots) {
        shown = roots->find(path);
        if (shown >= 0)
            roots->setCollapsed(shown, !expanded);
    }
    // After a failed refresh the outline may show older figures than its groups hold.
    const bool staleFigures = roots && d->visible.m_groups
                              && d->visible.m_groups->figures() != roots->figures;
    if (!d->inSync || staleFigures) {
        d->rebuildVisible();
    } else if (shown >= 0 && roots->isShown(shown)) {
        // Only the group's block changes: splice it instead of laying out the whole outline.
        const qsizetype header = qsizetype(roots->positionOf(shown));
        QList<qint32> &entries = d->visible.m_entries;
        if (expanded) {
            QList<qint32> block;
            detail::appendBelow(*roots, shown, block);
            entries.insert(header + 1, block.size(), 0);
            std::copy(block.cbegin(), block.cend(), entries.begin() + header + 1);
        } else {
            entries.remove(header + 1, qsizetype(roots->belowOf(shown)));
        }
    }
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
    d->foreignCollapsed.clear();
    if (Tree *nodes = d->nodesTree.get()) {
        nodes->resetCollapsed(!expanded);
    }
    if (Tree *roots = d->rootsTree.get(); roots && roots != d->nodesTree.get()) {
        roots->setCollapsedWhere(
            [&](qint32 g) { return !expanded && d->nodeOf(roots->pathOf(g)) >= 0; });
    }
    d->rebuildVisible();
}

void GroupingEngine::recomputeAggregates()
{
    if (Tree *tree = d->nodesTree.get())
        detail::refreshFigures(*tree, d->plan, d->spec);
    if (d->inSync && d->rootsTree && d->rootsTree == d->nodesTree) {
        // Same shape: only the headers read differently.
        d->visible.m_groups = d->groupsOf(d->rootsTree);
    } else {
        d->rebuildVisible();
    }
}

QList<GroupPath> GroupingEngine::_nodePaths() const
{
    QList<GroupPath> out;
    if (const Tree *tree = d->nodesTree.get()) {
        const std::vector<qint32> post = tree->postOrder();
        for (qsizetype k = 0; k < tree->completed; ++k)
            out.append(tree->pathOf(post[size_t(k)]));
    }
    return out;
}

const RowList &GroupingEngine::_rows() const { return d->rows; }

} // namespace corvel
