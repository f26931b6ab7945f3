#include "imaging/rambudget.h"

#include <unistd.h>

namespace {
constexpr qint64 kMinimumBudget = 1610612736; // 1.5 GiB

qint64 computeBudget()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return kMinimumBudget;
    const qint64 threeTimesPhysical = 3 * qint64(pages) * qint64(pageSize);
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
