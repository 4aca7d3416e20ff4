#pragma once
// The test programs' main(): QtTest's run, then a wait until the threads the run started are gone.
// QtTest ends its watchdog thread at the end of the run and waits for the thread to finish, but
// not until the thread has exited: the thread then still frees its Qt thread data. The sanitizer
// build checks for leaks as the process exits, and could catch that data half freed. A thread is
// gone from /proc/self/task only once all of its exit work has run.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QTest>
#include <QThread>

namespace testsupport {

inline qsizetype runningThreads()
{
    return QDir(QStringLiteral("/proc/self/task"))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
        .size();
}

// Waits, for at most two seconds, until no more than count threads run.
inline void waitUntilThreadsAre(qsizetype count)
{
    const QDeadlineTimer deadline(2000);
    while (runningThreads() > count && !deadline.hasExpired())
        QThread::msleep(1);
}

template<typename Application, typename TestObject>
int runTests(int argc, char *argv[])
{
    const qsizetype threadsAtStart = runningThreads();
    int result = 0;
    {
        Application app(argc, argv);
        app.setAttribute(Qt::AA_Use96Dpi, true);
        TestObject tests;
        QTEST_SET_MAIN_SOURCE_PATH
        result = QTest::qExec(&tests, argc, argv);
    }
    waitUntilThreadsAre(threadsAtStart);
    return result;
}

} // namespace testsupport

// For tests of widgets: include <QApplication> before using it.
#define CORVEL_TEST_MAIN(TestObject)                                                               \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        return testsupport::runTests<QApplication, TestObject>(argc, argv);                        \
    }

#define CORVEL_TEST_GUILESS_MAIN(TestObject)                                                       \
    int main(int argc, char *argv[])                                                               \
    {                                                                                              \
        return testsupport::runTests<QCoreApplication, TestObject>(argc, argv);                    \
    }
