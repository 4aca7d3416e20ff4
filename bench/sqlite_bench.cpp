// Speed of the grid widget over the demo's SQLite source (offscreen platform): grouping, which
// loads every row window by window, and CSV export, which fetches the whole result again, each
// over the source unsorted, sorted and sorted under a filter. Every section starts from a new
// provider, so no section reuses what an earlier one left behind.
//
//   sqlite_bench [rows]        (default 100000, the demo's SQLite source)

#include "corvel/datatable/gridfront.h"
#include "dataset.h"
#include "sqlitedataprovider.h"

#include <QApplication>
#include <QTemporaryDir>
#include <cstdio>
#include <functional>
#include <memory>

using corvel::bench::report;
using corvel::bench::Stopwatch;

namespace {

struct Context
{
    QString databasePath;
    QString exportPath;
};

// The column of key in the data set's column order.
int columnOf(const QString &key)
{
    return int(corvel::bench::datasetKeys().indexOf(key));
}

std::unique_ptr<QNorvaneDataTableCorvel> gridOver(const Context &ctx)
{
    auto grid = std::make_unique<QNorvaneDataTableCorvel>();
    grid->setColumns(corvel::bench::datasetColumns());
    grid->setDataProvider(std::make_shared<SqliteDataProvider>(
        ctx.databasePath, QStringLiteral("rows"), corvel::bench::datasetKeys(),
        QStringList{QStringLiteral("flag")}, QStringLiteral("id")));
    return grid;
}

// The price sort of the demo's header click (descending: many ties, broken by row id).
void sortByPrice(QNorvaneDataTableCorvel &grid)
{
    grid.sortBy(columnOf(QStringLiteral("price")), Qt::DescendingOrder);
}

void group(const Context &ctx, const char *name, const std::function<void(QNorvaneDataTableCorvel &)> &prepare)
{
    auto grid = gridOver(ctx);
    Stopwatch clock;
    prepare(*grid);
    grid->groupBy({QStringLiteral("city")});
    report(name, clock.seconds(), "s");
}

void exportCsv(const Context &ctx, const char *name,
               const std::function<void(QNorvaneDataTableCorvel &)> &prepare)
{
    auto grid = gridOver(ctx);
    Stopwatch clock;
    prepare(*grid);
    grid->exportTo(ctx.exportPath);
    report(name, clock.seconds(), "s");
}

void unsorted(QNorvaneDataTableCorvel &) {}
void sorted(QNorvaneDataTableCorvel &grid) { sortByPrice(grid); }
void filteredSorted(QNorvaneDataTableCorvel &grid)
{
    // "city1" matches about a tenth of the rows (city1, city10..city19, city100..city199).
    grid.setFilterText(QStringLiteral("city1"));
    sortByPrice(grid);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const qint64 rows = corvel::bench::rowCountArgument(argc, argv, 100000);

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "sqlite_bench: no temporary directory\n");
        return 1;
    }
    Context ctx{dir.filePath(QStringLiteral("rows.sqlite")), dir.filePath(QStringLiteral("rows.csv"))};
    {
        Stopwatch clock;
        SqliteDataProvider::writeTable(ctx.databasePath, QStringLiteral("rows"),
                                       corvel::bench::datasetKeys(),
                                       corvel::bench::makeDataset(rows), QStringLiteral("id"));
        report("sqlite_write_table", clock.seconds(), "s");
    }

    group(ctx, "sqlite_group_unsorted", unsorted);
    group(ctx, "sqlite_group_sorted", sorted);
    group(ctx, "sqlite_group_filtered_sorted", filteredSorted);
    exportCsv(ctx, "sqlite_export_unsorted", unsorted);
    exportCsv(ctx, "sqlite_export_sorted", sorted);
    exportCsv(ctx, "sqlite_export_filtered_sorted", filteredSorted);
    return 0;
}
