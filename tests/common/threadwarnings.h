// Qt's warnings that an object was used from a thread that does not own it: a
// child made for a parent in another thread (which then has no parent and is
// never freed), a timer started or stopped off its thread, an event sent
// across threads. Each is a fault of ours, however the test itself ends, so
// every test program and fuzz driver fails on them (the test main and the
// drivers' set-up watch for them).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <QtGlobal>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace TestSupport {

inline bool isThreadWarning(QStringView message)
{
    static constexpr QStringView kTexts[] = {
        u"Cannot create children for a parent that is in a different thread",
        u"Cannot set parent, new parent is in a different thread",
        u"Timers cannot be started from another thread",
        u"Timers cannot be stopped from another thread",
        u"Possibly trying to stop from a different thread", // a QBasicTimer's stop
        // Timers, socket notifiers and thread storage on a thread Qt did not start.
        u"only be used with threads started with QThread",
        // Said only by a debug build of Qt, which then stops; a release build
        // sends the event without a word.
        u"Cannot send events to objects owned by a different thread",
        u"Cannot send posted events for objects in another thread",
        u"Socket notifiers cannot be enabled or disabled from another thread",
        u"Cannot filter events for objects in a different thread",
        u"event filter cannot be in a different thread",
    };
    for (QStringView text : kTexts) {
        if (message.contains(text))
            return true;
    }
    return false;
}

// Counts the thread warnings of a process and passes every message on to the
// handler below it. Installed first under the test log's own handler (for what
// is said before the tests start and after they end), then again above it, so
// that a warning both shows in the log where it happened and is counted.
class ThreadWarnings
{
public:
    // Names the place the tests are at (the running test function), or null.
    using Place = const char *(*)();

    // Puts the counter on top of whatever handles messages now.
    static void watch(Place place = nullptr)
    {
        if (place)
            currentPlace = place;
        const QtMessageHandler previous = qInstallMessageHandler(handle);
        if (previous == handle)
            return;
        if (!lowest)
            lowest = previous;
        next.store(previous);
    }

    // Once a handler installed above the counter has put it back on top.
    static void handBelow() { next.store(lowest); }

    static int seen() { return count.load(); }

    // The exit status of a test program whose tests failed `failed` times: a
    // failure too when Qt warned of a thread, with the first warning named.
    static int verdict(int failed)
    {
        const int warnings = seen();
        if (warnings == 0)
            return failed;
        std::fprintf(stderr,
                     "FAIL!  : Qt warned %d time(s) of an object used from a thread that does not own it. "
                     "The first, in %s:\n%s\n",
                     warnings, firstKept.load() ? firstWhere : "?", firstKept.load() ? firstText : "?");
        std::fflush(stderr);
        return failed > 0 ? failed : 1;
    }

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // A handler below that hands the message back up (the test log does
        // when no log is open) is answered by the one below all of them.
        thread_local bool inside = false;
        if (inside) {
            lowest(type, context, message);
            return;
        }
        if (isThreadWarning(message) && count.fetch_add(1) == 0) {
            const char *place = currentPlace ? currentPlace() : nullptr;
            qstrncpy(firstWhere, place ? place : "the test program, outside its test functions", sizeof firstWhere);
            qstrncpy(firstText, message.toLocal8Bit().constData(), sizeof firstText);
            firstKept.store(true);
        }
        inside = true;
        next.load()(type, context, message);
        inside = false;
    }

    static inline Place currentPlace = nullptr;
    static inline QtMessageHandler lowest = nullptr;
    static inline std::atomic<QtMessageHandler> next = nullptr;
    static inline std::atomic<int> count = 0;
    static inline std::atomic<bool> firstKept = false;
    static inline char firstWhere[256] = {};
    static inline char firstText[1024] = {};
};

} // namespace TestSupport
