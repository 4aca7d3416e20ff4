// The grid widget's editing, export and frozen-column operations.

#include "tst_gridfront_support.h"

#include "corvel/datatable/pinpane.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

using namespace gridtest;
using corvel::VirtualDataTableModel;

namespace {

// Reads an exported file as lines without their CRLF ends. A bare LF does not split, so an export
// with the wrong line ending fails the comparison.
QStringList csvLines(const QString &path)
{
    QFile file(path);
    // An unreadable file gives a marker line, which shows up in the comparison instead of looking
    // like an empty export.
    if (!file.open(QIODevice::ReadOnly))
        return {QStringLiteral("<unreadable>")};
    QStringList lines = QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"));
    // The export ends its last line with CRLF, so split() yields one empty entry at the end. Only
    // that one is removed; further blank lines would still be noticed.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// Shows the validator contract: true accepts the value, while a string rejects it and becomes the
// error message. Values that are not numbers are accepted.
QNorvaneDataTableCorvel::Validator nonNegative()
{
    return [](const QVariant &value) -> QVariant {
        if (corvel::isNumber(value) && value.toDouble() < 0)
            return QStringLiteral("must not be negative");
        return true;
    };
}

} // namespace

// Each test builds its own grid, and the export tests write to their own temporary directory, so
// the tests do not depend on their order.
class TestGridFrontEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void setEditableChoices_data();
    void setEditableChoices();
    void editableColumnsIsACopy();
    void setEditableTakesColumnsOfTheMoment();
    void validatorAndEditSignals();
    void editWhileGrouped();

    void pinColumns_data();
    void pinColumns();
    void pinRepeatedKey();
    void frozenCount();

    void exportFlatCsvInCapitals();
    void exportXlsx();
    void exportWhileGroupedAndPivoted();
    void exportWithoutData();
    void exportUnsupportedFormat();
    void exportUnwritablePath();
    void exportFailureKeepsTheEarlierFile_data();
    void exportFailureKeepsTheEarlierFile();
    void exportIgnoresShortTotal();
};

void TestGridFrontEditing::setEditableChoices_data()
{
    // The number selects the overload to call, because a table column can hold one argument type
    // only.
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("expected");
    const QStringList all{"city", "kind", "qty", "price", "note"};
    QTest::newRow("no argument") << 0 << all;
    QTest::newRow("true") << 1 << all;
    QTest::newRow("false") << 2 << QStringList();
    QTest::newRow("empty list") << 3 << QStringList();
    // The unknown key x stays in the stored set; it simply matches no column.
    QTest::newRow("keys, one unknown") << 4 << QStringList({"qty", "x"});
}

void TestGridFrontEditing::setEditableChoices()
{
    QFETCH(int, form);
    QFETCH(QStringList, expected);
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(3)));
    // Starts from a different set, so every form has to replace the earlier keys rather than add
    // to them.
    grid->setEditableColumns({QStringLiteral("note")});
    switch (form) {
    case 0: grid->setEditable(); break;
    case 1: grid->setEditable(true); break;
    case 2: grid->setEditable(false); break;
    case 3: grid->setEditable(QStringList()); break;
    case 4: grid->setEditable({QStringLiteral("qty"), QStringLiteral("x")}); break;
    }
    const QSet<QString> want(expected.begin(), expected.end());
    QCOMPARE(grid->editableColumns(), want);
    VirtualDataTableModel *model = grid->virtualModel();
    for (int c = 0; c < model->columnCount(); ++c) {
        // The keys alone are not enough: the flags tell the view whether an editor may open, so
        // both must agree for each column.
        const bool editable = model->flags(model->index(0, c)) & Qt::ItemIsEditable;
        QCOMPARE(editable, want.contains(model->columns().at(c).key));
    }
}

void TestGridFrontEditing::editableColumnsIsACopy()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(3)));
    grid->setEditable(true);
    QSet<QString> keys = grid->editableColumns();
    // Changes the returned set only. The check below asks the grid again and must still find qty.
    keys.remove(QStringLiteral("qty"));
    QVERIFY(grid->editableColumns().contains(QStringLiteral("qty")));
}

void TestGridFrontEditing::setEditableTakesColumnsOfTheMoment()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(6)));
    // Without an argument this stores the keys of the columns that exist now, not a rule that all
    // columns are editable.
    grid->setEditable();
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    // Pivot value columns were not among the keys taken.
    VirtualDataTableModel *model = grid->virtualModel();
    // The pivot keeps city as its row column under the same key, so it stays editable, while the
    // new value columns do not.
    QVERIFY(model->flags(model->index(0, 0)) & Qt::ItemIsEditable); // city
    QVERIFY(!(model->flags(model->index(0, 1)) & Qt::ItemIsEditable));
}

void TestGridFrontEditing::validatorAndEditSignals()
{
    // Kept by the test because the grid shares these records: an edit through the model can be
    // checked here.
    const corvel::RowList data = rows(5);
    auto grid = makeGrid(std::make_shared<FlakyProvider>(data));
    QSignalSpy edited(grid.get(), &QNorvaneDataTableCorvel::cellEdited);
    QSignalSpy failed(grid.get(), &QNorvaneDataTableCorvel::validationFailed);
    grid->setEditable({QStringLiteral("qty")});
    grid->setColumnValidator(QStringLiteral("qty"), nonNegative());
    VirtualDataTableModel *model = grid->virtualModel();

    // The validator refuses -4, so setData() returns false and one validationFailed signal carries
    // the row, the key and the message. The record keeps its 2 and cellEdited stays silent.
    QVERIFY(!model->setData(model->index(2, 2), QStringLiteral("-4")));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(failed.first().at(0).toInt(), 2);
    QCOMPARE(failed.first().at(1).toString(), QStringLiteral("qty"));
    QCOMPARE(failed.first().at(3).toString(), QStringLiteral("must not be negative"));
    QCOMPARE(data.at(2).value(u"qty"), QVariant(qint64(2)));
    QCOMPARE(edited.count(), 0);

    // The text typed is stored as the number 40. The signal carries the row, the key, the old
    // value and the new value, in that order.
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("40")));
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited.first().at(0).toInt(), 2);
    QCOMPARE(edited.first().at(1).toString(), QStringLiteral("qty"));
    QVERIFY(corvel::valuesEqual(edited.first().at(2), qint64(2)));
    QVERIFY(corvel::valuesEqual(edited.first().at(3), qint64(40)));
    // Stored in the shared record.
    QVERIFY(corvel::valuesEqual(data.at(2).value(u"qty"), qint64(40)));
    // A read-only column refuses.
    QVERIFY(!model->setData(model->index(2, 0), QStringLiteral("Bergen")));

    // Removing the validator lets negatives through; removing it again changes nothing.
    grid->setColumnValidator(QStringLiteral("qty"), {});
    grid->setColumnValidator(QStringLiteral("qty"), {});
    // The same kind of value that failed before is accepted now, so the failure count stays at 1
    // and the edit count rises to 2.
    QVERIFY(model->setData(model->index(1, 2), QStringLiteral("-1")));
    QCOMPARE(failed.count(), 1);
    QCOMPARE(edited.count(), 2);
}

void TestGridFrontEditing::editWhileGrouped()
{
    auto grid = makeGrid(nullptr, 4);
    QAbstractItemModelTester tester(grid->virtualModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    grid->setData(rows(9));
    grid->setEditable({QStringLiteral("qty")});
    // All nine rows are loaded for grouping although the chunk is 4. Oslo's header is followed by
    // its records with qty 0, 3 and 6.
    grid->groupBy({QStringLiteral("city")});
    QSignalSpy edited(grid.get(), &QNorvaneDataTableCorvel::cellEdited);
    VirtualDataTableModel *model = grid->virtualModel();
    // Row 0 is the Oslo header (qty 0 + 3 + 6); row 2 is the record with qty 3.
    QVERIFY(!model->setData(model->index(0, 2), QStringLiteral("1")));
    // The view row and the record position differ: view row 2 is the second Oslo record, which is
    // the fourth loaded row.
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("13")));
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited.first().at(0).toInt(), 3); // its position among the loaded rows
    // The header's sum follows the edit at once: 0 + 13 + 6 = 19.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("19"));
    // Collapsing Oslo hides its three records, so Rome's header moves up to row 1 and its first
    // record to row 2.
    QVERIFY(grid->toggleGroup(0));
    QVERIFY(!model->setData(model->index(1, 2), QStringLiteral("0"))); // the Rome header now
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("0"))); // Rome's record qty 1
    // Rome held 1, 4 and 7; with the first one set to 0, the sum is 0 + 4 + 7 = 11.
    QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("11"));
}

void TestGridFrontEditing::pinColumns_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<int>("count");
    // The count runs up to the rightmost pinned column, because frozen columns are a block from
    // the left. The column kind is at position 1, which gives 2; qty at position 2 gives 3 and
    // takes kind with it.
    QTest::newRow("kind") << QStringList{"kind"} << 2;
    QTest::newRow("qty and city") << QStringList{"qty", "city"} << 3;
    QTest::newRow("order does not matter") << QStringList{"city", "qty"} << 3;
    // With no known key nothing is frozen, and the count is 0.
    QTest::newRow("unknown key") << QStringList{"x"} << 0;
    QTest::newRow("unknown skipped") << QStringList{"x", "kind"} << 2;
    QTest::newRow("empty") << QStringList() << 0;
    QTest::newRow("last column twice") << QStringList{"note", "note"} << 5;
}

void TestGridFrontEditing::pinColumns()
{
    QFETCH(QStringList, keys);
    QFETCH(int, count);
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(3)));
    // Starts from four frozen columns, so pinning must replace the earlier count, including down
    // to 0, where the overlay goes away.
    grid->setFrozenColumnCount(4);
    grid->pinColumns(keys);
    QCOMPARE(grid->frozenColumnCount(), count);
    QCOMPARE(bool(grid->frozenView()->pinpane()), count > 0);
    if (QTableView *overlay = grid->frozenView()->pinpane()) {
        // The overlay carries all five columns and hides those from the frozen count onwards.
        for (int c = 0; c < 5; ++c)
            QCOMPARE(overlay->isColumnHidden(c), c >= count);
    }
}

void TestGridFrontEditing::pinRepeatedKey()
{
    auto grid = makeGrid();
    grid->setColumns(QList<ColumnDefinition>{ColumnDefinition(QStringLiteral("a")),
                                             ColumnDefinition(QStringLiteral("b")),
                                             ColumnDefinition(QStringLiteral("a"))});
    grid->pinColumns({QStringLiteral("a")});
    // The key a stands at positions 0 and 2. The last match decides, so three columns are frozen;
    // taking the first would give 1.
    QCOMPARE(grid->frozenColumnCount(), 3);
}

void TestGridFrontEditing::frozenCount()
{
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(3)));
    grid->setFrozenColumnCount(-1);
    // Negative counts are raised to 0, but there is no upper limit: 9 is kept below although the
    // grid has five columns.
    QCOMPARE(grid->frozenColumnCount(), 0);
    QVERIFY(!grid->frozenView()->pinpane());
    grid->setFrozenColumnCount(9);
    QCOMPARE(grid->frozenColumnCount(), 9);
    QTableView *overlay = grid->frozenView()->pinpane();
    QVERIFY(overlay);
    for (int c = 0; c < 5; ++c)
        QVERIFY(!overlay->isColumnHidden(c));
    // The pinned count survives a pivot; the overlay is not re-applied to the new columns.
    grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
    QCOMPARE(grid->frozenColumnCount(), 9);
}

void TestGridFrontEditing::exportFlatCsvInCapitals()
{
    QTemporaryDir dir;
    auto provider = std::make_shared<FlakyProvider>(rows(5));
    auto grid = makeGrid(provider, 2);
    // The export must follow the pushed-down sort, so the file starts with qty 4 and ends with 0.
    grid->sortBy(2, Qt::DescendingOrder);
    // The format is taken from the file's extension, and capitals must work as well.
    const QString path = dir.filePath(QStringLiteral("OUT.CSV"));
    grid->exportTo(path);
    // Every row of the result, not only the two loaded ones, fetched window by window.
    QCOMPARE(csvLines(path), QStringList({"City,Kind,Qty,Price,Note", "Rome,a,4,2.0,r4",
                                          "Oslo,b,3,1.5,r3", "Lima,a,2,1.0,r2", "Rome,b,1,0.5,r1",
                                          "Oslo,a,0,0.0,r0"}));
    // The export reads the windows on its own and leaves the grid's two loaded rows as they were.
    QCOMPARE(grid->loadedRowCount(), 2);
}

void TestGridFrontEditing::exportXlsx()
{
    QTemporaryDir dir;
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(5)));
    const QString path = dir.filePath(QStringLiteral("out.data"));
    // The explicit format wins over the extension .data and may be written in capitals.
    grid->exportTo(path, QStringLiteral("XLSX"), QStringLiteral("Orders"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // An .xlsx file is a ZIP package, which starts with this signature. Entry names are stored
    // uncompressed, so the sheet's path can be searched for in the raw bytes.
    QVERIFY(bytes.startsWith("PK\x03\x04"));
    QVERIFY(bytes.contains("xl/worksheets/sheet1.xml"));
}

void TestGridFrontEditing::exportWhileGroupedAndPivoted()
{
    QTemporaryDir dir;
    auto grid = makeGrid(std::make_shared<FlakyProvider>(rows(6)), 2);
    // Of the six rows only r0 and r3 are in Oslo, one of each kind.
    grid->setFilterText(QStringLiteral("oslo"));
    grid->groupBy({QStringLiteral("kind")});
    const QString grouped = dir.filePath(QStringLiteral("grouped.csv"));
    grid->exportTo(grouped);
    // Data rows only, in the provider's order, no headers.
    QCOMPARE(csvLines(grouped), QStringList({"City,Kind,Qty,Price,Note", "Oslo,a,0,0.0,r0",
                                             "Oslo,b,3,1.5,r3"}));
    QVERIFY(grid->isGrouped());

    // The pivot is built from the filtered rows, so Oslo is its only value column beside the
    // total.
    grid->pivot(QStringLiteral("kind"), QStringLiteral("city"), QStringLiteral("qty"));
    const QString pivoted = dir.filePath(QStringLiteral("pivoted.csv"));
    // The filter stays in force and applies to the pivot rows, none of which holds "oslo".
    grid->exportTo(pivoted);
    QCOMPARE(csvLines(pivoted), QStringList({"Kind,Oslo,Total"}));
    // Clearing the filter brings back the pivot's own rows but does not rebuild it, so Rome and
    // Lima still have no column.
    grid->setFilterText(QString());
    grid->exportTo(pivoted);
    QCOMPARE(csvLines(pivoted), QStringList({"Kind,Oslo,Total", "a,0,0", "b,3,3"}));
}

void TestGridFrontEditing::exportWithoutData()
{
    QTemporaryDir dir;
    auto grid = makeGrid();
    const QString path = dir.filePath(QStringLiteral("empty.csv"));
    grid->exportTo(path);
    // A grid without a provider still exports its column titles.
    QCOMPARE(csvLines(path), QStringList{QStringLiteral("City,Kind,Qty,Price,Note")});
}

void TestGridFrontEditing::exportUnsupportedFormat()
{
    QTemporaryDir dir;
    auto provider = std::make_shared<FlakyProvider>(rows(5));
    auto grid = makeGrid(provider);
    const int fetches = provider->fetchCalls;
    const QString path = dir.filePath(QStringLiteral("out.csv"));
    try {
        // The explicit format is used even though the path ends in .csv, and the message shows it
        // in lower case.
        grid->exportTo(path, QStringLiteral("PDF"));
        QFAIL("no error");
    } catch (const corvel::ValueError &error) {
        QCOMPARE(error.message(),
                 QStringLiteral("unsupported export format: 'pdf' (use .csv or .xlsx)"));
    }
    // The format is checked first, so a bad one creates no file and costs no fetch.
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(provider->fetchCalls, fetches);
}

void TestGridFrontEditing::exportUnwritablePath()
{
    QTemporaryDir dir;
    auto provider = std::make_shared<FlakyProvider>(rows(5));
    auto grid = makeGrid(provider, 2);
    const int fetches = provider->fetchCalls;
    const corvel::RowList loaded = grid->virtualModel()->rows();
    const QString path = dir.filePath(QStringLiteral("missing/dir/out.csv"));
    // The export does not create missing directories. Opening the file fails before the first
    // fetch, so the provider is not asked and the grid's rows stay the same objects.
    QVERIFY_THROWS_EXCEPTION(corvel::FileError, grid->exportTo(path));
    QCOMPARE(provider->fetchCalls, fetches);
    QCOMPARE(grid->loadedRowCount(), 2);
    QVERIFY(grid->virtualModel()->rows().first().isSame(loaded.first()));
    QCOMPARE(grid->virtualModel()->provider(), std::shared_ptr<corvel::DataProvider>(provider));
    QVERIFY(!QFileInfo::exists(path));
}

void TestGridFrontEditing::exportFailureKeepsTheEarlierFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("csv") << "report.csv";
    QTest::newRow("xlsx") << "report.xlsx";
}

void TestGridFrontEditing::exportFailureKeepsTheEarlierFile()
{
    // The provider fails on the export's second window: yesterday's file is kept, whole.
    QFETCH(QString, name);
    QTemporaryDir dir;
    auto provider = std::make_shared<FlakyProvider>(rows(30));
    auto grid = makeGrid(provider, 10);
    const QString path = dir.filePath(name);
    // The first export succeeds and supplies the file that the failing one must not damage.
    grid->exportTo(path);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    // Closed so that the test holds no handle on the file while the second export runs.
    file.close();
    QVERIFY(!before.isEmpty());

    provider->failFetchFrom = 10;
    const int fetches = provider->fetchCalls;
    try {
        grid->exportTo(path);
        QFAIL("no error");
    } catch (const corvel::ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("provider down"));
    }
    // Two fetches: offset 0 succeeds and offset 10 throws. The failure therefore comes when part
    // of the new export has already been read.
    QCOMPARE(provider->fetchCalls, fetches + 2);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll() == before);
    // Lists hidden entries too, so a temporary file left behind by the failed export would be
    // found.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{name});
    QCOMPARE(grid->loadedRowCount(), 10);
}

void TestGridFrontEditing::exportIgnoresShortTotal()
{
    QTemporaryDir dir;
    auto provider = std::make_shared<FlakyProvider>(rows(7));
    // Set before the grid is made, since the total is asked for when the provider is attached.
    provider->totalOverride = 3;
    auto grid = makeGrid(provider, 2);
    const QString path = dir.filePath(QStringLiteral("all.csv"));
    grid->exportTo(path);
    // The export goes on past the reported total of 3 until the rows run out, in windows of 2, 2,
    // 2 and 1. That gives the title line plus seven rows.
    QCOMPARE(csvLines(path).size(), 1 + 7);
}

// As this file defines a Q_OBJECT class itself, the moc output included below is needed for
// linking.
CORVEL_TEST_MAIN(TestGridFrontEditing)
#include "tst_gridfront_editing.moc"
