#pragma once
// The export writers: a stream of records under a list of columns written as a CSV file or as an
// XLSX workbook (an Office Open XML package with one worksheet, written directly into a ZIP
// archive). Both read the rows once, one record at a time, so memory does not grow with the rows.

#include "corvel/rowrecord.h"
#include "corvel/rowstream.h"
#include "norvane/columndefinition.h"

#include <QList>
#include <QString>
#include <QVariant>
#include <QVariantList>

namespace corvel {

using ExportColumns = QList<norvane::ColumnDefinition>;

// Writes rows to path as CSV or XLSX. The format is fmt, or when fmt is empty the text after the
// last "." of path; "csv" (any case) gives CSV, "xlsx" or "xls" the XLSX package. Anything else
// throws ValueError before a file is opened. A file that cannot be opened throws FileError.
// The rows are written to a new file that replaces the target only when the whole export has
// succeeded; after any error the target is as it was (or still absent).
void export_table(const QString &path, const ExportColumns &columns, RowStream rows,
                  const QString &fmt = QString(),
                  const QString &sheet_name = QStringLiteral("Sheet1"));

// UTF-8 without byte-order mark, comma separated, CR LF after every record, a header of titles.
void export_csv(const QString &path, const ExportColumns &columns, RowStream rows);

// One worksheet named after the cleaned sheet_name; row 1 holds the titles. A worksheet holds
// at most 16,384 columns and 1,048,575 data rows: more columns throw ValueError before anything
// is written, a row beyond the last that fits throws ValueError.
void export_xlsx(const QString &path, const ExportColumns &columns, RowStream rows,
                 const QString &sheet_name = QStringLiteral("Sheet1"));

// The raw value that row holds under column.key; none when it has no such key.
QVariant _cell_value(const norvane::ColumnDefinition &column, const RowRecord &row);
// none: the empty text; booleans: "TRUE" or "FALSE"; anything else unchanged.
QVariant _csv_cell(const QVariant &value);

// The sheet name with \ / ? * [ ] : and control characters replaced by spaces, trimmed, without
// apostrophes at either end, "Sheet1" when empty, and cut to 31 characters (an apostrophe that
// the cut leaves at the end is dropped too).
QString _sanitize_sheet_name(const QString &name);
// The text of xl/workbook.xml for an already cleaned sheet name.
QString _workbook_xml(const QString &sheet_name);
// Bijective base 26: 0 gives A, 25 Z, 26 AA, 702 AAA.
QString _col_letter(qint64 index);
// One <row> element with one cell per value.
QString _row_xml(qint64 rownum, const QVariantList &values);
// One <c> element: empty, boolean, number or inline string.
QString _cell_xml(const QString &ref, const QVariant &value);

// The fixed parts of the package, declaration included, and the SpreadsheetML main namespace.
extern const char _CONTENT_TYPES[];
extern const char _ROOT_RELS[];
extern const char _WORKBOOK_RELS[];
extern const char _SHEET_NS[];

} // namespace corvel
