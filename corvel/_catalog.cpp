/*
 * Keeps a process-wide list of widget descriptors, compares them by value and writes them as JSON
 * text. Registration searches the list with the descriptor's equality operator, which reaches
 * valuesEqual through the properties, so the value rules here decide what counts as a duplicate.
 * toJson drives a JsonWriter, whose stack of open containers places the commas and line breaks.
 * Comparison and output both classify default values with kindOf, so a new kind has to be handled
 * in both.
 */
#include "corvel/_catalog.h"

#include <QJsonArray>
#include <QJsonValue>
#include <QVariantHash>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <limits>

namespace corvel {

namespace {

// The registry lives in a function so that registrars in other libraries, which run while
// those libraries load, always find it constructed.
QList<CatalogDescriptor> &registry()
{
    // Callers get a reference to this one list, so an append through it is seen by later calls.
    static QList<CatalogDescriptor> descriptors;
    return descriptors;
}

// The value kinds that descriptor defaults hold. The library links QtCore only, so the rules
// are kept here for the kinds a descriptor can carry.
enum class Kind { None, Bool, Integer, Real, Text, List, Map, Other };

// Goes by the stored type and converts nothing: the text "1" is Text, not Integer. Types without a
// case become Other and are left to QVariant's own comparison and Qt's JSON conversion.
Kind kindOf(const QVariant &v)
{
    switch (v.typeId()) {
    // A default-constructed QVariant reports UnknownType, so an unset default and a nullptr are
    // the same None.
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
        return Kind::None;
    case QMetaType::Bool:
        return Kind::Bool;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return Kind::Integer;
    case QMetaType::Double:
    case QMetaType::Float:
        return Kind::Real;
    case QMetaType::QString:
        return Kind::Text;
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
        return Kind::List;
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
        return Kind::Map;
    default:
        return Kind::Other;
    }
}

// Bool is included so that true can equal 1 and 1.0.
bool isNumeric(Kind k)
{
    return k == Kind::Bool || k == Kind::Integer || k == Kind::Real;
}

// Both kinds must be numeric. Two whole numbers are compared as 64-bit integers, not as doubles,
// which would make 9007199254740992 and 9007199254740993 equal.
bool numbersEqual(const QVariant &a, Kind ka, const QVariant &b, Kind kb)
{
    if (ka != Kind::Real && kb != Kind::Real) {
        // An unsigned value above the signed range equals only itself.
        const bool bigA = a.typeId() == QMetaType::ULongLong
                          && a.toULongLong() > quint64(std::numeric_limits<qint64>::max());
        const bool bigB = b.typeId() == QMetaType::ULongLong
                          && b.toULongLong() > quint64(std::numeric_limits<qint64>::max());
        // One value above the signed range and one within it always differ; two above it are
        // compared unsigned. Neither case reaches the signed conversion below.
        if (bigA || bigB)
            return bigA && bigB && a.toULongLong() == b.toULongLong();
        return a.toLongLong() == b.toLongLong();
    }
    if (ka == Kind::Real && kb == Kind::Real)
        return a.toDouble() == b.toDouble(); // NaN equals nothing
    // Exactly one side is real here, so the two references sort the operands and the rest needs no
    // mirrored case.
    const QVariant &real = ka == Kind::Real ? a : b;
    const QVariant &whole = ka == Kind::Real ? b : a;
    // For example, 2.0 goes on to be compared with the integer, while 2.5 differs from its
    // truncation and equals no integer.
    const double d = real.toDouble();
    // A real equals an integer only when it is that integer exactly.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.3e18)
        return false;
    // The sign is tested before the cast, because converting a negative whole real to an unsigned
    // type is undefined in C++.
    if (whole.typeId() == QMetaType::ULongLong)
        return d >= 0 && static_cast<quint64>(d) == whole.toULongLong();
    return static_cast<qint64>(d) == whole.toLongLong();
}

bool valuesEqual(const QVariant &a, const QVariant &b);

// Brings both map types to one form, so a QVariantMap and a QVariantHash with the same entries
// compare equal. Key order is lost, which is why the writer sorts the keys itself.
QVariantHash asHash(const QVariant &v)
{
    if (v.typeId() == QMetaType::QVariantHash)
        return v.toHash();
    const QVariantMap map = v.toMap();
    QVariantHash out;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        out.insert(it.key(), it.value());
    return out;
}

// Numbers are handled before the kinds are compared, since true, 1 and 1.0 have three different
// kinds. Lists and maps recurse with the same rules, so [1, true] equals [1.0, 1].
bool valuesEqual(const QVariant &a, const QVariant &b)
{
    const Kind ka = kindOf(a);
    const Kind kb = kindOf(b);
    if (isNumeric(ka) && isNumeric(kb))
        return numbersEqual(a, ka, b, kb);
    if (ka != kb)
        return false;
    switch (ka) {
    case Kind::None:
        return true;
    case Kind::Text:
        return a.toString() == b.toString();
    case Kind::List: {
        // toList also converts a QStringList, so it equals a QVariantList holding the same texts.
        // The four-iterator std::equal gives false for lists of different length.
        const QVariantList la = a.toList();
        const QVariantList lb = b.toList();
        return std::equal(la.cbegin(), la.cend(), lb.cbegin(), lb.cend(), valuesEqual);
    }
    case Kind::Map: {
        const QVariantHash ma = asHash(a);
        const QVariantHash mb = asHash(b);
        // Once the sizes match, finding each key of one map in the other is enough, as keys are
        // unique.
        if (ma.size() != mb.size())
            return false;
        for (auto it = ma.cbegin(); it != ma.cend(); ++it) {
            const auto other = mb.constFind(it.key());
            if (other == mb.cend() || !valuesEqual(it.value(), other.value()))
                return false;
        }
        return true;
    }
    // Only Other arrives here; the numeric kinds have returned above.
    default:
        return a == b;
    }
}

// JSON text written by hand, because QJsonObject sorts its keys and tools read the entries in
// the descriptor's own order.
class JsonWriter
{
public:
    explicit JsonWriter(bool indented) : m_indented(indented) {}

    QByteArray result() const { return m_out; }

    void scalar(const QJsonValue &value)
    {
        // Qt's own encoding for strings and numbers, taken out of a one-element array.
        const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
        // Drops the array's brackets: the five bytes ["a"] become the three bytes "a".
        m_out += text.mid(1, text.size() - 2);
    }

    void text(const QString &s) { scalar(QJsonValue(s)); }

    // Calls have to nest: each begin needs its end, a key is followed by one value, and an array
    // value is preceded by element(). The writer does not check this.
    void beginObject() { open('{'); }
    void endObject() { close('}'); }
    void beginArray() { open('['); }
    void endArray() { close(']'); }

    void key(const QString &name)
    {
        // The comma and line break belong to the key; the value then follows on the same line, so
        // it must not call item() itself.
        item();
        text(name);
        m_out += m_indented ? ": " : ":";
    }
    // Before an array element.
    void element() { item(); }

    void variant(const QVariant &v)
    {
        switch (kindOf(v)) {
        case Kind::None:
            m_out += "null";
            return;
        case Kind::Bool:
            m_out += v.toBool() ? "true" : "false";
            return;
        case Kind::Integer:
            // Read as unsigned, so a value above the signed range keeps its digits.
            if (v.typeId() == QMetaType::ULongLong)
                m_out += QByteArray::number(v.toULongLong());
            else
                m_out += QByteArray::number(v.toLongLong());
            return;
        case Kind::Real:
            scalar(QJsonValue(v.toDouble())); // inf and NaN have no JSON form: null
            return;
        case Kind::Text:
            text(v.toString());
            return;
        case Kind::List: {
            beginArray();
            const QVariantList items = v.toList();
            for (const QVariant &item : items) {
                element();
                variant(item);
            }
            endArray();
            return;
        }
        case Kind::Map: {
            const QVariantHash map = asHash(v);
            QStringList keys = map.keys();
            // A hash has no dependable iteration order; sorting makes the output the same from run
            // to run.
            keys.sort();
            beginObject();
            for (const QString &k : keys) {
                key(k);
                variant(map.value(k));
            }
            endObject();
            return;
        }
        case Kind::Other:
            // Whatever JSON value Qt makes of it is written compactly, even by an indenting
            // writer.
            scalar(QJsonValue::fromVariant(v));
            return;
        }
    }

    void textList(const QStringList &items)
    {
        beginArray();
        for (const QString &s : items) {
            element();
            text(s);
        }
        endArray();
    }

private:
    void open(char bracket)
    {
        m_out += bracket;
        // The length of m_first is the nesting depth, which newline() turns into the indentation.
        m_first.append(true);
    }
    void close(char bracket)
    {
        // The level is popped before the line break, so the closing bracket lines up with the line
        // that opened it. An empty container gets no break and stays {} or [].
        const bool empty = m_first.takeLast();
        if (!empty)
            newline();
        m_out += bracket;
    }
    // Needs an open container, as it reads the innermost flag. For two elements, the first finds
    // true and writes no comma; the second finds false and writes one.
    void item()
    {
        if (!m_first.last())
            m_out += ',';
        m_first.last() = false;
        newline();
    }
    void newline()
    {
        if (!m_indented)
            return;
        m_out += '\n';
        // Four spaces per open container: a key inside "props" is at depth 2 and gets eight.
        m_out += QByteArray(4 * m_first.size(), ' ');
    }

    bool m_indented;
    QByteArray m_out;
    QList<bool> m_first; // per open container: no element written yet
};

} // namespace

bool operator==(const CatalogProperty &a, const CatalogProperty &b)
{
    // valuesEqual is used instead of QVariant's operator, so defaults of 1 and true make equal
    // properties.
    return a.name == b.name && a.type == b.type && valuesEqual(a.defaultValue, b.defaultValue);
}

namespace {

// "props" is a map: equal when the same names carry equal descriptions, in whatever order.
bool propsEqual(const QList<CatalogProperty> &a, const QList<CatalogProperty> &b)
{
    // The loop looks only for the names in a, so an extra property in b would go unnoticed without
    // this test.
    if (a.size() != b.size())
        return false;
    for (const CatalogProperty &prop : a) {
        const auto match = std::find_if(b.cbegin(), b.cend(), [&prop](const CatalogProperty &p) {
            return p.name == prop.name;
        });
        if (match == b.cend() || *match != prop)
            return false;
    }
    return true;
}

} // namespace

// Gives a non-null descriptor even when every argument is empty, so it can be registered.
CatalogDescriptor::CatalogDescriptor(const QString &name, const QString &extends,
                                     const QString &edition, const QList<CatalogProperty> &props,
                                     const QStringList &signalNames,
                                     const QStringList &capabilities)
    : m_null(false), m_name(name), m_extends(extends), m_edition(edition), m_props(props),
      m_signals(signalNames), m_capabilities(capabilities)
{
}

void CatalogDescriptor::setName(const QString &name)
{
    // Setting any entry, even to an empty value, ends the null state; the entries not yet set stay
    // empty. The other setters do the same.
    m_null = false;
    m_name = name;
}

void CatalogDescriptor::setExtends(const QString &extends)
{
    m_null = false;
    m_extends = extends;
}

void CatalogDescriptor::setEdition(const QString &edition)
{
    m_null = false;
    m_edition = edition;
}

void CatalogDescriptor::setProps(const QList<CatalogProperty> &props)
{
    m_null = false;
    m_props = props;
}

void CatalogDescriptor::setSignalNames(const QStringList &signalNames)
{
    m_null = false;
    m_signals = signalNames;
}

void CatalogDescriptor::setCapabilities(const QStringList &capabilities)
{
    m_null = false;
    m_capabilities = capabilities;
}

// toJson spells the same names in the same order with its own literals, so a change here has to be
// made there too.
QStringList CatalogDescriptor::entryNames()
{
    return {QStringLiteral("name"),  QStringLiteral("extends"), QStringLiteral("edition"),
            QStringLiteral("props"), QStringLiteral("signals"), QStringLiteral("capabilities")};
}

QByteArray CatalogDescriptor::toJson(QJsonDocument::JsonFormat format) const
{
    // Returned as it is: the final line break of the indented format is not added to it.
    if (m_null)
        return QByteArrayLiteral("null");
    JsonWriter out(format == QJsonDocument::Indented);
    out.beginObject();
    out.key(QStringLiteral("name"));
    out.text(m_name);
    out.key(QStringLiteral("extends"));
    out.text(m_extends);
    out.key(QStringLiteral("edition"));
    out.text(m_edition);
    out.key(QStringLiteral("props"));
    // Properties become members keyed by name, in list order, for example
    // "props":{"rows":{"type":"int","default":5}} in compact form.
    out.beginObject();
    for (const CatalogProperty &prop : m_props) {
        out.key(prop.name);
        out.beginObject();
        out.key(QStringLiteral("type"));
        out.text(prop.type);
        out.key(QStringLiteral("default"));
        out.variant(prop.defaultValue);
        out.endObject();
    }
    out.endObject();
    out.key(QStringLiteral("signals"));
    out.textList(m_signals);
    out.key(QStringLiteral("capabilities"));
    out.textList(m_capabilities);
    out.endObject();
    QByteArray json = out.result();
    if (format == QJsonDocument::Indented)
        json += '\n';
    return json;
}

bool operator==(const CatalogDescriptor &a, const CatalogDescriptor &b)
{
    // Null equals only null, so a descriptor whose entries are all empty still differs from it.
    if (a.m_null || b.m_null)
        return a.m_null == b.m_null;
    // The order of signals and capabilities counts, while that of the properties does not.
    return a.m_name == b.m_name && a.m_extends == b.m_extends && a.m_edition == b.m_edition
           && propsEqual(a.m_props, b.m_props) && a.m_signals == b.m_signals
           && a.m_capabilities == b.m_capabilities;
}

bool register_widget(const CatalogDescriptor &descriptor)
{
    if (descriptor.isNull())
        return false;
    QList<CatalogDescriptor> &recorded = registry();
    // The whole descriptor is compared, not just its name: two that share a name but differ in
    // edition are both recorded.
    if (recorded.contains(descriptor))
        return false;
    recorded.append(descriptor);
    return true;
}

QList<CatalogDescriptor> corvel_catalog()
{
    // Returned by value. QList is implicitly shared, so the elements are copied only when one of
    // the lists is changed.
    return registry();
}

} // namespace corvel
