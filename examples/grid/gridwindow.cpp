/*
 * Joins a grid widget to a tool bar and a status bar and feeds it from generated rows or an SQLite
 * table. Tool bar signals and outside callers use the same setters; a setter that changes a
 * control does so under a signal blocker, so the control does not call the setter again. Grid work
 * that may throw goes through guarded(), which reports the error and refreshes the row counts. An
 * edit travels from the grid's cellEdited signal to saveEdit(), which writes to the database while
 * the SQLite provider is the one shown.
 */
#include "gridwindow.h"

#include "corvel/errors.h"
#include "dataset.h"
#include "demochecks.h"
#include "demogrid.h"
#include "sqlitedataprovider.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>

namespace {

// The data set's columns, with the reducers that group headers show by default.
QList<norvane::ColumnDefinition> demoColumns()
{
    QList<norvane::ColumnDefinition> columns = corvel::bench::datasetColumns();
    for (norvane::ColumnDefinition &column : columns) {
        // Columns with other keys keep the aggregate that datasetColumns() gave them.
        if (column.key == QLatin1String("qty"))
            column.aggregate = corvel::Reducer("sum");
        else if (column.key == QLatin1String("price"))
            column.aggregate = corvel::Reducer("avg");
        else if (column.key == QLatin1String("score"))
            column.aggregate = corvel::Reducer("max");
    }
    return columns;
}

// The group-by choices: label and keys.
const QList<std::pair<QString, QStringList>> &groupChoices()
{
    // Built on the first call and handed out by reference. Two orders matter here: setPivoted()
    // selects "No grouping" by its index 0, and setGroupKeys() compares key lists in order, so
    // "City, kind" and "Kind, city" are different choices.
    static const QList<std::pair<QString, QStringList>> choices{
        {QStringLiteral("No grouping"), {}},
        {QStringLiteral("City"), {QStringLiteral("city")}},
        {QStringLiteral("Kind"), {QStringLiteral("kind")}},
        {QStringLiteral("City, kind"), {QStringLiteral("city"), QStringLiteral("kind")}},
        {QStringLiteral("Kind, city"), {QStringLiteral("kind"), QStringLiteral("city")}},
    };
    return choices;
}

} // namespace

// The order of the steps counts: the grid exists before the tool bar and the connections that use
// it, and the model's signals are connected before the first provider is set, so the counts follow
// the first load too.
GridWindow::GridWindow(qint64 rows, qint64 sqliteRows, const QString &databasePath,
                       QWidget *parent)
    : QMainWindow(parent),
      m_rowCount(rows),
      m_sqliteRowCount(sqliteRows),
      m_databasePath(databasePath)
{
    setWindowTitle(QStringLiteral("Corvel grid"));
    m_grid = new DemoGrid(this);
    setCentralWidget(m_grid);
    m_grid->setColumns(demoColumns());
    m_grid->setEditableColumns({QStringLiteral("qty")});
    m_grid->setColumnValidator(QStringLiteral("qty"), demo::validateQuantity);
    m_grid->view()->horizontalHeader()->setDefaultSectionSize(150);
    // Group-header labels run across the row; one line each.
    m_grid->view()->setWordWrap(false);

    buildToolBar();
    m_counts = new QLabel(this);
    statusBar()->addPermanentWidget(m_counts);

    connect(m_grid, &QNorvaneDataTableCorvel::validationFailed, this,
            [this](int row, const QString &key, const QVariant &, const QString &message) {
                // Rows count from 0 in the signal and from 1 in the message. The key and the
                // message go into one arg() call, which fills both places in a single pass: a "%2"
                // inside the message text stays as it is.
                statusBar()->showMessage(
                    tr("Row %1, %2: %3").arg(row + 1).arg(key, message), 5000);
            });
    connect(m_grid, &QNorvaneDataTableCorvel::cellEdited, this,
            [this](int row, const QString &key, const QVariant &oldValue,
                   const QVariant &newValue) {
                statusBar()->showMessage(tr("Row %1, %2: %3 → %4")
                                             .arg(row + 1)
                                             .arg(key, corvel::textForm(oldValue),
                                                  corvel::textForm(newValue)),
                                         5000);
                // Saving comes after the message above, so that a failed save replaces it with the
                // error instead of being hidden by it.
                saveEdit(row, key, newValue);
            });
    // A header click's sort has no caller to report to: the grid tells the window instead.
    connect(m_grid, &DemoGrid::sortFailed, this, [this](const QString &message) {
        statusBar()->showMessage(tr("Sorting failed: %1").arg(message), 10000);
    });
    auto *model = m_grid->virtualModel();
    // Rows can arrive or go without any call to guarded(), so the counts also listen to the model
    // itself.
    connect(model, &QAbstractItemModel::rowsInserted, this, &GridWindow::updateCounts);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &GridWindow::updateCounts);
    connect(model, &QAbstractItemModel::modelReset, this, &GridWindow::updateCounts);

    // The generated rows are held in memory for the life of the window, so switching back from
    // SQLite does not make them again.
    m_generated = std::make_shared<corvel::ListDataProvider>(corvel::bench::makeDataset(rows));
    guarded(tr("Loading"), [this] { m_grid->setDataProvider(m_generated); });
    resize(1280, 760);
}

// The window keeps ownership: the pointer is good only until the window's destructor runs.
QNorvaneDataTableCorvel *GridWindow::grid() const
{
    return m_grid;
}

GridWindow::~GridWindow()
{
    // The grid (and its model holding the provider) goes before the database file.
    delete m_grid;
    // updateCounts() tests this pointer and returns early once it is null.
    m_grid = nullptr;
}

// Runs operation under a wait cursor and returns whether it finished. A std::exception ends here
// and is not passed on, so callers that need the outcome must look at the result. The cursor is
// restored and the counts are refreshed after a failure as well, since the operation may have
// changed the table before it threw.
template<typename F>
bool GridWindow::guarded(const QString &what, F &&operation)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = true;
    try {
        operation();
    } catch (const std::exception &error) {
        ok = false;
        statusBar()->showMessage(tr("%1 failed: %2").arg(what, QString::fromUtf8(error.what())),
                                 10000);
    }
    QApplication::restoreOverrideCursor();
    updateCounts();
    return ok;
}

// Fills each combo box before connecting its signal. The first item added to an empty box becomes
// current and emits currentIndexChanged, which would otherwise run setSource() or setGroupKeys()
// while the window is still being built.
void GridWindow::buildToolBar()
{
    QToolBar *bar = addToolBar(tr("Table"));
    bar->setMovable(false);

    m_source = new QComboBox(bar);
    m_source->addItem(tr("Generated (%L1 rows)").arg(m_rowCount), QStringLiteral("generated"));
    m_source->addItem(tr("SQLite (%L1 rows)").arg(m_sqliteRowCount), QStringLiteral("sqlite"));
    bar->addWidget(new QLabel(tr(" Source "), bar));
    bar->addWidget(m_source);
    // The item's data, not its translated label, names the source.
    connect(m_source, &QComboBox::currentIndexChanged, this,
            [this](int i) { setSource(m_source->itemData(i).toString()); });

    m_filter = new QLineEdit(bar);
    m_filter->setPlaceholderText(tr("Filter (Return applies)"));
    m_filter->setClearButtonEnabled(true);
    m_filter->setMaximumWidth(220);
    bar->addSeparator();
    bar->addWidget(m_filter);
    // Filtering runs a search over the whole source: on Return, not on every key.
    connect(m_filter, &QLineEdit::returnPressed, this, [this] { setFilter(m_filter->text()); });
    // Emptying the box, by key or by its clear button, brings all rows back at once without
    // Return.
    connect(m_filter, &QLineEdit::textChanged, this, [this](const QString &text) {
        if (text.isEmpty())
            setFilter(QString());
    });

    m_groupBy = new QComboBox(bar);
    for (const auto &choice : groupChoices())
        m_groupBy->addItem(choice.first, choice.second);
    bar->addSeparator();
    bar->addWidget(new QLabel(tr(" Group by "), bar));
    bar->addWidget(m_groupBy);
    connect(m_groupBy, &QComboBox::currentIndexChanged, this,
            [this](int i) { setGroupKeys(m_groupBy->itemData(i).toStringList()); });
    bar->addAction(tr("Expand all"), this, [this] { m_grid->expandAllGroups(); });
    bar->addAction(tr("Collapse all"), this, [this] { m_grid->collapseAllGroups(); });

    bar->addSeparator();
    m_pivot = bar->addAction(tr("Pivot city × kind"));
    m_pivot->setCheckable(true);
    m_pivot->setToolTip(tr("Sum of qty by city (rows) and kind (columns)"));
    // toggled() is emitted for setChecked() as well as for a click, which is why the setters block
    // the action's signals while they put it in step.
    connect(m_pivot, &QAction::toggled, this, &GridWindow::setPivoted);

    m_pin = bar->addAction(tr("Pin 2 columns"));
    m_pin->setCheckable(true);
    connect(m_pin, &QAction::toggled, this, &GridWindow::setPinned);

    bar->addSeparator();
    bar->addAction(tr("Export…"), this, &GridWindow::exportRows);
}

// Does nothing until the constructor has made the label. %L1 and %L2 group digits by locale:
// 1000000 reads 1,000,000 in an English one.
void GridWindow::updateCounts()
{
    if (!m_counts || !m_grid)
        return;
    m_counts->setText(tr("%L1 of %L2 rows loaded%3")
                          .arg(m_grid->loadedRowCount())
                          .arg(m_grid->totalRowCount())
                          .arg(m_grid->isPivoted() ? tr(" (pivot)") : QString()));
}

// Makes the provider on first use and returns the same one afterwards. It throws when the
// directory, the file or the connection fails, so it is called inside guarded(). m_sqlite is set
// last, so it stays null after a failure.
std::shared_ptr<corvel::DataProvider> GridWindow::sqliteProvider()
{
    if (m_sqlite)
        return m_sqlite;
    QString path = m_databasePath;
    if (path.isEmpty()) {
        // QTemporaryDir deletes its directory when destroyed; as a member it outlasts this call,
        // and the database with it.
        m_databaseDir = std::make_unique<QTemporaryDir>();
        if (!m_databaseDir->isValid())
            throw corvel::Error(tr("no temporary directory for the database"));
        path = m_databaseDir->filePath(QStringLiteral("rows.sqlite"));
    }
    const QStringList keys = corvel::bench::datasetKeys();
    const QString id = QStringLiteral("id");
    // A database kept from an earlier run is used as it is, with the edits made then.
    if (!QFileInfo::exists(path))
        SqliteDataProvider::writeTable(path, QStringLiteral("rows"), keys,
                                       corvel::bench::makeDataset(m_sqliteRowCount), id);
    // "flag" is named as a boolean column because the table stores it as 0 or 1; reading turns it
    // back into a bool. Passing the id column is what makes the provider writable.
    m_sqlite = std::make_shared<SqliteDataProvider>(path, QStringLiteral("rows"), keys,
                                                    QStringList{QStringLiteral("flag")}, id);
    return m_sqlite;
}

void GridWindow::setSource(const QString &source)
{
    {
        const QSignalBlocker blocker(m_source);
        // This matters for calls from code; after a user's choice the index is already right. The
        // inner block releases the signals again before the slow part starts.
        m_source->setCurrentIndex(m_source->findData(source));
    }
    guarded(tr("Switching the source"), [&] {
        // The pivot shows rows of the source: end it first, so that the table is the source's.
        m_grid->clearPivot();
        // sqliteProvider() is called inside the guarded operation, so a database that cannot be
        // written or opened ends as a status message. The pivot has been ended by then, and the
        // grid has not been given a new provider.
        m_grid->setDataProvider(source == QLatin1String("sqlite") ? sqliteProvider()
                                                                   : m_generated);
        // The new rows are flat until grouped again.
        if (!m_grid->groupKeys().isEmpty())
            m_grid->groupBy(m_grid->groupKeys());
    });
    const QSignalBlocker blocker(m_pivot);
    // The button takes the grid's real state, whether or not the switch succeeded.
    m_pivot->setChecked(m_grid->isPivoted());
}

void GridWindow::setGroupKeys(const QStringList &keys)
{
    {
        const QSignalBlocker blocker(m_groupBy);
        for (int i = 0; i < m_groupBy->count(); ++i) {
            // The lists must match in order: {"kind", "city"} selects index 4, not 3. An empty
            // list matches "No grouping" at index 0.
            if (m_groupBy->itemData(i).toStringList() == keys)
                m_groupBy->setCurrentIndex(i);
        }
    }
    guarded(tr("Grouping"), [&] { m_grid->groupBy(keys); });
    const QSignalBlocker blocker(m_pivot);
    m_pivot->setChecked(m_grid->isPivoted());
}

// A click has already flipped the button when this runs. If the pivot then fails, reading
// isPivoted() afterwards puts the button back to what the table shows.
void GridWindow::setPivoted(bool pivoted)
{
    guarded(tr("Pivot"), [&] {
        if (pivoted)
            m_grid->pivot(QStringLiteral("city"), QStringLiteral("kind"), QStringLiteral("qty"));
        else
            m_grid->clearPivot();
    });
    {
        const QSignalBlocker blocker(m_pivot);
        m_pivot->setChecked(m_grid->isPivoted());
    }
    // A pivot ends grouping.
    const QSignalBlocker blocker(m_groupBy);
    // The box is reset only when the grid has no group keys left. The blocker keeps this from
    // calling setGroupKeys(), which would group the table again.
    if (m_grid->groupKeys().isEmpty())
        m_groupBy->setCurrentIndex(0);
}

// The button knows only on and off, with 2 columns for on; another count has to be set on the grid
// after this call.
void GridWindow::setPinned(bool pinned)
{
    {
        const QSignalBlocker blocker(m_pin);
        m_pin->setChecked(pinned);
    }
    // The first two columns of the table shown now (id and city, or a pivot's first two).
    m_grid->setFrozenColumnCount(pinned ? 2 : 0);
}

void GridWindow::setFilter(const QString &text)
{
    // QLineEdit::setText() drops the undo history and moves the cursor, so text the user has just
    // typed is left alone.
    if (m_filter->text() != text) {
        const QSignalBlocker blocker(m_filter);
        m_filter->setText(text);
    }
    guarded(tr("Filtering"), [&] { m_grid->setFilterText(text); });
}

// Translates the key to a position among the columns shown now, so the result depends on whether a
// pivot is on. The position stays -1 when no column has the key.
void GridWindow::sortBy(const corvel::SortKey &sort)
{
    int column = -1;
    const auto &columns = m_grid->virtualModel()->columns();
    for (int i = 0; i < columns.size(); ++i) {
        if (columns.at(i).key == sort.key)
            column = i;
    }
    // DemoGrid::sortBy() emits sortFailed() and then rethrows, so a failure here writes the same
    // message twice: first from the signal's slot, then from guarded().
    guarded(tr("Sorting"), [&] {
        m_grid->sortBy(column, sort.ascending ? Qt::AscendingOrder : Qt::DescendingOrder);
    });
}

// Runs inside the slot for cellEdited, so a std::exception is caught here instead of leaving
// through the signal.
void GridWindow::saveEdit(int row, const QString &key, const QVariant &value)
{
    const corvel::VirtualDataTableModel *model = m_grid->virtualModel();
    // Only the rows of the SQLite source itself (not a pivot of them) live in the database.
    if (!m_sqlite || model->provider() != m_sqlite)
        return;
    // The edit signal's row is the edited record's place among the loaded rows.
    const corvel::RowList &rows = model->rows();
    try {
        if (row < 0 || row >= rows.size())
            throw corvel::IndexError(tr("no loaded row %1").arg(row + 1));
        // The record's own id finds it in the table. The row number would not do, because sorting
        // and filtering change it.
        m_sqlite->setValue(rows.at(row).value(u"id"), key, value);
    } catch (const std::exception &error) {
        statusBar()->showMessage(
            tr("Saving the edit failed: %1").arg(QString::fromUtf8(error.what())), 10000);
    }
}

// The maximum is right only once the table has been laid out, so a caller that has just shown the
// window must let the event loop run first.
void GridWindow::scrollRight()
{
    QScrollBar *bar = m_grid->view()->horizontalScrollBar();
    bar->setValue(bar->maximum());
}

// This toggles, so it counts on the first group being open.
void GridWindow::collapseFirstGroup()
{
    guarded(tr("Collapsing"), [&] { m_grid->toggleGroup(0); });
}

void GridWindow::exportRows()
{
    QFileDialog dialog(this, tr("Export rows"), QStringLiteral("rows.csv"),
                       tr("CSV files (*.csv);;Excel workbooks (*.xlsx)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // The format follows the file name: a name typed without a suffix gets the chosen type's
    // (by the dialog itself, so that it also asks before replacing that file).
    dialog.setDefaultSuffix(demo::fileTypeSuffix(dialog.selectedNameFilter()));
    // filterSelected reports later changes only; the call above covers the type selected at the
    // start. Going from the CSV type to the Excel type changes the suffix here.
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
        dialog.setDefaultSuffix(demo::fileTypeSuffix(filter));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // A dialog of the platform may leave the suffix out all the same.
    exportTo(demo::exportFilePath(dialog.selectedFiles().constFirst(),
                                  dialog.selectedNameFilter()));
}

void GridWindow::exportTo(const QString &path)
{
    // guarded() has already shown the error when it returns false, so only success needs a message
    // here.
    if (guarded(tr("Export"), [&] { m_grid->exportTo(path); }))
        statusBar()->showMessage(tr("Exported to %1").arg(path), 5000);
}
