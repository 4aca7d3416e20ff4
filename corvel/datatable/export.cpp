/*
 * Picks the CSV or XLSX writer by format name and hands it the row stream; the CSV writer calls
 * _csv_cell for values outside its fast kinds.
 */
#include "corvel/datatable/export.h"

#include "corvel/errors.h"
#include "corvel/values.h"

namespace corvel {

void export_table(const QString &path, const ExportColumns &columns, RowStream rows,
                  const QString &fmt, const QString &sheet_name)
{
    QString format = fmt;
    if (format.isEmpty()) {
        const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
        // Without a dot the whole path is the format: "csv" is written as CSV, while "a.b/report"
        // gives "b/report" and throws below.
        format = dot < 0 ? path : path.mid(dot + 1);
    }
    format = lowerCase(format);
    if (format == QLatin1String("csv")) {
        export_csv(path, columns, std::move(rows));
        return;
    }
    if (format == QLatin1String("xlsx") || format == QLatin1String("xls")) {
        export_xlsx(path, columns, std::move(rows), sheet_name);
        return;
    }
    throw ValueError(QStringLiteral("unsupported export format: %1 (use .csv or .xlsx)")
                         .arg(quotedRepr(QVariant(format))));
}

QVariant _cell_value(const norvane::ColumnDefinition &column, const RowRecord &row)
{
    const QVariant *value = row.find(column.key);
    // Callers cannot tell a missing key from one holding an invalid variant.
    return value ? *value : QVariant();
}

QVariant _csv_cell(const QVariant &value)
{
    switch (valueKind(value)) {
    case ValueKind::None:
        return QStringLiteral("");
    case ValueKind::Bool:
        return value.toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    default:
        // Numbers keep their type here; the CSV writer applies textForm afterwards.
        return value;
    }
}

} // namespace corvel
