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
// With "edits" first, the text goes into what is being typed in instead: a
// text being edited (after "T" and two letters), a table cell being edited
// and the rename box (F2), each followed by the user's next steps: typing on,
// Ctrl+A, Ctrl+Z, Escape and Ctrl+S. Then the long text comes back and is
// saved: in a text Ctrl+Y redoes the paste that Ctrl+Z took back; in a cell,
// where Ctrl+Z took back the typing, Ctrl+Z undoes the cell's edit and
// Ctrl+Y redoes it; then Ctrl+S again. Each step's figures are those above,
// from its keys until what it does is done and half a second more. The
// clipboard is held by xclip when it is installed, else by the paste tests'
// owner.
//
//   bench_pastelongtext edits [runs] [sizes in KiB...]  (default: 2 runs of 1024)
//
// Runs under an X server (xvfb-run -a -s "-screen 0 1920x1080x24").
#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/webdownloads.h"

#include "keyprobe.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUndoStack>

#include <cstdio>
#include <functional>
#include <string>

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

// Starts the other program that holds the text on the clipboard.
bool startOwner(QProcess &owner, const QString &path)
{
    const QString xclip = QStandardPaths::findExecutable(QStringLiteral("xclip"));
    if (!xclip.isEmpty()) {
        owner.start(xclip, {QStringLiteral("-quiet"), QStringLiteral("-selection"), QStringLiteral("clipboard"),
                            QStringLiteral("-i"), path});
        if (!owner.waitForStarted(10000))
            return false;
        idle(500);
        return true;
    }
    owner.start(QStringLiteral(TAVOLIX_CLIPBOARD_OWNER),
                {QStringLiteral("serve"), QStringLiteral("UTF8_STRING=") + path});
    return owner.waitForReadyRead(10000);
}

enum : unsigned long {
    kEscape = 0xff1b,
    kLetterA = 0x61,
    kLetterS = 0x73,
    kLetterV = 0x76,
    kLetterY = 0x79,
    kLetterZ = 0x7a
};

// One step of the user's: its keys, and when what it does is done.
struct Step
{
    const char *name;
    std::function<void(KeyProbe &)> keys;
    std::function<bool()> done;
};

int benchEdits(MainWindow &window, KeyProbe &probe, int runs, const QList<qint64> &sizes, const QTemporaryDir &dir)
{
    ImageCanvas *canvas = window.imageCanvas();
    const QString board = dir.filePath(QStringLiteral("edits.tvx"));
    // A dialog the window opens would hold the steps: it is said and closed.
    QTimer dialogs;
    dialogs.setInterval(200);
    QObject::connect(&dialogs, &QTimer::timeout, &dialogs, [] {
        if (QWidget *modal = QApplication::activeModalWidget()) {
            std::printf("  (a dialog opened: %s; closed)\n", modal->metaObject()->className());
            modal->close();
        }
    });
    dialogs.start();
    std::printf("a long text pasted into what is being typed in; probe key %s; clipboard held by %s\n",
                qPrintable(QKeySequence(probe.key()).toString()),
                QStandardPaths::findExecutable(QStringLiteral("xclip")).isEmpty() ? "the test owner" : "xclip");
    for (const qint64 size : sizes) {
        const QString path = dir.filePath(QStringLiteral("edit-%1.txt").arg(size));
        {
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly) || file.write(prose(size)) != size)
                return 1;
        }
        for (const char *target : {"text", "cell", "rename box"}) {
            if (!qEnvironmentVariableIsEmpty("BENCH_ONLY") && qgetenv("BENCH_ONLY") != target)
                continue;
            for (int run = 0; run < runs; ++run) {
                // The board is a file of the window's, so that Ctrl+S writes
                // it without a dialog.
                canvas->clearCanvas();
                if (!window.writeProject(board)) {
                    std::printf("the board could not be saved\n");
                    return 1;
                }
                window.openFilePath(board);
                QElapsedTimer opening;
                opening.start();
                while ((canvas->activeLoadSession() || window.windowTitle().isEmpty()) && opening.elapsed() < 30000)
                    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
                idle(300);
                const std::string where = target;
                // What is typed in: a text after "T" and two letters, the
                // first cell of a table, or a picture's name.
                MovableTextItem *text = nullptr;
                TableItem *table = nullptr;
                MovableImageItem *picture = nullptr;
                if (where == "text") {
                    text = new MovableTextItem(QStringLiteral("Tab"));
                    canvas->addItemToScene(text);
                } else if (where == "cell") {
                    table = new TableItem(2, 2);
                    canvas->addItemToScene(table);
                } else {
                    QImage pixels(400, 300, QImage::Format_RGB32);
                    pixels.fill(Qt::darkCyan);
                    picture = new MovableImageItem(pixels);
                    picture->exportName = QStringLiteral("photo");
                    canvas->addItemToScene(picture);
                }
                // Something done before, so that Ctrl+Z has a step to take
                // back once it has recorded the edit.
                canvas->pushUndo(new QUndoCommand(QStringLiteral("Earlier step")));
                if (text)
                    canvas->startEditingText(text, false, QPointF());
                else if (table)
                    canvas->startEditingTable(table, 0, 0, nullptr);
                else
                    canvas->renameController().begin({picture});
                QProcess owner;
                if (!startOwner(owner, path)) {
                    std::printf("the owner did not start\n");
                    return 1;
                }
                probe.focus(&window);
                idle(300);
                const auto content = [&]() -> QString {
                    if (text)
                        return text->plainText();
                    if (table)
                        return table->cellPlainText(0, 0);
                    return canvas->renameController().typedName();
                };
                // Laid out whole and drawn.
                const auto laidOut = [&] {
                    if (text)
                        return text->isLaidOut();
                    if (table)
                        return table->isCellLaidOut(0, 0) && !table->isRasterPending();
                    return true;
                };
                const auto editing = [&] {
                    if (text)
                        return text->isEditing();
                    if (table)
                        return table->isEditing();
                    return canvas->renameController().isActive();
                };
                std::vector<Step> steps{
                    {"paste", [](KeyProbe &keys) { keys.controlChord(kLetterV); },
                     [&] { return content().size() > 200 && canvas->webDownloads().runningCount() == 0 && laidOut(); }},
                    {"typing on",
                     [](KeyProbe &keys) {
                         for (const unsigned long letter : {0x61ul, 0x62ul, 0x63ul})
                             keys.tap(letter);
                     },
                     // The rename box is full: the letters are refused.
                     [&] { return !text && !table ? true : content().endsWith(QLatin1String("abc")); }},
                    {"Ctrl+A", [](KeyProbe &keys) { keys.controlChord(kLetterA); }, [] { return true; }},
                    {"Ctrl+Z", [](KeyProbe &keys) { keys.controlChord(kLetterZ); }, [] { return true; }},
                    {"Escape", [](KeyProbe &keys) { keys.tap(kEscape); }, [&] { return !editing(); }},
                    {"Ctrl+S", [](KeyProbe &keys) { keys.controlChord(kLetterS); },
                     [&] { return !window.windowTitle().contains(QLatin1Char('*')); }},
                };
                // The long text back, and saved.
                const auto longBack = [&] { return content().size() > 200 && laidOut(); };
                if (table)
                    steps.push_back({"Ctrl+Z", [](KeyProbe &keys) { keys.controlChord(kLetterZ); },
                                     [&] { return content().isEmpty(); }});
                if (text || table) {
                    steps.push_back({"Ctrl+Y", [](KeyProbe &keys) { keys.controlChord(kLetterY); }, longBack});
                    steps.push_back({"Ctrl+S", [](KeyProbe &keys) { keys.controlChord(kLetterS); },
                                     [&] { return longBack() && !window.windowTitle().contains(QLatin1Char('*')); }});
                }
                for (const Step &step : steps) {
                    QElapsedTimer clock;
                    clock.start();
                    probe.start(10);
                    step.keys(probe);
                    qint64 doneMs = -1;
                    while (clock.elapsed() < 120000) {
                        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                        if (doneMs < 0 && clock.elapsed() > 50 && step.done())
                            doneMs = clock.elapsed();
                        if (doneMs >= 0 && clock.elapsed() > doneMs + 500)
                            break;
                    }
                    const KeyProbe::Figures figures = probe.stop();
                    std::printf("%5lld KiB  %-10s %-9s done after %6lld ms (%lld characters); keys %d sent, %d "
                                "answered, latest %lld ms, median %lld ms; longest stall %lld ms (GUI thread CPU %lld "
                                "ms)  [load %s]\n",
                                static_cast<long long>(size / 1024), target, step.name, static_cast<long long>(doneMs),
                                static_cast<long long>(content().size()), figures.sent, figures.answered,
                                static_cast<long long>(figures.latestMs), static_cast<long long>(figures.medianMs),
                                static_cast<long long>(figures.stallMs), static_cast<long long>(figures.stallCpuMs),
                                qPrintable(loadAverage()));
                    std::fflush(stdout);
                }
                owner.kill();
                owner.waitForFinished(5000);
                canvas->confirmEdits();
                canvas->undoStack()->clear();
                idle(300);
            }
        }
    }
    return 0;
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
    const bool edits = argc > 1 && std::string(argv[1]) == "edits";
    const int first = edits ? 2 : 1;
    const int runs = argc > first ? std::max(1, atoi(argv[first])) : edits ? 2 : 3;
    QList<qint64> sizes;
    for (int i = first + 1; i < argc; ++i)
        sizes << qint64(atoll(argv[i])) * 1024;
    if (sizes.isEmpty())
        sizes = edits ? QList<qint64>{1024 * 1024} : QList<qint64>{300 * 1024, 1024 * 1024};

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

    if (edits)
        return benchEdits(window, probe, runs, sizes, dir);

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
