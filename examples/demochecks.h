#pragma once
// What the demos check in what a user gives them: an edited quantity, the column keys of
// command-line options and the name of an export file. Each check answers a message for the
// user, empty when the input is fine.

#include "corvel/datatable/provider.h"

#include <QString>
#include <QStringList>
#include <QVariant>

namespace demo {

// The qty column's validator (see VirtualDataTableModel::Validator): true for a finite number of
// at least 0, else the reason. A text that is no number reaches it as that text, and a boolean
// is no quantity.
QVariant validateQuantity(const QVariant &value);

// A --sort value, "KEY", "KEY:asc" or "KEY:desc", with KEY one of keys. On success sort is set.
QString parseSortOption(const QString &text, const QStringList &keys, corvel::SortKey &sort);

// Group keys of option (its name, as in "--group"): each one of keys, at least one.
QString checkGroupKeys(const QString &option, const QStringList &given, const QStringList &keys);

// The suffix of a save dialog's file type, "csv" for "CSV files (*.csv)"; empty for none.
QString fileTypeSuffix(const QString &nameFilter);

// The path to export to from a save dialog's answer: the suffix of the chosen file type
// ("CSV files (*.csv)") is added when the file name has none, since the format follows the
// file name.
QString exportFilePath(const QString &path, const QString &selectedFilter);

} // namespace demo
