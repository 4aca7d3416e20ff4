// Tests of the core widget library stand-in: the flat model, the table widget and its set-up,
// and the run-time look-up of the design tokens.

#include "norvane/designtokens.h"
#include "norvane/qnorvanedatatable.h"
#include "norvane/qnorvanedatatablemodel.h"
#include "test_main.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QColor>
#include <QFile>
#include <QHeaderView>
#include <QSignalSpy>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

using norvane::ColumnDefinition;
using corvel::RowRecord;
using corvel::RowList;

namespace {

// The tests address these columns by position, so the order matters. Column 0 leaves the type to
// its default, 1 and 2 name one, and 3 adds an explicit alignment that competes with the default
// for text.
QList<ColumnDefinition> sampleColumns()
{
    return {{"name", "Name"},
            {"qty", "Quantity", "number"},
            {"ok", "OK", "bool"},
            {"note", "Note", "text", Qt::AlignRight | Qt::AlignTop}};
}

// Each row carries a special case: row 0 holds an empty variant under "note", row 1 has no "note"
// key at all, and row 2 has a null name and the real 2.0, whose display text must keep its
// decimal.
RowList sampleRows()
{
    return {RowRecord{{"name", "bolt"}, {"qty", 12}, {"ok", true}, {"note", QVariant()}},
            RowRecord{{"name", "nut"}, {"qty", 2.5}, {"ok", false}},
            RowRecord{{"name", QString()}, {"qty", 2.0}, {"ok", 0}, {"note", "x"}}};
}

// A model that counts the incremental-loading requests that reach it.
class CountingModel : public QNorvaneDataTableModel
{
public:
    using QNorvaneDataTableModel::QNorvaneDataTableModel;
    // The limit of five rows is kept here and not in fetchMore(), so a caller that skips this
    // question can go past it.
    bool canFetchMore(const QModelIndex &) const override
    {
        ++asked;
        return _rows.size() < 5;
    }
    // Adds one row per call, named after its own index: the size is read before the append, so the
    // first row is "0" and the fifth is "4".
    void fetchMore(const QModelIndex &) override
    {
        ++fetched;
        // First and last are equal because one row goes in at the end; with two rows present the
        // announced range is 2 to 2. The append has to stay between the begin and end calls so
        // that an attached proxy or view follows it.
        beginInsertRows(QModelIndex(), int(_rows.size()), int(_rows.size()));
        _rows.append(RowRecord{{"name", QString::number(_rows.size())}});
        endInsertRows();
    }
    // Mutable because canFetchMore() is const and still has to count.
    mutable int asked = 0;
    int fetched = 0;
};

// A derived widget that uses the deferred set-up so that its seams see its own members.
class DerivedTable : public QNorvaneDataTable
{
public:
    // A virtual call made while the base constructor runs would not reach the overrides below.
    // Calling _setUp() from this body means that m_marker and the counters are already initialised
    // when _createModel() and _createView() use them.
    explicit DerivedTable(int marker) : QNorvaneDataTable(nullptr, DeferSetUp{}), m_marker(marker)
    {
        _setUp();
    }
    int modelCalls = 0;
    int viewCalls = 0;
    int markerSeenByModel = 0;
    // The static cast holds because the _createModel() override returns nothing but a
    // CountingModel; changing that override means changing this too.
    CountingModel *countingModel() const { return static_cast<CountingModel *>(_model); }

protected:
    // Starts with the sample columns and no rows, so the rows that tests see come from
    // fetchMore(). Copying m_marker shows whether the derived members were ready at the time of
    // the call.
    QNorvaneDataTableModel *_createModel() override
    {
        ++modelCalls;
        markerSeenByModel = m_marker;
        return new CountingModel(sampleColumns(), {}, this);
    }
    QTableView *_createView() override
    {
        ++viewCalls;
        auto *view = new QTableView(this);
        view->setObjectName("derived view");
        return view;
    }

private:
    int m_marker;
};

} // namespace

// Qt Test runs the private slots as test functions, and a slot ending in _data supplies the rows
// for the one with the same name. As Q_OBJECT stands in a .cpp file, the generated .moc has to be
// included after the class.
class TestNorvane : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void modelBasics();
    void modelDisplay_data();
    void modelDisplay();
    void modelAlignmentAndRawValue();
    void modelFlagsAndHeaders();
    void modelSetColumnsKeepsRows();
    void columnDefinitionDefaults();

    void widgetBuildsAtOnce();
    void widgetDeferredSetUpReachesOverrides();
    void widgetSetColumns();
    void widgetSettings();
    void widgetSortableOffRestoresModelOrder();
    void widgetProxyForwardsFetching();

    void tokensFound_data();
    void tokensFound();
    void tokensAbsent();
    void tokensDefaultSearchPath();
};

void TestNorvane::modelBasics()
{
    QNorvaneDataTableModel model(sampleColumns(), sampleRows());
    // The tester checks the model's structure on creation and again as the model signals changes;
    // in QtTest mode a broken rule is reported as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.columnCount(), 4);
    QCOMPARE(model.columns().size(), 4);
    QCOMPARE(model.columns().at(1).key, QString("qty"));
    QCOMPARE(model.rows().size(), 3);
    QVERIFY(model.rows().at(0).isSame(model.rows().at(0)));
    // The model is flat: a valid parent index has neither rows nor columns, even though the root
    // has 3 and 4.
    QCOMPARE(model.rowCount(model.index(0, 0)), 0);
    QCOMPARE(model.columnCount(model.index(0, 0)), 0);
    QCOMPARE(model._selOffset(), 0);
    // With a selection offset of 0, view column 2 is also definition 2. The positions just outside
    // the range, -1 and 4, must give a null pointer.
    QCOMPARE(model._dataColumnAt(2)->key, QString("ok"));
    QVERIFY(model._dataColumnAt(-1) == nullptr);
    QVERIFY(model._dataColumnAt(4) == nullptr);

    QNorvaneDataTableModel empty;
    QCOMPARE(empty.rowCount(), 0);
    QCOMPARE(empty.columnCount(), 0);
    // An empty model has no cell (0, 0), so data() must answer such a request with an invalid
    // variant.
    QCOMPARE(empty.data(empty.index(0, 0)), QVariant());
}

void TestNorvane::modelDisplay_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("none") << QVariant() << QString("");
    // Unlike QVariant(), this variant is valid and merely holds a null pointer, so a test for
    // validity alone would not catch it.
    QTest::newRow("null pointer") << QVariant::fromValue(nullptr) << QString("");
    QTest::newRow("integer") << QVariant(-12) << QString("-12");
    // A real keeps its decimal, which tells 2.0 from the integer 2.
    QTest::newRow("integral real") << QVariant(2.0) << QString("2.0");
    QTest::newRow("real") << QVariant(0.25) << QString("0.25");
    // The capital matters: QVariant's own conversion of a bool to text gives "true".
    QTest::newRow("true") << QVariant(true) << QString("True");
    QTest::newRow("text") << QVariant("abc") << QString("abc");
    QTest::newRow("empty text") << QVariant(QString()) << QString("");
}

// Compares the formatter itself with what data() returns through it. The edit role gives the same
// text as the display role; the unformatted value is found under Qt::UserRole.
void TestNorvane::modelDisplay()
{
    QFETCH(QVariant, value);
    QFETCH(QString, text);
    const ColumnDefinition column("v");
    QNorvaneDataTableModel model({column}, {RowRecord{{"v", value}}});
    QCOMPARE(model._display(column, value), text);
    QCOMPARE(model.data(model.index(0, 0), Qt::DisplayRole).toString(), text);
    QCOMPARE(model.data(model.index(0, 0), Qt::EditRole).toString(), text);
}

void TestNorvane::modelAlignmentAndRawValue()
{
    QNorvaneDataTableModel model(sampleColumns(), sampleRows());
    const auto align = [&](int column) {
        return model.data(model.index(0, column), Qt::TextAlignmentRole).toInt();
    };
    // Without an explicit alignment the type decides: text goes left, numbers right, bools to the
    // centre. Column 3 is text as well, but its own right and top alignment wins.
    QCOMPARE(align(0), int(Qt::AlignLeft | Qt::AlignVCenter));
    QCOMPARE(align(1), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(align(2), int(Qt::AlignCenter));
    QCOMPARE(align(3), int(Qt::AlignRight | Qt::AlignTop));

    QCOMPARE(model.data(model.index(1, 1), Qt::UserRole), QVariant(2.5));
    QCOMPARE(model.data(model.index(0, 2), Qt::UserRole), QVariant(true));
    // A record without the key: empty display text, none as raw value.
    QCOMPARE(model.data(model.index(1, 3), Qt::DisplayRole).toString(), QString());
    QVERIFY(!model.data(model.index(1, 3), Qt::UserRole).isValid());
    QVERIFY(!model.data(model.index(0, 0), Qt::ToolTipRole).isValid());

    // The model reads the shared records live.
    RowRecord first = model.rows().at(0);
    // Writing through this local copy replaces the 12 in the model with 99, because copies of a
    // record share their values.
    first.setValue("qty", 99);
    QCOMPARE(model.data(model.index(0, 1)).toString(), QString("99"));
}

void TestNorvane::modelFlagsAndHeaders()
{
    QNorvaneDataTableModel model(sampleColumns(), sampleRows());
    QCOMPARE(model.flags(model.index(0, 0)), Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    QCOMPARE(model.flags(QModelIndex()), Qt::NoItemFlags);
    QCOMPARE(model.headerData(1, Qt::Horizontal).toString(), QString("Quantity"));
    // Row headers count from 1, so section 0 shows 1.
    QCOMPARE(model.headerData(0, Qt::Vertical).toInt(), 1);
    QVERIFY(!model.headerData(9, Qt::Horizontal).isValid());
}

void TestNorvane::modelSetColumnsKeepsRows()
{
    QNorvaneDataTableModel model(sampleColumns(), sampleRows());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    // Announced once the reset is over, so that listeners see the new columns.
    int columnsSeen = -1;
    // If the signal came before the end of the reset, the spy would still be empty and columnsSeen
    // would stay at -1, failing the check for 1 below.
    QObject::connect(&model, &QNorvaneDataTableModel::columnsChanged, &model,
                     [&] { columnsSeen = reset.size() == 1 ? model.columnCount() : -1; });
    model.setColumns({ColumnDefinition("qty", "Q", "number")});
    QCOMPARE(reset.size(), 1);
    QCOMPARE(columnsSeen, 1);
    QCOMPARE(model.columnCount(), 1);
    QCOMPARE(model.rowCount(), 3);
    // The quantity has moved from column 1 to column 0, yet row 2 still shows its 2.0: cells are
    // looked up by key and not by position.
    QCOMPARE(model.data(model.index(2, 0)).toString(), QString("2.0"));
}

void TestNorvane::columnDefinitionDefaults()
{
    // With a key alone, the title falls back to the key and the type to "text".
    const ColumnDefinition plain("city");
    QCOMPARE(plain.title, QString("city"));
    QCOMPARE(plain.type, QString("text"));
    QVERIFY(!plain.align.has_value());
    QVERIFY(!plain.aggregate.has_value());
    const ColumnDefinition withAggregate("qty", "Qty", "number", std::nullopt, corvel::Reducer("mean"));
    QCOMPARE(withAggregate.aggregate->name(), QString("mean"));
}

void TestNorvane::widgetBuildsAtOnce()
{
    QNorvaneDataTable table;
    QVERIFY(table.model());
    QVERIFY(table.view());
    QVERIFY(table.sortFilter());
    QCOMPARE(table.view()->model(), table.sortFilter());
    QCOMPARE(table.sortFilter()->sourceModel(), table.model());
    // Both the model and the view are children of the table, so they are destroyed along with it.
    QCOMPARE(table.model()->parent(), &table);
    QCOMPARE(table.view()->parentWidget(), &table);
    QVERIFY(table.showPagination());
    QVERIFY(table.sortable());
    QVERIFY(table.view()->verticalHeader()->isHidden()); // no row numbers before the columns
}

void TestNorvane::widgetDeferredSetUpReachesOverrides()
{
    // The marker is 7 because markerSeenByModel starts at 0; a model created without reading the
    // marker would be noticed.
    DerivedTable table(7);
    QCOMPARE(table.modelCalls, 1);
    QCOMPARE(table.viewCalls, 1);
    QCOMPARE(table.markerSeenByModel, 7);
    QVERIFY(dynamic_cast<CountingModel *>(table.model()));
    QCOMPARE(table.view()->objectName(), QString("derived view"));
    QCOMPARE(table.view()->model(), table.sortFilter());
    // mapToSource maps a view index to the model.
    table.countingModel()->fetchMore(QModelIndex());
    // The fetch above is needed because this model starts empty, and a proxy without rows has no
    // valid index to map.
    const QModelIndex source = table.sortFilter()->mapToSource(table.sortFilter()->index(0, 0));
    QCOMPARE(source.model(), table.model());
    QCOMPARE(source.row(), 0);
}

void TestNorvane::widgetSetColumns()
{
    QNorvaneDataTable table;
    table.setColumns(QList<ColumnDefinition>{{"a", "Alpha", "number"}, {"b", "Beta", "bool"}});
    QCOMPARE(table.model()->columnCount(), 2);
    QCOMPARE(table.model()->columns().at(0).title, QString("Alpha"));
    QCOMPARE(table.model()->columns().at(1).type, QString("bool"));

    // The map overload fills in what is missing: "qty" has no title and takes its key, and "flag"
    // has no type and becomes "text".
    table.setColumns(QList<QVariantMap>{
        QVariantMap{{"key", "city"}, {"title", "City"}, {"type", "text"}},
        QVariantMap{{"key", "qty"}, {"type", "number"}},
        QVariantMap{{"key", "flag"}, {"title", "Flag"}}});
    const auto &columns = table.model()->columns();
    QCOMPARE(columns.size(), 3);
    QCOMPARE(columns.at(0).key, QString("city"));
    QCOMPARE(columns.at(0).title, QString("City"));
    QCOMPARE(columns.at(1).title, QString("qty"));
    QCOMPARE(columns.at(1).type, QString("number"));
    QCOMPARE(columns.at(2).type, QString("text"));
    QCOMPARE(table.sortFilter()->columnCount(), 3);
}

void TestNorvane::widgetSettings()
{
    QNorvaneDataTable table;
    // The spy is in place before the columns are set, so the count of 1 below also shows that
    // setting them announces no sort.
    QSignalSpy sortChanged(&table, &QNorvaneDataTable::sortChanged);
    table.setColumns(sampleColumns());
    QVERIFY(table.view()->isSortingEnabled());
    table.view()->horizontalHeader()->setSortIndicator(1, Qt::DescendingOrder);
    QCOMPARE(sortChanged.size(), 1);
    QCOMPARE(sortChanged.at(0).at(0).toInt(), 1);
    QCOMPARE(sortChanged.at(0).at(1).value<Qt::SortOrder>(), Qt::DescendingOrder);

    table.setSortable(false);
    table.setShowPagination(false);
    QVERIFY(!table.sortable());
    QVERIFY(!table.showPagination());
    QVERIFY(!table.view()->isSortingEnabled());
    // Both section and order differ from the earlier call; QHeaderView ignores a repeated
    // indicator, which would make the next check pass for the wrong reason.
    table.view()->horizontalHeader()->setSortIndicator(2, Qt::AscendingOrder);
    QCOMPARE(sortChanged.size(), 1); // client-side sorting is off: no signal
}

void TestNorvane::widgetSortableOffRestoresModelOrder()
{
    // Five fetches bring the model to its limit, with rows named "0" to "4". Single digits sort
    // the same as text and as numbers, so descending order puts "4" first.
    DerivedTable table(0);
    for (int i = 0; i < 5; ++i)
        table.countingModel()->fetchMore(QModelIndex());
    QSortFilterProxyModel *proxy = table.sortFilter();
    table.view()->sortByColumn(0, Qt::DescendingOrder);
    QCOMPARE(proxy->index(0, 0).data().toString(), QString("4"));
    // Clearing the flag must also undo the sort already applied, so that the proxy shows 0 to 4
    // again.
    table.setSortable(false);
    for (int row = 0; row < 5; ++row)
        QCOMPARE(proxy->index(row, 0).data().toString(), QString::number(row));
}

void TestNorvane::widgetProxyForwardsFetching()
{
    DerivedTable table(0);
    CountingModel *model = table.countingModel();
    QSortFilterProxyModel *proxy = table.sortFilter();
    QVERIFY(proxy->canFetchMore(QModelIndex()));
    QVERIFY(model->asked > 0);
    // One fetch through the proxy must reach the model once, and the inserted row must come back
    // up through the proxy, taking it from 0 rows to 1.
    proxy->fetchMore(QModelIndex());
    QCOMPARE(model->fetched, 1);
    QCOMPARE(proxy->rowCount(), 1);
}

void TestNorvane::tokensFound_data()
{
    QTest::addColumn<QString>("theme");
    QTest::newRow("light") << QString("light");
    QTest::newRow("dark") << QString("dark");
}

void TestNorvane::tokensFound()
{
    QFETCH(QString, theme);
    norvane::setDesignTokensSearchPath({QStringLiteral(NORVANE_TOKENS_DIR)});
    const std::optional<norvane::DesignTokens> tokens = norvane::loadDesignTokens(theme);
    // The path is reset before the first check because a failing check returns from the function
    // at once and would leave the changed path to later tests.
    norvane::resetDesignTokensSearchPath();
    QVERIFY(tokens.has_value());
    QCOMPARE(tokens->theme(), theme);
    // An unknown role gives an empty string, from which QColor builds an invalid colour; the
    // validity checks therefore also show that both roles exist.
    const QColor muted(tokens->role("surface-muted"));
    const QColor onSurface(tokens->role("on-surface"));
    QVERIFY(muted.isValid());
    QVERIFY(onSurface.isValid());
    // Text stays readable on the muted surface in both themes.
    QVERIFY(qAbs(muted.lightness() - onSurface.lightness()) > 100);
    // The light theme has a surface lighter than its text and the dark theme the reverse, so
    // tokens of the wrong theme would fail here.
    QCOMPARE(muted.lightness() > onSurface.lightness(), theme == "light");
    QCOMPARE(tokens->role("no-such-role"), QString());
}

void TestNorvane::tokensAbsent()
{
    norvane::setDesignTokensSearchPath({});
    QVERIFY(!norvane::loadDesignTokens("light").has_value());

    // A directory without the library, and one whose library file cannot be loaded.
    QTemporaryDir empty;
    QTemporaryDir broken;
    // The junk file carries the library's file name, so the search finds a candidate and then
    // fails to load it, a different path from finding nothing in the other directory.
    QFile junk(broken.filePath("libnorvane_tokens.so"));
    QVERIFY(junk.open(QIODevice::WriteOnly));
    junk.write("not a shared library");
    junk.close();
    norvane::setDesignTokensSearchPath({empty.path(), broken.path()});
    QVERIFY(!norvane::loadDesignTokens("dark").has_value());
    QVERIFY(norvane::findDesignTokenFunction() == nullptr);

    // The search goes on past the directories that fail.
    norvane::setDesignTokensSearchPath({broken.path(), QStringLiteral(NORVANE_TOKENS_DIR)});
    QVERIFY(norvane::loadDesignTokens("dark").has_value());
    norvane::resetDesignTokensSearchPath();
}

void TestNorvane::tokensDefaultSearchPath()
{
    // Starts from a reset so that the result does not depend on the path an earlier test has set.
    norvane::resetDesignTokensSearchPath();
    const QStringList path = norvane::designTokensSearchPath();
    QVERIFY(!path.isEmpty());
    QCOMPARE(path.first(), QCoreApplication::applicationDirPath());
    // The test program and the token library are built side by side.
    if (QCoreApplication::applicationDirPath() == QStringLiteral(NORVANE_TOKENS_DIR))
        QVERIFY(norvane::loadDesignTokens("light").has_value());
}

CORVEL_TEST_MAIN(TestNorvane)
#include "tst_norvane.moc"
