// The Corvel demo: a million generated rows in a table that loads them window by window.
//
//   corvel_demo [--rows N] [--group city,kind] [--collapse-first] [--reject-edit]
//               [--screenshot file.png]
//
// --group groups every row by the keys (with sum(qty) and avg(price) on the headers),
// --collapse-first collapses the first group, and --reject-edit commits a negative qty, which
// the column's validator rejects.
//
// With --screenshot the demo shows its window, waits until the first window of rows has been
// painted, saves the window to the file and quits.

#include "corvel/datatable/rowwindows.h"
#include "dataset.h"
#include "demochecks.h"
#include "demowindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPixmap>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <memory>

namespace {

// Saves the window once rows are loaded and the view has had the chance to paint them.
void scheduleScreenshot(DemoWindow *window, const QString &path)
{
    auto *timer = new QTimer(window);
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    auto settled = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, window, [=] {
        const bool shown = window->isVisible() && window->model()->loadedRowCount() > 0;
        if (!shown && clock->elapsed() < 20000)
            return;
        // A few more ticks so that the paint of the loaded rows has happened.
        if (shown && ++*settled < 3)
            return;
        timer->stop();
        const bool saved = shown && window->grab().save(path);
        if (saved)
            std::printf("screenshot: %s\n", qPrintable(path));
        else
            std::fprintf(stderr, "corvel_demo: could not save the screenshot to %s\n",
                         qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
    timer->start(100);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvel_demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("A million rows, loaded window by window."));
    parser.addHelpOption();
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Number of generated rows."),
                                        QStringLiteral("N"), QStringLiteral("1000000"));
    const QCommandLineOption screenshotOption(
        QStringLiteral("screenshot"),
        QStringLiteral("Save the window to <file.png> once the first rows are shown, then quit."),
        QStringLiteral("file.png"));
    const QCommandLineOption groupOption(
        QStringLiteral("group"), QStringLiteral("Group by the comma-separated column keys."),
        QStringLiteral("keys"));
    const QCommandLineOption collapseOption(QStringLiteral("collapse-first"),
                                            QStringLiteral("Collapse the first group."));
    const QCommandLineOption rejectOption(
        QStringLiteral("reject-edit"),
        QStringLiteral("Commit a negative qty in the first data row (the validator rejects it)."));
    parser.addOption(rowsOption);
    parser.addOption(screenshotOption);
    parser.addOption(groupOption);
    parser.addOption(collapseOption);
    parser.addOption(rejectOption);
    parser.process(app);

    bool ok = false;
    const qint64 rows = parser.value(rowsOption).toLongLong(&ok);
    if (!ok || rows < 0) {
        std::fprintf(stderr, "corvel_demo: --rows needs a row count\n");
        return 2;
    }

    const QStringList groupKeys =
        parser.value(groupOption).split(u',', Qt::SkipEmptyParts);
    if (parser.isSet(groupOption)) {
        const QString error = demo::checkGroupKeys(QStringLiteral("--group"), groupKeys,
                                                   corvel::bench::datasetKeys());
        if (!error.isEmpty()) {
            std::fprintf(stderr, "corvel_demo: %s\n", qPrintable(error));
            return 2;
        }
    }

    DemoWindow window(rows);
    window.show();
    // Scripted steps run once the event loop has started, before the screenshot is taken.
    QTimer::singleShot(0, &window, [&] {
        if (parser.isSet(groupOption))
            window.groupBy(groupKeys);
        if (parser.isSet(collapseOption))
            window.collapseFirstGroup();
        if (parser.isSet(rejectOption))
            window.commitNegativeQuantity();
    });
    if (parser.isSet(screenshotOption))
        scheduleScreenshot(&window, parser.value(screenshotOption));
    return app.exec();
}
