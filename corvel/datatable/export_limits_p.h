#pragma once
// Internal to the XLSX writer: what one worksheet can hold, as a parameter, so that the checks
// can be tried without writing a million rows.

#include "corvel/datatable/export.h"

namespace corvel::exportdetail {

// Readers refuse, "repair" or silently cut a worksheet beyond these.
struct XlsxLimits
{
    qint64 rows = 1048576; // the header row included
    qint64 columns = 16384;
};

// export_xlsx under the given limits.
void export_xlsx_within(const XlsxLimits &limits, const QString &path, const ExportColumns &columns,
                        RowStream rows, const QString &sheet_name);

} // namespace corvel::exportdetail
