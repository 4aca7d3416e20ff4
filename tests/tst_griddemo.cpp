// The grid demo as a user meets it (offscreen): the qty validator and the option checks, the
// export file name, failures shown in the status bar (a header click included), and edits of
// the SQLite source written to its database so that they survive a sort and a restart.

#include "demochecks.h"
#include "gridwindow.h"
#include "sqlitedataprovider.h"

#include "corvel/datatable/gridfront.h"
#include "corvel/errors.h"
#include "corvel/values.h"
#include "dataset.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSqlDatabase>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

namespace {

// Feeds tables of inputs to the demo's check functions, then drives whole GridWindow objects and
// reads results back from the status bar and the grid's model. Qt Test calls each _data slot
// before the slot of the same name and runs that slot once per row. Window tests build their own
// GridWindow, so the only shared state is the temporary folder. Edits go through commitEdit, which
// finds its column with columnOf. The key list here is spliced into expected error texts that are
// compared whole, so its spelling, order and separators must match what the checks print.
const QString allKeys = QStringLiteral("id, city, kind, qty, price, flag, name, day, score, note");

// Searches the model's current columns, so tests keep working if columns move. Keys are compared
// exactly, case included, and an unknown key gives -1, which callers pass on unchecked.
int columnOf(const QNorvaneDataTableCorvel &grid, const QString &key)
{
    const auto &columns = grid.virtualModel()->columns();
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).key == key)
            return i;
    }
    return -1;
}

// Commits text to the cell of key in model row row as the view's editor would.
bool commitEdit(QNorvaneDataTableCorvel &grid, int row, const QString &key, const QString &text)
{
    // The row counts model rows from 0, group header rows included. The result is false when the
    // model refuses the text.
    corvel::VirtualDataTableModel *model = grid.virtualModel();
    return model->setData(model->index(row, columnOf(grid, key)), text, Qt::EditRole);
}

} // namespace

// Private slots are found through the meta-object, so a new test needs only a slot here, plus a
// slot with the _data ending if it takes rows.
class TestGridDemo : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void quantityValidator_data();
    void quantityValidator();
    void sortOption_data();
    void sortOption();
    void groupOption_data();
    void groupOption();
    void exportFileName_data();
    void exportFileName();
    void refusedEditShowsWhy_data();
    void refusedEditShowsWhy();
    void failedOperationsShowInStatusBar();
    void failedHeaderClickShowsInStatusBar();
    void sqliteEditIsSavedAndSurvivesSortAndRestart();

private:
    // Lives as long as the test object and removes its folder when destroyed. Tests share it, so
    // each file name in it must stay distinct: a leftover rows.csv or demo.sqlite would be seen by
    // a later test.
    QTemporaryDir m_dir;
};

void TestGridDemo::initTestCase()
{
    // A skip in initTestCase skips every test of the class, including those that never open a
    // database.
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QSQLITE")))
        QSKIP("the Qt SQLite driver is not installed");
}

void TestGridDemo::quantityValidator_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("answer");
    // The validator answers with a variant: boolean true accepts, a text refuses and is the
    // message to show.
    const QVariant accepted(true);
    const QVariant notNumber(QStringLiteral("qty must be a number"));
    QTest::newRow("integer") << QVariant(qint64(12)) << accepted;
    QTest::newRow("zero") << QVariant(qint64(0)) << accepted;
    QTest::newRow("real") << QVariant(2.5) << accepted;
    QTest::newRow("text abc") << QVariant(QStringLiteral("abc")) << notNumber;
    // A variant holding an empty text is still a valid variant, unlike the next row's, which holds
    // nothing. Both must be refused as not a number.
    QTest::newRow("empty text") << QVariant(QString()) << notNumber;
    QTest::newRow("none") << QVariant() << notNumber;
    // QVariant would readily convert true to 1, so this row makes sure a boolean is not taken for
    // a quantity.
    QTest::newRow("boolean") << QVariant(true) << notNumber;
    QTest::newRow("negative") << QVariant(qint64(-5))
                              << QVariant(QStringLiteral("qty must not be negative"));
    QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN())
                         << QVariant(QStringLiteral("qty must be a finite number"));
    QTest::newRow("infinity") << QVariant(std::numeric_limits<double>::infinity())
                              << QVariant(QStringLiteral("qty must be a finite number"));
}

void TestGridDemo::quantityValidator()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, answer);
    const QVariant got = demo::validateQuantity(value);
    // Types are compared first because QVariant equality converts between numeric types: an answer
    // of integer 1 would equal true and pass the second check alone.
    QCOMPARE(got.typeId(), answer.typeId());
    QCOMPARE(got, answer);
}

void TestGridDemo::sortOption_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("ascending");
    QTest::newRow("key") << "qty" << QString() << "qty" << true;
    QTest::newRow("ascending") << "city:asc" << QString() << "city" << true;
    QTest::newRow("descending") << "price:desc" << QString() << "price" << false;
    // In the failing rows the key and direction columns are only fillers; the test does not read
    // them when an error is expected.
    QTest::newRow("unknown key")
        << "nosuchkey" << "--sort: unknown column key 'nosuchkey' (the keys are " + allKeys + ")"
        << QString() << true;
    // The direction is split off before the key is looked up, so the message names 'Qty' without
    // ':desc'. The lookup is case sensitive: 'Qty' does not match 'qty'.
    QTest::newRow("unknown key, descending")
        << "Qty:desc" << "--sort: unknown column key 'Qty' (the keys are " + allKeys + ")"
        << QString() << true;
    QTest::newRow("empty") << "" << "--sort: unknown column key '' (the keys are " + allKeys + ")"
                           << QString() << true;
    QTest::newRow("unknown direction")
        << "qty:down" << "--sort: unknown direction 'down' (use asc or desc)" << QString() << true;
}

void TestGridDemo::sortOption()
{
    QFETCH(QString, text);
    QFETCH(QString, error);
    QFETCH(QString, key);
    QFETCH(bool, ascending);
    // A marker that is no column key, so a parse that fails but still writes the key is caught
    // below.
    corvel::SortKey sort{QStringLiteral("unchanged"), true};
    QCOMPARE(demo::parseSortOption(text, corvel::bench::datasetKeys(), sort), error);
    if (error.isEmpty())
        QCOMPARE(sort, (corvel::SortKey{key, ascending}));
    else
        QCOMPARE(sort.key, QStringLiteral("unchanged"));
}

void TestGridDemo::groupOption_data()
{
    QTest::addColumn<QStringList>("given");
    QTest::addColumn<QString>("error");
    QTest::newRow("one key") << QStringList{"city"} << QString();
    QTest::newRow("two keys") << QStringList{"city", "kind"} << QString();
    // The first key is valid, so this passes only if the check goes on past it and names the
    // second.
    QTest::newRow("second key unknown")
        << QStringList{"city", "nosuchkey"}
        << "--group: unknown column key 'nosuchkey' (the keys are " + allKeys + ")";
    QTest::newRow("none") << QStringList{} << "--group: no column key given (the keys are "
                                                  + allKeys + ")";
}

void TestGridDemo::groupOption()
{
    QFETCH(QStringList, given);
    QFETCH(QString, error);
    QCOMPARE(demo::checkGroupKeys(QStringLiteral("--group"), given, corvel::bench::datasetKeys()),
             error);
}

void TestGridDemo::exportFileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("expected");
    const QString csv = QStringLiteral("CSV files (*.csv)");
    const QString xlsx = QStringLiteral("Excel workbooks (*.xlsx)");
    QTest::newRow("xlsx chosen, no suffix typed") << "/tmp/export2" << xlsx << "/tmp/export2.xlsx";
    QTest::newRow("csv chosen, no suffix typed") << "/tmp/export2" << csv << "/tmp/export2.csv";
    // A typed suffix beats the chosen file type, so the name does not become export2.csv.xlsx.
    QTest::newRow("suffix typed wins") << "/tmp/export2.csv" << xlsx << "/tmp/export2.csv";
    // The dot in a.b belongs to the folder. Looking for a dot in the whole path would take the
    // file as already having a suffix and add none.
    QTest::newRow("dotted folder, no suffix") << "/tmp/a.b/export2" << xlsx
                                              << "/tmp/a.b/export2.xlsx";
    QTest::newRow("no file type") << "/tmp/export2" << QString() << "/tmp/export2";
    // An empty path must stay empty; adding the suffix would turn a cancelled dialog into a file
    // called .xlsx.
    QTest::newRow("cancelled") << QString() << xlsx << QString();
    QTest::newRow("suffix of the type") << QString() << QString() << QString();
}

void TestGridDemo::exportFileName()
{
    QFETCH(QString, path);
    QFETCH(QString, filter);
    QFETCH(QString, expected);
    QCOMPARE(demo::exportFilePath(path, filter), expected);
    // Does not depend on the row's data. The suffix comes back without its dot.
    QCOMPARE(demo::fileTypeSuffix(QStringLiteral("Excel workbooks (*.xlsx)")),
             QStringLiteral("xlsx"));
}

void TestGridDemo::refusedEditShowsWhy_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("message");
    QTest::newRow("abc") << "abc" << "Row 1, qty: qty must be a number";
    QTest::newRow("negative") << "-3" << "Row 1, qty: qty must not be negative";
    // The text nan is read as a number, so it gets past the "must be a number" refusal and is
    // stopped by the finite check.
    QTest::newRow("nan") << "nan" << "Row 1, qty: qty must be a finite number";
}

void TestGridDemo::refusedEditShowsWhy()
{
    QFETCH(QString, text);
    QFETCH(QString, message);
    GridWindow window(30, 0);
    QNorvaneDataTableCorvel *grid = window.grid();
    // Checks the model's consistency on its signals for as long as it lives. Declared after the
    // window, it is destroyed before the model it watches.
    QAbstractItemModelTester tester(grid->virtualModel());
    // Keeps a copy of the old value to prove the refused edit left the row alone. Messages count
    // rows from 1, so model row 0 is "Row 1".
    const QVariant before = grid->virtualModel()->rows().at(0).value(u"qty");
    QVERIFY(!commitEdit(*grid, 0, QStringLiteral("qty"), text));
    QCOMPARE(window.statusBar()->currentMessage(), message);
    QCOMPARE(grid->virtualModel()->rows().at(0).value(u"qty"), before);
    // A sort on the column still works.
    window.sortBy(corvel::SortKey{QStringLiteral("qty"), false});
    QCOMPARE(grid->loadedRowCount(), qint64(30));
    QVERIFY(!window.statusBar()->currentMessage().contains(QStringLiteral("failed")));
}

void TestGridDemo::failedOperationsShowInStatusBar()
{
    GridWindow window(30, 0);
    window.exportTo(m_dir.filePath(QStringLiteral("export2")));
    // The message quotes the path in lower case, and the temporary folder's random name may hold
    // capitals, so the expected path is lowered too.
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Export failed: unsupported export format: '%1' (use .csv or .xlsx)")
                 .arg(corvel::lowerCase(m_dir.filePath(QStringLiteral("export2")))));
    // The folder none does not exist, so the suffix is accepted and writing the file fails. Only
    // the start of the message is compared.
    window.exportTo(m_dir.filePath(QStringLiteral("none/rows.csv")));
    QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("Export failed: ")),
             qPrintable(window.statusBar()->currentMessage()));
    window.exportTo(m_dir.filePath(QStringLiteral("rows.csv")));
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Exported to %1").arg(m_dir.filePath(QStringLiteral("rows.csv"))));
    // Rows that cannot be sorted (a text among numbers): the sort, by option, says why.
    window.grid()->setData({corvel::RowRecord{{"qty", qint64(1)}},
                            corvel::RowRecord{{"qty", QStringLiteral("abc")}}});
    window.sortBy(corvel::SortKey{QStringLiteral("qty"), true});
    QVERIFY2(window.statusBar()->currentMessage().startsWith(QStringLiteral("Sorting failed: ")),
             qPrintable(window.statusBar()->currentMessage()));
}

void TestGridDemo::failedHeaderClickShowsInStatusBar()
{
    GridWindow window(30, 0);
    window.show();
    // The click below needs a header that is laid out and on screen, as its position comes from
    // the section's real geometry.
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QNorvaneDataTableCorvel *grid = window.grid();
    grid->setDataProvider(std::make_shared<corvel::CallableDataProvider>(
        [](qint64 offset, qint64 limit, const corvel::SortSpec &sort, const QString &) {
            // Unsorted loads succeed, so the grid fills normally and only the click's sort request
            // fails.
            if (sort)
                throw corvel::ValueError(QStringLiteral("cannot sort by ") + sort->key);
            return corvel::bench::makeDataset(30).mid(offset, limit);
        },
        qint64(30)));
    QHeaderView *header = grid->view()->horizontalHeader();
    const int column = columnOf(*grid, QStringLiteral("city"));
    // Aims at the middle of the section, since a press near its edge would start a column resize
    // instead. A section at 100 that is 80 wide gives x = 140, in the coordinates of the header's
    // viewport.
    const QPoint centre(header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
                        header->height() / 2);
    // Must be registered before the click. The test also fails if this exact warning never comes;
    // column 1 is city's place in the key list.
    QTest::ignoreMessage(QtWarningMsg, "sorting by column 1 failed: cannot sort by city");
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, centre);
    QCOMPARE(window.statusBar()->currentMessage(),
             QStringLiteral("Sorting failed: cannot sort by city"));
}

void TestGridDemo::sqliteEditIsSavedAndSurvivesSortAndRestart()
{
    const QString path = m_dir.filePath(QStringLiteral("demo.sqlite"));
    {
        // The inner block destroys the first window before the second opens the same file, so the
        // later checks cannot read its memory.
        GridWindow window(0, 500, path);
        window.setSource(QStringLiteral("sqlite"));
        QNorvaneDataTableCorvel *grid = window.grid();
        QAbstractItemModelTester tester(grid->virtualModel());
        QCOMPARE(grid->totalRowCount(), qint64(500));
        // Row 4 holds id 4; a refused value writes nothing.
        QVERIFY(!commitEdit(*grid, 4, QStringLiteral("qty"), QStringLiteral("abc")));
        // 977 has to exceed every other qty, because the checks below expect this row first in a
        // descending sort.
        QVERIFY(commitEdit(*grid, 4, QStringLiteral("qty"), QStringLiteral("977")));
        QCOMPARE(window.statusBar()->currentMessage(), QStringLiteral("Row 5, qty: 27 → 977"));
        // A re-sort reads the database again: the edited row comes first with its new value.
        window.sortBy(corvel::SortKey{QStringLiteral("qty"), false});
        const corvel::RowRecord first = grid->virtualModel()->rows().at(0);
        QCOMPARE(first.value(u"id"), QVariant(qint64(4)));
        QCOMPARE(first.value(u"qty"), QVariant(qint64(977)));
        // Edited while grouped and sorted: the row of the edit signal is a loaded row's place.
        window.setGroupKeys({QStringLiteral("kind")});
        // The second row of the first group (the first is the row edited above).
        int row = 0;
        // Group header rows answer GroupRole with valid data and loaded rows do not. With one
        // header at row 0 the loop stops at 1, and the extra step gives model row 2, which is only
        // the second loaded row.
        while (grid->virtualModel()->index(row, 0).data(corvel::GroupRole).isValid())
            ++row;
        ++row;
        const QVariant id = grid->virtualModel()->index(row, 0).data(Qt::UserRole);
        // The row must be a real one and not id 4, or the next edit would overwrite the 977 that
        // the restart check looks for.
        QVERIFY(id.isValid() && id != QVariant(qint64(4)));
        // 0.125 is chosen to occur nowhere else, so filtering by it must leave exactly this row.
        QVERIFY(commitEdit(*grid, row, QStringLiteral("qty"), QStringLiteral("0.125")));
        // Without groups, row 0 of the filtered result is plainly the edited record, whose id is
        // then compared.
        window.setGroupKeys({});
        window.setFilter(QStringLiteral("0.125"));
        QCOMPARE(grid->totalRowCount(), qint64(1));
        QCOMPARE(grid->virtualModel()->rows().at(0).value(u"id"), id);
    }
    // A new window on the same file (the demo started again) shows both edits.
    GridWindow window(0, 500, path);
    window.setSource(QStringLiteral("sqlite"));
    window.sortBy(corvel::SortKey{QStringLiteral("qty"), false});
    QCOMPARE(window.grid()->virtualModel()->rows().at(0).value(u"qty"), QVariant(qint64(977)));
    window.setFilter(QStringLiteral("0.125"));
    QCOMPARE(window.grid()->totalRowCount(), qint64(1));
}

CORVEL_TEST_MAIN(TestGridDemo)
#include "tst_griddemo.moc"
