// The frozen-column view: the overlay's creation, reuse and release, its set-up, the pinned
// columns and widths, its geometry, the two-way vertical scroll link, and that both views show
// the same rows on the same pixels wherever the host is scrolled.

#include "corvel/datatable/pinpane.h"
#include "test_main.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPointer>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QtTest>

#include <algorithm>
#include <memory>

using corvel::FrozenHostView;

namespace {

// Each cell's text names its place, such as "r3c1". The caller keeps ownership of the model, since
// a view's setModel() does not take it, while the model owns the items put into it.
std::unique_ptr<QStandardItemModel> makeModel(int rows, int columns)
{
    auto model = std::make_unique<QStandardItemModel>(rows, columns);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c)
            model->setItem(r, c, new QStandardItem(QStringLiteral("r%1c%2").arg(r).arg(c)));
    return model;
}

// Rows served a window at a time, as a lazily loading model does; counts its fetches.
class LazyModel : public QAbstractTableModel
{
public:
    // The first window counts as loaded from the start, so with a window of 60 the model has 60
    // rows while fetches is still 0.
    LazyModel(int total, int window) : m_total(total), m_window(window), m_loaded(window) {}

    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_loaded; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 12; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(index.row() * 100 + index.column()) : QVariant();
    }
    bool canFetchMore(const QModelIndex &parent) const override
    {
        return !parent.isValid() && m_loaded < m_total;
    }
    void fetchMore(const QModelIndex &parent) override
    {
        // Repeats the condition of canFetchMore(), since a caller may fetch without asking; at the
        // end of the data the count would be 0 and the announced range would run backwards.
        if (parent.isValid() || m_loaded >= m_total)
            return;
        ++fetches;
        // The last window may be short: with 2000 rows in windows of 60, 33 windows make 1980 and
        // the last fetch adds 20.
        const int count = std::min(m_window, m_total - m_loaded);
        beginInsertRows({}, m_loaded, m_loaded + count - 1);
        // The count changes between the two calls because listeners must find the old rowCount()
        // at the begin signal and the new one at the end signal. The first fetch goes from 60 to
        // 120 and announces rows 60 to 119.
        m_loaded += count;
        endInsertRows();
    }

    int fetches = 0;

private:
    int m_total;
    int m_window;
    int m_loaded;
};

// Exposes how many connections the host header's sectionResized() has.
class CountingHeader : public QHeaderView
{
public:
    CountingHeader() : QHeaderView(Qt::Horizontal) {}
    // QObject::receivers() is protected, hence the subclass. It takes the signal in its string
    // form and also counts connections made with member pointers.
    int resizeReceivers() const { return receivers(SIGNAL(sectionResized(int, int, int))); }
};

// The caller has to keep count within the model's columns; the tests that pin more than exist pass
// the smaller number.
int sumOfWidths(const QTableView &view, int count)
{
    int sum = 0;
    for (int c = 0; c < count; ++c)
        sum += view.columnWidth(c);
    return sum;
}

// The host-coordinate y of a row's top edge in the host and in the overlay.
int hostRowTop(const FrozenHostView &host, int row)
{
    // visualRect() answers in viewport coordinates, which start below the header. Mapping to the
    // host widget gives a position that can be compared with the overlay's. Column 0 may be
    // scrolled out sideways without affecting y.
    const QRect rect = host.visualRect(host.model()->index(row, 0));
    return host.viewport()->mapTo(&host, rect.topLeft()).y();
}

// The overlay is a child of the host, so its viewport can be mapped to the host as well. The index
// comes from the host's model, which works because both views share one model.
int frozenRowTop(const FrozenHostView &host, int row)
{
    const QTableView *pane = host.pinpane();
    const QRect rect = pane->visualRect(host.model()->index(row, 0));
    return pane->viewport()->mapTo(&host, rect.topLeft()).y();
}

void settle()
{
    // Item views lay out on zero timers; two rounds let one layout's follow-ups run too.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

class TestPinpane : public QObject
{
    Q_OBJECT

private slots:
    void unpinnedByDefault();
    void counts_data();
    void counts();
    void overlaySetUp();
    void settingsCopiedAtCreation();
    void reuseWidensOverlay();
    void hiddenColumnsAndWidth_data();
    void hiddenColumnsAndWidth();
    void release();
    void repinMakesNewOverlay();
    void pinBeforeModel();
    void newModel();
    void nullModel();
    void sectionResize();
    void sectionResizeConnectedOnce();
    void geometry_data();
    void geometry();
    void geometryFollowsResize();
    void geometryFollowsScrollBar();
    void scrollBothWays();
    void sharedSelection();
    void pinWhileScrolled();
    void sameRows_data();
    void sameRows();
    void sameRowsWhileLoading();
};

void TestPinpane::unpinnedByDefault()
{
    QWidget parent;
    FrozenHostView view(&parent);
    QCOMPARE(view.parentWidget(), &parent);
    QCOMPARE(view.frozenColumnCount(), 0);
    QVERIFY(!view.pinpane());
    // The overlay is itself a QTableView child, so an empty search shows that none is made before
    // columns are pinned.
    QVERIFY(view.findChildren<QTableView *>().isEmpty());
}

void TestPinpane::counts_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("expected");
    QTest::newRow("negative") << -2 << 0;
    QTest::newRow("zero") << 0 << 0;
    QTest::newRow("one") << 1 << 1;
    // The count is kept as asked, even beyond the model's 4 columns; negative values are the ones
    // that become 0.
    QTest::newRow("more than columns") << 40 << 40;
}

void TestPinpane::counts()
{
    QFETCH(int, count);
    QFETCH(int, expected);
    auto model = makeModel(5, 4);
    FrozenHostView view;
    view.setModel(model.get());
    view.setFrozenColumnCount(count);
    QCOMPARE(view.frozenColumnCount(), expected);
    // An overlay exists exactly when the stored count is above 0.
    QCOMPARE(view.pinpane() != nullptr, expected > 0);
}

void TestPinpane::overlaySetUp()
{
    auto model = makeModel(20, 6);
    FrozenHostView view;
    view.setModel(model.get());
    // The host is shown before pinning, so the overlay joins a window already on screen. Qt does
    // not show such a late child by itself, which gives the visibility check below its meaning.
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QSignalSpy created(&view, &FrozenHostView::frozenViewCreated);
    view.setFrozenColumnCount(2);

    QTableView *pane = view.pinpane();
    QVERIFY(pane);
    QCOMPARE(created.count(), 1);
    QCOMPARE(created.at(0).at(0).value<QTableView *>(), pane);
    QCOMPARE(pane->parent(), &view);
    QCOMPARE(pane->objectName(), QStringLiteral("dataTableView"));
    QCOMPARE(pane->model(), model.get());
    // Both views have to hold the same selection model object, or a selection made in one would
    // not appear in the other.
    QCOMPARE(pane->selectionModel(), view.selectionModel());
    QCOMPARE(pane->focusPolicy(), Qt::NoFocus);
    QCOMPARE(pane->frameShape(), QFrame::NoFrame);
    QVERIFY(pane->verticalHeader()->isHidden());
    QVERIFY(!pane->horizontalHeader()->isHidden());
    QVERIFY(!pane->horizontalHeader()->stretchLastSection());
    QVERIFY(!pane->horizontalHeader()->isSortIndicatorShown());
    QCOMPARE(pane->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    // With this policy the bars are not drawn, but they keep their value and range, through which
    // the vertical positions of the two views are linked.
    QCOMPARE(pane->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    QVERIFY(pane->isVisible());
    // Drawn above the host's header and viewport: the last child in stacking order.
    QCOMPARE(view.children().last(), pane);
}

void TestPinpane::settingsCopiedAtCreation()
{
    auto model = makeModel(5, 4);
    FrozenHostView view;
    view.setModel(model.get());
    // The values set here differ from Qt's defaults, so an overlay that copied nothing would be
    // noticed.
    view.setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    view.setSelectionBehavior(QAbstractItemView::SelectRows);
    view.setSelectionMode(QAbstractItemView::MultiSelection);
    view.setShowGrid(false);
    view.setAlternatingRowColors(true);
    view.setFrozenColumnCount(1);

    QTableView *pane = view.pinpane();
    QCOMPARE(pane->editTriggers(), view.editTriggers());
    QCOMPARE(pane->selectionBehavior(), QAbstractItemView::SelectRows);
    QCOMPARE(pane->selectionMode(), QAbstractItemView::MultiSelection);
    QCOMPARE(pane->showGrid(), false);
    QCOMPARE(pane->alternatingRowColors(), true);

    // Copied once: later changes on the host stay on the host.
    view.setShowGrid(true);
    view.setSelectionMode(QAbstractItemView::SingleSelection);
    // Going from 1 to 2 columns keeps the same overlay and must not copy the settings again: the
    // host now shows its grid, the overlay still does not.
    view.setFrozenColumnCount(2);
    QCOMPARE(pane->showGrid(), false);
    QCOMPARE(pane->selectionMode(), QAbstractItemView::MultiSelection);
}

void TestPinpane::reuseWidensOverlay()
{
    auto model = makeModel(10, 6);
    FrozenHostView view;
    view.setModel(model.get());
    // This width is set before there is an overlay and while column 2 lies outside the pinned
    // range, so it has to be taken over when the column is pinned later.
    view.setColumnWidth(2, 77);
    QSignalSpy created(&view, &FrozenHostView::frozenViewCreated);
    view.setFrozenColumnCount(2);
    QTableView *pane = view.pinpane();
    const int before = pane->width();
    QVERIFY(pane->isColumnHidden(2));

    view.setFrozenColumnCount(3);
    QCOMPARE(view.pinpane(), pane);
    QCOMPARE(created.count(), 1);
    QVERIFY(!pane->isColumnHidden(2));
    QCOMPARE(pane->columnWidth(2), 77);
    // Column 2 joins with its 77 pixels and the overlay grows by just that much.
    QCOMPARE(pane->width(), before + 77);

    // Narrowing keeps the overlay too: columns 1 and 2 are hidden again and the width falls back
    // to that of column 0.
    view.setFrozenColumnCount(1);
    QCOMPARE(view.pinpane(), pane);
    QVERIFY(pane->isColumnHidden(1));
    QCOMPARE(pane->width(), view.columnWidth(0));
}

void TestPinpane::hiddenColumnsAndWidth_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("count");
    QTest::newRow("3 of 10") << 10 << 3;
    QTest::newRow("all of 4") << 4 << 4;
    QTest::newRow("more than there are") << 4 << 9;
    // With the largest int, code that computed count + 1 would overflow, and a loop running to the
    // count instead of to the 4 columns would practically not end.
    QTest::newRow("huge count") << 4 << std::numeric_limits<int>::max();
}

void TestPinpane::hiddenColumnsAndWidth()
{
    QFETCH(int, columns);
    QFETCH(int, count);
    auto model = makeModel(8, columns);
    FrozenHostView view;
    view.setModel(model.get());
    // Each column asks for a different width, 40, 47, 54 and so on, so swapped columns would show.
    // In the case of 3 of 10 the overlay should come to 40 + 47 + 54 = 141.
    for (int c = 0; c < columns; ++c)
        view.setColumnWidth(c, 40 + 7 * c);
    view.setFrozenColumnCount(count);

    QTableView *pane = view.pinpane();
    for (int c = 0; c < columns; ++c) {
        QCOMPARE(pane->isColumnHidden(c), c >= count);
        if (c < count)
            QCOMPARE(pane->columnWidth(c), view.columnWidth(c));
    }
    // The width sums the columns that exist: a count of 9 on 4 columns adds up 4.
    QCOMPARE(pane->width(), sumOfWidths(view, std::min(count, columns)));
}

void TestPinpane::release()
{
    auto model = makeModel(5, 4);
    FrozenHostView view;
    view.setModel(model.get());
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(2);
    // A QPointer turns null once its object is destroyed, which lets the test tell a detached
    // overlay from a deleted one.
    QPointer<QTableView> pane = view.pinpane();

    view.setFrozenColumnCount(0);
    QCOMPARE(view.frozenColumnCount(), 0);
    QVERIFY(!view.pinpane());
    // Detached and no longer drawn, but alive until the event loop runs.
    QVERIFY(pane);
    QVERIFY(!pane->parent());
    QVERIFY(!pane->isVisible());
    // Deferred deletions are delivered by name here, since an ordinary pass over the events may
    // leave them waiting when no event loop is running.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!pane);

    // Scrolling and resizing without an overlay are quiet.
    view.verticalScrollBar()->setValue(2);
    // These calls set off the host's scroll, column and resize handling, which must cope with
    // there being no overlay.
    view.setColumnWidth(0, 120);
    view.resize(300, 200);
    view.setFrozenColumnCount(-1);
    QVERIFY(!view.pinpane());
}

void TestPinpane::repinMakesNewOverlay()
{
    auto model = makeModel(5, 4);
    FrozenHostView view;
    view.setModel(model.get());
    QSignalSpy created(&view, &FrozenHostView::frozenViewCreated);
    view.setFrozenColumnCount(2);
    // The first overlay is still waiting for its deferred deletion when the second is made, so the
    // two cannot share an address and comparing the pointers is meaningful.
    QPointer<QTableView> first = view.pinpane();
    view.setFrozenColumnCount(0);

    // The settings change while nothing is pinned. A new overlay must take the host's present
    // values, not those the first overlay had.
    view.setShowGrid(false);
    view.setAlternatingRowColors(true);
    view.setSelectionBehavior(QAbstractItemView::SelectColumns);
    view.setSelectionMode(QAbstractItemView::NoSelection);
    view.setEditTriggers(QAbstractItemView::NoEditTriggers);
    view.setFrozenColumnCount(1);

    QTableView *second = view.pinpane();
    QVERIFY(second);
    QVERIFY(second != first.data());
    QCOMPARE(created.count(), 2);
    QCOMPARE(created.at(1).at(0).value<QTableView *>(), second);
    QCOMPARE(second->objectName(), QStringLiteral("dataTableView"));
    QCOMPARE(second->showGrid(), false);
    QCOMPARE(second->alternatingRowColors(), true);
    QCOMPARE(second->selectionBehavior(), QAbstractItemView::SelectColumns);
    QCOMPARE(second->selectionMode(), QAbstractItemView::NoSelection);
    QCOMPARE(second->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(second->selectionModel(), view.selectionModel());
    // The new count of 1 applies, so column 1, pinned in the first overlay, is hidden in this one.
    QVERIFY(second->isColumnHidden(1));
}

void TestPinpane::pinBeforeModel()
{
    FrozenHostView view;
    view.setFrozenColumnCount(2);
    QTableView *pane = view.pinpane();
    QVERIFY(pane);
    QVERIFY(!pane->model());
    // Without a model there are no columns to sum, so the overlay exists with a width of 0.
    QCOMPARE(pane->width(), 0);

    auto model = makeModel(6, 5);
    // Setting the host's model has to do for the existing overlay what pinning could not do yet:
    // pass on the model and selection model, hide the columns from 2 on, and take over widths and
    // total.
    view.setModel(model.get());
    QCOMPARE(view.pinpane(), pane);
    QCOMPARE(pane->model(), model.get());
    QCOMPARE(pane->selectionModel(), view.selectionModel());
    QCOMPARE(pane->selectionModel()->model(), model.get());
    for (int c = 0; c < 5; ++c)
        QCOMPARE(pane->isColumnHidden(c), c >= 2);
    QCOMPARE(pane->columnWidth(0), view.columnWidth(0));
    QCOMPARE(pane->columnWidth(1), view.columnWidth(1));
    QCOMPARE(pane->width(), sumOfWidths(view, 2));
    QVERIFY(pane->width() > 0);
}

void TestPinpane::newModel()
{
    auto first = makeModel(6, 3);
    auto second = makeModel(6, 8);
    FrozenHostView view;
    view.setModel(first.get());
    view.setFrozenColumnCount(2);
    QTableView *pane = view.pinpane();
    // The old selection model is kept for comparison. setModel() creates a new one without
    // deleting the old, so the overlay has to be handed the new one or it would refer to the wrong
    // model.
    QItemSelectionModel *oldSelection = view.selectionModel();

    view.setModel(second.get());
    QCOMPARE(view.pinpane(), pane);
    QCOMPARE(pane->model(), second.get());
    QVERIFY(view.selectionModel() != oldSelection);
    QCOMPARE(pane->selectionModel(), view.selectionModel());
    // The second model has 8 columns against 3, so columns 3 to 7 are new to the overlay and must
    // be hidden as well.
    for (int c = 0; c < 8; ++c)
        QCOMPARE(pane->isColumnHidden(c), c >= 2);
    QCOMPARE(pane->width(), sumOfWidths(view, 2));
}

void TestPinpane::nullModel()
{
    auto model = makeModel(6, 3);
    FrozenHostView view;
    view.setModel(model.get());
    view.setFrozenColumnCount(2);
    // Taking the model away keeps the overlay but leaves it without a model and with width 0.
    // Changing the count in that state has to work too and still gives 0.
    view.setModel(nullptr);
    QTableView *pane = view.pinpane();
    QVERIFY(pane);
    QVERIFY(!pane->model());
    QCOMPARE(pane->width(), 0);
    view.setFrozenColumnCount(3);
    QCOMPARE(pane->width(), 0);
}

void TestPinpane::sectionResize()
{
    auto model = makeModel(6, 6);
    FrozenHostView view;
    view.setModel(model.get());
    view.setFrozenColumnCount(1);
    QTableView *pane = view.pinpane();

    view.setColumnWidth(0, 150);
    QCOMPARE(pane->columnWidth(0), 150);
    QCOMPARE(pane->width(), 150);

    const int column4 = pane->columnWidth(4);
    // Column 4 is not pinned, so its new width must neither show it in the overlay nor add to the
    // total of 150.
    view.setColumnWidth(4, 222);
    QCOMPARE(pane->columnWidth(4), column4);
    QVERIFY(pane->isColumnHidden(4));
    QCOMPARE(pane->width(), 150);

    // A width dragged in the overlay's own header stays there.
    pane->setColumnWidth(0, 90);
    // Widths travel from host to overlay and not back: the 90 set in the overlay leaves the host
    // at 150.
    QCOMPARE(view.columnWidth(0), 150);
}

void TestPinpane::sectionResizeConnectedOnce()
{
    auto model = makeModel(6, 6);
    FrozenHostView view;
    auto *header = new CountingHeader;
    // The counting header goes in before the model and the pinning, so that the connections under
    // test are made to it. The view takes ownership of it.
    view.setHorizontalHeader(header);
    view.setModel(model.get());
    view.setFrozenColumnCount(1);
    // The baseline is taken with one overlay in place. A connection added at each pinning and not
    // removed would leave 3 more after the loop.
    const int receivers = header->resizeReceivers();
    for (int i = 0; i < 3; ++i) {
        view.setFrozenColumnCount(0);
        view.setFrozenColumnCount(2);
    }
    QCOMPARE(header->resizeReceivers(), receivers);
    // An unchanged number of connections is not enough: the one in place must also serve the
    // newest overlay, which takes over the 61.
    view.setColumnWidth(1, 61);
    QCOMPARE(view.pinpane()->columnWidth(1), 61);
    QCOMPARE(view.pinpane()->width(), view.columnWidth(0) + 61);
}

void TestPinpane::geometry_data()
{
    QTest::addColumn<int>("shape");
    QTest::addColumn<int>("lineWidth");
    QTest::addColumn<bool>("verticalHeader");
    // The rows vary the frame width and the row header, since the first moves the place where the
    // overlay starts and the second must not.
    QTest::newRow("styled frame") << int(QFrame::StyledPanel) << 1 << true;
    QTest::newRow("no frame") << int(QFrame::NoFrame) << 1 << true;
    QTest::newRow("thick box, no row header") << int(QFrame::Box) << 5 << false;
}

void TestPinpane::geometry()
{
    QFETCH(int, shape);
    QFETCH(int, lineWidth);
    QFETCH(bool, verticalHeader);
    auto model = makeModel(50, 8);
    FrozenHostView view;
    view.setFrameShape(QFrame::Shape(shape));
    view.setLineWidth(lineWidth);
    view.verticalHeader()->setVisible(verticalHeader);
    view.setModel(model.get());
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(3);
    settle();

    const int fw = view.frameWidth();
    // The left edge is the frame width with or without a row header. The height is header plus
    // viewport, so the overlay ends above the horizontal scroll bar, which 8 default columns need
    // in a width of 400.
    const QRect expected(fw, fw, sumOfWidths(view, 3),
                         view.viewport()->height() + view.horizontalHeader()->height());
    QCOMPARE(view.pinpane()->geometry(), expected);
    // It covers the header and the viewport, never the horizontal scroll bar.
    QVERIFY(view.horizontalScrollBar()->isVisible());
    QVERIFY(view.pinpane()->geometry().bottom()
            < view.horizontalScrollBar()->mapTo(&view, QPoint(0, 0)).y());
}

void TestPinpane::geometryFollowsResize()
{
    auto model = makeModel(50, 8);
    FrozenHostView view;
    view.setModel(model.get());
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(2);
    settle();
    const int before = view.pinpane()->height();

    // The window's width stays at 400, so the horizontal scroll bar does not come or go, and the
    // 120 extra pixels from 300 to 420 all reach the viewport and the overlay.
    view.resize(400, 420);
    settle();
    QCOMPARE(view.pinpane()->height(),
             view.viewport()->height() + view.horizontalHeader()->height());
    QCOMPARE(view.pinpane()->height(), before + 120);
}

void TestPinpane::geometryFollowsScrollBar()
{
    // The host widget keeps its size; only its viewport shrinks when the scroll bar appears.
    auto model = makeModel(50, 3);
    FrozenHostView view;
    view.setModel(model.get());
    view.resize(500, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(1);
    settle();
    QVERIFY(!view.horizontalScrollBar()->isVisible());
    const int before = view.pinpane()->height();

    // Column 2 is not pinned, so the change does not reach the overlay as a column width. At 900
    // pixels it exceeds the 500 of the window, the scroll bar appears, and the overlay must shrink
    // with the viewport.
    view.setColumnWidth(2, 900);
    settle();
    QVERIFY(view.horizontalScrollBar()->isVisible());
    QCOMPARE(view.pinpane()->height(),
             view.viewport()->height() + view.horizontalHeader()->height());
    QVERIFY(view.pinpane()->height() < before);
}

void TestPinpane::scrollBothWays()
{
    auto model = makeModel(200, 6);
    FrozenHostView view;
    view.setModel(model.get());
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(2);
    settle();
    QScrollBar *host = view.verticalScrollBar();
    QScrollBar *pane = view.pinpane()->verticalScrollBar();
    // The range must exceed the values used below, or 37 would be cut to the maximum and the
    // comparison would say little.
    QVERIFY(host->maximum() > 50);

    host->setValue(37);
    QCOMPARE(pane->value(), 37);
    pane->setValue(12);
    QCOMPARE(host->value(), 12);

    // A wheel turn over the overlay scrolls the host.
    QWheelEvent wheel(QPointF(10, 10), view.pinpane()->viewport()->mapToGlobal(QPointF(10, 10)),
                      QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(view.pinpane()->viewport(), &wheel);
    // The event is one wheel notch of -120, which scrolls down. The check asks for more than 12
    // and not for an exact row, because the step depends on the platform's wheel setting.
    QVERIFY(host->value() > 12);
    QCOMPARE(pane->value(), host->value());

    // Horizontal scrolling leaves the overlay where it is.
    const QRect placed = view.pinpane()->geometry();
    // The overlay stays in place while the host's columns move beneath it, and its own horizontal
    // position stays at 0, or the pinned columns would slide away.
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());
    QCOMPARE(view.pinpane()->geometry(), placed);
    QCOMPARE(view.pinpane()->horizontalScrollBar()->value(), 0);
}

void TestPinpane::sharedSelection()
{
    auto model = makeModel(10, 5);
    FrozenHostView view;
    view.setModel(model.get());
    view.setFrozenColumnCount(2);
    const QModelIndex cell = model->index(3, 1);
    // The cell is selected and made current through the overlay, then read through the host; the
    // shared selection model carries both.
    view.pinpane()->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect);
    view.pinpane()->setCurrentIndex(cell);
    QVERIFY(view.selectionModel()->isSelected(cell));
    QCOMPARE(view.currentIndex(), cell);
}

void TestPinpane::pinWhileScrolled()
{
    auto model = makeModel(300, 8);
    FrozenHostView view;
    view.setModel(model.get());
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    settle();
    // The host is scrolled before the overlay exists, so no later scroll signal brings the overlay
    // to row 150; it has to take over the position when it is made. The layout is settled first
    // because the bar would otherwise have no range and cut the value.
    view.verticalScrollBar()->setValue(150);
    view.setFrozenColumnCount(2);
    settle();
    QCOMPARE(view.verticalScrollBar()->value(), 150);
    QCOMPARE(view.pinpane()->verticalScrollBar()->value(), 150);
    QCOMPARE(view.pinpane()->rowAt(0), view.rowAt(0));
}

void TestPinpane::sameRows_data()
{
    QTest::addColumn<bool>("perPixel");
    QTest::addColumn<bool>("scrollBar");
    QTest::addColumn<bool>("tallHeader");
    QTest::addColumn<int>("rowHeight");
    // A row height of 0 keeps the default.
    QTest::newRow("per item") << false << false << false << 0;
    QTest::newRow("per item, horizontal scroll bar") << false << true << false << 0;
    QTest::newRow("per pixel, horizontal scroll bar") << true << true << false << 0;
    QTest::newRow("tall host header") << false << true << true << 0;
    QTest::newRow("custom row height") << true << true << false << 41;
}

void TestPinpane::sameRows()
{
    QFETCH(bool, perPixel);
    QFETCH(bool, scrollBar);
    QFETCH(bool, tallHeader);
    QFETCH(int, rowHeight);
    auto model = makeModel(500, 10);
    FrozenHostView view;
    // The scroll mode is set before pinning and the overlay has to match it: per item the bar
    // counts rows and per pixel it counts pixels, so equal values would otherwise mean different
    // places.
    if (perPixel)
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // The overlay's rows start below its own header, so that header must be as tall as the host's,
    // or the rows would be shifted against each other.
    if (tallHeader)
        view.horizontalHeader()->setMinimumHeight(57);
    if (rowHeight)
        view.verticalHeader()->setDefaultSectionSize(rowHeight);
    view.setModel(model.get());
    // Ten columns of default width fit into 1400 pixels but not into 420, which decides whether
    // the horizontal scroll bar appears. The bar matters because it takes height from the host's
    // viewport.
    view.resize(scrollBar ? 420 : 1400, 330);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(2);
    settle();
    QCOMPARE(view.horizontalScrollBar()->isVisible(), scrollBar);
    view.horizontalScrollBar()->setValue(view.horizontalScrollBar()->maximum());

    QScrollBar *bar = view.verticalScrollBar();
    const int max = bar->maximum();
    QVERIFY(max > 0);
    // Covers both ends and their neighbours, where differing ranges would first show, and closes
    // with a jump back from the maximum to a quarter of it.
    const QList<int> positions{0, 1, 7, max / 3, max / 2, max - 1, max, max / 4};
    for (int value : positions) {
        bar->setValue(value);
        settle();
        QCOMPARE(view.pinpane()->verticalScrollBar()->value(), bar->value());
        QCOMPARE(view.pinpane()->rowAt(0), view.rowAt(0));
        const int top = view.rowAt(0);
        QCOMPARE(frozenRowTop(view, top), hostRowTop(view, top));
        // The lowest row is compared as well as the top one, because a difference in row height
        // adds up on the way down and would not show at the top.
        const int bottom = view.rowAt(view.viewport()->height() - 1);
        QCOMPARE(frozenRowTop(view, bottom), hostRowTop(view, bottom));
    }
    // Equal maxima mean that the overlay can reach the host's last position without its value
    // being cut.
    QCOMPARE(view.pinpane()->verticalScrollBar()->maximum(), max);
}

void TestPinpane::sameRowsWhileLoading()
{
    LazyModel model(2000, 60);
    FrozenHostView view;
    view.setModel(&model);
    view.resize(420, 330);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    view.setFrozenColumnCount(2);
    settle();
    QVERIFY(view.horizontalScrollBar()->isVisible());
    // The host may already have fetched during its first layout, so later counts are measured from
    // here.
    const int initialFetches = model.fetches;

    QScrollBar *bar = view.verticalScrollBar();
    for (int round = 1; round <= 5; ++round) {
        // Reaching the end fetches the next window, once.
        const int fetches = model.fetches;
        // The maximum is read anew in each round because each fetched window extends the range.
        bar->setValue(bar->maximum());
        settle();
        // Both views reach their end and share the model, yet a second fetch for the overlay must
        // not follow the host's.
        QCOMPARE(model.fetches, fetches + 1);
        // With no early fetches, round 1 gives 60 * 2 = 120 rows and round 5 gives 360, far below
        // the 2000 available, so there is more to fetch in each round.
        QCOMPARE(model.rowCount(), 60 * (round + 1 + initialFetches));
        QCOMPARE(view.pinpane()->verticalScrollBar()->value(), bar->value());
        QCOMPARE(view.pinpane()->rowAt(0), view.rowAt(0));
        const int top = view.rowAt(0);
        QCOMPARE(frozenRowTop(view, top), hostRowTop(view, top));
        QCOMPARE(view.pinpane()->verticalScrollBar()->maximum(), bar->maximum());
    }
}

CORVEL_TEST_MAIN(TestPinpane)
#include "tst_pinpane.moc"
