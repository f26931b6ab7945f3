#include "imaging/hugepages.h"

#include <gnu/libc-version.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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

// Whether /proc/self/exe is the file this code was loaded from. Started
// through a launcher (valgrind, the dynamic loader run by hand, an emulator)
// it is the launcher instead, and restarting it would run the launcher
// without its own arguments: the program would never start. Valgrind even
// answers readlink() with the program's name, so the file's identity is
// compared: the device and inode of /proc/self/exe against those of the
// mapping that holds this function.
bool runningFromOwnExecutable()
{
    struct stat exe = {};
    if (::stat("/proc/self/exe", &exe) != 0)
        return false;
    FILE *maps = std::fopen("/proc/self/maps", "re");
    if (!maps)
        return false;
    const auto here = reinterpret_cast<std::uintptr_t>(&runningFromOwnExecutable);
    bool same = false;
    char line[4096];
    while (std::fgets(line, sizeof line, maps)) {
        std::uintptr_t from = 0;
        std::uintptr_t to = 0;
        unsigned devMajor = 0;
        unsigned devMinor = 0;
        std::uint64_t inode = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %" SCNu64, &from, &to, &devMajor, &devMinor,
                        &inode)
            != 5)
            continue;
        if (here < from || here >= to)
            continue;
        same = inode != 0 && inode == std::uint64_t(exe.st_ino) && devMajor == major(exe.st_dev)
               && devMinor == minor(exe.st_dev);
        break;
    }
    std::fclose(maps);
    return same;
}

// The feature bits of every memory balloon device of the system (virtual
// machines), one string of '0' and '1' per device, lowest bit first.
QList<QByteArray> balloonFeatures()
{
    QList<QByteArray> features;
    const char *const root = "/sys/bus/virtio/drivers/virtio_balloon";
    DIR *dir = ::opendir(root);
    if (!dir)
        return features;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, "virtio", 6) != 0)
            continue;
        const QByteArray path = QByteArray(root) + '/' + entry->d_name + "/features";
        features.append(readSmallFile(path.constData()));
    }
    ::closedir(dir);
    return features;
}

} // namespace

namespace HugePages {

bool hostTakesBackFreeMemory(const QList<QByteArray> &balloonFeatures)
{
    // Free page reporting is feature bit 5 of a balloon device.
    constexpr qsizetype kFreePageReporting = 5;
    for (const QByteArray &bits : balloonFeatures) {
        if (bits.size() > kFreePageReporting && bits.at(kFreePageReporting) == '1')
            return true;
    }
    return false;
}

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
    if (!tunables || hostTakesBackFreeMemory(balloonFeatures()) || !runningFromOwnExecutable())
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
