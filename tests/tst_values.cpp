// The value rules: text form, quoted representation, equality, order, emptiness, lower case,
// trimming, integer conversion and hashing.

#include "corvel/errors.h"
#include "corvel/values.h"
#include "test_main.h"

#include <QDate>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace corvel;

namespace {

// Unsigned integers above the signed 64-bit range, whose bits read as negative when signed.
const quint64 uint64Max = std::numeric_limits<quint64>::max();
// 2^63 is 9223372036854775808, one more than the largest qint64. Its bits are those of the
// smallest qint64, and as a power of two it is also exact as a double, so rows can set it against
// both.
const quint64 two63 = quint64(1) << 63;
// The quint64 parameter fixes the type held by the variant: unsignedValue(5) holds an unsigned
// 64-bit 5, where QVariant(5) would hold an int.
QVariant unsignedValue(quint64 v) { return QVariant(v); }

} // namespace

// Checks the corvel value functions on values held in QVariant. Qt Test runs the private slots as
// tests and pairs a slot with the one of the same name plus _data: that one fills a table, and the
// test body then runs once per row, reading the columns with QFETCH. A new rule therefore usually
// needs only a new row. Slots without a _data partner run once and hold their cases inline. No
// state is kept in the object, so the tests do not depend on their order.
class TestValues : public QObject
{
    Q_OBJECT

private slots:
    void textForm_data();
    void textForm();
    void quotedRepr_data();
    void quotedRepr();
    void equality_data();
    void equality();
    void order_data();
    void order();
    void orderErrors_data();
    void orderErrors();
    void textOrderIsByCodePoint();
    void emptiness_data();
    void emptiness();
    void lowerCase_data();
    void lowerCase();
    void trimming();
    void toInteger_data();
    void toInteger();
    void toIntegerErrors_data();
    void toIntegerErrors();
    void hashAgreesWithEquality();
    void kinds();
    void kindsOfTypes_data();
    void kindsOfTypes();
    void integerTypes_data();
    void integerTypes();
    void qcharIsACharacter();
};

// The expected column is a QString; Qt Test converts the plain literals streamed into it. The
// literals must match the printed form exactly, down to ".0" and the exponent digits.
void TestValues::textForm_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("none") << QVariant() << "None";
    // A variant holding nullptr is valid and has a type, unlike QVariant(), so a check for
    // validity alone would miss it. Both must read as None.
    QTest::newRow("nullptr") << QVariant::fromValue(nullptr) << "None";
    QTest::newRow("true") << QVariant(true) << "True";
    QTest::newRow("false") << QVariant(false) << "False";
    QTest::newRow("int") << QVariant(42) << "42";
    QTest::newRow("negative int") << QVariant(qint64(-7)) << "-7";
    QTest::newRow("int64 max") << QVariant(std::numeric_limits<qint64>::max()) << "9223372036854775807";
    // Read as signed, these bits would print as -1.
    QTest::newRow("uint64 max") << unsignedValue(uint64Max) << "18446744073709551615";
    QTest::newRow("real integral") << QVariant(2.0) << "2.0";
    QTest::newRow("real fraction") << QVariant(0.1) << "0.1";
    // The sum is not the double nearest to 0.3, so "0.3" would read back as another number. The
    // form uses the fewest digits that give the same double back, here 17.
    QTest::newRow("real shortest") << QVariant(0.1 + 0.2) << "0.30000000000000004";
    // -0.0 == 0.0 holds for doubles, so the sign cannot be found by comparing with zero; it has to
    // come from the sign bit.
    QTest::newRow("negative zero") << QVariant(-0.0) << "-0.0";
    QTest::newRow("zero") << QVariant(0.0) << "0.0";
    // Upper switch of notation: 1e15 is still written out in full with ".0" added, while 1e16 in
    // the next row takes an exponent and gets no ".0".
    QTest::newRow("1e15") << QVariant(1e15) << "1000000000000000.0";
    QTest::newRow("1e16") << QVariant(1e16) << "1e+16";
    QTest::newRow("1.5e16") << QVariant(1.5e16) << "1.5e+16";
    QTest::newRow("1e100") << QVariant(1e100) << "1e+100";
    // Lower switch of notation: 0.0001 stays in fixed form and 0.00001 becomes 1e-05. The exponent
    // is padded to at least two digits, but 1e+100 keeps its three.
    QTest::newRow("0.0001") << QVariant(0.0001) << "0.0001";
    QTest::newRow("1e-05") << QVariant(0.00001) << "1e-05";
    QTest::newRow("-2.5e-07") << QVariant(-2.5e-7) << "-2.5e-07";
    QTest::newRow("123.456") << QVariant(123.456) << "123.456";
    QTest::newRow("price") << QVariant(249.75) << "249.75";
    QTest::newRow("max double") << QVariant(std::numeric_limits<double>::max()) << "1.7976931348623157e+308";
    QTest::newRow("min subnormal") << QVariant(5e-324) << "5e-324";
    QTest::newRow("inf") << QVariant(std::numeric_limits<double>::infinity()) << "inf";
    QTest::newRow("-inf") << QVariant(-std::numeric_limits<double>::infinity()) << "-inf";
    QTest::newRow("nan") << QVariant(std::numeric_limits<double>::quiet_NaN()) << "nan";
    QTest::newRow("text") << QVariant(QStringLiteral("Oslo")) << "Oslo";
    // A null QString inside a variant is still text, so it prints as nothing and not as None.
    QTest::newRow("empty text") << QVariant(QString()) << "";
    // Inside a container the elements take their quoted form: the text a shows as 'a', though on
    // its own it would print without quotes.
    QTest::newRow("list") << QVariant(QVariantList{1, QStringLiteral("a"), QVariant()}) << "[1, 'a', None]";
    QTest::newRow("map") << QVariant(QVariantMap{{"k", 1.5}}) << "{'k': 1.5}";
    QTest::newRow("date") << QVariant(QDate(2026, 12, 18)) << "2026-12-18";
}

// The call is qualified with corvel:: because the slot has the same name and hides the free
// function inside the class. The other tests named after the function they check do the same.
void TestValues::textForm()
{
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(corvel::textForm(value), expected);
}

void TestValues::quotedRepr_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << QVariant(QStringLiteral("city")) << "'city'";
    // The choice of quote depends on the content. Single quotes are the default; a text with a
    // single quote and no double quote is wrapped in double quotes, which saves an escape.
    QTest::newRow("single quote") << QVariant(QStringLiteral("it's")) << "\"it's\"";
    // With both kinds present the wrapping goes back to single quotes, and just the inner single
    // quote is escaped; the double quotes stay as they are.
    QTest::newRow("both quotes") << QVariant(QStringLiteral("it's \"x\"")) << "'it\\'s \"x\"'";
    QTest::newRow("double only") << QVariant(QStringLiteral("say \"hi\"")) << "'say \"hi\"'";
    QTest::newRow("backslash") << QVariant(QStringLiteral("a\\b")) << "'a\\\\b'";
    QTest::newRow("newline tab cr") << QVariant(QStringLiteral("a\nb\tc\rd")) << "'a\\nb\\tc\\rd'";
    // QString(QChar(0)) is a text of length one, not an empty one. Code that took the text as a
    // null-terminated string would lose the character.
    QTest::newRow("nul") << QVariant(QString(QChar(0))) << "'\\x00'";
    QTest::newRow("del") << QVariant(QString(QChar(0x7F))) << "'\\x7f'";
    QTest::newRow("nbsp") << QVariant(QString(QChar(0xA0))) << "'\\xa0'";
    QTest::newRow("soft hyphen") << QVariant(QString(QChar(0xAD))) << "'\\xad'";
    QTest::newRow("line separator") << QVariant(QString(QChar(0x2028))) << "'\\u2028'";
    QTest::newRow("zero width space") << QVariant(QString(QChar(0x200B))) << "'\\u200b'";
    QTest::newRow("private use") << QVariant(QString(QChar(0xE000))) << "'\\ue000'";
    // A QString may hold half of a surrogate pair. It is no valid character, so it is shown by its
    // own unit value.
    QTest::newRow("lone surrogate") << QVariant(QString(QChar(0xD800))) << "'\\ud800'";
    QTest::newRow("astral private") << QVariant(QString::fromUcs4(U"\U000F0000", 1)) << "'\\U000f0000'";
    QTest::newRow("printable accents") << QVariant(QStringLiteral("Zürich é")) << "'Zürich é'";
    // A printable character outside the 16-bit range passes through unescaped. The expected text
    // has three code points, quote, emoji and quote, hence the length 3.
    QTest::newRow("emoji") << QVariant(QString::fromUcs4(U"\U0001F600", 1)) << QString::fromUcs4(U"'\U0001F600'", 3);
    QTest::newRow("int") << QVariant(3) << "3";
    QTest::newRow("none") << QVariant() << "None";
    QTest::newRow("real") << QVariant(1e-5) << "1e-05";
    QTest::newRow("list of texts") << QVariant(QStringList{"a", "b"}) << "['a', 'b']";
}

void TestValues::quotedRepr()
{
    QFETCH(QVariant, value);
    QFETCH(QString, expected);
    QCOMPARE(corvel::quotedRepr(value), expected);
}

// The rows give one order of operands only, since the test body also compares them the other way
// round.
void TestValues::equality_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<bool>("equal");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("none none") << QVariant() << QVariant::fromValue(nullptr) << true;
    QTest::newRow("none zero") << QVariant() << QVariant(0) << false;
    // Being None is a kind of its own: it equals neither zero nor an empty text, although all
    // three count as empty in the emptiness test.
    QTest::newRow("none empty text") << QVariant() << QVariant(QString()) << false;
    // A bool takes part in comparisons as the number 1 or 0, also against reals.
    QTest::newRow("true 1") << QVariant(true) << QVariant(1) << true;
    QTest::newRow("true 1.0") << QVariant(true) << QVariant(1.0) << true;
    QTest::newRow("false 0") << QVariant(false) << QVariant(qint64(0)) << true;
    QTest::newRow("1 1.0") << QVariant(1) << QVariant(1.0) << true;
    QTest::newRow("1 1.5") << QVariant(1) << QVariant(1.5) << false;
    // 9007199254740993 is 2^53 + 1, which no double can hold; converted, it becomes 2^53 and would
    // seem equal. The comparison must be exact and not go through double.
    QTest::newRow("big int vs real") << QVariant(qint64(9007199254740993)) << QVariant(9007199254740992.0) << false;
    // Both sides have all 64 bits set, so comparing them as signed integers would call them equal.
    QTest::newRow("uint64 max vs -1") << unsignedValue(uint64Max) << QVariant(qint64(-1)) << false;
    QTest::newRow("2^63 unsigned vs int64 min") << unsignedValue(two63) << QVariant(std::numeric_limits<qint64>::min()) << false;
    QTest::newRow("uint64 max vs uint64 max") << unsignedValue(uint64Max) << unsignedValue(uint64Max) << true;
    // unsigned long and unsigned long long are distinct types to QVariant even when they have the
    // same width, so both must be recognised as integers.
    QTest::newRow("unsigned long vs unsigned long long") << QVariant::fromValue((unsigned long)(uint64Max)) << unsignedValue(uint64Max) << true;
    QTest::newRow("small unsigned vs signed") << unsignedValue(5) << QVariant(qint64(5)) << true;
    QTest::newRow("2^63 unsigned vs 2^63 real") << unsignedValue(two63) << QVariant(9223372036854775808.0) << true;
    // Near 2^63 doubles lie 2048 apart above and 1024 apart below, so 2^63 + 1 converted to double
    // would round to 2^63 and wrongly match.
    QTest::newRow("2^63+1 unsigned vs 2^63 real") << unsignedValue(two63 + 1) << QVariant(9223372036854775808.0) << false;
    // As a double, uint64 max rounds up to 2^64, so converting the integer would give a false
    // match. The real itself is out of range for quint64 and cannot be cast to it either.
    QTest::newRow("uint64 max vs 2^64 real") << unsignedValue(uint64Max) << QVariant(18446744073709551616.0) << false;
    QTest::newRow("uint64 max vs nan") << unsignedValue(uint64Max) << QVariant(nan) << false;
    QTest::newRow("uint64 max vs its text") << unsignedValue(uint64Max) << QVariant(QStringLiteral("18446744073709551615")) << false;
    QTest::newRow("text text") << QVariant(QStringLiteral("a")) << QVariant(QStringLiteral("a")) << true;
    QTest::newRow("text case") << QVariant(QStringLiteral("a")) << QVariant(QStringLiteral("A")) << false;
    QTest::newRow("text number") << QVariant(QStringLiteral("1")) << QVariant(1) << false;
    QTest::newRow("nan nan") << QVariant(nan) << QVariant(nan) << false;
    // Elements are compared by the same rules as single values, so 1 and 1.0 match inside lists
    // too.
    QTest::newRow("lists") << QVariant(QVariantList{1, "a"}) << QVariant(QVariantList{1.0, "a"}) << true;
    QTest::newRow("lists length") << QVariant(QVariantList{1}) << QVariant(QVariantList{1, 2}) << false;
    // The container type does not count, only its content: a QStringList equals a QVariantList,
    // and a QVariantMap equals a QVariantHash.
    QTest::newRow("string list vs list") << QVariant(QStringList{"a"}) << QVariant(QVariantList{"a"}) << true;
    QTest::newRow("maps") << QVariant(QVariantMap{{"a", 1}}) << QVariant(QVariantMap{{"a", true}}) << true;
    QTest::newRow("map vs hash") << QVariant(QVariantMap{{"a", 1}}) << QVariant(QVariantHash{{"a", 1}}) << true;
    QTest::newRow("maps differ") << QVariant(QVariantMap{{"a", 1}}) << QVariant(QVariantMap{{"b", 1}}) << false;
    QTest::newRow("dates") << QVariant(QDate(2020, 1, 1)) << QVariant(QDate(2020, 1, 1)) << true;
    QTest::newRow("date vs text") << QVariant(QDate(2020, 1, 1)) << QVariant(QStringLiteral("2020-01-01")) << false;
}

// Equality has to be symmetric, so both operand orders are checked.
void TestValues::equality()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(bool, equal);
    QCOMPARE(valuesEqual(a, b), equal);
    QCOMPARE(valuesEqual(b, a), equal);
    // Equal values must share a hash, or a hash lookup would miss them. Nothing is asked of
    // unequal rows, as unequal values may collide.
    if (equal)
        QCOMPARE(valueHash(a), valueHash(b));
}

// The sign column is -1, 0 or 1 for the first value being less than, equal to or greater than the
// second.
void TestValues::order_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::addColumn<int>("sign");
    QTest::newRow("ints") << QVariant(1) << QVariant(2) << -1;
    QTest::newRow("int real") << QVariant(2) << QVariant(1.5) << 1;
    QTest::newRow("bool int") << QVariant(true) << QVariant(0) << 1;
    QTest::newRow("equal mixed") << QVariant(1) << QVariant(1.0) << 0;
    // Text order is case-sensitive and follows the codes: B is 0x42 and a is 0x61, so B comes
    // first.
    QTest::newRow("texts") << QVariant(QStringLiteral("B")) << QVariant(QStringLiteral("a")) << -1;
    QTest::newRow("prefix") << QVariant(QStringLiteral("ab")) << QVariant(QStringLiteral("abc")) << -1;
    // The first differing element decides and length matters only when there is none: 1 equals 1,
    // then 3 is greater than 2, and the extra 9 is never reached.
    QTest::newRow("lists") << QVariant(QVariantList{1, 3}) << QVariant(QVariantList{1, 2, 9}) << 1;
    QTest::newRow("dates") << QVariant(QDate(2020, 1, 1)) << QVariant(QDate(2021, 1, 1)) << -1;
    QTest::newRow("uint64 max vs 5") << unsignedValue(uint64Max) << QVariant(qint64(5)) << 1;
    QTest::newRow("uint64 max vs -1") << unsignedValue(uint64Max) << QVariant(qint64(-1)) << 1;
    QTest::newRow("2^63 unsigned vs int64 max") << unsignedValue(two63) << QVariant(std::numeric_limits<qint64>::max()) << 1;
    QTest::newRow("2^63 unsigned vs true") << unsignedValue(two63) << QVariant(true) << 1;
    QTest::newRow("two unsigned beyond int64") << unsignedValue(two63) << unsignedValue(uint64Max) << -1;
    QTest::newRow("unsigned long beyond int64") << QVariant::fromValue((unsigned long)(uint64Max)) << QVariant(0) << 1;
    // 1.8e19 lies between 2^63 and uint64 max, about 1.845e19, so this real is beyond qint64 but
    // still within quint64.
    QTest::newRow("uint64 max vs 1.8e19") << unsignedValue(uint64Max) << QVariant(1.8e19) << 1;
    // The integer is exactly one less than the real. Rounded to double the two would tie, so the
    // expected -1 needs an exact comparison.
    QTest::newRow("uint64 max vs 2^64 real") << unsignedValue(uint64Max) << QVariant(18446744073709551616.0) << -1;
    QTest::newRow("2^63 unsigned vs 2^63 real") << unsignedValue(two63) << QVariant(9223372036854775808.0) << 0;
    QTest::newRow("2^63+1 unsigned vs 2^63 real") << unsignedValue(two63 + 1) << QVariant(9223372036854775808.0) << 1;
    // 9223372036854774784 is 2^63 - 1024, the largest double below 2^63.
    QTest::newRow("2^63 unsigned vs real below 2^63") << unsignedValue(two63) << QVariant(9223372036854774784.0) << 1;
    QTest::newRow("uint64 max vs -1.5") << unsignedValue(uint64Max) << QVariant(-1.5) << 1;
    QTest::newRow("uint64 max vs inf") << unsignedValue(uint64Max) << QVariant(std::numeric_limits<double>::infinity()) << -1;
    // The first elements tie, so the second pair decides. Read as signed, uint64 max would be -1
    // and turn the result round.
    QTest::newRow("uint64 max in a list") << QVariant(QVariantList{1, unsignedValue(uint64Max)}) << QVariant(QVariantList{1, 2}) << 1;
}

// Only the sign of the result is checked: (c > 0) - (c < 0) turns a positive number into 1 and a
// negative one into -1. Swapping the operands must flip the sign, and a tie must stay 0.
void TestValues::order()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QFETCH(int, sign);
    const int c = compareValues(a, b);
    QCOMPARE((c > 0) - (c < 0), sign);
    const int r = compareValues(b, a);
    QCOMPARE((r > 0) - (r < 0), -sign);
}

// Pairs without an order. None equals None, yet asking which is less is an error, so equality does
// not imply that compareValues will accept a pair.
void TestValues::orderErrors_data()
{
    QTest::addColumn<QVariant>("a");
    QTest::addColumn<QVariant>("b");
    QTest::newRow("text number") << QVariant(QStringLiteral("a")) << QVariant(1);
    QTest::newRow("none none") << QVariant() << QVariant();
    QTest::newRow("none number") << QVariant() << QVariant(1);
    QTest::newRow("date number") << QVariant(QDate(2020, 1, 1)) << QVariant(3);
    QTest::newRow("date text") << QVariant(QDate(2020, 1, 1)) << QVariant(QStringLiteral("x"));
}

void TestValues::orderErrors()
{
    QFETCH(QVariant, a);
    QFETCH(QVariant, b);
    QVERIFY_THROWS_EXCEPTION(TypeError, compareValues(a, b));
    QVERIFY_THROWS_EXCEPTION(TypeError, compareValues(b, a));
}

void TestValues::textOrderIsByCodePoint()
{
    // U+FF21 sorts before U+1F600 by code point, although its UTF-16 unit is larger.
    const QString fullwidth(QChar(0xFF21));
    // In UTF-16 the emoji begins with the unit 0xD83D, which is below 0xFF21. A plain unit-by-unit
    // comparison would therefore put it first.
    const QString emoji = QString::fromUcs4(U"\U0001F600", 1);
    QVERIFY(compareTexts(fullwidth, emoji) < 0);
    QVERIFY(compareTexts(emoji, fullwidth) > 0);
    QVERIFY(compareTexts(QStringLiteral("a"), QStringLiteral("a")) == 0);
}

void TestValues::emptiness_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("empty");
    QTest::newRow("none") << QVariant() << true;
    QTest::newRow("false") << QVariant(false) << true;
    QTest::newRow("zero") << QVariant(0) << true;
    QTest::newRow("zero real") << QVariant(0.0) << true;
    QTest::newRow("empty text") << QVariant(QString()) << true;
    QTest::newRow("empty list") << QVariant(QVariantList()) << true;
    QTest::newRow("empty map") << QVariant(QVariantMap()) << true;
    QTest::newRow("true") << QVariant(true) << false;
    // A space counts as content; emptiness is judged without trimming.
    QTest::newRow("text") << QVariant(QStringLiteral(" ")) << false;
    // NaN is not equal to zero, so it is not empty.
    QTest::newRow("nan") << QVariant(std::nan("")) << false;
    // Only the number of elements counts: a list holding a single None is not empty.
    QTest::newRow("list") << QVariant(QVariantList{QVariant()}) << false;
    QTest::newRow("date") << QVariant(QDate(2020, 1, 1)) << false;
    QTest::newRow("unsigned zero") << unsignedValue(0) << true;
    QTest::newRow("uint64 max") << unsignedValue(uint64Max) << false;
}

void TestValues::emptiness()
{
    QFETCH(QVariant, value);
    QFETCH(bool, empty);
    QCOMPARE(isEmptyValue(value), empty);
}

void TestValues::lowerCase_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ascii") << "ABC xyz" << "abc xyz";
    // One character becomes two, i followed by the combining dot U+0307, so the result can be
    // longer than the input and cannot be written in place unit by unit.
    QTest::newRow("dotted capital I") << QString(QChar(0x130)) << QString::fromUtf8("i\u0307");
    QTest::newRow("sharp s stays") << QString::fromUtf8("Straße") << QString::fromUtf8("straße");
    // A capital sigma becomes the final form ς when a letter comes before it and none follows, and
    // σ otherwise. The rows below cover a sigma at the start, alone, before a full stop and inside
    // a word.
    QTest::newRow("final sigma") << QString::fromUtf8("ΟΔΟΣ") << QString::fromUtf8("οδος");
    QTest::newRow("sigma inside") << QString::fromUtf8("ΣΑΣ ΑΣ") << QString::fromUtf8("σας ας");
    QTest::newRow("lone sigma") << QString::fromUtf8("Σ") << QString::fromUtf8("σ");
    QTest::newRow("sigma before punctuation") << QString::fromUtf8("ΑΣ.") << QString::fromUtf8("ας.");
    QTest::newRow("sigma then letter") << QString::fromUtf8("ΑΣΑ") << QString::fromUtf8("ασα");
}

void TestValues::lowerCase()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(corvel::lowerCase(text), expected);
}

void TestValues::trimming()
{
    QCOMPARE(corvel::trimmed(QStringLiteral(" \t a b \n")), QStringLiteral("a b"));
    // Trimming goes beyond ASCII: the ideographic space U+3000 and the no-break space U+00A0 are
    // removed.
    QCOMPARE(corvel::trimmed(QString(QChar(0x3000)) + "x" + QChar(0xA0)), QStringLiteral("x"));
    // U+200B is not white space in Unicode despite its name, zero width space, so it stays.
    QCOMPARE(corvel::trimmed(QString(QChar(0x200B)) + "x"), QString(QChar(0x200B)) + "x");
}

void TestValues::toInteger_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("int") << QVariant(12) << qint64(12);
    QTest::newRow("bool") << QVariant(true) << qint64(1);
    // Truncation goes toward zero, so -2.9 gives -2; rounding down would give -3.
    QTest::newRow("real truncates") << QVariant(-2.9) << qint64(-2);
    QTest::newRow("real positive") << QVariant(2.9) << qint64(2);
    QTest::newRow("numeral") << QVariant(QStringLiteral(" 42 ")) << qint64(42);
    QTest::newRow("signed numeral") << QVariant(QStringLiteral("-7")) << qint64(-7);
    QTest::newRow("plus numeral") << QVariant(QStringLiteral("+7")) << qint64(7);
    QTest::newRow("underscores") << QVariant(QStringLiteral("1_000")) << qint64(1000);
    // The magnitude 2^63 does not fit a positive qint64, so reading the digits first and negating
    // afterwards would overflow. The sign has to be part of the range check.
    QTest::newRow("int64 min") << QVariant(QStringLiteral("-9223372036854775808")) << std::numeric_limits<qint64>::min();
    QTest::newRow("unsigned in the signed range") << unsignedValue(quint64(std::numeric_limits<qint64>::max()))
                                                  << std::numeric_limits<qint64>::max();
}

void TestValues::toInteger()
{
    QFETCH(QVariant, value);
    QFETCH(qint64, expected);
    QCOMPARE(corvel::toInteger(value), expected);
}

// The flag tells which error is due: TypeError when the kind of value cannot be converted at all,
// ValueError when the kind is accepted but this value has no integer form.
void TestValues::toIntegerErrors_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("typeError");
    QTest::newRow("none") << QVariant() << true;
    QTest::newRow("list") << QVariant(QVariantList{1}) << true;
    // A real such as 2.9 is truncated, but a text must be a whole numeral, so "1.5" is refused.
    QTest::newRow("real text") << QVariant(QStringLiteral("1.5")) << false;
    QTest::newRow("empty text") << QVariant(QString()) << false;
    // An underscore is allowed only singly between digits: "1_000" is read as 1000, while "1__0"
    // and "10_" are refused.
    QTest::newRow("double underscore") << QVariant(QStringLiteral("1__0")) << false;
    QTest::newRow("trailing underscore") << QVariant(QStringLiteral("10_")) << false;
    QTest::newRow("double sign") << QVariant(QStringLiteral("--5")) << false;
    QTest::newRow("nan") << QVariant(std::nan("")) << false;
    QTest::newRow("beyond 64 bits") << QVariant(QStringLiteral("99999999999999999999")) << false;
    // Not -1: the integer has no signed 64-bit form.
    QTest::newRow("uint64 max") << unsignedValue(uint64Max) << false;
    // The first integer past the signed range. One less is accepted, as the last row of
    // toInteger_data shows.
    QTest::newRow("2^63 unsigned") << unsignedValue(two63) << false;
}

void TestValues::toIntegerErrors()
{
    QFETCH(QVariant, value);
    QFETCH(bool, typeError);
    if (typeError)
        QVERIFY_THROWS_EXCEPTION(TypeError, corvel::toInteger(value));
    else
        QVERIFY_THROWS_EXCEPTION(ValueError, corvel::toInteger(value));
}

void TestValues::hashAgreesWithEquality()
{
    QCOMPARE(valueHash(QVariant(1)), valueHash(QVariant(1.0)));
    QCOMPARE(valueHash(QVariant(1)), valueHash(QVariant(true)));
    QCOMPARE(valueHash(QVariant(0)), valueHash(QVariant(false)));
    QCOMPARE(valueHash(QVariant(qint64(5))), valueHash(QVariant(5u)));
    QCOMPARE(valueHash(QVariant()), valueHash(QVariant::fromValue(nullptr)));
    QCOMPARE(valueHash(QVariant(QStringLiteral("a"))), valueHash(QVariant(QStringLiteral("a"))));
    // true + 1 is the int 2, so the second list is 1.0 and 2. Its hash must be built from element
    // hashes that ignore the number type.
    QCOMPARE(valueHash(QVariant(QVariantList{1, 2})), valueHash(QVariant(QVariantList{1.0, true + 1})));
    // The hash takes in the kind as well as the content, so the number 1 and its text differ.
    QVERIFY(valueHash(QVariant(1)) != valueHash(QVariant(QStringLiteral("1"))));
    // Unequal values whose bits agree should not collide by construction.
    QVERIFY(valueHash(unsignedValue(uint64Max)) != valueHash(QVariant(qint64(-1))));
    QVERIFY(valueHash(unsignedValue(two63)) != valueHash(QVariant(std::numeric_limits<qint64>::min())));
}

void TestValues::kinds()
{
    QVERIFY(isNone(QVariant()));
    QVERIFY(!isNone(QVariant(QString())));
    QVERIFY(isNumber(QVariant(true)));
    QVERIFY(!isNumber(QVariant(QStringLiteral("1"))));
    // Lists and maps are reported as not hashable, although valueHash does return a hash for a
    // list, as the test above relies on.
    QVERIFY(!isHashable(QVariant(QVariantList())));
    QVERIFY(!isHashable(QVariant(QVariantMap())));
    QVERIFY(isHashable(QVariant(QDate(2020, 1, 1))));
    QCOMPARE(quotedClass(QStringLiteral("corvel.Widget")), QStringLiteral("<class 'corvel.Widget'>"));
}

void TestValues::kindsOfTypes_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    // The lambda parameters give the streamed values the exact column types. The kind goes in as
    // an int to match its column and is cast the same way when compared.
    const auto row = [](const char *name, const QVariant &value, ValueKind kind, const QString &text) {
        QTest::newRow(name) << value << int(kind) << text;
    };
    row("invalid", QVariant(), ValueKind::None, "None");
    row("nullptr", QVariant::fromValue(nullptr), ValueKind::None, "None");
    row("bool", QVariant(true), ValueKind::Bool, "True");
    row("int", QVariant(int(-42)), ValueKind::Integer, "-42");
    // 4000000000 is above the int range; read as a signed 32-bit number it would print as
    // -294967296.
    row("uint", QVariant(4000000000u), ValueKind::Integer, "4000000000");
    row("qint64", QVariant(qint64(-9007199254740993)), ValueKind::Integer, "-9007199254740993");
    row("quint64", QVariant(quint64(18446744073709551615ull)), ValueKind::Integer, "18446744073709551615");
    row("long", QVariant::fromValue(long(-7)), ValueKind::Integer, "-7");
    row("ulong", QVariant::fromValue(18446744073709551615ul), ValueKind::Integer, "18446744073709551615");
    row("short", QVariant::fromValue(short(-300)), ValueKind::Integer, "-300");
    row("ushort", QVariant::fromValue((unsigned short)65000), ValueKind::Integer, "65000");
    // The character types of C++ count as integers, so 'C' prints as its code 67 and not as a
    // letter.
    row("char", QVariant::fromValue(char('C')), ValueKind::Integer, "67");
    row("signed char", QVariant::fromValue((signed char)-5), ValueKind::Integer, "-5");
    // Signedness must be kept for narrow types too: 250 read as a signed char would be -6.
    row("unsigned char", QVariant::fromValue((unsigned char)250), ValueKind::Integer, "250");
    row("char16_t", QVariant::fromValue(char16_t('A')), ValueKind::Integer, "65");
    row("char16_t max", QVariant::fromValue(char16_t(0xFFFF)), ValueKind::Integer, "65535");
    row("char32_t", QVariant::fromValue(char32_t('B')), ValueKind::Integer, "66");
    row("char32_t max", QVariant::fromValue(char32_t(0xFFFFFFFFu)), ValueKind::Integer, "4294967295");
    row("double", QVariant(2.0), ValueKind::Real, "2.0");
    // 0.25 is exact in binary, so widening the float to double adds no digits. A float 0.1 would
    // print as 0.10000000149011612.
    row("float", QVariant(0.25f), ValueKind::Real, "0.25");
    row("QString", QVariant(QStringLiteral("x")), ValueKind::Text, "x");
    // A QChar is a character: an other value whose text form is that character.
    row("QChar", QVariant(QChar(u'D')), ValueKind::Other, "D");
    row("QVariantList", QVariant(QVariantList{1}), ValueKind::List, "[1]");
    row("QStringList", QVariant(QStringList{QStringLiteral("a")}), ValueKind::List, "['a']");
    row("QVariantMap", QVariant(QVariantMap{{"k", 1}}), ValueKind::Map, "{'k': 1}");
    row("QVariantHash", QVariant(QVariantHash{{"k", 1}}), ValueKind::Map, "{'k': 1}");
    row("QDate", QVariant(QDate(2024, 2, 29)), ValueKind::Other, "2024-02-29");
}

void TestValues::kindsOfTypes()
{
    QFETCH(QVariant, value);
    QFETCH(int, kind);
    QFETCH(QString, text);
    QCOMPARE(int(valueKind(value)), kind);
    QCOMPARE(corvel::textForm(value), text);
}

// The numbers all lie well inside the qint64 range, because the test body also computes number + 1
// and number - 1000. Larger unsigned values are covered by the other tables.
void TestValues::integerTypes_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<qint64>("number");
    const auto row = [](const char *name, const QVariant &value, qint64 number) {
        QTest::newRow(name) << value << number;
    };
    row("int", QVariant(int(-42)), -42);
    row("uint", QVariant(4000000000u), 4000000000);
    row("qint64", QVariant(qint64(-9007199254740993)), -9007199254740993);
    row("quint64", QVariant(quint64(9007199254740993)), 9007199254740993);
    row("long", QVariant::fromValue(long(-7)), -7);
    row("ulong", QVariant::fromValue((unsigned long)12), 12);
    row("short", QVariant::fromValue(short(-300)), -300);
    row("ushort", QVariant::fromValue((unsigned short)65000), 65000);
    row("char", QVariant::fromValue(char('C')), 67);
    row("signed char", QVariant::fromValue((signed char)-5), -5);
    row("unsigned char", QVariant::fromValue((unsigned char)250), 250);
    row("char16_t", QVariant::fromValue(char16_t('A')), 65);
    row("char16_t max", QVariant::fromValue(char16_t(0xFFFF)), 65535);
    row("char16_t zero", QVariant::fromValue(char16_t(0)), 0);
    row("char32_t", QVariant::fromValue(char32_t('B')), 66);
    row("char32_t max", QVariant::fromValue(char32_t(0xFFFFFFFFu)), 4294967295);
    // The zero rows are the ones for which the test expects isEmptyValue to be true.
    row("char32_t zero", QVariant::fromValue(char32_t(0)), 0);
}

void TestValues::integerTypes()
{
    // Whatever its type, an integer prints, compares, orders, hashes and converts as the
    // integer it holds.
    QFETCH(QVariant, value);
    QFETCH(qint64, number);
    const QVariant same(number);
    QCOMPARE(integerValue(value), number);
    QCOMPARE(corvel::textForm(value), QString::number(number));
    QCOMPARE(corvel::quotedRepr(value), QString::number(number));
    QVERIFY(isNumber(value));
    QVERIFY(valuesEqual(value, same));
    QVERIFY(valuesEqual(same, value));
    // Equal to a real only where the real is that integer exactly (not so 2^53 + 1).
    QCOMPARE(valuesEqual(value, QVariant(double(number))), qint64(double(number)) == number);
    // For 2^53 + 1 and its neighbour 2^53 + 2, a comparison through double could not tell the two
    // apart.
    QVERIFY(!valuesEqual(value, QVariant(number + 1)));
    QVERIFY(!valuesEqual(value, QVariant(QString::number(number))));
    QCOMPARE(compareValues(value, same), 0);
    // Here the result must be exactly -1 or 1, which is stricter than the order test, where only
    // the sign counts.
    QCOMPARE(compareValues(value, QVariant(number + 1)), -1);
    QCOMPARE(compareValues(value, QVariant(number - 1)), 1);
    // The gap of 1000 outweighs rounding: near 2^53 the conversion to double moves the number by
    // at most 1, so the expected order holds.
    QCOMPARE(compareValues(QVariant(double(number + 1000)), value), 1);
    QCOMPARE(compareValues(QVariant(double(number - 1000)), value), -1);
    QCOMPARE(valueHash(value), valueHash(same));
    QCOMPARE(corvel::toInteger(value), number);
    QCOMPARE(isEmptyValue(value), number == 0);
}

void TestValues::qcharIsACharacter()
{
    // Not a number (Qt keeps it apart from the integral types), nor the text of one character
    // (QVariant itself holds QChar('D') unequal to QString("D")): equal to an equal QChar and
    // ordered among QChars.
    const QVariant d(QChar(u'D'));
    // Without quotes, unlike the text "D", which would give 'D'.
    QCOMPARE(corvel::quotedRepr(d), QStringLiteral("D"));
    QVERIFY(!isNumber(d));
    QVERIFY(valuesEqual(d, QVariant(QChar(u'D'))));
    QVERIFY(!valuesEqual(d, QVariant(QChar(u'E'))));
    // 68 is the code of D. A char16_t of that value would equal it, but a QChar does not.
    QVERIFY(!valuesEqual(d, QVariant(68)));
    QVERIFY(!valuesEqual(d, QVariant(QStringLiteral("D"))));
    QCOMPARE(compareValues(d, QVariant(QChar(u'E'))), -1);
    QCOMPARE(compareValues(QVariant(QChar(u'E')), d), 1);
    // No order exists against a number or a text, so both raise TypeError instead of falling back
    // to the character code.
    QVERIFY_THROWS_EXCEPTION(TypeError, compareValues(d, QVariant(68)));
    QVERIFY_THROWS_EXCEPTION(TypeError, compareValues(d, QVariant(QStringLiteral("D"))));
    QCOMPARE(valueHash(d), valueHash(QVariant(QChar(u'D'))));
    QVERIFY(!isEmptyValue(d));
    // QChar() holds the character U+0000. It is still a character, so it is not empty, unlike an
    // empty text or a zero integer.
    QVERIFY(!isEmptyValue(QVariant(QChar())));
    QVERIFY_THROWS_EXCEPTION(TypeError, corvel::toInteger(d));
}

// The class with Q_OBJECT is defined in a .cpp file, so its moc output has to be included here,
// after the class definition; without it the meta-object that lists the test slots would not be
// linked.
CORVEL_TEST_GUILESS_MAIN(TestValues)
#include "tst_values.moc"
