// An application of the installed library: the README's "Use" snippet, as written, in main().
// Only what the snippet takes from the application's own code is defined here.

#include "readme_includes.h"

#include <QApplication>
#include <QFile>
#include <QWidget>

#include <norvane/designtokens.h>

#include <algorithm>
#include <cstdio>

namespace {

constexpr qint64 sourceRows = 10;

// The application's database, as the snippet calls it.
corvel::RowList queryMyDatabase(qint64 offset, qint64 limit, const corvel::SortSpec &,
                                const QString &)
{
    const corvel::RecordKeys keys({"city", "qty", "price"});
    corvel::RowList rows;
    for (qint64 i = offset; i < std::min(offset + limit, sourceRows); ++i)
        rows.append(corvel::RowRecord(keys, {QStringLiteral("City %1").arg(i), i, 1.5}));
    return rows;
}

qint64 countMyRows()
{
    return sourceRows;
}

int fail(const char *what)
{
    std::fprintf(stderr, "app: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QWidget window;
    QWidget *parent = &window;

#include "readme_use.inc"

    // What the snippet did, through the installed libraries.
    if (grid->totalRowCount() != sourceRows)
        return fail("the fetch callback's rows are not counted");
    if (!QFile::remove(QStringLiteral("/tmp/prices.xlsx")))
        return fail("the export wrote no /tmp/prices.xlsx");
    // The group-header colours come from the token library, found beside the installed ones.
    if (!norvane::findDesignTokenFunction())
        return fail("the design-token library is not found");
    std::puts("app: the installed library works");
    return 0;
}
