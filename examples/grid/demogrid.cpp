/*
 * Runs the base grid's sort and reports a std::exception as text before rethrowing it.
 */
#include "demogrid.h"

#include <exception>

void DemoGrid::sortBy(int column, Qt::SortOrder order)
{
    try {
        QNorvaneDataTableCorvel::sortBy(column, order);
    } catch (const std::exception &error) {
        Q_EMIT sortFailed(QString::fromUtf8(error.what()));
        throw;
    }
}
