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
#include <cstdlib>

#include <sched.h>

namespace TestSupport {

// The stretch: TAVOLIX_TEST_TIME_FACTOR when set (a slow or instrumented
// build), else the runnable work per core this process may run on, from the
// load average of the last minute, at least 1 and at most 10. It is read
// anew for each bound, as the load changes through a run.
inline double timeFactor()
{
    bool ok = false;
    const double forced = qEnvironmentVariable("TAVOLIX_TEST_TIME_FACTOR").toDouble(&ok);
    if (ok && forced > 0)
        return forced;
    double load[1] = {0.0};
    if (getloadavg(load, 1) < 1)
        return 1.0;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int usable = sched_getaffinity(0, sizeof(cores), &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return std::clamp(load[0] / std::max(1, usable), 1.0, 10.0);
}

// A bound of `quietMs` milliseconds on a quiet machine, stretched for this one.
inline int deadline(int quietMs)
{
    return int(std::lround(quietMs * timeFactor()));
}

} // namespace TestSupport
