// Two running instances on one X display: items copied in one are pasted in
// the other through the system clipboard, with their groups and titles, read
// off the GUI thread of the one that pastes.
// The same executable serves as the other instance when started with --peer.
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QClipboard>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QMimeData>
#include <QProcess>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

MovableImageItem *picture(ImageCanvas *canvas, QPointF pos, QColor color)
{
    QImage image(60, 40, QImage::Format_RGBA8888);
    image.fill(color);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

// The other instance: builds a group of two pictures with a title, a loose
// picture with a title and a free text, copies them, says "ready" once the clipboard holds
// them and serves the clipboard until its input closes.
int runPeer()
{
    ImageCanvas canvas;
    MovableImageItem *a = picture(&canvas, {0, 0}, Qt::red);
    MovableImageItem *b = picture(&canvas, {100, 0}, Qt::blue);
    auto *group = new GroupItem(&canvas);
    canvas.addGroupToScene(group);
    group->addItem(a);
    group->addItem(b);
    group->refreshBounds();
    group->setBgColor(QColor(1, 2, 3, 200));
    auto *groupTitle = new MovableTextItem(QStringLiteral("group title"));
    groupTitle->setPos(0, -60);
    canvas.addItemToScene(groupTitle);
    groupTitle->setTitleParent(group);
    MovableImageItem *loose = picture(&canvas, {300, 0}, Qt::green);
    auto *looseTitle = new MovableTextItem(QStringLiteral("loose title"));
    looseTitle->setPos(300, 50);
    canvas.addItemToScene(looseTitle);
    looseTitle->setTitleParent(loose);
    auto *note = new MovableTextItem(QStringLiteral("free note"));
    note->setPos(500, 100);
    canvas.addItemToScene(note);
    group->setSelected(true);
    loose->setSelected(true);
    note->setSelected(true);
    canvas.copySelected();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&poll] {
        const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
        if (ClipboardService::instance()->pendingPublications() == 0 && mime
            && mime->hasFormat(QLatin1String(TvxFragment::kMimeType))) {
            poll.stop();
            std::puts("ready");
            std::fflush(stdout);
        }
    });
    poll.start(20);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char c = 0;
        if (::read(STDIN_FILENO, &c, 1) <= 0 || c == 'q')
            QCoreApplication::quit();
    });
    // The test ends this process (and its end closes the input); the limit
    // only stops a forgotten one, so it lies beyond any test's own time.
    QTimer::singleShot(600000, [] { QCoreApplication::quit(); });
    return QCoreApplication::exec();
}

} // namespace

class tst_ClipboardInstances final : public QObject
{
    Q_OBJECT

private slots:
    void pasteWhatAnotherInstanceCopied();
};

void tst_ClipboardInstances::pasteWhatAnotherInstanceCopied()
{
    QProcess peer;
    peer.setProgram(QCoreApplication::applicationFilePath());
    peer.setArguments({QStringLiteral("--peer")});
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start();
    QVERIFY(peer.waitForStarted(TestSupport::deadline(10000)));
    QElapsedTimer waited;
    waited.start();
    const int limit = TestSupport::deadline(30000);
    while (!peer.canReadLine() && waited.elapsed() < limit)
        peer.waitForReadyRead(200);
    QVERIFY(peer.canReadLine());
    QCOMPARE(peer.readLine().trimmed(), QByteArray("ready"));

    ImageCanvas canvas;
    QVERIFY(!ClipboardService::instance()->hasPrototypes());
    QVERIFY(canvas.hasClipboardContent());
    // The other instance's items are read (and their pictures decoded) off
    // the GUI thread: the paste returns at once, counted by the pill, and
    // they arrive later.
    ClipboardOperations::pasteAt(canvas, {2000, 1000});
    QVERIFY(canvas.scene()->selectedItems().isEmpty());
    QCOMPARE(canvas.webDownloads().runningCount(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!canvas.scene()->selectedItems().isEmpty(), TestSupport::deadline(20000));
    QCOMPARE(canvas.webDownloads().runningCount(), 0);

    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> loose;
    for (QGraphicsItem *item : canvas.scene()->selectedItems()) {
        if (auto *group = dynamic_cast<GroupItem *>(item))
            groups.push_back(group);
        else if (auto *board = dynamic_cast<MovableImageItem *>(item))
            loose.push_back(board);
    }
    QCOMPARE(groups.size(), size_t(1));
    QCOMPARE(groups[0]->items().size(), size_t(2));
    QCOMPARE(groups[0]->backgroundColor(), QColor(1, 2, 3, 200));
    // The titles come attached again, the free text stays free.
    QCOMPARE(groups[0]->titles().size(), size_t(1));
    QCOMPARE(groups[0]->titles().front()->plainText(), QStringLiteral("group title"));
    MovableImageItem *loosePicture = nullptr;
    MovableTextItem *note = nullptr;
    for (MovableImageItem *item : loose) {
        auto *text = dynamic_cast<MovableTextItem *>(item);
        if (!text)
            loosePicture = item;
        else if (text->plainText() == QLatin1String("free note"))
            note = text;
    }
    QCOMPARE(loose.size(), size_t(3)); // the picture, its title, the free text
    QVERIFY(loosePicture && note);
    QVERIFY(!note->titleParent());
    QCOMPARE(loosePicture->titleItems.size(), size_t(1));
    MovableTextItem *looseTitle = loosePicture->titleItems.front();
    QCOMPARE(looseTitle->plainText(), QStringLiteral("loose title"));
    QVERIFY(QLineF(looseTitle->scenePos() - loosePicture->scenePos(), QPointF(0, 50)).length() < 1e-6);
    QVERIFY(QLineF(note->scenePos() - loosePicture->scenePos(), QPointF(200, 100)).length() < 1e-6);
    QRectF bounds;
    for (QGraphicsItem *item : canvas.scene()->selectedItems())
        bounds = bounds.united(item->sceneBoundingRect());
    QVERIFY(QLineF(bounds.center(), QPointF(2000, 1000)).length() < 40.0);

    peer.write("q");
    peer.closeWriteChannel();
    QVERIFY(peer.waitForFinished(TestSupport::deadline(10000)));
    // The other instance ends cleanly too: a crash or a memory fault there
    // (reported on its error channel) fails the test.
    QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
    QCOMPARE(peer.exitCode(), 0);
}

int main(int argc, char *argv[])
{
    qputenv("TAVOLIX_RHI_API", "null");
    const bool peer = argc > 1 && qstrcmp(argv[1], "--peer") == 0;
    TestSupport::ThreadWarnings::watch();
    int failed = 0;
    {
        QApplication app(argc, argv);
        TestSupport::prepareEnvironment();
        if (peer) {
            failed = runPeer();
        } else {
            tst_ClipboardInstances tc;
            QTEST_SET_MAIN_SOURCE_PATH
            failed = TestSupport::runTests(&tc, argc, argv);
        }
    }
    return TestSupport::ThreadWarnings::verdict(failed);
}

#include "tst_clipboardinstances.moc"
