// The record position of the edit signals: the first loaded record that is the edited record or
// has the same contents.
#include "corvel/datatable/rowwindows.h"

#include "corvel/datatable/grouping.h"
#include "corvel/rowrecord_p.h"
#include "corvel/values.h"

#include <algorithm>

namespace corvel {

namespace {

// Equality of values, with the kinds that records mostly hold compared in place: the position
// scan below calls this for up to every loaded record.
inline bool sameValue(const QVariant &a, const QVariant &b)
{
    const QtPrivate::QMetaTypeInterface *type = a.data_ptr().typeInterface();
    if (type && type == b.data_ptr().typeInterface()) {
        switch (type->typeId.loadRelaxed()) {
        case QMetaType::LongLong:
            return *static_cast<const qlonglong *>(a.constData())
                   == *static_cast<const qlonglong *>(b.constData());
        case QMetaType::Int:
            return *static_cast<const int *>(a.constData())
                   == *static_cast<const int *>(b.constData());
        case QMetaType::Double: // NaN equals nothing, -0.0 equals 0.0, as for valuesEqual
            return *static_cast<const double *>(a.constData())
                   == *static_cast<const double *>(b.constData());
        case QMetaType::Bool:
            return *static_cast<const bool *>(a.constData())
                   == *static_cast<const bool *>(b.constData());
        case QMetaType::QString:
            return QStringView(*static_cast<const QString *>(a.constData()))
                   == QStringView(*static_cast<const QString *>(b.constData()));
        default:
            break;
        }
    }
    return valuesEqual(a, b);
}

// One field of the edited record that every loaded record is tested on first: a number where the
// record holds one, since numbers are compared without a call and without following a pointer.
struct ProbeField
{
    // The field at a key's first position (a key list may repeat a key; equals() then compares
    // the first one), preferring a number; index -1 for a record without keys.
    explicit ProbeField(const RowRecord &record)
    {
        const int size = record.size();
        for (int i = 0; i < size; ++i) {
            if (record.indexOf(record.keyAt(i)) != i) {
                uniqueKeys = false;
                continue;
            }
            if (index < 0 || (!isNumberInPlace(record.valueAt(index))
                              && isNumberInPlace(record.valueAt(i))))
                index = i;
        }
        if (index >= 0) {
            key = record.keyAt(index);
            value = record.valueAt(index);
        }
    }

    static bool isNumberInPlace(const QVariant &v)
    {
        const int id = v.typeId();
        return id == QMetaType::LongLong || id == QMetaType::Int || id == QMetaType::Double
               || id == QMetaType::Bool;
    }

    int index = -1;
    QString key;
    QVariant value;
    // Whether no key of the record's key list repeats an earlier one.
    bool uniqueKeys = true;
};

// Tells which records are a given record itself or hold the same keys with equal values
// (RowRecord::equals). A record is set aside as soon as its probe field differs; only the few
// that pass are compared in full.
class EqualRecordTest
{
public:
    explicit EqualRecordTest(const RowRecord &record)
        : m_record(record),
          m_target(detail::RecordAccess::data(record)),
          m_targetValues(m_target->values()),
          m_probe(record)
    {
    }

    bool operator()(const RowRecord &row) const
    {
        detail::RecordData *const candidate = detail::RecordAccess::data(row);
        if (candidate == m_target)
            return true;
        const int size = m_target->size;
        if (candidate->size != size)
            return false; // equals() answers false for a different number of keys
        if (candidate->keys == m_target->keys && m_probe.uniqueKeys) {
            // One key list without repeats: the values match position by position.
            const QVariant *values = candidate->values();
            if (m_probe.index >= 0 && !sameValue(values[m_probe.index], m_probe.value))
                return false;
            int k = 0;
            while (k < size && sameValue(values[k], m_targetValues[k]))
                ++k;
            return k == size;
        }
        if (m_probe.index >= 0) {
            // Equal records agree on the probe key wherever the candidate holds it.
            const QVariant *theirs = row.find(m_probe.key);
            if (theirs && !sameValue(*theirs, m_probe.value))
                return false;
        }
        return row.equals(m_record);
    }

    // How far into a record the test reads before it can set the record aside.
    size_t bytesToProbe() const
    {
        return sizeof(detail::RecordData) + sizeof(QVariant) * size_t(qMax(m_probe.index, 0) + 1);
    }

private:
    const RowRecord &m_record;
    detail::RecordData *const m_target;
    const QVariant *const m_targetValues;
    const ProbeField m_probe;
};

// The index of the first of rows that is record itself or equals it, or -1.
qsizetype firstEqualRecord(const RowList &rows, const RowRecord &record)
{
    const EqualRecordTest isEqual(record);
    const RowRecord *const begin = rows.constData();
    const qsizetype n = rows.size();
    // Records lie apart from the list, one after another in memory: ask for them well ahead,
    // the header and the probe value's end, where its type is.
    constexpr qsizetype Ahead = 32;
    const size_t probeEnd = isEqual.bytesToProbe() - 1;
    for (qsizetype i = 0; i < n; ++i) {
        if (i + Ahead < n) {
            const auto *ahead =
                reinterpret_cast<const char *>(detail::RecordAccess::data(begin[i + Ahead]));
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + probeEnd);
        }
        if (isEqual(begin[i]))
            return i;
    }
    return -1;
}

// Whether every value equal to value lies in the same group as value: so for the values that
// group keys compare by the equality of values. Lists and maps group by their representation
// (equal lists such as [1] and [1.0] part), other values by their own rules.
bool groupsEveryEqualValue(const QVariant &value)
{
    switch (valueKind(value)) {
    case ValueKind::None:
    case ValueKind::Bool:
    case ValueKind::Integer:
    case ValueKind::Real:
    case ValueKind::Text:
        return true;
    default:
        return false;
    }
}

// The index among rows of the first data row of the innermost group shown around outline row
// `row` that is record itself or equals it, or -1. That group's rows are the data rows between
// its header and the next header.
qsizetype firstEqualInGroup(const Outline &outline, qsizetype row, const RowList &rows,
                            const RowRecord &record)
{
    const EqualRecordTest isEqual(record);
    qsizetype first = row;
    while (first > 0 && !outline.isGroupRow(first - 1))
        --first;
    qsizetype found = -1;
    for (qsizetype r = first; r < outline.size() && !outline.isGroupRow(r); ++r) {
        const qsizetype i = outline.rowIndex(r);
        if ((found < 0 || i < found) && isEqual(rows.at(i)))
            found = i;
    }
    return found;
}

} // namespace

int VirtualDataTableModel::_recordPosition(int row, const RowRecord &record) const
{
    qsizetype found = -1;
    bool searched = false;
    if (_engine && _groupValuesKnownAt == detail::recordChangeCount()
        && _engine->_rows().constData() == _rows.constData()
        && _engine->_rows().size() == _rows.size()) {
        // Equal records hold equal group-by values, and those put them in one group: the
        // record's own, which is then the only place an earlier equal record can be.
        const QStringList keys = _engine->keys();
        if (std::all_of(keys.begin(), keys.end(), [&record](const QString &key) {
                return groupsEveryEqualValue(record.value(key));
            })) {
            found = firstEqualInGroup(_engine->visible(), row, _rows, record);
            searched = true;
        }
    }
    if (!searched)
        found = firstEqualRecord(_rows, record);
    return found >= 0 ? int(found) : row;
}

} // namespace corvel
