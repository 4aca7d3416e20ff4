// Tests of editing: coercion by column type, refused edits, check states, validators, the order
// of the edit signals and the record position they carry, the refresh while grouped, and errors
// of validators and reducers raised under a view's commit.

#include "model_features_support.h"

#include "corvel/errors.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QtTest>
#include <cmath>
#include <limits>

using corvel::AggregateSpec;
using corvel::GroupingEngine;
using corvel::GroupRole;
using corvel::GroupRow;
using corvel::RecordKeys;
using corvel::Reducer;
using corvel::RowList;
using corvel::RowRecord;
using corvel::ValueKind;
using corvel::VirtualDataTableModel;
using namespace modeltest;

namespace {

// The roles a stored edit announces. The signal log prints them by number as roles=[0,2,10].
const QList<int> EditRoles = {Qt::DisplayRole, Qt::EditRole, Qt::CheckStateRole};

// Coercion depends on the type, so the key and the title are fixed fillers.
ColumnDefinition columnOfType(const QString &type)
{
    return ColumnDefinition(QStringLiteral("c"), QStringLiteral("C"), type);
}

// View columns 2, 3 and 4. "city" and "kind" stay read-only unless a test lists them itself.
const QStringList Editable = {QStringLiteral("n"), QStringLiteral("flag"), QStringLiteral("note")};

// The record position as defined for the edit signals, the simple way: the first loaded record
// that is the record or equals it, else the view row.
int referencePosition(const RowList &rows, const RowRecord &record, int viewRow)
{
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Identity is tested besides equality because a record that holds a NaN does not equal
        // even itself. With two NaN records and the second one edited, the first fails both tests
        // and the second is found by identity, giving 1.
        if (rows.at(i).isSame(record) || rows.at(i).equals(record))
            return int(i);
    }
    // Reached when the record is not among the loaded rows at all.
    return viewRow;
}

// The outline row that shows record.
int outlineRowOf(const VirtualDataTableModel &model, const RowRecord &record)
{
    // The model has to be grouped, as the engine is dereferenced without a check. Just the visible
    // outline is searched, so a record inside a collapsed group gives -1.
    const corvel::Outline &outline = model.groupingEngine()->visible();
    for (qsizetype r = 0; r < outline.size(); ++r) {
        // Headers have no record and are skipped. Identity is needed here: by equality a twin in
        // an earlier row would be returned and the wrong cell edited.
        if (outline.at(r).record() && outline.at(r).record()->isSame(record))
            return int(r);
    }
    return -1;
}

// The values follow the order of the key list, which the records built from one RecordKeys have in
// common. Records made by row() bring their own list, and the position search has to handle both.
RowRecord sharedRow(const RecordKeys &keys, std::initializer_list<QVariant> values)
{
    return RowRecord(keys, values);
}

const RecordKeys &exampleKeys()
{
    // Static, so all calls hand out the same key list. Its order is that of the view columns, with
    // "n" at 2 and "note" at 4.
    static const RecordKeys keys({QStringLiteral("city"), QStringLiteral("kind"),
                                  QStringLiteral("n"), QStringLiteral("flag"),
                                  QStringLiteral("note")});
    return keys;
}

// id, city, kind, x (sum), y (avg), lo (min), hi (max), note (last): the columns of the
// refresh tests, each aggregated column with its own reducer.
QList<ColumnDefinition> aggregatedColumns()
{
    return {{QStringLiteral("id"), QStringLiteral("Id"), QStringLiteral("number")},
            {QStringLiteral("city"), QStringLiteral("City")},
            {QStringLiteral("kind"), QStringLiteral("Kind")},
            {QStringLiteral("x"), QStringLiteral("X"), QStringLiteral("number")},
            {QStringLiteral("y"), QStringLiteral("Y"), QStringLiteral("number")},
            {QStringLiteral("lo"), QStringLiteral("Lo"), QStringLiteral("number")},
            {QStringLiteral("hi"), QStringLiteral("Hi"), QStringLiteral("number")},
            {QStringLiteral("note"), QStringLiteral("Note")}};
}

AggregateSpec aggregatedSpec()
{
    // "kind" is a group key and is aggregated with "first" as well. An edit of it can thus change
    // a figure in a header while the groups stay as they are.
    return {{QStringLiteral("x"), Reducer("sum")},   {QStringLiteral("y"), Reducer("avg")},
            {QStringLiteral("id"), Reducer("count")}, {QStringLiteral("lo"), Reducer("min")},
            {QStringLiteral("hi"), Reducer("max")},   {QStringLiteral("note"), Reducer("last")},
            {QStringLiteral("kind"), Reducer("first")}};
}

// Oslo/a, Oslo/b, Oslo/a, Rome/a, Rome/b, Rome/c: a real sum whose result depends on the order
// of the additions, and an outer group whose last row differs between row order and outline
// order (r2 in row order, r1 sub-group by sub-group).
RowList aggregatedRows()
{
    const RecordKeys keys({QStringLiteral("id"), QStringLiteral("city"), QStringLiteral("kind"),
                           QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("lo"),
                           QStringLiteral("hi"), QStringLiteral("note")});
    const QString oslo = QStringLiteral("Oslo"), rome = QStringLiteral("Rome");
    // In row order x gives 1e16 + 1.0 - 1e16 = 0, because a double near 1e16 cannot hold the added
    // 1. Sub-group by sub-group, r0 and r2 cancel first and r1 then leaves 1.0. The sum therefore
    // tells which order was used.
    return {RowRecord(keys, {0, oslo, "a", 1e16, 1, 5, 5, "r0"}),
            RowRecord(keys, {1, oslo, "b", 1.0, 2.5, 3, 9, "r1"}),
            RowRecord(keys, {2, oslo, "a", -1e16, 4, -2, 1, "r2"}),
            RowRecord(keys, {3, rome, "a", 0.1, 7, 8, 8, "r3"}),
            RowRecord(keys, {4, rome, "b", 0.2, QVariant(), 6, 2, "r4"}),
            RowRecord(keys, {5, rome, "c", 0.3, 1, 0, 0, "r5"})};
}

// Every outline entry as text: a header with its path, value, count, expanded flag and each
// aggregate's quoted representation (so 1 and 1.0 differ), a data row by its id.
QStringList outlineSnapshot(const corvel::Outline &outline)
{
    QStringList out;
    for (qsizetype r = 0; r < outline.size(); ++r) {
        const corvel::OutlineEntry entry = outline.at(r);
        if (const GroupRow *header = entry.groupRow()) {
            QStringList aggregates;
            // The key is written with the value, so a figure that moved to another column shows up
            // as a difference too.
            for (const auto &[key, value] : header->aggregates)
                aggregates << key + u'=' + corvel::quotedRepr(value);
            out << corvel::quotedRepr(*header) + u' ' + corvel::quotedRepr(header->path) + u' '
                       + aggregates.join(u' ');
        } else {
            // The id is enough for a data row, as the snapshots are there to compare headers and
            // the order of rows.
            out << QStringLiteral("row ") + corvel::quotedRepr(entry.record()->value(u"id"));
        }
    }
    return out;
}

} // namespace

// Two row numbers run through these tests. dataChanged names the view row, while cellEdited and
// validationFailed name the record's position in the loaded rows. setData() answers true when the
// value was accepted, also if it equals the stored one and nothing is written, and false when it
// was refused. Q_OBJECT in a .cpp file needs the .moc include at the end.
class TestModelEditing : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void coerce_data();
    void coerce();
    void coerceNaN();
    void refusedEdits_data();
    void refusedEdits();
    void refusedOnAHeaderAndAColumnWithoutData();
    void editStoresInPlaceAndSignalsInOrder();
    void checkState_data();
    void checkState();
    void editRoleOnABoolColumnIsCoerced();
    void checkBoxToggledFromAView();
    void equalValueStoresNothing_data();
    void equalValueStoresNothing();
    void unsignedIsNotItsSignedBits_data();
    void unsignedIsNotItsSignedBits();
    void validatorAnswers_data();
    void validatorAnswers();
    void validatorSeesTheCoercedValue();
    void validatorMayRemoveItself();
    void setValidatorWithoutAFunction();
    void positionIsTheFirstEqualLoadedRecord();
    void groupedEditRefreshesTheHeaders();
    void groupedEditOfTheGroupColumnKeepsMembership();
    void positionMatchesAReference_data();
    void positionMatchesAReference();
    void positionMatchesAReferenceOnManyRecords();
    void groupedPositionFindsEqualRecordsInOtherGroups_data();
    void groupedPositionFindsEqualRecordsInOtherGroups();
    void groupedPositionAfterEditsAndOutsideChanges();
    void groupedEditRefreshesLikeTheEngine_data();
    void groupedEditRefreshesLikeTheEngine();
    void groupedRefusedEditChangesNothing();
    void editableColumns();
    void setEditableColumnsRepaints();
    void throwingValidatorUnderADelegate();
    void throwingReducerUnderAViewCommit();
    void toggleAfterAFailedRefreshShowsCurrentFigures();
    void throwingSlotAfterTheStore();
    void modelTesterWhileEditing();
};

// A number column first tries an optional minus and digits, which gives an integer, then the
// syntax of a real. If both fail, the input comes back exactly as typed, so that a validator or
// the user can still see it. The row names quote the input because blanks matter.
void TestModelEditing::coerce_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QVariant>("input");
    QTest::addColumn<QVariant>("expected");
    // Makes QString values explicitly, so the table holds the type an editor delivers and not a
    // char pointer.
    const auto text = [](const char *s) { return QVariant(QString::fromUtf8(s)); };
    // Integers are expected in 64 bits, so the limits below fit.
    const auto integer = [](qint64 v) { return QVariant(v); };
    const double inf = std::numeric_limits<double>::infinity();

    QTest::newRow("number ' 12 '") << "number" << text(" 12 ") << integer(12);
    QTest::newRow("number '-3'") << "number" << text("-3") << integer(-3);
    QTest::newRow("number '007'") << "number" << text("007") << integer(7);
    QTest::newRow("number '-0'") << "number" << text("-0") << integer(0);
    // A plus sign is not part of the integer form, so the text falls through to the real syntax
    // and gives 3.0 and not 3.
    QTest::newRow("number '+3'") << "number" << text("+3") << QVariant(3.0);
    QTest::newRow("number '1e3'") << "number" << text("1e3") << QVariant(1000.0);
    QTest::newRow("number '1.50'") << "number" << text("1.50") << QVariant(1.5);
    QTest::newRow("number '.5'") << "number" << text(".5") << QVariant(0.5);
    QTest::newRow("number '5.'") << "number" << text("5.") << QVariant(5.0);
    QTest::newRow("number '-2.5E-2'") << "number" << text("-2.5E-2") << QVariant(-0.025);
    // A single underscore between digits is accepted by the real syntax but not by the integer
    // form, so the result is 1000.0.
    QTest::newRow("number '1_000'") << "number" << text("1_000") << QVariant(1000.0);
    QTest::newRow("number '1_000.2_5'") << "number" << text("1_000.2_5") << QVariant(1000.25);
    QTest::newRow("number '1e1_0'") << "number" << text("1e1_0") << QVariant(1e10);
    QTest::newRow("number 'inf'") << "number" << text("inf") << QVariant(inf);
    QTest::newRow("number '-Infinity'") << "number" << text("-Infinity") << QVariant(-inf);
    QTest::newRow("number '+INF'") << "number" << text("+INF") << QVariant(inf);
    // Well-formed but too large: the result is infinity with the sign of the input, not a failed
    // coercion. Too small gives zero in the same way.
    QTest::newRow("number '1e400'") << "number" << text("1e400") << QVariant(inf);
    QTest::newRow("number '-1e400'") << "number" << text("-1e400") << QVariant(-inf);
    QTest::newRow("number '1e-400'") << "number" << text("1e-400") << QVariant(0.0);
    QTest::newRow("number '0.0001e-400'") << "number" << text("0.0001e-400") << QVariant(0.0);
    // The number is about 1e350, above the largest double of about 1.8e308, so it is infinite
    // despite the negative exponent.
    QTest::newRow("number 400 digits e-50")
        << "number" << QVariant(QString(400, u'9') + QStringLiteral(".5e-50")) << QVariant(inf);
    // The digits alone would overflow, but with the exponent the number is about 1e100. Digits and
    // exponent must be judged together.
    QTest::newRow("number 400 digits e-300")
        << "number" << QVariant(QString(400, u'9') + QStringLiteral("e-300")) << QVariant(1e100);
    // A no-break space in front and an em space behind: trimming covers Unicode blanks, not just
    // the ASCII one.
    QTest::newRow("number unicode blanks")
        << "number" << QVariant(QStringLiteral("\u00A012\u2003")) << integer(12);
    QTest::newRow("number int64 max")
        << "number" << text("9223372036854775807") << integer(std::numeric_limits<qint64>::max());
    QTest::newRow("number int64 min")
        << "number" << text("-9223372036854775808") << integer(std::numeric_limits<qint64>::min());
    // Beyond 64 bits: kept as typed rather than rounded.
    QTest::newRow("number int64 max + 1")
        << "number" << text("9223372036854775808") << text("9223372036854775808");
    // The leading blank is still there: what comes back is the input and not its trimmed form.
    QTest::newRow("number 30 digits")
        << "number" << text(" 123456789012345678901234567890")
        << text(" 123456789012345678901234567890");
    QTest::newRow("number '--5'") << "number" << text("--5") << text("--5");
    QTest::newRow("number '1-2'") << "number" << text("1-2") << text("1-2");
    QTest::newRow("number 'abc'") << "number" << text("abc") << text("abc");
    QTest::newRow("number ''") << "number" << text("") << text("");
    // Blank text is no number and does not turn into zero or none.
    QTest::newRow("number '  '") << "number" << text("  ") << text("  ");
    QTest::newRow("number '0x10'") << "number" << text("0x10") << text("0x10");
    // An underscore needs a digit on both sides, so doubled, leading and trailing ones are
    // refused, as is one in front of the point.
    QTest::newRow("number '1__0'") << "number" << text("1__0") << text("1__0");
    QTest::newRow("number '_1'") << "number" << text("_1") << text("_1");
    QTest::newRow("number '1_'") << "number" << text("1_") << text("1_");
    QTest::newRow("number '1_.5'") << "number" << text("1_.5") << text("1_.5");
    QTest::newRow("number '.'") << "number" << text(".") << text(".");
    QTest::newRow("number '1e'") << "number" << text("1e") << text("1e");
    QTest::newRow("number '+-3'") << "number" << text("+-3") << text("+-3");
    QTest::newRow("number '1 2'") << "number" << text("1 2") << text("1 2");
    QTest::newRow("number 'infinit'") << "number" << text("infinit") << text("infinit");
    // Digits in the Unicode sense but not ASCII ones, so the text is not read as a number.
    QTest::newRow("number fullwidth digits")
        << "number" << QVariant(QStringLiteral("\uFF11\uFF12")) << QVariant(QStringLiteral("\uFF11\uFF12"));
    QTest::newRow("number integer 7") << "number" << integer(7) << integer(7);
    // The input is a 32-bit int and the expectation a 64-bit one. They are the same kind and
    // equal, so the width does not matter.
    QTest::newRow("number int 7") << "number" << QVariant(7) << integer(7);
    QTest::newRow("number real 2.5") << "number" << QVariant(2.5) << QVariant(2.5);
    QTest::newRow("number real 2.0") << "number" << QVariant(2.0) << QVariant(2.0);
    QTest::newRow("number real 1e16") << "number" << QVariant(1e16) << QVariant(1e16);
    // Values that are not text pass through a number column as they are: a bool stays a bool and
    // none stays none.
    QTest::newRow("number true") << "number" << QVariant(true) << QVariant(true);
    QTest::newRow("number none") << "number" << QVariant() << QVariant();
    const quint64 uint64Max = std::numeric_limits<quint64>::max();
    // Above the signed range: it must stay unsigned, as a cast to qint64 would turn it into -1.
    QTest::newRow("number uint64 max") << "number" << QVariant(uint64Max) << QVariant(uint64Max);
    QTest::newRow("number unsigned 2^63") << "number" << QVariant(quint64(1) << 63) << QVariant(quint64(1) << 63);

    // Text is trimmed and compared without regard to case. "yes", "true", "y" and "1" mean true,
    // and other text means false without an error.
    QTest::newRow("bool 'Yes '") << "bool" << text("Yes ") << QVariant(true);
    QTest::newRow("bool ' TRUE'") << "bool" << text(" TRUE") << QVariant(true);
    QTest::newRow("bool 'y'") << "bool" << text("y") << QVariant(true);
    QTest::newRow("bool '1'") << "bool" << text("1") << QVariant(true);
    QTest::newRow("bool 'no'") << "bool" << text("no") << QVariant(false);
    QTest::newRow("bool '2'") << "bool" << text("2") << QVariant(false);
    // Words such as "on" are not on the list, and neither is a nonzero number such as "2": this is
    // a fixed list of words, not truthiness.
    QTest::newRow("bool 'on'") << "bool" << text("on") << QVariant(false);
    QTest::newRow("bool '1.0'") << "bool" << text("1.0") << QVariant(false);
    QTest::newRow("bool ''") << "bool" << text("") << QVariant(false);
    QTest::newRow("bool 1") << "bool" << QVariant(1) << QVariant(true);
    // A real 1.0 is false, just as its text "1.0" is, while the integer 1 is true.
    QTest::newRow("bool 1.0") << "bool" << QVariant(1.0) << QVariant(false);
    QTest::newRow("bool true") << "bool" << QVariant(true) << QVariant(true);
    QTest::newRow("bool false") << "bool" << QVariant(false) << QVariant(false);
    QTest::newRow("bool none") << "bool" << QVariant() << QVariant(false);
    QTest::newRow("bool unsigned 1") << "bool" << QVariant(quint64(1)) << QVariant(true);
    // Not 1, so false, though as a truth value it would be true.
    QTest::newRow("bool uint64 max") << "bool" << QVariant(uint64Max) << QVariant(false);

    QTest::newRow("text 42") << "text" << QVariant(42) << text("42");
    QTest::newRow("text 'abc'") << "text" << text(" abc ") << text(" abc ");
    QTest::newRow("text 2.0") << "text" << QVariant(2.0) << text("2.0");
    QTest::newRow("text true") << "text" << QVariant(true) << text("True");
    // None becomes the word "None" in a text column and not an empty text.
    QTest::newRow("text none") << "text" << QVariant() << text("None");
    // A type that is neither "number" nor "bool" is treated as text, and so is an empty type.
    QTest::newRow("other type") << "date" << QVariant(5) << text("5");
    QTest::newRow("empty type") << "" << QVariant(1.5) << text("1.5");
    QTest::newRow("text uint64 max") << "text" << QVariant(uint64Max) << text("18446744073709551615");
}

void TestModelEditing::coerce()
{
    QFETCH(QString, type);
    QFETCH(QVariant, input);
    QFETCH(QVariant, expected);
    const QVariant result = VirtualDataTableModel::_coerce(columnOfType(type), input);
    // The kind matters as much as the value: 3 and 3.0 are different answers.
    QCOMPARE(corvel::valueKind(result), corvel::valueKind(expected));
    // Equality alone would pass 3 for 3.0, so it comes second, after the kinds. On failure the
    // quoted form of the result is printed, which shows blanks and the kind of number.
    QVERIFY2(corvel::valuesEqual(result, expected), qPrintable(corvel::quotedRepr(result)));
    // 0.0 and -0.0 compare equal, so the sign bit is checked on its own. "1e-400" must give a
    // positive zero.
    if (corvel::valueKind(expected) == ValueKind::Real && expected.toDouble() == 0.0)
        QCOMPARE(std::signbit(result.toDouble()), std::signbit(expected.toDouble()));
}

// Kept apart from the table because a NaN equals nothing, so a comparison with an expected value
// could not succeed.
void TestModelEditing::coerceNaN()
{
    // A sign, mixed case and surrounding blanks are accepted, and the sign has no effect on what
    // is checked.
    for (const char *s : {"nan", "NaN", "-nan", "+NAN", " nan "}) {
        const QVariant result = VirtualDataTableModel::_coerce(columnOfType("number"),
                                                               QString::fromLatin1(s));
        QCOMPARE(corvel::valueKind(result), ValueKind::Real);
        QVERIFY(std::isnan(result.toDouble()));
    }
    // A NaN that is a real already passes through without a detour over text.
    const QVariant nan = std::numeric_limits<double>::quiet_NaN();
    QVERIFY(std::isnan(VirtualDataTableModel::_coerce(columnOfType("number"), nan).toDouble()));
}

void TestModelEditing::refusedEdits_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("column");
    QTest::addColumn<QVariant>("value");
    // Edits come in through EditRole, and through CheckStateRole on bool columns; the rows try the
    // other combinations.
    QTest::addColumn<int>("role");
    QTest::newRow("not editable") << 0 << 1 << QVariant("z") << int(Qt::EditRole);
    QTest::newRow("display role") << 0 << 2 << QVariant("5") << int(Qt::DisplayRole);
    QTest::newRow("user role") << 0 << 2 << QVariant("5") << int(Qt::UserRole);
    // A check state is meaningless for a number column, even an editable one, so it must not be
    // stored as the number 2.
    QTest::newRow("check state on number")
        << 0 << 2 << QVariant(int(Qt::Checked)) << int(Qt::CheckStateRole);
    QTest::newRow("check state on text")
        << 0 << 4 << QVariant(int(Qt::Checked)) << int(Qt::CheckStateRole);
    // Row -1 stands for an invalid index in the test below.
    QTest::newRow("invalid index") << -1 << -1 << QVariant("5") << int(Qt::EditRole);
}

void TestModelEditing::refusedEdits()
{
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(int, role);
    // Flat and grouped models find the cell in different ways, so each refusal is checked in both.
    for (const bool grouped : {false, true}) {
        const RowList rows = exampleRows();
        auto model = loadedModel(rows);
        model->setEditableColumns(Editable);
        // Counts the calls to show that a refused edit is turned away before the validator runs.
        int validatorCalls = 0;
        model->setValidator(QStringLiteral("n"), [&](const QVariant &) {
            ++validatorCalls;
            return QVariant(true);
        });
        // Grouped by city, row 1 is r1 as in the flat model.
        if (grouped)
            model->setGrouping({QStringLiteral("city")});
        SignalLog log(model.get());
        // While grouped, row 0 is the Oslo header, so the same record sits one row lower.
        const QModelIndex index = row < 0 ? QModelIndex() : model->index(grouped ? 1 : 0, column);
        QVERIFY(!model->setData(index, value, role));
        QCOMPARE(log.entries, QStringList());
        QCOMPARE(validatorCalls, 0);
        // The rows are shared with the model, so a stored value would show up here. A fresh set of
        // example rows is the yardstick.
        QVERIFY(rows.at(0).equals(exampleRows().at(0)));
    }
}

void TestModelEditing::refusedOnAHeaderAndAColumnWithoutData()
{
    // With the extra column at 0, the label column is 1, "n" is 3 and "flag" is 4.
    auto model = loadedModel<SelectionColumnModel>(exampleRows());
    model->setEditableColumns(Editable);
    SignalLog log(model.get());
    // View column 0 shows no data.
    QVERIFY(!model->setData(model->index(0, 0), QStringLiteral("5")));
    model->setGrouping({QStringLiteral("city")});
    // Drops the signals of the grouping itself, so the log below holds just what the edits cause.
    log.take();
    // A header row, in a data column and in the label column.
    QVERIFY(!model->setData(model->index(0, 3), QStringLiteral("5")));
    QVERIFY(!model->setData(model->index(0, 1), QStringLiteral("x")));
    // Even a check state on the editable bool column is refused on a header.
    QVERIFY(!model->setData(model->index(0, 4), int(Qt::Checked), Qt::CheckStateRole));
    QCOMPARE(log.entries, QStringList());
    // The header still counts r1 and r3, so the refused edits left the group alone.
    QCOMPARE(model->index(0, 3).data(GroupRole).value<GroupRow>().count, 2);
}

void TestModelEditing::editStoresInPlaceAndSignalsInOrder()
{
    // RowRecord is a handle: the model works on these same records, and reading rows afterwards
    // shows what was stored.
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    SignalLog log(model.get());
    QSignalSpy edited(model.get(), &VirtualDataTableModel::cellEdited);
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // Row 1 is r2, whose "n" is 2.
    const QModelIndex cell = model->index(1, 2);
    QVERIFY(model->setData(cell, QStringLiteral(" 12 ")));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(changed.at(0).at(0).toModelIndex(), cell);
    QCOMPARE(changed.at(0).at(1).toModelIndex(), cell);
    // The signal names the three roles an edit can change, so a view need not ask again for fonts
    // or colours.
    QCOMPARE(changed.at(0).at(2).value<QList<int>>(), EditRoles);
    QCOMPARE(edited.count(), 1);
    QCOMPARE(edited.at(0).at(0).toInt(), 1);
    QCOMPARE(edited.at(0).at(1).toString(), QStringLiteral("n"));
    // The old value is read before the store; afterwards it would be gone.
    QCOMPARE(edited.at(0).at(2).value<QVariant>(), QVariant(2));
    QCOMPARE(edited.at(0).at(3).value<QVariant>(), QVariant(qint64(12)));
    // dataChanged comes first, so a slot on cellEdited finds views that have been told already.
    QCOMPARE(log.take(), QStringList({"dataChanged 1,2-1,2 roles=[0,2,10]",
                                      "cellEdited 1 'n' 2 12"}));
    // The application's record is the one changed, and the value is an integer.
    QCOMPARE(rows.at(1).value(QStringLiteral("n")), QVariant(qint64(12)));
    QCOMPARE(corvel::valueKind(rows.at(1).value(QStringLiteral("n"))), ValueKind::Integer);
    QCOMPARE(cell.data().toString(), QStringLiteral("12"));

    // A text column gets the text; the old value is whatever was there.
    QVERIFY(model->setData(model->index(2, 4), 42));
    // 42 is coerced to text by the column type, as the quotes in the log show.
    QCOMPARE(log.take(), QStringList({"dataChanged 2,4-2,4 roles=[0,2,10]",
                                      "cellEdited 2 'note' 'r3' '42'"}));
    // A record without the key gets it.
    RowRecord sparse{{QStringLiteral("city"), QStringLiteral("x")}};
    auto sparseModel = loadedModel(RowList{sparse});
    sparseModel->setEditableColumns(Editable);
    SignalLog sparseLog(sparseModel.get());
    QVERIFY(sparseModel->setData(sparseModel->index(0, 2), QStringLiteral("3")));
    // The missing key is reported as None for the old value.
    QCOMPARE(sparseLog.take(), QStringList({"dataChanged 0,2-0,2 roles=[0,2,10]",
                                            "cellEdited 0 'n' None 3"}));
    // The local handle sees the key that the model added to the record.
    QCOMPARE(sparse.value(QStringLiteral("n")), QVariant(qint64(3)));
}

// The value is read as an integer if it has one, and exactly 2, Qt::Checked, means true. Without
// an integer form its truthiness decides. What is stored is a bool in either case.
void TestModelEditing::checkState_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected"); // none: nothing is stored
    QTest::newRow("checked over false") << QVariant(false) << QVariant(int(Qt::Checked))
                                        << QVariant(true);
    QTest::newRow("unchecked over true") << QVariant(true) << QVariant(int(Qt::Unchecked))
                                         << QVariant(false);
    // Partially checked is 1, which is not Checked, so it stores false although it is truthy.
    QTest::newRow("partially checked") << QVariant(true) << QVariant(int(Qt::PartiallyChecked))
                                       << QVariant(false);
    // Delegates may pass the enum itself and not an int, so both forms have to work.
    QTest::newRow("enum checked") << QVariant(false) << QVariant::fromValue(Qt::Checked)
                                  << QVariant(true);
    QTest::newRow("enum unchecked") << QVariant(true) << QVariant::fromValue(Qt::Unchecked)
                                    << QVariant(false);
    // The text has the integer form 2, which is Checked. Text such as "x" has none and counts as
    // true because it is not empty.
    QTest::newRow("text '2'") << QVariant(false) << QVariant(QStringLiteral("2")) << QVariant(true);
    QTest::newRow("real 2.0") << QVariant(false) << QVariant(2.0) << QVariant(true);
    QTest::newRow("no integer form, text") << QVariant(false) << QVariant(QStringLiteral("x"))
                                           << QVariant(true);
    QTest::newRow("no integer form, none") << QVariant(true) << QVariant() << QVariant(false);
    QTest::newRow("no integer form, empty text") << QVariant(true) << QVariant(QString())
                                                 << QVariant(false);
    // The stored 1 equals true, so there is nothing to write and the record keeps its integer.
    QTest::newRow("checked over 1") << QVariant(1) << QVariant(int(Qt::Checked)) << QVariant();
    QTest::newRow("unchecked over 0.0") << QVariant(0.0) << QVariant(int(Qt::Unchecked))
                                        << QVariant();
    // An integer, though beyond the signed range: not a check state, and not its truthiness.
    QTest::newRow("uint64 max") << QVariant(true) << QVariant(std::numeric_limits<quint64>::max())
                                << QVariant(false);
}

void TestModelEditing::checkState()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    const RowList rows = {row(QStringLiteral("Oslo"), QStringLiteral("a"), 1, stored)};
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    SignalLog log(model.get());
    // True in each row of the table, also where nothing is stored: an equal value counts as
    // accepted.
    QVERIFY(model->setData(model->index(0, 3), value, Qt::CheckStateRole));
    // An invalid expectation means "no store": no signal, and the value is the one put in at the
    // start.
    if (!expected.isValid()) {
        QCOMPARE(log.entries, QStringList());
        QCOMPARE(rows.at(0).value(QStringLiteral("flag")), stored);
        return;
    }
    QCOMPARE(rows.at(0).value(QStringLiteral("flag")), expected);
    QCOMPARE(log.take(), QStringList({"dataChanged 0,3-0,3 roles=[0,2,10]",
                                      QStringLiteral("cellEdited 0 'flag' %1 %2")
                                          .arg(corvel::quotedRepr(stored),
                                               corvel::quotedRepr(expected))}));
    // Reads the state back through the model, so the store and the display agree on what is
    // checked.
    QCOMPARE(model->index(0, 3).data(Qt::CheckStateRole).toInt(),
             expected.toBool() ? int(Qt::Checked) : int(Qt::Unchecked));
}

// EditRole goes through the coercion rules for text, where "yes" means true. The check state rule
// is not involved.
void TestModelEditing::editRoleOnABoolColumnIsCoerced()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    QVERIFY(model->setData(model->index(0, 3), QStringLiteral("yes")));
    QCOMPARE(rows.at(0).value(QStringLiteral("flag")), QVariant(true));
}

void TestModelEditing::checkBoxToggledFromAView()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    // Grouped, so the toggle from the view also has to pass through the outline and refresh the
    // headers.
    model->setGrouping({QStringLiteral("city")});
    QTableView view;
    view.setModel(model.get());
    view.show();
    // Key events need a window that is really shown; without the wait the key press could be lost.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    SignalLog log(model.get());
    // r3 at outline row 2; the delegate toggles a check box on the space key.
    view.setCurrentIndex(model->index(2, 3));
    QTest::keyClick(&view, Qt::Key_Space);
    QCOMPARE(rows.at(2).value(QStringLiteral("flag")), QVariant(true));
    // r3 is the third loaded row and also sits at outline row 2, so both numbers are 2. The last
    // signal covers all five outline rows, as header aggregates may have changed.
    QCOMPARE(log.take(), QStringList({"dataChanged 2,3-2,3 roles=[0,2,10]",
                                      "cellEdited 2 'flag' False True",
                                      "dataChanged 0,0-4,4 roles=[]"}));
    // The second press goes from true back to false, so the delegate reads the current state and
    // not a stale one.
    QTest::keyClick(&view, Qt::Key_Space);
    QCOMPARE(rows.at(2).value(QStringLiteral("flag")), QVariant(false));
}

// The comparison comes after the coercion and ignores the kind of number: "5.0" becomes the real
// 5.0, which equals the stored integer 5.
void TestModelEditing::equalValueStoresNothing_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("typed");
    QTest::newRow("5 typed 5.0") << QVariant(5) << QVariant(QStringLiteral("5.0"));
    QTest::newRow("5 typed ' 5'") << QVariant(5) << QVariant(QStringLiteral(" 5"));
    QTest::newRow("1.0 typed 1") << QVariant(1.0) << QVariant(QStringLiteral("1"));
    // "1" becomes the integer 1, which equals true, so the bool stays.
    QTest::newRow("true typed 1") << QVariant(true) << QVariant(QStringLiteral("1"));
}

void TestModelEditing::equalValueStoresNothing()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, typed);
    const RowList rows = {row(QStringLiteral("Oslo"), QStringLiteral("a"), stored)};
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    // Grouped on purpose: an equal value must not cause the header refresh and its repaint either.
    model->setGrouping({QStringLiteral("city")});
    SignalLog log(model.get());
    // Row 1 is the record below the Oslo header.
    QVERIFY(model->setData(model->index(1, 2), typed));
    QCOMPARE(log.entries, QStringList());
    // The stored value keeps its own kind.
    QCOMPARE(rows.at(0).value(QStringLiteral("n")).typeId(), stored.typeId());
}

// An unsigned integer above the signed range and the signed integer of the same bits are two
// values: an edit from one to the other is stored and reported.
void TestModelEditing::unsignedIsNotItsSignedBits_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QVariant>("typed");
    const quint64 uint64Max = std::numeric_limits<quint64>::max();
    // The bits of -1, all set, read as 2^64 - 1 when unsigned. A comparison after a cast would
    // call the two equal and drop the edit.
    QTest::newRow("-1 edited to uint64 max") << QVariant(qint64(-1)) << QVariant(uint64Max);
    QTest::newRow("uint64 max edited to -1") << QVariant(uint64Max) << QVariant(qint64(-1));
    // -2^63 and 2^63 have the same bits as well, with just the top one set.
    QTest::newRow("int64 min edited to 2^63")
        << QVariant(std::numeric_limits<qint64>::min()) << QVariant(quint64(1) << 63);
}

void TestModelEditing::unsignedIsNotItsSignedBits()
{
    QFETCH(QVariant, stored);
    QFETCH(QVariant, typed);
    for (const bool grouped : {false, true}) {
        const RowList rows = {row(QStringLiteral("Oslo"), QStringLiteral("a"), stored)};
        auto model = loadedModel(rows);
        model->setEditableColumns(Editable);
        if (grouped)
            model->setGrouping({QStringLiteral("city")});
        SignalLog log(model.get());
        QVERIFY(model->setData(model->index(grouped ? 1 : 0, 2), typed));
        // The type is compared since the two values could look alike after a conversion to either
        // type.
        QCOMPARE(rows.at(0).value(QStringLiteral("n")).typeId(), typed.typeId());
        // Looks for the entry with contains() because the grouped model logs one more signal than
        // the flat one.
        QVERIFY(log.entries.contains(QStringLiteral("cellEdited 0 'n' %1 %2")
                                         .arg(corvel::quotedRepr(stored), corvel::quotedRepr(typed))));
    }
}

// A validator accepts with the bool true and nothing else. A text refuses and is the message; any
// other answer refuses with a standard message.
void TestModelEditing::validatorAnswers_data()
{
    QTest::addColumn<QVariant>("answer");
    QTest::addColumn<QString>("message"); // empty: accepted
    QTest::newRow("true") << QVariant(true) << QString();
    // The integer 1 equals true elsewhere in these tests, but here the type counts.
    QTest::newRow("1") << QVariant(1) << QStringLiteral("invalid value");
    QTest::newRow("1.0") << QVariant(1.0) << QStringLiteral("invalid value");
    QTest::newRow("none") << QVariant() << QStringLiteral("invalid value");
    QTest::newRow("false") << QVariant(false) << QStringLiteral("invalid value");
    // A list is refused without a look at what is in it.
    QTest::newRow("list") << QVariant(QVariantList{true}) << QStringLiteral("invalid value");
    QTest::newRow("text") << QVariant(QStringLiteral("too large")) << QStringLiteral("too large");
    // QStringLiteral("") is empty but not null. The null string in the first row is the mark for
    // "accepted", so the two must not be mixed up.
    QTest::newRow("empty text") << QVariant(QString()) << QStringLiteral("");
}

void TestModelEditing::validatorAnswers()
{
    QFETCH(QVariant, answer);
    QFETCH(QString, message);
    // isNull() and not isEmpty(), or the row with an empty message would count as accepted.
    const bool accepted = message.isNull();
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    QVariantList seen;
    model->setValidator(QStringLiteral("n"), [&](const QVariant &v) {
        seen << v;
        return answer;
    });
    SignalLog log(model.get());
    QCOMPARE(model->setData(model->index(2, 2), QStringLiteral("+7")), accepted);
    // One call per edit, with the coerced value: "+7" has arrived as the real 7.0.
    QCOMPARE(seen, QVariantList({7.0}));
    if (accepted) {
        QCOMPARE(log.take(), QStringList({"dataChanged 2,2-2,2 roles=[0,2,10]",
                                          "cellEdited 2 'n' 3 7.0"}));
        QCOMPARE(rows.at(2).value(QStringLiteral("n")), QVariant(7.0));
    } else {
        // A refusal causes this one signal. No dataChanged follows, because the cell still shows
        // what it did.
        QCOMPARE(log.take(), QStringList({QStringLiteral("validationFailed 2 'n' 7.0 %1")
                                              .arg(corvel::quotedText(message))}));
        QCOMPARE(rows.at(2).value(QStringLiteral("n")), QVariant(3));
    }
}

void TestModelEditing::validatorSeesTheCoercedValue()
{
    auto model = loadedModel(exampleRows());
    model->setEditableColumns(Editable);
    model->setValidator(QStringLiteral("n"), [](const QVariant &v) {
        // The validator can tell a failed coercion from a number by the type it receives.
        return corvel::isNumber(v) ? QVariant(true) : QVariant(QStringLiteral("not a number"));
    });
    SignalLog log(model.get());
    // A failed number coercion hands on the text that was typed.
    QVERIFY(!model->setData(model->index(0, 2), QStringLiteral(" abc")));
    // Both blanks and letters arrive as typed, so a message could quote them.
    QCOMPARE(log.take(), QStringList({"validationFailed 0 'n' ' abc' 'not a number'"}));
    QVERIFY(model->setData(model->index(0, 2), QStringLiteral("1e3")));
    // The last entry is taken because dataChanged stands before it in the log.
    QCOMPARE(log.take().last(), QStringLiteral("cellEdited 0 'n' 1 1000.0"));
    // Validators belong to their column only.
    QVERIFY(model->setData(model->index(0, 4), QStringLiteral("abc")));
}

// The function removes itself while it is running and then reads its captured text. The model must
// keep the function alive until the call returns, or the capture would be destroyed under it.
void TestModelEditing::validatorMayRemoveItself()
{
    auto model = loadedModel(exampleRows());
    model->setEditableColumns(Editable);
    VirtualDataTableModel *m = model.get();
    QString captured = QStringLiteral("kept alive");
    m->setValidator(QStringLiteral("n"), [m, captured](const QVariant &) {
        m->setValidator(QStringLiteral("n"), nullptr);
        // Read after the removal. The text is an answer that refuses, so the first edit fails.
        return QVariant(captured);
    });
    QVERIFY(!m->setData(m->index(0, 2), QStringLiteral("9")));
    // The same edit now passes, which shows that the removal took effect.
    QVERIFY(m->setData(m->index(0, 2), QStringLiteral("9")));
}

void TestModelEditing::setValidatorWithoutAFunction()
{
    auto model = loadedModel(exampleRows());
    model->setEditableColumns(Editable);
    // Removing a validator that was not set is allowed and does nothing.
    model->setValidator(QStringLiteral("n"), nullptr);
    model->setValidator(QStringLiteral("n"), [](const QVariant &) { return QVariant(false); });
    QVERIFY(!model->setData(model->index(0, 2), QStringLiteral("9")));
    // Replacing, then removing.
    model->setValidator(QStringLiteral("n"), [](const QVariant &) { return QVariant(true); });
    // The new function takes the place of the old one. If both were kept, the first would still
    // refuse.
    QVERIFY(model->setData(model->index(0, 2), QStringLiteral("9")));
    model->setValidator(QStringLiteral("n"), [](const QVariant &) { return QVariant(false); });
    // An empty std::function from braces removes the validator just as nullptr does.
    model->setValidator(QStringLiteral("n"), {});
    QVERIFY(model->setData(model->index(0, 2), QStringLiteral("10")));
}

void TestModelEditing::positionIsTheFirstEqualLoadedRecord()
{
    // The first and the third record are equal but separate, so the position found depends on
    // equality while the store depends on identity.
    const RowList rows = {row("Oslo", "a", 1, false, "same"), row("Rome", "a", 2),
                          row("Oslo", "a", 1, false, "same")};
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    model->setValidator(QStringLiteral("note"), [](const QVariant &v) {
        return v == QLatin1String("bad") ? QVariant(QStringLiteral("no")) : QVariant(true);
    });
    SignalLog log(model.get());
    // The refused edit comes first, while the two records are still equal, so both signals can be
    // compared in one log.
    QVERIFY(!model->setData(model->index(2, 4), QStringLiteral("bad")));
    QVERIFY(model->setData(model->index(2, 4), QStringLiteral("changed")));
    // Both report the first equal record, compared before the store.
    QCOMPARE(log.take(), QStringList({"validationFailed 0 'note' 'bad' 'no'",
                                      "dataChanged 2,4-2,4 roles=[0,2,10]",
                                      "cellEdited 0 'note' 'same' 'changed'"}));
    // The value went into the edited record, not into the twin whose position was reported.
    QCOMPARE(rows.at(2).value(QStringLiteral("note")), QVariant(QStringLiteral("changed")));
    QCOMPARE(rows.at(0).value(QStringLiteral("note")), QVariant(QStringLiteral("same")));
    // Now they differ: the record's own position.
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("5")));
    // The notes differ since the last edit, so the search passes over record 0 and finds the
    // record itself at 2.
    QCOMPARE(log.take().last(), QStringLiteral("cellEdited 2 'n' 1 5"));
}

void TestModelEditing::groupedEditRefreshesTheHeaders()
{
    // Grouped by city: [Oslo, r1, r3, Rome, r2]; r3 is the third loaded row.
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    model->setGrouping({QStringLiteral("city")},
                       AggregateSpec{{QStringLiteral("n"), Reducer("sum")},
                                     {QStringLiteral("note"), Reducer("last")}});
    // The sum over r1 and r3 is 1 + 3.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("4"));
    SignalLog log(model.get());
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("30")));
    // First the cell, then the report, then the repaint of the whole outline. The headers are
    // refreshed after cellEdited, so a slot on that signal still sees the old sum.
    QCOMPARE(log.take(), QStringList({"dataChanged 2,2-2,2 roles=[0,2,10]",
                                      "cellEdited 2 'n' 3 30",
                                      "dataChanged 0,0-4,4 roles=[]"}));
    // 1 + 30 for Oslo; the sum of Rome has no part in the edit and stays 2.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("31"));
    QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("2"));
    QCOMPARE(model->index(2, 2).data().toString(), QStringLiteral("30"));

    // Collapsed groups keep their state through the refresh.
    model->toggleGroupRow(3);
    QVERIFY(model->setData(model->index(1, 4), QStringLiteral("x")));
    // One row fewer than the five before: r2 is hidden, and the refresh did not open Rome again.
    QCOMPARE(model->rowCount(), 4);
    QCOMPARE(model->index(3, 0).data().toString(), QStringLiteral("\u25B8 City: Rome (1)"));
    // The edited note belongs to r1, and "last" takes the note of r3, so the header keeps its
    // text.
    QCOMPARE(model->index(0, 4).data().toString(), QStringLiteral("r3"));
}

// An edit refreshes the figures but does not sort records into groups again. The row stays under
// the cursor and moves once the model is grouped anew.
void TestModelEditing::groupedEditOfTheGroupColumnKeepsMembership()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns({QStringLiteral("city")});
    model->setGrouping({QStringLiteral("city")});
    QVERIFY(model->setData(model->index(1, 0), QStringLiteral("Rome")));
    QCOMPARE(rows.at(0).value(QStringLiteral("city")), QVariant(QStringLiteral("Rome")));
    // r1 now has the city Rome, yet it is listed and counted under Oslo.
    QCOMPARE(outline(*model), QStringList({"\u25BE City: Oslo (2)", "r1", "r3",
                                           "\u25BE City: Rome (1)", "r2"}));
}

void TestModelEditing::positionMatchesAReference_data()
{
    QTest::addColumn<RowList>("rows");
    // The index in the loaded rows of the record to edit; "expected" is the index the signals must
    // report.
    QTest::addColumn<int>("edited");
    QTest::addColumn<int>("expected");
    const RecordKeys &k = exampleKeys();
    const QString oslo = QStringLiteral("Oslo");
    const double nan = std::numeric_limits<double>::quiet_NaN();

    QTest::newRow("one key list, an earlier twin")
        << RowList{sharedRow(k, {oslo, "a", 1, false, "x"}),
                   sharedRow(k, {"Rome", "a", 2, false, "y"}),
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << 2 << 0;
    // All three share the number 1, so the number alone does not decide. The kind rules out record
    // 0, and record 1 is the first full match.
    QTest::newRow("one key list, same number, another text")
        << RowList{sharedRow(k, {oslo, "a", 1, false, "x"}),
                   sharedRow(k, {oslo, "b", 1, false, "x"}),
                   sharedRow(k, {oslo, "b", 1, false, "x"})}
        << 2 << 1;
    // The edited record is first, so a later twin must not replace it.
    QTest::newRow("the twin comes later")
        << RowList{sharedRow(k, {oslo, "a", 1, false, "x"}),
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << 0 << 0;
    // true, 1.0 and the integer 1 are equal as values, and so are false and 0. A search that goes
    // by type would miss record 0.
    QTest::newRow("equal numbers of other types")
        << RowList{sharedRow(k, {oslo, "a", true, false, "x"}),
                   sharedRow(k, {oslo, "a", 1.0, 0, "x"}),
                   sharedRow(k, {oslo, "a", qint64(1), false, "x"})}
        << 2 << 0;
    QTest::newRow("int and 64-bit integer")
        << RowList{sharedRow(k, {oslo, "a", int(7), false, "x"}),
                   sharedRow(k, {oslo, "a", qint64(7), false, "x"})}
        << 1 << 0;
    // The NaN keeps the first record from being equal, and the edited one is found by identity.
    QTest::newRow("a NaN equals nothing")
        << RowList{sharedRow(k, {oslo, "a", nan, false, "x"}),
                   sharedRow(k, {oslo, "a", nan, false, "x"})}
        << 1 << 1;
    // The two zeros differ in their bits but are equal, so a search by bits or by their text would
    // go wrong.
    QTest::newRow("signed zeros are equal")
        << RowList{sharedRow(k, {oslo, "a", -0.0, false, "x"}),
                   sharedRow(k, {oslo, "a", 0.0, false, "x"})}
        << 1 << 0;
    // Text "1" and the number 1 are different values, although both are displayed as 1.
    QTest::newRow("a number is no text")
        << RowList{sharedRow(k, {oslo, "a", "1", false, "x"}),
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << 1 << 1;
    QTest::newRow("nones")
        << RowList{sharedRow(k, {oslo, "a", QVariant(), false, "x"}),
                   sharedRow(k, {oslo, "a", QVariant(), false, "x"})}
        << 1 << 0;
    // Lists are compared element by element, with 1 equal to 1.0 inside them as well.
    QTest::newRow("equal lists")
        << RowList{sharedRow(k, {oslo, "a", 1, false, QVariantList{1, "z"}}),
                   sharedRow(k, {oslo, "a", 1, false, QVariantList{1.0, "z"}})}
        << 1 << 0;
    // No number in the "n" column here, so the search has to work from texts alone.
    QTest::newRow("texts only")
        << RowList{sharedRow(k, {oslo, "a", "1", "no", "x"}),
                   sharedRow(k, {oslo, "b", "1", "no", "x"}),
                   sharedRow(k, {oslo, "b", "1", "no", "x"})}
        << 2 << 1;
    // The order of the keys does not matter for equality, so values cannot be matched by their
    // place in the list.
    QTest::newRow("keys in another order")
        << RowList{RowRecord{{QStringLiteral("note"), "x"}, {QStringLiteral("flag"), false},
                             {QStringLiteral("n"), 1}, {QStringLiteral("kind"), "a"},
                             {QStringLiteral("city"), oslo}},
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << 1 << 0;
    QTest::newRow("own key lists")
        << RowList{row(oslo, "b", 1, false, "x"), row(oslo, "a", 1, false, "x"),
                   row(oslo, "a", 1.0, false, "x")}
        << 2 << 1;
    // One key more makes the records differ, even though each key of the edited record has an
    // equal value in the other.
    QTest::newRow("an extra key")
        << RowList{RowRecord{{QStringLiteral("city"), oslo}, {QStringLiteral("kind"), "a"},
                             {QStringLiteral("n"), 1}, {QStringLiteral("flag"), false},
                             {QStringLiteral("note"), "x"}, {QStringLiteral("z"), 0}},
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << 1 << 1;
    // Both have five keys, but "m" stands in place of "n". Comparing the number of keys is not
    // enough.
    QTest::newRow("another key in place of the number")
        << RowList{RowRecord{{QStringLiteral("city"), oslo}, {QStringLiteral("kind"), "a"},
                             {QStringLiteral("m"), 1}, {QStringLiteral("flag"), false},
                             {QStringLiteral("note"), "x"}},
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << 1 << 1;
    // A key list that repeats a key: records compare by the key's first value.
    const RecordKeys repeated({QStringLiteral("city"), QStringLiteral("n"), QStringLiteral("n"),
                               QStringLiteral("note"), QStringLiteral("kind")});
    // The loaded record {1, 1} is compared with the edited {1, 7}: both of its values are held
    // against the edited record's first "n", which is 1, and match. The answer is 0.
    QTest::newRow("a repeated key, first values equal")
        << RowList{RowRecord(repeated, {oslo, 1, 1, "x", "a"}),
                   RowRecord(repeated, {oslo, 1, 7, "x", "a"})}
        << 1 << 0;
    // The other way round: the loaded {1, 7} is held against a first value of 1, and its 7 does
    // not match. Who is compared with whom matters when a key repeats.
    QTest::newRow("a repeated key, a later value differs")
        << RowList{RowRecord(repeated, {oslo, 1, 7, "x", "a"}),
                   RowRecord(repeated, {oslo, 1, 1, "x", "a"})}
        << 1 << 1;
}

void TestModelEditing::positionMatchesAReference()
{
    QFETCH(RowList, rows);
    QFETCH(int, edited);
    QFETCH(int, expected);
    // A second handle to the same record, so isSame() holds between it and the loaded one.
    const RowRecord record = rows.at(edited);
    // Checks the reference before it is used. With -1 as the view row, a fall back to that row
    // could not pass for a result.
    QCOMPARE(referencePosition(rows, record, -1), expected);
    // Kept to put the record back, as both rounds work on the same records.
    const QVariant note = record.value(u"note");
    for (const bool grouped : {false, true}) {
        auto model = loadedModel(rows);
        QAbstractItemModelTester tester(model.get(),
                                        QAbstractItemModelTester::FailureReportingMode::QtTest);
        model->setEditableColumns(Editable);
        if (grouped)
            model->setGrouping({QStringLiteral("kind")});
        // While flat, the view row and the loaded index are the same; while grouped, the record
        // has to be looked up in the outline.
        const int viewRow = grouped ? outlineRowOf(*model, record) : edited;
        SignalLog log(model.get());
        // Refuses at first, so the position is checked on validationFailed before the accepted
        // edit changes the record.
        model->setValidator(QStringLiteral("note"), [](const QVariant &) {
            return QVariant(QStringLiteral("no"));
        });
        QVERIFY(!model->setData(model->index(viewRow, 4), QStringLiteral("new")));
        QCOMPARE(log.take(), QStringList({QStringLiteral("validationFailed %1 'note' 'new' 'no'")
                                              .arg(expected)}));
        model->setValidator(QStringLiteral("note"), nullptr);
        QVERIFY(model->setData(model->index(viewRow, 4), QStringLiteral("new")));
        // Entry 1 is cellEdited, after dataChanged. value() gives an empty text for a log that is
        // too short, so the test fails cleanly and does not run past the end.
        QCOMPARE(log.take().value(1), QStringLiteral("cellEdited %1 'note' %2 'new'")
                                          .arg(expected).arg(corvel::quotedRepr(note)));
        // As it was, for the next round.
        RowRecord(record).setValue(QStringLiteral("note"), note);
    }
}

void TestModelEditing::positionMatchesAReferenceOnManyRecords()
{
    // Few distinct values, so that many records have twins, and numbers of three types.
    QRandomGenerator random(20261219);
    // The columns can take 3 * 2 * 3 * 2 * 4 = 144 combinations, so 3000 records give about twenty
    // equal ones each.
    const RecordKeys &keys = exampleKeys();
    RowList rows;
    for (int i = 0; i < 3000; ++i) {
        const int n = random.bounded(3);
        // A third of the numbers are reals; the rest are split between 64-bit and plain integers.
        // Equal numbers of different types therefore have to be found as twins.
        const QVariant number = random.bounded(3) == 0 ? QVariant(double(n))
                                : random.bounded(2) ? QVariant(qint64(n)) : QVariant(int(n));
        rows << RowRecord(keys, {QStringLiteral("c%1").arg(random.bounded(3)),
                                 QStringLiteral("k%1").arg(random.bounded(2)), number,
                                 random.bounded(2) == 0,
                                 QStringLiteral("n%1").arg(random.bounded(4))});
    }
    // A few records over their own key lists among them.
    for (int i = 0; i < 20; ++i) {
        const int at = random.bounded(int(rows.size()));
        // Built from a map, the record gets its own key list, in the map's sorted order and not
        // that of the shared one.
        rows[at] = RowRecord(rows.at(at).toMap());
    }
    for (const bool grouped : {false, true}) {
        auto model = loadedModel(rows);
        model->setEditableColumns(Editable);
        // Refuses each edit, so the records stay as they are and one round cannot influence the
        // next.
        model->setValidator(QStringLiteral("n"), [](const QVariant &) { return QVariant(false); });
        if (grouped)
            model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")});
        QSignalSpy failed(model.get(), &VirtualDataTableModel::validationFailed);
        for (int round = 0; round < 200; ++round) {
            const int edited = random.bounded(int(rows.size()));
            // Looked up by identity, since the outline holds many rows that are equal to this one.
            const int viewRow = grouped ? outlineRowOf(*model, rows.at(edited)) : edited;
            QVERIFY(!model->setData(model->index(viewRow, 2), QStringLiteral("9")));
            // Taking the signal out leaves the spy empty for the next round. A round without a
            // signal would stop here, as there would be nothing to take.
            QCOMPARE(failed.takeFirst().at(0).toInt(),
                     referencePosition(rows, rows.at(edited), viewRow));
        }
    }
}

// A search can be narrowed to the group of the edited record as long as equal records share a
// group. These rows cover the cases where they do and those where they do not.
void TestModelEditing::groupedPositionFindsEqualRecordsInOtherGroups_data()
{
    // What happens after grouping, before the edited record is edited: nothing, a value stored
    // in a record by the application, or an edit through the model.
    QTest::addColumn<RowList>("rows");
    QTest::addColumn<QString>("groupKey");
    QTest::addColumn<QString>("change");
    QTest::addColumn<int>("edited");
    QTest::addColumn<int>("expected");
    const RecordKeys &k = exampleKeys();
    const QString oslo = QStringLiteral("Oslo"), rome = QStringLiteral("Rome");

    // The plain case: the twin at 0 is also in the Oslo group, and the Rome record between them is
    // no match.
    QTest::newRow("a twin in the same group")
        << RowList{sharedRow(k, {oslo, "a", 1, false, "x"}), sharedRow(k, {rome, "a", 1, false, "x"}),
                   sharedRow(k, {oslo, "a", 1, false, "x"})}
        << "city" << "" << 2 << 0;
    // Grouping by "n" puts the equal numbers together whatever their type, so the twin is in the
    // same group.
    QTest::newRow("1, 1.0 and true are one group")
        << RowList{sharedRow(k, {oslo, "a", true, false, "x"}),
                   sharedRow(k, {oslo, "a", 1.0, false, "x"}),
                   sharedRow(k, {oslo, "a", qint64(1), false, "x"})}
        << "n" << "" << 2 << 0;
    QTest::newRow("signed zeros are one group")
        << RowList{sharedRow(k, {oslo, "a", -0.0, false, "x"}),
                   sharedRow(k, {oslo, "a", 0.0, false, "x"})}
        << "n" << "" << 1 << 0;
    // The lists are equal as values, yet grouping keeps them apart. The twin at 0 is then in
    // another group than the edited record and still has to be found.
    QTest::newRow("equal lists are two groups")
        << RowList{sharedRow(k, {oslo, "a", 1, false, QVariantList{1, "z"}}),
                   sharedRow(k, {oslo, "a", 1, false, QVariantList{1.0, "z"}})}
        << "note" << "" << 1 << 0;
    // The same for maps, with 1 and true as the equal values inside.
    QTest::newRow("equal maps are two groups")
        << RowList{sharedRow(k, {oslo, "a", 1, false, QVariantMap{{"v", 1}}}),
                   sharedRow(k, {oslo, "a", 1, false, QVariantMap{{"v", true}}})}
        << "note" << "" << 1 << 0;
    // Record 0 takes the city Rome after the grouping and so equals record 1, but its place is
    // still in the Oslo group. The model is not told about the change.
    QTest::newRow("group value stored by the application")
        << RowList{sharedRow(k, {oslo, "a", 1, false, "x"}), sharedRow(k, {rome, "a", 1, false, "x"})}
        << "city" << "outside" << 1 << 0;
    // The same state reached through setData(), so the model could take note of it.
    QTest::newRow("group value edited through the model")
        << RowList{sharedRow(k, {oslo, "a", 1, false, "x"}), sharedRow(k, {rome, "a", 1, false, "x"})}
        << "city" << "edit" << 1 << 0;
    // Both are in Rome from the start, so the edit changes the note from "x" to "y" and the twin
    // is in the same group.
    QTest::newRow("other value edited through the model")
        << RowList{sharedRow(k, {rome, "a", 1, false, "x"}), sharedRow(k, {rome, "a", 1, false, "y"})}
        << "city" << "edit" << 1 << 0;
}

void TestModelEditing::groupedPositionFindsEqualRecordsInOtherGroups()
{
    QFETCH(RowList, rows);
    QFETCH(QString, groupKey);
    QFETCH(QString, change);
    QFETCH(int, edited);
    QFETCH(int, expected);
    auto model = loadedModel(rows);
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    // "n" is editable just for the final refused edit, which brings out the position.
    model->setEditableColumns({QStringLiteral("city"), QStringLiteral("n"), QStringLiteral("note")});
    model->setGrouping({groupKey});
    // The first record takes the second one's city (or note): the two are then equal.
    const bool cityDiffers = rows.at(0).value(u"city") != rows.at(1).value(u"city");
    // The column in which the two records differ; for the rows that change nothing it is not used.
    const QString key = cityDiffers ? QStringLiteral("city") : QStringLiteral("note");
    const QVariant taken = rows.at(1).value(key);
    if (change == QLatin1String("outside")) {
        // Goes through a copy of the handle, as at() gives a const one. The copy writes to the
        // shared record.
        RowRecord(rows.at(0)).setValue(key, taken);
    } else if (change == QLatin1String("edit")) {
        const int column = cityDiffers ? 0 : 4;
        // Done before the validator is set. The edited record is found by identity, as it sits
        // below a header.
        QVERIFY(model->setData(model->index(outlineRowOf(*model, rows.at(0)), column),
                               taken.toString()));
    }
    // Asked after the change, because the expected position depends on the values the records have
    // now.
    QCOMPARE(referencePosition(rows, rows.at(edited), -1), expected);
    // Refusing the edit makes the model report the position without changing the record.
    model->setValidator(QStringLiteral("n"), [](const QVariant &) { return QVariant(false); });
    QSignalSpy failed(model.get(), &VirtualDataTableModel::validationFailed);
    QVERIFY(!model->setData(model->index(outlineRowOf(*model, rows.at(edited)), 2),
                            QStringLiteral("9")));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.at(0).at(0).toInt(), expected);
}

void TestModelEditing::groupedPositionAfterEditsAndOutsideChanges()
{
    // Many twins over few values; between the checked edits, accepted edits of a column that
    // is not grouped, of a group-by column, values stored by the application and new groupings.
    QRandomGenerator random(20261220);
    const RecordKeys &keys = exampleKeys();
    RowList rows;
    // The types of the number do not count for equality, so there are 3 * 2 * 3 = 18 different
    // records, with over a hundred twins each.
    for (int i = 0; i < 2000; ++i) {
        rows << RowRecord(keys, {QStringLiteral("c%1").arg(random.bounded(3)),
                                 QStringLiteral("k%1").arg(random.bounded(2)),
                                 random.bounded(2) ? QVariant(qint64(1)) : QVariant(1.0), false,
                                 QStringLiteral("n%1").arg(random.bounded(3))});
    }
    auto model = loadedModel(rows);
    // "city" is editable as well, so edits can make a record differ from the group it sits in.
    model->setEditableColumns(Editable + QStringList{QStringLiteral("city")});
    const QStringList grouping = {QStringLiteral("city"), QStringLiteral("kind")};
    model->setGrouping(grouping);
    QSignalSpy failed(model.get(), &VirtualDataTableModel::validationFailed);
    QSignalSpy edited(model.get(), &VirtualDataTableModel::cellEdited);
    model->setValidator(QStringLiteral("n"), [](const QVariant &) { return QVariant(false); });
    for (int round = 0; round < 400; ++round) {
        const int at = random.bounded(int(rows.size()));
        const RowRecord record = rows.at(at);
        const int viewRow = outlineRowOf(*model, record);
        // Worked out before the edit, as the model compares before the store too. Afterwards the
        // record would have other twins.
        const int expected = referencePosition(rows, record, viewRow);
        // 0 to 3 is a refused edit, 4 to 7 a new note, 8 a new city. On 9 the model is grouped
        // again in one case out of four, and otherwise a city is stored behind its back.
        const int action = random.bounded(10);
        // Draws from the same values the rows started with, n0 to n2 or c0 to c2, so twins keep
        // appearing throughout the run.
        const QString text = QStringLiteral("%1%2").arg(action < 8 ? u'n' : u'c').arg(random.bounded(3));
        if (action < 4) {
            QVERIFY(!model->setData(model->index(viewRow, 2), QStringLiteral("9")));
            QCOMPARE(failed.takeFirst().at(0).toInt(), expected);
        } else if (action < 9) {
            const int column = action < 8 ? 4 : 0; // the note, or the city
            // The drawn text can be the stored one already. setData() then answers true without a
            // signal, so the spy is checked before something is taken from it.
            if (model->setData(model->index(viewRow, column), text) && !edited.isEmpty())
                QCOMPARE(edited.takeFirst().at(0).toInt(), expected);
            edited.clear();
        } else if (random.bounded(4) == 0) {
            // Sorts the records into groups by their current values, after which equal records
            // share a group again.
            model->setGrouping(grouping);
        } else {
            // From here until the next grouping, the record's city may differ from the group it is
            // listed under.
            RowRecord(record).setValue(QStringLiteral("city"), text);
        }
    }
}

void TestModelEditing::groupedEditRefreshesLikeTheEngine_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("typed");
    QTest::addColumn<int>("edited"); // the loaded index of the edited record
    QTest::newRow("summed real") << QStringLiteral("x") << QVariant("2.5") << 0;
    // r4 has none in "y", so Rome goes from (7 + 1) / 2 = 4 to (7 + 3 + 1) / 3. The number of
    // values changes along with the sum.
    QTest::newRow("averaged, from none") << QStringLiteral("y") << QVariant("3") << 4;
    // Below r2's -2, so the new minimum has to reach the outer Oslo group through the sub-group b.
    QTest::newRow("minimum") << QStringLiteral("lo") << QVariant("-9") << 1;
    // The largest value in Rome was r3's own 8, so both its sub-group and Rome change to 99.
    QTest::newRow("maximum") << QStringLiteral("hi") << QVariant("99") << 3;
    // r2 is the last row of Oslo/a, which changes, but not of Oslo in outline order, which keeps
    // "r1".
    QTest::newRow("last") << QStringLiteral("note") << QVariant("late") << 2;
    // "first" of kind turns to "c" in the headers above r0, while r0 stays in the sub-group of
    // value "a".
    QTest::newRow("inner group key, aggregated first")
        << QStringLiteral("kind") << QVariant("c") << 0;
    // The city has no aggregate and membership is kept, so no header may change, although the
    // refresh still runs.
    QTest::newRow("outer group key") << QStringLiteral("city") << QVariant("Rome") << 1;
}

void TestModelEditing::groupedEditRefreshesLikeTheEngine()
{
    QFETCH(QString, key);
    QFETCH(QVariant, typed);
    QFETCH(int, edited);
    const RowList rows = aggregatedRows();
    auto model = loadedModel(rows, aggregatedColumns());
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    const QStringList keys = {QStringLiteral("city"), QStringLiteral("kind")};
    // Grouped before the edit and not afterwards, so the figures compared below come from the
    // refresh.
    model->setGrouping(keys, aggregatedSpec());
    model->setEditableColumns({key});
    // The engine over the same records, refreshed after the edit as the edit refreshes the model.
    GroupingEngine reference(keys, aggregatedSpec());
    // The engine gets the same record handles as the model, so the edit and the outside change
    // reach it without being repeated.
    reference.setRows(rows);
    // One group collapsed in both: the refresh keeps it so.
    const corvel::GroupPath romeC = {QStringLiteral("Rome"), QStringLiteral("c")};
    model->toggleGroupRow(model->groupingEngine()->_visibleIndexOf(romeC));
    // The toggle goes by path here and by outline row in the model. Both must have the same groups
    // open for the snapshots to agree.
    reference.applyToggle(romeC);
    // Changed in place by the application, without telling the model: the refresh sees it too.
    RowRecord(rows.at(3)).setValue(QStringLiteral("x"), 0.5);

    // Finds the view column of the key. The loop has no end test, so the key has to be one of the
    // aggregated columns.
    int column = 0;
    while (aggregatedColumns().at(column).key != key)
        ++column;
    const int viewRow = outlineRowOf(*model, rows.at(edited));
    // The edited record must be visible, so it cannot be r5, which is in the collapsed group.
    QVERIFY(viewRow >= 0);
    // Five sub-groups and two outer groups, plus five visible records, as r5 is hidden: 12 rows.
    const int rowCount = model->rowCount();
    SignalLog log(model.get());
    QVERIFY(model->setData(model->index(viewRow, column), typed));
    const QStringList emitted = log.take();
    QCOMPARE(emitted.size(), 3);
    // The position is that of the loaded rows, not the outline row used for the edit.
    QVERIFY(emitted.at(1).startsWith(QStringLiteral("cellEdited %1 '%2' ").arg(edited).arg(key)));
    // For 12 rows the range ends at row 11, column 7. The refresh changes figures and not the
    // number of rows, so one signal is enough.
    QCOMPARE(emitted.at(2), QStringLiteral("dataChanged 0,0-%1,7 roles=[]").arg(rowCount - 1));

    // Runs after the edit, because the engine would otherwise have summed the old value.
    reference.recomputeAggregates();
    // Comparing the snapshots covers all visible headers, including their types of number, not
    // just the group of the edited record.
    QCOMPARE(outlineSnapshot(model->groupingEngine()->visible()),
             outlineSnapshot(reference.visible()));
    // Refreshed, not grouped again: the outer group folds its rows sub-group by sub-group.
    const GroupRow oslo = model->index(0, 0).data(GroupRole).value<GroupRow>();
    QCOMPARE(oslo.value, QVariant(QStringLiteral("Oslo")));
    QCOMPARE(oslo.count, 3);
    // In outline order r1 comes after r0 and r2, so it is the last. A new grouping in row order
    // would give the note of r2.
    QCOMPARE(oslo.aggregates.value(u"note"), QVariant(QStringLiteral("r1")));
    if (key != u"x") // 1e16 + -1e16 + 1.0, where row order would lose the 1.0
        QCOMPARE(oslo.aggregates.value(u"x"), QVariant(1.0));
}

void TestModelEditing::groupedRefusedEditChangesNothing()
{
    const RowList rows = aggregatedRows();
    auto model = loadedModel(rows, aggregatedColumns());
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")}, aggregatedSpec());
    model->setEditableColumns({QStringLiteral("x")});
    model->setValidator(QStringLiteral("x"), [](const QVariant &v) {
        // The limit lets the stored -1e16 pass, which the second half of the test needs.
        return v.toDouble() < 100 ? QVariant(true) : QVariant(QStringLiteral("too large"));
    });
    const QStringList before = outlineSnapshot(model->groupingEngine()->visible());
    // A copy of the values. A second handle would change along with the record and prove nothing.
    const QVariantMap record = rows.at(2).toMap();
    // [Oslo, Oslo/a, r0, r2, ...]: outline row 3 shows the third loaded record.
    const int viewRow = outlineRowOf(*model, rows.at(2));
    QCOMPARE(viewRow, 3);
    SignalLog log(model.get());
    QVERIFY(!model->setData(model->index(viewRow, 3), QStringLiteral("500")));
    // The position is 2, the loaded index, while the edit went to outline row 3.
    QCOMPARE(log.take(), QStringList({"validationFailed 2 'x' 500 'too large'"}));
    QCOMPARE(rows.at(2).toMap(), record);
    QCOMPARE(outlineSnapshot(model->groupingEngine()->visible()), before);

    // The stored value again: accepted, nothing stored, nothing refreshed.
    QVERIFY(model->setData(model->index(viewRow, 3), QStringLiteral("-1e16")));
    // The text gives the same real that r2 holds. The validator accepts it, and the comparison
    // afterwards finds nothing to store.
    QCOMPARE(log.take(), QStringList());
    QCOMPARE(outlineSnapshot(model->groupingEngine()->visible()), before);
}

void TestModelEditing::editableColumns()
{
    VirtualDataTableModel model(columns());
    QCOMPARE(model.editableColumns(), QSet<QString>());
    // The doubled key counts once. A key without a column is kept and reported back, as the model
    // does not check the keys against its columns.
    model.setEditableColumns({QStringLiteral("n"), QStringLiteral("n"), QStringLiteral("zz")});
    QSet<QString> keys = model.editableColumns();
    QCOMPARE(keys, QSet<QString>({QStringLiteral("n"), QStringLiteral("zz")}));
    // Changes the returned set to show that it is a copy, so a caller cannot make a column
    // editable this way.
    keys.insert(QStringLiteral("city"));
    QCOMPARE(model.editableColumns().size(), 2);
    model.setEditableColumns({});
    QCOMPARE(model.editableColumns(), QSet<QString>());
}

void TestModelEditing::setEditableColumnsRepaints()
{
    VirtualDataTableModel empty(columns());
    SignalLog emptyLog(&empty);
    empty.setEditableColumns({QStringLiteral("n")});
    empty.setEditableColumns({});
    // Without rows there is no range to repaint, so no signal may go out.
    QCOMPARE(emptyLog.entries, QStringList());

    auto model = loadedModel(exampleRows());
    SignalLog log(model.get());
    model->setEditableColumns({QStringLiteral("flag")});
    // Flags and check boxes may change in any cell, so the whole table of three rows and five
    // columns is repainted.
    QCOMPARE(log.take(), QStringList({"dataChanged 0,0-2,4 roles=[]"}));
    model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")});
    log.take();
    model->setEditableColumns({});
    // Grouped by two keys there are five headers and three records, so the range has to follow the
    // outline and end at row 7.
    QCOMPARE(log.take(), QStringList({"dataChanged 0,0-7,4 roles=[]"}));
}

void TestModelEditing::throwingValidatorUnderADelegate()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    model->setValidator(QStringLiteral("n"), [](const QVariant &) -> QVariant {
        // An exception must not travel through Qt's event handling or a delegate's code. The model
        // has to catch it, warn, and treat the edit as refused.
        throw corvel::ValueError(QStringLiteral("validator broke"));
    });
    QTableView view;
    view.setModel(model.get());
    SignalLog log(model.get());
    QStyledItemDelegate delegate;
    QLineEdit editor;
    editor.setText(QStringLiteral("8"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("editing row 0.*: validator broke")));
    // The path a real view takes: the delegate reads the editor's text and calls setData(). It
    // ignores the answer, so the warning is the only trace of the failure.
    delegate.setModelData(&editor, model.get(), model->index(0, 2));
    // Not even validationFailed, as the validator gave no answer that could be reported.
    QCOMPARE(log.entries, QStringList());
    QCOMPARE(rows.at(0).value(QStringLiteral("n")), QVariant(1));

    // Called directly, it answers that nothing was stored.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("validator broke")));
    QVERIFY(!model->setData(model->index(0, 2), QStringLiteral("8")));
}

void TestModelEditing::throwingReducerUnderAViewCommit()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    // Fails once a value above 100 shows up, as an application reducer might.
    const Reducer picky([](const QVariantList &values) -> QVariant {
        qint64 total = 0;
        for (const QVariant &v : values) {
            // Tests single values and not the total, so the example rows pass when the grouping is
            // set, and the edit to 500 is the first to fail.
            if (corvel::toInteger(v) > 100)
                throw corvel::ValueError(QStringLiteral("too big to add"));
            total += corvel::toInteger(v);
        }
        return total;
    });
    model->setGrouping({QStringLiteral("city")}, AggregateSpec{{QStringLiteral("n"), picky}});
    QTableView view;
    view.setModel(model.get());
    view.setEditTriggers(QAbstractItemView::AllEditTriggers);
    view.resize(600, 300);
    view.show();
    // The view has to be shown before it can open an editor in a cell.
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    SignalLog log(model.get());

    // r1 at outline row 1: open the editor, type, commit through the delegate's signal.
    const QModelIndex cell = model->index(1, 2);
    view.edit(cell);
    // The editor is a widget placed over the cell; the test needs it to type and to commit.
    auto *editor = qobject_cast<QLineEdit *>(view.indexWidget(cell));
    QVERIFY(editor);
    editor->setText(QStringLiteral("500"));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral(
                             "editing row 1.*after the value was stored: too big to add")));
    // Emitted by hand in place of the Enter key. The view is connected to this signal and has the
    // delegate write the editor's text to the model.
    Q_EMIT view.itemDelegate()->commitData(editor);
    // Stored and reported; the whole-table repaint did not follow the failed refresh.
    QCOMPARE(rows.at(0).value(QStringLiteral("n")), QVariant(qint64(500)));
    // The store and its two signals come before the refresh, so a failing reducer cannot take them
    // back.
    QCOMPARE(log.take(), QStringList({"dataChanged 1,2-1,2 roles=[0,2,10]",
                                      "cellEdited 0 'n' 1 500"}));
    // The failed refresh leaves the grouping in place with its two headers and three records.
    QVERIFY(model->isGrouped());
    QCOMPARE(model->rowCount(), 5);

    // Called directly, the answer tells that the value was stored.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too big to add")));
    // r3 is at row 2. The 500 stored before is still in the group, so the reducer fails here as
    // well, and the answer is true because the record was changed.
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("300")));
    QCOMPARE(rows.at(2).value(QStringLiteral("n")), QVariant(qint64(300)));
}

void TestModelEditing::toggleAfterAFailedRefreshShowsCurrentFigures()
{
    // [Oslo, Oslo/a, r1, Oslo/b, r3, Rome, Rome/a, r2]; the refresh runs (Oslo, a), (Oslo, b),
    // Oslo, (Rome, a), Rome and fails on Oslo once its sum passes 99.
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setEditableColumns(Editable);
    // Tests the total, so that a sub-group can pass while the group above it fails: 99 is allowed,
    // and 100 is not.
    const Reducer capped([](const QVariantList &values) -> QVariant {
        qint64 total = 0;
        for (const QVariant &v : values)
            total += corvel::toInteger(v);
        if (total > 99)
            throw corvel::ValueError(QStringLiteral("over the cap"));
        return total;
    });
    model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")},
                       AggregateSpec{{QStringLiteral("n"), capped}});
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("over the cap")));
    // Row 4 is r3, edited from 3 to 99. Oslo/b sums to 99 and passes. Oslo then comes to 1 + 99 =
    // 100 and throws, so Rome is not reached.
    QVERIFY(model->setData(model->index(4, 2), QStringLiteral("99")));
    QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("3")); // not laid out again

    // Collapsing Rome lays the outline out again: (Oslo, b) shows its refreshed sum, Oslo the
    // sum it kept when the refresh stopped.
    QVERIFY(model->toggleGroupRow(5));
    // Rome's sub-group and its one record are hidden, which takes two of the eight rows away.
    QCOMPARE(model->rowCount(), 6);
    // 1 + 3, from before the edit, because the reducer threw before a new sum could be stored.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("4"));
    QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("1"));
    // This figure had been worked out before the failure, and the new layout picks it up.
    QCOMPARE(model->index(3, 2).data().toString(), QStringLiteral("99"));
    // The refresh stopped before Rome, whose records had not changed, so its sum is right as it
    // is.
    QCOMPARE(model->index(5, 2).data().toString(), QStringLiteral("2"));
    const GroupRow header = model->index(3, 0).data(GroupRole).value<GroupRow>();
    // GroupRole must agree with the text of the cell, as both come from the same header.
    QCOMPARE(header.aggregates.value(u"n"), QVariant(qint64(99)));
}

// cellEdited is emitted from inside setData(), so an exception in a slot arrives there. By then
// the value is in the record, and the answer has to say so.
void TestModelEditing::throwingSlotAfterTheStore()
{
    const RowList rows = exampleRows();
    auto model = loadedModel(rows);
    model->setEditableColumns(Editable);
    // The context object of the connection: when it goes out of scope, the throwing slot is
    // disconnected.
    QObject receiver;
    connect(model.get(), &VirtualDataTableModel::cellEdited, &receiver, [] {
        throw corvel::KeyError(QStringLiteral("slot broke"));
    });
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("slot broke")));
    QVERIFY(model->setData(model->index(0, 2), QStringLiteral("6")));
    QCOMPARE(rows.at(0).value(QStringLiteral("n")), QVariant(qint64(6)));
}

// Goes through stores, refusals, check states and a collapsed group in one run, with the tester
// checking the model after each signal.
void TestModelEditing::modelTesterWhileEditing()
{
    auto model = loadedModel(exampleRows());
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setEditableColumns(Editable);
    model->setValidator(QStringLiteral("n"), [](const QVariant &v) {
        return corvel::isNumber(v) && v.toDouble() >= 0 ? QVariant(true)
                                                        : QVariant(QStringLiteral("negative"));
    });
    QVERIFY(model->setData(model->index(0, 2), QStringLiteral("4")));
    QVERIFY(!model->setData(model->index(0, 2), QStringLiteral("-4")));
    QVERIFY(model->setData(model->index(0, 3), int(Qt::Checked), Qt::CheckStateRole));
    model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")},
                       AggregateSpec{{QStringLiteral("n"), Reducer("sum")}});
    // The outline is [Oslo, Oslo/a, r1, Oslo/b, r3, Rome, Rome/a, r2], so row 2 is r1, which goes
    // from 4 to 5.
    QVERIFY(model->setData(model->index(2, 2), QStringLiteral("5")));
    QVERIFY(model->setData(model->index(2, 3), int(Qt::Unchecked), Qt::CheckStateRole));
    // Row 0 is a header and takes no edit, even in an editable column.
    QVERIFY(!model->setData(model->index(0, 2), QStringLiteral("5")));
    model->toggleGroupRow(0);
    // With Oslo collapsed the rows are [Oslo, Rome, Rome/a, r2], so row 3 is r2. The refresh has
    // to work while another group is closed.
    QVERIFY(model->setData(model->index(3, 4), QStringLiteral("note")));
    // 5 for r1 and 3 for r3, summed although both rows are hidden.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("8"));
}

CORVEL_TEST_MAIN(TestModelEditing)
#include "tst_model_editing.moc"
