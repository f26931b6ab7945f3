// Holds the source cache's restores on their workers until released, so that
// a board can be looked at and used, and an edit kept waiting, while its
// pixels are on the way for as long as a case needs.
#pragma once

#include "imaging/sourcecache.h"

#include <QSemaphore>

#include <memory>

namespace TestSupport {

class RestoreGate
{
public:
    RestoreGate()
    {
        SourceCache::setRestoreWrapperForTesting([gate = gate] {
            gate->acquire();
            gate->release();
        });
    }
    ~RestoreGate() { release(); }
    RestoreGate(const RestoreGate &) = delete;
    RestoreGate &operator=(const RestoreGate &) = delete;

    void release()
    {
        if (released)
            return;
        released = true;
        SourceCache::setRestoreWrapperForTesting({});
        gate->release();
    }

private:
    std::shared_ptr<QSemaphore> gate = std::make_shared<QSemaphore>(0);
    bool released = false;
};

} // namespace TestSupport
