// The CSV writer: records assembled whole in a reusable buffer and written in large batches.

#include "corvel/datatable/export.h"
#include "corvel/datatable/export_target.h"
#include "corvel/datatable/export_text.h"

#include "corvel/errors.h"
#include "corvel/values.h"

namespace corvel {

using exportdetail::ByteBuffer;
using exportdetail::FastKind;
using exportdetail::TextEscape;

namespace {

constexpr std::size_t FlushThreshold = 1 << 18;

class CsvFile
{
public:
    explicit CsvFile(const QString &path) : m_file(path), m_buffer(FlushThreshold * 2) {}

    ByteBuffer &buffer() { return m_buffer; }

    void flush()
    {
        if (m_buffer.size() == 0)
            return;
        if (!m_file.writeAll(m_buffer.data(), m_buffer.size())) {
            m_failed = true;
            throw FileError(m_file.path(), exportdetail::systemReason(m_file.lastError()));
        }
        m_buffer.clear();
    }
    void flushIfFull()
    {
        if (m_buffer.size() >= FlushThreshold)
            flush();
    }

    // After an error: the target stays as it was. A target written in place (a device, a pipe)
    // still gets every record that is complete. A failing write is not retried, and a second
    // write error does not hide the first error.
    void finishAfterError(std::size_t completeSize) noexcept
    {
        m_buffer.truncate(completeSize);
        if (m_file.writesInPlace() && !m_failed) {
            try {
                flush();
            } catch (const FileError &) {
            }
        }
        m_file.discard();
    }

    void close()
    {
        flush();
        m_file.commit();
    }

private:
    exportdetail::TargetFile m_file;
    ByteBuffer m_buffer;
    bool m_failed = false;
};

void appendField(ByteBuffer &out, QStringView text)
{
    exportdetail::appendCsvField(out, text);
}

// Appends the field of value and tells whether its text was empty.
bool appendValue(ByteBuffer &out, const QVariant *value)
{
    if (!value)
        return true;
    switch (exportdetail::fastKind(*value)) {
    case FastKind::None:
        return true;
    case FastKind::Bool:
        if (exportdetail::payload<bool>(*value))
            out.appendLiteral("TRUE");
        else
            out.appendLiteral("FALSE");
        return false;
    case FastKind::Int:
        exportdetail::appendInteger(out, exportdetail::payload<int>(*value));
        return false;
    case FastKind::LongLong:
        exportdetail::appendInteger(out, exportdetail::payload<qlonglong>(*value));
        return false;
    case FastKind::Real:
        exportdetail::appendReal(out, exportdetail::payload<double>(*value));
        return false;
    case FastKind::Text: {
        const QString &text = exportdetail::payload<QString>(*value);
        appendField(out, text);
        return text.isEmpty();
    }
    case FastKind::Other:
        break;
    }
    const QVariant cell = _csv_cell(*value);
    const QString text = textForm(cell);
    appendField(out, text);
    return text.isEmpty();
}

void endRecord(ByteBuffer &out, qsizetype fields, bool lastEmpty)
{
    // A lone empty field would read back as a blank line, which readers skip.
    if (fields == 1 && lastEmpty)
        out.appendLiteral("\"\"");
    out.appendLiteral("\r\n");
}

} // namespace

void export_csv(const QString &path, const ExportColumns &columns, RowStream rows)
{
    CsvFile file(path);
    ByteBuffer &out = file.buffer();
    std::size_t complete = 0;
    exportdetail::CellLookup cells(columns);
    try {
        bool lastEmpty = false;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (i)
                out.append(',');
            appendField(out, columns[i].title);
            lastEmpty = columns[i].title.isEmpty();
        }
        endRecord(out, columns.size(), lastEmpty);
        complete = out.size();
        for (;;) {
            file.flushIfFull();
            complete = out.size();
            const std::optional<RowRecord> record = rows.next();
            if (!record)
                break;
            cells.setRecord(*record);
            for (qsizetype i = 0; i < columns.size(); ++i) {
                if (i)
                    out.append(',');
                lastEmpty = appendValue(out, cells.cell(i));
            }
            endRecord(out, columns.size(), lastEmpty);
        }
        file.close();
    } catch (...) {
        file.finishAfterError(complete);
        throw;
    }
}

} // namespace corvel
