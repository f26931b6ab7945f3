// A large copy between two windows on a busy machine: the copying window
// runs as a process of its own (this executable started with --peer), held
// to one core beside busy loops, and copies every picture of its board,
// while the board is still being opened or once it is in. The window here
// pastes. The paste holds every picture with its stored bytes, or both
// windows say why it does not; the paste never goes on for ever.
#include "common/deadline.h"
#include "common/movedboard.h"
#include "common/testmain.h"

#include "app/mainwindow.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QImageWriter>
#include <QLabel>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTimer>
#include <QtConcurrent/QtConcurrentMap>

#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

using TestSupport::deadline;

namespace {

// The settings and recovery files of both windows live under a home of
// this test's own (the copying process inherits it).
const bool homeSet = [] {
    if (qEnvironmentVariableIsSet("TAVOLIX_BIGCOPY_PEER_HOME"))
        return true;
    static QTemporaryDir dir;
    qputenv("HOME", QFile::encodeName(dir.path()));
    qputenv("TAVOLIX_BIGCOPY_PEER_HOME", "1");
    return true;
}();

constexpr int kPictures = 41;

// Noise, which no encoder makes smaller: as large on the clipboard as it is
// in memory. Stored as PNG without compression, so that making the board is
// quick.
QByteArray noisePng(QSize size, int seed)
{
    const QImage image = MovedBoard::noise(size, seed);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    writer.setQuality(100);
    writer.write(image);
    return bytes;
}

// A board of `kPictures` noise pictures of `size` on a grid; their stored
// bytes in `stored`.
bool writeBoard(const QString &path, QSize size, QList<QByteArray> &stored)
{
    QList<int> seeds;
    for (int i = 0; i < kPictures; ++i)
        seeds.append(size.width() + i);
    stored = QtConcurrent::blockingMapped<QList<QByteArray>>(seeds, [size](int seed) { return noisePng(size, seed); });
    QGraphicsScene scene;
    for (int i = 0; i < kPictures; ++i) {
        auto *item = new MovableImageItem(size, QImage::Format_RGB32);
        item->setCachedImageData(stored.at(i), QStringLiteral("png"));
        item->setPos((i % 7) * (size.width() + 20), (i / 7) * (size.height() + 20));
        scene.addItem(item);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

void say(const QByteArray &line)
{
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// How long the copying window's GUI thread is kept from turning at a time
// while the paste reads: what a loaded machine does to it (the open's frames
// on a busy core), beyond the five seconds a program waits for an answer.
constexpr int kStallMs = 8000;

// The copying window: opens the board, copies all of it (while the open
// still runs, or once it has ended) and says "copied"; says "ready" once the
// copied items are on the clipboard, and "said: ..." for every notice it
// shows. Told "s" on its input, it keeps its GUI thread busy in stretches of
// kStallMs until told "r"; it ends when its input closes.
int runPeer(const QString &board, bool duringOpen)
{
    MainWindow window;
    window.resize(1000, 700);
    window.show();
    ImageCanvas *canvas = window.imageCanvas();
    QObject::connect(canvas, &ImageCanvas::undoToastRequested,
                     [](const QString &text) { say("said: " + text.toUtf8()); });
    QString lastHint;
    window.openFilePath(board);

    bool copied = false;
    bool ready = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const QLabel *hint = canvas->chrome().toolHintLabel();
        const QString shown = hint && hint->isVisibleTo(canvas) ? hint->text() : QString();
        if (shown != lastHint && !shown.isEmpty())
            say("said: " + shown.toUtf8());
        lastHint = shown;
        if (!copied) {
            const bool laidOut = canvas->scene()->items().size() >= kPictures;
            const bool opening = canvas->activeLoadSession() != nullptr;
            if (!laidOut || opening != duringOpen)
                return;
            copied = true;
            canvas->selectAll();
            canvas->copySelected();
            say(opening ? "copied during the open" : "copied after the open");
            return;
        }
        if (ready || ClipboardService::instance()->pendingPublications() > 0)
            return;
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (mime && mime->hasFormat(QLatin1String(TvxFragment::kMimeType))) {
            ready = true;
            say("ready");
        }
    });
    poll.start(20);
    QTimer stall;
    stall.setInterval(0);
    QObject::connect(&stall, &QTimer::timeout, [] {
        QElapsedTimer held;
        held.start();
        volatile unsigned long spin = 0;
        while (!held.hasExpired(kStallMs))
            spin = spin + 1;
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&stall] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) <= 0)
            QCoreApplication::quit();
        else if (c == 's')
            stall.start();
        else if (c == 'r')
            stall.stop();
    });
    // The test ends this process; the limit only stops a forgotten one.
    QTimer::singleShot(1800000, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

// Loops that keep one core busy until they are told to stop.
class BusyCore
{
public:
    BusyCore(int core, int loops)
    {
        for (int i = 0; i < loops; ++i) {
            threads.emplace_back([this, core] {
                cpu_set_t set;
                CPU_ZERO(&set);
                CPU_SET(core, &set);
                pthread_setaffinity_np(pthread_self(), sizeof(set), &set);
                volatile unsigned long spin = 0;
                while (!stop.load(std::memory_order_relaxed))
                    spin = spin + 1;
            });
        }
    }
    ~BusyCore()
    {
        stop = true;
        for (std::thread &thread : threads)
            thread.join();
    }

private:
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
};

// The last core this process may run on.
int lastCore()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0)
        return 0;
    int last = 0;
    for (int i = 0; i < CPU_SETSIZE; ++i) {
        if (CPU_ISSET(i, &set))
            last = i;
    }
    return last;
}

} // namespace

class tst_ClipboardBigCopy final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void copyArrivesWholeOrBothSayWhy_data();
    void copyArrivesWholeOrBothSayWhy();

private:
    ImageCanvas *canvas() const { return window->imageCanvas(); }
    QString hint() const
    {
        const QLabel *label = canvas()->chrome().toolHintLabel();
        return label && label->isVisibleTo(canvas()) ? label->text() : QString();
    }

    QTemporaryDir dir;
    std::unique_ptr<MainWindow> window;
    QStringList toasts;
};

void tst_ClipboardBigCopy::initTestCase()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        QSKIP("needs an X server");
    if (QStandardPaths::findExecutable(QStringLiteral("taskset")).isEmpty())
        QSKIP("taskset is not installed");
    QVERIFY(dir.isValid());
    window = std::make_unique<MainWindow>();
    window->resize(1000, 700);
    window->show();
    QVERIFY(QTest::qWaitForWindowExposed(window.get(), deadline(5000)));
    connect(canvas(), &ImageCanvas::undoToastRequested, this, [this](const QString &text) { toasts << text; });
}

void tst_ClipboardBigCopy::cleanupTestCase()
{
    window.reset();
}

void tst_ClipboardBigCopy::copyArrivesWholeOrBothSayWhy_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("duringOpen");
    // 41 pictures of noise: 59 MB and 197 MB of stored bytes.
    QTest::newRow("60 MB, during the open") << QSize(800, 600) << true;
    QTest::newRow("60 MB, after the open") << QSize(800, 600) << false;
    QTest::newRow("200 MB, during the open") << QSize(1600, 1000) << true;
    QTest::newRow("200 MB, after the open") << QSize(1600, 1000) << false;
}

void tst_ClipboardBigCopy::copyArrivesWholeOrBothSayWhy()
{
    QFETCH(QSize, size);
    QFETCH(bool, duringOpen);

    const QString board = dir.filePath(QStringLiteral("noise-%1.tvx").arg(size.width()));
    QList<QByteArray> stored;
    QVERIFY(writeBoard(board, size, stored));

    // The open's pictures wait until the copy is made, so that it is made
    // while they are still empty boxes; the open goes on as the paste reads.
    const QString hold = dir.filePath(QStringLiteral("hold"));
    if (duringOpen) {
        QFile file(hold);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const int core = lastCore();
    const BusyCore busy(core, 2);
    QProcess peer;
    // The copying window goes when the row ends, however it ends.
    const std::unique_ptr<QProcess, void (*)(QProcess *)> ended(&peer, [](QProcess *process) {
        process->kill();
        process->waitForFinished(deadline(10000));
    });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("TAVOLIX_RHI_API"));
    if (duringOpen)
        env.insert(QStringLiteral("TAVOLIX_HOLD_LOAD_DECODES"), hold);
    peer.setProcessEnvironment(env);
    peer.start(QStringLiteral("taskset"),
               {QStringLiteral("-c"), QString::number(core), QCoreApplication::applicationFilePath(),
                QStringLiteral("--peer"), board, duringOpen ? QStringLiteral("during") : QStringLiteral("after")});
    QVERIFY(peer.waitForStarted(deadline(10000)));
    QByteArray heard;
    QByteArray logged;
    const auto hear = [&](const QByteArray &line) {
        heard += peer.readAllStandardOutput();
        logged += peer.readAllStandardError();
        return heard.contains(line);
    };
    QVERIFY2(QTest::qWaitFor([&] { return hear("ready\n") || peer.state() != QProcess::Running; }, deadline(120000)),
             QByteArray(heard + logged).constData());
    QVERIFY2(hear(duringOpen ? "copied during the open\n" : "copied after the open\n"), heard.constData());
    QFile::remove(hold);

    toasts.clear();
    canvas()->hideToolHint();
    const int before = int(canvas()->scene()->items().size());
    peer.write("s");
    ClipboardOperations::pasteAt(*canvas(), {0, 0});
    // The paste ends, with the pictures or without, and this window says
    // which: it never pastes for ever.
    WebDownloads &work = canvas()->webDownloads();
    QVERIFY2(QTest::qWaitFor([&] { return work.runningCount() == 0; }, deadline(300000)), "the paste never ended");
    const QString said = hint().isEmpty() ? toasts.join(QLatin1Char(' ')) : hint();
    peer.write("r");

    QList<const MovableImageItem *> pasted;
    for (QGraphicsItem *item : canvas()->scene()->items()) {
        if (const auto *picture = dynamic_cast<const MovableImageItem *>(item); picture && item->isSelected())
            pasted.append(picture);
    }
    if (int(canvas()->scene()->items().size()) == before) {
        // Nothing came: both windows say why.
        QVERIFY2(!said.isEmpty(), "the pasting window said nothing");
        QVERIFY2(QTest::qWaitFor([&] { return hear("said: "); }, deadline(60000)),
                 qPrintable(QStringLiteral("the pasting window said \"%1\"; the copying window nothing").arg(said)));
    } else {
        QVERIFY2(said.isEmpty(), qPrintable(said));
        QCOMPARE(int(pasted.size()), kPictures);
        QList<QByteArray> expected = stored;
        for (const MovableImageItem *picture : pasted) {
            QCOMPARE(picture->tiers().sourceSize, size);
            const qsizetype at = expected.indexOf(picture->tiers().cachedImageData);
            QVERIFY2(at >= 0, "a pasted picture is not one of the copied ones");
            expected.removeAt(at);
        }
    }

    // The open's account of its pictures counts the board's own, not the
    // copy's clones filled from the same decodes.
    static const QRegularExpression bornCold(QStringLiteral("load: (\\d+) of (\\d+) image\\(s\\) born cold"));
    QRegularExpressionMatch counted;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     hear({});
                     counted = bornCold.match(QString::fromUtf8(logged));
                     return counted.hasMatch();
                 },
                 deadline(60000)),
             logged.constData());
    QCOMPARE(counted.captured(2).toInt(), kPictures);
    QVERIFY2(counted.captured(1).toInt() <= kPictures, qPrintable(counted.captured(0)));

    canvas()->clearCanvas();
}

int main(int argc, char *argv[])
{
    const bool peer = argc > 3 && qstrcmp(argv[1], "--peer") == 0;
    // The copying window draws with the GPU view, as the program does: its
    // frames take their share of the busy core.
    if (!peer)
        qputenv("TAVOLIX_RHI_API", "null");
    TestSupport::ThreadWarnings::watch();
    int failed = 0;
    {
        QApplication app(argc, argv);
        TestSupport::prepareEnvironment();
        if (peer) {
            failed = runPeer(QString::fromLocal8Bit(argv[2]), qstrcmp(argv[3], "during") == 0);
        } else {
            tst_ClipboardBigCopy tc;
            QTEST_SET_MAIN_SOURCE_PATH
            failed = TestSupport::runTests(&tc, argc, argv);
        }
    }
    return TestSupport::ThreadWarnings::verdict(failed);
}

#include "tst_clipboardbigcopy.moc"
