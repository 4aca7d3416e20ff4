// RowRecord handles and RowStream sequences.

#include "corvel/rowrecord.h"
#include "corvel/rowrecord_p.h"
#include "corvel/rowstream.h"
#include "corvel/rowstream_p.h"
#include "test_main.h"

#include <QtTest>

using namespace corvel;

// Checks that copies of a record are handles to one shared record, that records built on one key
// list stay independent when one gains a key, and that a stream gives up its records once, in
// order. Each slot builds its own records, keys and streams, so no slot relies on what another
// made. Identity is checked with isSame, content with equals, and a shared key list with
// keysIdentity. The change count is compared with a value read at the start of its test, not with
// zero.
class TestRowRecord : public QObject
{
    Q_OBJECT

private slots:
    void readsAndMissingKeys();
    void copiesShareTheRecord();
    void sharedKeysStayIntactWhenOneRecordGrows();
    void equalsComparesContent();
    void manyKeys();
    void mapRoundTrip();
    void streamReadsOnce();
    void streamFromCallback();
    void streamOverAListHandsOverTheRest();
    void recordMadeInPlace();
    void storesAreCounted();
};

void TestRowRecord::readsAndMissingKeys()
{
    // The key c is present but holds an invalid QVariant, so contains and value must be told
    // apart: value is invalid for both c and a missing key, while only c is contained.
    const RowRecord row{{"a", 1}, {"b", QStringLiteral("x")}, {"c", QVariant()}};
    QCOMPARE(row.size(), 3);
    QCOMPARE(row.value(u"a"), QVariant(1));
    QVERIFY(!row.value(u"missing").isValid());
    QVERIFY(row.contains(u"c"));
    QVERIFY(!row.contains(u"missing"));
    QCOMPARE(row.keys(), (QStringList{"a", "b", "c"}));
    QStringList seen;
    for (auto [key, value] : row)
        seen << key + "=" + value.toString();
    // Iteration follows insertion order, and the invalid value turns into an empty string, giving
    // "c=".
    QCOMPARE(seen, (QStringList{"a=1", "b=x", "c="}));
}

void TestRowRecord::copiesShareTheRecord()
{
    RowRecord a{{"qty", 1}};
    RowRecord b = a;
    RowList list{a};
    b.setValue("qty", 5);
    QCOMPARE(a.value(u"qty"), QVariant(5));
    QCOMPARE(list.first().value(u"qty"), QVariant(5));
    QVERIFY(a.isSame(b));
    // Adding a key goes through the shared record too, so a sees the new key although only b was
    // used.
    b.setValue("new", true);
    QCOMPARE(a.keys(), (QStringList{"qty", "new"}));
    RowRecord moved = std::move(b);
    QVERIFY(moved.isSame(a));
}

void TestRowRecord::sharedKeysStayIntactWhenOneRecordGrows()
{
    const RecordKeys keys(QStringList{"x", "y"});
    RowRecord first(keys, {1, 2});
    // Fewer values than keys are allowed: y gets no value but still counts as a key of the record.
    RowRecord second(keys, {3});
    QVERIFY(!second.value(u"y").isValid());
    QVERIFY(second.contains(u"y"));
    // The key list is shared by keys, first and second at this point. Growing first must leave
    // that list alone, or second would gain a key for which it has no value.
    first.setValue("z", 9);
    QCOMPARE(first.keys(), (QStringList{"x", "y", "z"}));
    QCOMPARE(second.keys(), (QStringList{"x", "y"}));
    QCOMPARE(keys.keys(), (QStringList{"x", "y"}));
    QVERIFY(!second.contains(u"z"));
}

void TestRowRecord::equalsComparesContent()
{
    const RowRecord a{{"a", 1}, {"b", 2.0}};
    // Same content in another key order and with other value types: 1 matches true and 2.0 matches
    // 2.
    const RowRecord b{{"b", 2}, {"a", true}};
    const RowRecord c{{"a", 1}};
    QVERIFY(a.equals(b));
    QVERIFY(!a.isSame(b));
    QVERIFY(!a.equals(c));
    // Both directions matter: every pair in c is also in a, so a comparison that walked only c's
    // keys would wrongly find them equal.
    QVERIFY(!c.equals(a));
}

void TestRowRecord::manyKeys()
{
    RowRecord row;
    for (int i = 0; i < 100; ++i)
        row.setValue(QStringLiteral("k%1").arg(i), i);
    QCOMPARE(row.size(), 100);
    for (int i = 0; i < 100; ++i)
        QCOMPARE(row.value(QStringLiteral("k%1").arg(i)), QVariant(i));
    // Storing under an existing key replaces the value in place, so the size stays at 100.
    row.setValue("k50", -1);
    QCOMPARE(row.value(u"k50"), QVariant(-1));
    QCOMPARE(row.size(), 100);
}

void TestRowRecord::mapRoundTrip()
{
    const QVariantMap map{{"a", 1}, {"b", "x"}};
    const RowRecord row(map);
    QCOMPARE(row.toMap(), map);
}

void TestRowRecord::streamReadsOnce()
{
    const RowList rows{RowRecord{{"i", 0}}, RowRecord{{"i", 1}}};
    RowStream stream(rows);
    int count = 0;
    for (const RowRecord &row : stream) {
        // The stream hands out the list's own records, not equal copies.
        QVERIFY(row.isSame(rows[count]));
        ++count;
    }
    QCOMPARE(count, 2);
    // The loop used up the stream itself, so next has nothing left.
    QVERIFY(!stream.next().has_value());
    RowStream empty;
    QVERIFY(empty.begin() == empty.end());
}

void TestRowRecord::streamFromCallback()
{
    int calls = 0;
    RowStream stream([&calls]() -> std::optional<RowRecord> {
        ++calls;
        // Calls 1 to 3 yield records and the fourth ends the stream, which is why calls is 4 after
        // the loop.
        if (calls > 3)
            return std::nullopt;
        return RowRecord{{"n", calls}};
    });
    QCOMPARE(calls, 0); // nothing is read before the first request
    QList<int> seen;
    for (const RowRecord &row : stream)
        seen << row.value(u"n").toInt();
    QCOMPARE(seen, (QList<int>{1, 2, 3}));
    QVERIFY(!stream.next());
    QCOMPARE(calls, 4); // an exhausted stream does not ask its source again
}

// Loops over many records read a stream over a list in place: they must get exactly what the
// stream still holds, and the stream must be exhausted afterwards.
void TestRowRecord::streamOverAListHandsOverTheRest()
{
    using corvel::detail::RowStreamAccess;
    const RowList rows{RowRecord{{"i", 0}}, RowRecord{{"i", 1}}, RowRecord{{"i", 2}}};
    RowStream stream(rows);
    QVERIFY(stream.next()->isSame(rows[0]));
    // The copy has its own position, so emptying stream below does not move it.
    RowStream copy = stream;
    const auto rest = RowStreamAccess::takeRemainingList(stream);
    QVERIFY(rest.has_value());
    // The whole list comes back with the index of the first unread record: one of three was read,
    // so from is 1 and rows still holds 3.
    QCOMPARE(rest->from, 1);
    QCOMPARE(rest->rows.size(), 3);
    QVERIFY(rest->rows[1].isSame(rows[1]));
    QVERIFY(!stream.next());
    // An exhausted stream gives no list at all rather than one with nothing left to read.
    QVERIFY(!RowStreamAccess::takeRemainingList(stream));
    // A copy made before goes on from where the stream was.
    QVERIFY(copy.next()->isSame(rows[1]));
    QVERIFY(copy.next()->isSame(rows[2]));
    QVERIFY(!copy.next());
    QVERIFY(!RowStreamAccess::takeRemainingList(copy));

    // A stream fed by a callback has no list behind it, so callers must be ready to fall back to
    // next.
    RowStream fromSource([]() -> std::optional<RowRecord> { return std::nullopt; });
    QVERIFY(!RowStreamAccess::takeRemainingList(fromSource));
    RowStream empty;
    QVERIFY(!RowStreamAccess::takeRemainingList(empty));
}

// Records made value by value in place: values in key order, none for keys left over, nothing
// beyond the keys, and nothing leaked when making the values fails part-way.
void TestRowRecord::recordMadeInPlace()
{
    const RecordKeys keys({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    const QString text = QStringLiteral("shared text");
    // Four values are appended for three keys; the fourth must be dropped without writing past the
    // record's room.
    const RowRecord full = corvel::detail::makeRecord(keys, [&](auto &&append) {
        append(qint64(7));
        append(QVariant(text));
        append(2.5);
        append(QStringLiteral("beyond the keys"));
    });
    QCOMPARE(full.size(), 3);
    QCOMPARE(full.value(u"a"), QVariant(qint64(7)));
    QCOMPARE(full.value(u"b"), QVariant(text));
    QCOMPARE(full.value(u"c"), QVariant(2.5));
    // A record made in place refers to the same key list as one made the ordinary way.
    QCOMPARE(full.keysIdentity(), RowRecord(keys, {1, 2, 3}).keysIdentity());

    const RowRecord partial = corvel::detail::makeRecord(keys, [](auto &&append) { append(1); });
    QCOMPARE(partial.size(), 3);
    QCOMPARE(partial.value(u"a"), QVariant(1));
    QVERIFY(!partial.value(u"b").isValid());
    QVERIFY(!partial.value(u"c").isValid());

    // Built at run time because a literal's static data is not reference counted, so isDetached
    // could not reveal a leaked copy.
    const QString own = QString::number(12345); // held by this function alone
    QVERIFY(own.isDetached());
    bool thrown = false;
    try {
        corvel::detail::makeRecord(keys, [&](auto &&append) {
            // The QVariant shares own's data, so own stays shared until this value is destroyed.
            // The throw comes with one of three values made, and cleanup has to destroy just that
            // one.
            append(QVariant(own));
            throw std::runtime_error("no more values");
        });
    } catch (const std::runtime_error &) {
        thrown = true;
    }
    QVERIFY(thrown);
    QVERIFY(own.isDetached()); // the value made before the failure went with the record
}

CORVEL_TEST_GUILESS_MAIN(TestRowRecord)
void TestRowRecord::storesAreCounted()
{
    using corvel::detail::recordChangeCount;
    // Taken as a base because setValue calls in other tests raise the count as well.
    const quint64 start = recordChangeCount();
    // Making records stores into no record that anybody holds.
    RowRecord made{{QStringLiteral("a"), 1}, {QStringLiteral("b"), 2}};
    const RowRecord fromMap(QVariantMap{{QStringLiteral("a"), 1}});
    QCOMPARE(recordChangeCount(), start);
    made.setValue(QStringLiteral("a"), 5);      // an existing key
    made.setValue(QStringLiteral("c"), 3);      // a new one
    // The temporary shares fromMap's record, so this is a store into a record still held
    // elsewhere, and it counts although 1 replaces 1.
    RowRecord(fromMap).setValue(QStringLiteral("a"), 1); // through a copy, even an equal value
    QCOMPARE(recordChangeCount(), start + 3);
}

#include "tst_rowrecord.moc"
