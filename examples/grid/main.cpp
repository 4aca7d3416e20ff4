// The grid demo: a million generated rows in the grid widget, or 100,000 of them paged from an
// SQLite database.
//
//   corvel_grid_demo [--rows N] [--sqlite-rows N] [--source generated|sqlite]
//                    [--filter TEXT] [--sort KEY[:desc]] [--group KEYS] [--collapse-first]
//                    [--pivot] [--clear-pivot] [--pin N] [--scroll-right]
//                    [--screenshot FILE.png]
//
// Without options the window simply opens. With --screenshot the demo applies the options,
// waits until rows are painted, saves the window to the file and quits.

#include "corvel/datatable/gridfront.h"
#include "gridwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <cstdio>

namespace {

int columnOf(const QNorvaneDataTableCorvel &grid, const QString &key)
{
    const auto &columns = grid.virtualModel()->columns();
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).key == key)
            return i;
    }
    return -1;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvel_grid_demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Corvel grid widget demo."));
    parser.addHelpOption();
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Generated rows (default 1000000)."),
                                        QStringLiteral("n"), QStringLiteral("1000000"));
    const QCommandLineOption sqliteRowsOption(
        QStringLiteral("sqlite-rows"), QStringLiteral("Rows of the SQLite source (default 100000)."),
        QStringLiteral("n"), QStringLiteral("100000"));
    const QCommandLineOption sourceOption(QStringLiteral("source"),
                                          QStringLiteral("generated or sqlite."),
                                          QStringLiteral("source"), QStringLiteral("generated"));
    const QCommandLineOption filterOption(QStringLiteral("filter"),
                                          QStringLiteral("Filter text."), QStringLiteral("text"));
    const QCommandLineOption sortOption(QStringLiteral("sort"),
                                        QStringLiteral("Sort column key, ':desc' for descending."),
                                        QStringLiteral("key"));
    const QCommandLineOption groupOption(QStringLiteral("group"),
                                         QStringLiteral("Group keys, comma separated."),
                                         QStringLiteral("keys"));
    const QCommandLineOption collapseOption(QStringLiteral("collapse-first"),
                                            QStringLiteral("Collapse the first group."));
    const QCommandLineOption pivotOption(QStringLiteral("pivot"),
                                         QStringLiteral("Pivot: sum of qty by city and kind."));
    const QCommandLineOption clearPivotOption(QStringLiteral("clear-pivot"),
                                              QStringLiteral("End the pivot again."));
    const QCommandLineOption pinOption(QStringLiteral("pin"),
                                       QStringLiteral("Pin the first n columns."),
                                       QStringLiteral("n"));
    const QCommandLineOption scrollOption(QStringLiteral("scroll-right"),
                                          QStringLiteral("Scroll the table to its right end."));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window to a PNG file and quit."),
                                        QStringLiteral("file"));
    parser.addOptions({rowsOption, sqliteRowsOption, sourceOption, filterOption, sortOption,
                       groupOption, collapseOption, pivotOption, clearPivotOption, pinOption,
                       scrollOption, shotOption});
    parser.process(app);

    GridWindow window(std::max(0LL, parser.value(rowsOption).toLongLong()),
                      std::max(0LL, parser.value(sqliteRowsOption).toLongLong()));
    QNorvaneDataTableCorvel *grid = window.grid();
    window.show();

    if (parser.value(sourceOption) == QLatin1String("sqlite"))
        window.setSource(QStringLiteral("sqlite"));
    if (parser.isSet(filterOption))
        window.setFilter(parser.value(filterOption));
    if (parser.isSet(sortOption)) {
        const QStringList parts = parser.value(sortOption).split(QLatin1Char(':'));
        const int column = columnOf(*grid, parts.first());
        const bool descending = parts.size() > 1 && parts.at(1) == QLatin1String("desc");
        try {
            grid->sortBy(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        } catch (const std::exception &error) {
            std::fprintf(stderr, "corvel_grid_demo: sorting failed: %s\n", error.what());
        }
    }
    if (parser.isSet(groupOption))
        window.setGroupKeys(parser.value(groupOption).split(QLatin1Char(','), Qt::SkipEmptyParts));
    if (parser.isSet(collapseOption))
        window.collapseFirstGroup();
    if (parser.isSet(pivotOption))
        window.setPivoted(true);
    if (parser.isSet(clearPivotOption))
        window.setPivoted(false);
    if (parser.isSet(pinOption)) {
        const int count = parser.value(pinOption).toInt();
        window.setPinned(count > 0);
        if (count != 2)
            grid->setFrozenColumnCount(count);
    }

    if (!parser.isSet(shotOption))
        return app.exec();

    const QString path = parser.value(shotOption);
    const bool scroll = parser.isSet(scrollOption);
    // Let the window lay out and paint, scroll once the ranges are known, paint again, save.
    QTimer::singleShot(300, &window, [&window, scroll] {
        if (scroll)
            window.scrollRight();
    });
    QTimer::singleShot(900, &window, [&window, path] {
        const bool saved = window.grab().save(path);
        if (saved)
            std::printf("screenshot: %s\n", qPrintable(path));
        else
            std::fprintf(stderr, "corvel_grid_demo: could not save %s\n", qPrintable(path));
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return app.exec();
}
