#pragma once
// DemoGrid: the grid widget as the demo shows it. A sort started by a header click has no caller
// to hand its error to (the widget logs it on the "corvel" category), so this override of the
// widget's virtual sortBy(), which the header click goes through, also announces the failure
// with sortFailed() before passing the error on.

#include "corvel/datatable/gridfront.h"

class DemoGrid : public QNorvaneDataTableCorvel
{
    Q_OBJECT

public:
    using QNorvaneDataTableCorvel::QNorvaneDataTableCorvel;

    void sortBy(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

Q_SIGNALS:
    void sortFailed(const QString &message);
};
