// The grid demo: a million generated rows in the grid widget, or 100,000 of them paged from an
// SQLite database.
//
//   corvel_grid_demo [--rows N] [--sqlite-rows N] [--database FILE] [--source generated|sqlite]
//                    [--filter TEXT] [--sort KEY[:asc|:desc]] [--group KEYS] [--collapse-first]
//                    [--pivot] [--clear-pivot] [--pin N] [--export FILE] [--scroll-right]
//                    [--screenshot FILE.png]
//
// Without options the window simply opens. Options naming an unknown column key, or a count that
// is not a number, are refused before the window opens. With --screenshot the demo applies the
// options, waits until rows are painted, saves the window to the file and quits.

#include "corvel/datatable/gridfront.h"
#include "dataset.h"
#include "demochecks.h"
#include "gridwindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <cstdio>

namespace {

// Returns the exit code, so that main() can print and leave in one statement. 2 marks a refused
// option; a screenshot that cannot be saved exits with 1.
int refuse(const QString &message)
{
    std::fprintf(stderr, "corvel_grid_demo: %s\n", qPrintable(message));
    return 2;
}

// A count option: a whole number of at least 0.
bool readCount(const QCommandLineParser &parser, const QCommandLineOption &option, qint64 &count)
{
    // toLongLong() clears ok for empty text, for "12x" and for a number too large for 64 bits.
    // "-5" does parse and is refused by the sign test. count is overwritten even when the result
    // is false, so callers must not use it then.
    bool ok = false;
    count = parser.value(option).toLongLong(&ok);
    return ok && count >= 0;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("corvel_grid_demo"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The Corvel grid widget demo."));
    parser.addHelpOption();
    // The default is text that passes readCount(), so the value can be read without asking whether
    // the option was given.
    const QCommandLineOption rowsOption(QStringLiteral("rows"),
                                        QStringLiteral("Generated rows (default 1000000)."),
                                        QStringLiteral("n"), QStringLiteral("1000000"));
    const QCommandLineOption sqliteRowsOption(
        QStringLiteral("sqlite-rows"), QStringLiteral("Rows of the SQLite source (default 100000)."),
        QStringLiteral("n"), QStringLiteral("100000"));
    // Has no default: value() is then empty, which GridWindow takes as a request for a temporary
    // file.
    const QCommandLineOption databaseOption(
        QStringLiteral("database"),
        QStringLiteral("SQLite file of the SQLite source: written with its rows when missing, "
                       "used as it is (with earlier edits) when it exists (default: a temporary "
                       "file)."),
        QStringLiteral("file"));
    const QCommandLineOption sourceOption(QStringLiteral("source"),
                                          QStringLiteral("generated or sqlite."),
                                          QStringLiteral("source"), QStringLiteral("generated"));
    const QCommandLineOption filterOption(QStringLiteral("filter"),
                                          QStringLiteral("Filter text."), QStringLiteral("text"));
    const QCommandLineOption sortOption(QStringLiteral("sort"),
                                        QStringLiteral("Sort by a column key, ':desc' for descending."),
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
    // Has no default either, so its value may be read only when the option is set; the empty text
    // would fail readCount().
    const QCommandLineOption pinOption(QStringLiteral("pin"),
                                       QStringLiteral("Pin the first n columns."),
                                       QStringLiteral("n"));
    const QCommandLineOption exportOption(
        QStringLiteral("export"),
        QStringLiteral("Export the rows shown to a .csv or .xlsx file (after the other options)."),
        QStringLiteral("file"));
    const QCommandLineOption scrollOption(QStringLiteral("scroll-right"),
                                          QStringLiteral("Scroll the table to its right end."));
    const QCommandLineOption shotOption(QStringLiteral("screenshot"),
                                        QStringLiteral("Save the window to a PNG file and quit."),
                                        QStringLiteral("file"));
    parser.addOptions({rowsOption, sqliteRowsOption, databaseOption, sourceOption, filterOption,
                       sortOption, groupOption, collapseOption, pivotOption, clearPivotOption,
                       pinOption, exportOption, scrollOption, shotOption});
    // process() ends the program by itself for --help, for an unknown option and for an option
    // that lacks its value. Code below sees only options that parsed.
    parser.process(app);

    // Every option is checked before the window opens: a wrong one ends the program with a
    // message rather than being ignored.
    qint64 rows = 0;
    qint64 sqliteRows = 0;
    if (!readCount(parser, rowsOption, rows))
        return refuse(QStringLiteral("--rows needs a row count"));
    if (!readCount(parser, sqliteRowsOption, sqliteRows))
        return refuse(QStringLiteral("--sqlite-rows needs a row count"));
    const QString source = parser.value(sourceOption);
    if (source != QLatin1String("generated") && source != QLatin1String("sqlite"))
        return refuse(QStringLiteral("--source is generated or sqlite"));
    const QStringList keys = corvel::bench::datasetKeys();
    corvel::SortKey sort;
    if (parser.isSet(sortOption)) {
        // An empty string means the text was accepted and sort has been filled in. Without the
        // option sort stays as constructed, and the later isSet() test keeps it from being used.
        const QString error = demo::parseSortOption(parser.value(sortOption), keys, sort);
        if (!error.isEmpty())
            return refuse(error);
    }
    // Empty parts are dropped, so "city,,kind" gives the two keys city and kind. The list is
    // checked only when the option was given, as is its use further down.
    const QStringList groupKeys =
        parser.value(groupOption).split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (parser.isSet(groupOption)) {
        const QString error = demo::checkGroupKeys(QStringLiteral("--group"), groupKeys, keys);
        if (!error.isEmpty())
            return refuse(error);
    }
    qint64 pinned = 0;
    // Without --pin the test stops at isSet() and pinned stays 0.
    if (parser.isSet(pinOption) && !readCount(parser, pinOption, pinned))
        return refuse(QStringLiteral("--pin needs a column count"));

    // The constructor already loads the generated rows, whichever source was asked for. The window
    // is declared after app, so it is destroyed first, as widgets need the application object.
    GridWindow window(rows, sqliteRows, parser.value(databaseOption));
    QNorvaneDataTableCorvel *grid = window.grid();
    window.show();

    // From here on the order matters. The source comes first because the other options work on its
    // rows, grouping comes before collapsing a group, and the pivot comes before pinning, which
    // counts the columns of the table then shown. The export is last, so the file reflects all of
    // it.
    if (source == QLatin1String("sqlite"))
        window.setSource(QStringLiteral("sqlite"));
    if (parser.isSet(filterOption))
        window.setFilter(parser.value(filterOption));
    if (parser.isSet(sortOption))
        window.sortBy(sort);
    if (parser.isSet(groupOption))
        window.setGroupKeys(groupKeys);
    if (parser.isSet(collapseOption))
        window.collapseFirstGroup();
    if (parser.isSet(pivotOption))
        window.setPivoted(true);
    // Given together with --pivot, this ends the pivot just made.
    if (parser.isSet(clearPivotOption))
        window.setPivoted(false);
    if (parser.isSet(pinOption)) {
        // The smaller value is taken in 64 bits before the cast, so a huge count cannot wrap:
        // 5000000000 on a table of 8 columns gives 8.
        const int count = int(std::min<qint64>(pinned, grid->virtualModel()->columnCount()));
        // setPinned() puts the button in step but freezes 2 columns or none, so other counts are
        // set on the grid afterwards. With --pin 3 the button goes down, 2 columns are frozen and
        // then 3.
        window.setPinned(count > 0);
        if (count != 2)
            grid->setFrozenColumnCount(count);
    }
    if (parser.isSet(exportOption))
        window.exportTo(parser.value(exportOption));

    if (!parser.isSet(shotOption))
        return app.exec();

    const QString path = parser.value(shotOption);
    // Copied into a local because the timer's function takes it by value; the window is captured
    // by reference and outlives app.exec() below.
    const bool scroll = parser.isSet(scrollOption);
    // Let the window lay out and paint, scroll once the ranges are known, paint again, save.
    QTimer::singleShot(300, &window, [&window, scroll] {
        if (scroll)
            window.scrollRight();
    });
    // Both delays count from now, and neither timer fires before app.exec() runs. That leaves
    // about 600 ms after the scroll for the table to paint again.
    QTimer::singleShot(900, &window, [&window, path] {
        // save() picks the image format from the suffix of the path and returns false when it
        // cannot write the file.
        const bool saved = window.grab().save(path);
        if (saved)
            std::printf("screenshot: %s\n", qPrintable(path));
        else
            std::fprintf(stderr, "corvel_grid_demo: could not save %s\n", qPrintable(path));
        // Ends app.exec() below with this code, which main() then returns.
        QCoreApplication::exit(saved ? 0 : 1);
    });
    return app.exec();
}
