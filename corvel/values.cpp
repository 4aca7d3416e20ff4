/*
 * Gives variants the behaviour of Python values: truth, equality, order, hashing, conversion to
 * integers and printed text. The public functions first sort a variant into a ValueKind and then
 * branch on it, so different C++ types of one kind act alike. Numbers of all widths, booleans
 * included, meet in one exact comparison, and valueHash follows the same rules so that equal
 * values hash equally. Lists and maps are brought to one container type and handled by recursion.
 * The functions keep no state between calls; misuse is reported by throwing TypeError or
 * ValueError.
 */
#include "corvel/values.h"

#include "corvel/errors.h"

#include <QChar>
#include <QHash>
#include <QMetaType>
#include <QVariantHash>
#include <QVariantList>
#include <QVariantMap>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace corvel {

// Character types such as Char16 count as integers, not as text. A type not listed here becomes
// Other and is left to QVariant's own comparison and conversion.
ValueKind valueKind(const QVariant &value)
{
    // An invalid variant has no type to switch on and would end up as Other, so it is caught first
    // and joins Nullptr as None.
    if (!value.isValid())
        return ValueKind::None;
    switch (value.typeId()) {
    case QMetaType::Nullptr:
        return ValueKind::None;
    case QMetaType::Bool:
        return ValueKind::Bool;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Char16:
    case QMetaType::Char32:
        return ValueKind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return ValueKind::Real;
    case QMetaType::QString:
        return ValueKind::Text;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return ValueKind::List;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return ValueKind::Map;
    default:
        return ValueKind::Other;
    }
}

// Booleans are numbers here, which is what lets true equal 1 and sort between 0 and 2.
bool isNumber(const QVariant &value)
{
    const ValueKind kind = valueKind(value);
    return kind == ValueKind::Bool || kind == ValueKind::Integer || kind == ValueKind::Real;
}

// Looks only at the kind of the value itself. valueHash does not enforce this: it still computes a
// hash for lists and maps.
bool isHashable(const QVariant &value)
{
    const ValueKind kind = valueKind(value);
    return kind != ValueKind::List && kind != ValueKind::Map;
}

// Expects a Bool or Integer kind. An unsigned value above the signed range does not fit the
// result, so callers that may meet one test isBigUnsigned() first.
qint64 integerValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return *static_cast<const bool *>(value.constData()) ? 1 : 0;
    // QVariant converts neither to a number: toLongLong() answers 0 for them.
    case QMetaType::Char16:
        return *static_cast<const char16_t *>(value.constData());
    case QMetaType::Char32:
        return *static_cast<const char32_t *>(value.constData());
    default:
        return value.toLongLong();
    }
}

namespace {

// Turns both list types into a QVariantList, so that a QStringList and a QVariantList with the
// same texts print, compare and hash alike.
QVariantList listOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QStringList) {
        QVariantList out;
        for (const QString &s : value.toStringList())
            out.append(s);
        return out;
    }
    return value.toList();
}

// Maps keep their keys as texts; a QVariantHash is read through a sorted QVariantMap so that both
// print the same way.
QVariantMap mapOf(const QVariant &value)
{
    if (value.typeId() == QMetaType::QVariantHash) {
        QVariantMap out;
        const QVariantHash hash = value.toHash();
        for (auto it = hash.begin(); it != hash.end(); ++it)
            out.insert(it.key(), it.value());
        return out;
    }
    return value.toMap();
}

// Exact comparison of an integer with a real, as a dynamic language compares them.
int compareIntReal(qint64 i, double d)
{
    // The result 2 stands beside -1, 0 and 1 for "no order", and callers must check for it before
    // they use the sign.
    if (std::isnan(d))
        return 2; // unordered
    constexpr double two63 = 9223372036854775808.0;
    // Both range checks must come before the cast to qint64 below, which is undefined for a real
    // outside the range. Exactly -2^63 passes, since it fits.
    if (d >= two63)
        return -1;
    if (d < -two63)
        return 1;
    // Whole parts are compared as integers because turning i into a double could round it:
    // 9007199254740993 would become 9007199254740992 and wrongly equal that real.
    const double t = std::trunc(d);
    const qint64 ti = qint64(t);
    if (i != ti)
        return i < ti ? -1 : 1;
    // With equal whole parts the fraction decides, and it carries the sign of d. For 3 against 3.5
    // it is 0.5, so the integer is smaller; for -3 against -3.5 it is -0.5, so the integer is
    // larger.
    const double frac = d - t;
    if (frac > 0)
        return -1;
    if (frac < 0)
        return 1;
    return 0;
}

// The same for an unsigned integer above the signed range (every real from 2^63 up is integral).
int compareBigUnsignedReal(quint64 u, double d)
{
    if (std::isnan(d))
        return 2;
    constexpr double two63 = 9223372036854775808.0;
    constexpr double two64 = 18446744073709551616.0;
    if (d >= two64)
        return -1;
    // Holds only because u is at least 2^63 by precondition. Together with the check above it also
    // keeps the cast to quint64 in range.
    if (d < two63)
        return 1;
    const quint64 du = quint64(d);
    return u < du ? -1 : (u > du ? 1 : 0);
}

// An integer (or boolean) against a real.
int compareIntegerReal(const QVariant &integer, double d)
{
    if (isBigUnsigned(integer))
        return compareBigUnsignedReal(integer.toULongLong(), d);
    return compareIntReal(integerValue(integer), d);
}

// Numeric comparison of two numbers (booleans included); 2 when unordered (NaN).
int compareNumbers(const QVariant &a, const QVariant &b)
{
    // Integers are compared as integers, reals as reals, and only a mixed pair goes through the
    // integer-against-real functions, so no integer is rounded on the way.
    const bool aReal = valueKind(a) == ValueKind::Real;
    const bool bReal = valueKind(b) == ValueKind::Real;
    if (!aReal && !bReal) {
        const bool aBig = isBigUnsigned(a), bBig = isBigUnsigned(b);
        if (aBig || bBig) {
            // A big unsigned exceeds every signed integer.
            if (aBig != bBig)
                return aBig ? 1 : -1;
            // Both are above the signed range here, so they must be read as unsigned.
            const quint64 x = a.toULongLong(), y = b.toULongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const qint64 x = integerValue(a), y = integerValue(b);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (aReal && bReal) {
        const double x = a.toDouble(), y = b.toDouble();
        if (std::isnan(x) || std::isnan(y))
            return 2;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (aReal) {
        const int c = compareIntegerReal(b, a.toDouble());
        // The operands were passed in swapped order, so the sign is turned round: for 2.5 against
        // 2, the call answers -1 and the result is 1. The 2 for NaN has no sign and must pass
        // unchanged.
        return c == 2 ? 2 : -c;
    }
    return compareIntegerReal(a, b.toDouble());
}

// Kept apart from the hash of the signed integer with the same bits.
size_t bigUnsignedHash(quint64 value, size_t seed)
{
    // The altered seed separates, for example, 2^64-1 from -1, which share all their bits but are
    // not equal.
    return qHash(value, seed ^ 0x756e7369676e6564ull);
}

// The type's name as Python would give it in an error message; a value of kind Other has no such
// name and shows its Qt type name.
QString typeName(const QVariant &value)
{
    switch (valueKind(value)) {
    case ValueKind::None: return QStringLiteral("NoneType");
    case ValueKind::Bool: return QStringLiteral("bool");
    case ValueKind::Integer: return QStringLiteral("int");
    case ValueKind::Real: return QStringLiteral("float");
    case ValueKind::Text: return QStringLiteral("str");
    case ValueKind::List: return QStringLiteral("list");
    case ValueKind::Map: return QStringLiteral("dict");
    case ValueKind::Other: break;
    }
    return QString::fromLatin1(value.typeName());
}

// The message speaks of '<' whichever way the caller meant to compare, with the operands in the
// order they were given.
[[noreturn]] void throwUnorderable(const QVariant &a, const QVariant &b)
{
    throw TypeError(QStringLiteral("'<' not supported between instances of '%1' and '%2'")
                        .arg(typeName(a), typeName(b)));
}

bool isPrintable(char32_t cp)
{
    // The plain space has a separator category too, so it must be let through before the switch.
    // Other spaces, such as U+00A0, are refused and get escaped.
    if (cp == U' ')
        return true;
    switch (QChar::category(cp)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Space:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return true;
    }
}

// Writes exactly the given number of digits, highest first, with leading zeros. For 0x7F and two
// digits, shift 4 gives 7 and shift 0 gives f, hence \x7f.
void appendHex(QString &out, char prefix, char32_t cp, int digits)
{
    static const char hex[] = "0123456789abcdef";
    out += QLatin1Char('\\');
    out += QLatin1Char(prefix);
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += QLatin1Char(hex[(cp >> shift) & 0xF]);
}

// Unicode case properties used by the final-sigma rule.
bool isCased(char32_t cp)
{
    const QChar::Category c = QChar::category(cp);
    return c == QChar::Letter_Lowercase || c == QChar::Letter_Uppercase
        || c == QChar::Letter_Titlecase;
}

// Characters that the final-sigma search looks through as if they were absent. The categories
// cover most of them; punctuation such as the apostrophe and the full stop is listed by code.
bool isCaseIgnorable(char32_t cp)
{
    switch (QChar::category(cp)) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
    case QChar::Letter_Modifier:
    case QChar::Symbol_Modifier:
        return true;
    default:
        break;
    }
    switch (cp) {
    case 0x0027: case 0x002E: case 0x003A: case 0x00AD: case 0x00B7: case 0x0387:
    case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
    case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
        return true;
    default:
        return false;
    }
}

// Joins surrogate pairs into one code point each. An unpaired surrogate is kept as its own
// element, so no part of the text is lost.
QList<char32_t> codePoints(const QString &text)
{
    QList<char32_t> out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            out.append(QChar::surrogateToUcs4(c, text.at(i + 1)));
            ++i;
        } else {
            out.append(c.unicode());
        }
    }
    return out;
}

// Python-style integer numeral: optional white space, a sign, digits with single underscores
// between them.
std::optional<qint64> parseIntegerNumeral(const QString &raw)
{
    // An empty result means the text is no numeral at all, while a well-formed numeral that is too
    // large throws. toInteger relies on this to give each case its own message.
    const QString text = trimmed(raw);
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i >= text.size())
        return std::nullopt;
    quint64 magnitude = 0;
    bool lastDigit = false;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'_') {
            // An underscore needs a digit right before it, and the check after the loop needs one
            // at the end. So 1_000 is read as 1000, while _1, 1__0 and 1_ are refused.
            if (!lastDigit)
                return std::nullopt;
            lastDigit = false;
            continue;
        }
        // Decimal digits of other scripts count with their value. The isDigit() test refuses signs
        // such as a superscript two, which are not decimal digits.
        const int digit = c.digitValue();
        if (digit < 0 || !c.isDigit())
            return std::nullopt;
        // Tests before multiplying, so magnitude cannot wrap: after 1844674407370955161 a 5 still
        // fits and a 6 does not. Reading goes on after an overflow, because a later bad character
        // must still make the text no numeral instead of an error about its range.
        if (magnitude > (std::numeric_limits<quint64>::max() - quint64(digit)) / 10)
            overflow = true;
        else
            magnitude = magnitude * 10 + quint64(digit);
        lastDigit = true;
    }
    if (!lastDigit)
        return std::nullopt;
    // The negative side reaches one further: -9223372036854775808 is accepted, the same digits
    // without the sign are not.
    const quint64 limit = negative ? quint64(std::numeric_limits<qint64>::max()) + 1
                                   : quint64(std::numeric_limits<qint64>::max());
    if (overflow || magnitude > limit)
        throw ValueError(QStringLiteral("integer numeral out of the 64-bit range: %1")
                             .arg(quotedText(raw)));
    // Negated while unsigned, since 2^63 has no positive qint64 to negate; 0 - 2^63 keeps the bits
    // that read as the lowest qint64.
    return negative ? qint64(0 - magnitude) : qint64(magnitude);
}

} // namespace

// Writes the text without a terminating zero and returns its length. The caller provides the room;
// the longest result has 24 characters: a sign, 17 digits, a point and an exponent such as e-308.
int realTextChars(double value, char *out)
{
    auto put = [out](const char *text) {
        const int n = int(std::strlen(text));
        std::memcpy(out, text, size_t(n));
        return n;
    };
    if (std::isnan(value))
        return put("nan");
    if (std::isinf(value))
        return put(value > 0 ? "inf" : "-inf");
    // Zero equals its negative in comparisons, so only signbit() can tell which of the two to
    // print.
    if (value == 0)
        return put(std::signbit(value) ? "-0.0" : "0.0");

    // Shortest round-trip digits in scientific form: d.ddddde[+-]xx
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
    const char *end = res.ptr;
    const char *p = buf;
    bool negative = false;
    if (*p == '-') {
        negative = true;
        ++p;
    }
    const char *e = static_cast<const char *>(std::memchr(p, 'e', size_t(end - p)));
    char digits[32];
    int nd = 0;
    // Gathers the digits without the point. 1234.5 arrives as 1.2345e+03 and leaves the digits
    // 12345 with exponent 3, from which each layout below is built.
    for (const char *q = p; q < e; ++q) {
        if (*q != '.')
            digits[nd++] = *q;
    }
    int exponent = 0;
    // from_chars accepts a minus but no plus, so a plus is stepped over.
    std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), end, exponent);

    int n = 0;
    if (negative)
        out[n++] = '-';
    // Plain notation covers exponents -4 to 15: 0.0001 and 1000000000000000.0 stay plain, while
    // 0.00001 becomes 1e-05 and 10^16 becomes 1e+16.
    if (exponent < -4 || exponent >= 16) {
        out[n++] = digits[0];
        if (nd > 1) {
            out[n++] = '.';
            for (int i = 1; i < nd; ++i)
                out[n++] = digits[i];
        }
        out[n++] = 'e';
        out[n++] = exponent < 0 ? '-' : '+';
        const int mag = exponent < 0 ? -exponent : exponent;
        // The exponent has at least two digits, and to_chars does not pad.
        if (mag < 10)
            out[n++] = '0';
        n += int(std::to_chars(out + n, out + 8 + n, mag).ptr - (out + n));
    } else if (exponent < 0) {
        out[n++] = '0';
        out[n++] = '.';
        // Zeros between the point and the first digit: 0.00012 has digits 12 and exponent -4, so
        // three zeros are written before them.
        for (int i = 0; i < -exponent - 1; ++i)
            out[n++] = '0';
        for (int i = 0; i < nd; ++i)
            out[n++] = digits[i];
    } else {
        // The whole part takes exponent + 1 digits, filled up with zeros when the digits run out:
        // 100 has the single digit 1 and exponent 2. The point and at least one digit always
        // follow, so that 100.0 cannot be mistaken for an integer.
        for (int i = 0; i <= exponent; ++i)
            out[n++] = i < nd ? digits[i] : '0';
        out[n++] = '.';
        if (nd > exponent + 1) {
            for (int i = exponent + 1; i < nd; ++i)
                out[n++] = digits[i];
        } else {
            out[n++] = '0';
        }
    }
    return n;
}

QString realText(double value)
{
    char out[RealTextCapacity];
    return QString::fromLatin1(out, realTextChars(value, out));
}

// The text as Python's str() gives it. A text comes back bare at the top level but quoted inside a
// list or map, because elements go through quotedRepr, which calls back here for everything that
// is not text.
QString textForm(const QVariant &value)
{
    switch (valueKind(value)) {
    case ValueKind::None:
        return QStringLiteral("None");
    case ValueKind::Bool:
        return value.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case ValueKind::Integer:
        // Read as unsigned, since these types can hold values that integerValue() cannot return.
        // The narrower unsigned types fit a qint64.
        if (value.typeId() == QMetaType::ULongLong || value.typeId() == QMetaType::ULong)
            return QString::number(value.toULongLong());
        return QString::number(integerValue(value));
    case ValueKind::Real:
        return realText(value.toDouble());
    case ValueKind::Text:
        return value.toString();
    case ValueKind::List: {
        QString out = QStringLiteral("[");
        const QVariantList items = listOf(value);
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (i)
                out += QStringLiteral(", ");
            out += quotedRepr(items[i]);
        }
        return out + QLatin1Char(']');
    }
    case ValueKind::Map: {
        QString out = QStringLiteral("{");
        // mapOf gives the entries in key order, so equal maps print the same whatever order a hash
        // kept them in.
        const QVariantMap map = mapOf(value);
        bool first = true;
        for (auto it = map.begin(); it != map.end(); ++it) {
            if (!first)
                out += QStringLiteral(", ");
            first = false;
            out += quotedText(it.key()) + QStringLiteral(": ") + quotedRepr(it.value());
        }
        return out + QLatin1Char('}');
    }
    case ValueKind::Other:
        break;
    }
    // Other kinds print as QVariant converts them, which is an empty text for a type it cannot
    // convert.
    return value.toString();
}

QString quotedText(QStringView text)
{
    const bool hasSingle = text.contains(u'\'');
    const bool hasDouble = text.contains(u'"');
    // Double quotes are used only when they save escaping: it's is wrapped in double quotes, while
    // a text with both kinds of quote is wrapped in single ones and has its single quotes escaped.
    const QChar quote = (hasSingle && !hasDouble) ? QChar(u'"') : QChar(u'\'');
    QString out;
    out.reserve(text.size() + 2);
    out += quote;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        char32_t cp = c.unicode();
        qsizetype width = 1;
        // A surrogate pair is judged as one character, and width makes the loop step over both
        // halves. An unpaired surrogate stays alone, is not printable and gets escaped.
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(c, text.at(i + 1));
            width = 2;
        }
        if (cp == u'\\') {
            out += QStringLiteral("\\\\");
        } else if (cp == quote.unicode()) {
            out += QLatin1Char('\\');
            out += quote;
        } else if (cp == u'\n') {
            out += QStringLiteral("\\n");
        } else if (cp == u'\r') {
            out += QStringLiteral("\\r");
        } else if (cp == u'\t') {
            out += QStringLiteral("\\t");
        } else if (cp < 0x80 ? (cp < 0x20 || cp == 0x7F) : !isPrintable(cp)) {
            if (cp < 0x100)
                appendHex(out, 'x', cp, 2);
            else if (cp < 0x10000)
                appendHex(out, 'u', cp, 4);
            else
                appendHex(out, 'U', cp, 8);
        } else {
            out += text.mid(i, width);
        }
        i += width - 1;
    }
    out += quote;
    return out;
}

QString quotedClass(const QString &fullName)
{
    return QStringLiteral("<class '%1'>").arg(fullName);
}

// The text as Python's repr() gives it, which differs from textForm only for texts.
QString quotedRepr(const QVariant &value)
{
    if (valueKind(value) == ValueKind::Text)
        return quotedText(value.toString());
    return textForm(value);
}

bool valuesEqual(const QVariant &a, const QVariant &b)
{
    const ValueKind ka = valueKind(a), kb = valueKind(b);
    const bool na = ka == ValueKind::Bool || ka == ValueKind::Integer || ka == ValueKind::Real;
    const bool nb = kb == ValueKind::Bool || kb == ValueKind::Integer || kb == ValueKind::Real;
    // A number equals only another number, compared by value whatever the types: true, 1 and 1.0
    // are all equal. NaN yields 2 and so does not even equal itself.
    if (na || nb)
        return na && nb && compareNumbers(a, b) == 0;
    if (ka != kb)
        return false;
    switch (ka) {
    case ValueKind::None:
        return true;
    case ValueKind::Text:
        return a.toString() == b.toString();
    case ValueKind::List: {
        const QVariantList x = listOf(a), y = listOf(b);
        if (x.size() != y.size())
            return false;
        for (qsizetype i = 0; i < x.size(); ++i) {
            if (!valuesEqual(x[i], y[i]))
                return false;
        }
        return true;
    }
    case ValueKind::Map: {
        const QVariantMap x = mapOf(a), y = mapOf(b);
        // With equal sizes, finding each key of x in y is enough to show that the two have the
        // same keys.
        if (x.size() != y.size())
            return false;
        for (auto it = x.begin(); it != x.end(); ++it) {
            const auto other = y.find(it.key());
            if (other == y.end() || !valuesEqual(it.value(), other.value()))
                return false;
        }
        return true;
    }
    case ValueKind::Other:
        // Requires the same type first, so two Other values of different types are unequal
        // whatever QVariant's own comparison would say.
        return a.metaType() == b.metaType() && a == b;
    default:
        return false;
    }
}

int compareTexts(QStringView a, QStringView b)
{
    // UTF-16 order differs from code-point order only where a surrogate meets a unit from
    // U+E000 up; shift the units so that both orders agree.
    const qsizetype n = qMin(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x == y)
            continue;
        // Units from U+E000 up move down to start at 0xD800, and surrogates move up to start at
        // 0xF800. U+FF21 becomes 0xF721 and the lead unit 0xD83D becomes 0xF83D, so the character
        // beyond U+FFFF sorts last, as its code point demands.
        if (x >= 0xD800)
            x = x >= 0xE000 ? char16_t(x - 0x800) : char16_t(x + 0x2000);
        if (y >= 0xD800)
            y = y >= 0xE000 ? char16_t(y - 0x800) : char16_t(y + 0x2000);
        return x < y ? -1 : 1;
    }
    // Where one text begins the other, the shorter comes first: ab before abc.
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

// Orders numbers with numbers, texts with texts, lists with lists and Other values of one type;
// every other pair throws, two None values or two maps included. A result of 0 means neither is
// smaller, which is not the same as valuesEqual: NaN gives 0 against any number.
int compareValues(const QVariant &a, const QVariant &b)
{
    const ValueKind ka = valueKind(a), kb = valueKind(b);
    const bool na = ka == ValueKind::Bool || ka == ValueKind::Integer || ka == ValueKind::Real;
    const bool nb = kb == ValueKind::Bool || kb == ValueKind::Integer || kb == ValueKind::Real;
    if (na && nb) {
        const int c = compareNumbers(a, b);
        return c == 2 ? 0 : c; // NaN is neither smaller nor larger
    }
    if (ka == ValueKind::Text && kb == ValueKind::Text)
        return compareTexts(a.toString(), b.toString());
    if (ka == ValueKind::List && kb == ValueKind::List) {
        const QVariantList x = listOf(a), y = listOf(b);
        const qsizetype n = qMin(x.size(), y.size());
        for (qsizetype i = 0; i < n; ++i) {
            // Equality is tested first because equal elements may have no order. In [None, 1]
            // against [None, 2] the None pair is passed over and 1 against 2 decides; comparing
            // the None values would throw.
            if (!valuesEqual(x[i], y[i]))
                return compareValues(x[i], y[i]);
        }
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    if (ka == ValueKind::Other && kb == ValueKind::Other && a.metaType() == b.metaType()) {
        // A result of Unordered matches none of the tests below and ends in the exception.
        const auto order = QVariant::compare(a, b);
        if (order == QPartialOrdering::Less)
            return -1;
        if (order == QPartialOrdering::Greater)
            return 1;
        if (order == QPartialOrdering::Equivalent)
            return 0;
    }
    throwUnorderable(a, b);
}

// The opposite of Python's truth test: None, false, zero and empty texts, lists and maps are
// empty. NaN is not, and neither is a value of kind Other.
bool isEmptyValue(const QVariant &value)
{
    switch (valueKind(value)) {
    case ValueKind::None:
        return true;
    case ValueKind::Bool:
        return !value.toBool();
    case ValueKind::Integer:
        return integerValue(value) == 0;
    case ValueKind::Real:
        return value.toDouble() == 0.0;
    case ValueKind::Text:
        return value.toString().isEmpty();
    case ValueKind::List:
        return listOf(value).isEmpty();
    case ValueKind::Map:
        // Asks each map type directly, which spares building the sorted copy that mapOf would make
        // of a hash.
        return value.typeId() == QMetaType::QVariantHash ? value.toHash().isEmpty()
                                                         : value.toMap().isEmpty();
    case ValueKind::Other:
        break;
    }
    return false;
}

// Texts without a capital sigma take the direct way through toLower(). The rest are lowered one
// code point at a time, since a sigma's small form depends on its neighbours.
QString lowerCase(const QString &text)
{
    constexpr char16_t capitalSigma = 0x03A3;
    if (!text.contains(QChar(capitalSigma)))
        return text.toLower();
    // Final sigma: a capital sigma preceded by a cased letter and not followed by one (case-
    // ignorable characters skipped on both sides) becomes the final small sigma.
    const QList<char32_t> cps = codePoints(text);
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < cps.size(); ++i) {
        const char32_t cp = cps[i];
        if (cp != capitalSigma) {
            const QString one = cp > 0xFFFF ? QString::fromUcs4(&cp, 1) : QString(QChar(char16_t(cp)));
            out += one.toLower();
            continue;
        }
        bool before = false;
        // The nearest character that is not case-ignorable decides, and reaching the start of the
        // text leaves before false. A sigma standing alone therefore gets the ordinary small form.
        for (qsizetype j = i - 1; j >= 0; --j) {
            if (isCaseIgnorable(cps[j]))
                continue;
            before = isCased(cps[j]);
            break;
        }
        bool after = false;
        for (qsizetype j = i + 1; j < cps.size(); ++j) {
            if (isCaseIgnorable(cps[j]))
                continue;
            after = isCased(cps[j]);
            break;
        }
        // In ΑΣ. the Α before is cased and only an ignorable full stop follows, so the sigma takes
        // its final form U+03C2; in ΣΑ it takes U+03C3.
        out += QChar(char16_t(before && !after ? 0x03C2 : 0x03C3));
    }
    return out;
}

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// Converts as Python's int() does, but limited to the signed 64-bit range: a value outside it
// throws ValueError and is never wrapped. Kinds that are neither numbers nor texts throw
// TypeError.
qint64 toInteger(const QVariant &value)
{
    switch (valueKind(value)) {
    case ValueKind::Bool:
    case ValueKind::Integer:
        if (isBigUnsigned(value))
            throw ValueError(QStringLiteral("integer out of the signed 64-bit range: %1")
                                 .arg(value.toULongLong()));
        return integerValue(value);
    case ValueKind::Real: {
        const double d = value.toDouble();
        if (std::isnan(d))
            throw ValueError(QStringLiteral("cannot convert float NaN to integer"));
        if (std::isinf(d))
            throw ValueError(QStringLiteral("cannot convert float infinity to integer"));
        // The fraction is dropped towards zero, so 3.9 gives 3 and -3.9 gives -3. The range is
        // checked on the truncated value before the cast, with -2^63 allowed and 2^63 refused.
        const double t = std::trunc(d);
        if (t >= 9223372036854775808.0 || t < -9223372036854775808.0)
            throw ValueError(QStringLiteral("real out of the 64-bit integer range: %1").arg(realText(d)));
        return qint64(t);
    }
    case ValueKind::Text: {
        const QString text = value.toString();
        if (const auto parsed = parseIntegerNumeral(text))
            return *parsed;
        throw ValueError(QStringLiteral("invalid literal for int() with base 10: %1").arg(quotedText(text)));
    }
    default:
        break;
    }
    throw TypeError(QStringLiteral("int() argument must be a string or a real number, not '%1'")
                        .arg(typeName(value)));
}

// Values that valuesEqual calls equal must get the same hash for the same seed. A change to
// equality in one function therefore needs a matching change in the other.
size_t valueHash(const QVariant &value, size_t seed)
{
    switch (valueKind(value)) {
    case ValueKind::None:
        return qHash(quintptr(0x6e6f6e65), seed);
    case ValueKind::Bool:
    case ValueKind::Integer:
        if (isBigUnsigned(value))
            return bigUnsignedHash(value.toULongLong(), seed);
        return qHash(integerValue(value), seed);
    case ValueKind::Real: {
        const double d = value.toDouble();
        const double t = std::trunc(d);
        // A whole real is hashed as the integer it equals, so 1.0, 1 and true agree, and -0.0
        // agrees with 0. NaN fails t == d and the infinities fail the range checks, so they are
        // hashed as reals.
        if (t == d && t >= -9223372036854775808.0 && t < 9223372036854775808.0)
            return qHash(qint64(t), seed);
        if (t == d && t >= 9223372036854775808.0 && t < 18446744073709551616.0)
            return bigUnsignedHash(quint64(t), seed); // equals that unsigned integer
        return qHash(d, seed);
    }
    case ValueKind::Text:
        return qHash(value.toString(), seed);
    case ValueKind::List: {
        // Each element's hash seeds the next, so order matters: [1, 2] and [2, 1] are hashed along
        // different paths.
        size_t h = seed ^ 0x9e3779b9u;
        for (const QVariant &item : listOf(value))
            h = valueHash(item, h * 31 + 7);
        return h;
    }
    case ValueKind::Map: {
        size_t h = seed;
        // The chain below depends on order, so the entries must come sorted; otherwise two equal
        // hashes could differ in the result through their internal order alone.
        const QVariantMap map = mapOf(value);
        for (auto it = map.begin(); it != map.end(); ++it)
            h = valueHash(it.value(), qHash(it.key(), h));
        return h;
    }
    case ValueKind::Other:
        break;
    }
    // The type goes into the seed because equality requires the same type. Different values with
    // the same text share a hash, which valuesEqual then tells apart.
    return qHash(value.toString(), qHash(value.metaType().id(), seed));
}

} // namespace corvel
