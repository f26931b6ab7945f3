/*
 * Rounds a buffer inward to whole pages and has madvise() fault them in, ignoring failure.
 */
#include "imaging/freshmemory.h"

#include <sys/mman.h>
#include <unistd.h>

void FreshMemory::populateForWriting(void *bytes, qsizetype size)
{
#ifdef MADV_POPULATE_WRITE
    static const quintptr page = quintptr(::sysconf(_SC_PAGESIZE));
    if (!bytes || size <= 0 || page == 0 || (page & (page - 1)) != 0)
        return;
    // With 4096-byte pages, a buffer from 100 to 9000 gives 4096 to 8192.
    const quintptr from = (quintptr(bytes) + page - 1) & ~(page - 1);
    const quintptr to = (quintptr(bytes) + quintptr(size)) & ~(page - 1);
    if (to > from)
        ::madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(bytes);
    Q_UNUSED(size);
#endif
}
