/*
 * Builds the window and turns user input into calls on one table model. Filter text, header clicks
 * and the grouping box lead to setFilter(), setSort() and setGrouping(); these run under a wait
 * cursor, and a caught exception becomes text in m_message. In the other direction, inserted rows
 * and model resets refresh the status line, while accepted and rejected edits write to m_message.
 * The grouping box follows what the model reports, so it falls back to "none" when isGrouped() is
 * false.
 */
#include "demowindow.h"

#include "corvel/datatable/grouping.h"
#include "corvel/datatable/rowwindows.h"
#include "corvel/values.h"
#include "dataset.h"
#include "demochecks.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

DemoWindow::DemoWindow(qint64 rowCount, QWidget *parent) : QWidget(parent)
{
    setWindowTitle(tr("Corvel demo"));

    auto provider = std::make_shared<corvel::ListDataProvider>(corvel::bench::makeDataset(rowCount));
    m_model = new corvel::VirtualDataTableModel(corvel::bench::datasetColumns(), provider, 200,
                                                this);

    m_filter = new QLineEdit(this);
    m_filter->setPlaceholderText(tr("Filter rows (any column contains)"));
    m_filter->setClearButtonEnabled(true);
    m_filterDelay = new QTimer(this);
    m_filterDelay->setSingleShot(true);
    m_filterDelay->setInterval(250);
    // start() on a running timer restarts it, so the filter runs once typing pauses: keys at 0,
    // 100 and 200 ms give one run at 450 ms.
    connect(m_filter, &QLineEdit::textChanged, m_filterDelay, qOverload<>(&QTimer::start));
    connect(m_filter, &QLineEdit::returnPressed, this, &DemoWindow::applyFilter);
    connect(m_filterDelay, &QTimer::timeout, this, &DemoWindow::applyFilter);

    m_view = new QTableView(this);
    m_view->setModel(m_model);
    m_view->setAlternatingRowColors(true);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->verticalHeader()->setDefaultSectionSize(22);
    // A header click pushes the sort down to the provider. The view's own sorting would call the
    // model's sort(), which can only log an error: the window sorts itself and shows the error.
    // Start without an indicator so that the provider's own order is shown first.
    QHeaderView *header = m_view->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    // Set before the connect below; otherwise this change would already call sortBy(), with column
    // -1.
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, &DemoWindow::sortBy);

    m_status = new QLabel(this);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, &DemoWindow::updateStatus);
    connect(m_model, &QAbstractItemModel::modelReset, this, &DemoWindow::updateStatus);

    // Grouping: a click on a group header row toggles its group.
    m_groupBy = new QComboBox(this);
    m_groupBy->addItem(tr("none"));
    m_groupBy->addItem(tr("city"));
    m_groupBy->addItem(tr("city, then kind"));
    // activated fires for a user's choice but not for setCurrentIndex(), so updateStatus() and
    // groupBy() can move the box without starting another grouping.
    connect(m_groupBy, &QComboBox::activated, this, &DemoWindow::onGroupChoice);
    connect(m_view, &QAbstractItemView::clicked, this, &DemoWindow::onCellClicked);

    // Editing: qty takes non-negative numbers, flag is a check box.
    m_model->setEditableColumns({QStringLiteral("qty"), QStringLiteral("flag")});
    m_model->setValidator(QStringLiteral("qty"), demo::validateQuantity);
    connect(m_model, &corvel::VirtualDataTableModel::validationFailed, this,
            &DemoWindow::showRejected);
    connect(m_model, &corvel::VirtualDataTableModel::cellEdited, this,
            [this](int row, const QString &key, const QVariant &oldValue, const QVariant &value) {
                // The three texts share one arg() call, so a "%4" inside a cell value is not taken
                // for a placeholder. The label is created further down, which works because
                // m_message is read when the signal arrives.
                m_message->setText(tr("Row %L1: %2 changed from %3 to %4")
                                       .arg(row + 1)
                                       .arg(key, corvel::textForm(oldValue),
                                            corvel::textForm(value)));
            });
    m_message = new QLabel(this);
    m_message->setStyleSheet(QStringLiteral("color: #b91c1c; font-weight: bold"));

    auto *top = new QHBoxLayout;
    top->addWidget(new QLabel(tr("Filter:"), this));
    top->addWidget(m_filter, 1);
    top->addWidget(new QLabel(tr("Group by:"), this));
    top->addWidget(m_groupBy);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_message);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_view, 1);
    layout->addLayout(bottom);
    resize(1100, 640);
    updateStatus();
}

void DemoWindow::applyFilter()
{
    // Enter can arrive while the delay is still running; without the stop the same filter would
    // run again on the timeout.
    m_filterDelay->stop();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_model->setFilter(m_filter->text());
    } catch (const std::exception &error) {
        m_message->setText(tr("Filtering failed: %1").arg(QString::fromUtf8(error.what())));
    }
    // Override cursors form a stack, so the one pushed above must be popped after success and
    // after a caught error alike.
    QApplication::restoreOverrideCursor();
}

void DemoWindow::sortBy(int column, Qt::SortOrder order)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        m_model->setSort(column, order);
    } catch (const std::exception &error) {
        m_message->setText(tr("Sorting failed: %1").arg(QString::fromUtf8(error.what())));
    }
    QApplication::restoreOverrideCursor();
}

void DemoWindow::updateStatus()
{
    QString text = tr("%L1 of %L2 rows loaded, %3 rows per window")
                       .arg(m_model->loadedRowCount())
                       .arg(m_model->totalRowCount())
                       .arg(m_model->chunkSize());
    if (m_model->isGrouped())
        text += tr("; grouped, %L1 outline rows").arg(m_model->rowCount());
    m_status->setText(text);
    // A sort or filter change shows the rows flat again.
    if (m_groupBy && !m_model->isGrouped() && m_groupBy->currentIndex() != 0)
        m_groupBy->setCurrentIndex(0);
}

void DemoWindow::groupBy(const QStringList &keys)
{
    QApplication::setOverrideCursor(Qt::WaitCursor);
    try {
        // Grouping covers the whole result, so every row is loaded first.
        if (!keys.isEmpty())
            m_model->fetchAll();
        m_model->setGrouping(keys, corvel::AggregateSpec{{QStringLiteral("qty"), "sum"},
                                                         {QStringLiteral("price"), "avg"}});
    } catch (const std::exception &error) {
        m_message->setText(tr("Grouping failed: %1").arg(QString::fromUtf8(error.what())));
    }
    QApplication::restoreOverrideCursor();
    // Group labels are shown in the first column: give them room while grouped.
    if (m_flatFirstColumnWidth < 0)
        m_flatFirstColumnWidth = m_view->columnWidth(0);
    // m_flatFirstColumnWidth is -1 until the first call stores the width found then; a later call
    // that ends flat restores that width.
    m_view->setColumnWidth(0, m_model->isGrouped() ? 260 : m_flatFirstColumnWidth);
    const int choice = keys.isEmpty() ? 0 : keys.size() == 1 ? 1 : 2;
    m_groupBy->setCurrentIndex(m_model->isGrouped() ? choice : 0);
    updateStatus();
}

void DemoWindow::onGroupChoice(int choice)
{
    // The order matches the entries of m_groupBy. value() answers an empty list for an index out
    // of range, which means flat, like entry 0.
    static const QList<QStringList> choices = {
        {}, {QStringLiteral("city")}, {QStringLiteral("city"), QStringLiteral("kind")}};
    groupBy(choices.value(choice));
}

void DemoWindow::collapseFirstGroup()
{
    if (m_model->isGrouped())
        m_model->toggleGroupRow(0);
}

void DemoWindow::onCellClicked(const QModelIndex &index)
{
    if (!m_model->isGrouped() || !index.isValid())
        return;
    // The group data is asked of column 0, so a click in another column of a header row works too;
    // rows without it are left alone.
    if (m_model->index(index.row(), 0).data(corvel::GroupRole).isValid())
        m_model->toggleGroupRow(index.row());
}

void DemoWindow::showRejected(int row, const QString &key, const QVariant &value,
                              const QString &message)
{
    // quotedRepr() keeps texts and numbers apart: abc typed into qty in the first row gives "Row
    // 1: qty = 'abc' rejected: qty must be a number".
    m_message->setText(tr("Row %L1: %2 = %3 rejected: %4")
                           .arg(row + 1)
                           .arg(key, corvel::quotedRepr(value), message));
}

void DemoWindow::commitNegativeQuantity()
{
    // Skips the group headers above the first data row: with two keys and open groups, rows 0 and
    // 1 are headers and row 2 is taken. If there is no data row, row ends at rowCount(), the index
    // below is invalid and nothing is edited.
    int row = 0;
    while (row < m_model->rowCount() && m_model->index(row, 0).data(corvel::GroupRole).isValid())
        ++row;
    const QModelIndex cell = m_model->index(row, 3);
    if (!cell.isValid())
        return;
    m_view->setCurrentIndex(cell);
    m_view->edit(cell);
    // indexWidget() answers the open editor of the cell. The cast gives null when no editor opened
    // or when it is not a line edit, a spin box for instance.
    auto *editor = qobject_cast<QLineEdit *>(m_view->indexWidget(cell));
    if (!editor)
        return;
    editor->setText(QStringLiteral("-5"));
    // What pressing Enter would do, without closing the editor, so the typed value stays visible.
    Q_EMIT m_view->itemDelegate()->commitData(editor);
}
