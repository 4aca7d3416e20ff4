#include "corvel/datatable/export_text.h"

#include "corvel/values.h"

#include <charconv>
#include <cmath>

namespace corvel::exportdetail {

ByteBuffer::ByteBuffer(std::size_t capacity)
    : m_data(new char[capacity]), m_capacity(capacity)
{
}

void ByteBuffer::grow(std::size_t n)
{
    std::size_t capacity = m_capacity ? m_capacity : 64;
    while (capacity - m_size < n)
        capacity *= 2;
    std::unique_ptr<char[]> data(new char[capacity]);
    if (m_size)
        std::memcpy(data.get(), m_data.get(), m_size);
    m_data = std::move(data);
    m_capacity = capacity;
}

namespace {

constexpr double powersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000};

// nearbyint for 0 <= value < 2^52 (here below 1e15): adding 2^52 leaves no bits below the unit,
// so the sum is rounded as nearbyint rounds. Inline, where nearbyint is a library call without
// SSE4.1; IEEE arithmetic keeps the compiler from folding the sum away.
inline double roundToInteger(double value)
{
    constexpr double shift = 4503599627370496.0; // 2^52
    return (value + shift) - shift;
}

// The common reals (prices, quantities, measures with a few decimals) without the general
// shortest-digits search. m / 10^k is a correctly rounded division, exactly as reading the text
// back is, so it tells whether the text reads back as value; the first k that does gives the
// fewest digits. In this range two texts with k decimals cannot read back as the same number.
// Answers 0 when value is not such a number.
int simpleRealChars(double value, char *out)
{
    const double magnitude = std::fabs(value);
    if (!(magnitude >= 1e-4 && magnitude < 1e9))
        return 0;
    for (int k = 0; k < 7; ++k) {
        const double scaled = roundToInteger(magnitude * powersOfTen[k]);
        if (scaled / powersOfTen[k] != magnitude)
            continue;
        char digits[24];
        const int nd = int(std::to_chars(digits, digits + sizeof digits, qint64(scaled)).ptr - digits);
        int n = 0;
        if (value < 0)
            out[n++] = '-';
        if (k == 0) {
            std::memcpy(out + n, digits, std::size_t(nd));
            n += nd;
            out[n++] = '.';
            out[n++] = '0';
            return n;
        }
        if (nd <= k) {
            out[n++] = '0';
            out[n++] = '.';
            for (int i = nd; i < k; ++i)
                out[n++] = '0';
            std::memcpy(out + n, digits, std::size_t(nd));
            return n + nd;
        }
        std::memcpy(out + n, digits, std::size_t(nd - k));
        n += nd - k;
        out[n++] = '.';
        std::memcpy(out + n, digits + nd - k, std::size_t(k));
        return n + k;
    }
    return 0;
}

} // namespace

char *putReal(char *o, double value)
{
    int n = simpleRealChars(value, o);
    if (n == 0)
        n = realTextChars(value, o);
    return o + n;
}

void appendReal(ByteBuffer &out, double value)
{
    char *at = out.reserve(RealBound);
    out.commit(std::size_t(putReal(at, value) - at));
}

void appendColumnLetters(ByteBuffer &out, qint64 index)
{
    char letters[16];
    int begin = sizeof letters;
    for (quint64 n = quint64(index) + 1; n != 0;) {
        const quint64 m = (n - 1) % 26;
        n = (n - 1) / 26;
        letters[--begin] = char('A' + m);
    }
    out.append(letters + begin, sizeof letters - std::size_t(begin));
}

namespace {

// Characters below 0x80 that need a look in each mode.
enum : unsigned char { Plain = 0, Special = 1 };

struct AsciiTables
{
    unsigned char content[128] = {};
    unsigned char attribute[128] = {};
    constexpr AsciiTables()
    {
        // XML reads a raw CR back as LF; only tab and LF pass unchanged.
        for (int c = 0; c < 0x20; ++c) {
            if (c != '\t' && c != '\n')
                content[c] = attribute[c] = Special;
        }
        for (char c : {'&', '<', '>', '_'})
            content[int(c)] = attribute[int(c)] = Special;
        attribute[int('"')] = Special;
    }
};
constexpr AsciiTables asciiTables;

constexpr char hexDigits[] = "0123456789ABCDEF";

bool isHex(char16_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// SpreadsheetML's escape for a UTF-16 unit that XML cannot carry: _xHHHH_.
char *putEscapedUnit(char *o, char16_t c)
{
    *o++ = '_';
    *o++ = 'x';
    *o++ = hexDigits[(c >> 12) & 0xF];
    *o++ = hexDigits[(c >> 8) & 0xF];
    *o++ = hexDigits[(c >> 4) & 0xF];
    *o++ = hexDigits[c & 0xF];
    *o++ = '_';
    return o;
}

template<std::size_t N>
char *put(char *o, const char (&text)[N])
{
    return putLiteral(o, text);
}

// Whether the unit at p is written as an escape, _xHHHH_ (the rest of the text ends at end).
bool writtenAsEscape(const char16_t *p, const char16_t *end)
{
    const char16_t c = *p;
    if (c < 0x20)
        return c != u'\t' && c != u'\n';
    if (c >= 0xFFFE)
        return true;
    if (c >= 0xDC00 && c <= 0xDFFF)
        return true; // no high surrogate before it here: p[-1] is a hex digit
    if (c >= 0xD800 && c <= 0xDBFF)
        return p + 1 == end || p[1] < 0xDC00 || p[1] > 0xDFFF;
    return false;
}

// An underscore that would start _xHHHH_ in what is written would be decoded by a reader, so it
// is escaped itself. The closing underscore may be the text's own or the first character of the
// escape of the unit after the digits ("_x0041" and a CR is written _x005F_x0041_x000D_).
bool startsEscapePattern(const char16_t *p, const char16_t *end)
{
    return end - p >= 7 && p[1] == u'x' && isHex(p[2]) && isHex(p[3]) && isHex(p[4])
        && isHex(p[5]) && (p[6] == u'_' || writtenAsEscape(p + 6, end));
}

char *putAsciiSpecial(char *o, char16_t c, const char16_t *p, const char16_t *end)
{
    switch (c) {
    case u'&':
        return put(o, "&amp;");
    case u'<':
        return put(o, "&lt;");
    case u'>':
        return put(o, "&gt;");
    case u'"':
        return put(o, "&quot;");
    case u'_':
        if (startsEscapePattern(p, end))
            return put(o, "_x005F_");
        *o++ = '_';
        return o;
    default:
        return putEscapedUnit(o, c);
    }
}

} // namespace

namespace {

template<TextEscape Escape>
char *putTextAs(char *o, QStringView text)
{
    constexpr bool xml = Escape != TextEscape::None;
    const unsigned char *const table = Escape == TextEscape::XmlAttribute ? asciiTables.attribute
                                                                          : asciiTables.content;
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            if (xml && table[c] == Special)
                o = putAsciiSpecial(o, c, p, end);
            else
                *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (p[1] - 0xDC00);
                ++p;
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            } else if (xml) {
                o = putEscapedUnit(o, c);
            } else {
                *o++ = '?';
            }
        } else if (xml && c >= 0xFFFE) {
            o = putEscapedUnit(o, c);
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    return o;
}

// The quoting pass of a CSV field, answering whether the field was quoted.
char *putCsvFieldQuoted(char *o, QStringView text, bool &quoted);

// The characters below 0x80 that make a CSV field quoted.
struct CsvSpecials
{
    unsigned char table[128] = {};
    constexpr CsvSpecials()
    {
        for (char c : {',', '"', '\r', '\n'})
            table[int(c)] = Special;
    }
};
constexpr CsvSpecials csvSpecials;

// Most texts are plain ASCII, copied here unit by unit; at the first other unit the whole text
// is written again by the full routine.
template<typename Full>
char *putPlainOr(char *o, QStringView text, const unsigned char (&table)[128], Full &&full)
{
    const char16_t *const units = text.utf16();
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c >= 0x80 || table[c] != Plain)
            return full(o, text);
        o[i] = char(c);
    }
    return o + size;
}

} // namespace

void appendText(ByteBuffer &out, QStringView text, TextEscape escape)
{
    char *const at = out.reserve(escape == TextEscape::None ? std::size_t(text.size()) * 3
                                                            : xmlTextBound(text.size()));
    char *end = at;
    switch (escape) {
    case TextEscape::None:
        end = putTextAs<TextEscape::None>(at, text);
        break;
    case TextEscape::XmlContent:
        end = putTextAs<TextEscape::XmlContent>(at, text);
        break;
    case TextEscape::XmlAttribute:
        end = putTextAs<TextEscape::XmlAttribute>(at, text);
        break;
    }
    out.commit(std::size_t(end - at));
}

char *putXmlContent(char *o, QStringView text)
{
    return putPlainOr(o, text, asciiTables.content, putTextAs<TextEscape::XmlContent>);
}

bool appendCsvField(ByteBuffer &out, QStringView text)
{
    char *const at = out.reserve(csvFieldBound(text.size()));
    bool quoted = false;
    out.commit(std::size_t(putCsvFieldQuoted(at, text, quoted) - at));
    return quoted;
}

char *putCsvField(char *o, QStringView text)
{
    return putPlainOr(o, text, csvSpecials.table, [](char *to, QStringView all) {
        bool quoted = false;
        return putCsvFieldQuoted(to, all, quoted);
    });
}

bool putPlainCsvField(char *o, QStringView text)
{
    return putPlainOr(o, text, csvSpecials.table, [](char *, QStringView) { return nullptr; });
}

namespace {

char *putCsvFieldQuoted(char *start, QStringView text, bool &quoted)
{
    // One pass: the field is written unquoted, with its quotes already doubled; the rare field
    // that needs quotes is then moved up by one byte to make room for the opening quote.
    const char16_t *p = text.utf16();
    const char16_t *const end = p + text.size();
    char *o = start;
    bool quote = false;
    for (; p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            if (c == u'"') {
                *o++ = '"';
                quote = true;
            } else if (c == u',' || c == u'\r' || c == u'\n') {
                quote = true;
            }
            *o++ = char(c);
        } else if (c < 0x800) {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            if (c <= 0xDBFF && p + 1 < end && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
                const char32_t u = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (p[1] - 0xDC00);
                ++p;
                *o++ = char(0xF0 | (u >> 18));
                *o++ = char(0x80 | ((u >> 12) & 0x3F));
                *o++ = char(0x80 | ((u >> 6) & 0x3F));
                *o++ = char(0x80 | (u & 0x3F));
            } else {
                *o++ = '?';
            }
        } else {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    if (quote) {
        std::memmove(start + 1, start, std::size_t(o - start));
        *start = '"';
        ++o;
        *o++ = '"';
    }
    quoted = quote;
    return o;
}

} // namespace

} // namespace corvel::exportdetail
