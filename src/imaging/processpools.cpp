#include "imaging/processpools.h"

#include <QCoreApplication>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

namespace ProcessPools {

namespace {

struct Shape
{
    const char *name;
    int (*threads)(int ideal);
};

// In the order of the enum.
constexpr std::array<Shape, 7> kShapes = {{
    // As many as the machine runs at once, at least two.
    {"bornColdDecode", [](int ideal) { return std::max(2, ideal); }},
    // Its tasks wait for nothing but the global pool (Qt's image conversions),
    // which in turn never waits for them.
    {"fragmentEncode", [](int ideal) { return std::max(2, ideal); }},
    // One thread short of the cores: the painter's own helpers run on the
    // global pool and must not wait behind the records while the window draws.
    {"recordReading", [](int ideal) { return std::max(1, ideal - 1); }},
    {"cellReading", [](int ideal) { return std::max(1, ideal - 1); }},
    // Its tasks wait for nothing but the global pool, which never waits for them.
    {"outsideDecode", [](int ideal) { return std::clamp(ideal, 1, 2); }},
    // Two threads: enough to keep ahead of a load's decoding, few enough to
    // leave the cores to it.
    {"atlasThumbs", [](int ideal) { return std::clamp(ideal, 1, 2); }},
    // The thumbnails not made ahead and the writes into pages held in this
    // process's memory (also the pages' first touch, dear on some machines).
    {"atlasWrites", [](int ideal) { return std::clamp(ideal / 2, 1, 4); }},
}};

// Written on the application's thread only: when it makes the pools, and when
// they go with it. Workers read them, after the tasks they run were started.
std::array<std::atomic<QThreadPool *>, kShapes.size()> made{};

bool onApplicationThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace

void create()
{
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || !onApplicationThread())
        qFatal("ProcessPools::create: called without an application object or off its thread");
    const int ideal = QThread::idealThreadCount();
    for (std::size_t i = 0; i < kShapes.size(); ++i) {
        if (made[i].load(std::memory_order_acquire))
            continue;
        auto *pool = new QThreadPool(app);
        pool->setObjectName(QLatin1String(kShapes[i].name));
        pool->setMaxThreadCount(kShapes[i].threads(ideal));
        // A later application object makes its own.
        QObject::connect(pool, &QObject::destroyed, [i] { made[i].store(nullptr, std::memory_order_release); });
        made[i].store(pool, std::memory_order_release);
    }
}

QThreadPool *pool(Pool which)
{
    const auto i = static_cast<std::size_t>(which);
    if (QThreadPool *pool = made[i].load(std::memory_order_acquire))
        return pool;
    if (!onApplicationThread())
        qFatal("ProcessPools: the pool \"%s\" was asked for before the application object made it, off its thread",
               kShapes[i].name);
    create();
    return made[i].load(std::memory_order_acquire);
}

} // namespace ProcessPools

namespace {

void makeProcessPools()
{
    ProcessPools::create();
}

} // namespace

// Made with the application object, in its constructor, before anything can
// ask for them from a worker.
Q_COREAPP_STARTUP_FUNCTION(makeProcessPools)
