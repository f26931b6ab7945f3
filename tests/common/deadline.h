// How long a test waits for a state before it calls the wait failed. A
// passing test never waits that long: the bound only has to be far beyond
// what the state takes, and on a busy machine (a build beside the tests,
// other programs drawing) everything takes several times longer than on a
// quiet one. So a bound is given as the time that is ample on a quiet
// machine and stretched here by how busy this machine is.
#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <sched.h>

namespace TestSupport {

// How many tasks can run right now, by the kernel's count; 0 when unknown.
inline double runnableNow()
{
    std::FILE *file = std::fopen("/proc/loadavg", "r");
    if (!file)
        return 0.0;
    double averages[3] = {};
    int running = 0;
    const int read = std::fscanf(file, "%lf %lf %lf %d/", &averages[0], &averages[1], &averages[2], &running);
    std::fclose(file);
    return read == 4 ? double(running) : 0.0;
}

// The stretch: TAVOLIX_TEST_TIME_FACTOR when set (a slow or instrumented
// build), else the runnable work per core this process may run on, at least
// 1 and at most 10: the load average of the last minute, or the work that
// can run right now when there is more of it (a build just started: the
// average follows a sudden load only over the next minute, while the wait
// has to last through it now). It is read anew for each bound, as the load
// changes through a run.
inline double timeFactor()
{
    bool ok = false;
    const double forced = qEnvironmentVariable("TAVOLIX_TEST_TIME_FACTOR").toDouble(&ok);
    if (ok && forced > 0)
        return forced;
    double load[1] = {0.0};
    if (getloadavg(load, 1) < 1)
        load[0] = 0.0;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return std::clamp(std::max(load[0], runnableNow()) / std::max(1, usable), 1.0, 10.0);
}

// A bound of `quietMs` milliseconds on a quiet machine, stretched for this one.
inline int deadline(int quietMs)
{
    return int(std::lround(quietMs * timeFactor()));
}

} // namespace TestSupport
