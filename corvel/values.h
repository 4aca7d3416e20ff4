#pragma once
// The value rules that every module uses to print, compare, order, hash and convert cell values.
//
// A cell value is a QVariant: the invalid QVariant (or a std::nullptr_t variant) is none; bool is
// a boolean; every integral type is an integer; double and float are reals; QString is a text;
// QVariantList/QStringList are lists and QVariantMap/QVariantHash maps (neither can be hashed);
// anything else is an "other value" with its QVariant::toString() text and QVariant equality.

#include <QString>
#include <QStringView>
#include <QVariant>
#include <QtGlobal>

#include <limits>

namespace corvel {

using CellValue = QVariant;

enum class ValueKind { None, Bool, Integer, Real, Text, List, Map, Other };

ValueKind valueKind(const QVariant &value);
inline bool isNone(const QVariant &value) { return valueKind(value) == ValueKind::None; }
// Booleans count as numbers wherever values are compared or ordered.
bool isNumber(const QVariant &value);
// Lists and maps cannot be hashed; every other value can.
bool isHashable(const QVariant &value);
// The integer that an integer or a boolean holds, whatever its type (char16_t and char32_t
// included, which QVariant does not convert). An unsigned one above the signed range wraps:
// see isBigUnsigned.
qint64 integerValue(const QVariant &value);
// An unsigned integer above the signed 64-bit range: the one integer that the signed fast paths
// cannot hold. Read it with toULongLong().
inline bool isBigUnsigned(const QVariant &value)
{
    const int type = value.data_ptr().type().id();
    return (type == QMetaType::ULongLong || type == QMetaType::ULong)
        && value.toULongLong() > quint64(std::numeric_limits<qint64>::max());
}

// "None", "True", 12, 2.0, 1e+16, a text itself, a list as [1, 'a'], a map as {'k': 1}.
QString textForm(const QVariant &value);
// The shortest round-trip text of a real laid out as above (2.0, 1e-05, inf, -inf, nan).
QString realText(double value);
// The same into a character buffer of at least RealTextCapacity chars; answers the length.
constexpr int RealTextCapacity = 40;
int realTextChars(double value, char *out);
// A text between quotes with escapes ('abc', "it's", 'a\nb'); other values as their text form.
QString quotedRepr(const QVariant &value);
QString quotedText(QStringView text);
// A class as <class 'name'>.
QString quotedClass(const QString &fullName);

bool valuesEqual(const QVariant &a, const QVariant &b);
// Negative, zero or positive. Throws TypeError for values that cannot be ordered (a text against
// a number, none against anything).
int compareValues(const QVariant &a, const QVariant &b);
// Texts by code point (not by UTF-16 unit).
int compareTexts(QStringView a, QStringView b);

bool isEmptyValue(const QVariant &value);
// The full Unicode lower-case mapping with the final-sigma rule; not case folding.
QString lowerCase(const QString &text);
// Removes Unicode white space at both ends.
QString trimmed(const QString &text);
// Integers unchanged, reals truncated toward zero, integer numerals parsed; else TypeError or
// ValueError (also for a value beyond the signed 64-bit range, an unsigned one among them).
qint64 toInteger(const QVariant &value);

// Equal values hash equally (1, 1.0 and true alike).
size_t valueHash(const QVariant &value, size_t seed = 0);

// Hash and equality functors for standard and Qt containers keyed by values.
struct ValueHasher { size_t operator()(const QVariant &v) const { return valueHash(v); } };
struct ValueEquals { bool operator()(const QVariant &a, const QVariant &b) const { return valuesEqual(a, b); } };

} // namespace corvel
