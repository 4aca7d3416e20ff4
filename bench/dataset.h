#pragma once
// The benchmark data set: N generated rows with ten columns, the same in every benchmark, in the
// peer programs (bench/peers) and in the demo.

#include "corvel/rowrecord.h"
#include "norvane/columndefinition.h"

#include <QStringList>
#include <chrono>
#include <cstdio>

namespace corvel::bench {

// id, city, kind, qty, price, flag, name, day, score, note.
const QStringList &datasetKeys();
// The columns of the data set with their titles ("Id", "City", ...) and types.
QList<norvane::ColumnDefinition> datasetColumns();
// Row i: id = i; city = "city" + (i*7919 % 1000); kind = "abcd"[i % 4]; qty = i*31 % 97;
// price = (i*17 % 1000) / 4.0; flag = i % 3 == 0; name = "name" + (i*104729 % 100000);
// day = i % 365; score = (i*13 % 1001) - 500; note = "n" + (i % 50).
RowList makeDataset(qint64 count);

// The first argument as a row count, or fallback.
qint64 rowCountArgument(int argc, char **argv, qint64 fallback = 1000000);

// Resident memory of this process, in bytes (from /proc/self/statm).
qint64 residentBytes();
// Peak resident memory of this process, in bytes (VmHWM).
qint64 peakResidentBytes();

// Prints "name: value unit" on its own line.
void report(const char *name, double value, const char *unit);

class Stopwatch
{
public:
    Stopwatch() : m_start(std::chrono::steady_clock::now()) {}
    double seconds() const
    {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - m_start).count();
    }
    double milliseconds() const { return seconds() * 1000.0; }
    void restart() { m_start = std::chrono::steady_clock::now(); }

private:
    std::chrono::steady_clock::time_point m_start;
};

} // namespace corvel::bench
