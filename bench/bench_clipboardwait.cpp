// Ctrl+V in a real window while another program holds the X clipboard and
// misbehaves: one that never answers, one that answers only with its list of
// formats, one that stops and one that dies after 1.2 MB of a 60 MB picture,
// one holding a list of a million files that do not exist, and one holding a
// picture cut off half-way; then the one that never answers again, with the
// paste typed into a text, a table cell and the rename box being edited. For
// each, from the paste until it has said what happened: how long that took
// and what was said, how late the window got the keys sent to it meanwhile
// (one every 20 ms, through the X server, see keyprobe.h: the latest and the
// median), and the longest stretch its event loop did not turn (with the GUI
// thread's CPU time in it).
//
//   bench_clipboardwait [row names...]
//
// Runs under an X server (xvfb-run -a -s "-screen 0 1920x1080x24").
#include "app/mainwindow.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "text/tableitem.h"
#include "transfer/webdownloads.h"

#include "keyprobe.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImage>
#include <QImageWriter>
#include <QKeySequence>
#include <QLabel>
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

QString write(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return {};
    return path;
}

// A PNG of about 60 MB: noise, stored without compression.
QByteArray largePng()
{
    QImage image(4472, 4472, QImage::Format_RGB888);
    QRandomGenerator rng(3);
    for (int y = 0; y < image.height(); ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < image.width() * 3; x += 4) {
            const quint32 value = rng.generate();
            for (int k = 0; k < 4 && x + k < image.width() * 3; ++k)
                line[x + k] = uchar(value >> (8 * k));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100);
    writer.write(image);
    return bytes;
}

struct Row
{
    const char *name;
    QStringList owner;
    // What the paste goes into: the board (empty), or what is being typed in
    // ("text", "cell", "names").
    QString into;
};

// Starts typing in what the row pastes into.
void beginEdit(ImageCanvas *canvas, const QString &into)
{
    const QPointF centre = canvas->mapToScene(canvas->viewport()->rect().center());
    if (into == QLatin1String("text")) {
        canvas->createTextAtCursor(1);
    } else if (into == QLatin1String("cell")) {
        auto *table = new TableItem(2, 2);
        table->setPos(centre);
        canvas->addItemToScene(table);
        canvas->startEditingTable(table, 0, 0, nullptr);
    } else if (into == QLatin1String("names")) {
        QImage pixels(80, 60, QImage::Format_RGBA8888);
        pixels.fill(Qt::darkCyan);
        auto *picture = new MovableImageItem(pixels);
        picture->setPos(centre);
        canvas->addItemToScene(picture);
        canvas->scene()->clearSelection();
        picture->setSelected(true);
        canvas->beginRenameSelected();
    }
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
    QStringList wanted;
    for (int i = 1; i < argc; ++i)
        wanted << QString::fromLocal8Bit(argv[i]);

    QTemporaryDir dir;
    const QByteArray png = largePng();
    const QString big = write(dir, QStringLiteral("big.png"), png);
    const QString cut = write(dir, QStringLiteral("cut.png"), png.left(png.size() / 2));
    QByteArray list;
    list.reserve(48'000'000);
    for (int i = 0; i < 1'000'000; ++i)
        list += "file:///nowhere/at/all/missing-" + QByteArray::number(i) + ".png\r\n";
    const QString uris = write(dir, QStringLiteral("uris.txt"), list);
    list = QByteArray();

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
    QString toast;
    QObject::connect(canvas, &ImageCanvas::undoToastRequested, [&toast](const QString &text) { toast = text; });

    const Row rows[] = {
        {"silent", {QStringLiteral("silent")}},
        {"formats", {QStringLiteral("formats"), QStringLiteral("UTF8_STRING"), QStringLiteral("image/png")}},
        {"stops", {QStringLiteral("stop"), QStringLiteral("image/png=") + big, QStringLiteral("1200000")}},
        {"dies", {QStringLiteral("die"), QStringLiteral("image/png=") + big, QStringLiteral("1200000")}},
        {"files", {QStringLiteral("serve"), QStringLiteral("text/uri-list=") + uris}},
        {"cut", {QStringLiteral("serve"), QStringLiteral("image/png=") + cut}},
        {"in-text", {QStringLiteral("silent")}, QStringLiteral("text")},
        {"in-cell", {QStringLiteral("silent")}, QStringLiteral("cell")},
        {"in-name", {QStringLiteral("silent")}, QStringLiteral("names")},
    };
    std::printf("Ctrl+V with another program holding the clipboard (60 MB picture, 1e6 missing files); probe key "
                "%s\n",
                qPrintable(QKeySequence(probe.key()).toString()));
    for (const Row &row : rows) {
        if (!wanted.isEmpty() && !wanted.contains(QLatin1String(row.name)))
            continue;
        QProcess owner;
        owner.start(QStringLiteral(TAVOLIX_CLIPBOARD_OWNER), row.owner);
        if (!owner.waitForReadyRead(10000)) {
            std::printf("%-8s the owner did not start\n", row.name);
            continue;
        }
        idle(300);
        beginEdit(canvas, row.into);
        idle(100);
        canvas->hideToolHint();
        toast.clear();
        QElapsedTimer clock;
        clock.start();
        probe.start(20);
        probe.controlChord(KeyProbe::kV);
        const QLabel *hint = canvas->chrome().toolHintLabel();
        const auto said = [&] { return !toast.isEmpty() || (hint->isVisibleTo(canvas) && !hint->text().isEmpty()); };
        // The paste is over once it has said what happened and nothing of
        // it runs any more.
        while (clock.elapsed() < 120000 && !(said() && canvas->webDownloads().runningCount() == 0))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        const qint64 doneMs = clock.elapsed();
        const KeyProbe::Figures figures = probe.stop();
        const QString text = !toast.isEmpty() ? toast : hint->text();
        std::printf("%-8s said after %6lld ms: \"%s\"\n         keys %d sent, %d answered, latest %lld ms, median %lld "
                    "ms; longest stall %lld ms (cpu %lld ms)\n",
                    row.name, static_cast<long long>(doneMs), qPrintable(text), figures.sent, figures.answered,
                    static_cast<long long>(figures.latestMs), static_cast<long long>(figures.medianMs),
                    static_cast<long long>(figures.stallMs), static_cast<long long>(figures.stallCpuMs));
        std::fflush(stdout);
        owner.kill();
        owner.waitForFinished(5000);
        if (!row.into.isEmpty()) {
            canvas->confirmEdits();
            canvas->clearCanvas();
        }
        idle(300);
    }
    return 0;
}
