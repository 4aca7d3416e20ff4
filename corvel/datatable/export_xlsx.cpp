// The XLSX writer: a five-part SpreadsheetML package written straight into a ZIP archive, the
// worksheet streamed into its DEFLATE entry one row at a time.

#include "corvel/datatable/export.h"
#include "corvel/datatable/export_deflate.h"
#include "corvel/datatable/export_limits_p.h"
#include "corvel/datatable/export_target.h"
#include "corvel/datatable/export_text.h"

#include "corvel/errors.h"
#include "corvel/values.h"

#include <QLocale>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include <unistd.h>

namespace corvel {

using exportdetail::ByteBuffer;
using exportdetail::FastKind;
using exportdetail::TextEscape;

#define CORVEL_XML_DECLARATION "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>"
#define CORVEL_OOXML_HOST "http://schemas.openxmlformats.org"
#define CORVEL_SHEET_NS CORVEL_OOXML_HOST "/spreadsheetml/2006/main"

const char _SHEET_NS[] = CORVEL_SHEET_NS;

const char _CONTENT_TYPES[] =
    CORVEL_XML_DECLARATION
    "<Types xmlns=\"" CORVEL_OOXML_HOST "/package/2006/content-types\">"
    "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";

const char _ROOT_RELS[] =
    CORVEL_XML_DECLARATION
    "<Relationships xmlns=\"" CORVEL_OOXML_HOST "/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"" CORVEL_OOXML_HOST "/officeDocument/2006/relationships/officeDocument\" Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

const char _WORKBOOK_RELS[] =
    CORVEL_XML_DECLARATION
    "<Relationships xmlns=\"" CORVEL_OOXML_HOST "/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" Type=\"" CORVEL_OOXML_HOST "/officeDocument/2006/relationships/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
    "</Relationships>";

namespace {

constexpr char workbookHead[] =
    CORVEL_XML_DECLARATION
    "<workbook xmlns=\"" CORVEL_SHEET_NS "\" xmlns:r=\"" CORVEL_OOXML_HOST "/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"";
constexpr char workbookTail[] = "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
constexpr char worksheetHead[] =
    CORVEL_XML_DECLARATION "<worksheet xmlns=\"" CORVEL_SHEET_NS "\"><sheetData>";
constexpr char worksheetTail[] = "</sheetData></worksheet>";

static_assert(sizeof(_SHEET_NS) - 1 == 57);
static_assert(sizeof(_CONTENT_TYPES) - 1 == 557);
static_assert(sizeof(_ROOT_RELS) - 1 == 295);
static_assert(sizeof(_WORKBOOK_RELS) - 1 == 296);
static_assert(sizeof(workbookHead) - 1 + sizeof(workbookTail) - 1 == 277);

// The small fixed parts go through zlib inside minizip; the worksheet, where the time goes, is
// compressed by RawDeflate and handed over already compressed. Level 1 also sets the entries'
// "fastest" flag bits.
constexpr int DeflateLevel = 1;
constexpr std::size_t FlushThreshold = 1 << 18;

// ---- cells and rows ----

// Short pieces (a cell's prefix, a row number) are copied as one fixed block of this size into
// room reserved for it, which needs no call and no branch on the length; the length then says how
// far the text goes. The longest such piece, "<c r=\"" and 14 letters, fits.
constexpr std::size_t PieceSlot = 32;

inline char *putPiece(char *o, const char *slot, std::size_t size)
{
    std::memcpy(o, slot, PieceSlot);
    return o + size;
}

// A row number's digits in a fixed slot.
struct RowNumber
{
    explicit RowNumber(qint64 rownum)
        : size(std::size_t(std::to_chars(digits, digits + PieceSlot, rownum).ptr - digits))
    {
    }
    char digits[PieceSlot] = {};
    std::size_t size;
};

// The start of each column's cells, "<c r=\"" and the column letters, made once per export;
// a cell reference is then two copies.
class CellPrefixes
{
public:
    explicit CellPrefixes(qsizetype count) : m_text(std::size_t(count) * PieceSlot + 1)
    {
        m_sizes.reserve(std::size_t(count));
        for (qsizetype i = 0; i < count; ++i) {
            const std::size_t slot = m_text.size();
            m_text.appendLiteral("<c r=\"");
            exportdetail::appendColumnLetters(m_text, i);
            m_sizes.push_back(m_text.size() - slot);
            m_longest = std::max(m_longest, m_sizes.back());
            std::memset(m_text.reserve(PieceSlot), 0, PieceSlot - m_sizes.back());
            m_text.commit(PieceSlot - m_sizes.back());
        }
    }
    std::string_view operator[](qsizetype i) const
    {
        return {slot(i), m_sizes[std::size_t(i)]};
    }
    // The prefix of column i in its slot of PieceSlot bytes.
    const char *slot(qsizetype i) const { return m_text.data() + std::size_t(i) * PieceSlot; }
    std::size_t longest() const { return m_longest; }

private:
    ByteBuffer m_text;
    std::vector<std::size_t> m_sizes;
    std::size_t m_longest = 0;
};

using exportdetail::putLiteral;

constexpr char inlineStringHead[] = " t=\"inlineStr\"><is><t xml:space=\"preserve\">";
constexpr char inlineStringTail[] = "</t></is></c>";
constexpr std::size_t inlineStringBound = sizeof inlineStringHead + sizeof inlineStringTail;

// The most that putCellBody writes: a real's inline string text is the longest of the kinds other
// than text.
constexpr exportdetail::CellBounds bodyBounds = {inlineStringBound + exportdetail::RealBound,
                                                 inlineStringBound, 7};
static_assert(exportdetail::xmlTextBound(1) == bodyBounds.textPerUnit);

char *putInlineString(char *o, QStringView text)
{
    o = putLiteral(o, inlineStringHead);
    o = exportdetail::putXmlContent(o, text);
    return putLiteral(o, inlineStringTail);
}

char *putNumber(char *o, double value)
{
    if (std::isfinite(value)) {
        o = putLiteral(o, "><v>");
        o = exportdetail::putReal(o, value);
        return putLiteral(o, "</v></c>");
    }
    // nan and inf are no numbers to a spreadsheet: written as the text the CSV shows, which
    // needs no escaping.
    o = putLiteral(o, inlineStringHead);
    o += realTextChars(value, o);
    return putLiteral(o, inlineStringTail);
}

void appendInlineString(ByteBuffer &out, QStringView text)
{
    char *const at = out.reserve(inlineStringBound + exportdetail::xmlTextBound(text.size()));
    out.commit(std::size_t(putInlineString(at, text) - at));
}

void appendNumber(ByteBuffer &out, double value)
{
    char *const at = out.reserve(bodyBounds.other);
    out.commit(std::size_t(putNumber(at, value) - at));
}

// Everything of a <c> element after its reference, for a kind other than Other, into room for
// bodyBounds.
char *putCellBody(char *o, const QVariant *value, FastKind kind)
{
    switch (kind) {
    case FastKind::None:
    case FastKind::Other:
        return putLiteral(o, "/>");
    case FastKind::Bool:
        return exportdetail::payload<bool>(*value) ? putLiteral(o, " t=\"b\"><v>1</v></c>")
                                                   : putLiteral(o, " t=\"b\"><v>0</v></c>");
    case FastKind::Int:
        o = putLiteral(o, "><v>");
        o = exportdetail::putInteger(o, exportdetail::payload<int>(*value));
        return putLiteral(o, "</v></c>");
    case FastKind::LongLong:
        o = putLiteral(o, "><v>");
        o = exportdetail::putInteger(o, exportdetail::payload<qlonglong>(*value));
        return putLiteral(o, "</v></c>");
    case FastKind::Real:
        return putNumber(o, exportdetail::payload<double>(*value));
    case FastKind::Text: {
        const QString &text = exportdetail::payload<QString>(*value);
        return text.isEmpty() ? putLiteral(o, "/>") : putInlineString(o, text);
    }
    }
    return o;
}

// Everything of a <c> element after its reference.
void appendCellBody(ByteBuffer &out, const QVariant *value)
{
    const FastKind kind = value ? exportdetail::fastKind(*value) : FastKind::None;
    if (kind != FastKind::Other) {
        const std::size_t bound = kind == FastKind::Text
            ? inlineStringBound
                + exportdetail::xmlTextBound(exportdetail::payload<QString>(*value).size())
            : bodyBounds.other;
        char *const at = out.reserve(bound);
        out.commit(std::size_t(putCellBody(at, value, kind) - at));
        return;
    }
    switch (valueKind(*value)) {
    case ValueKind::None:
        out.appendLiteral("/>");
        return;
    case ValueKind::Bool:
        out.appendLiteral(value->toBool() ? " t=\"b\"><v>1</v></c>" : " t=\"b\"><v>0</v></c>");
        return;
    case ValueKind::Integer: {
        const QByteArray digits = textForm(*value).toLatin1();
        out.appendLiteral("><v>");
        out.append(digits.constData(), std::size_t(digits.size()));
        out.appendLiteral("</v></c>");
        return;
    }
    case ValueKind::Real:
        appendNumber(out, value->toDouble());
        return;
    case ValueKind::Text: {
        const QString text = textForm(*value);
        if (text.isEmpty())
            out.appendLiteral("/>");
        else
            appendInlineString(out, text);
        return;
    }
    default:
        appendInlineString(out, textForm(*value));
        return;
    }
}

// Writes one <row>; cellAt(i) gives the value of the i-th cell, or nullptr for none.
template<typename CellAt>
void appendRow(ByteBuffer &out, const CellPrefixes &prefixes, qint64 rownum, qsizetype count,
               CellAt &&cellAt)
{
    const RowNumber number(rownum);
    const std::string_view rowText(number.digits, number.size);
    out.appendLiteral("<row r=\"");
    out.append(rowText.data(), rowText.size());
    out.appendLiteral("\">");
    for (qsizetype i = 0; i < count; ++i) {
        const std::string_view prefix = prefixes[i];
        char *at = out.reserve(prefix.size() + rowText.size() + 1);
        std::memcpy(at, prefix.data(), prefix.size());
        std::memcpy(at + prefix.size(), rowText.data(), rowText.size());
        at[prefix.size() + rowText.size()] = '"';
        out.commit(prefix.size() + rowText.size() + 1);
        appendCellBody(out, cellAt(i));
    }
    out.appendLiteral("</row>");
}

// Writes the <row> of a record through one reservation, or cell by cell when a cell is of a kind
// that fastKind does not decide.
void appendRecordRow(ByteBuffer &out, const CellPrefixes &prefixes, qint64 rownum,
                     const exportdetail::CellLookup &cells, qsizetype count)
{
    const std::size_t bodies = cells.cellsBound(bodyBounds);
    if (bodies == 0) {
        appendRow(out, prefixes, rownum, count, [&](qsizetype i) { return cells.cell(i); });
        return;
    }
    const RowNumber number(rownum);
    // The row's tags, each cell's reference and closing quote, and one slot of slack for the
    // last block copy.
    const std::size_t bound = bodies + 16 + 2 * PieceSlot
        + std::size_t(count) * (prefixes.longest() + number.size + 1);
    char *const start = out.reserve(bound);
    char *o = putLiteral(start, "<row r=\"");
    o = putPiece(o, number.digits, number.size);
    o = putLiteral(o, "\">");
    for (qsizetype i = 0; i < count; ++i) {
        o = putPiece(o, prefixes.slot(i), prefixes[i].size());
        o = putPiece(o, number.digits, number.size);
        *o++ = '"';
        const QVariant *value = cells.cell(i);
        o = putCellBody(o, value, value ? exportdetail::fastKind(*value) : FastKind::None);
    }
    o = putLiteral(o, "</row>");
    out.commit(std::size_t(o - start));
}

void appendHeaderRow(ByteBuffer &out, const CellPrefixes &prefixes, const ExportColumns &columns)
{
    QVariant title;
    appendRow(out, prefixes, 1, columns.size(), [&](qsizetype i) -> const QVariant * {
        if (columns[i].title.isNull())
            return nullptr;
        title = columns[i].title;
        return &title;
    });
}

QString fromBuffer(const ByteBuffer &buffer)
{
    return QString::fromUtf8(buffer.data(), qsizetype(buffer.size()));
}

// ---- the archive ----

// minizip's file operations over the export's target file, so that each failure keeps the
// system's reason and the archive is written where the target file decides.
namespace zipio {

exportdetail::TargetFile &fileOf(voidpf stream)
{
    return *static_cast<exportdetail::TargetFile *>(stream);
}

voidpf ZCALLBACK openFile(voidpf opaque, const void *, int) { return opaque; }

uLong ZCALLBACK readFile(voidpf, voidpf stream, void *, uLong)
{
    fileOf(stream).noteError(EBADF); // the archive is only written
    return 0;
}

// A failed write is answered as done: minizip loses the memory of an entry whose header it
// could not write. The archive looks at the file's error after every call instead, and nothing
// more is written after the first failure.
uLong ZCALLBACK writeFile(voidpf, voidpf stream, const void *data, uLong size)
{
    exportdetail::TargetFile &file = fileOf(stream);
    if (file.lastError() == 0)
        file.writeAll(static_cast<const char *>(data), size);
    return size;
}

ZPOS64_T ZCALLBACK tellFile(voidpf, voidpf stream)
{
    const off_t at = ::lseek(fileOf(stream).descriptor(), 0, SEEK_CUR);
    if (at < 0)
        fileOf(stream).noteError(errno);
    return ZPOS64_T(at);
}

long ZCALLBACK seekFile(voidpf, voidpf stream, ZPOS64_T offset, int origin)
{
    const int whence = origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
        : origin == ZLIB_FILEFUNC_SEEK_END             ? SEEK_END
                                                       : SEEK_SET;
    if (::lseek(fileOf(stream).descriptor(), off_t(offset), whence) < 0) {
        fileOf(stream).noteError(errno);
        return -1;
    }
    return 0;
}

// The target file closes itself when it is committed or discarded.
int ZCALLBACK closeFile(voidpf, voidpf) { return 0; }

int ZCALLBACK fileError(voidpf, voidpf stream) { return fileOf(stream).lastError(); }

} // namespace zipio

class XlsxArchive
{
public:
    explicit XlsxArchive(const QString &path)
        : m_path(path), m_file(path), m_buffer(FlushThreshold * 2)
    {
        zlib_filefunc64_def io = {zipio::openFile, zipio::readFile,  zipio::writeFile,
                                  zipio::tellFile, zipio::seekFile,  zipio::closeFile,
                                  zipio::fileError, &m_file};
        m_zip = zipOpen2_64(nullptr, APPEND_STATUS_CREATE, nullptr, &io);
        if (!m_zip)
            throw FileError(path, systemReason());
    }
    XlsxArchive(const XlsxArchive &) = delete;
    XlsxArchive &operator=(const XlsxArchive &) = delete;
    ~XlsxArchive() { finishAfterError(0); }

    ByteBuffer &buffer() { return m_buffer; }

    void writeWhole(const char *entryName, const char *text, std::size_t size)
    {
        openEntry(entryName, false);
        write(text, size);
        closeEntry();
    }

    // The worksheet may pass 4 GiB, so it is written with ZIP64 sizes.
    void openStreamedEntry(const char *entryName)
    {
        openEntry(entryName, true, true);
        m_deflate = std::make_unique<exportdetail::RawDeflate>(&XlsxArchive::writeCompressed, this);
    }

    void flush()
    {
        if (m_buffer.size() == 0)
            return;
        if (m_deflate)
            checkDeflate(m_deflate->write(m_buffer.data(), m_buffer.size()));
        else
            write(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }
    void flushIfFull()
    {
        if (m_buffer.size() >= FlushThreshold)
            flush();
    }

    void closeEntry()
    {
        if (m_deflate)
            checkDeflate(m_deflate->finish());
        m_entryOpen = false;
        check(closeCurrentEntry());
    }

    void close()
    {
        zipFile zip = m_zip;
        m_zip = nullptr;
        if (zipClose(zip, nullptr) != ZIP_OK || m_file.lastError() != 0) {
            m_failed = true;
            m_file.discard();
            throw FileError(m_path, systemReason());
        }
        m_file.commit();
    }

    // After an error: the target stays as it was. A target written in place (a device, a pipe)
    // still gets the complete rows and a closed archive. A second failure does not hide the
    // first error.
    void finishAfterError(std::size_t completeSize) noexcept
    {
        if (!m_zip)
            return;
        m_buffer.truncate(completeSize);
        if (m_entryOpen && !m_failed && m_file.writesInPlace()) {
            try {
                flush();
                if (m_deflate)
                    checkDeflate(m_deflate->finish());
            } catch (const FileError &) {
            }
        }
        if (m_entryOpen)
            closeCurrentEntry();
        m_entryOpen = false;
        zipClose(m_zip, nullptr);
        m_zip = nullptr;
        m_file.discard();
    }

private:
    QString systemReason() const
    {
        const int error = m_file.lastError();
        return error ? exportdetail::systemReason(error)
                     : QStringLiteral("cannot write the archive");
    }

    void check(int result)
    {
        if (result != ZIP_OK || m_file.lastError() != 0) {
            m_failed = true;
            throw FileError(m_path, systemReason());
        }
    }

    void openEntry(const char *entryName, bool zip64, bool raw = false)
    {
        // A fixed time stamp (1980-01-01 00:00, the first the format can hold): the same rows
        // give the same bytes.
        zip_fileinfo info;
        std::memset(&info, 0, sizeof info);
        info.tmz_date.tm_mday = 1;
        info.tmz_date.tm_year = 1980;
        check(zipOpenNewFileInZip2_64(m_zip, entryName, &info, nullptr, 0, nullptr, 0, nullptr,
                                      Z_DEFLATED, DeflateLevel, raw ? 1 : 0, zip64 ? 1 : 0));
        m_entryOpen = true;
    }

    // A raw entry is given the sizes and checksum of the text that was compressed.
    int closeCurrentEntry()
    {
        if (!m_deflate)
            return zipCloseFileInZip(m_zip);
        const std::unique_ptr<exportdetail::RawDeflate> deflate = std::move(m_deflate);
        return zipCloseFileInZipRaw64(m_zip, deflate->inputSize(), deflate->crc());
    }

    static void writeCompressed(void *archive, const char *data, std::size_t size)
    {
        static_cast<XlsxArchive *>(archive)->write(data, size);
    }

    void checkDeflate(bool ok)
    {
        if (!ok) {
            m_failed = true;
            throw FileError(m_path, QStringLiteral("cannot compress the worksheet"));
        }
    }

    void write(const char *data, std::size_t size)
    {
        while (size > 0) {
            const unsigned chunk = unsigned(std::min<std::size_t>(size, 1u << 30));
            check(zipWriteInFileInZip(m_zip, data, chunk));
            data += chunk;
            size -= chunk;
        }
    }

    QString m_path;
    exportdetail::TargetFile m_file;
    zipFile m_zip = nullptr;
    ByteBuffer m_buffer;
    std::unique_ptr<exportdetail::RawDeflate> m_deflate;
    bool m_entryOpen = false;
    bool m_failed = false;
};

} // namespace

QString _sanitize_sheet_name(const QString &name)
{
    QString cleaned = name;
    for (QChar &c : cleaned) {
        switch (c.unicode()) {
        case u'\\':
        case u'/':
        case u'?':
        case u'*':
        case u'[':
        case u']':
        case u':':
            c = QLatin1Char(' ');
            break;
        default:
            // Readers turn a tab or a line break in the name attribute into a space anyway.
            if (c.unicode() < 0x20)
                c = QLatin1Char(' ');
            break;
        }
    }
    cleaned = trimmed(cleaned);
    // Spreadsheets quote sheet names in formulas with apostrophes, and reject (or rename) a
    // name that begins or ends with one.
    const auto dropTrailingApostrophes = [](QString &text) {
        qsizetype end = text.size();
        while (end > 0 && text.at(end - 1) == QLatin1Char('\''))
            --end;
        text.truncate(end);
    };
    qsizetype begin = 0;
    while (begin < cleaned.size() && cleaned.at(begin) == QLatin1Char('\''))
        ++begin;
    cleaned.remove(0, begin);
    dropTrailingApostrophes(cleaned);
    if (cleaned.isEmpty())
        return QStringLiteral("Sheet1");
    // Keep 31 code points: a surrogate pair counts as one.
    qsizetype units = 0;
    for (int points = 0; units < cleaned.size() && points < 31; ++points)
        units += cleaned.at(units).isHighSurrogate() && units + 1 < cleaned.size()
                && cleaned.at(units + 1).isLowSurrogate() ? 2 : 1;
    cleaned.truncate(units);
    dropTrailingApostrophes(cleaned);
    return cleaned;
}

QString _workbook_xml(const QString &sheet_name)
{
    ByteBuffer out(1024);
    out.appendLiteral(workbookHead);
    exportdetail::appendText(out, sheet_name, TextEscape::XmlAttribute);
    out.appendLiteral(workbookTail);
    return fromBuffer(out);
}

QString _col_letter(qint64 index)
{
    ByteBuffer out(32);
    exportdetail::appendColumnLetters(out, index);
    return fromBuffer(out);
}

QString _row_xml(qint64 rownum, const QVariantList &values)
{
    ByteBuffer out(1024);
    appendRow(out, CellPrefixes(values.size()), rownum, values.size(),
              [&](qsizetype i) { return &values[i]; });
    return fromBuffer(out);
}

QString _cell_xml(const QString &ref, const QVariant &value)
{
    ByteBuffer out(256);
    out.appendLiteral("<c r=\"");
    exportdetail::appendText(out, ref, TextEscape::XmlAttribute);
    out.append('"');
    appendCellBody(out, &value);
    return fromBuffer(out);
}

namespace {

QString withThousands(qint64 number)
{
    return QLocale(QLocale::English).toString(number);
}

ValueError tooManyColumns(qsizetype count, const exportdetail::XlsxLimits &limits)
{
    return ValueError(QStringLiteral("too many columns for an XLSX worksheet: %1 given, at most "
                                     "%2 fit (CSV has no such limit)")
                          .arg(withThousands(count), withThousands(limits.columns)));
}

ValueError tooManyRows(const exportdetail::XlsxLimits &limits)
{
    return ValueError(QStringLiteral("too many rows for an XLSX worksheet: at most %1 data rows "
                                     "fit (CSV has no such limit)")
                          .arg(withThousands(limits.rows - 1)));
}

} // namespace

void export_xlsx(const QString &path, const ExportColumns &columns, RowStream rows,
                 const QString &sheet_name)
{
    exportdetail::export_xlsx_within(exportdetail::XlsxLimits(), path, columns, std::move(rows),
                                     sheet_name);
}

void exportdetail::export_xlsx_within(const XlsxLimits &limits, const QString &path,
                                      const ExportColumns &columns, RowStream rows,
                                      const QString &sheet_name)
{
    if (columns.size() > limits.columns)
        throw tooManyColumns(columns.size(), limits);
    const QString sheetName = _sanitize_sheet_name(sheet_name);
    XlsxArchive archive(path);
    archive.writeWhole("[Content_Types].xml", _CONTENT_TYPES, sizeof(_CONTENT_TYPES) - 1);
    archive.writeWhole("_rels/.rels", _ROOT_RELS, sizeof(_ROOT_RELS) - 1);
    const QByteArray workbook = _workbook_xml(sheetName).toUtf8();
    archive.writeWhole("xl/workbook.xml", workbook.constData(), std::size_t(workbook.size()));
    archive.writeWhole("xl/_rels/workbook.xml.rels", _WORKBOOK_RELS, sizeof(_WORKBOOK_RELS) - 1);

    archive.openStreamedEntry("xl/worksheets/sheet1.xml");
    ByteBuffer &out = archive.buffer();
    std::size_t complete = 0;
    exportdetail::CellLookup cells(columns);
    try {
        out.appendLiteral(worksheetHead);
        const CellPrefixes prefixes(columns.size());
        appendHeaderRow(out, prefixes, columns);
        qint64 rownum = 1;
        exportdetail::forEachRecord(rows, [&](const RowRecord &record) {
            archive.flushIfFull();
            complete = out.size();
            if (++rownum > limits.rows)
                throw tooManyRows(limits);
            cells.setRecord(record);
            appendRecordRow(out, prefixes, rownum, cells, columns.size());
        });
        complete = out.size();
        out.appendLiteral(worksheetTail);
        archive.flush();
        archive.closeEntry();
        archive.close();
    } catch (...) {
        archive.finishAfterError(complete);
        throw;
    }
}

} // namespace corvel
