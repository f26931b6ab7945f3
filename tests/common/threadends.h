// Ends worker threads the way a program's idle threads end, so a test can use
// what they handed back after they are gone: a thread's own state (its font
// cache, which text layouts made there point into) goes with the thread.
#pragma once

#include "common/deadline.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QMutex>
#include <QMutexLocker>
#include <QSemaphore>
#include <QSet>
#include <QString>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <memory>
#include <unistd.h>
#include <utility>

namespace TestSupport {

// The kernel ids of the process's threads that exist now.
inline QSet<QString> liveThreadIds()
{
    const QStringList ids = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    return QSet<QString>(ids.begin(), ids.end());
}

// The kernel ids of every thread `pool` holds: one task on each of them at
// once (a pool hands work to its idle threads first).
inline QSet<QString> poolThreadIds(QThreadPool *pool)
{
    struct Shared
    {
        QSemaphore running;
        QSemaphore gate;
        QSet<QString> ids;
        QMutex mutex;
    };
    auto shared = std::make_shared<Shared>();
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        pool->start([shared] {
            {
                QMutexLocker lock(&shared->mutex);
                shared->ids.insert(QString::number(gettid()));
            }
            shared->running.release();
            shared->gate.acquire();
        });
    }
    shared->running.acquire(threads);
    shared->gate.release(threads);
    QMutexLocker lock(&shared->mutex);
    return shared->ids;
}

// Lets every thread of `pool` end as an idle one ends once its expiry time
// has passed (made short here), and waits until the threads are really gone
// from the process. False when one is still there after the wait.
inline bool endPoolThreads(QThreadPool *pool, int timeoutMs = 30000)
{
    const int expiry = pool->expiryTimeout();
    pool->setExpiryTimeout(1);
    const QSet<QString> ids = poolThreadIds(pool);
    const int limit = TestSupport::deadline(timeoutMs);
    pool->waitForDone(limit);
    const QDeadlineTimer deadline(limit);
    bool gone = false;
    while (!(gone = !liveThreadIds().intersects(ids)) && !deadline.hasExpired())
        QTest::qWait(10);
    pool->setExpiryTimeout(expiry);
    return gone;
}

// Runs `work` on a thread of its own and returns once that thread has ended.
template<typename Work>
void runOnEndedThread(Work &&work)
{
    std::unique_ptr<QThread> thread(QThread::create(std::forward<Work>(work)));
    thread->start();
    thread->wait();
}

} // namespace TestSupport
