#pragma once
// The catalog registry: a machine-readable list of the commercial widget classes, so that tools
// can introspect their properties, signals and capabilities.
//
// A widget class publishes its descriptor through a static function
//
//     static corvel::CatalogDescriptor catalogDescriptor();
//
// which a derived class inherits unless it declares its own. The class is registered when its
// library is loaded, before any widget exists, by a registrar in the class's .cpp file:
//
//     CORVEL_REGISTER_WIDGET(QNorvaneDataTableCorvel)
//
// The registry is process-wide, keeps registration order, records an equal descriptor once and
// is never shortened. Registration and reads are meant for load time and the GUI thread; the
// registry is not locked.

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>

namespace corvel {

// One entry of a descriptor's "props": the property's name, its "type" and its "default".
struct CatalogProperty
{
    QString name;
    QString type;
    QVariant defaultValue;

    // Defaults compare as values: true equals 1, a text never equals a number, lists item by
    // item, maps by keys and values.
    friend bool operator==(const CatalogProperty &a, const CatalogProperty &b);
    friend bool operator!=(const CatalogProperty &a, const CatalogProperty &b) { return !(a == b); }
};

// The description of one widget class, with the entries "name", "extends", "edition", "props",
// "signals" and "capabilities", in that order. A value type: copies are independent.
class CatalogDescriptor
{
public:
    // The null descriptor, which stands for "no descriptor": registering it records nothing.
    CatalogDescriptor() = default;
    CatalogDescriptor(const QString &name, const QString &extends, const QString &edition,
                      const QList<CatalogProperty> &props, const QStringList &signalNames,
                      const QStringList &capabilities);

    bool isNull() const { return m_null; }

    QString name() const { return m_name; }
    void setName(const QString &name);
    QString extends() const { return m_extends; }
    void setExtends(const QString &extends);
    QString edition() const { return m_edition; }
    void setEdition(const QString &edition);
    // The properties in their order.
    QList<CatalogProperty> props() const { return m_props; }
    void setProps(const QList<CatalogProperty> &props);
    QStringList signalNames() const { return m_signals; }
    void setSignalNames(const QStringList &signalNames);
    QStringList capabilities() const { return m_capabilities; }
    void setCapabilities(const QStringList &capabilities);

    // "name", "extends", "edition", "props", "signals", "capabilities".
    static QStringList entryNames();

    // The JSON object, entries in the order above, each property an object with "type" then
    // "default". The null descriptor gives null.
    QByteArray toJson(QJsonDocument::JsonFormat format = QJsonDocument::Indented) const;

    friend bool operator==(const CatalogDescriptor &a, const CatalogDescriptor &b);
    friend bool operator!=(const CatalogDescriptor &a, const CatalogDescriptor &b) { return !(a == b); }

private:
    bool m_null = true;
    QString m_name;
    QString m_extends;
    QString m_edition;
    QList<CatalogProperty> m_props;
    QStringList m_signals;
    QStringList m_capabilities;
};

// Records the descriptor unless it is null or an equal one is already recorded. Answers whether
// it was appended.
bool register_widget(const CatalogDescriptor &descriptor);

// A class with a descriptor of its own or from a base class.
template <typename T>
concept HasCatalogDescriptor = requires {
    { T::catalogDescriptor() } -> std::convertible_to<CatalogDescriptor>;
};

// Registers the class's descriptor; a class without one is left unregistered. An error raised
// while the descriptor is read propagates, and nothing is recorded. Answers whether a descriptor
// was appended.
template <typename T>
bool register_widget()
{
    if constexpr (HasCatalogDescriptor<T>)
        return register_widget(CatalogDescriptor(T::catalogDescriptor()));
    else
        return false;
}

// A new list of the recorded descriptors, in registration order. Changing it, or a descriptor
// taken from it, leaves the registry as it is.
QList<CatalogDescriptor> corvel_catalog();

// Registers T when constructed; CORVEL_REGISTER_WIDGET puts one in a static at load time.
template <typename T>
struct CatalogRegistrar
{
    CatalogRegistrar() { register_widget<T>(); }
};

} // namespace corvel

#define CORVEL_CATALOG_CONCAT_(a, b) a##b
#define CORVEL_CATALOG_CONCAT(a, b) CORVEL_CATALOG_CONCAT_(a, b)
// Registers a widget class when its library (or program) is loaded. Use at namespace scope in
// the class's .cpp file.
#define CORVEL_REGISTER_WIDGET(Class)                                                             \
    static const ::corvel::CatalogRegistrar<Class> CORVEL_CATALOG_CONCAT(corvelCatalogRegistrar_, \
                                                                         __LINE__) {}
