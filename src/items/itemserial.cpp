/*
 * Hands out process-wide serials starting at 1, from any thread.
 */
#include "items/itemserial.h"

#include <atomic>

quint64 nextItemSerial()
{
    static std::atomic<quint64> counter{0};
    return counter.fetch_add(1, std::memory_order_relaxed) + 1;
}
