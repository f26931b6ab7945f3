// Started by the huge-page test, directly or through a launcher: tries the
// huge-page restart as the program does first thing, then says that it runs
// and with which allocator settings.
#include "imaging/hugepages.h"

#include <cstdio>
#include <cstdlib>

int main(int, char *argv[])
{
    HugePages::restartWithHugePages(argv);
    const char *tunables = std::getenv("GLIBC_TUNABLES");
    std::printf("running [%s]\n", tunables ? tunables : "");
    return 0;
}
