/*
 * Checks user input without touching widgets or shared state, and words the message when a check
 * fails. The sort and group checks look keys up in the caller's list and share unknownKey() for
 * the error text, while exportFilePath() relies on fileTypeSuffix().
 */
#include "demochecks.h"

#include "corvel/values.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

namespace demo {

namespace {

QString unknownKey(const QString &option, const QString &key, const QStringList &keys)
{
    return QStringLiteral("%1: unknown column key %2 (the keys are %3)")
        .arg(option, corvel::quotedText(key), keys.join(QStringLiteral(", ")));
}

} // namespace

QVariant validateQuantity(const QVariant &value)
{
    if (!corvel::isNumber(value) || value.typeId() == QMetaType::Bool)
        return QStringLiteral("qty must be a number");
    const double number = value.toDouble();
    // NaN needs this test, because NaN < 0 is false.
    if (!std::isfinite(number))
        return QStringLiteral("qty must be a finite number");
    if (number < 0)
        return QStringLiteral("qty must not be negative");
    return true;
}

QString parseSortOption(const QString &text, const QStringList &keys, corvel::SortKey &sort)
{
    // The last colon splits the text, so "a:b:desc" means key "a:b", descending.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    const QString key = colon < 0 ? text : text.left(colon);
    const QString direction = colon < 0 ? QStringLiteral("asc") : text.mid(colon + 1);
    if (!keys.contains(key))
        return unknownKey(QStringLiteral("--sort"), key, keys);
    if (direction != QLatin1String("asc") && direction != QLatin1String("desc"))
        return QStringLiteral("--sort: unknown direction %1 (use asc or desc)")
            .arg(corvel::quotedText(direction));
    // Assigned after both checks, so a failed parse leaves the caller's sort as it was.
    sort = corvel::SortKey{key, direction == QLatin1String("asc")};
    return QString();
}

QString checkGroupKeys(const QString &option, const QStringList &given, const QStringList &keys)
{
    if (given.isEmpty())
        return QStringLiteral("%1: no column key given (the keys are %2)")
            .arg(option, keys.join(QStringLiteral(", ")));
    for (const QString &key : given) {
        if (!keys.contains(key))
            return unknownKey(option, key, keys);
    }
    return QString();
}

QString fileTypeSuffix(const QString &nameFilter)
{
    // The first pattern wins: "Images (*.png *.jpg)" gives "png", and "All files (*)" gives an
    // empty text.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.(\\w+)"));
    return pattern.match(nameFilter).captured(1);
}

QString exportFilePath(const QString &path, const QString &selectedFilter)
{
    // An empty path stays empty instead of turning into ".csv".
    if (path.isEmpty() || !QFileInfo(path).suffix().isEmpty())
        return path;
    const QString suffix = fileTypeSuffix(selectedFilter);
    return suffix.isEmpty() ? path : path + QLatin1Char('.') + suffix;
}

} // namespace demo
