#pragma once
// RowRecord: one data row, a map from column key to cell value that keeps insertion order.
//
// A RowRecord is a handle: copies share the same record, and a change made through one handle is
// seen by every holder. Records built with the same RecordKeys share one key list, which keeps the
// memory per record close to the size of its values.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>
#include <initializer_list>
#include <utility>

namespace corvel {

namespace detail {
struct KeysData;
struct RecordData;
struct RecordAccess;
} // namespace detail

// An immutable, shared list of column keys. Build one per row shape and reuse it for every row.
class RecordKeys
{
public:
    RecordKeys();
    explicit RecordKeys(const QStringList &keys);
    RecordKeys(const RecordKeys &other);
    RecordKeys &operator=(const RecordKeys &other);
    ~RecordKeys();

    int size() const;
    const QStringList &keys() const;
    // Position of key, or -1.
    int indexOf(QStringView key) const;

private:
    friend class RowRecord;
    friend struct detail::RecordAccess;
    explicit RecordKeys(detail::KeysData *data); // adopts one reference
    detail::KeysData *d;
};

class RowRecord
{
public:
    struct Entry
    {
        const QString &key;
        const QVariant &value;
    };

    class const_iterator
    {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Entry;
        using difference_type = std::ptrdiff_t;
        const_iterator(const RowRecord *record, int index) : m_record(record), m_index(index) {}
        Entry operator*() const { return {m_record->keyAt(m_index), m_record->valueAt(m_index)}; }
        const_iterator &operator++() { ++m_index; return *this; }
        bool operator==(const const_iterator &o) const { return m_index == o.m_index; }
        bool operator!=(const const_iterator &o) const { return m_index != o.m_index; }

    private:
        const RowRecord *m_record;
        int m_index;
    };

    // A new, empty record.
    RowRecord();
    RowRecord(std::initializer_list<std::pair<QString, QVariant>> entries);
    explicit RowRecord(const QVariantMap &map);
    // A record over a shared key list; values are matched by position (missing ones are none).
    RowRecord(const RecordKeys &keys, const QVariantList &values);
    RowRecord(const RecordKeys &keys, std::initializer_list<QVariant> values);

    // Copies share the record. A moved-from handle may only be assigned to or destroyed.
    RowRecord(const RowRecord &other) noexcept;
    RowRecord(RowRecord &&other) noexcept;
    RowRecord &operator=(const RowRecord &other) noexcept;
    RowRecord &operator=(RowRecord &&other) noexcept;
    ~RowRecord();

    // The value under key; none when the record does not hold it.
    QVariant value(QStringView key) const;
    // A pointer to the stored value, or nullptr: reads without a copy on hot paths.
    const QVariant *find(QStringView key) const;
    bool contains(QStringView key) const;
    // Position of key among the record's keys, or -1. Records built over one RecordKeys share
    // positions: keysIdentity() tells which key list a record uses, so a loop over many records
    // can look a key up once per key list.
    int indexOf(QStringView key) const;
    quintptr keysIdentity() const;
    // Stores in place: every holder of this record sees the change.
    void setValue(const QString &key, const QVariant &value);

    int size() const;
    bool isEmpty() const { return size() == 0; }
    QStringList keys() const;
    const QString &keyAt(int index) const;
    const QVariant &valueAt(int index) const;
    // The size() values in key order, one array (valueAt(i) is values()[i]); valid until a key is
    // added to the record.
    const QVariant *values() const;
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Identity: the very same record.
    bool isSame(const RowRecord &other) const { return d == other.d; }
    // Content: the same keys with equal values (in any order).
    bool equals(const RowRecord &other) const;
    QVariantMap toMap() const;
    // Identity for hashing (the address of the shared record; also where its storage begins,
    // which a loop over many records may hand to a prefetch).
    quintptr identity() const { return reinterpret_cast<quintptr>(d); }

private:
    friend struct detail::RecordAccess;
    explicit RowRecord(detail::RecordData *adopted) noexcept : d(adopted) {} // takes over a reference

    detail::RecordData *d;
};

using RowList = QList<RowRecord>;


} // namespace corvel

Q_DECLARE_METATYPE(corvel::RowRecord)
