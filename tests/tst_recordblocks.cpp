// Records made in batches, in room taken for many at once.

#include "corvel/recordblocks_p.h"
#include "corvel/rowrecord.h"
#include "corvel/rowrecord_p.h"
#include "test_main.h"

#include <QtTest>

#if defined(__SANITIZE_ADDRESS__)
#define RECORDS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define RECORDS_SANITIZED 1
#endif
#endif
#if defined(RECORDS_SANITIZED)
#include <sanitizer/asan_interface.h>
#endif

#include <algorithm>
#include <limits>
#include <random>
#include <thread>
#include <vector>

using namespace corvel;
using corvel::detail::RecordAccess;
using corvel::detail::RecordBatch;
using corvel::detail::RecordBlocks;

namespace {

const QStringList kKeys{QStringLiteral("id"), QStringLiteral("name"), QStringLiteral("sum")};

// count records of kKeys from one batch: id i, name "n<i>" (a shared text), sum none for every
// third record and i * 10 otherwise.
std::vector<RowRecord> makeRecords(const RecordKeys &keys, int count, int made = -1)
{
    RecordBatch batch(keys, size_t(count));
    std::vector<RowRecord> records;
    for (int i = 0; i < (made < 0 ? count : made); ++i) {
        const QVariant name(QStringLiteral("n%1").arg(i));
        records.push_back(detail::makeRecord(batch, [&](auto &&append) {
            append(qint64(i));
            append(name);
            if (i % 3 == 0)
                append(detail::NoneValue());
            else
                append(qint64(i) * 10);
        }));
    }
    return records;
}

bool inBlock(const RowRecord &record) { return RecordAccess::data(record)->inBlock; }

int keyReferences(const RecordKeys &keys)
{
    return RecordAccess::keysOf(keys)->ref.loadRelaxed();
}

} // namespace

class TestRecordBlocks : public QObject
{
    Q_OBJECT

private slots:
    void roomHoldsSoManyRecords();
    void recordsReadCompareAndCopy();
    void integersAreAsQVariantMakesThem();
    void growingMovesValuesToTheHeap();
    void chunkGoesWithItsLastRecord();
    void recordsDieOnOtherThreads();
    void deadRecordsArePoisoned();
    void unusedRoomAndReferencesGoBack_data();
    void unusedRoomAndReferencesGoBack();
};

// The room gives exactly count places, 8-aligned and apart, and none when a record is larger
// than a chunk.
void TestRecordBlocks::roomHoldsSoManyRecords()
{
    const int before = RecordBlocks::liveChunks();
    {
        RecordBlocks blocks(3, 64);
        std::vector<char *> taken;
        for (int i = 0; i < 3; ++i) {
            taken.push_back(static_cast<char *>(blocks.take()));
            QVERIFY(taken.back());
            QCOMPARE(quintptr(taken.back()) % 8, quintptr(0));
        }
        QCOMPARE(taken[1] - taken[0], 64);
        QCOMPARE(taken[2] - taken[1], 64);
        QCOMPARE(RecordBlocks::liveChunks(), before + 1);
        for (char *record : taken)
            RecordBlocks::release(record);
        QCOMPARE(RecordBlocks::liveChunks(), before + 1); // still being filled
        QVERIFY(!blocks.take());
        QCOMPARE(RecordBlocks::liveChunks(), before); // full, and no record left in it
    }
    {
        RecordBlocks blocks(5, 64);
        void *record = blocks.take();
        QVERIFY(record);
        RecordBlocks::release(record);
    }
    QCOMPARE(RecordBlocks::liveChunks(), before); // the room not taken went with blocks

    RecordBlocks tooLarge(2, size_t(4) << 20);
    QVERIFY(!tooLarge.take());
    RecordBlocks none(0, 64);
    QVERIFY(!none.take());
    QCOMPARE(RecordBlocks::liveChunks(), before);
}

void TestRecordBlocks::recordsReadCompareAndCopy()
{
    const RecordKeys keys(kKeys);
    const std::vector<RowRecord> records = makeRecords(keys, 30000); // several chunks
    QCOMPARE(records.size(), size_t(30000));
    for (int i = 0; i < 30000; ++i) {
        const RowRecord &r = records[size_t(i)];
        QVERIFY(inBlock(r));
        QCOMPARE(r.keys(), kKeys);
        QCOMPARE(r.value(u"id"), QVariant(qint64(i)));
        QCOMPARE(r.value(u"name"), QVariant(QStringLiteral("n%1").arg(i)));
        const QVariant sum = i % 3 == 0 ? QVariant() : QVariant(qint64(i) * 10);
        QCOMPARE(r.value(u"sum"), sum);
        QVERIFY(r.equals(RowRecord(keys, {qint64(i), QStringLiteral("n%1").arg(i), sum})));
        QCOMPARE(r.keysIdentity(), RowRecord(keys, QVariantList()).keysIdentity());
    }
    QVERIFY(!records[1].equals(records[2]));
    RowRecord copy = records[7];
    QVERIFY(copy.isSame(records[7]));
    copy.setValue(QStringLiteral("sum"), 5);
    QCOMPARE(records[7].value(u"sum"), QVariant(5));
    const RowList list(records.begin(), records.end());
    QCOMPARE(list[29999].value(u"id"), QVariant(qint64(29999)));
}

// An integer made in place is the very value QVariant(qint64) makes: same type, same type
// interface (which some comparisons check first), equal, and it converts alike.
void TestRecordBlocks::integersAreAsQVariantMakesThem()
{
    for (qint64 value : {qint64(0), qint64(-1), qint64(42), std::numeric_limits<qint64>::min(),
                         std::numeric_limits<qint64>::max()}) {
        const QVariant want(value);
        alignas(QVariant) unsigned char room[sizeof(QVariant)];
        auto *made = reinterpret_cast<QVariant *>(room);
        detail::constructInteger(made, value);
        QCOMPARE(made->typeId(), want.typeId());
        QCOMPARE(made->data_ptr().typeInterface(), want.data_ptr().typeInterface());
        QVERIFY(!made->isNull());
        QCOMPARE(*made, want);
        QCOMPARE(made->toLongLong(), value);
        QCOMPARE(made->toString(), QString::number(value));
        const QVariant copy = *made;
        QCOMPARE(copy, want);
        made->~QVariant();
    }
}

// A block record that outgrows its room moves its values to the heap and stays readable; its
// place in the block goes back with it all the same.
void TestRecordBlocks::growingMovesValuesToTheHeap()
{
    const int before = RecordBlocks::liveChunks();
    {
        const RecordKeys keys(kKeys);
        std::vector<RowRecord> records = makeRecords(keys, 20000);
        RowRecord &r = records[4];
        for (int k = 0; k < 10; ++k)
            r.setValue(QStringLiteral("extra%1").arg(k), QStringLiteral("value %1").arg(k));
        QVERIFY(RecordAccess::data(r)->onHeap);
        QVERIFY(RecordAccess::data(r)->inBlock);
        QCOMPARE(r.size(), 13);
        QCOMPARE(r.value(u"id"), QVariant(qint64(4)));
        QCOMPARE(r.value(u"name"), QVariant(QStringLiteral("n4")));
        QCOMPARE(r.value(u"sum"), QVariant(qint64(40)));
        QCOMPARE(r.value(u"extra9"), QVariant(QStringLiteral("value 9")));
        // The others share the key list but keep their three values.
        QCOMPARE(records[5].size(), 3);
        QCOMPARE(records[5].value(u"sum"), QVariant(qint64(50)));
        QVERIFY(RecordBlocks::liveChunks() > before);
    }
    QCOMPARE(RecordBlocks::liveChunks(), before);
}

// Records die in any order; a chunk stays while any of its records lives and goes with the last.
void TestRecordBlocks::chunkGoesWithItsLastRecord()
{
    const int before = RecordBlocks::liveChunks();
    const RecordKeys keys(kKeys);
    std::vector<RowRecord> records = makeRecords(keys, 50000);
    const int chunks = RecordBlocks::liveChunks() - before;
    QVERIFY2(chunks >= 3, qPrintable(QString::number(chunks)));

    // Keep the first record (in the first chunk) and a copy of the last one; drop the rest in a
    // shuffled order.
    RowRecord first = records.front();
    RowRecord last = records.back();
    std::shuffle(records.begin(), records.end(), std::mt19937(7));
    records.clear();
    QCOMPARE(RecordBlocks::liveChunks(), before + 2);
    QCOMPARE(first.value(u"id"), QVariant(qint64(0)));
    QCOMPARE(last.value(u"id"), QVariant(qint64(49999)));
    first = RowRecord();
    QCOMPARE(RecordBlocks::liveChunks(), before + 1);
    last = RowRecord();
    QCOMPARE(RecordBlocks::liveChunks(), before);
    QCOMPARE(keyReferences(keys), 1);
}

// Records made on this thread, dropped on two others at once, interleaved within each chunk.
void TestRecordBlocks::recordsDieOnOtherThreads()
{
    const int before = RecordBlocks::liveChunks();
    const RecordKeys keys(kKeys);
    std::vector<RowRecord> records = makeRecords(keys, 60000);
    std::vector<RowRecord> odd, even;
    for (size_t i = 0; i < records.size(); ++i)
        (i % 2 ? odd : even).push_back(std::move(records[i]));
    records.clear();
    QVERIFY(RecordBlocks::liveChunks() > before);
    std::thread a([list = std::move(odd)]() mutable { list.clear(); });
    std::thread b([list = std::move(even)]() mutable {
        std::reverse(list.begin(), list.end());
        list.clear();
    });
    a.join();
    b.join();
    QCOMPARE(RecordBlocks::liveChunks(), before);
    QCOMPARE(keyReferences(keys), 1);
}

// Under the address sanitizer a record's bytes are poisoned once it is gone, its neighbours' not.
void TestRecordBlocks::deadRecordsArePoisoned()
{
#if defined(RECORDS_SANITIZED)
    const RecordKeys keys(kKeys);
    std::vector<RowRecord> records = makeRecords(keys, 20000);
    const void *gone = RecordAccess::data(records[10]);
    const void *kept = RecordAccess::data(records[11]);
    QVERIFY(!__asan_address_is_poisoned(gone));
    records[10] = RowRecord();
    QVERIFY(__asan_address_is_poisoned(gone));
    QVERIFY(!__asan_address_is_poisoned(kept));
    QCOMPARE(records[11].value(u"id"), QVariant(qint64(11)));
#else
    QSKIP("only the sanitizer build poisons");
#endif
}

void TestRecordBlocks::unusedRoomAndReferencesGoBack_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("made");
    QTest::addColumn<bool>("blocks");
    QTest::newRow("all made") << 20000 << 20000 << true;
    QTest::newRow("fewer made than room") << 20000 << 700 << true;
    QTest::newRow("none made") << 20000 << 0 << true;
    QTest::newRow("more made than room") << 20000 << 20100 << true;
    QTest::newRow("too few for blocks") << 10 << 10 << false;
    QTest::newRow("less than a chunk") << 15000 << 15000 << false;
}

// However many records a batch makes of the count it was given, the key list's references and
// the room end up as the records hold them.
void TestRecordBlocks::unusedRoomAndReferencesGoBack()
{
    QFETCH(int, count);
    QFETCH(int, made);
    QFETCH(bool, blocks);
    const int before = RecordBlocks::liveChunks();
    const RecordKeys keys(kKeys);
    {
        const std::vector<RowRecord> records = makeRecords(keys, count, made);
        QCOMPARE(int(records.size()), made);
        QCOMPARE(keyReferences(keys), 1 + made);
        for (int i = 0; i < made; ++i) {
            QCOMPARE(inBlock(records[size_t(i)]), blocks && i < count);
            QCOMPARE(records[size_t(i)].value(u"name"), QVariant(QStringLiteral("n%1").arg(i)));
        }
        QCOMPARE(RecordBlocks::liveChunks() > before, blocks && made > 0);
    }
    QCOMPARE(RecordBlocks::liveChunks(), before);
    QCOMPARE(keyReferences(keys), 1);
}

CORVEL_TEST_GUILESS_MAIN(TestRecordBlocks)
#include "tst_recordblocks.moc"
