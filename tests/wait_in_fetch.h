#pragma once
// Waits in a local event loop, as a provider over a network service does inside fetch(), and runs
// change while it waits.

#include <QEventLoop>
#include <QTimer>
#include <functional>

namespace testsupport {

inline void waitWhile(const std::function<void()> &change)
{
    QEventLoop loop;
    QTimer::singleShot(0, &loop, [&] {
        change();
        loop.quit();
    });
    loop.exec();
}

} // namespace testsupport
