/*
 * Samples /proc/meminfo on a timer and turns available and total memory into one of three levels,
 * announcing only changes. Each tick runs sampleNow(), which reads the file, has parseMeminfo()
 * extract the byte counts and passes them to evaluate() along with the current level. That level
 * is part of the input because leaving a level takes more free memory than entering it did. A
 * level forced through the environment replaces the evaluated one, while the measured figures are
 * still recorded.
 */
#include "imaging/memorypressure.h"

#include <QLoggingCategory>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {
Q_LOGGING_CATEGORY(lcMemPressure, "tavolix.mempressure", QtInfoMsg)

constexpr qint64 kGiB = 1073741824LL;

// The value of one "Name:   123 kB" line in KiB, or -1 when absent or not a number.
qint64 meminfoField(const char *text, qsizetype length, const char *name)
{
    const qsizetype nameLength = qsizetype(std::strlen(name));
    qsizetype lineStart = 0;
    while (lineStart < length) {
        qsizetype lineEnd = lineStart;
        while (lineEnd < length && text[lineEnd] != '\n')
            ++lineEnd;
        // Requiring a line longer than the name keeps the colon test inside the line, and the
        // colon rules out longer names with the same beginning. Matching only at the line start
        // keeps "Cached" from finding "SwapCached".
        if (lineEnd - lineStart > nameLength && std::memcmp(text + lineStart, name, size_t(nameLength)) == 0
            && text[lineStart + nameLength] == ':') {
            qsizetype at = lineStart + nameLength + 1;
            while (at < lineEnd && (text[at] == ' ' || text[at] == '\t'))
                ++at;
            if (at >= lineEnd || text[at] < '0' || text[at] > '9')
                return -1;
            qint64 value = 0;
            while (at < lineEnd && text[at] >= '0' && text[at] <= '9') {
                // The limit leaves room for one more digit: up to it, value * 10 + 9 still fits
                // into 64 bits.
                if (value > (INT64_MAX - 9) / 10)
                    return -1;
                value = value * 10 + (text[at] - '0');
                ++at;
            }
            return value;
        }
        lineStart = lineEnd + 1;
    }
    return -1;
}

bool sampleLinux(qint64 &available, qint64 &total)
{
    const int fd = ::open("/proc/meminfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buffer[8192];
    qsizetype length = 0;
    // One read() may return only part of the file, so reading goes on until the end, an error or a
    // full buffer. The text gets no terminating zero; the parser relies on the length alone.
    while (length < qsizetype(sizeof(buffer))) {
        const ssize_t n = ::read(fd, buffer + length, sizeof(buffer) - size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        length += n;
    }
    ::close(fd);
    return MemoryPressure::parseMeminfo(buffer, length, available, total);
}

qint64 toMb(qint64 bytes)
{
    return bytes < 0 ? -1 : bytes >> 20;
}
} // namespace

MemoryPressure *MemoryPressure::instance()
{
    static MemoryPressure *monitor = new MemoryPressure; // lives until the process ends
    return monitor;
}

MemoryPressure::MemoryPressure()
{
    const QString forced = qEnvironmentVariable("TAVOLIX_MEM_PRESSURE").trimmed().toLower();
    if (!forced.isEmpty()) {
        const Level levels[] = {Normal, Low, Critical};
        for (Level candidate : levels) {
            // The names are compared with levelName(), so changing a string there also changes
            // which values the variable accepts.
            if (forced == QLatin1String(levelName(candidate))) {
                m_forced = true;
                m_forcedLevel = candidate;
            }
        }
        if (m_forced)
            qCInfo(lcMemPressure) << "level forced to" << levelName(m_forcedLevel) << "by TAVOLIX_MEM_PRESSURE";
        else
            qCWarning(lcMemPressure) << "ignoring TAVOLIX_MEM_PRESSURE =" << forced << "(expected normal|low|critical)";
    }
    m_timer.setTimerType(Qt::VeryCoarseTimer);
    m_timer.setInterval(2000);
    connect(&m_timer, &QTimer::timeout, this, &MemoryPressure::sampleNow);
    // Taking a sample here makes the level valid as soon as instance() returns, not one interval
    // later. A change signalled at this point reaches nobody, because no one can have connected
    // yet.
    sampleNow();
    m_timer.start();
}

const char *MemoryPressure::levelName(Level level)
{
    switch (level) {
    case Normal:
        return "normal";
    case Low:
        return "low";
    case Critical:
        return "critical";
    }
    return "?";
}

bool MemoryPressure::parseMeminfo(const char *text, qsizetype length, qint64 &available, qint64 &total)
{
    const qint64 totalKb = meminfoField(text, length, "MemTotal");
    qint64 availableKb = meminfoField(text, length, "MemAvailable");
    // Without MemAvailable the figure is estimated as free memory plus whichever of buffers and
    // cache are listed: 1000000 free and 200000 buffers without a cache line give 1200000 KiB. A
    // listed value of 0 is a real reading and does not lead here.
    if (availableKb < 0) {
        const qint64 freeKb = meminfoField(text, length, "MemFree");
        if (freeKb < 0)
            return false;
        availableKb = freeKb;
        const qint64 buffersKb = meminfoField(text, length, "Buffers");
        const qint64 cachedKb = meminfoField(text, length, "Cached");
        if (buffersKb >= 0)
            availableKb += buffersKb;
        if (cachedKb >= 0)
            availableKb += cachedKb;
    }
    if (totalKb <= 0)
        return false;
    total = totalKb * 1024;
    available = availableKb * 1024;
    return true;
}

MemoryPressure::Level MemoryPressure::evaluate(Level current, qint64 available, qint64 total) const
{
    // An unknown reading counts as Normal, even when the level was Critical before.
    if (available < 0 || total <= 0)
        return Normal;
    const double ratio = double(available) / double(total);
    if (ratio < 0.10 || available < kGiB)
        return Critical;
    // The gaps between entering and leaving stop the level from flickering near a limit. With 16
    // GiB in total, Critical starts below 1.6 GiB and ends above 1.92; Low starts below 3.2 and
    // ends above 4. At 3.5 GiB a Low level therefore stays Low and a Normal one stays Normal.
    if (current == Critical && !(available > kGiB + kGiB / 4 && ratio > 0.12))
        return Critical;
    if (current != Normal)
        return (available > 2 * kGiB + kGiB / 2 && ratio > 0.25) ? Normal : Low;
    // The absolute limit matters on small machines: 1.9 of 4 GiB is 47 percent, yet it counts as
    // Low.
    return (ratio < 0.20 || available < 2 * kGiB) ? Low : Normal;
}

void MemoryPressure::sampleNow()
{
    qint64 available = -1, total = -1;
    if (!sampleLinux(available, total))
        available = total = -1;
    m_lastAvailable = available;
    m_lastTotal = total;
    const Level next = m_forced ? m_forcedLevel : evaluate(m_level, available, total);
    if (next == m_level)
        return;
    const Level old = m_level;
    // Stored before the signal goes out, so a slot that triggers another sample is compared with
    // the new level and does not announce the same change again.
    m_level = next;
    qCInfo(lcMemPressure).nospace().noquote() << "memory pressure " << levelName(old) << " -> " << levelName(next)
                                              << ": available " << toMb(available) << " MB of " << toMb(total) << " MB";
    emit levelChanged(next);
}
