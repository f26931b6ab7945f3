// How soon a window answers keys while it works, measured from outside its
// event loop: a thread of the benchmark sends a key through the X server's
// test extension (as a keyboard would) every few milliseconds, and the
// window's application notes when each one reaches it; the key is taken
// away before anything else sees it. The delay of each key is the time from
// its sending to its arrival. Alongside, a 1 ms timer finds the longest
// stretch the event loop did not turn, with the GUI thread's CPU time in it.
//
// The X library and its test extension are opened at run time (they come
// with xdotool), so the program needs nothing more to build, and their
// names stay out of Qt's way.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QKeyEvent>
#include <QTimer>
#include <QWidget>

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

class KeyProbe final : public QObject
{
public:
    // The keys the probe sends, by their X names' values.
    static constexpr unsigned long kF20 = 0xffd1;
    static constexpr unsigned long kF12 = 0xffc9;
    static constexpr unsigned long kControlL = 0xffe3;
    static constexpr unsigned long kV = 0x0076;

    struct Figures
    {
        int sent = 0;
        int answered = 0;
        qint64 latestMs = 0; // the key answered last after it was sent
        qint64 medianMs = 0;
        qint64 stallMs = 0;    // the event loop's longest stretch without a turn
        qint64 stallCpuMs = 0; // the GUI thread's CPU time in it
        qint64 stallEndMs = 0; // when it ended, from the start of the probe
    };

    KeyProbe()
    {
        x11 = dlopen("libX11.so.6", RTLD_NOW);
        xtest = dlopen("libXtst.so.6", RTLD_NOW);
        if (x11 && xtest) {
            fakeKey = reinterpret_cast<FakeKey>(dlsym(xtest, "XTestFakeKeyEvent"));
            openDisplay = reinterpret_cast<OpenDisplay>(dlsym(x11, "XOpenDisplay"));
            closeDisplay = reinterpret_cast<CloseDisplay>(dlsym(x11, "XCloseDisplay"));
            keycodeOf = reinterpret_cast<KeycodeOf>(dlsym(x11, "XKeysymToKeycode"));
            flush = reinterpret_cast<Flush>(dlsym(x11, "XFlush"));
            sync = reinterpret_cast<Sync>(dlsym(x11, "XSync"));
            setFocus = reinterpret_cast<SetFocus>(dlsym(x11, "XSetInputFocus"));
        }
        if (fakeKey && openDisplay && closeDisplay && keycodeOf && flush && sync && setFocus)
            display = openDisplay(nullptr);
        if (display) {
            keycode = keycodeOf(display, kF20);
            qtKey = Qt::Key_F20;
            if (keycode == 0) {
                keycode = keycodeOf(display, kF12);
                qtKey = Qt::Key_F12;
            }
            control = keycodeOf(display, kControlL);
        }
        QCoreApplication::instance()->installEventFilter(this);
        heartbeat.setInterval(1);
        QObject::connect(&heartbeat, &QTimer::timeout, &heartbeat, [this] { beat(); });
        clock.start();
    }

    ~KeyProbe() override
    {
        stop();
        if (display)
            closeDisplay(display);
        if (xtest)
            dlclose(xtest);
        if (x11)
            dlclose(x11);
    }

    bool usable() const { return display && fakeKey && keycode != 0; }
    int key() const { return qtKey; }

    // Gives `window` the keyboard, as a click would.
    void focus(const QWidget *window)
    {
        if (!display)
            return;
        constexpr int kRevertToParent = 2;
        setFocus(display, static_cast<unsigned long>(window->winId()), kRevertToParent, 0);
        sync(display, 0);
    }

    // Presses a chord with Control, as Ctrl+V is typed.
    void controlChord(unsigned long keysym) { type(keysym, true); }

    // Presses and releases a key, as it is typed.
    void tap(unsigned long keysym) { type(keysym, false); }

    // Starts sending a key every `everyMs` and counting.
    void start(int everyMs = 20)
    {
        stop();
        {
            std::lock_guard<std::mutex> lock(times);
            sentAt.clear();
            answeredAt.clear();
        }
        lastBeat = clock.elapsed();
        startedAt = lastBeat;
        lastBeatCpu = threadCpuNs();
        longest = 0;
        longestCpu = 0;
        heartbeat.start();
        running = true;
        sender = std::thread([this, everyMs] {
            while (running) {
                {
                    std::lock_guard<std::mutex> lock(sending);
                    {
                        std::lock_guard<std::mutex> stamp(times);
                        sentAt.push_back(clock.elapsed());
                    }
                    fakeKey(display, keycode, 1, 0);
                    fakeKey(display, keycode, 0, 0);
                    flush(display);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(everyMs));
            }
        });
    }

    // Stops sending, lets the keys still on their way arrive, and gives the figures.
    Figures stop()
    {
        Figures figures;
        if (!sender.joinable())
            return figures;
        running = false;
        sender.join();
        heartbeat.stop();
        QElapsedTimer settle;
        settle.start();
        while (settle.elapsed() < 2000) {
            {
                std::lock_guard<std::mutex> lock(times);
                if (answeredAt.size() >= sentAt.size())
                    break;
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        std::lock_guard<std::mutex> lock(times);
        figures.sent = int(sentAt.size());
        figures.answered = int(answeredAt.size());
        std::vector<qint64> delays;
        for (size_t i = 0; i < std::min(sentAt.size(), answeredAt.size()); ++i)
            delays.push_back(answeredAt[i] - sentAt[i]);
        if (!delays.empty()) {
            std::sort(delays.begin(), delays.end());
            figures.latestMs = delays.back();
            figures.medianMs = delays[delays.size() / 2];
        }
        figures.stallMs = longest;
        figures.stallCpuMs = longestCpu;
        figures.stallEndMs = longestEnd - startedAt;
        return figures;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A press comes first as the question whether a shortcut takes it,
        // then as the press itself; the first of them is its arrival.
        const QEvent::Type type = event->type();
        if (type == QEvent::ShortcutOverride || type == QEvent::KeyPress || type == QEvent::KeyRelease) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (key->key() != qtKey)
                return QObject::eventFilter(watched, event);
            if (type == QEvent::KeyRelease) {
                pressArrived = false;
            } else if (!pressArrived) {
                // (Qt calls a press an auto-repeat when it follows the last
                // release within the same millisecond, as keys sent while
                // the window was held do: it is still a key of its own.)
                pressArrived = true;
                std::lock_guard<std::mutex> lock(times);
                answeredAt.push_back(clock.elapsed());
            }
            event->accept();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    struct Display;
    using FakeKey = int (*)(Display *, unsigned int, int, unsigned long);
    using OpenDisplay = Display *(*)(const char *);
    using CloseDisplay = int (*)(Display *);
    using KeycodeOf = unsigned char (*)(Display *, unsigned long);
    using Flush = int (*)(Display *);
    using Sync = int (*)(Display *, int);
    using SetFocus = int (*)(Display *, unsigned long, int, unsigned long);

    void type(unsigned long keysym, bool withControl)
    {
        if (!usable())
            return;
        std::lock_guard<std::mutex> lock(sending);
        const unsigned char code = keycodeOf(display, keysym);
        if (withControl)
            fakeKey(display, control, 1, 0);
        fakeKey(display, code, 1, 0);
        fakeKey(display, code, 0, 0);
        if (withControl)
            fakeKey(display, control, 0, 0);
        flush(display);
    }

    static qint64 threadCpuNs()
    {
        timespec ts{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
        return qint64(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    }

    void beat()
    {
        const qint64 now = clock.elapsed();
        const qint64 cpu = threadCpuNs();
        if (now - lastBeat > longest) {
            longest = now - lastBeat;
            longestCpu = (cpu - lastBeatCpu) / 1000000;
            longestEnd = now;
        }
        lastBeat = now;
        lastBeatCpu = cpu;
    }

    void *x11 = nullptr;
    void *xtest = nullptr;
    FakeKey fakeKey = nullptr;
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    KeycodeOf keycodeOf = nullptr;
    Flush flush = nullptr;
    Sync sync = nullptr;
    SetFocus setFocus = nullptr;
    Display *display = nullptr;
    unsigned char keycode = 0;
    unsigned char control = 0;
    int qtKey = 0;
    bool pressArrived = false;
    QElapsedTimer clock;
    std::mutex sending;
    std::mutex times;
    std::vector<qint64> sentAt;
    std::vector<qint64> answeredAt;
    std::atomic_bool running{false};
    std::thread sender;
    QTimer heartbeat;
    qint64 lastBeat = 0;
    qint64 lastBeatCpu = 0;
    qint64 longest = 0;
    qint64 longestCpu = 0;
    qint64 longestEnd = 0;
    qint64 startedAt = 0;
};
