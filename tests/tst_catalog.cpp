// The catalog registry: registration at load time, the equality rule (an equal descriptor is
// recorded once), inherited descriptors, classes without one, the copy rules of the answered
// list, and the descriptor's JSON form.

#include "corvel/_catalog.h"
#include "test_main.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

#include <cmath>
#include <stdexcept>

using corvel::CatalogDescriptor;
using corvel::CatalogProperty;
using corvel::corvel_catalog;
using corvel::register_widget;

namespace {

// Two results differ in their name only, so equal names mean equal descriptors. The tests reach
// the props by position: 0 is virtualized (true), 1 is editable (false), 2 is pinnedColumns (an
// empty list).
CatalogDescriptor gridLike(const QString &name)
{
    return CatalogDescriptor(
        name, QStringLiteral("QNorvaneDataTable"), QStringLiteral("corvel"),
        {{QStringLiteral("virtualized"), QStringLiteral("bool"), true},
         {QStringLiteral("editable"), QStringLiteral("bool"), false},
         {QStringLiteral("pinnedColumns"), QStringLiteral("list"), QVariantList()},
         {QStringLiteral("groupBy"), QStringLiteral("list"), QVariantList()}},
        {QStringLiteral("cellEdited"), QStringLiteral("groupToggled")},
        {QStringLiteral("virtualization"), QStringLiteral("frozen-columns"),
         QStringLiteral("grouping"), QStringLiteral("pivot"), QStringLiteral("inline-edit"),
         QStringLiteral("server-side"), QStringLiteral("export-csv"),
         QStringLiteral("export-xlsx")});
}

// Registered by its registrar below, while the program loads.
struct LoadedWidget
{
    // Builds a new descriptor on each call, so a match with the recorded one can only come from
    // comparing contents.
    static CatalogDescriptor catalogDescriptor() { return gridLike(QStringLiteral("LoadedWidget")); }
};
CORVEL_REGISTER_WIDGET(LoadedWidget);

// Inherits LoadedWidget's descriptor.
struct DerivedWidget : LoadedWidget
{
};

// A different class with a descriptor of its own that equals LoadedWidget's.
struct TwinWidget
{
    static CatalogDescriptor catalogDescriptor() { return gridLike(QStringLiteral("LoadedWidget")); }
};

// Its own static function hides the inherited one, so the descriptor read through this class is
// named OtherWidget.
struct OtherWidget : LoadedWidget
{
    static CatalogDescriptor catalogDescriptor() { return gridLike(QStringLiteral("OtherWidget")); }
};

struct PlainClass
{
};

// Has the function, but what it answers is a default-constructed descriptor, which counts as null.
struct NullDescriptorWidget
{
    static CatalogDescriptor catalogDescriptor() { return {}; }
};

struct FailingWidget
{
    static CatalogDescriptor catalogDescriptor() { throw std::runtime_error("unreadable"); }
};

// Registered by descriptorCopiesAreIndependent() alone, which needs "Eq" to be new to the
// registry; the equality tests use the same name without registering anything.
struct EqBase
{
    static CatalogDescriptor catalogDescriptor() { return gridLike(QStringLiteral("Eq")); }
};

// Classes whose descriptor a test sets before registering them.
template <int N>
struct Configured
{
    // Returns a copy of the static below. Each N is a separate class with a separate static, so
    // what one test sets for Configured<0> does not reach Configured<1>.
    static CatalogDescriptor catalogDescriptor() { return descriptor; }
    static inline CatalogDescriptor descriptor;
};

} // namespace

// All slots share the one registry of the process, and nothing here removes entries from it.
// QtTest runs the slots in the order declared, so the tests compare with a size or list taken at
// their own start, not with fixed counts. A name that must be new, such as "Later" or "Eq", can be
// registered successfully only once per run.
class TestCatalog : public QObject
{
    Q_OBJECT

private slots:
    void registeredAtLoad();
    void sameClassTwice();
    void inheritedDescriptor();
    void equalDescriptorOfAnotherClass();
    void differentDescriptorAppended();
    void withoutDescriptor();
    void readErrorPropagates();
    void equality_data();
    void equality();
    void answeredListIsNew();
    void descriptorCopiesAreIndependent();
    void entryNames();
    void json();
    void jsonCompact();
    void jsonValues_data();
    void jsonValues();
};

void TestCatalog::registeredAtLoad()
{
    // Before any test ran, the registrar had recorded the class.
    const QList<CatalogDescriptor> catalog = corvel_catalog();
    QVERIFY(!catalog.isEmpty());
    // Expects LoadedWidget to be the first entry, so a class registered ahead of it at load time
    // would break this test.
    QCOMPARE(catalog.first(), LoadedWidget::catalogDescriptor());
    QCOMPARE(catalog.first().name(), QStringLiteral("LoadedWidget"));
    QCOMPARE(catalog.count(LoadedWidget::catalogDescriptor()), 1);
}

// The registrar has already recorded the class at load time, so even the first call here answers
// false.
void TestCatalog::sameClassTwice()
{
    const qsizetype before = corvel_catalog().size();
    QVERIFY(!register_widget<LoadedWidget>());
    QVERIFY(!register_widget<LoadedWidget>());
    QCOMPARE(corvel_catalog().size(), before);
}

void TestCatalog::inheritedDescriptor()
{
    // The inherited static function is enough for the compile-time check; registering then reads
    // LoadedWidget's descriptor, which is already recorded.
    static_assert(corvel::HasCatalogDescriptor<DerivedWidget>);
    const qsizetype before = corvel_catalog().size();
    QVERIFY(!register_widget<DerivedWidget>());
    QCOMPARE(corvel_catalog().size(), before);
}

// What decides is the descriptor's value, not the class it comes from: TwinWidget is unrelated to
// LoadedWidget and still adds nothing.
void TestCatalog::equalDescriptorOfAnotherClass()
{
    const qsizetype before = corvel_catalog().size();
    QVERIFY(!register_widget<TwinWidget>());
    QCOMPARE(corvel_catalog().size(), before);
}

void TestCatalog::differentDescriptorAppended()
{
    const QList<CatalogDescriptor> before = corvel_catalog();
    QVERIFY(register_widget<OtherWidget>());
    const QList<CatalogDescriptor> after = corvel_catalog();
    QCOMPARE(after.size(), before.size() + 1);
    // The earlier entries must be an unchanged prefix of the new list, so an insertion elsewhere
    // or a reordering fails even though the size fits.
    QCOMPARE(after.mid(0, before.size()), before);
    QCOMPARE(after.last().name(), QStringLiteral("OtherWidget"));
    // Order is registration order: a later one goes after it.
    Configured<0>::descriptor = gridLike(QStringLiteral("Later"));
    QVERIFY(register_widget<Configured<0>>());
    QCOMPARE(corvel_catalog().last().name(), QStringLiteral("Later"));
    // OtherWidget keeps its index when another entry follows. If before held one entry,
    // OtherWidget is at 1 and Later at 2.
    QCOMPARE(corvel_catalog().at(after.size() - 1).name(), QStringLiteral("OtherWidget"));
}

// Covers the ways to have nothing to record: a class without the function, a type that is no
// class, a function that answers a null descriptor, and a null descriptor passed directly. None of
// them is an error; each answers false and leaves the list alone.
void TestCatalog::withoutDescriptor()
{
    static_assert(!corvel::HasCatalogDescriptor<PlainClass>);
    const QList<CatalogDescriptor> before = corvel_catalog();
    QVERIFY(!register_widget<PlainClass>());
    QVERIFY(!register_widget<int>());
    QVERIFY(!register_widget<NullDescriptorWidget>());
    QVERIFY(!register_widget(CatalogDescriptor()));
    QCOMPARE(corvel_catalog(), before);
    QVERIFY(CatalogDescriptor().isNull());
    // An empty name does not make a descriptor null while its other entries are filled.
    QVERIFY(!gridLike(QString()).isNull());
}

// The exception must reach the caller, and the list must afterwards be the same as before the
// call.
void TestCatalog::readErrorPropagates()
{
    const QList<CatalogDescriptor> before = corvel_catalog();
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, register_widget<FailingWidget>());
    QCOMPARE(corvel_catalog(), before);
}

// QtTest runs this before equality() and then calls that once per row: a changed descriptor, and
// whether it should still equal the base. The column names must match those fetched there.
void TestCatalog::equality_data()
{
    QTest::addColumn<CatalogDescriptor>("changed");
    QTest::addColumn<bool>("equal");
    const CatalogDescriptor base = gridLike(QStringLiteral("Eq"));
    // Applies the change to a copy, so each row starts from the same base.
    auto with = [&base](auto change) {
        CatalogDescriptor d = base;
        change(d);
        return d;
    };
    auto withDefault = [&](int prop, const QVariant &value) {
        return with([&](CatalogDescriptor &d) {
            QList<CatalogProperty> props = d.props();
            props[prop].defaultValue = value;
            d.setProps(props);
        });
    };
    QTest::newRow("a copy") << base << true;
    QTest::newRow("other name") << with([](CatalogDescriptor &d) { d.setName("Ne"); }) << false;
    QTest::newRow("other extends") << with([](CatalogDescriptor &d) { d.setExtends("QWidget"); }) << false;
    QTest::newRow("other edition") << with([](CatalogDescriptor &d) { d.setEdition("core"); }) << false;
    // Order counts for the signals, which are a list, but not for the props, which are matched by
    // name: the reversed props further down are still equal.
    QTest::newRow("signals in another order")
        << with([](CatalogDescriptor &d) { d.setSignalNames({"groupToggled", "cellEdited"}); }) << false;
    QTest::newRow("one capability fewer") << with([](CatalogDescriptor &d) {
        QStringList c = d.capabilities();
        c.removeLast();
        d.setCapabilities(c);
    }) << false;
    QTest::newRow("props in another order") << with([](CatalogDescriptor &d) {
        QList<CatalogProperty> props = d.props();
        std::reverse(props.begin(), props.end());
        d.setProps(props);
    }) << true;
    QTest::newRow("a prop fewer") << with([](CatalogDescriptor &d) {
        QList<CatalogProperty> props = d.props();
        props.removeLast();
        d.setProps(props);
    }) << false;
    QTest::newRow("other prop type") << with([](CatalogDescriptor &d) {
        QList<CatalogProperty> props = d.props();
        props[0].type = "int";
        d.setProps(props);
    }) << false;
    // Defaults compare by value across the numeric types: true equals 1 and 1.0, and false equals
    // 0. Text and null do not take part, so "True" is not true and a null is not false.
    QTest::newRow("default true as 1") << withDefault(0, 1) << true;
    QTest::newRow("default true as 1.0") << withDefault(0, 1.0) << true;
    QTest::newRow("default true as text") << withDefault(0, QStringLiteral("True")) << false;
    QTest::newRow("default false as none") << withDefault(1, QVariant()) << false;
    QTest::newRow("default false as 0") << withDefault(1, qint64(0)) << true;
    // Any empty list equals another whatever its Qt type, but an empty map is not an empty list.
    QTest::newRow("empty list as string list") << withDefault(2, QStringList()) << true;
    QTest::newRow("empty list as empty map") << withDefault(2, QVariantMap()) << false;
    QTest::newRow("list with an item") << withDefault(2, QVariantList{1}) << false;
}

void TestCatalog::equality()
{
    QFETCH(CatalogDescriptor, changed);
    QFETCH(bool, equal);
    const CatalogDescriptor base = gridLike(QStringLiteral("Eq"));
    // Compared from both sides, so a rule that looks only at the left operand's props would show;
    // != must be the exact opposite.
    QCOMPARE(changed == base, equal);
    QCOMPARE(base == changed, equal);
    QCOMPARE(changed != base, !equal);
}

void TestCatalog::answeredListIsNew()
{
    QList<CatalogDescriptor> first = corvel_catalog();
    const QList<CatalogDescriptor> second = corvel_catalog();
    QCOMPARE(first, second);
    // Adding one entry and removing another leaves the size as it was, so the contents have to be
    // compared, not the count.
    first.append(gridLike(QStringLiteral("Appended")));
    first.removeFirst();
    QCOMPARE(corvel_catalog(), second);
    QVERIFY(!corvel_catalog().contains(gridLike(QStringLiteral("Appended"))));
}

void TestCatalog::descriptorCopiesAreIndependent()
{
    // This must append, because the lines below read last() and expect Eq there.
    QVERIFY(register_widget<EqBase>());
    const qsizetype size = corvel_catalog().size();
    CatalogDescriptor taken = corvel_catalog().last();
    taken.setName(QStringLiteral("Renamed"));
    QCOMPARE(corvel_catalog().last().name(), QStringLiteral("Eq"));

    // The registry kept the descriptor as registered: an equal one (props reordered, true as 1)
    // is recognised, the renamed one is new.
    QList<CatalogProperty> props = EqBase::catalogDescriptor().props();
    // After the reversal the last prop is virtualized, whose default true becomes 1. Both changes
    // keep the descriptor equal, so registering it must answer false.
    std::reverse(props.begin(), props.end());
    props.last().defaultValue = 1;
    Configured<1>::descriptor = EqBase::catalogDescriptor();
    Configured<1>::descriptor.setProps(props);
    QVERIFY(!register_widget<Configured<1>>());
    QCOMPARE(corvel_catalog().size(), size);

    // The renamed copy differs in its name alone, and that is enough for a new entry.
    Configured<2>::descriptor = taken;
    QVERIFY(register_widget<Configured<2>>());
    QCOMPARE(corvel_catalog().size(), size + 1);
    QCOMPARE(corvel_catalog().last().name(), QStringLiteral("Renamed"));
}

void TestCatalog::entryNames()
{
    // The same six names, in the same order, are the top-level keys of the JSON form that json()
    // checks.
    QCOMPARE(CatalogDescriptor::entryNames(),
             QStringList({"name", "extends", "edition", "props", "signals", "capabilities"}));
}

void TestCatalog::json()
{
    // Compared byte for byte: keys in the descriptor's own order, four spaces of indentation and a
    // line feed at the end. QJsonObject sorts its keys, so the parsed object below can confirm the
    // content but not this order.
    const QByteArray expected = R"({
    "name": "QNorvaneDataTableCorvel",
    "extends": "QNorvaneDataTable",
    "edition": "corvel",
    "props": {
        "virtualized": {
            "type": "bool",
            "default": true
        },
        "editable": {
            "type": "bool",
            "default": false
        },
        "pinnedColumns": {
            "type": "list",
            "default": []
        },
        "groupBy": {
            "type": "list",
            "default": []
        }
    },
    "signals": [
        "cellEdited",
        "groupToggled"
    ],
    "capabilities": [
        "virtualization",
        "frozen-columns",
        "grouping",
        "pivot",
        "inline-edit",
        "server-side",
        "export-csv",
        "export-xlsx"
    ]
}
)";
    const CatalogDescriptor descriptor = gridLike(QStringLiteral("QNorvaneDataTableCorvel"));
    QCOMPARE(descriptor.toJson(), expected);

    // Valid JSON, with the same content as the descriptor.
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(descriptor.toJson(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonObject object = doc.object();
    QCOMPARE(object.size(), 6);
    // An empty list default must stay an empty array and not turn into null or disappear.
    QCOMPARE(object.value("props").toObject().value("pinnedColumns").toObject().value("default"),
             QJsonValue(QJsonArray()));
    // A null descriptor gives the bare word null, without the line feed that ends the indented
    // form.
    QCOMPARE(CatalogDescriptor().toJson(), QByteArray("null"));
}

void TestCatalog::jsonCompact()
{
    const CatalogDescriptor descriptor(
        QStringLiteral("Say \"hi\"\n"), QStringLiteral("Base\\"), QStringLiteral("é"),
        {{QStringLiteral("n"), QStringLiteral("int"), 3}}, {}, {QStringLiteral("x")});
    // The compact form has no spaces and no final line feed. Quotes, backslashes and line feeds
    // are escaped, é stays as its UTF-8 bytes, and the empty signal list is still written.
    QCOMPARE(descriptor.toJson(QJsonDocument::Compact),
             QByteArray(R"({"name":"Say \"hi\"\n","extends":"Base\\","edition":"é",)"
                        R"("props":{"n":{"type":"int","default":3}},"signals":[],"capabilities":["x"]})"));
    const QJsonObject object = QJsonDocument::fromJson(descriptor.toJson(QJsonDocument::Compact)).object();
    QCOMPARE(object.value("name").toString(), QStringLiteral("Say \"hi\"\n"));
    QCOMPARE(object.value("edition").toString(), QStringLiteral("é"));
}

void TestCatalog::jsonValues_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("none") << QVariant() << QByteArray("null");
    // Too large for 32 bits, so a conversion through int would change the digits.
    QTest::newRow("integer") << QVariant(qint64(-12345678901)) << QByteArray("-12345678901");
    QTest::newRow("real") << QVariant(2.5) << QByteArray("2.5");
    // JSON has no NaN, so it is written as null, the same as a missing value.
    QTest::newRow("nan") << QVariant(std::nan("")) << QByteArray("null");
    QTest::newRow("text") << QVariant(QStringLiteral("a\tb")) << QByteArray(R"("a\tb")");
    // 1 and true keep their own spellings when written, although the equality rule treats them as
    // equal.
    QTest::newRow("nested list") << QVariant(QVariantList{1, QVariantList{true, "x"}})
                                 << QByteArray(R"([1,[true,"x"]])");
    // QVariantMap keeps its keys sorted, so "a" comes out first although "b" is given first.
    QTest::newRow("map") << QVariant(QVariantMap{{"b", 1}, {"a", QVariant()}})
                         << QByteArray(R"({"a":null,"b":1})");
}

void TestCatalog::jsonValues()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, json);
    // The value travels as the default of a single prop, so the expected text is a fixed frame
    // around the row's json.
    const CatalogDescriptor descriptor(QStringLiteral("V"), {}, {},
                                       {{QStringLiteral("p"), QStringLiteral("t"), value}}, {}, {});
    QCOMPARE(descriptor.toJson(QJsonDocument::Compact),
             QByteArray(R"({"name":"V","extends":"","edition":"","props":{"p":{"type":"t","default":)")
                 + json + R"(}},"signals":[],"capabilities":[]})");
}

// QCoreApplication is enough, since the slots create no widgets; the program therefore needs no
// display.
CORVEL_TEST_GUILESS_MAIN(TestCatalog)
#include "tst_catalog.moc"
