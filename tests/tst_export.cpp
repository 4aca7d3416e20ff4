// The export writers: format dispatch, the CSV file format, the XLSX package (its fixed parts,
// cells, rows, sheet names, ZIP container and worksheet limits), and the target that a failed
// export leaves as it was.

#include "corvel/datatable/export.h"
#include "corvel/datatable/export_limits_p.h"
#include "corvel/datatable/export_target.h"
#include "corvel/errors.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QDate>
#include <QRandomGenerator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <minizip/unzip.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace corvel;
using norvane::ColumnDefinition;

// Makes the column type usable as a Qt meta-type; the data tables further down carry lists of
// columns through QTest::addColumn and QFETCH, which hold their values by meta-type.
Q_DECLARE_METATYPE(norvane::ColumnDefinition)

namespace {

// The expected XML is spelled out here rather than taken from the exporter's constants, so a
// change of a single byte in the exporter shows up as a difference. This constant has to stand
// before worksheetHead: objects at namespace scope in one source file are initialised in the order
// of their definitions, and worksheetHead is built from this one.
const QByteArray declaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
const QByteArray worksheetHead =
    declaration
    + R"(<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>)";
const QByteArray worksheetTail = "</sheetData></worksheet>";
// Kept as QString, unlike the worksheet frame, because _workbook_xml returns a QString. The sheet
// name goes between this text and workbookTail, inside an attribute in double quotes, which is why
// a quote in the name has to be escaped there.
const QString workbookHead = QStringLiteral(
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"");
const QString workbookTail = QStringLiteral("\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>");

// One entry as it was read back from an archive. The defaults describe an entry that was not read,
// with no method and no confirmed checksum, so a field left unset cannot pass for a good result.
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
    // The flag is cleared first, so that the early return for an archive that does not open leaves
    // it false. It is set once the archive could be opened and walked; an entry that cannot be
    // read ends the walk and shortens the list, so callers compare the number of entries as well.
    if (ok)
        *ok = false;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return entries;
    for (int status = unzGoToFirstFile(zip); status == UNZ_OK; status = unzGoToNextFile(zip)) {
        unz_file_info64 info;
        // minizip ends the name with a NUL when it is shorter than the buffer. The names expected
        // here are far shorter than 512 bytes, and the assignment to entry.name below relies on
        // that terminator.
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
        // The reader returns the number of bytes unpacked, 0 at the end of the entry and a
        // negative number on an error. The loop stops on both, and the value left in n tells them
        // apart afterwards.
        while ((n = unzReadCurrentFile(zip, buffer, sizeof buffer)) > 0)
            entry.content.append(buffer, n);
        // minizip compares the checksum when the entry is closed, and it can do so just for an
        // entry that was read to its end. Therefore n == 0 is tested first and the result of the
        // close second; a read error leaves crcOk false.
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
    // The worksheet is the fifth entry of the package, an order that packageLayout pins. An
    // archive with another number of entries gives an empty array, so a comparison with an
    // expected worksheet fails instead of reading past the list.
    return entries.size() == 5 ? entries[4].content : QByteArray();
}

// Builds columns whose title is the key in upper case, so key and title can be told apart in the
// output: key "a" looks up the value while the header shows "A". A writer that mixed the two up
// would fail the simplest test.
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
    // The failure comes on request count + 1. With count 3, three records are handed out, the
    // fourth request throws, and reads ends at 4. The caller's counter is held by pointer, so it
    // has to outlive the stream.
    return RowStream([count, reads, i = 0]() mutable -> std::optional<RowRecord> {
        ++*reads;
        if (i == count)
            throw ValueError(QStringLiteral("fetch failed"));
        ++i;
        return RowRecord{{QStringLiteral("n"), i}, {QStringLiteral("t"), QStringLiteral("r%1").arg(i)}};
    });
}

// Turns a list into a stream that asks a function for each record, and counts the requests. The
// request that finds the end counts too: a complete export of one row leaves reads at 2, and an
// export refused before reading leaves it at 0. Tests use the counter to show how far an export
// got before it stopped.
RowStream countingStream(const RowList &rows, int *reads)
{
    return RowStream([rows, reads, i = qsizetype(0)]() mutable -> std::optional<RowRecord> {
        ++*reads;
        if (i >= rows.size())
            return std::nullopt;
        return rows[i++];
    });
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // Comparing the written count with the size makes a short write a failure, so a test does not
    // go on with a damaged earlier file.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every entry of a directory, hidden ones included: an export leaves no file of its own behind.
QStringList entriesOf(const QString &directory)
{
    // Hidden is needed because a new file that has a name begins with a dot, as
    // newFileBesideTheTarget expects. System adds entries that QDir leaves out otherwise, such as
    // links whose target is gone. The listing is sorted by name, so callers can compare it with a
    // fixed list.
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                         | QDir::NoDotAndDotDot,
                                     QDir::Name);
}

// The directory of target holds the target as it was before, or nothing where none was: a
// failed export changed nothing and left no file of its own.
bool leftAsItWas(const QString &target, bool earlier, const QByteArray &before)
{
    // The check covers the whole directory and not just the target. A test that calls it must
    // therefore keep other files out of that directory, or put the target into a directory of its
    // own.
    const QFileInfo info(target);
    const QStringList entries = entriesOf(info.path());
    if (!earlier)
        return entries.isEmpty();
    return entries == QStringList{info.fileName()} && readFile(target) == before;
}

// The size of the file without a name that the process holds open in directory, or -1 when
// it holds none: the new file of an export has no name until the export is complete.
qint64 unnamedFileSize(const QString &directory, const QString &process = QStringLiteral("self"))
{
    // Linux shows the open descriptors of a process as links in this folder. Reading them is the
    // way to see a file that has no directory entry, and the process argument lets a parent look
    // into a child it has forked.
    const QString descriptors = QStringLiteral("/proc/%1/fd").arg(process);
    // The kernel reports a path with its symbolic links resolved, so the directory has to be
    // canonical before the two are compared. A file opened without a name reads as the directory,
    // then "/#" and a number, then " (deleted)"; the prefix and the suffix tested below are those
    // two ends.
    const QByteArray prefix = QFile::encodeName(QFileInfo(directory).canonicalFilePath()) + "/#";
    // To QDir these links look broken, as the text they hold is not the path of an existing file.
    // Without QDir::System they would be missing from the list, and the search would find nothing.
    const QStringList names = QDir(descriptors).entryList(QDir::AllEntries | QDir::System
                                                          | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        const QByteArray link = QFile::encodeName(descriptors + QLatin1Char('/') + name);
        char buffer[4096];
        const ssize_t size = ::readlink(link.constData(), buffer, sizeof buffer);
        // readlink writes no terminating NUL, so the length it returns has to be used. A
        // descriptor that was closed since the listing gives -1, which becomes an empty target and
        // is passed over.
        const QByteArray target(buffer, size > 0 ? size : 0);
        // stat on the link under /proc reaches the open file itself, although no path leads to it
        // any more. That is how the size of an unnamed file can be read from outside the exporter.
        struct stat file;
        if (target.startsWith(prefix) && target.endsWith(" (deleted)")
            && ::stat(link.constData(), &file) == 0)
            return file.st_size;
    }
    return -1;
}

void addFormats()
{
    QTest::addColumn<QString>("fmt");
    QTest::newRow("csv") << "csv";
    QTest::newRow("xlsx") << "xlsx";
}

// Both formats, over an earlier file and where no file is.
void addFormatsOverAFileOrNone()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<bool>("earlier");
    for (const char *fmt : {"csv", "xlsx"}) {
        QTest::addRow("%s over a file", fmt) << QString::fromLatin1(fmt) << true;
        QTest::addRow("%s, no file", fmt) << QString::fromLatin1(fmt) << false;
    }
}

// Makes a directory one in which no file can be created, while it lives: by its permissions,
// or (for a process that passes them, such as root) by the immutable flag where the file system
// has one. error() is the system's error for a file created there.
class DirectoryLock
{
public:
    // Tries the mild way first and checks it by creating a file, since permissions alone do not
    // stop a privileged process. The immutable flag is set just when that probe succeeded. If
    // neither works, error() stays 0 and isLocked() is false, and the test has to skip itself.
    explicit DirectoryLock(const QString &directory) : m_name(QFile::encodeName(directory))
    {
        ::chmod(m_name.constData(), 0555);
        m_error = probe();
        if (m_error == 0 && setImmutable(true))
            m_error = probe();
    }
    ~DirectoryLock()
    {
        // The flag has to go before the permissions are restored, because an immutable directory
        // refuses chmod as well. If either stayed, the temporary directory around this one could
        // not be removed after the test.
        if (m_immutable)
            setImmutable(false);
        ::chmod(m_name.constData(), 0755);
    }
    bool isLocked() const { return m_error != 0; }
    int error() const { return m_error; }

private:
    // Finds out by trying whether a file can be created, and returns 0 or the error number of the
    // attempt. The error is taken from errno right after the failed open, before another call can
    // change it. A probe file that was created is removed again, so the directory listing stays as
    // the test expects it.
    int probe() const
    {
        const QByteArray name = m_name + "/probe";
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0)
            return errno;
        ::close(fd);
        ::unlink(name.constData());
        return 0;
    }
    bool setImmutable(bool on)
    {
        const int fd = ::open(m_name.constData(), O_RDONLY | O_DIRECTORY);
        if (fd < 0)
            return false;
        int flags = 0;
        // The flags are read first and changed in one bit, so other attributes of the directory
        // are kept. A file system without such flags fails at the read, and done stays false.
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (done) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        // Remembers that the flag is set by this object, so the destructor clears it just in that
        // case. After a call with on == false the member is false whatever the outcome.
        m_immutable = on && done;
        return done;
    }

    QByteArray m_name;
    int m_error = 0;
    bool m_immutable = false;
};

// Lowers the process's file-size limit while it lives, with SIGXFSZ ignored so that a write
// past the limit fails with EFBIG instead of ending the process.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        struct sigaction ignore;
        // Zeroing the structure leaves the signal mask empty and the flags at 0, so that the
        // handler is the sole setting made.
        std::memset(&ignore, 0, sizeof ignore);
        ignore.sa_handler = SIG_IGN;
        // Both old settings are saved here for the destructor to put back. The signal is ignored
        // before the limit is lowered further down; in the other order a write in between could
        // end the process.
        m_set = ::sigaction(SIGXFSZ, &ignore, &m_signal) == 0 && ::getrlimit(RLIMIT_FSIZE, &m_limit) == 0;
        if (m_set) {
            struct rlimit lowered = m_limit;
            // Just the soft limit is lowered. The hard limit stays, because an ordinary process
            // may raise its soft limit up to the hard one again but cannot raise a hard limit once
            // it is lowered.
            lowered.rlim_cur = bytes;
            m_set = ::setrlimit(RLIMIT_FSIZE, &lowered) == 0;
        }
    }
    ~FileSizeLimit()
    {
        ::setrlimit(RLIMIT_FSIZE, &m_limit);
        ::sigaction(SIGXFSZ, &m_signal, nullptr);
    }
    bool isSet() const { return m_set; }

private:
    struct rlimit m_limit;
    struct sigaction m_signal;
    bool m_set = false;
};

// Builds a text unit by unit, for the cases a string literal cannot state well: a surrogate
// without its partner, or a NUL in the middle. Each unit is appended as it stands, without a
// check, so {u'a', 0x00, u'b'} gives a text of length 3.
QString text16(std::initializer_list<char16_t> units)
{
    QString s;
    for (char16_t u : units)
        s.append(QChar(u));
    return s;
}

} // namespace

// QtTest runs the private slots as tests in the order of their declaration. A slot whose name ends
// in _data fills the table for the slot of the same name without that ending, which then runs once
// per row and fetches its values with QFETCH. The column names in addColumn and the variable names
// in QFETCH have to agree, and so do their types. The tests share nothing but the directory that
// init() renews.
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
    void listStreamWritesWhatRemains_data();
    void listStreamWritesWhatRemains();
    void recordsOfEveryKind();
    void textsOfTheLongestForms();
    void incompressibleWorksheet();
    void worksheetEntryUsesZip64();

    // files that cannot be opened
    void openFailure_data();
    void openFailure();
    void writeFailure_data();
    void writeFailure();
    void existingFileIsTruncated_data();
    void existingFileIsTruncated();

    // the target is replaced only by a complete export
    void failingSequenceLeavesTheTarget_data();
    void failingSequenceLeavesTheTarget();
    void replacementKeepsPermissions_data();
    void replacementKeepsPermissions();
    void longFileName_data();
    void longFileName();
    void symbolicLinkStaysALink_data();
    void symbolicLinkStaysALink();
    void unwritableDirectory_data();
    void unwritableDirectory();
    void fileSizeLimit_data();
    void fileSizeLimit();
    void killedExportLeavesNoFile_data();
    void killedExportLeavesNoFile();
    void newFileBesideTheTarget_data();
    void newFileBesideTheTarget();
    void newFileErrorNamesTheFolder();

    // what one worksheet holds
    void columnLimit_data();
    void columnLimit();
    void rowLimit_data();
    void rowLimit();
    void rowLimitOfARealWorksheet();

private:
    // Gives the absolute path of a name in the current temporary directory. It must not be used
    // before init() has run, and a path kept from an earlier test points to a directory that is
    // gone.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
};

// QtTest calls this before each run of a test function, that is once per data row. The assignment
// creates a new directory and then deletes the one of the previous run with what it holds, so
// tests can count directory entries from zero and reuse file names.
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

    // A format that is given decides, whatever the path ends in, and its case does not matter. An
    // empty or null format counts as none, and the ending of the path decides then.
    QTest::newRow("fmt CSV") << "out.bin" << "CSV" << true;
    QTest::newRow("path .Csv") << "out.Csv" << QString() << true;
    QTest::newRow("fmt csv, path .txt") << "out.txt" << "csv" << true;
    QTest::newRow("fmt csv beats .xlsx") << "out.xlsx" << "csv" << true;
    QTest::newRow("empty fmt is no fmt") << "out.csv" << "" << true;
    // "xls" selects the same XLSX writer as "xlsx" does, both as a format and as an ending; what
    // comes out is a ZIP package under either name.
    QTest::newRow("fmt xls") << "out.csv" << "xls" << false;
    QTest::newRow("fmt XLSX") << "out.dat" << "XLSX" << false;
    QTest::newRow("path .xlsx") << "out.xlsx" << QString() << false;
    QTest::newRow("path .XLS") << "out.XLS" << QString() << false;
    // With "a.csv.xlsx" the text after the last dot is "xlsx", so the inner ".csv" has no say.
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
        // Four bytes that begin a ZIP local file header. They tell a package from CSV text before
        // the archive is opened, so a wrong writer is reported as such and not as an unreadable
        // archive.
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
    // The format is compared as a whole, so ".csv" with its dot is not "csv" and is refused
    // although the path would have been accepted.
    QTest::newRow("fmt .csv") << "out.csv" << ".csv" << "unsupported export format: '.csv'" + tail;
    // Without a dot the whole path stands in the message. The search for the last dot also does
    // not stop at a slash: in "data.old/out" it finds the dot of the directory, and the rest,
    // "old/out", is taken as the format.
    QTest::newRow("no dot") << "out" << QString() << "unsupported export format: 'out'" + tail;
    QTest::newRow("dot in a directory name") << "data.old/out" << QString()
                                             << "unsupported export format: 'old/out'" + tail;
    QTest::newRow("trailing dot") << "out." << QString() << "unsupported export format: ''" + tail;
    QTest::newRow("lower-cased") << "out.TXT" << QString()
                                 << "unsupported export format: 'txt'" + tail;
    // The message puts the format in single quotes, and changes to double quotes when the text
    // itself holds an apostrophe.
    QTest::newRow("quote in the name") << "out.it's" << QString()
                                       << "unsupported export format: \"it's\"" + tail;
    QTest::newRow("fmt pdf") << "out.csv" << "PDF" << "unsupported export format: 'pdf'" + tail;
}

void TestExport::unsupportedFormat()
{
    QFETCH(QString, file);
    QFETCH(QString, fmt);
    QFETCH(QString, message);
    // The directory exists, so the case with a dot in the directory name can fail for its format
    // alone and not for a missing folder.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("data.old")));
    int reads = 0;
    try {
        // The path is passed relative, because the message repeats parts of it: an absolute path
        // would bring the random name of the temporary directory into the "no dot" case. init()
        // made that directory the current one, so path(file) below still looks in the right place.
        export_table(file, columnsOf({"a"}), countingStream({}, &reads), fmt);
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), message);
    }
    // Nothing is opened and the rows are not read.
    QCOMPARE(reads, 0);
    QVERIFY(!QFile::exists(path(file)));
}

// Three ways lead to the XLSX writer: by the ending of the path, by the format, and by the direct
// call. The files can be compared byte for byte because the package holds neither the time of
// writing nor the file's name; the sheet name has to be the same in the three calls.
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
    // The value comes back with its own type for the types that need no text of their own here;
    // turning numbers into text is left to the writing of the record. Just a missing value and the
    // booleans are replaced.
    QTest::newRow("zero unchanged") << QVariant(0) << QVariant(0);
    QTest::newRow("real unchanged") << QVariant(2.5) << QVariant(2.5);
    QTest::newRow("text unchanged") << QVariant(QStringLiteral("x")) << QVariant(QStringLiteral("x"));
}

void TestExport::csvCell()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    const QVariant cell = _csv_cell(value);
    // The types are compared as well, since QVariant treats numbers of different types as equal
    // when their values are: an int 0 that came back as 0.0 would pass the second comparison
    // alone.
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
    // The two ends of the signed range and the largest unsigned value show that integers do not
    // pass through a double, which holds whole numbers exactly just up to 2^53 and would change
    // the last digits.
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max())
                               << QByteArray("9223372036854775807");
    QTest::newRow("int64 min") << QVariant(std::numeric_limits<qint64>::min())
                               << QByteArray("-9223372036854775808");
    QTest::newRow("unsigned") << QVariant(quint64(18446744073709551615ull))
                              << QByteArray("18446744073709551615");
    QTest::newRow("short") << QVariant::fromValue(qint16(-7)) << QByteArray("-7");
    // Every integral type as the integer it holds; a QChar as its character.
    QTest::newRow("char16_t") << QVariant::fromValue(char16_t('A')) << QByteArray("65");
    QTest::newRow("char32_t") << QVariant::fromValue(char32_t('B')) << QByteArray("66");
    QTest::newRow("char32_t max") << QVariant::fromValue(char32_t(0xFFFFFFFFu)) << QByteArray("4294967295");
    QTest::newRow("char") << QVariant::fromValue(char('C')) << QByteArray("67");
    QTest::newRow("signed char") << QVariant::fromValue((signed char)-5) << QByteArray("-5");
    QTest::newRow("unsigned char") << QVariant::fromValue((unsigned char)250) << QByteArray("250");
    QTest::newRow("unsigned short") << QVariant::fromValue((unsigned short)65000) << QByteArray("65000");
    QTest::newRow("long") << QVariant::fromValue(long(-9)) << QByteArray("-9");
    QTest::newRow("uint") << QVariant(4000000000u) << QByteArray("4000000000");
    QTest::newRow("QChar") << QVariant(QChar(u'D')) << QByteArray("D");
    QTest::newRow("QChar comma") << QVariant(QChar(u',')) << QByteArray("\",\"");
    // A real keeps a mark that it is one: 2.0 is written as "2.0" and not "2", and minus zero
    // keeps its sign. Very large and very small values take an exponent of at least two digits
    // with its sign, as in "1e+16" and "1e-05".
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
    // A field is quoted when it holds a comma, a quote, a CR or an LF, and each quote inside it is
    // doubled. A text of two quotes thus becomes four, and with the enclosing pair six. Spaces and
    // tabs alone do not cause quoting.
    QTest::newRow("comma") << QVariant(QStringLiteral("a,b")) << QByteArray("\"a,b\"");
    QTest::newRow("quote") << QVariant(QStringLiteral("a\"b")) << QByteArray("\"a\"\"b\"");
    QTest::newRow("only quotes") << QVariant(QStringLiteral("\"\"")) << QByteArray("\"\"\"\"\"\"");
    QTest::newRow("line feed") << QVariant(QStringLiteral("a\nb")) << QByteArray("\"a\nb\"");
    QTest::newRow("CR LF") << QVariant(QStringLiteral("a\r\nb")) << QByteArray("\"a\r\nb\"");
    QTest::newRow("lone CR") << QVariant(QStringLiteral("a\rb")) << QByteArray("\"a\rb\"");
    QTest::newRow("tab unquoted") << QVariant(QStringLiteral("a\tb")) << QByteArray("a\tb");
    QTest::newRow("text TRUE") << QVariant(QStringLiteral("TRUE")) << QByteArray("TRUE");
    QTest::newRow("non-ASCII") << QVariant(QStringLiteral("Grüße €")) << QString("Grüße €").toUtf8();
    // The two units D83D and DE00 stand for the one character U+1F600: (0x3D << 10) + 0x200 +
    // 0x10000. It has to come out as one sequence of four UTF-8 bytes and not as two sequences of
    // three.
    QTest::newRow("surrogate pair") << QVariant(text16({0xD83D, 0xDE00}))
                                    << QByteArray("\xF0\x9F\x98\x80");
    QTest::newRow("lone surrogate as toUtf8 gives")
        << QVariant(text16({u'a', 0xD800, u'b'})) << text16({u'a', 0xD800, u'b'}).toUtf8();
    QTest::newRow("control kept") << QVariant(text16({u'a', 0x01})) << QByteArray("a\x01");
    QTest::newRow("date by text form") << QVariant(QDate(2024, 2, 29)) << QByteArray("2024-02-29");
    // Values without a rule of their own are written in their general text form. The quoting is
    // applied to that text afterwards: the list prints as [1, 'a'], and its comma puts the field
    // in quotes.
    QTest::newRow("list by text form")
        << QVariant(QVariantList{1, QStringLiteral("a")}) << QByteArray("\"[1, 'a']\"");
}

// Exports one value through the whole CSV writer, so the text form, the quoting and the UTF-8
// encoding are tested together. The second column holds 0 and closes the record with ",0", which
// also shows that the field ends where it should.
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
    // Without columns a record has no fields, yet it still ends its line: the header and two rows
    // give three bare line ends. The number of records in the file therefore does not depend on
    // the number of columns.
    QTest::newRow("no columns") << ExportColumns() << RowList{RowRecord{{QStringLiteral("a"), 1}}, RowRecord()}
                                << QByteArray("\r\n\r\n\r\n");
    // A record made of one empty field is written as a pair of quotes, since a blank line would
    // read as a record without fields. The rule holds for the header as well, and just for a
    // single column: two empty fields are told apart by their comma.
    QTest::newRow("lone empty title")
        << ExportColumns{ColumnDefinition(QStringLiteral("a"), QStringLiteral(""))}
        << RowList{RowRecord{{QStringLiteral("a"), 5}}} << QByteArray("\"\"\r\n5\r\n");
    // Four rows for one column: a null value, a missing key and an empty text all take the quoted
    // form, while 0 is a value and is written bare.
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
    // The key "a" is not in the record, and its field is left empty instead of being dropped, so
    // the 1 of column "b" stays in the second place.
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

// ---- cells and rows ----

void TestExport::cellValueLooksUpTheKey()
{
    // The column finds its value by key and not by position: "b" is the second key, and a column
    // for it gives "x". The value keeps its type, and a key the record lacks gives an invalid
    // QVariant, which the writers treat as an empty cell.
    const RowRecord row{{QStringLiteral("a"), 1}, {QStringLiteral("b"), QStringLiteral("x")}};
    QCOMPARE(_cell_value(ColumnDefinition(QStringLiteral("b")), row), QVariant(QStringLiteral("x")));
    QCOMPARE(_cell_value(ColumnDefinition(QStringLiteral("a")), row).typeId(), QMetaType::Int);
    QVERIFY(!_cell_value(ColumnDefinition(QStringLiteral("c")), row).isValid());
}

// Column letters count without a zero digit: after Z, the last of 26 single letters, comes AA.
// With two letters there are 26 + 676 = 702 names, so index 701 is ZZ and 702 is AAA. XFD is 24 *
// 676 + 6 * 26 + 4 = 16,384, that is index 16383, the last column of a worksheet. The cases stand
// at both sides of each change of length.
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

    // The two forms of a filled cell. Text is stored in the cell itself, as the package has no
    // table of shared strings, and xml:space keeps spaces at its ends from being dropped. Numbers
    // stand in a v element without a type. Callers pass text that is already escaped.
    const auto inl = [](const QString &t) {
        return QStringLiteral("<c r=\"B7\" t=\"inlineStr\"><is><t xml:space=\"preserve\">%1</t></is></c>").arg(t);
    };
    const auto num = [](const QString &t) { return QStringLiteral("<c r=\"B7\"><v>%1</v></c>").arg(t); };
    const QString empty = QStringLiteral("<c r=\"B7\"/>");

    QTest::newRow("none") << QVariant() << empty;
    QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << empty;
    // An empty text gives the same element as a missing value, so the two cannot be told apart
    // after an export. A text of spaces is not empty and keeps its own text element.
    QTest::newRow("empty text") << QVariant(QString("")) << empty;
    QTest::newRow("true") << QVariant(true) << QStringLiteral("<c r=\"B7\" t=\"b\"><v>1</v></c>");
    QTest::newRow("false") << QVariant(false) << QStringLiteral("<c r=\"B7\" t=\"b\"><v>0</v></c>");
    QTest::newRow("0") << QVariant(0) << num("0");
    QTest::newRow("-12") << QVariant(qint64(-12)) << num("-12");
    QTest::newRow("huge integer") << QVariant(std::numeric_limits<qint64>::max()) << num("9223372036854775807");
    QTest::newRow("unsigned") << QVariant(quint64(18446744073709551615ull)) << num("18446744073709551615");
    QTest::newRow("uint") << QVariant(4000000000u) << num("4000000000");
    QTest::newRow("char16_t") << QVariant::fromValue(char16_t('A')) << num("65");
    QTest::newRow("char32_t") << QVariant::fromValue(char32_t('B')) << num("66");
    QTest::newRow("char") << QVariant::fromValue(char('C')) << num("67");
    QTest::newRow("signed char") << QVariant::fromValue((signed char)-5) << num("-5");
    QTest::newRow("unsigned char") << QVariant::fromValue((unsigned char)250) << num("250");
    QTest::newRow("short") << QVariant::fromValue(short(-300)) << num("-300");
    QTest::newRow("unsigned short") << QVariant::fromValue((unsigned short)65000) << num("65000");
    QTest::newRow("long") << QVariant::fromValue(long(-9)) << num("-9");
    QTest::newRow("unsigned long") << QVariant::fromValue((unsigned long)18446744073709551615ul) << num("18446744073709551615");
    QTest::newRow("QChar") << QVariant(QChar(u'D')) << inl("D");
    QTest::newRow("QChar ampersand") << QVariant(QChar(u'&')) << inl("&amp;");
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
    // A text that looks like a number stays a text: the type of the value decides the form of the
    // cell, not what it spells.
    QTest::newRow("text 0") << QVariant(QStringLiteral("0")) << inl("0");
    QTest::newRow("spaces") << QVariant(QStringLiteral("   ")) << inl("   ");
    QTest::newRow("line feed") << QVariant(QStringLiteral("a\nb")) << inl("a\nb");
    // XML reads a raw CR back as LF: CR is escaped, tab and LF stay.
    QTest::newRow("tab and CR") << QVariant(QStringLiteral("a\tb\r\nc")) << inl("a\tb_x000D_\nc");
    QTest::newRow("lone CR") << QVariant(QStringLiteral("a\rb")) << inl("a_x000D_b");
    QTest::newRow("CR alone") << QVariant(QStringLiteral("\r")) << inl("_x000D_");
    // The first part already reads as an escape, so its underscore becomes _x005F_; the real CR
    // after it becomes _x000D_. A reader then gets back the typed seven characters followed by one
    // CR.
    QTest::newRow("CR pattern") << QVariant(QStringLiteral("_x000D_\r")) << inl("_x005F_x000D__x000D_");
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
    // With three digits, or with no underscore after the four, the text cannot be taken for an
    // escape and stays as it is. Escaping more than needed would be readable but would change the
    // expected bytes.
    QTest::newRow("too short") << QVariant(QStringLiteral("_x004_")) << inl("_x004_");
    QTest::newRow("at the end") << QVariant(QStringLiteral("a_x0041")) << inl("a_x0041");
    QTest::newRow("plain underscores") << QVariant(QStringLiteral("a_b__c_")) << inl("a_b__c_");
    // The escape of the unit after the digits begins with an underscore that closes the pattern
    // in what is written: the text's underscore is escaped then too.
    QTest::newRow("pattern closed by CR") << QVariant(QStringLiteral("_x0041\r")) << inl("_x005F_x0041_x000D_");
    QTest::newRow("pattern closed by a control") << QVariant(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0x01}))
                                                 << inl("_x005F_x0041_x0001_");
    QTest::newRow("pattern closed by NUL") << QVariant(text16({u'a', u'_', u'x', u'0', u'0', u'4', u'1', 0x00, u'b'}))
                                           << inl("a_x005F_x0041_x0000_b");
    QTest::newRow("pattern closed by U+FFFE") << QVariant(text16({u'_', u'x', u'0', u'0', u'f', u'f', 0xFFFE}))
                                              << inl("_x005F_x00ff_xFFFE_");
    QTest::newRow("pattern closed by U+FFFF") << QVariant(text16({u'_', u'x', u'F', u'F', u'F', u'F', 0xFFFF}))
                                              << inl("_x005F_xFFFF_xFFFF_");
    // A high surrogate closes the pattern when no low one follows it, because it is then written
    // as an escape. The writer has to look one unit further here: before a "b" or at the end of
    // the text it is lone, in a pair it is not.
    QTest::newRow("pattern closed by a lone high surrogate") << QVariant(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xD800, u'b'}))
                                                             << inl("_x005F_x0041_xD800_b");
    QTest::newRow("pattern closed by a high surrogate at the end") << QVariant(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xD800}))
                                                                   << inl("_x005F_x0041_xD800_");
    QTest::newRow("pattern closed by a lone low surrogate") << QVariant(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xDC00}))
                                                            << inl("_x005F_x0041_xDC00_");
    // Both patterns need their own escape. The first is closed by the underscore that opens the
    // second, and the second by the escape of the CR.
    QTest::newRow("patterns in a row closed by CR") << QVariant(QStringLiteral("_x0041_x0042\r"))
                                                    << inl("_x005F_x0041_x005F_x0042_x000D_");
    // The closing underscore of the CR's escape is followed by "x0041_", which looks like a
    // further pattern. A reader going from left to right has used that underscore up already, so
    // nothing more is escaped.
    QTest::newRow("CR escape then digits") << QVariant(QStringLiteral("\rx0041_")) << inl("_x000D_x0041_");
    // Written unchanged, or as an entity: no underscore follows the digits.
    QTest::newRow("digits then a surrogate pair") << QVariant(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xD83D, 0xDE00}))
                                                  << inl(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xD83D, 0xDE00}));
    QTest::newRow("digits then tab") << QVariant(QStringLiteral("_x0041\t")) << inl("_x0041\t");
    QTest::newRow("digits then LF") << QVariant(QStringLiteral("_x0041\n")) << inl("_x0041\n");
    QTest::newRow("digits then ampersand") << QVariant(QStringLiteral("_x0041&")) << inl("_x0041&amp;");
    QTest::newRow("digits then U+FFFD") << QVariant(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xFFFD}))
                                        << inl(text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xFFFD}));
    QTest::newRow("not hex then CR") << QVariant(QStringLiteral("_x00G1\r")) << inl("_x00G1_x000D_");
    QTest::newRow("date") << QVariant(QDate(2024, 2, 29)) << inl("2024-02-29");
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a&b")}) << inl("[1, 'a&amp;b']");
}

// The reference B7 is passed in and has to come back unchanged; the function under test does not
// work out positions. References built from column letters and row numbers are covered by the row
// tests.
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
    // Even steps through a range, partly by division and partly by multiplication. The two round
    // differently: a product such as 3 * 1.1 is 3.3000000000000003, while a division by 100 gives
    // the double closest to the short decimal. So both short and long texts are covered, with
    // either sign.
    for (int k = -20000; k <= 20000; ++k) {
        values << k / 4.0 << k / 100.0 << k / 1000.0 << k * 0.001 << k / 7.0 << k * 1.1
               << k / 1e6 << k * 1e-7 << k * 12345.678;
    }
    // The seed is fixed, so a value that fails in one run fails in the next one too.
    QRandomGenerator random(20240229);
    for (int i = 0; i < 200000; ++i) {
        quint64 bits = random.generate64();
        double value;
        // Random bits taken as a double spread over the whole range of exponents, which evenly
        // spread numbers would hardly reach. The copy by memcpy is the permitted way to read them
        // as another type. The same line of values also gets numbers between -1e9 and 1e9 and
        // amounts with two decimals.
        std::memcpy(&value, &bits, sizeof value);
        values << value << random.bounded(2e9) - 1e9 << std::round(random.bounded(1e8)) / 100.0;
    }
    int mismatches = 0;
    QString first;
    for (double value : values) {
        // Random bits also form nan and infinities. They are written as text cells and not as
        // numbers, so the expected form below would not fit them; cellXml has cases of their own
        // for them.
        if (!std::isfinite(value))
            continue;
        const QString expected = QStringLiteral("<c r=\"A1\"><v>") + realText(value) + QStringLiteral("</v></c>");
        const QString actual = _cell_xml(QStringLiteral("A1"), value);
        // Counts the differences but keeps the text of the first alone. The count goes up inside
        // the condition, so the comparison with 0 is true just once. One report at the end is
        // readable where hundreds of thousands of checks, one per value, would not be.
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

// The row function numbers the cells itself: the place in the list gives the letter, the first
// argument gives the row. The null in the first place still yields a cell, so the ones after it
// keep their columns.
void TestExport::exampleRow()
{
    const QVariantList values = {QVariant(), true, 42, 2.5, QStringLiteral("a & b")};
    QCOMPARE(_row_xml(2, values),
             QStringLiteral(R"(<row r="2"><c r="A2"/><c r="B2" t="b"><v>1</v></c><c r="C2"><v>42</v></c><c r="D2"><v>2.5</v></c><c r="E2" t="inlineStr"><is><t xml:space="preserve">a &amp; b</t></is></c></row>)"));
}

void TestExport::rowWithoutCells()
{
    QCOMPARE(_row_xml(1, {}), QStringLiteral("<row r=\"1\"></row>"));
    // The row number needs more than 32 bits, which shows that it is printed without being cut,
    // both in the row and in the cell's reference.
    QCOMPARE(_row_xml(1234567890123, {0}),
             QStringLiteral("<row r=\"1234567890123\"><c r=\"A1234567890123\"><v>0</v></c></row>"));
}

// ---- fixed parts and sheet names ----

void TestExport::fixedParts()
{
    // The three parts are the same for each export, so they are compared in full. The lengths are
    // checked too, and they are pinned as plain numbers: an edit made to both the constant and the
    // expected text would still be noticed.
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

// The sheet name stands in an attribute, so the quote becomes an entity here, which it does not in
// a cell's text. Control characters and patterns that look like an escape follow the same rules as
// in cells. In the last case the digits are followed by an entity that begins with an ampersand,
// so no pattern is closed and the underscore stays.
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
    QTest::newRow("CR") << "a\rb" << "a_x000D_b";
    QTest::newRow("pattern closed by U+FFFF") << text16({u'_', u'x', u'0', u'0', u'4', u'1', 0xFFFF})
                                              << "_x005F_x0041_xFFFF_";
    QTest::newRow("pattern closed by a control") << text16({u'_', u'x', u'0', u'0', u'4', u'1', 0x02})
                                                 << "_x005F_x0041_x0002_";
    QTest::newRow("digits then quote") << "_x0041\"" << "_x0041&quot;";
}

void TestExport::workbookXml()
{
    QFETCH(QString, name);
    QFETCH(QString, escaped);
    const QString xml = _workbook_xml(name);
    QCOMPARE(xml, QString::fromUtf8(declaration) + workbookHead
                      + escaped + workbookTail);
    // The frame around the name has 277 units, of which the declaration takes 55. The check guards
    // the expected text of this test as much as the function.
    QCOMPARE(xml.size(), 277 + escaped.size());
}

// The expected names follow one order of steps: the seven forbidden characters and the control
// characters become spaces, white space at both ends goes, then apostrophes at both ends, then the
// text is cut to 31 characters, and apostrophes at the new end go once more. If nothing is left
// the name is "Sheet1". Several rows below give another result if two of these steps change
// places.
void TestExport::sanitizeSheetName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("cleaned");

    QTest::newRow("unchanged") << "Sales 2024" << "Sales 2024";
    QTest::newRow("slash") << "a/b" << "a b";
    QTest::newRow("brackets") << "[x]" << "x";
    QTest::newRow("all seven") << "a\\b/c?d*e[f]g:h" << "a b c d e f g h";
    // Characters that are special to XML are left alone here; escaping them is the work of
    // _workbook_xml, and doing it twice would show "&amp;" in the sheet's name.
    QTest::newRow("others kept") << "a<b>|\"&'c" << "a<b>|\"&'c";
    QTest::newRow("three slashes") << "///" << "Sheet1";
    QTest::newRow("spaces only") << "   " << "Sheet1";
    QTest::newRow("empty") << "" << "Sheet1";
    QTest::newRow("null") << QString() << "Sheet1";
    QTest::newRow("trimmed") << " \t x y \n" << "x y";
    QTest::newRow("Unicode white space") << QStringLiteral("\u3000x\u00A0") << "x";
    QTest::newRow("40 characters") << QString(40, QLatin1Char('n')) << QString(31, QLatin1Char('n'));
    QTest::newRow("31 kept") << QString(31, QLatin1Char('n')) << QString(31, QLatin1Char('n'));
    // The cut comes after the trim, and the text is not trimmed again: of " tail" just the space
    // fits as character 31, and it stays.
    QTest::newRow("cut may end in a space")
        << QString(30, QLatin1Char('n')) + " tail" << QString(30, QLatin1Char('n')) + " ";
    QTest::newRow("cut after trimming") << "  " + QString(35, QLatin1Char('n')) << QString(31, QLatin1Char('n'));
    const QString face = text16({0xD83D, 0xDE00});
    // The limit counts characters and not UTF-16 units. Forty faces take 80 units, and 31 of them,
    // 62 units, are kept; a cut at 31 units would leave half of a pair at the end.
    QTest::newRow("code points, not units") << face.repeated(40) << face.repeated(31);
    // Readers turn these into spaces in the attribute anyway.
    QTest::newRow("tab and line feed inside") << "Q1\tplan\nA" << "Q1 plan A";
    QTest::newRow("CR inside") << "a\rb" << "a b";
    QTest::newRow("NUL and U+001F") << text16({u'a', 0x00, u'b', 0x1F, u'c'}) << "a b c";
    QTest::newRow("controls at the ends") << text16({0x01, u'x', 0x1F, 0x07}) << "x";
    QTest::newRow("DEL kept") << text16({u'a', 0x7F}) << text16({u'a', 0x7F});
    // A name may neither begin nor end with an apostrophe.
    QTest::newRow("apostrophes around") << "'Q1'" << "Q1";
    QTest::newRow("several at each end") << "''a'b'''" << "a'b";
    QTest::newRow("inner apostrophe kept") << "it's" << "it's";
    QTest::newRow("apostrophes after the trim") << "  \t'x'\n " << "x";
    // The spaces lie inside the apostrophes, so the trim does not reach them, and once the
    // apostrophes are dropped the name is left with a space at each end.
    QTest::newRow("no second trim") << "' x '" << " x ";
    QTest::newRow("only apostrophes") << "'''" << "Sheet1";
    QTest::newRow("apostrophes behind slashes") << "/'x'/" << "x";
    // The cut to 31 leaves the apostrophe as the last character, which it was not before. That is
    // why the end is looked at again, and the name ends up with 30 characters.
    QTest::newRow("cut ends on an apostrophe")
        << QString(30, QLatin1Char('n')) + "'x" << QString(30, QLatin1Char('n'));
    QTest::newRow("cut ends on two apostrophes")
        << QString(29, QLatin1Char('n')) + "''x" << QString(29, QLatin1Char('n'));
    QTest::newRow("cut keeps an inner apostrophe")
        << QString(29, QLatin1Char('n')) + "'nx" << QString(29, QLatin1Char('n')) + "'n";
    // The apostrophes go before the cut, so 31 letters remain. A cut made first would count the
    // opening apostrophe and keep just 30 of them.
    QTest::newRow("cut after dropping")
        << "'" + QString(31, QLatin1Char('n')) + "'" << QString(31, QLatin1Char('n'));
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
    // The name passes through both steps on its way into the package: cleaning turns the slash
    // into a space and removes the spaces at the ends, then escaping turns the ampersand and the
    // quotes into entities.
    const RowList rows = {RowRecord{{QStringLiteral("a"), 1}}};
    export_xlsx(path("out.xlsx"), columnsOf({"a"}), rows, QStringLiteral("  a/b & \"c\"  "));
    bool ok = false;
    const QList<ZipEntry> entries = readZip(path("out.xlsx"), &ok);
    QVERIFY(ok);
    QCOMPARE(entries.size(), 5);
    // The order of the entries is part of the contract of these tests, since worksheetOf takes the
    // fifth. The worksheet comes last, after the four small parts whose content is known before a
    // row is read.
    const QList<QByteArray> names = {"[Content_Types].xml", "_rels/.rels", "xl/workbook.xml",
                                     "xl/_rels/workbook.xml.rels", "xl/worksheets/sheet1.xml"};
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(entries[i].name, names[i]);
        // Method 8 is deflate; the small parts are compressed like the worksheet and not merely
        // stored.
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

// Compares the worksheet written as a stream with one put together row by row from _row_xml and
// _cell_value. The two have to agree byte for byte, so a row that is lost, doubled or split where
// a buffer is emptied is found.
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
        // The header is row 1, so the record with index i stands in row i + 2.
        expected += _row_xml(i + 2, values).toUtf8();
    }
    expected += worksheetTail;
    const QByteArray sheet = worksheetOf(path("out.xlsx"));
    // The size is compared before the content, and the content with QVERIFY: a failure then
    // reports two numbers and does not try to print a text of several megabytes.
    QCOMPARE(sheet.size(), expected.size());
    QVERIFY(sheet == expected);
    // One row written out by hand, so that the test does not rest on _row_xml alone. The last
    // record has i = 19999, hence row 20001, 19999 / 8.0 = 2499.875, and an odd number gives
    // false.
    QVERIFY(sheet.contains(R"(<row r="20001"><c r="A20001"><v>19999</v></c><c r="B20001" t="inlineStr"><is><t xml:space="preserve">t&lt;19999&gt;</t></is></c><c r="C20001"><v>2499.875</v></c><c r="D20001" t="b"><v>0</v></c><c r="E20001"/></row>)"));
}

void TestExport::headerAndShapes_data()
{
    QTest::addColumn<ExportColumns>("columns");
    QTest::addColumn<RowList>("rows");
    QTest::addColumn<QByteArray>("sheetData");

    QTest::newRow("no rows") << columnsOf({"a", "b"}) << RowList()
                             << QByteArray(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">A</t></is></c><c r="B1" t="inlineStr"><is><t xml:space="preserve">B</t></is></c></row>)");
    // The header and both records still get their row elements without a cell, so the row numbers
    // match the number of records.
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
    QTest::newRow("title and cell closing an escape pattern")
        << ExportColumns{ColumnDefinition(QStringLiteral("a"), QStringLiteral("_x0041\r"))}
        << RowList{RowRecord{{QStringLiteral("a"), text16({u'_', u'x', u'0', u'0', u'4', u'2', 0x01})}}}
        << QByteArray(R"(<row r="1"><c r="A1" t="inlineStr"><is><t xml:space="preserve">_x005F_x0041_x000D_</t></is></c></row><row r="2"><c r="A2" t="inlineStr"><is><t xml:space="preserve">_x005F_x0042_x0001_</t></is></c></row>)");
    // 703 columns are the fewest that reach a reference of three letters. Just two values are set,
    // in the opposite order of the columns, so the two changes of length, AA and AAA, are checked
    // on filled cells, and the other cells of the row have to be there but empty.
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
        // Index 26 is AA and index 702 is AAA, so the references of the two values are written out
        // by hand here; the empty cells take theirs from _col_letter.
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
    // The two key lists hold the same names in opposite order. In the records with i = 2 and 5 the
    // values are swapped along with the keys, so a reader that goes by key sees "a" as i * 10 + 1
    // in each record. A writer that went on using the positions found for the record before would
    // write 22,21 where 21,22 is expected.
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
    // Row 4 holds the record with i = 2, which has the other key list, and row 5 the next one,
    // which goes back to the first. Both changes, to the other list and back again, have to be
    // noticed.
    QVERIFY(worksheetOf(path("shared.xlsx")).contains(
        R"(<row r="4"><c r="A4"><v>21</v></c><c r="B4"><v>22</v></c></row><row r="5"><c r="A5"><v>31</v></c><c r="B5"><v>32</v></c></row>)"));
}

void TestExport::listStreamWritesWhatRemains_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<int>("readBefore");
    for (const QString &format : {QStringLiteral("csv"), QStringLiteral("xlsx")}) {
        // The counts stand at the ends of a list of 40: nothing read, one read, one left, and none
        // left. In the last case the file has a header and no data row.
        for (int readBefore : {0, 1, 39, 40})
            QTest::addRow("%s, %d read before", qPrintable(format), readBefore)
                << format << readBefore;
    }
}

// A stream over a list is written from the list in place, looking ahead of the record written:
// it must give the file that a source of the records it still holds gives.
void TestExport::listStreamWritesWhatRemains()
{
    QFETCH(QString, format);
    QFETCH(int, readBefore);
    const RecordKeys keys({QStringLiteral("n"), QStringLiteral("t"), QStringLiteral("x")});
    RowList rows;
    for (int i = 0; i < 40; ++i)
        rows.append(RowRecord(keys, {qint64(i), QStringLiteral("text %1").arg(i), i / 8.0}));
    const ExportColumns columns = columnsOf({"n", "t", "x"});
    // The stream is taken by value and moved on, since an export uses it up. The same function
    // serves both sources, so the files can differ just by where the records came from.
    const auto write = [&](const QString &file, RowStream stream) {
        if (format == QLatin1String("csv"))
            export_csv(file, columns, std::move(stream));
        else
            export_xlsx(file, columns, std::move(stream));
    };
    RowStream stream(rows);
    // Takes records out before the export begins. The writer has to start at the stream's current
    // position and not at the beginning of the list it holds.
    for (int i = 0; i < readBefore; ++i)
        QVERIFY(stream.next());
    write(path(QStringLiteral("list.") + format), std::move(stream));
    int reads = 0;
    // The comparison gets the rest of the list through a function, so it cannot be written from a
    // list in place. Its reads are the remaining records and one more request that finds the end:
    // with 39 read before, 2.
    write(path(QStringLiteral("source.") + format), countingStream(rows.mid(readBefore), &reads));
    QCOMPARE(reads, 40 - readBefore + 1);
    if (format == QLatin1String("csv")) {
        QCOMPARE(readFile(path(QStringLiteral("list.csv"))),
                 readFile(path(QStringLiteral("source.csv"))));
    } else {
        QCOMPARE(worksheetOf(path(QStringLiteral("list.xlsx"))),
                 worksheetOf(path(QStringLiteral("source.xlsx"))));
    }
}

// The worksheet that _row_xml gives for the header and each record.
QByteArray expectedWorksheet(const ExportColumns &columns, const RowList &rows)
{
    // Works one cell at a time through the small functions that have tests of their own, and so
    // serves as the reference for the faster ways of writing whole records. Keys a record lacks
    // become empty cells, as _cell_value gives no value for them.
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

// One record mixes the kinds, and both formats have to write it as if each cell had been written
// by itself. The order matters: the first 13 values are the ones that take the single reservation,
// the date and what follows are not, so the last record can be made of the first 13 alone.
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
    // The lone surrogate becomes a question mark in UTF-8, while the control character is kept,
    // since CSV has no escape for it. The two commas at the end belong to the empty text and the
    // missing value, which are values 12 and 13.
    const QByteArray common = "7,-9223372036854775808,0.1,-2.5e-07,nan,-inf,TRUE,FALSE,"
                              "\"a<&>_x0041_\"\"'\"," + QString("Grüße €😀").toUtf8() + ",x?y\x01,,";
    const QByteArray full = common + ",2024-02-29,-7,1.5,18446744073709551615,\"x,y\"\r\n";
    QByteArray header;
    for (const ColumnDefinition &column : columns)
        header += (header.isEmpty() ? "" : ",") + column.title.toUtf8();
    // The last record has 13 values for 18 keys. The five keys without a value still get their
    // fields, which makes the five commas before the line end.
    QCOMPARE(readFile(path("out.csv")),
             header + "\r\n" + full + full + full + common + ",,,,,\r\n");
}

// In the worksheet the control text alone takes 200,000 * 7 = 1,400,000 bytes. In the CSV file the
// first field holds 300,000 bytes for the euro signs and 200,000 for the doubled quotes. The short
// second record shows that writing goes on in the right place after such a record.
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
    // Counting the escapes checks the result without _row_xml: one per unit, none lost or cut
    // where a buffer ended.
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
    // Makes sure the test does what it is for. 800,000 characters with about 14.3 random bits each
    // cannot be packed into much less than 1.4 million bytes, so a smaller file would mean that
    // the texts compress after all or that some are missing.
    QVERIFY(QFileInfo(path("out.xlsx")).size() > 1024 * 1024);
}

// Reads the raw headers, because minizip's reader hides whether the extra field was there. The
// size of a worksheet is not known when its header is written, so room for 64-bit sizes has to be
// there from the start, even when the sheet is as small as this one.
void TestExport::worksheetEntryUsesZip64()
{
    export_xlsx(path("out.xlsx"), columnsOf({"a"}), RowList{RowRecord{{QStringLiteral("a"), 1}}});
    const QByteArray bytes = readFile(path("out.xlsx"));
    const QByteArray name = "xl/worksheets/sheet1.xml";
    // Walk the local headers: only the worksheet carries the ZIP64 extra field (id 0x0001).
    qsizetype offset = 0;
    int zip64Entries = 0;
    bool worksheetZip64 = false;
    // ZIP stores numbers with the low byte first. The casts to uchar are needed because char may
    // be signed: a byte of 0x80 or more would otherwise widen to a negative number and fill the
    // upper bits.
    auto u16 = [&](qsizetype i) { return quint16(uchar(bytes[i]) | uchar(bytes[i + 1]) << 8); };
    auto u32 = [&](qsizetype i) { return quint32(u16(i)) | quint32(u16(i + 2)) << 16; };
    for (int entry = 0; entry < 5; ++entry) {
        QCOMPARE(bytes.mid(offset, 4), QByteArray("PK\x03\x04"));
        // A local header has 30 fixed bytes, with the length of the name at 26 and of the extra
        // field at 28. The name follows, then the extra field, then the compressed data, which is
        // how the walk finds the next header.
        const quint16 nameLength = u16(offset + 26);
        const quint16 extraLength = u16(offset + 28);
        const QByteArray entryName = bytes.mid(offset + 30, nameLength);
        const bool zip64 = extraLength >= 4 && u16(offset + 30 + nameLength) == 0x0001;
        zip64Entries += zip64;
        if (entryName == name)
            worksheetZip64 = zip64 && u16(offset + 4) >= 45;
        quint64 compressed = u32(offset + 18);
        // All bits set in the 32-bit size means that the real one is in the extra field. There the
        // id and the length take 4 bytes and the original size 8, so the compressed size starts at
        // byte 12, low half first.
        if (zip64 && compressed == 0xFFFFFFFFu)
            compressed = quint64(u32(offset + 30 + nameLength + 12))
                | quint64(u32(offset + 30 + nameLength + 16)) << 32;
        offset += 30 + nameLength + extraLength + qsizetype(compressed);
    }
    QVERIFY(worksheetZip64);
    QCOMPARE(zip64Entries, 1);
    // After five entries the walk has to land exactly on the central directory. That proves the
    // sizes in the local headers and that nothing lies between the entries or follows the fifth.
    QCOMPARE(bytes.mid(offset, 4), QByteArray("PK\x01\x02"));
}

// ---- files that cannot be opened ----

void TestExport::openFailure_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<QString>("reason");

    // The reasons are the system's own texts. With a missing folder the export does not create it,
    // and a target that is a directory is refused for both formats, whether the ending or the
    // format chooses the writer.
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
        // The source holds one empty record, so a writer that read before opening its target would
        // show up in the counter. Rows may come from a costly query, which should not run for a
        // file that cannot be written.
        export_table(target, columnsOf({"a"}), countingStream({RowRecord()}, &reads), fmt);
        QFAIL("no error");
    } catch (const FileError &error) {
        QCOMPARE(error.path(), target);
        QCOMPARE(error.reason(), reason);
        // The message is the path as the caller gave it, a colon and the reason; path and reason
        // can also be had separately, so callers need not take the message apart.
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

// /dev/full is a Linux device that accepts being opened and answers each write with ENOSPC. Its
// name has no dot, so the format has to be given. The many rows make the error come up while rows
// are still being written, and not just at the end.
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
        // One megabyte of filler, against an export of a few hundred bytes. If the old content
        // were merely written over from the start, its tail would remain and the size check below
        // would fail. The block closes the file before the export begins.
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

// ---- the target is replaced only by a complete export ----

void TestExport::failingSequenceLeavesTheTarget_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("writtenAtLeast");

    // Enough records that the new file holds data when the second window fails.
    QTest::newRow("csv over a file, second window") << "csv" << true << 40000 << qint64(1 << 18);
    QTest::newRow("csv, no file, second window") << "csv" << false << 40000 << qint64(1 << 18);
    // After ten records the text may still be in a buffer, so 0 bytes are enough for CSV; the file
    // must exist all the same, since unnamedFileSize gives -1 without one. XLSX has to show at
    // least one byte, as four entries stand before the worksheet.
    QTest::newRow("csv over a file, after ten") << "csv" << true << 10 << qint64(0);
    QTest::newRow("csv, no file, after ten") << "csv" << false << 10 << qint64(0);
    QTest::newRow("xlsx over a file, second window") << "xlsx" << true << 40000 << qint64(1 << 16);
    QTest::newRow("xlsx, no file, second window") << "xlsx" << false << 40000 << qint64(1 << 16);
    QTest::newRow("xlsx over a file, after ten") << "xlsx" << true << 10 << qint64(1);
    QTest::newRow("xlsx, no file, after ten") << "xlsx" << false << 10 << qint64(1);
}

// Lets the row sequence fail on purpose and looks at the directory at that very moment and again
// after the export has ended. The error of the sequence has to reach the caller unchanged, and not
// as an error about the file.
void TestExport::failingSequenceLeavesTheTarget()
{
    QFETCH(QString, fmt);
    QFETCH(bool, earlier);
    QFETCH(int, count);
    QFETCH(qint64, writtenAtLeast);
    const QString target = path(QStringLiteral("report.") + fmt);
    const QByteArray before = QByteArray("yesterday's good file\r\n").repeated(500);
    if (earlier)
        QVERIFY(writeFile(target, before));

    // Seen from inside the row sequence, when it fails: the target as it was, and a new file
    // that has no name yet.
    QStringList entriesWhileWriting;
    qint64 newFileSize = -1;
    bool targetUntouched = false;
    int reads = 0;
    RowStream rows([&, i = 0]() mutable -> std::optional<RowRecord> {
        ++reads;
        if (i == count) {
            entriesWhileWriting = entriesOf(m_dir->path());
            newFileSize = unnamedFileSize(m_dir->path());
            targetUntouched = earlier ? readFile(target) == before : !QFile::exists(target);
            throw ValueError(QStringLiteral("fetch failed"));
        }
        ++i;
        return RowRecord{{QStringLiteral("n"), i}, {QStringLiteral("t"), QStringLiteral("r%1").arg(i)}};
    });
    try {
        export_table(target, columnsOf({"n", "t"}), std::move(rows));
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("fetch failed"));
    }
    QCOMPARE(reads, count + 1);
    QVERIFY(targetUntouched);
    // While the export runs, the listing shows the earlier file or nothing at all; a new file with
    // a name would make it one entry longer.
    QCOMPARE(entriesWhileWriting.size(), earlier ? 1 : 0);
    QVERIFY(newFileSize >= writtenAtLeast);
    QVERIFY(leftAsItWas(target, earlier, before));
}

void TestExport::replacementKeepsPermissions_data()
{
    addFormats();
}

void TestExport::replacementKeepsPermissions()
{
    QFETCH(QString, fmt);
    const QString target = path(QStringLiteral("kept.") + fmt);
    QVERIFY(writeFile(target, "old"));
    // Read and write for the owner, read for the group, nothing for others. The two User flags are
    // there because Qt reports the rights of the current user as well when it reads permissions;
    // without them the comparison below would fail for a file whose mode is right.
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
        | QFile::ReadUser | QFile::WriteUser;
    QVERIFY(QFile::setPermissions(target, mode));
    const RowList rows = {RowRecord{{QStringLiteral("a"), 1}}};
    export_table(target, columnsOf({"a"}), rows);
    QCOMPARE(QFile::permissions(target), mode);
    if (fmt == QLatin1String("csv"))
        QCOMPARE(readFile(target), QByteArray("A\r\n1\r\n"));
    else
        QCOMPARE(readZip(target).size(), 5);

    // A new file gets what any new file gets (the umask applies).
    const QString fresh = path(QStringLiteral("fresh.") + fmt);
    export_table(fresh, columnsOf({"a"}), rows);
    // The expected permissions come from a file made the ordinary way in the same process, so the
    // test holds under whatever umask it runs with.
    QVERIFY(writeFile(path("reference"), "x"));
    QCOMPARE(QFile::permissions(fresh), QFile::permissions(path("reference")));
}

void TestExport::longFileName_data()
{
    addFormats();
}

void TestExport::longFileName()
{
    // A name near the file system's limit (255 bytes) still leaves room for the new file's.
    QFETCH(QString, fmt);
    // 250 letters, a dot and the ending make 254 bytes for CSV and 255 for XLSX. A name for the
    // new file that was made by adding to this one would be too long, and the export would fail
    // for a target that is itself allowed.
    const QString target = path(QString(250, QLatin1Char('n')) + QLatin1Char('.') + fmt);
    QVERIFY(writeFile(target, "old"));
    export_table(target, columnsOf({"a"}), RowList{RowRecord{{QStringLiteral("a"), 1}}});
    QVERIFY(readFile(target).startsWith(fmt == QLatin1String("csv") ? "A\r\n1\r\n" : "PK\x03\x04"));
    QCOMPARE(entriesOf(m_dir->path()), QStringList{QFileInfo(target).fileName()});
}

void TestExport::symbolicLinkStaysALink_data()
{
    addFormats();
}

void TestExport::symbolicLinkStaysALink()
{
    QFETCH(QString, fmt);
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    const QString real = path(QStringLiteral("data/real.") + fmt);
    const QString link = path(QStringLiteral("link.") + fmt);
    QVERIFY(writeFile(real, "old"));
    // The link holds a relative path, which counts from the folder the link is in. Taking it from
    // elsewhere would lead to a file that is not there.
    QVERIFY(QFile::link(QStringLiteral("data/real.") + fmt, link));

    const RowList rows = {RowRecord{{QStringLiteral("a"), 1}}};
    export_table(link, columnsOf({"a"}), rows);
    // Replacing a file by renaming a new one over it would put a plain file in place of the link
    // and leave the real one old. So the link must be followed first, and the content has to turn
    // up in the file it points to.
    QVERIFY(QFileInfo(link).isSymLink());
    const QByteArray written = readFile(real);
    if (fmt == QLatin1String("csv"))
        QCOMPARE(written, QByteArray("A\r\n1\r\n"));
    else
        QCOMPARE(readZip(real).size(), 5);

    // A failing export through the link leaves the file it points to.
    int reads = 0;
    QVERIFY_THROWS_EXCEPTION(ValueError, export_table(link, columnsOf({"n", "t"}), failingStream(3, &reads)));
    QCOMPARE(readFile(real), written);
    // Both folders are listed, the one with the link and the one with the file, since something
    // left behind could lie in either.
    QCOMPARE(entriesOf(m_dir->path()), QStringList({QStringLiteral("data"), QFileInfo(link).fileName()}));
    QCOMPARE(entriesOf(path("data")), QStringList{QFileInfo(real).fileName()});
}

void TestExport::unwritableDirectory_data()
{
    addFormatsOverAFileOrNone();
}

void TestExport::unwritableDirectory()
{
    // The file itself could be written, but no new file can be made beside it: the export
    // fails rather than write over the file in place.
    QFETCH(QString, fmt);
    QFETCH(bool, earlier);
    const QString dir = path("locked");
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("locked")));
    const QString target = dir + QStringLiteral("/report.") + fmt;
    const QByteArray before = QByteArray("yesterday's good file\r\n").repeated(50);
    if (earlier)
        QVERIFY(writeFile(target, before));
    // The earlier file has to be written before this, as nothing can be created afterwards. The
    // lock lasts to the end of the function, also when a check fails on the way, and its
    // destructor opens the folder again before the next init() removes it.
    const DirectoryLock lock(dir);
    if (!lock.isLocked())
        QSKIP("this process can always write into a directory here");

    int reads = 0;
    try {
        export_table(target, columnsOf({"a"}), countingStream({RowRecord()}, &reads));
        QFAIL("no error");
    } catch (const FileError &error) {
        // The expected reason comes from the error the probe met, because it depends on how the
        // folder was locked: permissions and the immutable flag give different errors.
        const QString reason = QString::fromLocal8Bit(std::strerror(lock.error()));
        if (earlier) {
            // The target could be written: the error names the folder that refuses new files.
            QCOMPARE(error.path(), dir);
            QCOMPARE(error.message(),
                     dir + QStringLiteral(": no new file can be made in this folder: ") + reason);
        } else {
            // Without an earlier file the target itself could not be created, and the error names
            // the target. With one, that would mislead, since the file can be written and it is
            // the folder that refuses.
            QCOMPARE(error.path(), target);
            QCOMPARE(error.reason(), reason);
        }
    }
    QCOMPARE(reads, 0);
    QVERIFY(leftAsItWas(target, earlier, before));
}

void TestExport::fileSizeLimit_data()
{
    addFormatsOverAFileOrNone();
}

void TestExport::fileSizeLimit()
{
    // A file-size limit (EFBIG) is reported with the system's reason, also after a write that
    // was cut short by it.
    QFETCH(QString, fmt);
    QFETCH(bool, earlier);
    const QString target = path(QStringLiteral("big.") + fmt);
    const QByteArray before = QByteArray("yesterday's good file\r\n").repeated(500);
    if (earlier)
        QVERIFY(writeFile(target, before));
    RowList rows;
    // Multiplying by 7919 makes the numbers in the texts jump about, so they compress less and the
    // packed worksheet passes the limit as well. The largest product, 29,999 * 7,919, is about
    // 237.6 million and fits an int.
    for (int i = 0; i < 30000; ++i)
        rows.append(RowRecord{{QStringLiteral("a"), i}, {QStringLiteral("b"), QStringLiteral("text %1").arg(i * 7919)}});

    // Starts with a text that is no system error, so an export that ends without an exception
    // fails the comparison below with a plain message.
    QString reason = QStringLiteral("no error");
    QString errorPath;
    {
        // The limit holds for the whole process, including a log that QtTest may write to a file.
        // It is therefore kept to this block, and what the export reported is carried out of it
        // and compared once the old limit is back.
        const FileSizeLimit limit(32 * 1024);
        QVERIFY(limit.isSet());
        try {
            export_table(target, columnsOf({"a", "b"}), rows);
        } catch (const FileError &error) {
            reason = error.reason();
            errorPath = error.path();
        }
    }
    QCOMPARE(reason, QStringLiteral("File too large"));
    QCOMPARE(errorPath, target);
    QVERIFY(leftAsItWas(target, earlier, before));
}

void TestExport::killedExportLeavesNoFile_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<int>("signal");
    for (const char *fmt : {"csv", "xlsx"}) {
        for (const bool earlier : {true, false}) {
            const char *where = earlier ? "over a file" : "no file";
            QTest::addRow("%s %s, SIGKILL", fmt, where) << QString::fromLatin1(fmt) << earlier << SIGKILL;
            QTest::addRow("%s %s, SIGTERM", fmt, where) << QString::fromLatin1(fmt) << earlier << SIGTERM;
        }
    }
}

void TestExport::killedExportLeavesNoFile()
{
    // A process ended in the middle of an export has no chance to remove its new file: that
    // file has no name, so nothing of it stays.
    QFETCH(QString, fmt);
    QFETCH(bool, earlier);
    QFETCH(int, signal);
    const QString target = path(QStringLiteral("report.") + fmt);
    const QByteArray before = QByteArray("yesterday's good file\r\n").repeated(500);
    if (earlier)
        QVERIFY(writeFile(target, before));

    // The child uses the pipe to say that it is in the middle of its export, so the parent does
    // not have to guess by waiting for some time.
    int midway[2];
    QVERIFY(::pipe(midway) == 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        // As in an application: QtTest's handler that prints a stack trace is not there.
        ::signal(SIGTERM, SIG_DFL);
        ::close(midway[0]);
        // Many rows are written; then the export waits for a row that never comes.
        RowStream rows([&, i = 0]() mutable -> std::optional<RowRecord> {
            // 199,999 records are handed out before this point. The byte tells the parent to go
            // on, and the loop keeps the export open until the signal ends the process; pause
            // returns after a handled signal, hence the loop.
            if (++i == 200000) {
                (void)!::write(midway[1], "w", 1);
                for (;;)
                    ::pause();
            }
            return RowRecord{{QStringLiteral("n"), i}, {QStringLiteral("t"), QStringLiteral("r%1").arg(i)}};
        });
        // No exception may leave this block, or the child would go on as a second copy of the test
        // program. _exit ends it without running the parent's cleanup, which would delete the
        // temporary directory that the parent still looks at.
        try {
            export_table(target, columnsOf({"n", "t"}), std::move(rows));
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(midway[1]);
    pollfd ready = {midway[0], POLLIN, 0};
    char byte = 0;
    // True if the child's byte arrived within a minute. A pipe that was closed without a byte also
    // wakes poll, but read then returns 0 and the result is false.
    const bool writing = ::poll(&ready, 1, 60000) == 1 && ::read(midway[0], &byte, 1) == 1;
    ::close(midway[0]);
    // Taken while the child is paused, so the size and the listing belong to the same moment. The
    // child's descriptors have to be read before the signal, as they are gone with the process.
    const qint64 written = unnamedFileSize(m_dir->path(), QString::number(child));
    const QStringList entriesWhileWriting = entriesOf(m_dir->path());
    ::kill(child, signal);
    int status = 0;
    // From the fork to this point the results are collected but not checked, except that the fork
    // worked. A check that failed earlier would leave the function with the child still waiting,
    // and nothing would end it.
    QCOMPARE(::waitpid(child, &status, 0), child);

    QVERIFY(writing);
    // The child has to have died by the signal. Had the export returned, the child would have
    // ended through _exit(1), and the directory check would say nothing about a killed process.
    QVERIFY(WIFSIGNALED(status));
    QCOMPARE(WTERMSIG(status), signal);
    QVERIFY(leftAsItWas(target, earlier, before));
    // It was killed in the middle: much was written, and nothing showed in the directory.
    QVERIFY(written >= (1 << 16));
    QCOMPARE(entriesWhileWriting.size(), earlier ? 1 : 0);
}

// Twelve cases: both kinds of new file, over a file, without one and through a link, each
// committed and discarded. Choosing the kind by hand tests the named way also on a file system
// that offers unnamed files.
void TestExport::newFileBesideTheTarget_data()
{
    QTest::addColumn<bool>("named");
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("commit");
    // named: the way where the file system refuses unnamed files.
    for (const bool named : {false, true}) {
        const char *kind = named ? "named" : "unnamed";
        for (const char *where : {"file", "none", "link"}) {
            QTest::addRow("%s, %s, committed", kind, where) << named << QString::fromLatin1(where) << true;
            QTest::addRow("%s, %s, discarded", kind, where) << named << QString::fromLatin1(where) << false;
        }
    }
}

// Works on the target class directly, without a writer, and follows one new file from its creation
// to commit or discard. Unnamed files need support from the file system, so the check of
// isUnnamed() right after the creation also tells whether the directory under test offers them.
void TestExport::newFileBesideTheTarget()
{
    using exportdetail::TargetFile;
    QFETCH(bool, named);
    QFETCH(QString, where);
    QFETCH(bool, commit);
    const bool throughLink = where == QLatin1String("link");
    const bool earlier = where != QLatin1String("none");
    // The file that is replaced lives in data/; a link to it stands beside data/.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("data")));
    const QString real = path(QStringLiteral("data/report.csv"));
    const QString target = throughLink ? path(QStringLiteral("link.csv")) : real;
    const QByteArray before = "yesterday's good file\r\n";
    const QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup
        | QFile::ReadUser | QFile::WriteUser;
    if (earlier) {
        QVERIFY(writeFile(real, before));
        QVERIFY(QFile::setPermissions(real, mode));
    }
    if (throughLink)
        QVERIFY(QFile::link(QStringLiteral("data/report.csv"), target));

    // Held in an optional so that the test can choose when the object is destroyed. After reset()
    // nothing of it may be open, which the search for an unnamed file further down relies on.
    std::optional<TargetFile> file(std::in_place, target,
                                   named ? TargetFile::NewFile::Named : TargetFile::NewFile::Unnamed);
    QCOMPARE(file->isUnnamed(), !named);
    QVERIFY(!file->writesInPlace());
    file->write("new\r\n", 5);
    // While it is written: the target as it was, and the new file hidden beside it.
    QStringList entries = entriesOf(path("data"));
    // The listing has the earlier file, if there is one, and the new file if it has a name.
    // Through a link too, the new file lies in data/, beside the file that will be replaced and
    // not beside the link.
    QCOMPARE(entries.size(), int(earlier) + int(named));
    if (named) {
        entries.removeAll(QStringLiteral("report.csv"));
        // The name begins with a dot, which hides it from ordinary listings, followed by the
        // target's name, so that a person who finds one can tell where it belongs.
        QVERIFY2(entries.first().startsWith(QLatin1String(".report.csv.")), qPrintable(entries.first()));
    } else {
        // Five bytes have to be in the file although nothing was committed yet, so the data goes
        // into the new file while the old one stays readable.
        QCOMPARE(unnamedFileSize(path("data")), qint64(5));
    }
    QCOMPARE(readFile(real), earlier ? before : QByteArray());

    if (commit)
        file->commit();
    else
        file->discard();
    file.reset();

    if (throughLink) {
        QVERIFY(QFileInfo(target).isSymLink());
        QCOMPARE(entriesOf(m_dir->path()), QStringList({QStringLiteral("data"), QStringLiteral("link.csv")}));
    }
    // After either ending the process holds no unnamed file any more: a commit has given it the
    // target's name, a discard has let it go.
    QCOMPARE(unnamedFileSize(path("data")), qint64(-1));
    if (!commit) {
        QVERIFY(leftAsItWas(real, earlier, before));
        return;
    }
    QCOMPARE(entriesOf(path("data")), QStringList{QStringLiteral("report.csv")});
    QCOMPARE(readFile(real), QByteArray("new\r\n"));
    if (earlier)
        QCOMPARE(QFile::permissions(real), mode);
}

// Tests the error by itself, because the folder of unwritableDirectory gives just the one reason
// its lock produces. The error number is passed in, so the text does not depend on what errno
// holds at the time of the call.
void TestExport::newFileErrorNamesTheFolder()
{
    const FileError error = exportdetail::newFileError(QStringLiteral("/data/reports"), EACCES);
    QCOMPARE(error.path(), QStringLiteral("/data/reports"));
    QCOMPARE(error.message(),
             QStringLiteral("/data/reports: no new file can be made in this folder: Permission denied"));
    QCOMPARE(exportdetail::newFileError(QStringLiteral("/data/reports"), ENOSPC).message(),
             QStringLiteral("/data/reports: no new file can be made in this folder: No space left on device"));
}

// ---- what one worksheet holds ----

void TestExport::columnLimit_data()
{
    QTest::addColumn<QString>("fmt");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("message");

    // The largest count that fits and the first that does not stand side by side. The numbers in
    // the message are grouped by thousands, and the text speaks of XLSX also when the format was
    // given as "xls".
    QTest::newRow("xlsx, 16,384 fit") << "xlsx" << 16384 << false << QString();
    QTest::newRow("xlsx, 16,385, no file") << "xlsx" << 16385 << false
        << "too many columns for an XLSX worksheet: 16,385 given, at most 16,384 fit (CSV has no such limit)";
    QTest::newRow("xlsx, 16,385 over a file") << "xlsx" << 16385 << true
        << "too many columns for an XLSX worksheet: 16,385 given, at most 16,384 fit (CSV has no such limit)";
    QTest::newRow("xls, 20,000") << "xls" << 20000 << true
        << "too many columns for an XLSX worksheet: 20,000 given, at most 16,384 fit (CSV has no such limit)";
    QTest::newRow("csv has no limit") << "csv" << 16385 << true << QString();
}

void TestExport::columnLimit()
{
    QFETCH(QString, fmt);
    QFETCH(int, count);
    QFETCH(bool, earlier);
    QFETCH(QString, message);
    ExportColumns columns;
    // The keys differ, while the titles are the same for each column, so equal titles are no
    // obstacle. Just the first key has a value in the one record.
    for (int i = 0; i < count; ++i)
        columns.append(ColumnDefinition(QStringLiteral("k%1").arg(i), QStringLiteral("c")));
    const QString target = path(QStringLiteral("wide.out"));
    const QByteArray before("yesterday's good file");
    if (earlier)
        QVERIFY(writeFile(target, before));
    int reads = 0;
    const RowList rows = {RowRecord{{QStringLiteral("k0"), 1}}};
    if (message.isEmpty()) {
        export_table(target, columns, countingStream(rows, &reads), fmt);
        // Two requests: the record and the one that finds the end.
        QCOMPARE(reads, 2);
        if (fmt == QLatin1String("csv")) {
            // The header and the one record each have a comma between neighbouring fields, so
            // 16,385 columns give 2 * 16,384 = 32,768 commas.
            QCOMPARE(readFile(target).count(','), 2 * (count - 1));
        } else {
            const QByteArray sheet = worksheetOf(target);
            // XFD is the name of column 16,384. It has to be there in both rows, and in the second
            // it has to be the last cell, with the end of the sheet data right behind it.
            QVERIFY(sheet.contains("<c r=\"XFD1\" t=\"inlineStr\">"));
            QVERIFY(sheet.contains("<c r=\"XFD2\"/></row></sheetData>"));
        }
        return;
    }
    try {
        export_table(target, columns, countingStream(rows, &reads), fmt);
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), message);
    }
    // Refused before anything is written or read.
    QCOMPARE(reads, 0);
    QVERIFY(leftAsItWas(target, earlier, before));
}

void TestExport::rowLimit_data()
{
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<int>("reads");
    QTest::addColumn<QString>("message");

    const QString four = QStringLiteral("too many rows for an XLSX worksheet: at most 4 data rows fit (CSV has no such limit)");
    // The limit counts the header, so a limit of 5 leaves 4 data rows. With 4 records the fifth
    // request finds the end; with 5 it brings the record that does not fit. Both make 5 reads, and
    // with 1,000 records it stays at 5, since reading stops at the first one too many.
    QTest::newRow("the last row that fits") << qint64(5) << 4 << true << 5 << QString();
    QTest::newRow("one row more, over a file") << qint64(5) << 5 << true << 5 << four;
    QTest::newRow("one row more, no file") << qint64(5) << 5 << false << 5 << four;
    QTest::newRow("many more: reading stops") << qint64(5) << 1000 << true << 5 << four;
    // The smallest limit holds the header and nothing else. An export without records passes, and
    // the first record that arrives is refused.
    QTest::newRow("header alone fits") << qint64(1) << 0 << false << 1 << QString();
    QTest::newRow("no data row fits") << qint64(1) << 1 << true << 1
        << "too many rows for an XLSX worksheet: at most 0 data rows fit (CSV has no such limit)";
    QTest::newRow("thousands grouped") << qint64(12346) << 12346 << true << 12346
        << "too many rows for an XLSX worksheet: at most 12,345 data rows fit (CSV has no such limit)";
}

void TestExport::rowLimit()
{
    QFETCH(qint64, limit);
    QFETCH(int, count);
    QFETCH(bool, earlier);
    QFETCH(int, reads);
    QFETCH(QString, message);
    RowList rows;
    for (int i = 0; i < count; ++i)
        rows.append(RowRecord{{QStringLiteral("a"), i}});
    const QString target = path("rows.xlsx");
    const QByteArray before("yesterday's good file");
    if (earlier)
        QVERIFY(writeFile(target, before));
    // The limit is lowered for this call alone, which lets the edge be tested with a few rows. It
    // goes through the internal entry point that takes the limits as an argument; the column limit
    // keeps its default.
    exportdetail::XlsxLimits limits;
    limits.rows = limit;
    int read = 0;
    const auto run = [&] {
        exportdetail::export_xlsx_within(limits, target, columnsOf({"a"}), countingStream(rows, &read),
                                         QStringLiteral("Sheet1"));
    };
    if (message.isEmpty()) {
        run();
        QCOMPARE(read, reads);
        const QByteArray sheet = worksheetOf(target);
        QCOMPARE(sheet.count("<row "), count + 1);
        // In the cases that succeed the limit is one more than the number of records, so the last
        // row is numbered like the limit and holds the last value: with limit 5 and 4 records, row
        // 5 with the value 3. Without records the header is the last row.
        QVERIFY(sheet.endsWith("<row r=\"" + QByteArray::number(limit) + "\">"
                               + (count ? "<c r=\"A" + QByteArray::number(limit) + "\"><v>"
                                              + QByteArray::number(count - 1) + "</v></c>"
                                        : QByteArray("<c r=\"A1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">A</t></is></c>"))
                               + "</row>" + worksheetTail));
        return;
    }
    try {
        run();
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), message);
    }
    // The record that does not fit is the last one read.
    QCOMPARE(read, reads);
    QVERIFY(leftAsItWas(target, earlier, before));
}

// Runs the same edge with the real limit, through the public function. It shows that the limit in
// use is the true one, which the tests with a lowered limit cannot.
void TestExport::rowLimitOfARealWorksheet()
{
    // 1,048,575 data rows fill a worksheet; one more is refused and the full file stays.
    const RecordKeys keys({QStringLiteral("a")});
    int reads = 0;
    const auto tinyRows = [&](int count) {
        // Makes the records one at a time and shares their key list, so a million rows need no
        // list in memory. The values are empty, which keeps the cells as short as they can be.
        return RowStream([&reads, keys, count, i = 0]() mutable -> std::optional<RowRecord> {
            ++reads;
            if (i == count)
                return std::nullopt;
            ++i;
            return RowRecord(keys, {QVariant()});
        });
    };
    const QString target = path("full.xlsx");
    export_xlsx(target, columnsOf({"a"}), tinyRows(1048575));
    const QByteArray full = readFile(target);
    QVERIFY(worksheetOf(target).endsWith(R"(<row r="1048576"><c r="A1048576"/></row>)" + worksheetTail));

    // The counter also holds the requests of the first export, so it is set back before the
    // second.
    reads = 0;
    try {
        export_xlsx(target, columnsOf({"a"}), tinyRows(1048576));
        QFAIL("no error");
    } catch (const ValueError &error) {
        QCOMPARE(error.message(), QStringLiteral("too many rows for an XLSX worksheet: at most "
                                                 "1,048,575 data rows fit (CSV has no such limit)"));
    }
    // One request for each record that was accepted and one for the record that was refused:
    // 1,048,575 + 1. The end of the sequence was not asked for.
    QCOMPARE(reads, 1048576);
    // The second export had written a whole worksheet by the time it was refused, and still the
    // directory has to hold the first file alone, byte for byte as it was.
    QVERIFY(leftAsItWas(target, true, full));
}

CORVEL_TEST_GUILESS_MAIN(TestExport)
#include "tst_export.moc"
