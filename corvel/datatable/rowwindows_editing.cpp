// Editing: the editable columns, the validators, the edit commit and its coercion by column type.
#include "corvel/datatable/rowwindows.h"

#include "corvel/datatable/grouping.h"
#include "corvel/logging.h"
#include "corvel/errors.h"
#include "corvel/rowrecord_p.h"
#include "corvel/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace corvel {

namespace {

bool isAsciiDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

// An optional single minus sign followed by decimal digits (leading zeros allowed). A numeral
// beyond the 64-bit range gives nothing: it cannot be stored exactly.
std::optional<qint64> parseInteger(QStringView s)
{
    bool negative = false;
    if (s.startsWith(u'-')) {
        negative = true;
        s = s.mid(1);
    }
    if (s.isEmpty())
        return std::nullopt;
    // Accumulated as a negative number, so that the most negative value fits.
    qint64 value = 0;
    constexpr qint64 lowest = std::numeric_limits<qint64>::min();
    for (QChar c : s) {
        if (!isAsciiDigit(c))
            return std::nullopt;
        const int digit = c.unicode() - u'0';
        if (value < (lowest + digit) / 10)
            return std::nullopt;
        value = value * 10 - digit;
    }
    if (negative)
        return value;
    if (value == lowest)
        return std::nullopt;
    return -value;
}

// Digits, with single underscores allowed between two digits, copied into out; answers how many
// digits were read (0 when the text at pos holds no digit or an underscore is misplaced).
int readDigits(QStringView s, qsizetype &pos, std::string &out, bool &bad)
{
    int digits = 0;
    while (pos < s.size()) {
        const QChar c = s[pos];
        if (isAsciiDigit(c)) {
            out.push_back(char(c.unicode()));
            ++digits;
            ++pos;
        } else if (c == u'_') {
            if (digits == 0 || pos + 1 >= s.size() || !isAsciiDigit(s[pos + 1])) {
                bad = true;
                return digits;
            }
            ++pos;
        } else {
            break;
        }
    }
    return digits;
}

// The power of ten just above a non-zero number written as digits, an optional fraction and an
// optional exponent: positive for a number of at least 1, else zero or negative.
long long decimalMagnitude(const std::string &text)
{
    const size_t e = text.find('e');
    const std::string mantissa = text.substr(0, e);
    long long exponent = 0;
    if (e != std::string::npos) {
        // Saturate: only the sign of the result matters.
        const char *first = text.data() + e + 1;
        if (*first == '+')
            ++first;
        const auto [ptr, error] = std::from_chars(first, text.data() + text.size(), exponent);
        if (error == std::errc::result_out_of_range)
            exponent = *first == '-' ? -(1LL << 60) : (1LL << 60);
    }
    const size_t point = mantissa.find('.');
    const long long wholeDigits = (long long)(point == std::string::npos ? mantissa.size() : point);
    long long position = 0; // digits read before the first non-zero one
    for (char c : mantissa) {
        if (c == '.')
            continue;
        if (c != '0')
            break;
        ++position;
    }
    return exponent + wholeDigits - position;
}

// The usual decimal syntax of a real: optional sign, digits with an optional fraction and an
// optional exponent, underscores between digits, and inf, infinity and nan in any case.
std::optional<double> parseReal(QStringView s)
{
    bool negative = false;
    if (s.startsWith(u'+') || s.startsWith(u'-')) {
        negative = s.front() == u'-';
        s = s.mid(1);
    }
    const double sign = negative ? -1.0 : 1.0;
    if (s.compare(u"inf", Qt::CaseInsensitive) == 0
        || s.compare(u"infinity", Qt::CaseInsensitive) == 0)
        return sign * std::numeric_limits<double>::infinity();
    if (s.compare(u"nan", Qt::CaseInsensitive) == 0)
        return std::copysign(std::numeric_limits<double>::quiet_NaN(), sign);

    std::string text;
    text.reserve(size_t(s.size()));
    qsizetype pos = 0;
    bool bad = false;
    const int whole = readDigits(s, pos, text, bad);
    int fraction = 0;
    if (!bad && pos < s.size() && s[pos] == u'.') {
        text.push_back('.');
        ++pos;
        fraction = readDigits(s, pos, text, bad);
    }
    if (bad || whole + fraction == 0)
        return std::nullopt;
    if (pos < s.size() && (s[pos] == u'e' || s[pos] == u'E')) {
        text.push_back('e');
        ++pos;
        if (pos < s.size() && (s[pos] == u'+' || s[pos] == u'-'))
            text.push_back(char(s[pos++].unicode()));
        if (readDigits(s, pos, text, bad) == 0 || bad)
            return std::nullopt;
    }
    if (pos != s.size())
        return std::nullopt;

    double value = 0.0;
    const char *first = text.data();
    const char *last = text.data() + text.size();
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
    if (end != last)
        return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        // Too large gives infinity, too small zero, as reading a real does.
        value = decimalMagnitude(text) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc()) {
        return std::nullopt;
    }
    return sign * value;
}

// Whether a check-state value's integer form is Qt::Checked, or nothing when it has none.
std::optional<bool> isCheckedState(const QVariant &value)
{
    // Qt may deliver the state as a Qt::CheckState value rather than as an int.
    if (value.metaType().flags().testFlag(QMetaType::IsEnumeration))
        return value.toLongLong() == qint64(Qt::Checked);
    if (isBigUnsigned(value))
        return false; // an integer, though beyond what toInteger answers
    try {
        return toInteger(value) == qint64(Qt::Checked);
    } catch (const TypeError &) {
    } catch (const ValueError &) {
    }
    return std::nullopt;
}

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

void VirtualDataTableModel::setEditableColumns(const QStringList &keys)
{
    _editableKeys = QSet<QString>(keys.begin(), keys.end());
    if (!_rows.isEmpty())
        _repaintAll();
}

QSet<QString> VirtualDataTableModel::editableColumns() const
{
    return _editableKeys;
}

void VirtualDataTableModel::setValidator(const QString &key, Validator fn)
{
    if (fn)
        _validators.insert(key, std::move(fn));
    else
        _validators.remove(key);
}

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

bool VirtualDataTableModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // Item delegates call this from Qt's own code: nothing may unwind through it. The answer says
    // whether the record was changed, also when a later step failed.
    bool stored = false;
    try {
        if (!index.isValid())
            return false;
        const int row = index.row();
        const norvane::ColumnDefinition *col = _dataColumnAt(index.column());
        if (!col)
            return false;

        RowRecord record;
        if (_engine) {
            const Outline &outline = _engine->visible();
            if (row < 0 || row >= outline.size())
                return false;
            const RowRecord *entry = outline.at(row).record();
            if (!entry)
                return false; // a group header
            record = *entry;
        } else {
            if (row < 0 || row >= _rows.size())
                return false;
            record = _rows.at(row);
        }
        if (!_editableKeys.contains(col->key))
            return false;
        // Slots run below may change the columns: keep what is needed.
        const QString key = col->key;

        QVariant newValue;
        if (role == Qt::CheckStateRole && col->type == QLatin1String("bool")) {
            const std::optional<bool> checked = isCheckedState(value);
            newValue = checked ? *checked : !isEmptyValue(value);
        } else if (role == Qt::EditRole) {
            newValue = _coerce(*col, value);
        } else {
            return false;
        }

        // The position among the loaded rows, taken before the record changes.
        const int position = _recordPosition(row, record);

        const auto found = _validators.constFind(key);
        if (found != _validators.constEnd()) {
            // A copy: the validator may replace or remove itself.
            const Validator validator = found.value();
            const QVariant answer = validator(newValue);
            if (answer.typeId() != QMetaType::Bool || !answer.toBool()) {
                const QString message = valueKind(answer) == ValueKind::Text
                                            ? answer.toString()
                                            : QStringLiteral("invalid value");
                Q_EMIT validationFailed(position, key, newValue, message);
                return false;
            }
        }

        const QVariant oldValue = record.value(key);
        if (valuesEqual(newValue, oldValue))
            return true;
        const quint64 changesBefore = detail::recordChangeCount();
        record.setValue(key, newValue);
        stored = true;
        if (_engine) {
            // This store keeps every record in the group of its values unless it changed a
            // group-by value; any other change since the last known count may have.
            if (_groupValuesKnownAt == changesBefore && !_engine->keys().contains(key))
                _groupValuesKnownAt = detail::recordChangeCount();
            else
                _groupValuesKnownAt.reset();
        }
        Q_EMIT dataChanged(index, index, {Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole});
        Q_EMIT cellEdited(position, key, oldValue, newValue);
        if (_engine) {
            _engine->recomputeAggregates();
            _repaintAll();
        }
        return true;
    } catch (const std::exception &error) {
        qCWarning(lcCorvel, "editing row %d, column %d failed%s: %s", index.row(), index.column(),
                  stored ? " after the value was stored" : "", error.what());
    } catch (...) {
        qCWarning(lcCorvel, "editing row %d, column %d failed%s", index.row(), index.column(),
                  stored ? " after the value was stored" : "");
    }
    return stored;
}

QVariant VirtualDataTableModel::_coerce(const norvane::ColumnDefinition &col, const QVariant &value)
{
    if (col.type == QLatin1String("number")) {
        if (isBigUnsigned(value))
            return value; // already the integer it denotes, beyond what parseInteger answers
        const QString s = trimmed(textForm(value));
        QStringView digits(s);
        while (digits.startsWith(u'-'))
            digits = digits.mid(1);
        if (!digits.isEmpty() && std::all_of(digits.begin(), digits.end(), isAsciiDigit)) {
            // '--5' passes the digit test and fails here; a numeral beyond 64 bits stays as typed.
            if (const std::optional<qint64> integer = parseInteger(s))
                return QVariant(*integer);
            return value;
        }
        if (const std::optional<double> real = parseReal(s))
            return QVariant(*real);
        return value;
    }
    if (col.type == QLatin1String("bool")) {
        const QString s = lowerCase(trimmed(textForm(value)));
        return s == u"1" || s == u"true" || s == u"yes" || s == u"y";
    }
    return textForm(value);
}

} // namespace corvel
