// Pictures' levels (mip chains) are made where the pixels are made, or by
// the board's background builds, never on the GUI thread when the view first
// draws a picture, on a real back end that draws every frame: a board opened
// while the user already works on it (a big picture and two hundred small
// ones, all selected, copied and framed again and again while their pixels
// are still decoded and put in), and small pictures made on the board (as
// frames taken out of an animation are) and edited there. Each build on the
// GUI thread says so on the "tavolix.cropperf" category, which the test
// catches, short builds included.
#include "common/deadline.h"
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/imagecanvas.h"
#include "edit/pixeledit.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "settings/canvaskeys.h"
#include "transfer/clipboardservice.h"

#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QMutex>
#include <QPainter>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>

namespace {

// What the category told of builds on the GUI thread.
QMutex linesMutex;
QStringList syncBuilds;
QtMessageHandler previousHandler = nullptr;

void catchBuilds(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("sync mip build"))) {
        const QMutexLocker lock(&linesMutex);
        syncBuilds.append(message);
    }
    if (previousHandler)
        previousHandler(type, context, message);
}

QImage picture(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGB32);
    QRandomGenerator rng{quint32(seed)};
    image.fill(QColor::fromHsv(int(rng.bounded(360)), 160, 200));
    QPainter painter(&image);
    for (int i = 0; i < 12; ++i) {
        painter.fillRect(QRect(int(rng.bounded(size.width())), int(rng.bounded(size.height())),
                               int(rng.bounded(size.width() / 2 + 1)), int(rng.bounded(size.height() / 2 + 1))),
                         QColor::fromHsv(int(rng.bounded(360)), 200, 120, 180));
    }
    return image;
}

// A board of one 6000 x 4000 picture and 200 pictures of 300 x 200 and
// 400 x 300 in rows beside it.
bool writeBoard(const QString &path)
{
    QGraphicsScene scene;
    auto *big = new MovableImageItem(picture(QSize(6000, 4000), 1));
    scene.addItem(big);
    for (int i = 0; i < 200; ++i) {
        const QSize size = i % 2 ? QSize(300, 200) : QSize(400, 300);
        auto *item = new MovableImageItem(picture(size, i + 2));
        item->setPos(6200 + (i % 20) * 420, (i / 20) * 320);
        scene.addItem(item);
    }
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// The canvas shown as a window's board, nothing caught yet.
bool shown(ImageCanvas &canvas)
{
    canvas.setFrameShape(QFrame::NoFrame);
    canvas.resize(1200, 800);
    canvas.show();
    {
        const QMutexLocker lock(&linesMutex);
        syncBuilds.clear();
    }
    return QTest::qWaitForWindowExposed(&canvas, TestSupport::deadline(5000));
}

} // namespace

class tst_BackgroundLevelsGpu final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        CanvasKeys::registerAll();
        QLoggingCategory::setFilterRules(QStringLiteral("tavolix.cropperf.debug=true"));
        previousHandler = qInstallMessageHandler(catchBuilds);
        QVERIFY(dir.isValid());
        board = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoard(board));
    }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void selectCopyAndFrameWhileLoading();
    void picturesMadeOnTheBoard();

private:
    QTemporaryDir dir;
    QString board;
};

void tst_BackgroundLevelsGpu::selectCopyAndFrameWhileLoading()
{
    ImageCanvas canvas;
    QVERIFY(shown(canvas));
    QVERIFY(TvxFormat::loadProgressive(board, &canvas));
    // While the pictures come in: everything selected and framed, as often as
    // the load gives the window a turn, copied now and then, and all of it
    // once more when the load is done.
    int rounds = 0;
    // A copy every few rounds: each publishes the whole board to the
    // clipboard, which takes its time.
    const auto round = [&canvas, &rounds] {
        canvas.selectAll();
        if (rounds % 8 == 0)
            canvas.copySelected();
        canvas.frameViewAction();
        ++rounds;
    };
    QElapsedTimer clock;
    clock.start();
    while (canvas.activeLoadSession() && clock.elapsed() < TestSupport::deadline(120000)) {
        round();
        QTest::qWait(20);
    }
    QVERIFY(!canvas.activeLoadSession());
    round();
    canvas.copySelected();
    // The view draws the board at the framing's zoom, then at full size.
    QSignalSpy frames(canvas.rhiViewport(), &RhiWidget::frameSubmitted);
    canvas.rhiViewport()->update();
    QVERIFY(frames.wait(TestSupport::deadline(30000)));
    canvas.resetTransform();
    frames.clear();
    canvas.rhiViewport()->update();
    QVERIFY(frames.wait(TestSupport::deadline(30000)));
    QVERIFY(rounds > 1);
    {
        const QMutexLocker lock(&linesMutex);
        QVERIFY2(syncBuilds.isEmpty(), qPrintable(syncBuilds.join(QLatin1Char('\n'))));
    }
    // The copies' publication ends before the board goes.
    QTRY_COMPARE_WITH_TIMEOUT(ClipboardService::instance()->pendingPublications(), 0, TestSupport::deadline(60000));
    ClipboardService::instance()->clearPrototypes();
}

// A hundred small pictures put on a shown board at once, as taken out of an
// animation or split from a sheet; then each half of them edited (same-size
// new pixels, as a background removal makes) and the edit undone: each gets
// its levels from the background, whole, while the view draws.
void tst_BackgroundLevelsGpu::picturesMadeOnTheBoard()
{
    ImageCanvas canvas;
    QVERIFY(shown(canvas));
    std::vector<MovableImageItem *> made;
    for (int i = 0; i < 100; ++i) {
        auto *item = new MovableImageItem(picture(QSize(400, 300), 500 + i));
        item->setPos((i % 10) * 420, (i / 10) * 320);
        canvas.addItemToScene(item);
        made.push_back(item);
    }
    canvas.selectAll();
    canvas.frameViewAction();
    const auto whole = [&made] {
        return std::all_of(made.cbegin(), made.cend(), [](const MovableImageItem *item) {
            return item->tiers().mipChain.size()
                       == size_t(MovableImageItem::mipChainLengthFor(item->tiers().sourceSize))
                   && item->tiers().mipChain.front().cacheKey() == item->tiers().displayImage.cacheKey();
        });
    };
    QSignalSpy frames(canvas.rhiViewport(), &RhiWidget::frameSubmitted);
    QTRY_VERIFY_WITH_TIMEOUT(whole(), TestSupport::deadline(30000));
    canvas.rhiViewport()->update();
    QVERIFY(frames.wait(TestSupport::deadline(30000)));

    std::vector<PixelEdit::KeptSource> before;
    std::vector<QImage> old;
    for (size_t i = 0; i < made.size(); i += 2) {
        before.push_back(PixelEdit::keptSourceOf(made[i]));
        old.push_back(made[i]->tiers().displayImage);
        PixelEdit::swapPixels(&canvas, made[i], picture(QSize(400, 300), 900 + int(i)), nullptr);
    }
    frames.clear();
    canvas.rhiViewport()->update();
    QVERIFY(frames.wait(TestSupport::deadline(30000)));
    QTRY_VERIFY_WITH_TIMEOUT(whole(), TestSupport::deadline(30000));
    for (size_t i = 0, k = 0; i < made.size(); i += 2, ++k)
        PixelEdit::swapPixels(&canvas, made[i], old[k], &before[k]);
    QTRY_VERIFY_WITH_TIMEOUT(whole(), TestSupport::deadline(30000));
    frames.clear();
    canvas.rhiViewport()->update();
    QVERIFY(frames.wait(TestSupport::deadline(30000)));

    const QMutexLocker lock(&linesMutex);
    QVERIFY2(syncBuilds.isEmpty(), qPrintable(syncBuilds.join(QLatin1Char('\n'))));
}

TAVOLIX_TEST_MAIN(tst_BackgroundLevelsGpu)
#include "tst_backgroundlevelsgpu.moc"
