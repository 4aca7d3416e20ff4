// Editing: the editable columns, the validators, the edit commit and its coercion by column type
// (the record position that the edit signals carry: rowwindows_position.cpp).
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
