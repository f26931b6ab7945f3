/*
 * Derives a per-picture memory limit from the machine's physical memory, computes it once, and
 * tests picture dimensions against that cached value.
 */
#include "imaging/rambudget.h"

#include <QSize>

#include <unistd.h>

namespace {
constexpr qint64 kMinimumBudget = 1610612736; // 1.5 GiB

qint64 computeBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf() returns -1 when a value is unavailable.
    if (pages <= 0 || pageSize <= 0)
        return kMinimumBudget;
    const qint64 threeTimesPhysical = 3 * qint64(pages) * qint64(pageSize);
    // Still sixteen times the result: 8 GiB of RAM gives 24 GiB here, and 24 / 16 is just the 1.5
    // GiB minimum.
    if (threeTimesPhysical < 0x600000010LL)
        return kMinimumBudget;
    return threeTimesPhysical >> 4;
}
} // namespace

qint64 maxInRamSourceBytes()
{
    static const qint64 budget = computeBudget();
    return budget;
}

int maxInRamSourceMiB()
{
    return int(qMin<qint64>(maxInRamSourceBytes() / (1024 * 1024), INT_MAX));
}

bool imageWithinRamBudget(const QSize &size, int frames)
{
    if (size.width() <= 0 || size.height() <= 0)
        return true;
    const qint64 frameCount = qMax(1, frames);
    const qint64 pixels = qint64(size.width()) * qint64(size.height());
    // width and height are ints, so pixels < 2^62; guard the multiplication by the frame count.
    if (pixels > maxInRamSourceBytes() / 4 / frameCount + 1)
        return false;
    // Past the guard the product exceeds the budget by at most 4 bytes per frame, so it cannot
    // overflow.
    return pixels * frameCount * 4 <= maxInRamSourceBytes();
}
