// The XLSX writer: a five-part SpreadsheetML package written straight into a ZIP archive, the
// worksheet streamed into its DEFLATE entry one row at a time.

#include "corvel/datatable/export.h"
#include "corvel/datatable/export_deflate.h"
#include "corvel/datatable/export_text.h"

#include "corvel/errors.h"
#include "corvel/values.h"

#include <QFile>

#include <minizip/zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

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

// The start of each column's cells, "<c r=\"" and the column letters, made once per export;
// a cell reference is then two copies.
class CellPrefixes
{
public:
    explicit CellPrefixes(qsizetype count)
    {
        m_offsets.reserve(std::size_t(count) + 1);
        for (qsizetype i = 0; i < count; ++i) {
            m_offsets.push_back(m_text.size());
            m_text.appendLiteral("<c r=\"");
            exportdetail::appendColumnLetters(m_text, i);
        }
        m_offsets.push_back(m_text.size());
    }
    std::string_view operator[](qsizetype i) const
    {
        return {m_text.data() + m_offsets[std::size_t(i)],
                m_offsets[std::size_t(i) + 1] - m_offsets[std::size_t(i)]};
    }

private:
    ByteBuffer m_text{256};
    std::vector<std::size_t> m_offsets;
};

void appendInlineString(ByteBuffer &out, QStringView text)
{
    out.appendLiteral(" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
    exportdetail::appendText(out, text, TextEscape::XmlContent);
    out.appendLiteral("</t></is></c>");
}

void appendNumber(ByteBuffer &out, double value)
{
    if (std::isfinite(value)) {
        out.appendLiteral("><v>");
        exportdetail::appendReal(out, value);
        out.appendLiteral("</v></c>");
        return;
    }
    // nan and inf are no numbers to a spreadsheet: written as the text the CSV shows.
    char text[RealTextCapacity];
    const int n = realTextChars(value, text);
    appendInlineString(out, QString::fromLatin1(text, n));
}

// Everything of a <c> element after its reference.
void appendCellBody(ByteBuffer &out, const QVariant *value)
{
    const FastKind kind = value ? exportdetail::fastKind(*value) : FastKind::None;
    switch (kind) {
    case FastKind::None:
        out.appendLiteral("/>");
        return;
    case FastKind::Bool:
        if (exportdetail::payload<bool>(*value))
            out.appendLiteral(" t=\"b\"><v>1</v></c>");
        else
            out.appendLiteral(" t=\"b\"><v>0</v></c>");
        return;
    case FastKind::Int:
        out.appendLiteral("><v>");
        exportdetail::appendInteger(out, exportdetail::payload<int>(*value));
        out.appendLiteral("</v></c>");
        return;
    case FastKind::LongLong:
        out.appendLiteral("><v>");
        exportdetail::appendInteger(out, exportdetail::payload<qlonglong>(*value));
        out.appendLiteral("</v></c>");
        return;
    case FastKind::Real:
        appendNumber(out, exportdetail::payload<double>(*value));
        return;
    case FastKind::Text: {
        const QString &text = exportdetail::payload<QString>(*value);
        if (text.isEmpty())
            out.appendLiteral("/>");
        else
            appendInlineString(out, text);
        return;
    }
    case FastKind::Other:
        break;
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
    char rowDigits[24];
    const char *rowEnd = std::to_chars(rowDigits, rowDigits + sizeof rowDigits, rownum).ptr;
    const std::string_view rowText(rowDigits, std::size_t(rowEnd - rowDigits));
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

class XlsxArchive
{
public:
    explicit XlsxArchive(const QString &path) : m_path(path), m_buffer(FlushThreshold * 2)
    {
        const QByteArray name = QFile::encodeName(path);
        errno = 0;
        m_zip = zipOpen64(name.constData(), APPEND_STATUS_CREATE);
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
        errno = 0;
        if (zipClose(zip, nullptr) != ZIP_OK) {
            m_failed = true;
            throw FileError(m_path, systemReason());
        }
    }

    // After an error: keeps the complete rows, closes the entry and the archive; a second
    // failure does not hide the first error.
    void finishAfterError(std::size_t completeSize) noexcept
    {
        if (!m_zip)
            return;
        m_buffer.truncate(completeSize);
        if (m_entryOpen && !m_failed) {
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
    }

private:
    static QString systemReason()
    {
        const int error = errno;
        return error ? QString::fromLocal8Bit(std::strerror(error))
                     : QStringLiteral("cannot write the archive");
    }

    void check(int result)
    {
        if (result != ZIP_OK) {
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
        errno = 0;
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
            errno = 0;
            check(zipWriteInFileInZip(m_zip, data, chunk));
            data += chunk;
            size -= chunk;
        }
    }

    QString m_path;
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
            break;
        }
    }
    cleaned = trimmed(cleaned);
    if (cleaned.isEmpty())
        return QStringLiteral("Sheet1");
    // Keep 31 code points: a surrogate pair counts as one.
    qsizetype units = 0;
    for (int points = 0; units < cleaned.size() && points < 31; ++points)
        units += cleaned.at(units).isHighSurrogate() && units + 1 < cleaned.size()
                && cleaned.at(units + 1).isLowSurrogate() ? 2 : 1;
    cleaned.truncate(units);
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

void export_xlsx(const QString &path, const ExportColumns &columns, RowStream rows,
                 const QString &sheet_name)
{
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
        for (qint64 rownum = 2;; ++rownum) {
            archive.flushIfFull();
            complete = out.size();
            const std::optional<RowRecord> record = rows.next();
            if (!record)
                break;
            cells.setRecord(*record);
            appendRow(out, prefixes, rownum, columns.size(),
                      [&](qsizetype i) { return cells.cell(i); });
        }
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
