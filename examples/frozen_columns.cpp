// A frozen-column view over 30 columns and 10,000 rows, two columns pinned, scrolled right and
// down. With a directory argument it saves three pictures there (as scrolled, with the first
// pinned column widened, and at the last rows) and quits; without one it stays open.
//
//     frozen_columns [--lazy] [picture-directory]
//
// --lazy serves the rows 100 at a time through fetchMore(), as a lazily loading model does.

#include "corvel/datatable/pinpane.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {

class DemoModel : public QAbstractTableModel
{
public:
    DemoModel(bool lazy, QObject *parent) : QAbstractTableModel(parent), m_lazy(lazy) {}

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : m_loaded;
    }
    int columnCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : Columns;
    }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return QStringLiteral("r%1 c%2").arg(index.row()).arg(index.column());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        if (orientation == Qt::Horizontal)
            return QStringLiteral("Column %1").arg(section);
        return section;
    }
    bool canFetchMore(const QModelIndex &parent) const override
    {
        return !parent.isValid() && m_loaded < Rows;
    }
    void fetchMore(const QModelIndex &parent) override
    {
        if (parent.isValid() || m_loaded >= Rows)
            return;
        const int count = std::min(Window, Rows - m_loaded);
        beginInsertRows({}, m_loaded, m_loaded + count - 1);
        m_loaded += count;
        endInsertRows();
    }

    static constexpr int Rows = 10000;
    static constexpr int Columns = 30;
    static constexpr int Window = 100;

private:
    bool m_lazy;
    int m_loaded = m_lazy ? 0 : Rows;
};

// What each view shows at its top and bottom edges, to compare with the picture.
void describe(const corvel::FrozenHostView &host, QTextStream &out)
{
    const QTableView *pane = host.pinpane();
    const int hostBottom = host.rowAt(host.viewport()->height() - 1);
    const int paneBottom = pane->rowAt(pane->viewport()->height() - 1);
    out << "host: top row " << host.rowAt(0) << ", bottom row " << hostBottom << ", scroll "
        << host.verticalScrollBar()->value() << "/" << host.verticalScrollBar()->maximum()
        << ", viewport height " << host.viewport()->height() << ", rows loaded "
        << host.model()->rowCount() << "\n";
    out << "overlay: top row " << pane->rowAt(0) << ", bottom row " << paneBottom << ", scroll "
        << pane->verticalScrollBar()->value() << "/" << pane->verticalScrollBar()->maximum()
        << ", viewport height " << pane->viewport()->height() << ", geometry "
        << pane->geometry().x() << "," << pane->geometry().y() << " "
        << pane->geometry().width() << "x" << pane->geometry().height() << "\n";
    out.flush();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    const bool lazy = args.removeAll(QStringLiteral("--lazy")) > 0;
    const QString pictures = args.value(0);

    corvel::FrozenHostView view;
    view.setWindowTitle(QStringLiteral("Frozen columns"));
    auto *model = new DemoModel(lazy, &view);
    view.setModel(model);
    view.setFrozenColumnCount(2);
    view.resize(900, 520);
    view.show();

    if (pictures.isEmpty())
        return app.exec();

    QTextStream out(stdout);
    QTimer::singleShot(200, &view, [&] {
        view.horizontalScrollBar()->setValue(8);
        // Scroll down as a user would, to the bottom again and again while rows come in.
        while (model->rowCount() < 4100) {
            view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
            QApplication::processEvents();
        }
        view.verticalScrollBar()->setValue(4000);
        QApplication::processEvents();
        describe(view, out);
        view.grab().save(pictures + QStringLiteral("/frozen_columns_scrolled.png"));

        view.setColumnWidth(0, 220);
        QApplication::processEvents();
        describe(view, out);
        view.grab().save(pictures + QStringLiteral("/frozen_columns_widened.png"));

        // The last rows, with the horizontal scroll bar shown below them.
        view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
        QApplication::processEvents();
        describe(view, out);
        view.grab().save(pictures + QStringLiteral("/frozen_columns_bottom.png"));
        app.quit();
    });
    return app.exec();
}
