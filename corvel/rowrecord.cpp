#include "corvel/rowrecord.h"

#include "corvel/values.h"

#include <QAtomicInt>
#include <QHash>

#include <new>
#include <vector>

namespace corvel {
namespace detail {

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

} // namespace detail

using detail::KeysData;
using detail::RecordData;

// ---- RecordKeys ----

RecordKeys::RecordKeys() : d(new KeysData(QStringList())) {}
RecordKeys::RecordKeys(const QStringList &keys) : d(new KeysData(keys)) {}
RecordKeys::RecordKeys(KeysData *data) : d(data) {}
RecordKeys::RecordKeys(const RecordKeys &other) : d(other.d) { d->ref.ref(); }
RecordKeys &RecordKeys::operator=(const RecordKeys &other)
{
    if (d != other.d) {
        other.d->ref.ref();
        KeysData::release(d);
        d = other.d;
    }
    return *this;
}
RecordKeys::~RecordKeys() { KeysData::release(d); }
int RecordKeys::size() const { return int(d->keys.size()); }
const QStringList &RecordKeys::keys() const { return d->keys; }
int RecordKeys::indexOf(QStringView key) const { return d->indexOf(key); }

// ---- RowRecord ----

static const QVariant &noneValue()
{
    static const QVariant none;
    return none;
}

RowRecord::RowRecord() : d(RecordData::create(new KeysData(QStringList()), 0)) {}

RowRecord::RowRecord(std::initializer_list<std::pair<QString, QVariant>> entries)
    : d(RecordData::create(new KeysData(QStringList()), int(entries.size())))
{
    for (const auto &entry : entries)
        setValue(entry.first, entry.second);
}

RowRecord::RowRecord(const QVariantMap &map)
    : d(RecordData::create(new KeysData(map.keys()), int(map.size())))
{
    for (auto it = map.begin(); it != map.end(); ++it)
        d->append(it.value());
}

RowRecord::RowRecord(const RecordKeys &keys, const QVariantList &values)
    : d(RecordData::create(keys.d, keys.size()))
{
    keys.d->ref.ref();
    const int n = keys.size();
    for (int i = 0; i < n; ++i)
        d->append(i < values.size() ? values[i] : QVariant());
}

RowRecord::RowRecord(const RecordKeys &keys, std::initializer_list<QVariant> values)
    : d(RecordData::create(keys.d, keys.size()))
{
    keys.d->ref.ref();
    const int n = keys.size();
    auto it = values.begin();
    for (int i = 0; i < n; ++i) {
        if (it != values.end())
            d->append(*it++);
        else
            d->append(QVariant());
    }
}

RowRecord::RowRecord(const RowRecord &other) noexcept : d(other.d) { d->ref.ref(); }
RowRecord::RowRecord(RowRecord &&other) noexcept : d(std::exchange(other.d, nullptr)) {}

RowRecord &RowRecord::operator=(const RowRecord &other) noexcept
{
    if (d != other.d) {
        other.d->ref.ref();
        if (d && !d->ref.deref())
            d->destroy();
        d = other.d;
    }
    return *this;
}

RowRecord &RowRecord::operator=(RowRecord &&other) noexcept
{
    std::swap(d, other.d);
    return *this;
}

RowRecord::~RowRecord()
{
    if (d && !d->ref.deref())
        d->destroy();
}

const QVariant *RowRecord::find(QStringView key) const
{
    const int i = d->keys->indexOf(key);
    return i < 0 || i >= d->size ? nullptr : &d->values()[i];
}

QVariant RowRecord::value(QStringView key) const
{
    const QVariant *v = find(key);
    return v ? *v : QVariant();
}

bool RowRecord::contains(QStringView key) const { return find(key) != nullptr; }

int RowRecord::indexOf(QStringView key) const
{
    const int i = d->keys->indexOf(key);
    return i < d->size ? i : -1;
}

quintptr RowRecord::keysIdentity() const { return reinterpret_cast<quintptr>(d->keys); }

void RowRecord::setValue(const QString &key, const QVariant &value)
{
    const int i = d->keys->indexOf(key);
    if (i >= 0 && i < d->size) {
        d->values()[i] = value;
        return;
    }
    // A new key: this record gets a key list of its own (a shared one is never changed).
    if (d->keys->ref.loadRelaxed() == 1 && d->keys->keys.size() == d->size) {
        d->keys->appendKey(key);
        d->append(value);
        return;
    }
    QStringList keys = d->keys->keys.mid(0, d->size);
    keys.append(key);
    auto *grown = new KeysData(std::move(keys));
    KeysData::release(d->keys);
    d->keys = grown;
    d->append(value);
}

int RowRecord::size() const { return d->size; }

QStringList RowRecord::keys() const { return d->keys->keys.mid(0, d->size); }

const QString &RowRecord::keyAt(int index) const { return d->keys->keys.at(index); }

const QVariant &RowRecord::valueAt(int index) const
{
    return index >= 0 && index < d->size ? d->values()[index] : noneValue();
}

const QVariant *RowRecord::values() const { return d->values(); }

bool RowRecord::equals(const RowRecord &other) const
{
    if (d == other.d)
        return true;
    if (d->size != other.d->size)
        return false;
    for (int i = 0; i < d->size; ++i) {
        const QVariant *theirs = other.find(keyAt(i));
        if (!theirs || !valuesEqual(d->values()[i], *theirs))
            return false;
    }
    return true;
}

QVariantMap RowRecord::toMap() const
{
    QVariantMap map;
    for (int i = 0; i < d->size; ++i)
        map.insert(keyAt(i), d->values()[i]);
    return map;
}

} // namespace corvel
