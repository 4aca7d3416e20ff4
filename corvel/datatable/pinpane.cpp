#include "corvel/datatable/pinpane.h"

#include <QHeaderView>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>

namespace corvel {

FrozenHostView::FrozenHostView(QWidget *parent) : QTableView(parent) {}

FrozenHostView::~FrozenHostView() = default;

void FrozenHostView::setFrozenColumnCount(int count)
{
    const int n = std::max(0, count);
    _count = n;
    if (n == 0) {
        if (_frozen) {
            // Detaching hides it at once; the object itself goes at the next event-loop turn.
            _frozen->setParent(nullptr);
            _frozen->deleteLater();
            _frozen = nullptr;
        }
        return;
    }
    const bool created = !_frozen;
    if (created) {
        _frozen = new QTableView(this);
        _setupFrozen();
    }
    _applyFrozen();
    if (created)
        Q_EMIT frozenViewCreated(_frozen);
}

int FrozenHostView::frozenColumnCount() const
{
    return _count;
}

QTableView *FrozenHostView::pinpane() const
{
    return _frozen;
}

void FrozenHostView::setModel(QAbstractItemModel *model)
{
    QTableView::setModel(model);
    if (!_frozen)
        return;
    _frozen->setModel(model);
    _frozen->setSelectionModel(selectionModel());
    _applyFrozen();
}

void FrozenHostView::resizeEvent(QResizeEvent *event)
{
    // Also reached when only the viewport changes size (a scroll bar shown or hidden, a taller
    // header), which changes the overlay's height just as well.
    QTableView::resizeEvent(event);
    _updateFrozenGeometry();
}

void FrozenHostView::_setupFrozen()
{
    QTableView *frozen = _frozen;
    frozen->setObjectName(QStringLiteral("dataTableView"));
    if (model()) {
        frozen->setModel(model());
        frozen->setSelectionModel(selectionModel());
    }
    frozen->setFocusPolicy(Qt::NoFocus);
    frozen->setFrameShape(QFrame::NoFrame);
    frozen->verticalHeader()->setVisible(false);
    frozen->horizontalHeader()->setStretchLastSection(false);
    frozen->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    frozen->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);

    frozen->setEditTriggers(editTriggers());
    frozen->setSelectionBehavior(selectionBehavior());
    frozen->setSelectionMode(selectionMode());
    frozen->setShowGrid(showGrid());
    frozen->setAlternatingRowColors(alternatingRowColors());

    QScrollBar *hostBar = verticalScrollBar();
    QScrollBar *frozenBar = frozen->verticalScrollBar();
    connect(hostBar, &QAbstractSlider::valueChanged, frozenBar, &QAbstractSlider::setValue);
    connect(frozenBar, &QAbstractSlider::valueChanged, hostBar, &QAbstractSlider::setValue);
    // Reaching the end of the scroll range makes a view fetch more rows. Both bars always reach
    // it together, so leave that to the host: two views asking would load two windows at once.
    disconnect(frozenBar, SIGNAL(valueChanged(int)), frozen, SLOT(verticalScrollbarValueChanged(int)));
    // The overlay lays out its rows on its own schedule: a value the host took while the
    // overlay's range was still shorter (pinned while scrolled down, rows just fetched) was cut
    // down in the overlay, so take it up again once the range has caught up.
    connect(frozenBar, &QAbstractSlider::rangeChanged, this, &FrozenHostView::_resyncVerticalScroll);

    // One connection per header for the life of the view, however often it is pinned again.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            &FrozenHostView::_onSectionResized, Qt::UniqueConnection);

    // The overlay was handed the current index while hidden, so on show it would scroll to it
    // and, through the link, pull the host away from where the user has scrolled to.
    const bool autoScroll = frozen->hasAutoScroll();
    frozen->setAutoScroll(false);
    frozen->show();
    frozen->setAutoScroll(autoScroll);
}

void FrozenHostView::_applyFrozen()
{
    const int columns = model() ? model()->columnCount() : 0;
    for (int c = 0; c < columns; ++c) {
        const bool hidden = c >= _count;
        _frozen->setColumnHidden(c, hidden);
        if (!hidden)
            _frozen->setColumnWidth(c, columnWidth(c));
    }
    _updateFrozenGeometry();
}

void FrozenHostView::_onSectionResized(int index, int oldSize, int newSize)
{
    Q_UNUSED(oldSize);
    if (!_frozen || index >= _count)
        return;
    _frozen->setColumnWidth(index, newSize);
    _updateFrozenGeometry();
}

void FrozenHostView::_updateFrozenGeometry()
{
    if (!_frozen)
        return;
    // Columns past the header's last one add nothing, so a huge count costs no more than all.
    const int pinned = std::min(_count, horizontalHeader()->count());
    int width = 0;
    for (int c = 0; c < pinned; ++c)
        width += columnWidth(c);
    const int height = viewport()->height() + horizontalHeader()->height();
    const int fw = frameWidth();
    _matchRowMetrics();
    _frozen->setGeometry(fw, fw, width, height);
    _resyncVerticalScroll();
}

void FrozenHostView::_matchRowMetrics()
{
    // A vertical scroll value shows the same rows in both views only when both headers are
    // equally high and rows are equally sized and scrolled the same way.
    bool relayout = false;
    QHeaderView *hostTop = horizontalHeader();
    QHeaderView *frozenTop = _frozen->horizontalHeader();
    if (frozenTop->isHidden() != hostTop->isHidden()) {
        frozenTop->setHidden(hostTop->isHidden());
        relayout = true;
    }
    if (!hostTop->isHidden() && frozenTop->minimumHeight() != hostTop->height()) {
        frozenTop->setFixedHeight(hostTop->height());
        relayout = true;
    }
    QHeaderView *hostSide = verticalHeader();
    QHeaderView *frozenSide = _frozen->verticalHeader();
    if (frozenSide->minimumSectionSize() != hostSide->minimumSectionSize())
        frozenSide->setMinimumSectionSize(hostSide->minimumSectionSize());
    if (frozenSide->defaultSectionSize() != hostSide->defaultSectionSize())
        frozenSide->setDefaultSectionSize(hostSide->defaultSectionSize());
    if (_frozen->verticalScrollMode() != verticalScrollMode())
        _frozen->setVerticalScrollMode(verticalScrollMode());
    if (relayout)
        _frozen->doItemsLayout();
}

void FrozenHostView::_resyncVerticalScroll()
{
    if (!_frozen)
        return;
    QScrollBar *frozenBar = _frozen->verticalScrollBar();
    const int value = verticalScrollBar()->value();
    if (value >= frozenBar->minimum() && value <= frozenBar->maximum())
        frozenBar->setValue(value);
}

} // namespace corvel
