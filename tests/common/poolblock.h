// Keeps every thread of a thread pool busy until released, so that what the
// code under test queues there waits: a test can then change the world (a
// file on disk) between the queueing and the work.
#pragma once

#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace TestSupport {

class PoolBlock
{
public:
    explicit PoolBlock(QThreadPool *pool = QThreadPool::globalInstance())
        : threads(pool->maxThreadCount())
    {
        // The blockers share the semaphores: a released blocker may still be
        // leaving them when this object is gone.
        for (int i = 0; i < threads; ++i) {
            pool->start([gates = gates] {
                gates->running.release();
                gates->gate.acquire();
            });
        }
        gates->running.acquire(threads);
    }
    ~PoolBlock() { release(); }
    PoolBlock(const PoolBlock &) = delete;
    PoolBlock &operator=(const PoolBlock &) = delete;

    void release()
    {
        gates->gate.release(threads);
        threads = 0;
    }

private:
    struct Gates
    {
        QSemaphore running;
        QSemaphore gate;
    };
    std::shared_ptr<Gates> gates = std::make_shared<Gates>();
    int threads = 0;
};

} // namespace TestSupport
