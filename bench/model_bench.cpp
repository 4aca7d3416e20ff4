// Speed of the lazily loading model behind a QTableView (offscreen platform): attaching a
// million-row provider until the first window is painted, fetchMore per window, scrolling
// through every row window by window, data() per cell, and iterAllRows() throughput.
//
//   model_bench [rows]
//
// Each section is one function in the table at the bottom; add sections there.

#include "corvel/datatable/rowwindows.h"
#include "dataset.h"

#include <QApplication>
#include <QScrollBar>
#include <QTableView>
#include <cstdio>
#include <functional>
#include <memory>

using corvel::bench::report;
using corvel::bench::Stopwatch;

namespace {

struct Context
{
    qint64 rows = 0;
    corvel::RowList dataset;
};

// A model shown in a view, as an application would have it.
struct Shown
{
    Shown()
    {
        model = std::make_unique<corvel::VirtualDataTableModel>(corvel::bench::datasetColumns());
        view.setModel(model.get());
        view.resize(1000, 700);
        view.show();
        QCoreApplication::processEvents();
    }
    QTableView view;
    std::unique_ptr<corvel::VirtualDataTableModel> model;
};

void firstWindow(Context &ctx)
{
    // Warm the code paths once with a small source so the figure is not a cold start.
    {
        Shown warm;
        warm.model->setProvider(std::make_shared<corvel::ListDataProvider>(ctx.dataset.mid(0, 1000)));
        warm.model->fetchNextWindow();
        warm.view.viewport()->repaint();
    }
    Shown shown;
    Stopwatch clock;
    shown.model->setProvider(std::make_shared<corvel::ListDataProvider>(ctx.dataset));
    if (shown.model->canFetchMore())
        shown.model->fetchNextWindow();
    shown.view.viewport()->repaint(); // synchronous paint of the visible rows
    report("first_window_ms", clock.milliseconds(), "ms");
    report("first_window_rows", double(shown.model->loadedRowCount()), "rows");
}

void fetchPerWindow(Context &ctx)
{
    Shown shown;
    shown.model->setProvider(std::make_shared<corvel::ListDataProvider>(ctx.dataset));
    const int windows = int(std::min<qint64>(1000, (ctx.rows + 199) / 200));
    Stopwatch clock;
    for (int i = 0; i < windows && shown.model->canFetchMore(); ++i)
        shown.model->fetchMore();
    report("fetch_more_per_window_us", clock.milliseconds() * 1000.0 / windows, "us");
}

void scrollAll(Context &ctx)
{
    Shown shown;
    shown.model->setProvider(std::make_shared<corvel::ListDataProvider>(ctx.dataset));
    QScrollBar *bar = shown.view.verticalScrollBar();
    Stopwatch clock;
    qint64 steps = 0;
    // Each jump to the bottom makes the view ask for the next window, as a user dragging the
    // scroll bar down would.
    while (shown.model->canFetchMore()) {
        bar->setValue(bar->maximum());
        QCoreApplication::processEvents();
        ++steps;
        if (steps > ctx.rows + 10)
            break; // the view stopped asking: do not spin
    }
    shown.view.viewport()->repaint();
    report("scroll_all_rows_s", clock.seconds(), "s");
    // Mostly the view's own painting of one screenful per step.
    report("scroll_per_window_ms", clock.milliseconds() / double(std::max<qint64>(steps, 1)), "ms");
    report("scroll_all_rows_loaded", double(shown.model->loadedRowCount()), "rows");
    report("scroll_all_rows_steps", double(steps), "steps");
    report("scroll_all_resident_mb", corvel::bench::residentBytes() / 1048576.0, "MiB");
}

void dataPerCell(Context &ctx)
{
    corvel::VirtualDataTableModel model(corvel::bench::datasetColumns());
    model.setProvider(std::make_shared<corvel::ListDataProvider>(ctx.dataset));
    model.fetchAll(std::min<qint64>(ctx.rows, 100000));
    const int rows = model.rowCount();
    const int columns = model.columnCount();
    qint64 calls = 0;
    qint64 chars = 0;
    Stopwatch clock;
    for (int pass = 0; pass < 3; ++pass) {
        for (int r = 0; r < rows; ++r) {
            for (int c = 0; c < columns; ++c) {
                const QVariant v = model.data(model.index(r, c), Qt::DisplayRole);
                chars += static_cast<const QString *>(v.constData())->size();
                ++calls;
            }
        }
    }
    const double ns = clock.seconds() * 1e9 / double(calls);
    report("data_display_per_call_ns", ns, "ns");
    if (chars == 0)
        std::printf("(no text)\n");

    clock.restart();
    calls = 0;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            const QVariant v = model.data(model.index(r, c), Qt::TextAlignmentRole);
            calls += v.isValid();
        }
    }
    report("data_alignment_per_call_ns", clock.seconds() * 1e9 / double(rows * columns), "ns");
}

void iterAll(Context &ctx)
{
    corvel::VirtualDataTableModel model(corvel::bench::datasetColumns());
    model.setProvider(std::make_shared<corvel::ListDataProvider>(ctx.dataset));
    Stopwatch clock;
    qint64 count = 0;
    qint64 sum = 0;
    for (const corvel::RowRecord &row : model.iterAllRows()) {
        sum += row.valueAt(0).toLongLong();
        ++count;
    }
    const double seconds = clock.seconds();
    report("iter_all_rows_s", seconds, "s");
    report("iter_all_rows_per_s", double(count) / seconds, "rows/s");
    if (sum < 0)
        std::printf("(negative sum)\n");

    model.setSort(4, Qt::DescendingOrder); // price, through the provider's sort
    clock.restart();
    count = 0;
    for (const corvel::RowRecord &row : model.iterAllRows(5000)) {
        Q_UNUSED(row);
        ++count;
    }
    report("iter_all_rows_sorted_chunk5000_s", clock.seconds(), "s");
}

struct Section
{
    const char *name;
    std::function<void(Context &)> run;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Context ctx;
    ctx.rows = corvel::bench::rowCountArgument(argc, argv);
    ctx.dataset = corvel::bench::makeDataset(ctx.rows);
    report("rows", double(ctx.rows), "rows");

    const Section sections[] = {
        {"first window", firstWindow},
        {"fetchMore per window", fetchPerWindow},
        {"scroll through all rows", scrollAll},
        {"data per cell", dataPerCell},
        {"iterAllRows", iterAll},
    };
    for (const Section &section : sections) {
        std::printf("# %s\n", section.name);
        std::fflush(stdout);
        section.run(ctx);
    }
    return 0;
}
