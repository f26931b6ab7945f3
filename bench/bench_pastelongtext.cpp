// Ctrl+V in a real window of a long text that another program holds on the X
// clipboard (prose in lines of about 80 characters, as a text editor or a
// browser offers it): from the key until the text is on the board, selected,
// recorded, laid out whole and drawn, how late the window got the keys sent to it meanwhile
// (one every 10 ms through the X server, see keyprobe.h: the latest and the
// median) and the longest stretch its event loop did not turn, with the GUI
// thread's CPU time in it.
//
//   bench_pastelongtext [runs] [sizes in KiB...]    (default: 3 runs of 300 and 1024)
//
// Runs under an X server (xvfb-run -a -s "-screen 0 1920x1080x24").
#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "text/movabletextitem.h"
#include "transfer/webdownloads.h"

#include "keyprobe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>

namespace {

void idle(int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString loadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("?");
    return QString::fromLatin1(file.readAll()).section(QLatin1Char(' '), 0, 2);
}

// Prose of `bytes` bytes: words of two to ten letters, lines of about 80
// characters, a blank line every ten lines.
QByteArray prose(qint64 bytes)
{
    QRandomGenerator rng(11);
    QByteArray text;
    text.reserve(bytes + 100);
    int line = 0;
    int lines = 0;
    while (text.size() < bytes) {
        const int length = 2 + int(rng.bounded(9));
        for (int i = 0; i < length; ++i)
            text += char('a' + rng.bounded(26));
        line += length + 1;
        if (line >= 80) {
            text += '\n';
            line = 0;
            if (++lines % 10 == 0)
                text += '\n';
        } else {
            text += ' ';
        }
    }
    text.truncate(bytes);
    return text;
}

MovableTextItem *pastedText(ImageCanvas *canvas)
{
    for (QGraphicsItem *item : canvas->scene()->selectedItems()) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            return text;
    }
    return nullptr;
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("TAVOLIX_RHI_API", qgetenv("TAVOLIX_RHI_API").isEmpty() ? "null" : qgetenv("TAVOLIX_RHI_API"));
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-bench"));
    QCoreApplication::setOrganizationName(QStringLiteral("Velmorra"));
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        std::printf("needs an X server\n");
        return 1;
    }
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    QList<qint64> sizes;
    for (int i = 2; i < argc; ++i)
        sizes << qint64(atoll(argv[i])) * 1024;
    if (sizes.isEmpty())
        sizes = {300 * 1024, 1024 * 1024};

    QTemporaryDir dir;
    MainWindow window;
    window.resize(1200, 800);
    window.show();
    ImageCanvas *canvas = window.imageCanvas();
    KeyProbe probe;
    if (!probe.usable()) {
        std::printf("the X test extension cannot be used\n");
        return 1;
    }
    idle(500);
    probe.focus(&window);
    idle(500);

    std::printf("Ctrl+V of a long text another program holds; probe key %s\n",
                qPrintable(QKeySequence(probe.key()).toString()));
    for (const qint64 size : sizes) {
        const QString path = dir.filePath(QStringLiteral("text-%1.txt").arg(size));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(prose(size)) != size)
                return 1;
        }
        for (int run = 0; run < runs; ++run) {
            QProcess owner;
            owner.start(QStringLiteral(TAVOLIX_CLIPBOARD_OWNER),
                        {QStringLiteral("serve"), QStringLiteral("UTF8_STRING=") + path});
            if (!owner.waitForReadyRead(10000)) {
                std::printf("the owner did not start\n");
                return 1;
            }
            idle(300);
            probe.focus(&window);
            idle(200);
            QElapsedTimer clock;
            clock.start();
            probe.start(10);
            probe.controlChord(KeyProbe::kV);
            // The paste is over once the text is on the board, selected,
            // nothing of the paste runs any more and the text is laid out
            // whole; the second after it counts too (what is drawn once it
            // is there).
            qint64 placedMs = -1;
            qint64 laidOutMs = -1;
            while (clock.elapsed() < 120000) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                const MovableTextItem *text = pastedText(canvas);
                if (placedMs < 0 && text && canvas->webDownloads().runningCount() == 0)
                    placedMs = clock.elapsed();
                if (placedMs >= 0 && laidOutMs < 0 && text->isLaidOut())
                    laidOutMs = clock.elapsed();
                if (laidOutMs >= 0 && clock.elapsed() > laidOutMs + 1000)
                    break;
            }
            const KeyProbe::Figures figures = probe.stop();
            const MovableTextItem *text = pastedText(canvas);
            std::printf("%5lld KiB  on the board after %6lld ms, laid out after %6lld ms (%lld characters); keys %d "
                        "sent, %d answered, latest %lld ms, median %lld ms; longest stall %lld ms (GUI thread CPU %lld "
                        "ms)  [load %s]\n",
                        static_cast<long long>(size / 1024), static_cast<long long>(placedMs),
                        static_cast<long long>(laidOutMs), static_cast<long long>(text ? text->plainText().size() : -1),
                        figures.sent, figures.answered, static_cast<long long>(figures.latestMs),
                        static_cast<long long>(figures.medianMs), static_cast<long long>(figures.stallMs),
                        static_cast<long long>(figures.stallCpuMs), qPrintable(loadAverage()));
            std::fflush(stdout);
            owner.kill();
            owner.waitForFinished(5000);
            canvas->clearCanvas();
            idle(500);
        }
    }
    return 0;
}
