// The export writers: format dispatch, the CSV file format, the XLSX package (its fixed parts,
// cells, rows, sheet names and ZIP container) and what is left after a failing row sequence.

#include "corvel/datatable/export.h"
#include "corvel/errors.h"
#include "corvel/values.h"

#include <QDate>
#include <QRandomGenerator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <minizip/unzip.h>

#include <cmath>
#include <cstring>
#include <limits>

using namespace corvel;
using norvane::ColumnDefinition;

Q_DECLARE_METATYPE(norvane::ColumnDefinition)

namespace {

const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const QByteArray worksheetHead =
    declaration
    + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
const QByteArray worksheetTail = "</sheetData></worksheet>";
const QString workbookHead = QStringLiteral(
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"");
const QString workbookTail = QStringLiteral("\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");

struct ZipEntry
{
    QByteArray name;
    QByteArray content;
    int method = -1;
    quint64 dosDate = 0;
    bool crcOk = false;
};

// Reads every entry back with minizip's reader, which checks each entry's CRC.
QList<ZipEntry> readZip(const QString &path, bool *ok = nullptr)
{
    QList<ZipEntry> entries;
    if (ok)
        *ok = false;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        char name[512];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        ZipEntry entry;
        entry.name = name;
        entry.method = int(info.compression_method);
        entry.dosDate = info.dosDate;
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        char buffer[65536];
        int n;
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, n);
        entry.crcOk = n == 0 && unzCloseCurrentFile(zip) == UNZ_OK;
        entries.append(entry);
    }
    unzClose(zip);
    if (ok)
        *ok = true;
    return entries;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray worksheetOf(const QString &path)
{
    const QList<ZipEntry> entries = readZip(path);
    return entries.size() == 5 ? entries[4].content : QByteArray();
}

ExportColumns columnsOf(const QStringList &keys)
{
    ExportColumns columns;
    for (const QString &key : keys)
        columns.append(ColumnDefinition(key, key.toUpper()));
    return columns;
}

// A row sequence that yields count records and then fails; reads counts the requests.
RowStream failingStream(int count, int *reads)
{
    return RowStream([count, reads, i = 0]() mutable -> std::optional<RowRecord> {
        ++*reads;
        if (i == count)
            throw ValueError(QStringLiteral("fetch failed"));
        ++i;
        return RowRecord{{QStringLiteral("n"), i}, {QStringLiteral("t"), QStringLiteral("r%1").arg(i)}};
    });
}

RowStream countingStream(const RowList &rows, int *reads)
{
    return RowStream([rows, reads, i = qsizetype(0)]() mutable -> std::optional<RowRecord> {
        ++*reads;
        if (i >= rows.size())
            return std::nullopt;
        return rows[i++];
    });
}

QString text16(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

private slots:
    void init();

    // dispatch
    void formatChoice_data();
    void formatChoice();
    void unsupportedFormat_data();
    void unsupportedFormat();
    void xlsAndXlsxWriteTheSamePackage();

    // CSV
    void csvCell_data();
    void csvCell();
    void csvFields_data();
    void csvFields();
    void csvRecordShapes_data();
    void csvRecordShapes();
    void csvFailingSequenceKeepsCompleteRecords();

    // cells and rows
    void cellValueLooksUpTheKey();
    void colLetter_data();
    void colLetter();
    void cellXml_data();
    void cellXml();
    void realsAsTheValueRulesPrintThem();
    void exampleRow();
    void rowWithoutCells();

    // fixed parts and sheet names
    void fixedParts();
    void workbookXml_data();
    void workbookXml();
    void sanitizeSheetName_data();
    void sanitizeSheetName();

    // the package
    void packageLayout();
    void worksheetStream();
    void headerAndShapes_data();
    void headerAndShapes();
    void keysInAnotherOrder();
    void recordsOfEveryKind();
    void textsOfTheLongestForms();
    void incompressibleWorksheet();
    void xlsxFailingSequenceLeavesReadableArchive();
    void worksheetEntryUsesZip64();

    // files that cannot be opened
    void openFailure_data();
    void openFailure();
    void writeFailure_data();
    void writeFailure();
    void existingFileIsTruncated_data();
    void existingFileIsTruncated();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestExport::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Relative paths in the format tests are taken as given.
    QVERIFY(QDir::setCurrent(m_dir->path()));
}

// ---- dispatch ----

void TestExport::formatChoice_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<bool>("csv");

    QTest::newRow("fmt CSV") << "out.bin" << "CSV" << true;
    QTest::newRow("path .Csv") << "out.Csv" << QString() << true;
    QTest::newRow("fmt csv, path .txt") << "out.txt" << "csv" << true;
    QTest::newRow("fmt csv beats .xlsx") << "out.xlsx" << "csv" << true;
    QTest::newRow("empty fmt is no fmt") << "out.csv" << "" << true;
    QTest::newRow("fmt xls") << "out.csv" << "xls" << false;
    QTest::newRow("fmt XLSX") << "out.dat" << "XLSX" << false;
    QTest::newRow("path .xlsx") << "out.xlsx" << QString() << false;
    QTest::newRow("path .XLS") << "out.XLS" << QString() << false;
    QTest::newRow("last dot decides") << "a.csv.xlsx" << QString() << false;
}

void TestExport::formatChoice()
{
    QFETCH(QString, file);
    QFETCH(QString, fmt);
    QFETCH(bool, csv);
    const RowList rows = {RowRecord{{QStringLiteral("a"), 1}}};
    export_table(path(file), columnsOf({"a"}), rows, fmt);
    // The path is used as given: nothing is added or replaced.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{file});
    const QByteArray bytes = readFile(path(file));
    if (csv) {
        QCOMPARE(bytes, QByteArray("A\r\n1\r\n"));
    } else {
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        QCOMPARE(readZip(path(file)).size(), 5);
    }
}

void TestExport::unsupportedFormat_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("message");

    const QString tail = QStringLiteral(" (use .csv or .xlsx)");
    QTest::newRow("fmt .csv") << "out.csv" << ".csv" << "unsupported export format: '.csv'" + tail;
    QTest::newRow("no dot") << "out" << QString() << "unsupported export format: 'out'" + tail;
    QTest::newRow("dot in a directory name") << "data.old/out" << QString()
                                             << "unsupported export format: 'old/out'" + tail;
    QTest::newRow("trailing dot") << "out." << QString() << "unsupported export format: ''" + tail;
    QTest::newRow("lower-cased") << "out.TXT" << QString()
                                 << "unsupported export format: 'txt'" + tail;
    QTest::newRow("quote in the name") << "out.it's" << QString()
                                       << "unsupported export format: \"it's\"" + tail;
    QTest::newRow("fmt pdf") << "out.csv" << "PDF" << "unsupported export format: 'pdf'" + tail;
}

void TestExport::unsupportedFormat()
{
    QFETCH(QString, file);
    QFETCH(QString, fmt);
    QFETCH(QString, message);
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("data.old")));
    int reads = 0;
    try {
        export_table(file, columnsOf({"a"}), countingStream({}, &reads), fmt);
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), message);
    }
    // Nothing is opened and the rows are not read.
    QCOMPARE(reads, 0);
    QVERIFY(!QFile::exists(path(file)));
}

void TestExport::xlsAndXlsxWriteTheSamePackage()
{
    const RecordKeys keys({QStringLiteral("a"), QStringLiteral("b")});
    const RowList rows = {RowRecord(keys, {1, QStringLiteral("x")}),
                          RowRecord(keys, {2.5, true})};
    export_table(path("one.xls"), columnsOf({"a", "b"}), rows, QString(), QStringLiteral("Data"));
    export_table(path("two.bin"), columnsOf({"a", "b"}), rows, QStringLiteral("xls"),
                 QStringLiteral("Data"));
    export_xlsx(path("three.xlsx"), columnsOf({"a", "b"}), rows, QStringLiteral("Data"));
    const QByteArray reference = readFile(path("three.xlsx"));
    QVERIFY(!reference.isEmpty());
    QCOMPARE(readFile(path("one.xls")), reference);
    QCOMPARE(readFile(path("two.bin")), reference);
}

// ---- CSV ----

void TestExport::csvCell_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");

    QTest::newRow("none") << QVariant() << QVariant(QString(""));
    QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << QVariant(QString(""));
    QTest::newRow("true") << QVariant(true) << QVariant(QStringLiteral("TRUE"));
    QTest::newRow("false") << QVariant(false) << QVariant(QStringLiteral("FALSE"));
    QTest::newRow("zero unchanged") << QVariant(0) << QVariant(0);
    QTest::newRow("real unchanged") << QVariant(2.5) << QVariant(2.5);
    QTest::newRow("text unchanged") << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("x"));
}

void TestExport::csvCell()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    const QVariant cell = _csv_cell(value);
    QCOMPARE(cell.typeId(), expected.typeId());
    QCOMPARE(cell, expected);
}

void TestExport::csvFields_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("field");

    QTest::newRow("none") << QVariant() << QByteArray("");
    QTest::newRow("true") << QVariant(true) << QByteArray("TRUE");
    QTest::newRow("false") << QVariant(false) << QByteArray("FALSE");
    QTest::newRow("zero") << QVariant(0) << QByteArray("0");
    QTest::newRow("negative") << QVariant(qint64(-42)) << QByteArray("-42");
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max())
                               << QByteArray("9223372036854775807");
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min())
                               << QByteArray("-9223372036854775808");
    QTest::newRow("unsigned") << QVariant(quint64(18446744073709551615ull))
                              << QByteArray("18446744073709551615");
    QTest::newRow("short") << QVariant::fromValue(qint16(-7)) << QByteArray("-7");
    QTest::newRow("2.5") << QVariant(2.5) << QByteArray("2.5");
    QTest::newRow("2.0") << QVariant(2.0) << QByteArray("2.0");
    QTest::newRow("1e16") << QVariant(1e16) << QByteArray("1e+16");
    QTest::newRow("1e-05") << QVariant(0.00001) << QByteArray("1e-05");
    QTest::newRow("0.1") << QVariant(0.1) << QByteArray("0.1");
    QTest::newRow("-0.0") << QVariant(-0.0) << QByteArray("-0.0");
    QTest::newRow("float") << QVariant(1.5f) << QByteArray("1.5");
    QTest::newRow("nan") << QVariant(std::nan("")) << QByteArray("nan");
    QTest::newRow("-inf") << QVariant(-HUGE_VAL) << QByteArray("-inf");
    QTest::newRow("plain text") << QVariant(QStringLiteral("abc")) << QByteArray("abc");
    QTest::newRow("empty text") << QVariant(QString("")) << QByteArray("");
    QTest::newRow("spaces unquoted") << QVariant(QStringLiteral("  a ")) << QByteArray("  a ");
    QTest::newRow("comma") << QVariant(QStringLiteral("a,b")) << QByteArray("\"a,b\"");
    QTest::newRow("quote") << QVariant(QStringLiteral("a\"b")) << QByteArray("\"a\"\"b\"");
    QTest::newRow("only quotes") << QVariant(QStringLiteral("\"\"")) << QByteArray("\"\"\"\"\"\"");
    QTest::newRow("line feed") << QVariant(QStringLiteral("a\nb")) << QByteArray("\"a\nb\"");
    QTest::newRow("CR LF") << QVariant(QStringLiteral("a\r\nb")) << QByteArray("\"a\r\nb\"");
    QTest::newRow("lone CR") << QVariant(QStringLiteral("a\rb")) << QByteArray("\"a\rb\"");
    QTest::newRow("tab unquoted") << QVariant(QStringLiteral("a\tb")) << QByteArray("a\tb");
    QTest::newRow("text TRUE") << QVariant(QStringLiteral("TRUE")) << QByteArray("TRUE");
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Grüße €")) << QString("Grüße €").toUtf8();
    QTest::newRow("surrogate pair") << QVariant(text16({0xD83D, 0xDE00}))
                                    << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("lone surrogate as toUtf8 gives")
        << QVariant(text16({u'a', 0xD800, u'b'})) << text16({u'a', 0xD800, u'b'}).toUtf8();
    QTest::newRow("control kept") << QVariant(text16({u'a', 0x01})) << QByteArray("a\x01");
    QTest::newRow("date by text form") << QVariant(QDate(2024, 2, 29)) << QByteArray("2024-02-29");
    QTest::newRow("list by text form")
        << QVariant(QVariantList{1, QStringLiteral("a")}) << QByteArray("\"[1, 'a']\"");
}

void TestExport::csvFields()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, field);
    // Two columns, so that an empty field is not the lone-empty-field record.
    const RowList rows = {RowRecord{{QStringLiteral("v"), value}, {QStringLiteral("z"), 0}}};
    export_csv(path("out.csv"), columnsOf({"v", "z"}), rows);
    QCOMPARE(readFile(path("out.csv")), "V,Z\r\n" + field + ",0\r\n");
}

void TestExport::csvRecordShapes_data()
{
    QTest::addColumn<ExportColumns>("columns");
    QTest::addColumn<RowList>("rows");
    QTest::addColumn<QByteArray>("expected");

    const ExportColumns ab = columnsOf({"a", "b"});
    QTest::newRow("no rows") << ab << RowList() << QByteArray("A,B\r\n");
    QTest::newRow("no columns") << ExportColumns() << RowList{RowRecord{{QStringLiteral("a"), 1}}, RowRecord()}
                                << QByteArray("\r\n\r\n\r\n");
    QTest::newRow("lone empty title")
        << ExportColumns{ColumnDefinition(QStringLiteral("a"), QStringLiteral(""))}
        << RowList{RowRecord{{QStringLiteral("a"), 5}}} << QByteArray("\"\"\r\n5\r\n");
    QTest::newRow("lone empty value")
        << columnsOf({"a"})
        << RowList{RowRecord{{QStringLiteral("a"), QVariant()}}, RowRecord(),
                   RowRecord{{QStringLiteral("a"), QString("")}}, RowRecord{{QStringLiteral("a"), 0}}}
        << QByteArray("A\r\n\"\"\r\n\"\"\r\n\"\"\r\n0\r\n");
    QTest::newRow("two empty fields") << ab << RowList{RowRecord()} << QByteArray("A,B\r\n,\r\n");
    QTest::newRow("titles unchanged and quoted as needed")
        << ExportColumns{ColumnDefinition(QStringLiteral("a"), QStringLiteral("x,y")),
                         ColumnDefinition(QStringLiteral("b"), QStringLiteral("TRUE")),
                         ColumnDefinition(QStringLiteral("c"), QStringLiteral(" q\"r"))}
        << RowList() << QByteArray("\"x,y\",TRUE,\" q\"\"r\"\r\n");
    QTest::newRow("missing key is empty")
        << ab << RowList{RowRecord{{QStringLiteral("b"), 1}}} << QByteArray("A,B\r\n,1\r\n");
    QTest::newRow("multi-line record")
        << ab << RowList{RowRecord{{QStringLiteral("a"), QStringLiteral("l1\r\nl2")}, {QStringLiteral("b"), 2}}}
        << QByteArray("A,B\r\n\"l1\r\nl2\",2\r\n");
}

void TestExport::csvRecordShapes()
{
    QFETCH(ExportColumns, columns);
    QFETCH(RowList, rows);
    QFETCH(QByteArray, expected);
    export_csv(path("out.csv"), columns, rows);
    QCOMPARE(readFile(path("out.csv")), expected);
}

void TestExport::csvFailingSequenceKeepsCompleteRecords()
{
    int reads = 0;
    try {
        export_table(path("out.csv"), columnsOf({"n", "t"}), failingStream(10, &reads));
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("fetch failed"));
    }
    QCOMPARE(reads, 11);
    QByteArray expected = "N,T\r\n";
    for (int i = 1; i <= 10; ++i)
        expected += QByteArray::number(i) + ",r" + QByteArray::number(i) + "\r\n";
    QCOMPARE(readFile(path("out.csv")), expected);
}

// ---- cells and rows ----

void TestExport::cellValueLooksUpTheKey()
{
    const RowRecord row{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
    QCOMPARE(_cell_value(ColumnDefinition(QStringLiteral("b")), row), QVariant(QStringLiteral("x")));
    QCOMPARE(_cell_value(ColumnDefinition(QStringLiteral("a")), row).typeId(), QMetaType::Int);
    QVERIFY(!_cell_value(ColumnDefinition(QStringLiteral("c")), row).isValid());
}

void TestExport::colLetter_data()
{
    QTest::addColumn<qint64>("index");
    QTest::addColumn<QString>("letters");
    const QList<std::pair<qint64, const char *>> cases = {
        {0, "A"}, {1, "B"}, {25, "Z"}, {26, "AA"}, {27, "AB"}, {51, "AZ"}, {52, "BA"},
        {701, "ZZ"}, {702, "AAA"}, {703, "AAB"}, {16383, "XFD"}, {18277, "ZZZ"}, {18278, "AAAA"}};
    for (const auto &[index, letters] : cases)
        QTest::newRow(letters) << index << QString::fromLatin1(letters);
}

void TestExport::colLetter()
{
    QFETCH(qint64, index);
    QFETCH(QString, letters);
    QCOMPARE(_col_letter(index), letters);
}

void TestExport::cellXml_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("xml");

    const auto inl = [](const QString &t) {
        return QStringLiteral("<c r=\"B7\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%1</t></is></c>").arg(t);
    };
    const auto num = [](const QString &t) { return QStringLiteral("<c r=\"B7\"><v>%1</v></c>").arg(t); };
    const QString empty = QStringLiteral("<c r=\"B7\"/>");

    QTest::newRow("none") << QVariant() << empty;
    QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << empty;
    QTest::newRow("empty text") << QVariant(QString("")) << empty;
    QTest::newRow("true") << QVariant(true) << QStringLiteral("<c r=\"B7\" t=\"b\"><v>1</v></c>");
    QTest::newRow("false") << QVariant(false) << QStringLiteral("<c r=\"B7\" t=\"b\"><v>0</v></c>");
    QTest::newRow("0") << QVariant(0) << num("0");
    QTest::newRow("-12") << QVariant(qint64(-12)) << num("-12");
    QTest::newRow("huge integer") << QVariant(std::numeric_limits<qint64>::max()) << num("9223372036854775807");
    QTest::newRow("unsigned") << QVariant(quint64(18446744073709551615ull)) << num("18446744073709551615");
    QTest::newRow("uint") << QVariant(4000000000u) << num("4000000000");
    QTest::newRow("2.5") << QVariant(2.5) << num("2.5");
    QTest::newRow("2.0") << QVariant(2.0) << num("2.0");
    QTest::newRow("1e16") << QVariant(1e16) << num("1e+16");
    QTest::newRow("0.00001") << QVariant(0.00001) << num("1e-05");
    QTest::newRow("0.0001") << QVariant(0.0001) << num("0.0001");
    QTest::newRow("-0.0") << QVariant(-0.0) << num("-0.0");
    QTest::newRow("float") << QVariant(0.25f) << num("0.25");
    // nan and inf are not numbers in SpreadsheetML: they are written as their text.
    QTest::newRow("nan") << QVariant(std::nan("")) << inl("nan");
    QTest::newRow("inf") << QVariant(HUGE_VAL) << inl("inf");
    QTest::newRow("-inf") << QVariant(-HUGE_VAL) << inl("-inf");
    QTest::newRow("float inf") << QVariant(std::numeric_limits<float>::infinity()) << inl("inf");
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << inl("0");
    QTest::newRow("spaces") << QVariant(QStringLiteral("   ")) << inl("   ");
    QTest::newRow("line feed") << QVariant(QStringLiteral("a\nb")) << inl("a\nb");
    QTest::newRow("tab and CR") << QVariant(QStringLiteral("a\tb\r\nc")) << inl("a\tb\r\nc");
    QTest::newRow("markup") << QVariant(QStringLiteral("<a & b>")) << inl("&lt;a &amp; b&gt;");
    QTest::newRow("already escaped") << QVariant(QStringLiteral("&amp;")) << inl("&amp;amp;");
    QTest::newRow("quotes unchanged") << QVariant(QStringLiteral("'\"x\"'")) << inl("'\"x\"'");
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Grüße €")) << inl("Grüße €");
    QTest::newRow("surrogate pair") << QVariant(text16({0xD83D, 0xDE00})) << inl(text16({0xD83D, 0xDE00}));
    // Characters XML 1.0 cannot carry use SpreadsheetML's _xHHHH_ form.
    QTest::newRow("control") << QVariant(text16({u'a', 0x01, u'b'})) << inl("a_x0001_b");
    QTest::newRow("NUL") << QVariant(text16({0x00})) << inl("_x0000_");
    QTest::newRow("escape and vt") << QVariant(text16({0x1B, 0x0B, 0x1F})) << inl("_x001B__x000B__x001F_");
    QTest::newRow("U+FFFE") << QVariant(text16({0xFFFE})) << inl("_xFFFE_");
    QTest::newRow("U+FFFF") << QVariant(text16({0xFFFF})) << inl("_xFFFF_");
    QTest::newRow("lone high surrogate") << QVariant(text16({u'a', 0xD800})) << inl("a_xD800_");
    QTest::newRow("lone low surrogate") << QVariant(text16({0xDC00, u'b'})) << inl("_xDC00_b");
    QTest::newRow("DEL allowed") << QVariant(text16({0x7F})) << inl(text16({0x7F}));
    // A text that reads as the escape itself keeps it: its underscore is escaped.
    QTest::newRow("escape pattern") << QVariant(QStringLiteral("_x0041_")) << inl("_x005F_x0041_");
    QTest::newRow("lower-case hex pattern") << QVariant(QStringLiteral("a_x00ff_b")) << inl("a_x005F_x00ff_b");
    QTest::newRow("escaped underscore pattern") << QVariant(QStringLiteral("_x005F_")) << inl("_x005F_x005F_");
    QTest::newRow("not hex") << QVariant(QStringLiteral("_x00G1_")) << inl("_x00G1_");
    QTest::newRow("upper X") << QVariant(QStringLiteral("_X0041_")) << inl("_X0041_");
    QTest::newRow("too short") << QVariant(QStringLiteral("_x004_")) << inl("_x004_");
    QTest::newRow("at the end") << QVariant(QStringLiteral("a_x0041")) << inl("a_x0041");
    QTest::newRow("plain underscores") << QVariant(QStringLiteral("a_b__c_")) << inl("a_b__c_");
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << inl("2024-02-29");
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a&b")}) << inl("[1, 'a&amp;b']");
}

void TestExport::cellXml()
{
    QFETCH(QVariant, value);
    QFETCH(QString, xml);
    QCOMPARE(_cell_xml(QStringLiteral("B7"), value), xml);
}

void TestExport::realsAsTheValueRulesPrintThem()
{
    // The writers print common reals by a short path of their own; it must give the shared text
    // form exactly, also at the edges of that path.
    QList<double> values = {0.1 + 0.2, 1.0 / 3.0, 1e-4, std::nextafter(1e-4, 0.0),
                            std::nextafter(1e-4, 1.0), 1e9, std::nextafter(1e9, 0.0),
                            999999999.999999, 999999999.9999999, 123456.1234567, 0.000123,
                            1e-7, 5e-324, 1.7976931348623157e308, 4503599627370497.0,
                            9007199254740993.0, 0.30000000000000004, 2.675, 1.005, 0.015625};
    for (int k = -20000; k <= 20000; ++k) {
        values << k / 4.0 << k / 100.0 << k / 1000.0 << k * 0.001 << k / 7.0 << k * 1.1
               << k / 1e6 << k * 1e-7 << k * 12345.678;
    }
    QRandomGenerator random(20240229);
    for (int i = 0; i < 200000; ++i) {
        quint64 bits = random.generate64();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        values << value << random.bounded(2e9) - 1e9 << std::round(random.bounded(1e8)) / 100.0;
    }
    int mismatches = 0;
    QString first;
    for (double value : values) {
        if (!std::isfinite(value))
            continue;
        const QString expected = QStringLiteral("<c r=\"A1\"><v>") + realText(value) + QStringLiteral("</v></c>");
        const QString actual = _cell_xml(QStringLiteral("A1"), value);
        if (actual != expected && mismatches++ == 0)
            first = actual + QStringLiteral(" for ") + expected;
    }
    QVERIFY2(mismatches == 0, qPrintable(QString::number(mismatches) + QStringLiteral(" differ, first: ") + first));
    // The CSV writer takes the same path.
    const RowList rows = {RowRecord{{QStringLiteral("v"), 0.1 + 0.2}}, RowRecord{{QStringLiteral("v"), -1234.5}},
                          RowRecord{{QStringLiteral("v"), 0.00012}}};
    export_csv(path("reals.csv"), columnsOf({"v"}), rows);
    QCOMPARE(readFile(path("reals.csv")), QByteArray("V\r\n0.30000000000000004\r\n-1234.5\r\n0.00012\r\n"));
}

void TestExport::exampleRow()
{
    const QVariantList values = {QVariant(), true, 42, 2.5, QStringLiteral("a & b")};
    QCOMPARE(_row_xml(2, values),
             QStringLiteral(R"(<row r="2"><c r="A2"/><c r="B2" t="b"><v>1</v></c><c r="C2"><v>42</v></c><c r="D2"><v>2.5</v></c><c r="E2" t="inlineStr"><is><t xml:space="preserve">a &amp; b</t></is></c></row>)"));
}

void TestExport::rowWithoutCells()
{
    QCOMPARE(_row_xml(1, {}), QStringLiteral("<row r=\"1\"></row>"));
    QCOMPARE(_row_xml(1234567890123, {0}),
             QStringLiteral("<row r=\"1234567890123\"><c r=\"A1234567890123\"><v>0</v></c></row>"));
}

// ---- fixed parts and sheet names ----

void TestExport::fixedParts()
{
    const QByteArray contentTypes = declaration + R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/><Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/></Types>)";
    const QByteArray rootRels = declaration + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    const QByteArray workbookRels = declaration + R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet" Target="worksheets/sheet1.xml"/></Relationships>)";

    QCOMPARE(declaration.size(), 55);
    QCOMPARE(QByteArray(_CONTENT_TYPES), contentTypes);
    QCOMPARE(qstrlen(_CONTENT_TYPES), 557u);
    QCOMPARE(QByteArray(_ROOT_RELS), rootRels);
    QCOMPARE(qstrlen(_ROOT_RELS), 295u);
    QCOMPARE(QByteArray(_WORKBOOK_RELS), workbookRels);
    QCOMPARE(qstrlen(_WORKBOOK_RELS), 296u);
    QCOMPARE(QByteArray(_SHEET_NS), QByteArray("http://schemas.openxmlformats.org/spreadsheetml/2006/main"));
    QCOMPARE(qstrlen(_SHEET_NS), 57u);
}

void TestExport::workbookXml_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("escaped");

    QTest::newRow("Sheet1") << "Sheet1" << "Sheet1";
    QTest::newRow("quote and ampersand") << "a\"b&c" << "a&quot;b&amp;c";
    QTest::newRow("angle brackets") << "<x>" << "&lt;x&gt;";
    QTest::newRow("apostrophe unchanged") << "it's" << "it's";
    QTest::newRow("non-ASCII") << "Übersicht" << "Übersicht";
    QTest::newRow("control") << text16({u'a', 0x02}) << "a_x0002_";
    QTest::newRow("escape pattern") << "_x0041_" << "_x005F_x0041_";
}

void TestExport::workbookXml()
{
    QFETCH(QString, name);
    QFETCH(QString, escaped);
    const QString xml = _workbook_xml(name);
    QCOMPARE(xml, QString::fromUtf8(declaration) + workbookHead
                      + escaped + workbookTail);
    QCOMPARE(xml.size(), 277 + escaped.size());
}

void TestExport::sanitizeSheetName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("unchanged") << "Sales 2024" << "Sales 2024";
    QTest::newRow("slash") << "a/b" << "a b";
    QTest::newRow("brackets") << "[x]" << "x";
    QTest::newRow("all seven") << "a\\b/c?d*e[f]g:h" << "a b c d e f g h";
    QTest::newRow("others kept") << "a<b>|\"&'" << "a<b>|\"&'";
    QTest::newRow("three slashes") << "///" << "Sheet1";
    QTest::newRow("spaces only") << "   " << "Sheet1";
    QTest::newRow("empty") << "" << "Sheet1";
    QTest::newRow("null") << QString() << "Sheet1";
    QTest::newRow("trimmed") << " \t x y \n" << "x y";
    QTest::newRow("Unicode white space") << QStringLiteral("\u3000x\u00A0") << "x";
    QTest::newRow("40 characters") << QString(40, QLatin1Char('n')) << QString(31, QLatin1Char('n'));
    QTest::newRow("31 kept") << QString(31, QLatin1Char('n')) << QString(31, QLatin1Char('n'));
    QTest::newRow("cut may end in a space")
        << QString(30, QLatin1Char('n')) + " tail" << QString(30, QLatin1Char('n')) + " ";
    QTest::newRow("cut after trimming") << "  " + QString(35, QLatin1Char('n')) << QString(31, QLatin1Char('n'));
    const QString face = text16({0xD83D, 0xDE00});
    QTest::newRow("code points, not units") << face.repeated(40) << face.repeated(31);
}

void TestExport::sanitizeSheetName()
{
    QFETCH(QString, name);
    QFETCH(QString, cleaned);
    QCOMPARE(_sanitize_sheet_name(name), cleaned);
}

// ---- the package ----

void TestExport::packageLayout()
{
    const RowList rows = {RowRecord{{QStringLiteral("a"), 1}}};
    export_xlsx(path("out.xlsx"), columnsOf({"a"}), rows, QStringLiteral("  a/b & \"c\"  "));
    bool ok = false;
    const QList<ZipEntry> entries = readZip(path("out.xlsx"), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 5);
    const QList<QByteArray> names = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                     "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(entries[i].name, names[i]);
        QCOMPARE(entries[i].method, 8);
        QVERIFY(entries[i].crcOk);
        // 1980-01-01 00:00: the same rows give the same bytes.
        QCOMPARE(entries[i].dosDate, quint64(0x00210000));
    }
    QCOMPARE(entries[0].content, QByteArray(_CONTENT_TYPES));
    QCOMPARE(entries[1].content, QByteArray(_ROOT_RELS));
    QCOMPARE(entries[2].content, _workbook_xml(QStringLiteral("a b & \"c\"")).toUtf8());
    QVERIFY(entries[2].content.contains("name=\"a b &amp; &quot;c&quot;\""));
    QCOMPARE(entries[3].content, QByteArray(_WORKBOOK_RELS));
    QCOMPARE(entries[4].content,
             worksheetHead + R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">A</t></is></c></row>)"
                 + R"(<row r="2"><c r="A2"><v>1</v></c></row>)" + worksheetTail);

    // Nothing but the five entries, and the same bytes on a second run.
    const QByteArray first = readFile(path("out.xlsx"));
    export_xlsx(path("again.xlsx"), columnsOf({"a"}), rows, QStringLiteral("  a/b & \"c\"  "));
    QCOMPARE(readFile(path("again.xlsx")), first);
}

void TestExport::worksheetStream()
{
    // Enough rows to pass through several buffer flushes.
    const RecordKeys keys({QStringLiteral("id"), QStringLiteral("text"), QStringLiteral("real"),
                           QStringLiteral("flag"), QStringLiteral("none")});
    RowList rows;
    for (int i = 0; i < 20000; ++i)
        rows.append(RowRecord(keys, {i, QStringLiteral("t<%1>").arg(i), i / 8.0, i % 2 == 0, QVariant()}));
    const ExportColumns columns = columnsOf(keys.keys());
    export_xlsx(path("out.xlsx"), columns, rows);

    QByteArray expected = worksheetHead;
    QVariantList titles;
    for (const ColumnDefinition &column : columns)
        titles.append(column.title);
    expected += _row_xml(1, titles).toUtf8();
    for (int i = 0; i < rows.size(); ++i) {
        QVariantList values;
        for (const ColumnDefinition &column : columns)
            values.append(_cell_value(column, rows[i]));
        expected += _row_xml(i + 2, values).toUtf8();
    }
    expected += worksheetTail;
    const QByteArray sheet = worksheetOf(path("out.xlsx"));
    QCOMPARE(sheet.size(), expected.size());
    QVERIFY(sheet == expected);
    QVERIFY(sheet.contains(R"(<row r="20001"><c r="A20001"><v>19999</v></c><c r="B20001" t="inlineStr"><is><t xml:space="preserve">t&lt;19999&gt;</t></is></c><c r="C20001"><v>2499.875</v></c><c r="D20001" t="b"><v>0</v></c><c r="E20001"/></row>)"));
}

void TestExport::headerAndShapes_data()
{
    QTest::addColumn<ExportColumns>("columns");
    QTest::addColumn<RowList>("rows");
    QTest::addColumn<QByteArray>("sheetData");

    QTest::newRow("no rows") << columnsOf({"a", "b"}) << RowList()
                             << QByteArray(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">A</t></is></c><c r="B1" t="inlineStr"><is><t xml:space="preserve">B</t></is></c></row>)");
    QTest::newRow("no columns") << ExportColumns() << RowList{RowRecord{{QStringLiteral("a"), 1}}, RowRecord()}
                                << QByteArray(R"(<row r="1"></row><row r="2"></row><row r="3"></row>)");
    QTest::newRow("empty and null titles")
        << ExportColumns{ColumnDefinition(QStringLiteral("a"), QStringLiteral("")),
                         ColumnDefinition(QStringLiteral("b"), QStringLiteral("T")),
                         [] { ColumnDefinition c(QStringLiteral("c")); c.title = QString(); return c; }(),
                         ColumnDefinition(QStringLiteral("d"), QStringLiteral(" & "))}
        << RowList()
        << QByteArray(R"(<row r="1"><c r="A1"/><c r="B1" t="inlineStr"><is><t xml:space="preserve">T</t></is></c><c r="C1"/><c r="D1" t="inlineStr"><is><t xml:space="preserve"> &amp; </t></is></c></row>)");
    QTest::newRow("missing key") << columnsOf({"a", "b"}) << RowList{RowRecord{{QStringLiteral("b"), false}}}
                                 << QByteArray(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">A</t></is></c><c r="B1" t="inlineStr"><is><t xml:space="preserve">B</t></is></c></row><row r="2"><c r="A2"/><c r="B2" t="b"><v>0</v></c></row>)");
    ExportColumns wide;
    for (int i = 0; i < 703; ++i)
        wide.append(ColumnDefinition(QStringLiteral("k%1").arg(i), QStringLiteral("")));
    RowRecord wideRow;
    wideRow.setValue(QStringLiteral("k702"), 7);
    wideRow.setValue(QStringLiteral("k26"), 3);
    QByteArray wideXml = R"(<row r="1">)";
    for (int i = 0; i < 703; ++i)
        wideXml += "<c r=\"" + _col_letter(i).toLatin1() + "1\"/>";
    wideXml += R"(</row><row r="2">)";
    for (int i = 0; i < 703; ++i) {
        const QByteArray ref = _col_letter(i).toLatin1() + "2";
        wideXml += i == 26 ? "<c r=\"AA2\"><v>3</v></c>" : i == 702 ? "<c r=\"AAA2\"><v>7</v></c>"
                                                                   : "<c r=\"" + ref + "\"/>";
    }
    wideXml += "</row>";
    QTest::newRow("703 columns") << wide << RowList{wideRow} << wideXml;
}

void TestExport::headerAndShapes()
{
    QFETCH(ExportColumns, columns);
    QFETCH(RowList, rows);
    QFETCH(QByteArray, sheetData);
    export_xlsx(path("out.xlsx"), columns, rows);
    QCOMPARE(worksheetOf(path("out.xlsx")), worksheetHead + sheetData + worksheetTail);
}

void TestExport::keysInAnotherOrder()
{
    // Records whose keys stand in another order than the columns, or are missing.
    const RowList rows = {RowRecord{{QStringLiteral("b"), 2}, {QStringLiteral("a"), 1}},
                          RowRecord{{QStringLiteral("a"), 3}, {QStringLiteral("b"), 4}},
                          RowRecord{{QStringLiteral("c"), 9}, {QStringLiteral("b"), 6}}};
    export_csv(path("out.csv"), columnsOf({"a", "b"}), rows);
    QCOMPARE(readFile(path("out.csv")), QByteArray("A,B\r\n1,2\r\n3,4\r\n,6\r\n"));
    export_xlsx(path("out.xlsx"), columnsOf({"a", "b"}), rows);
    QVERIFY(worksheetOf(path("out.xlsx")).contains(
        R"(<row r="2"><c r="A2"><v>1</v></c><c r="B2"><v>2</v></c></row><row r="3"><c r="A3"><v>3</v></c><c r="B3"><v>4</v></c></row><row r="4"><c r="A4"/><c r="B4"><v>6</v></c></row>)"));

    // Shared key lists of the same size in turn: each record is read by its own keys.
    const RecordKeys ab({QStringLiteral("a"), QStringLiteral("b")});
    const RecordKeys ba({QStringLiteral("b"), QStringLiteral("a")});
    RowList mixed;
    for (int i = 0; i < 6; ++i)
        mixed.append(i % 3 == 2 ? RowRecord(ba, {i * 10 + 2, i * 10 + 1})
                                : RowRecord(ab, {i * 10 + 1, i * 10 + 2}));
    QByteArray expected = "A,B\r\n";
    for (int i = 0; i < 6; ++i)
        expected += QByteArray::number(i * 10 + 1) + "," + QByteArray::number(i * 10 + 2) + "\r\n";
    export_csv(path("shared.csv"), columnsOf({"a", "b"}), mixed);
    QCOMPARE(readFile(path("shared.csv")), expected);
    export_xlsx(path("shared.xlsx"), columnsOf({"a", "b"}), mixed);
    QVERIFY(worksheetOf(path("shared.xlsx")).contains(
        R"(<row r="4"><c r="A4"><v>21</v></c><c r="B4"><v>22</v></c></row><row r="5"><c r="A5"><v>31</v></c><c r="B5"><v>32</v></c></row>)"));
}

// The worksheet that _row_xml gives for the header and each record.
QByteArray expectedWorksheet(const ExportColumns &columns, const RowList &rows)
{
    QVariantList titles;
    for (const ColumnDefinition &column : columns)
        titles.append(column.title);
    QByteArray expected = worksheetHead + _row_xml(1, titles).toUtf8();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        QVariantList values;
        for (const ColumnDefinition &column : columns)
            values.append(_cell_value(column, rows[i]));
        expected += _row_xml(i + 2, values).toUtf8();
    }
    return expected + worksheetTail;
}

void TestExport::recordsOfEveryKind()
{
    // Kinds written through the record's single reservation next to kinds converted one cell at
    // a time, in one record.
    const QList<QVariant> values = {
        QVariant(7), QVariant(std::numeric_limits<qint64>::min()), QVariant(0.1), QVariant(-2.5e-7),
        QVariant(std::nan("")), QVariant(-HUGE_VAL), QVariant(true), QVariant(false),
        QVariant(QStringLiteral("a<&>_x0041_\"'")), QVariant(QStringLiteral("Grüße €") + QChar(0xD83D) + QChar(0xDE00)),
        QVariant(text16({u'x', 0xD800, u'y', 0x0001})), QVariant(QString("")), QVariant(),
        QVariant(QDate(2024, 2, 29)), QVariant::fromValue(qint16(-7)), QVariant(1.5f),
        QVariant(quint64(18446744073709551615ull)), QVariant(QStringLiteral("x,y"))};
    QStringList keys;
    for (qsizetype i = 0; i < values.size(); ++i)
        keys.append(QStringLiteral("k%1").arg(i));
    const RecordKeys shared(keys);
    RowList rows;
    for (int i = 0; i < 3; ++i)
        rows.append(RowRecord(shared, values));
    // Without the date and the other kinds every record takes the single reservation.
    rows.append(RowRecord(shared, values.mid(0, 13)));
    const ExportColumns columns = columnsOf(keys);

    export_xlsx(path("out.xlsx"), columns, rows);
    QCOMPARE(worksheetOf(path("out.xlsx")), expectedWorksheet(columns, rows));

    export_csv(path("out.csv"), columns, rows);
    const QByteArray common = "7,-9223372036854775808,0.1,-2.5e-07,nan,-inf,TRUE,FALSE,"
                              "\"a<&>_x0041_\"\"'\"," + QString("Grüße €😀").toUtf8() + ",x?y\x01,,";
    const QByteArray full = common + ",2024-02-29,-7,1.5,18446744073709551615,\"x,y\"\r\n";
    QByteArray header;
    for (const ColumnDefinition &column : columns)
        header += (header.isEmpty() ? "" : ",") + column.title.toUtf8();
    QCOMPARE(readFile(path("out.csv")),
             header + "\r\n" + full + full + full + common + ",,,,,\r\n");
}

void TestExport::textsOfTheLongestForms()
{
    // Each unit at its longest: three bytes in UTF-8, a doubled quote, seven bytes as _xHHHH_;
    // long enough to pass the writers' buffers in one record.
    const QString euros(100000, QChar(0x20AC));
    const QString quotes(100000, QLatin1Char('"'));
    const QString controls(200000, QChar(0x0001));
    const RowList rows = {RowRecord{{QStringLiteral("a"), euros + quotes}, {QStringLiteral("b"), controls}},
                          RowRecord{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}}};
    const ExportColumns columns = columnsOf({"a", "b"});

    export_csv(path("out.csv"), columns, rows);
    QByteArray doubled;
    doubled.fill('"', 200000);
    QCOMPARE(readFile(path("out.csv")),
             "A,B\r\n\"" + euros.toUtf8() + doubled + "\"," + controls.toUtf8() + "\r\n1,2\r\n");

    export_xlsx(path("out.xlsx"), columns, rows);
    const QByteArray sheet = worksheetOf(path("out.xlsx"));
    QCOMPARE(sheet, expectedWorksheet(columns, rows));
    QCOMPARE(sheet.count("_x0001_"), qsizetype(200000));
}

void TestExport::incompressibleWorksheet()
{
    // Texts that hardly compress: the compressed worksheet comes out in many pieces per batch of
    // rows, and must still read back whole, with its checksum.
    QRandomGenerator random(12345);
    const RecordKeys keys({QStringLiteral("n"), QStringLiteral("t")});
    RowList rows;
    for (int i = 0; i < 4000; ++i) {
        QString text;
        for (int j = 0; j < 200; ++j)
            text.append(QChar(char16_t(0x4E00 + random.bounded(0x5000))));
        rows.append(RowRecord(keys, {i, text}));
    }
    const ExportColumns columns = columnsOf(keys.keys());
    export_xlsx(path("out.xlsx"), columns, rows);
    bool ok = false;
    const QList<ZipEntry> entries = readZip(path("out.xlsx"), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 5);
    QVERIFY(entries[4].crcOk);
    QVERIFY(entries[4].content == expectedWorksheet(columns, rows));
    QVERIFY(QFileInfo(path("out.xlsx")).size() > 1024 * 1024);
}

void TestExport::xlsxFailingSequenceLeavesReadableArchive()
{
    int reads = 0;
    try {
        export_table(path("out.xlsx"), columnsOf({"n", "t"}), failingStream(10, &reads));
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("fetch failed"));
    }
    QCOMPARE(reads, 11);
    bool ok = false;
    const QList<ZipEntry> entries = readZip(path("out.xlsx"), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 5);
    for (const ZipEntry &entry : entries)
        QVERIFY(entry.crcOk);
    QCOMPARE(entries[0].content, QByteArray(_CONTENT_TYPES));
    QCOMPARE(entries[2].content, _workbook_xml(QStringLiteral("Sheet1")).toUtf8());
    QByteArray expected = worksheetHead + _row_xml(1, {QStringLiteral("N"), QStringLiteral("T")}).toUtf8();
    for (int i = 1; i <= 10; ++i)
        expected += _row_xml(i + 1, {i, QStringLiteral("r%1").arg(i)}).toUtf8();
    QCOMPARE(entries[4].content, expected);
    QVERIFY(entries[4].content.endsWith("</row>"));
}

void TestExport::worksheetEntryUsesZip64()
{
    export_xlsx(path("out.xlsx"), columnsOf({"a"}), RowList{RowRecord{{QStringLiteral("a"), 1}}});
    const QByteArray bytes = readFile(path("out.xlsx"));
    const QByteArray name = "xl/worksheets/sheet1.xml";
    // Walk the local headers: only the worksheet carries the ZIP64 extra field (id 0x0001).
    qsizetype offset = 0;
    int zip64Entries = 0;
    bool worksheetZip64 = false;
    auto u16 = [&](qsizetype i) { return quint16(uchar(bytes[i]) | uchar(bytes[i + 1]) << 8); };
    auto u32 = [&](qsizetype i) { return quint32(u16(i)) | quint32(u16(i + 2)) << 16; };
    for (int entry = 0; entry < 5; ++entry) {
        QCOMPARE(bytes.mid(offset, 4), QByteArray("PK\x03\x04"));
        const quint16 nameLength = u16(offset + 26);
        const quint16 extraLength = u16(offset + 28);
        const QByteArray entryName = bytes.mid(offset + 30, nameLength);
        const bool zip64 = extraLength >= 4 && u16(offset + 30 + nameLength) == 0x0001;
        zip64Entries += zip64;
        if (entryName == name)
            worksheetZip64 = zip64 && u16(offset + 4) >= 45;
        quint64 compressed = u32(offset + 18);
        if (zip64 && compressed == 0xFFFFFFFFu)
            compressed = quint64(u32(offset + 30 + nameLength + 12))
                | quint64(u32(offset + 30 + nameLength + 16)) << 32;
        offset += 30 + nameLength + extraLength + qsizetype(compressed);
    }
    QVERIFY(worksheetZip64);
    QCOMPARE(zip64Entries, 1);
    QCOMPARE(bytes.mid(offset, 4), QByteArray("PK\x01\x02"));
}

// ---- files that cannot be opened ----

void TestExport::openFailure_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("reason");

    QTest::newRow("csv, missing directory") << "missing/out.csv" << "" << "No such file or directory";
    QTest::newRow("xlsx, missing directory") << "missing/out.xlsx" << "" << "No such file or directory";
    QTest::newRow("csv, a directory") << "dir.csv" << "" << "Is a directory";
    QTest::newRow("xlsx, a directory") << "dir.xlsx" << "" << "Is a directory";
    QTest::newRow("xls, a directory") << "dir.xlsx" << "xls" << "Is a directory";
}

void TestExport::openFailure()
{
    QFETCH(QString, file);
    QFETCH(QString, fmt);
    QFETCH(QString, reason);
    QDir(m_dir->path()).mkdir(QStringLiteral("dir.csv"));
    QDir(m_dir->path()).mkdir(QStringLiteral("dir.xlsx"));
    int reads = 0;
    const QString target = path(file);
    try {
        export_table(target, columnsOf({"a"}), countingStream({RowRecord()}, &reads), fmt);
        QFAIL("no error");
    } catch (const FileError &error) {
        QCOMPARE(error.path(), target);
        QCOMPARE(error.reason(), reason);
        QCOMPARE(error.message(), target + QStringLiteral(": ") + reason);
    }
    QCOMPARE(reads, 0);
    QVERIFY(!QFileInfo(target).isFile());
    QVERIFY(!QDir(path("missing")).exists());
}

void TestExport::writeFailure_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::newRow("csv") << "csv";
    QTest::newRow("xlsx") << "xlsx";
}

void TestExport::writeFailure()
{
    // A full disk is an error, never a success.
    QFETCH(QString, fmt);
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    RowList rows;
    for (int i = 0; i < 100000; ++i)
        rows.append(RowRecord{{QStringLiteral("a"), i}, {QStringLiteral("b"), QStringLiteral("text %1").arg(i)}});
    try {
        export_table(QStringLiteral("/dev/full"), columnsOf({"a", "b"}), rows, fmt);
        QFAIL("no error");
    } catch (const FileError &error) {
        QCOMPARE(error.path(), QStringLiteral("/dev/full"));
        QCOMPARE(error.reason(), QStringLiteral("No space left on device"));
    }
}

void TestExport::existingFileIsTruncated_data()
{
    QTest::addColumn<QString>("file");
    QTest::newRow("csv") << "old.csv";
    QTest::newRow("xlsx") << "old.xlsx";
}

void TestExport::existingFileIsTruncated()
{
    QFETCH(QString, file);
    {
        QFile old(path(file));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write(QByteArray(1 << 20, 'x'));
    }
    export_table(path(file), columnsOf({"a"}), RowList{});
    const QByteArray bytes = readFile(path(file));
    QVERIFY(bytes.size() < 4096);
    if (file.endsWith(QLatin1String("csv")))
        QCOMPARE(bytes, QByteArray("A\r\n"));
    else
        QCOMPARE(readZip(path(file)).size(), 5);
}

QTEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
