#pragma once
// Internal: the layout of records and of their shared key lists, for the loops that read a million
// records at a time without a call per record, and a way to carry references to records through
// flat arrays of plain data (a sort moves pointers, not handles).

#include "corvel/rowrecord.h"

#include <QAtomicInt>
#include <QHash>

#include <new>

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
struct RecordData
{
    QAtomicInt ref{1};
    int size = 0;
    int capacity = 0;
    bool onHeap = false;
    KeysData *keys = nullptr;

    QVariant *inlineValues() { return reinterpret_cast<QVariant *>(this + 1); }
    QVariant *values() { return onHeap ? *reinterpret_cast<QVariant **>(this + 1) : inlineValues(); }

    static RecordData *create(KeysData *keys, int capacity)
    {
        capacity = capacity < 1 ? 1 : capacity; // room for the heap address once grown
        void *memory = ::operator new(sizeof(RecordData) + sizeof(QVariant) * size_t(capacity));
        auto *d = new (memory) RecordData;
        d->keys = keys;
        d->capacity = capacity;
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
        this->~RecordData();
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

// A record over keys whose values put(append) constructs in place, in key order, with
// append(v) making the next value from v; keys left over hold none. Many records are made this
// way without building a list of values and copying it into each record.
template<typename Put>
RowRecord makeRecord(const RecordKeys &keys, Put &&put)
{
    KeysData *keyList = RecordAccess::keysOf(keys);
    const int n = int(keyList->keys.size());
    keyList->ref.ref();
    RecordData *record = RecordData::create(keyList, n);
    // Owned by the handle from here on: should put throw, the values made so far go with it.
    RowRecord handle = RecordAccess::adopt(record);
    QVariant *values = record->inlineValues();
    put([record, values, n](auto &&value) {
        if (record->size < n) {
            new (values + record->size) QVariant(std::forward<decltype(value)>(value));
            ++record->size;
        }
    });
    for (; record->size < n; ++record->size)
        new (values + record->size) QVariant();
    return handle;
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
