// Tests of what the model answers per cell: check boxes of editable "bool" columns in the flat
// model, the grouped model's header labels, fonts, colours, alignment and aggregates, its data
// rows, the item flags, the header colours, and that data() and flags() never throw.

#include "model_features_support.h"

#include "corvel/errors.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QBrush>
#include <QFont>
#include <QSignalSpy>
#include <QtTest>

using corvel::AggregateSpec;
using corvel::GroupRole;
using corvel::GroupRow;
using corvel::Reducer;
using corvel::RowList;
using corvel::VirtualDataTableModel;
using namespace modeltest;

namespace {

// Kept as int because the tests read TextAlignmentRole with toInt(), and a flags value does not
// compare with an int through QCOMPARE.
const int LeftVCenter = int(Qt::AlignLeft | Qt::AlignVCenter);
const int RightVCenter = int(Qt::AlignRight | Qt::AlignVCenter);

// Can make indexes past the ends, as a stale proxy might hold them.
class IndexingModel : public VirtualDataTableModel
{
public:
    using VirtualDataTableModel::VirtualDataTableModel;
    // createIndex() is protected and does no range check, so a subclass has to expose it before a
    // test can build an index for a row or column the model lacks.
    QModelIndex createIndexForTest(int row, int column) const { return createIndex(row, column); }
};

// Its display seam fails for one column, as a faulty core formatter would.
class FailingDisplayModel : public VirtualDataTableModel
{
public:
    using VirtualDataTableModel::VirtualDataTableModel;
    // Throws for the key "note" and passes every other column on. One model therefore shows both
    // that a failing cell answers none and that the cells beside it still work.
    QString _display(const ColumnDefinition &column, const QVariant &value) const override
    {
        if (column.key == QLatin1String("note"))
            throw corvel::ValueError(QStringLiteral("cannot format"));
        return VirtualDataTableModel::_display(column, value);
    }
    // Fails before a column is even found, which breaks flags() as well as data(). The switch is
    // needed because loading and grouping may look up columns too.
    const ColumnDefinition *_dataColumnAt(int viewColumn) const override
    {
        if (failColumns)
            throw corvel::IndexError(QStringLiteral("no such column"));
        return VirtualDataTableModel::_dataColumnAt(viewColumn);
    }
    // Public and off at first: a test loads and groups the model normally and then turns the
    // failure on.
    bool failColumns = false;
};

// Oslo (3 rows: n 1, 2, 4), Rome (1 row: n 10); region is none in every row.
RowList cityRows()
{
    // The flags are two truthy values (true, 1) and two falsy ones (0, empty text) of different
    // types, so the check box tests cover truthiness and not just bool. The kinds are a, b, a, a,
    // so Oslo splits into two sub-groups and Rome has one.
    return {row(QStringLiteral("Oslo"), QStringLiteral("a"), 1, true, QStringLiteral("r1")),
            row(QStringLiteral("Oslo"), QStringLiteral("b"), 2, 0, QStringLiteral("r2")),
            row(QStringLiteral("Oslo"), QStringLiteral("a"), 4, QString(), QStringLiteral("r3")),
            row(QStringLiteral("Rome"), QStringLiteral("a"), 10, 1, QStringLiteral("r4"))};
}

} // namespace

// Each slot builds its own model, so the tests can run alone and in any order. Qt Test calls a
// slot named x_data() first and then runs x() once per row of that table. Q_OBJECT stands in a
// .cpp file here, which is why the .moc file is included at the end.
class TestModelDisplay : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void flatEditableBoolShowsCheckBoxes_data();
    void flatEditableBoolShowsCheckBoxes();
    void flatEditableBoolLeavesOtherRolesToTheCore();
    void flatNonEditableColumnsAreTheCores();
    void flatFlags_data();
    void flatFlags();
    void headerLabels_data();
    void headerLabels();
    void headerLabelOfANoneValue();
    void headerAggregatesUnderTheirColumns();
    void headerStyleRoles();
    void headerAlignment();
    void groupRoleAndUserRole();
    void groupedDataRows();
    void groupedEditableBoolRows();
    void groupedOutOfRange();
    void groupedFlags();
    void selectionColumn();
    void displayForKey_data();
    void displayForKey();
    void groupColors();
    void groupColorsRepaint();
    void dataAndFlagsNeverThrow();
    void modelTesterWhileGrouped();
};

void TestModelDisplay::flatEditableBoolShowsCheckBoxes_data()
{
    QTest::addColumn<QVariant>("value");
    // Tells a stored none from a key that is absent from the record; both have to read as
    // unchecked.
    QTest::addColumn<bool>("hasKey");
    QTest::addColumn<int>("state");
    QTest::newRow("true") << QVariant(true) << true << int(Qt::Checked);
    QTest::newRow("one") << QVariant(1) << true << int(Qt::Checked);
    QTest::newRow("text") << QVariant(QStringLiteral("x")) << true << int(Qt::Checked);
    QTest::newRow("false") << QVariant(false) << true << int(Qt::Unchecked);
    QTest::newRow("zero") << QVariant(0) << true << int(Qt::Unchecked);
    QTest::newRow("empty text") << QVariant(QString()) << true << int(Qt::Unchecked);
    QTest::newRow("none") << QVariant() << true << int(Qt::Unchecked);
    // With hasKey false the value true is not stored, so the cell must not show it.
    QTest::newRow("missing key") << QVariant(true) << false << int(Qt::Unchecked);
}

void TestModelDisplay::flatEditableBoolShowsCheckBoxes()
{
    QFETCH(QVariant, value);
    QFETCH(bool, hasKey);
    QFETCH(int, state);
    // Holds just the city, so "flag" exists in the record only when the table row asks for it.
    corvel::RowRecord record{{QStringLiteral("city"), QStringLiteral("Oslo")}};
    if (hasKey)
        record.setValue(QStringLiteral("flag"), value);
    auto model = loadedModel(RowList{record});
    model->setEditableColumns({QStringLiteral("flag")});
    // View column 3 is "flag": the order is city, kind, n, flag, note.
    const QModelIndex cell = model->index(0, 3);
    QCOMPARE(cell.data(Qt::CheckStateRole).toInt(), state);
    // Empty text, not an invalid QVariant. The box stands for the value, so no "True" or "False"
    // is drawn beside it.
    QCOMPARE(cell.data(Qt::DisplayRole), QVariant(QString()));
    QCOMPARE(cell.data(Qt::EditRole), QVariant(QString()));
}

void TestModelDisplay::flatEditableBoolLeavesOtherRolesToTheCore()
{
    auto model = loadedModel(cityRows());
    model->setEditableColumns({QStringLiteral("flag")});
    const QModelIndex cell = model->index(0, 3);
    // The raw stored value stays available in UserRole although the display text is empty.
    QCOMPARE(cell.data(Qt::UserRole), QVariant(true));
    QCOMPARE(cell.data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(cell.data(Qt::ToolTipRole), QVariant());
    // Other columns keep their text.
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("1"));
}

// Compares cell by cell with a plain core model over equal data, so any role the subclass answers
// differently without need shows up here.
void TestModelDisplay::flatNonEditableColumnsAreTheCores()
{
    auto model = loadedModel(cityRows());
    QNorvaneDataTableModel core(columns(), cityRows());
    // "n" is editable but not a bool column, so its data() answers must still match the core's.
    // "flag" is bool but not editable, so it gets no check box.
    model->setEditableColumns({QStringLiteral("n")});
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 5; ++c) {
            // GroupRole is in the list because a flat model has no headers, and asking for it must
            // give what the core gives for a role it does not know.
            for (int role : {int(Qt::DisplayRole), int(Qt::EditRole), int(Qt::CheckStateRole),
                             int(Qt::UserRole), int(Qt::TextAlignmentRole), int(Qt::FontRole),
                             GroupRole}) {
                QCOMPARE(model->index(r, c).data(role), core.index(r, c).data(role));
            }
        }
    }
    // Flags are compared for "flag" alone. Those of "n" differ from the core's, as being editable
    // adds a flag there.
    QCOMPARE(model->flags(model->index(0, 3)), core.flags(core.index(0, 3)));
}

void TestModelDisplay::flatFlags_data()
{
    QTest::addColumn<QStringList>("editable");
    QTest::addColumn<int>("column");
    // The flag expected on top of enabled and selectable; 0 means the core's flags are unchanged.
    QTest::addColumn<int>("added");
    QTest::newRow("number editable") << QStringList{"n"} << 2 << int(Qt::ItemIsEditable);
    QTest::newRow("text editable") << QStringList{"note"} << 4 << int(Qt::ItemIsEditable);
    // A bool column becomes checkable and not editable: it is changed through its check box, so no
    // text editor should open on it.
    QTest::newRow("bool editable") << QStringList{"flag"} << 3 << int(Qt::ItemIsUserCheckable);
    QTest::newRow("bool not editable") << QStringList{"n"} << 3 << 0;
    // A key that matches no column is accepted and changes no cell.
    QTest::newRow("unknown key") << QStringList{"nope"} << 2 << 0;
}

void TestModelDisplay::flatFlags()
{
    QFETCH(QStringList, editable);
    QFETCH(int, column);
    QFETCH(int, added);
    auto model = loadedModel(cityRows());
    model->setEditableColumns(editable);
    const Qt::ItemFlags core = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // For "number editable" this is enabled, selectable and editable; for "bool not editable" it
    // is just enabled and selectable.
    QCOMPARE(model->flags(model->index(1, column)), core | Qt::ItemFlags(added));
    QCOMPARE(model->flags(QModelIndex()), Qt::NoItemFlags);
}

void TestModelDisplay::headerLabels_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("collapseFirst");
    QTest::addColumn<QString>("label");
    // Grouped by city then kind: [Oslo, Oslo/a, r1, r3, Oslo/b, r2, Rome, Rome/a, r4].
    QTest::newRow("outer expanded") << 0 << false << QStringLiteral("\u25BE City: Oslo (3)");
    // Each level below the outermost is indented by four blanks in front of the arrow.
    QTest::newRow("inner expanded")
        << 1 << false << QStringLiteral("    \u25BE Kind: a (2)");
    // Row 7 is Rome/a, which holds r4 alone, hence the count of 1.
    QTest::newRow("inner of second") << 7 << false << QStringLiteral("    \u25BE Kind: a (1)");
    // The arrow changes from down to right; the count still covers the three hidden rows.
    QTest::newRow("outer collapsed") << 0 << true << QStringLiteral("\u25B8 City: Oslo (3)");
    // Collapsing Oslo hides its rows 1 to 5, so Rome moves from row 6 to row 1.
    QTest::newRow("next after collapsed") << 1 << true << QStringLiteral("\u25BE City: Rome (1)");
}

void TestModelDisplay::headerLabels()
{
    QFETCH(int, row);
    QFETCH(bool, collapseFirst);
    QFETCH(QString, label);
    auto model = loadedModel(cityRows());
    model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")});
    // Groups start expanded, so one toggle collapses. It has to come after setGrouping(), as there
    // is no header row before.
    if (collapseFirst)
        model->toggleGroupRow(0);
    QCOMPARE(model->index(row, 0).data(Qt::DisplayRole).toString(), label);
    QCOMPARE(model->index(row, 0).data(Qt::EditRole).toString(), label);
}

// The rows have no "region" key, so they all fall into one group whose value is none. It is shown
// as empty text, which leaves two blanks between the colon and the count.
void TestModelDisplay::headerLabelOfANoneValue()
{
    QList<ColumnDefinition> cols = columns();
    // Placed first so that view column 0, where the label is read, belongs to the grouped column
    // itself.
    cols.prepend(ColumnDefinition(QStringLiteral("region"), QStringLiteral("Region")));
    RowList rows;
    for (int i = 0; i < 12; ++i)
        rows << row(QStringLiteral("c"), QStringLiteral("k"), i);
    auto model = loadedModel(rows, cols);
    model->setGrouping({QStringLiteral("region")});
    model->toggleGroupRow(0);
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("\u25B8 Region:  (12)"));
}

void TestModelDisplay::headerAggregatesUnderTheirColumns()
{
    auto model = loadedModel(cityRows());
    // "missing" names neither a column nor a key of the records: its aggregate must be tolerated
    // and appears in no cell.
    model->setGrouping({QStringLiteral("city")},
                       AggregateSpec{{QStringLiteral("city"), Reducer("count")},
                                     {QStringLiteral("n"), Reducer("avg")},
                                     {QStringLiteral("note"), Reducer("last")},
                                     {QStringLiteral("missing"), Reducer("sum")}});
    // The label column shows the label even though city has an aggregate.
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("\u25BE City: Oslo (3)"));
    // avg(1, 2, 4) through the core's formatting of reals; Rome's integer-valued 10.0.
    QCOMPARE(model->index(0, 2).data().toString(), corvel::realText(7.0 / 3.0));
    // The outline is [Oslo, r1, r2, r3, Rome, r4], so row 4 is Rome. An average is a real even
    // over the single integer 10, hence "10.0".
    QCOMPARE(model->index(4, 2).data().toString(), QStringLiteral("10.0"));
    QCOMPARE(model->index(0, 4).data().toString(), QStringLiteral("r3"));
    // No aggregate for kind or flag: empty.
    QCOMPARE(model->index(0, 1).data(), QVariant(QString()));
    // A header cell without an aggregate answers empty text and not an invalid QVariant.
    QCOMPARE(model->index(0, 3).data(), QVariant(QString()));
}

void TestModelDisplay::headerStyleRoles()
{
    auto model = loadedModel(cityRows());
    model->setGrouping({QStringLiteral("city")});
    // Runs over all columns because a header has to look like one band across the row, also where
    // it shows no text.
    for (int c = 0; c < model->columnCount(); ++c) {
        const QModelIndex cell = model->index(0, c);
        const QFont font = cell.data(Qt::FontRole).value<QFont>();
        QVERIFY(font.bold());
        // The header font differs from the application's font in weight and keeps its family.
        QCOMPARE(font.family(), QFont().family());
        // These are the default colours, as no setGroupColors() call came before.
        QCOMPARE(cell.data(Qt::BackgroundRole).value<QBrush>().color(), QColor("#f1f5f9"));
        QCOMPARE(cell.data(Qt::ForegroundRole).value<QBrush>().color(), QColor("#0f172a"));
        // Header cells leave these roles unanswered. UserRole is among them since a header has no
        // raw value of its own.
        for (int role : {int(Qt::CheckStateRole), int(Qt::UserRole), int(Qt::ToolTipRole),
                         int(Qt::DecorationRole), int(Qt::SizeHintRole)})
            QCOMPARE(cell.data(role), QVariant());
    }
}

void TestModelDisplay::headerAlignment()
{
    QList<ColumnDefinition> cols = columns();
    // An alignment given on the column itself must win over the one that follows from the column
    // type.
    cols[4].align = Qt::AlignHCenter | Qt::AlignBottom;
    auto model = loadedModel(cityRows(), cols);
    model->setGrouping({QStringLiteral("kind")});
    // Column 0 carries the label and is left-aligned. The others follow their columns so that
    // aggregates line up with the values below: text left, numbers right, bool centred.
    QCOMPARE(model->index(0, 0).data(Qt::TextAlignmentRole).toInt(), LeftVCenter);
    QCOMPARE(model->index(0, 1).data(Qt::TextAlignmentRole).toInt(), LeftVCenter);
    QCOMPARE(model->index(0, 2).data(Qt::TextAlignmentRole).toInt(), RightVCenter);
    QCOMPARE(model->index(0, 3).data(Qt::TextAlignmentRole).toInt(), int(Qt::AlignCenter));
    QCOMPARE(model->index(0, 4).data(Qt::TextAlignmentRole).toInt(),
             int(Qt::AlignHCenter | Qt::AlignBottom));
}

void TestModelDisplay::groupRoleAndUserRole()
{
    auto model = loadedModel(cityRows());
    model->setGrouping({QStringLiteral("city")});
    // [Oslo, r1, r2, r3, Rome, r4]
    const QVariant header = model->index(4, 0).data(GroupRole);
    // Views and delegates can tell a header from a data row by whether GroupRole gives a GroupRow.
    QVERIFY(header.canConvert<GroupRow>());
    const GroupRow group = header.value<GroupRow>();
    QCOMPARE(group.value, QVariant(QStringLiteral("Rome")));
    QCOMPARE(group.count, 1);
    // The same group is reported from any column of the header row, here compared by path between
    // columns 0 and 3.
    QCOMPARE(model->index(4, 3).data(GroupRole).value<GroupRow>().path, group.path);
    QCOMPARE(model->index(1, 0).data(GroupRole), QVariant());
    // The header answers none where the data row below gives its raw value, even in the "n"
    // column.
    QCOMPARE(model->index(4, 2).data(Qt::UserRole), QVariant());
    QCOMPARE(model->index(1, 2).data(Qt::UserRole), QVariant(1));
}

void TestModelDisplay::groupedDataRows()
{
    RowList rows = cityRows();
    // A real 2.0 in place of the integer 1: its text must keep the ".0", in the edit role too, or
    // an editor would open with a different kind of number.
    rows[0].setValue(QStringLiteral("n"), 2.0);
    auto model = loadedModel(rows);
    model->setGrouping({QStringLiteral("city")});
    QCOMPARE(model->index(1, 2).data().toString(), QStringLiteral("2.0"));
    QCOMPARE(model->index(1, 2).data(Qt::EditRole).toString(), QStringLiteral("2.0"));
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Oslo"));
    QCOMPARE(model->index(1, 2).data(Qt::TextAlignmentRole).toInt(), RightVCenter);
    QCOMPARE(model->index(1, 0).data(Qt::TextAlignmentRole).toInt(), LeftVCenter);
    // Not an editable bool column: the raw value, but no check box and its text.
    QCOMPARE(model->index(1, 3).data(Qt::CheckStateRole), QVariant());
    // The text form of a bool is capitalised; it would be empty if "flag" were editable.
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("True"));
    for (int role : {int(Qt::FontRole), int(Qt::BackgroundRole), int(Qt::ForegroundRole),
                     int(Qt::ToolTipRole)})
        QCOMPARE(model->index(1, 2).data(role), QVariant());
    // A record without the key: empty text, none raw.
    corvel::RowRecord sparse{{QStringLiteral("city"), QStringLiteral("Oslo")}};
    // The record has a city and nothing else, so "n" is absent, which is a different case from a
    // stored value.
    auto sparseModel = loadedModel(RowList{sparse});
    sparseModel->setGrouping({QStringLiteral("city")});
    // The two roles differ on purpose: the display is empty text, the raw value is none.
    QCOMPARE(sparseModel->index(1, 2).data(), QVariant(QString()));
    QCOMPARE(sparseModel->index(1, 2).data(Qt::UserRole), QVariant());
}

void TestModelDisplay::groupedEditableBoolRows()
{
    auto model = loadedModel(cityRows());
    model->setEditableColumns({QStringLiteral("flag")});
    model->setGrouping({QStringLiteral("city")});
    // r1 true, r2 0, r3 empty text, r4 1.
    QCOMPARE(model->index(1, 3).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model->index(2, 3).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(model->index(3, 3).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // Row 5 is r4, whose flag is the integer 1: truthy, so checked.
    QCOMPARE(model->index(5, 3).data(Qt::CheckStateRole).toInt(), int(Qt::Checked));
    QCOMPARE(model->index(1, 3).data(), QVariant(QString()));
    QCOMPARE(model->index(1, 3).data(Qt::UserRole), QVariant(true));
    // A header has no check box even in an editable bool column, as there is no record behind it
    // to toggle.
    QCOMPARE(model->index(0, 3).data(Qt::CheckStateRole), QVariant());
}

void TestModelDisplay::groupedOutOfRange()
{
    auto model = loadedModel<IndexingModel>(cityRows());
    model->setGrouping({QStringLiteral("city")});
    // Six outline rows, two headers and four records, by five columns.
    const int rows = model->rowCount();
    const int cols = model->columnCount();
    // One past the last row, one past the last column, and a negative row. Qt calls the first two
    // indexes valid, so the model must compare them with its own bounds; the third fails isValid()
    // already.
    for (const QModelIndex &cell : {model->createIndexForTest(rows, 0),
                                    model->createIndexForTest(0, cols),
                                    model->createIndexForTest(-1, 0)}) {
        QCOMPARE(model->data(cell), QVariant());
        QCOMPARE(model->data(cell, GroupRole), QVariant());
        QCOMPARE(model->flags(cell), Qt::NoItemFlags);
    }
    QCOMPARE(model->data(QModelIndex()), QVariant());
}

void TestModelDisplay::groupedFlags()
{
    auto model = loadedModel(cityRows());
    model->setEditableColumns({QStringLiteral("n"), QStringLiteral("flag")});
    model->setGrouping({QStringLiteral("city")});
    // Headers are enabled but neither selectable nor editable, also in "n" and "flag", which are
    // editable for data rows.
    for (int c = 0; c < model->columnCount(); ++c)
        QCOMPARE(model->flags(model->index(0, c)), Qt::ItemIsEnabled);
    const Qt::ItemFlags base = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    QCOMPARE(model->flags(model->index(1, 0)), base);
    QCOMPARE(model->flags(model->index(1, 2)), base | Qt::ItemIsEditable);
    QCOMPARE(model->flags(model->index(1, 3)), base | Qt::ItemIsUserCheckable);
}

void TestModelDisplay::selectionColumn()
{
    // This model has an extra view column 0 with no data column behind it, so each data column
    // sits one further right.
    auto model = loadedModel<SelectionColumnModel>(cityRows());
    model->setEditableColumns({QStringLiteral("n")});
    model->setGrouping({QStringLiteral("city")},
                       AggregateSpec{{QStringLiteral("n"), Reducer("sum")}});
    QCOMPARE(model->columnCount(), 6);
    // Labels go to the label column, aggregates to their own column (view column 3 = n).
    QCOMPARE(model->index(0, 0).data(), QVariant(QString()));
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("\u25BE City: Oslo (3)"));
    // 1 + 2 + 4. A lookup that forgot the shift would put the sum under "kind".
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("7"));
    QCOMPARE(model->index(0, 0).data(Qt::TextAlignmentRole).toInt(), LeftVCenter);
    // The data-less column still belongs to the header row, so it reports the group.
    QCOMPARE(model->index(0, 0).data(GroupRole).value<GroupRow>().count, 3);
    // A data row shows nothing without a data column, and the core's flags there.
    for (int role : {int(Qt::DisplayRole), int(Qt::UserRole), int(Qt::TextAlignmentRole),
                     int(Qt::CheckStateRole), GroupRole})
        QCOMPARE(model->index(1, 0).data(role), QVariant());
    // The missing data column must not be looked up for editability; the cell keeps plain flags.
    QCOMPARE(model->flags(model->index(1, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(model->flags(model->index(1, 3)),
             Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    QCOMPARE(model->index(1, 3).data().toString(), QStringLiteral("1"));
}

void TestModelDisplay::displayForKey_data()
{
    // "zz" has no column, so the value is formatted by its own type; "n" goes through its column's
    // formatting.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("no column, none") << "zz" << QVariant() << QString();
    QTest::newRow("no column, integer") << "zz" << QVariant(7) << QStringLiteral("7");
    QTest::newRow("no column, text") << "zz" << QVariant(QStringLiteral("abc")) << "abc";
    QTest::newRow("no column, real") << "zz" << QVariant(2.0) << QStringLiteral("2.0");
    QTest::newRow("no column, bool") << "zz" << QVariant(true) << QStringLiteral("True");
    QTest::newRow("column, none") << "n" << QVariant() << QString();
    QTest::newRow("column, real") << "n" << QVariant(0.25) << QStringLiteral("0.25");
}

void TestModelDisplay::displayForKey()
{
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    // No rows are loaded, since the method works from the key and the value alone.
    VirtualDataTableModel model(columns());
    QCOMPARE(model._displayForKey(key, value), text);
}

void TestModelDisplay::groupColors()
{
    auto model = loadedModel(cityRows());
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // While flat: stored, nothing emitted.
    model->setGroupColors(QColor(QStringLiteral("#112233")), QColor(Qt::yellow));
    // A flat model shows no headers, so new colours change nothing on screen.
    QCOMPARE(changed.count(), 0);
    model->setGrouping({QStringLiteral("city")});
    QCOMPARE(model->index(0, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor("#112233"));
    QCOMPARE(model->index(0, 1).data(Qt::ForegroundRole).value<QBrush>().color(),
             QColor(Qt::yellow));
    // Colours survive resets and new groupings.
    model->setFilter(QString());
    // Both the filter and the new grouping rebuild the outline. The colours belong to the model
    // and not to the headers, so they remain.
    model->setGrouping({QStringLiteral("kind")});
    QCOMPARE(model->index(0, 1).data(Qt::BackgroundRole).value<QBrush>().color(),
             QColor("#112233"));
}

void TestModelDisplay::groupColorsRepaint()
{
    auto model = loadedModel(cityRows());
    model->setGrouping({QStringLiteral("city")});
    // Created after the grouping so that its signals stay out of the log.
    SignalLog log(model.get());
    model->setGroupColors(QColor(Qt::black), QColor(Qt::white));
    // One signal covers the six outline rows and five columns. An empty role list means that any
    // role may have changed.
    QCOMPARE(log.take(), QStringList({"dataChanged 0,0-5,4 roles=[]"}));
    QCOMPARE(model->index(0, 0).data(Qt::ForegroundRole).value<QBrush>().color(),
             QColor(Qt::white));

    // Grouped with an empty outline: nothing to repaint.
    VirtualDataTableModel empty(columns());
    // Grouping is on but there are no rows, so there is no valid index range a signal could name.
    empty.setGrouping({QStringLiteral("city")});
    SignalLog emptyLog(&empty);
    empty.setGroupColors(QColor(Qt::black), QColor(Qt::white));
    QCOMPARE(emptyLog.entries, QStringList());
}

void TestModelDisplay::dataAndFlagsNeverThrow()
{
    auto model = loadedModel<FailingDisplayModel>(cityRows());
    // Has to be set before the call it is for. Qt Test also fails the test if the message does not
    // come, so the warning is checked as well as the result.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("data.*failed: cannot format")));
    QCOMPARE(model->index(0, 4).data(), QVariant());
    model->setGrouping({QStringLiteral("city")});
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("data.*failed: cannot format")));
    QCOMPARE(model->index(1, 4).data(), QVariant());
    // The failure stays in its own cell; the city in the same row is still formatted.
    QCOMPARE(model->index(1, 0).data().toString(), QStringLiteral("Oslo"));
    model->failColumns = true;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("flags.*failed: no such column")));
    // No flags at all is the answer on failure: the cell can be neither selected nor edited.
    QCOMPARE(model->flags(model->index(1, 2)), Qt::NoItemFlags);
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("data.*failed: no such column")));
    QCOMPARE(model->index(1, 2).data(), QVariant());
}

void TestModelDisplay::modelTesterWhileGrouped()
{
    auto model = loadedModel(cityRows());
    // Listens to the model's signals and checks indexes, parents and row counts after each one. A
    // breach is reported as a failure of this test.
    QAbstractItemModelTester tester(model.get(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    model->setEditableColumns({QStringLiteral("flag"), QStringLiteral("n")});
    model->setGrouping({QStringLiteral("city"), QStringLiteral("kind")},
                       AggregateSpec{{QStringLiteral("n"), Reducer("sum")}});
    model->setGroupColors(QColor(Qt::darkBlue), QColor(Qt::white));
    // Collapses and expands the same group, so rows are removed and inserted again under the
    // tester.
    model->toggleGroupRow(0);
    model->toggleGroupRow(0);
    model->setAllGroupsExpanded(false);
    model->setAllGroupsExpanded(true);
    // An empty key list ends the grouping and takes the model from the outline back to flat rows.
    model->setGrouping({});
}

CORVEL_TEST_MAIN(TestModelDisplay)
#include "tst_model_display.moc"
