#pragma once
// ColumnDefinition: the core library's column object.

#include "corvel/datatable/reducer.h"

#include <QString>
#include <Qt>
#include <optional>

namespace norvane {

struct ColumnDefinition
{
    QString key;
    QString title;
    // "number", "bool", or another type name ("text" by default).
    QString type = QStringLiteral("text");
    std::optional<Qt::Alignment> align;
    // The column's default reducer while grouped, when it has one.
    std::optional<corvel::Reducer> aggregate;

    ColumnDefinition() = default;
    ColumnDefinition(const QString &key, const QString &title = QString(),
                     const QString &type = QStringLiteral("text"),
                     std::optional<Qt::Alignment> align = std::nullopt,
                     std::optional<corvel::Reducer> aggregate = std::nullopt)
        : key(key), title(title.isNull() ? key : title), type(type), align(align),
          aggregate(std::move(aggregate)) {}

    // Right and vertically centred for numbers, centred for booleans, left otherwise.
    Qt::Alignment defaultAlign() const
    {
        if (type == QLatin1String("number"))
            return Qt::AlignRight | Qt::AlignVCenter;
        if (type == QLatin1String("bool"))
            return Qt::AlignCenter;
        return Qt::AlignLeft | Qt::AlignVCenter;
    }
    Qt::Alignment effectiveAlign() const { return align.value_or(defaultAlign()); }
};

} // namespace norvane
