#pragma once
// Internal: the layout of records and of their shared key lists, for the loops that read a million
// records at a time without a call per record, and a way to carry references to records through
// flat arrays of plain data (a sort moves pointers, not handles).

#include "corvel/recordblocks_p.h"
#include "corvel/rowrecord.h"

#include <QAtomicInt>
#include <QHash>

#include <cstring>
#include <new>
#include <type_traits>

namespace corvel::detail {

// How many times a value was stored into an existing record (RowRecord::setValue), in any
// record, since the process began. Code that has derived something from records' values (such as
// which group each record belongs to) knows it still holds while the count has not moved.
quint64 recordChangeCount();

// The key list shared by records of one shape. Short lists are searched linearly (faster than
// hashing for the usual ten or so columns); long ones get an index.
struct KeysData
{
    QAtomicInt ref{1};
    QStringList keys;
    QHash<QString, int> index;

    explicit KeysData(QStringList list) : keys(std::move(list)) { buildIndex(); }

    void buildIndex()
    {
        index.clear();
        if (keys.size() > 12) {
            for (int i = keys.size() - 1; i >= 0; --i)
                index.insert(keys[i], i);
        }
    }

    void appendKey(const QString &key)
    {
        keys.append(key);
        if (!index.isEmpty())
            index.insert(key, int(keys.size()) - 1);
        else if (keys.size() > 12)
            buildIndex();
    }

    int indexOf(QStringView key) const
    {
        if (!index.isEmpty()) {
            const auto it = index.constFind(key.toString());
            return it == index.constEnd() ? -1 : it.value();
        }
        const qsizetype n = key.size();
        for (int i = 0; i < keys.size(); ++i) {
            const QString &k = keys[i];
            if (k.size() == n && QStringView(k) == key)
                return i;
        }
        return -1;
    }

    static void release(KeysData *d)
    {
        if (d && !d->ref.deref())
            delete d;
    }
};

// One record: a small header followed in the same allocation by room for its first values. Once a
// record outgrows that room its values move to a heap array, whose address is kept in the room.
// The allocation is the record's own or a place in RecordBlocks.
struct RecordData
{
    QAtomicInt ref{1};
    int size = 0;
    int capacity = 0;
    bool onHeap = false;
    bool inBlock = false;
    KeysData *keys = nullptr;

    QVariant *inlineValues() { return reinterpret_cast<QVariant *>(this + 1); }
    QVariant *values() { return onHeap ? *reinterpret_cast<QVariant **>(this + 1) : inlineValues(); }

    // Room for the heap address once grown.
    static int roomFor(int capacity) { return capacity < 1 ? 1 : capacity; }
    static size_t bytesFor(int capacity)
    {
        return sizeof(RecordData) + sizeof(QVariant) * size_t(roomFor(capacity));
    }

    static RecordData *create(KeysData *keys, int capacity)
    {
        return createAt(::operator new(bytesFor(capacity)), keys, capacity, false);
    }
    static RecordData *createAt(void *memory, KeysData *keys, int capacity, bool inBlock)
    {
        auto *d = new (memory) RecordData;
        d->keys = keys;
        d->capacity = roomFor(capacity);
        d->inBlock = inBlock;
        return d;
    }

    void destroy()
    {
        QVariant *v = values();
        for (int i = 0; i < size; ++i)
            v[i].~QVariant();
        if (onHeap)
            ::operator delete(v);
        KeysData::release(keys);
        const bool block = inBlock;
        this->~RecordData();
        if (block)
            RecordBlocks::release(this);
        else
            ::operator delete(this);
    }

    void append(const QVariant &value)
    {
        if (size == capacity) {
            const int grown = capacity < 4 ? 4 : capacity * 2;
            QVariant *old = values();
            auto *moved = static_cast<QVariant *>(::operator new(sizeof(QVariant) * size_t(grown)));
            for (int i = 0; i < size; ++i) {
                new (moved + i) QVariant(std::move(old[i]));
                old[i].~QVariant();
            }
            if (onHeap)
                ::operator delete(old);
            *reinterpret_cast<QVariant **>(this + 1) = moved;
            onHeap = true;
            capacity = grown;
        }
        new (values() + size) QVariant(value);
        ++size;
    }
};

static_assert(sizeof(RecordData) % alignof(QVariant) == 0);
static_assert(sizeof(RecordData) == 24, "the header stays as small as it was");


// Access to a handle's record for the code above. A reference taken with retain() is owned by the
// pointer until adopt() hands it to a new handle or release() drops it.
struct RecordAccess
{
    static RecordData *data(const RowRecord &row) { return row.d; }
    static RecordData *retain(RecordData *record)
    {
        record->ref.ref();
        return record;
    }
    // Constructs a handle at where (raw memory) that takes over the reference.
    static void adoptInto(RowRecord *where, RecordData *record) { new (where) RowRecord(record); }
    static void release(RecordData *record)
    {
        if (!record->ref.deref())
            record->destroy();
    }
    static RowRecord adopt(RecordData *record) { return RowRecord(record); }
    static KeysData *keysOf(const RecordKeys &keys) { return keys.d; }
};

// Records over one key list made one after another, up to count of them, in RecordBlocks room
// taken for all at once, with the references on the key list taken in one add. A batch smaller
// than a chunk makes its records on the heap, as do records beyond count: the heap's memory is
// often used before, where a chunk's is fresh.
class RecordBatch
{
public:
    RecordBatch(const RecordKeys &keys, size_t count)
        : m_keys(RecordAccess::keysOf(keys)), m_width(int(m_keys->keys.size())),
          m_blocks(count * RecordData::bytesFor(m_width) >= kBlocksFrom ? count : 0,
                   RecordData::bytesFor(m_width)),
          m_refs(int(count))
    {
        m_keys->ref.fetchAndAddRelaxed(m_refs);
    }
    RecordBatch(const RecordBatch &) = delete;
    RecordBatch &operator=(const RecordBatch &) = delete;
    // Gives back the references of the records not made.
    ~RecordBatch()
    {
        if (m_refs > 0 && m_keys->ref.fetchAndAddOrdered(-m_refs) == m_refs)
            delete m_keys;
    }

    int width() const { return m_width; }

    // A new record with no values yet, room for width() of them.
    RecordData *next()
    {
        if (m_refs > 0)
            --m_refs;
        else
            m_keys->ref.ref();
        if (void *memory = m_blocks.take())
            return RecordData::createAt(memory, m_keys, m_width, true);
        return RecordData::create(m_keys, m_width);
    }

private:
    static constexpr size_t kBlocksFrom = size_t(2) << 20;

    KeysData *m_keys;
    int m_width;
    RecordBlocks m_blocks;
    int m_refs; // references taken for records still to come
};

// Passed to a record's append (see fillRecord): a none, made in place.
struct NoneValue
{
};

// An integer value made in place without a call: a qint64 is kept inside the variant, never
// shared, so its bytes are the type and the number.
inline void constructInteger(QVariant *where, qint64 value)
{
    QVariant *v = new (where) QVariant();
    v->data_ptr() = QVariant::Private(QMetaType::fromType<qlonglong>());
    std::memcpy(&v->data_ptr().data.data, &value, sizeof value);
}

// Fills a new record (no values yet, room for n) with the values put(append) constructs in
// place, in key order, with append(v) making the next value from v (a QVariant, a qint64 or a
// NoneValue); keys left over hold none. Many records are made this way without building a list
// of values and copying it into each.
template<typename Put>
RowRecord fillRecord(RecordData *record, int n, Put &&put)
{
    // Owned by the handle from here on: should put throw, the values made so far go with it.
    RowRecord handle = RecordAccess::adopt(record);
    QVariant *values = record->inlineValues();
    put([record, values, n](auto &&value) {
        using Value = std::remove_cvref_t<decltype(value)>;
        if (record->size < n) {
            QVariant *at = values + record->size;
            if constexpr (std::is_same_v<Value, NoneValue>)
                new (at) QVariant();
            else if constexpr (std::is_same_v<Value, qint64>)
                constructInteger(at, value);
            else
                new (at) QVariant(std::forward<decltype(value)>(value));
            ++record->size;
        }
    });
    for (; record->size < n; ++record->size)
        new (values + record->size) QVariant();
    return handle;
}

// A record over keys filled by put (see fillRecord).
template<typename Put>
RowRecord makeRecord(const RecordKeys &keys, Put &&put)
{
    KeysData *keyList = RecordAccess::keysOf(keys);
    const int n = int(keyList->keys.size());
    keyList->ref.ref();
    return fillRecord(RecordData::create(keyList, n), n, std::forward<Put>(put));
}

// The next record of batch filled by put (see fillRecord).
template<typename Put>
RowRecord makeRecord(RecordBatch &batch, Put &&put)
{
    return fillRecord(batch.next(), batch.width(), std::forward<Put>(put));
}

// Asks the processor for the characters of a record's texts, which lie apart from the record:
// a loop that reads texts one record after another waits for memory at nearly every text unless
// it asks a few records ahead.
inline void prefetchTexts(const RowRecord &row)
{
    RecordData *record = RecordAccess::data(row);
    if (!record)
        return; // a moved-from handle
    const QVariant *values = record->values();
    for (int i = 0; i < record->size; ++i) {
        const QtPrivate::QMetaTypeInterface *type = values[i].data_ptr().typeInterface();
        if (type && type->typeId.loadRelaxed() == QMetaType::QString) {
            // Both ends: even a short text often reaches into a second cache line.
            const QString &text = *static_cast<const QString *>(values[i].constData());
            __builtin_prefetch(text.constData());
            if (text.size() > 1)
                __builtin_prefetch(text.constData() + text.size() - 1);
        }
    }
}

} // namespace corvel::detail
