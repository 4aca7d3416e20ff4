/*
 * Implements reference-counted handles over records whose keys and values are held apart: a record
 * keeps an array of values and points to a key list that other records may share. A lookup turns
 * the key into a position in that list and reads the value there, treating a position at or past
 * the record's size as absent. Stores overwrite in place or add a key, first parting from a shared
 * list. Only stores through setValue() advance the change count.
 */
#include "corvel/rowrecord.h"
#include "corvel/rowrecord_p.h"

#include "corvel/values.h"

#include <atomic>
#include <vector>

namespace corvel {

namespace detail {

namespace {
std::atomic<quint64> storesIntoRecords{0};
} // namespace

// A caller keeps the count and compares it later: an unchanged count means no setValue() was
// counted in between. Relaxed order suffices for the number itself but makes no other thread's
// data visible.
quint64 recordChangeCount()
{
    return storesIntoRecords.load(std::memory_order_relaxed);
}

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

// Stores value under key in the record at d, adding the key when it is new.
static void storeValue(RecordData *d, const QString &key, const QVariant &value)
{
    const int i = d->keys->indexOf(key);
    if (i >= 0 && i < d->size) {
        d->values()[i] = value;
        return;
    }
    // A new key: this record gets a key list of its own (a shared one is never changed).
    if (d->keys->ref.loadRelaxed() == 1 && d->keys->keys.size() == d->size) {
        // The list has no other holder and no keys beyond the record's values, so key and value
        // are appended together and positions stay aligned.
        d->keys->appendKey(key);
        d->append(value);
        return;
    }
    // With a shared list a, b, storing c gives this record a, b, c while the others keep a, b.
    // Keys past the record's size are left out, or the new value would land under the wrong key.
    QStringList keys = d->keys->keys.mid(0, d->size);
    keys.append(key);
    auto *grown = new KeysData(std::move(keys));
    KeysData::release(d->keys);
    d->keys = grown;
    d->append(value);
}

RowRecord::RowRecord(std::initializer_list<std::pair<QString, QVariant>> entries)
    : d(RecordData::create(new KeysData(QStringList()), int(entries.size())))
{
    // A record being made changes no record that anybody holds: not counted as a change.
    for (const auto &entry : entries)
        storeValue(d, entry.first, entry.second);
}

RowRecord::RowRecord(const QVariantMap &map)
    : d(RecordData::create(new KeysData(map.keys()), int(map.size())))
{
    // A map iterates in the order of its keys(), so each value lands at its key's position.
    for (auto it = map.begin(); it != map.end(); ++it)
        d->append(it.value());
}

RowRecord::RowRecord(const RecordKeys &keys, const QVariantList &values)
    : d(RecordData::create(keys.d, keys.size()))
{
    // The record gives up one reference to its key list when it goes; a fresh list brings its own,
    // a shared one needs another.
    keys.d->ref.ref();
    const int n = keys.size();
    // Three keys with two values give a none in third place; a fourth value would be ignored.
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
        // A moved-from handle has no record to give up.
        if (d && !d->ref.deref())
            d->destroy();
        d = other.d;
    }
    return *this;
}

RowRecord &RowRecord::operator=(RowRecord &&other) noexcept
{
    // The old record passes to other and lives until that handle is destroyed or reassigned.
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
    // A missing key's -1 passes this test unchanged.
    return i < d->size ? i : -1;
}

quintptr RowRecord::keysIdentity() const { return reinterpret_cast<quintptr>(d->keys); }

void RowRecord::setValue(const QString &key, const QVariant &value)
{
    storeValue(d, key, value);
    // Counted even if the new value equals the old one.
    detail::storesIntoRecords.fetch_add(1, std::memory_order_relaxed);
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
    // With sizes equal and no key repeated, finding each key in the other record is enough: a=1,
    // b=2 equals b=2, a=1.
    for (int i = 0; i < d->size; ++i) {
        const QVariant *theirs = other.find(keyAt(i));
        if (!theirs || !valuesEqual(d->values()[i], *theirs))
            return false;
    }
    return true;
}

QVariantMap RowRecord::toMap() const
{
    // The map sorts by key, so insertion order is lost.
    QVariantMap map;
    for (int i = 0; i < d->size; ++i)
        map.insert(keyAt(i), d->values()[i]);
    return map;
}

} // namespace corvel
