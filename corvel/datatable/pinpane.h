#pragma once
// FrozenHostView: a table view that keeps its leftmost columns in place while the others scroll
// horizontally.
//
// The pinned columns are drawn by an overlay, a second plain QTableView laid over the host's left
// edge. It shows the host's model through the host's selection model with every column hidden
// except the pinned ones, has no scroll bars and never scrolls horizontally; the host scrolls
// underneath it. The host keeps the overlay in step on vertical scrolling (both ways), on resizes
// of pinned columns, on a new model and on resizes of the host. Columns are identified by their
// logical index (model column), never by their visual position. The two views keep their rows
// on the same pixels (same header height, row size and scroll mode); only the host asks the
// model for more rows at the end of the scroll range.
//
// Not kept in step: horizontal scrolling; the edit triggers, selection behaviour, selection mode,
// grid and alternating colours, which a new overlay copies once; a selection model set without
// setModel(); column changes of the model without a new setModel(); widths dragged in the
// overlay's own header, section moves; the overlay's clicked() and header signals (connect them
// through frozenViewCreated()).

#include <QTableView>

class QResizeEvent;

namespace corvel {

class FrozenHostView : public QTableView
{
    Q_OBJECT

public:
    explicit FrozenHostView(QWidget *parent = nullptr);
    ~FrozenHostView() override;

    // Pins the leftmost count columns (logical indexes 0 to count - 1); a count of 0 or less
    // unpins. The first pinning creates the overlay, later ones reuse it, unpinning releases it.
    void setFrozenColumnCount(int count);
    int frozenColumnCount() const;
    // The overlay while columns are pinned, else nullptr. It is scheduled for deletion when the
    // view is unpinned: do not keep the pointer past that.
    QTableView *pinpane() const;

    // Installs the model on the host and, while pinned, on the overlay, which then shares the
    // host's new selection model.
    void setModel(QAbstractItemModel *model) override;

Q_SIGNALS:
    // Emitted once for each new overlay, when it is set up and placed (after the pinning call
    // has applied it). This is the place to connect the overlay's clicked() or its header's
    // sectionClicked(): they are connected to nothing else, and each overlay is announced once.
    void frozenViewCreated(QTableView *view);

protected:
    void resizeEvent(QResizeEvent *event) override;

    // One-time set-up of a new overlay.
    void _setupFrozen();
    // Shows the pinned columns in the overlay with the host's widths and places the overlay.
    void _applyFrozen();
    // Follows the host header's sectionResized() for pinned columns.
    void _onSectionResized(int index, int oldSize, int newSize);
    // Places the overlay over the host's frame corner, as wide as the pinned columns and as high
    // as the host's header and viewport.
    void _updateFrozenGeometry();

private:
    // Keeps the overlay's rows on the same pixels as the host's: header height, row sizes and
    // scroll mode, which decide what a vertical scroll value shows.
    void _matchRowMetrics();
    // Puts the overlay back on the host's scroll value after its range caught up with the host's.
    void _resyncVerticalScroll();

    QTableView *_frozen = nullptr;
    int _count = 0;
};

} // namespace corvel
