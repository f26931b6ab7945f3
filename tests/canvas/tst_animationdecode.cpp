// A long animation's frames decode on worker threads whichever way it comes
// onto the board: opening a board (at once or progressively), pasting copied
// items, and reloading it from its file. The window takes its events
// meanwhile; the animation, its playback, undo and saves come out as if it
// had decoded at once.
#include "common/deadline.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "board/progressoverlay.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"

#include <QFile>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>

namespace {

constexpr int kFrames = 30;
constexpr int kShownFrame = 7;

QList<AnimatedImageItem *> animationsOn(const ImageCanvas &canvas)
{
    QList<AnimatedImageItem *> out;
    for (QGraphicsItem *item : canvas.scene()->items()) {
        if (auto *animation = qgraphicsitem_cast<AnimatedImageItem *>(item))
            out << animation;
    }
    return out;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class tst_AnimationDecode final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        CanvasKeys::registerAll();
        longGif = Fixtures::gif(800, 800, kFrames);
        gifPath = dir.filePath(QStringLiteral("long.gif"));
        QVERIFY(writeFile(gifPath, longGif));
        // A board holding the animation paused on a later frame.
        ImageCanvas canvas;
        auto *animation = new AnimatedImageItem(gifPath);
        QCOMPARE(animation->frameImages().size(), kFrames);
        canvas.addItemToScene(animation);
        animation->pause();
        animation->setCurrentFrame(kShownFrame);
        boardPath = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(TvxFormat::save(boardPath, &canvas, {}, nullptr));
    }

    // The board opens with the animation's frames decoding while the window
    // goes on: the all-at-once open waits for them with its events running,
    // the progressive one shows the layout at once and fills the frames in
    // under its loading pill.
    void openDecodesWhileTheWindowGoesOn_data()
    {
        QTest::addColumn<bool>("progressive");
        QTest::newRow("all at once") << false;
        QTest::newRow("progressive") << true;
    }
    void openDecodesWhileTheWindowGoesOn()
    {
        QFETCH(bool, progressive);
        ImageCanvas canvas;
        int framesWhenEventsRan = -1;
        QTimer::singleShot(0, &canvas, [&] {
            const QList<AnimatedImageItem *> found = animationsOn(canvas);
            framesWhenEventsRan = found.isEmpty() ? 0 : int(found.front()->frameImages().size());
        });
        if (progressive) {
            QVERIFY(TvxFormat::loadProgressive(boardPath, &canvas));
            // The layout is there, the frames are not yet.
            QCOMPARE(animationsOn(canvas).size(), 1);
            QVERIFY(animationsOn(canvas).front()->frameImages().isEmpty());
            TvxLoadSession *session = canvas.activeLoadSession();
            QVERIFY(session);
            QCOMPARE(session->totalCount(), 1);
            QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));
        } else {
            QVERIFY(TvxFormat::load(boardPath, &canvas, {}));
        }
        QCOMPARE(framesWhenEventsRan, 0);
        const QList<AnimatedImageItem *> found = animationsOn(canvas);
        QCOMPARE(found.size(), 1);
        AnimatedImageItem *animation = found.front();
        QCOMPARE(animation->frameImages().size(), kFrames);
        QCOMPARE(animation->tiers().sourceSize, QSize(800, 800));
        QCOMPARE(animation->currentFrameIndex(), kShownFrame);
        QVERIFY(!animation->isPlaying());
        QVERIFY(animation->hasPixels());
        QCOMPARE(animation->rawGifData(), longGif);
    }

    // A board saved while its animation still decodes, or after the user
    // stopped the progressive open, keeps the animation's stored bytes.
    void saveWhileDecodingKeepsTheBytes_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("while decoding") << false;
        QTest::newRow("after a cancel") << true;
    }
    void saveWhileDecodingKeepsTheBytes()
    {
        QFETCH(bool, cancel);
        const QString copy = dir.filePath(cancel ? QStringLiteral("cancelled.tvx") : QStringLiteral("early.tvx"));
        {
            ImageCanvas canvas;
            QVERIFY(TvxFormat::loadProgressive(boardPath, &canvas));
            QVERIFY(canvas.activeLoadSession());
            QVERIFY(animationsOn(canvas).front()->frameImages().isEmpty());
            if (cancel) {
                canvas.cancelActiveLoadSession();
                QVERIFY(!canvas.activeLoadSession());
            }
            QVERIFY(TvxFormat::save(copy, &canvas, {}, nullptr));
            if (cancel) {
                // The decode that was running ends unheard.
                QTest::qWait(50);
                QVERIFY(animationsOn(canvas).front()->frameImages().isEmpty());
            }
        }
        ImageCanvas reopened;
        QVERIFY(TvxFormat::load(copy, &reopened, {}));
        const QList<AnimatedImageItem *> found = animationsOn(reopened);
        QCOMPARE(found.size(), 1);
        QCOMPARE(found.front()->rawGifData(), longGif);
        QCOMPARE(found.front()->frameImages().size(), kFrames);
        QCOMPARE(found.front()->currentFrameIndex(), kShownFrame);
    }

    // Frames an edit gave the placeholder while the open decoded its own are
    // not replaced by the decoded ones.
    void editWhileDecodingWins()
    {
        ImageCanvas canvas;
        QVERIFY(TvxFormat::loadProgressive(boardPath, &canvas));
        AnimatedImageItem *animation = animationsOn(canvas).front();
        QVERIFY(animation->frameImages().isEmpty());
        QImage frame(40, 30, QImage::Format_RGBA8888);
        frame.fill(Qt::red);
        const QByteArray edited = AnimatedImageItem::encodeFrames({frame, frame}, {100, 100});
        animation->setAnimationData({frame, frame}, {100, 100}, edited);
        QTRY_VERIFY_WITH_TIMEOUT(!canvas.activeLoadSession(), TestSupport::deadline(20000));
        QCOMPARE(animation->frameImages().size(), 2);
        QCOMPARE(animation->rawGifData(), edited);
    }

    // Pasting copied items that hold the animation decodes its frames while
    // the window goes on with the import's progress showing and its input
    // refused; the paste is one undo step as before.
    void pasteDecodesWhileTheWindowGoesOn()
    {
        ImageCanvas source;
        auto *original = new AnimatedImageItem(gifPath);
        source.addItemToScene(original);
        original->pause();
        original->setCurrentFrame(kShownFrame);
        auto *mime = new QMimeData;
        mime->setData(QLatin1String(TvxFragment::kMimeType),
                      TvxFragment::encode(TvxFragment::capture({}, {original}, QPointF(0, 0))));

        ImageCanvas canvas;
        canvas.resize(640, 480);
        QSignalSpy started(&canvas, &ImageCanvas::importStarted);
        QSignalSpy finished(&canvas, &ImageCanvas::importFinished);
        int itemsWhenEventsRan = -1;
        bool pillWhenEventsRan = false;
        bool busyWhenEventsRan = false;
        QTimer::singleShot(0, &canvas, [&] {
            itemsWhenEventsRan = int(animationsOn(canvas).size());
            pillWhenEventsRan = canvas.progressOverlay() && canvas.progressOverlay()->isVisibleTo(&canvas);
            busyWhenEventsRan = started.size() == 1 && finished.isEmpty();
        });
        TvxFragment::Pasted pasted = ClipboardService::pasteFragment(&canvas, mime, QPointF(100, 100));
        delete mime;
        QVERIFY(ClipboardOperations::commitFragmentPaste(canvas, std::move(pasted)));
        QCOMPARE(itemsWhenEventsRan, 0);
        QVERIFY(pillWhenEventsRan);
        QVERIFY(busyWhenEventsRan);
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);

        QCOMPARE(animationsOn(canvas).size(), 1);
        AnimatedImageItem *animation = animationsOn(canvas).front();
        QCOMPARE(animation->frameImages().size(), kFrames);
        QCOMPARE(animation->currentFrameIndex(), kShownFrame);
        QCOMPARE(animation->rawGifData(), longGif);
        QCOMPARE(canvas.undoStack()->count(), 1);
        canvas.undoStack()->undo();
        QVERIFY(animationsOn(canvas).isEmpty());
        canvas.undoStack()->redo();
        QCOMPARE(animationsOn(canvas).size(), 1);
        QCOMPARE(animationsOn(canvas).front()->frameImages().size(), kFrames);
    }

    // F5 on an animation whose file has grown long decodes the new frames
    // while the window goes on; undo brings the old ones back.
    void reloadDecodesWhileTheWindowGoesOn()
    {
        const QString path = dir.filePath(QStringLiteral("growing.gif"));
        QVERIFY(writeFile(path, Fixtures::gif(800, 800, 2)));
        ImageCanvas canvas;
        canvas.resize(640, 480);
        auto *animation = new AnimatedImageItem(path);
        canvas.addItemToScene(animation);
        animation->setSelected(true);
        QVERIFY(writeFile(path, longGif));

        QSignalSpy started(&canvas, &ImageCanvas::importStarted);
        QSignalSpy finished(&canvas, &ImageCanvas::importFinished);
        int framesWhenEventsRan = -1;
        bool pillWhenEventsRan = false;
        QTimer::singleShot(0, &canvas, [&] {
            framesWhenEventsRan = int(animation->frameImages().size());
            pillWhenEventsRan = canvas.progressOverlay() && canvas.progressOverlay()->isVisibleTo(&canvas);
        });
        QKeyEvent press(QEvent::KeyPress, Qt::Key_F5, Qt::NoModifier);
        QApplication::sendEvent(&canvas, &press);
        QCOMPARE(framesWhenEventsRan, 2);
        QVERIFY(pillWhenEventsRan);
        QCOMPARE(started.size(), 1);
        QCOMPARE(finished.size(), 1);

        QCOMPARE(animation->frameImages().size(), kFrames);
        QCOMPARE(animation->rawGifData(), longGif);
        QCOMPARE(canvas.undoStack()->count(), 1);
        canvas.undoStack()->undo();
        QCOMPARE(animation->frameImages().size(), 2);
        canvas.undoStack()->redo();
        QCOMPARE(animation->frameImages().size(), kFrames);
    }

private:
    QTemporaryDir dir;
    QByteArray longGif;
    QString gifPath;
    QString boardPath;
};

TAVOLIX_TEST_MAIN(tst_AnimationDecode)
#include "tst_animationdecode.moc"
