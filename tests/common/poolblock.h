// Keeps every thread of a thread pool busy until released, so that what the
// code under test queues there waits: a test can then change the world (a
// file on disk) between the queueing and the work.
#pragma once

#include <QSemaphore>
#include <QThreadPool>

namespace TestSupport {

class PoolBlock
{
public:
    explicit PoolBlock(QThreadPool *blocked = QThreadPool::globalInstance())
        : pool(blocked)
        , threads(blocked->maxThreadCount())
    {
        for (int i = 0; i < threads; ++i) {
            pool->start([this] {
                running.release();
                gate.acquire();
            });
        }
        running.acquire(threads);
    }
    ~PoolBlock() { release(); }
    PoolBlock(const PoolBlock &) = delete;
    PoolBlock &operator=(const PoolBlock &) = delete;

    void release()
    {
        gate.release(threads);
        threads = 0;
    }

private:
    QThreadPool *pool;
    QSemaphore running;
    QSemaphore gate;
    int threads = 0;
};

} // namespace TestSupport
