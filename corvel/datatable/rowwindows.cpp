#include "corvel/datatable/rowwindows.h"

#include "corvel/datatable/grouping.h"
#include "corvel/logging.h"

#include <QPointer>
#include <algorithm>

namespace corvel {

namespace {

// Sets a flag for the lifetime of the guard, also when an exception leaves the scope.
class BusyGuard
{
public:
    explicit BusyGuard(bool &flag) : m_flag(flag), m_previous(flag) { m_flag = true; }
    ~BusyGuard() { m_flag = m_previous; }
    BusyGuard(const BusyGuard &) = delete;
    BusyGuard &operator=(const BusyGuard &) = delete;

private:
    bool &m_flag;
    bool m_previous;
};

} // namespace

VirtualDataTableModel::VirtualDataTableModel(const QList<norvane::ColumnDefinition> &columns,
                                             std::shared_ptr<DataProvider> provider,
                                             qint64 chunkSize, QObject *parent)
    : QNorvaneDataTableModel(columns, RowList(), parent),
      _chunk(std::max<qint64>(chunkSize, 1)),
      _groupBg(QStringLiteral("#f1f5f9")),
      _groupFg(QStringLiteral("#0f172a"))
{
    if (provider)
        setProvider(std::move(provider));
}

VirtualDataTableModel::VirtualDataTableModel(qint64 chunkSize, QObject *parent)
    : VirtualDataTableModel({}, nullptr, chunkSize, parent)
{
}

VirtualDataTableModel::~VirtualDataTableModel() = default;

int VirtualDataTableModel::rowCount(const QModelIndex &parent) const
{
    if (parent.isValid())
        return 0;
    if (_engine)
        return _groupedRowCount();
    return QNorvaneDataTableModel::rowCount(parent);
}

void VirtualDataTableModel::setColumns(const ColumnList &columns)
{
    // A view that asks for rows while the reset is announced would insert them before the later
    // listeners have seen the reset.
    const BusyGuard busy(_busy);
    QNorvaneDataTableModel::setColumns(columns);
}

void VirtualDataTableModel::setProvider(std::shared_ptr<DataProvider> provider)
{
    _provider = std::move(provider);
    _reset();
}

std::shared_ptr<DataProvider> VirtualDataTableModel::provider() const
{
    return _provider;
}

void VirtualDataTableModel::_reset()
{
    const BusyGuard busy(_busy);
    const quint64 generation = ++_resetGeneration;
    // A reset made while an outer one waits for the provider's total joins the outer bracket:
    // views never see a reset begin inside another.
    const bool outermost = !_resetOpen;
    const auto closeBracket = [this, outermost] {
        if (!outermost)
            return;
        _resetOpen = false;
        endResetModel();
    };
    // The engine is dropped inside the bracket, so that no observer sees the row count change
    // outside a reset.
    if (outermost) {
        beginResetModel();
        _resetOpen = true;
    }
    _engine.reset();
    _rows = RowList();
    Total total;
    if (_provider) {
        // Keep the provider alive even if it replaces itself while answering.
        const std::shared_ptr<DataProvider> provider = _provider;
        // A copy: the member may change while the provider is still answering.
        const QString filter = _filter;
        try {
            total = provider->totalRowCount(filter);
        } catch (...) {
            // Never leave the proxy and the views inside an unfinished reset; the total and the
            // end flag keep their previous values.
            closeBracket();
            throw;
        }
    }
    // A reset made while the provider was answering has stored the current total already.
    if (generation == _resetGeneration) {
        _total = total;
        _exhausted = !_provider;
    }
    closeBracket();
}

void VirtualDataTableModel::setSort(std::optional<int> column, Qt::SortOrder order)
{
    if (!column || *column < 0 || *column >= _columns.size())
        _sort = std::nullopt;
    else
        _sort = SortKey{_columns.at(*column).key, order == Qt::AscendingOrder};
    _reset();
    if (canFetchMore())
        fetchNextWindow();
}

void VirtualDataTableModel::setFilter(const QString &text)
{
    _filter = text.isEmpty() ? QString() : text;
    _reset();
    if (canFetchMore())
        fetchNextWindow();
}

void VirtualDataTableModel::sort(int column, Qt::SortOrder order)
{
    try {
        setSort(column, order);
    } catch (const std::exception &error) {
        qCWarning(lcCorvel, "sorting by column %d failed: %s", column, error.what());
    } catch (...) {
        qCWarning(lcCorvel, "sorting by column %d failed", column);
    }
}

qint64 VirtualDataTableModel::totalRowCount() const
{
    return _total ? *_total : qint64(_rows.size());
}

qint64 VirtualDataTableModel::loadedRowCount() const
{
    return _rows.size();
}

bool VirtualDataTableModel::canFetchMore(const QModelIndex &parent) const
{
    if (_engine || parent.isValid() || !_provider || _exhausted || _busy)
        return false;
    if (!_total)
        return true;
    return _rows.size() < *_total;
}

void VirtualDataTableModel::fetchMore(const QModelIndex &parent)
{
    try {
        fetchNextWindow(parent);
    } catch (const std::exception &error) {
        qCWarning(lcCorvel, "fetching the rows from %lld failed: %s",
                  qint64(_rows.size()), error.what());
    } catch (...) {
        qCWarning(lcCorvel, "fetching the rows from %lld failed", qint64(_rows.size()));
    }
}

void VirtualDataTableModel::fetchNextWindow(const QModelIndex &parent)
{
    // Repeats only when a reset came while the provider was answering: the stale window is
    // dropped and the first window of the current result is asked for instead.
    while (canFetchMore(parent)) {
        const BusyGuard busy(_busy);
        const quint64 generation = _resetGeneration;
        const qint64 offset = _rows.size();
        const std::shared_ptr<DataProvider> provider = _provider;
        // Copies: the members may change while the provider is still answering.
        const SortSpec sort = _sort;
        const QString filter = _filter;
        RowList window;
        // Asked before any bracket opens: a failure leaves the rows as they were.
        try {
            window = provider->fetch(offset, _chunk, sort, filter);
        } catch (...) {
            if (generation == _resetGeneration)
                throw;
            continue; // the failure of a result that is gone
        }
        if (generation != _resetGeneration)
            continue;
        if (window.isEmpty()) {
            _exhausted = true;
            return;
        }
        beginInsertRows(QModelIndex(), int(offset), int(offset + window.size() - 1));
        _rows.append(std::move(window));
        endInsertRows();
        // A listener may have reset the model meanwhile; the reset has set the end flag then.
        if (generation == _resetGeneration && _total && _rows.size() >= *_total)
            _exhausted = true;
        return;
    }
}

void VirtualDataTableModel::fetchAll(std::optional<qint64> cap)
{
    while (canFetchMore()) {
        fetchNextWindow();
        if (cap && _rows.size() >= *cap)
            break;
    }
}

namespace {

// The state of one iterAllRows() sequence; it decides between the loaded rows and the provider
// when the first row is asked for.
struct AllRowsCursor
{
    QPointer<VirtualDataTableModel> model;
    std::optional<qint64> chunk;
    bool started = false;
    bool finished = false;
    bool fromProvider = false;
    // The result being read, taken at the first row.
    std::shared_ptr<DataProvider> provider;
    SortSpec sort;
    QString filter;
    qint64 size = 0;
    qint64 offset = 0;
    RowList window; // the loaded rows, or the current window of the provider
    qsizetype position = 0;
};

} // namespace

RowStream VirtualDataTableModel::iterAllRows(std::optional<qint64> chunk)
{
    auto cursor = std::make_shared<AllRowsCursor>();
    cursor->model = this;
    cursor->chunk = chunk;
    return RowStream([cursor]() -> std::optional<RowRecord> {
        AllRowsCursor &c = *cursor;
        const auto finish = [&c] {
            c.finished = true;
            c.window = RowList();
            c.provider.reset();
        };
        if (c.finished)
            return std::nullopt;
        if (!c.started) {
            c.started = true;
            if (!c.model) {
                finish();
                return std::nullopt;
            }
            if (!c.model->_provider) {
                c.window = c.model->_rows; // shares the list as it is now
            } else {
                c.fromProvider = true;
                c.provider = c.model->_provider;
                c.sort = c.model->_sort;
                c.filter = c.model->_filter;
                c.size = (c.chunk && *c.chunk != 0) ? *c.chunk : c.model->_chunk;
            }
        }
        while (c.position >= c.window.size()) {
            // A model that is gone, or whose provider was removed mid-way, ends the sequence.
            if (!c.fromProvider || !c.model || !c.model->_provider) {
                finish();
                return std::nullopt;
            }
            // The next window of the result the sequence started on: an export holds the rows
            // of one result even when the view is re-sorted or re-filtered meanwhile.
            const std::shared_ptr<DataProvider> provider = c.provider;
            RowList next;
            try {
                next = provider->fetch(c.offset, c.size, c.sort, c.filter);
            } catch (...) {
                finish();
                throw;
            }
            if (next.isEmpty()) {
                finish();
                return std::nullopt;
            }
            c.offset += next.size();
            c.window = std::move(next);
            c.position = 0;
        }
        return c.window.at(c.position++);
    });
}

} // namespace corvel
