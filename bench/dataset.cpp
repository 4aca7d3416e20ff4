/*
 * Generates the deterministic rows that the benchmarks share, and gives them row-count parsing,
 * process memory readings and result printing. Every cell is computed from the row index alone, so
 * equal counts give equal data. The key list, the column list and the values of each record are
 * written separately and must keep the same order.
 */
#include "dataset.h"

#include <QFile>
#include <QVector>
#include <unistd.h>

namespace corvel::bench {

const QStringList &datasetKeys()
{
    static const QStringList keys = {"id",   "city", "kind",  "qty",   "price",
                                     "flag", "name", "day",   "score", "note"};
    return keys;
}

// Benchmarks address these columns by position, such as 3 for qty and 4 for price, so reordering
// them changes what is measured.
QList<norvane::ColumnDefinition> datasetColumns()
{
    const QString number = QStringLiteral("number");
    return {
        {QStringLiteral("id"), QStringLiteral("Id"), number},
        {QStringLiteral("city"), QStringLiteral("City")},
        {QStringLiteral("kind"), QStringLiteral("Kind")},
        {QStringLiteral("qty"), QStringLiteral("Qty"), number},
        {QStringLiteral("price"), QStringLiteral("Price"), number},
        {QStringLiteral("flag"), QStringLiteral("Flag"), QStringLiteral("bool")},
        {QStringLiteral("name"), QStringLiteral("Name")},
        {QStringLiteral("day"), QStringLiteral("Day"), number},
        {QStringLiteral("score"), QStringLiteral("Score"), number},
        {QStringLiteral("note"), QStringLiteral("Note")},
    };
}

namespace {
// Each distinct text is made once and shared by every row that holds it (QString is implicitly
// shared), as a real source of repeated values would.
QVector<QVariant> prefixedTexts(const QString &prefix, int count)
{
    QVector<QVariant> texts;
    texts.reserve(count);
    for (int i = 0; i < count; ++i)
        texts.append(QVariant(prefix + QString::number(i)));
    return texts;
}
} // namespace

RowList makeDataset(qint64 count)
{
    const RecordKeys keys(datasetKeys());
    const QVector<QVariant> cities = prefixedTexts(QStringLiteral("city"), 1000);
    const QVector<QVariant> names = prefixedTexts(QStringLiteral("name"), 100000);
    const QVector<QVariant> notes = prefixedTexts(QStringLiteral("n"), 50);
    const QVector<QVariant> kinds = {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                                     QStringLiteral("d")};
    RowList rows;
    rows.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        // The multipliers 7919 and 104729 share no factor with 1000 and 100000, so any 1000
        // consecutive rows visit every city once, in scattered order. Row 1 gets city919, kind b,
        // qty 31, price 4.25, name4729 and score -487. As 4 divides 1000, each city occurs with
        // one kind only.
        rows.append(RowRecord(keys, {QVariant(i), cities[i * 7919 % 1000], kinds[i % 4],
                                     QVariant(qint64(i * 31 % 97)),
                                     QVariant(double(i * 17 % 1000) / 4.0), QVariant(i % 3 == 0),
                                     names[i * 104729 % 100000], QVariant(qint64(i % 365)),
                                     QVariant(qint64(i * 13 % 1001) - 500), notes[i % 50]}));
    }
    return rows;
}

qint64 rowCountArgument(int argc, char **argv, qint64 fallback)
{
    if (argc > 1) {
        bool ok = false;
        const qint64 n = QByteArray(argv[1]).toLongLong(&ok);
        // Text that is not a number, zero and negative counts all end in the fallback.
        if (ok && n > 0)
            return n;
    }
    return fallback;
}

static qint64 statusField(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray prefix(field);
    for (const QByteArray &line : status.readAll().split('\n')) {
        // The kernel gives these sizes in kB: "VmRSS:  2048 kB" is cut to "2048" and returned as
        // 2097152 bytes. An absent field gives 0.
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
    }
    return 0;
}

qint64 residentBytes() { return statusField("VmRSS:"); }
qint64 peakResidentBytes() { return statusField("VmHWM:"); }

void report(const char *name, double value, const char *unit)
{
    std::printf("%s: %.6g %s\n", name, value, unit);
    // Flushed at once so that results already printed survive a later abort when stdout is a pipe.
    std::fflush(stdout);
}

} // namespace corvel::bench
