// The test program held to one core beside two busy loops, as a program is
// on a loaded machine: it goes on working, a third of the time, while the X
// server's events come in, and reads a press, its moves and its release in
// one go. (A process merely stopped while the input is sent reads it all at
// once afterwards, with nothing else to do meanwhile: that does not show
// what a loaded machine does.) The X server and xdotool stay free.
#pragma once

#include <QDir>
#include <QProcess>
#include <QStringList>

#include <sched.h>
#include <sys/types.h>

#include <memory>
#include <vector>

namespace TestSupport {

class BusyCore
{
public:
    explicit BusyCore(int loopCount = 2)
        : wanted(loopCount)
    {
        if (sched_getaffinity(0, sizeof(before), &before) != 0)
            return;
        // The last core this process may use: ctest's other programs start
        // on the first ones.
        int core = -1;
        for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && core < 0; --cpu) {
            if (CPU_ISSET(cpu, &before))
                core = cpu;
        }
        if (core < 0)
            return;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        if (!setForAllThreads(one))
            return;
        pinned = true;
        for (int i = 0; i < wanted; ++i) {
            auto loop = std::make_unique<QProcess>();
            loop->start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("while :; do :; done")});
            if (!loop->waitForStarted(5000))
                continue;
            sched_setaffinity(pid_t(loop->processId()), sizeof(one), &one);
            loops.push_back(std::move(loop));
        }
    }
    ~BusyCore() { release(); }
    BusyCore(const BusyCore &) = delete;
    BusyCore &operator=(const BusyCore &) = delete;

    // Both loops run beside the program, which has the one core.
    bool holds() const { return pinned && int(loops.size()) == wanted; }

    void release()
    {
        for (const std::unique_ptr<QProcess> &loop : loops) {
            loop->kill();
            loop->waitForFinished(5000);
        }
        loops.clear();
        if (pinned)
            setForAllThreads(before);
        pinned = false;
    }

private:
    // Every thread of the process, those started before too (a thread takes
    // the affinity of the thread that starts it only when it starts).
    static bool setForAllThreads(const cpu_set_t &set)
    {
        const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        bool all = !tasks.isEmpty();
        for (const QString &task : tasks)
            all = sched_setaffinity(pid_t(task.toInt()), sizeof(set), &set) == 0 && all;
        return all;
    }

    int wanted = 2;
    cpu_set_t before;
    bool pinned = false;
    std::vector<std::unique_ptr<QProcess>> loops;
};

} // namespace TestSupport
