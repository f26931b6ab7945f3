#include "imaging/hugepages.h"

#include <gnu/libc-version.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr char kTunables[] = "GLIBC_TUNABLES";
constexpr char kHugePages[] = "glibc.malloc.hugetlb";

// The allocator asks for huge pages from glibc 2.35 on; older versions
// ignore the setting, so restarting would only cost time.
bool allocatorKnowsHugePages()
{
    int major = 0;
    int minor = 0;
    if (std::sscanf(gnu_get_libc_version(), "%d.%d", &major, &minor) != 2)
        return false;
    return major > 2 || (major == 2 && minor >= 35);
}

QByteArray readSmallFile(const char *path)
{
    QByteArray text;
    if (FILE *file = std::fopen(path, "re")) {
        char buffer[256];
        const size_t n = std::fread(buffer, 1, sizeof buffer, file);
        text = QByteArray(buffer, qsizetype(n)).trimmed();
        std::fclose(file);
    }
    return text;
}

} // namespace

namespace HugePages {

std::optional<QByteArray> tunablesWithHugePages(const QByteArray &thpMode, const QByteArray &current)
{
    // "always" gives huge pages without asking; "madvise" on request, which
    // is what the setting makes the allocator do.
    if (!thpMode.contains("[always]") && !thpMode.contains("[madvise]"))
        return std::nullopt;
    if (current.contains(kHugePages))
        return std::nullopt;
    QByteArray tunables = current;
    if (!tunables.isEmpty())
        tunables += ':';
    tunables += kHugePages;
    tunables += "=1";
    return tunables;
}

void restartWithHugePages(char *argv[])
{
    if (!argv || !argv[0] || !allocatorKnowsHugePages())
        return;
    const char *started = std::getenv(kTunables);
    const QByteArray current = started ? QByteArray(started) : QByteArray();
    const std::optional<QByteArray> tunables =
        tunablesWithHugePages(readSmallFile("/sys/kernel/mm/transparent_hugepage/enabled"), current);
    if (!tunables)
        return;
    if (::setenv(kTunables, tunables->constData(), 1) != 0)
        return;
    ::execv("/proc/self/exe", argv);
    // Not restarted: go on as started.
    if (started)
        ::setenv(kTunables, started, 1);
    else
        ::unsetenv(kTunables);
}

} // namespace HugePages
