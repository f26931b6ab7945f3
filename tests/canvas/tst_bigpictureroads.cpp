// A large picture reaches the board by every road a user takes (pasted from
// another program, its data dropped, its file dropped or imported, cropped
// and the crop undone and redone, reloaded from its file, its background
// removed and that undone and redone), and the view draws it while it comes:
// none of its levels is ever made on the GUI thread, which the program's log
// tells of ("sync mip build ...", "sync rehydrate ...", "... halved on the
// GUI thread"). The picture is translucent, as a cut-out is, which makes
// its levels slow to make, so one made on the GUI thread is seen on any
// machine.
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "canvas/canvasdrops.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "edit/removebackgroundcommand.h"
#include "imaging/mipchain.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QBuffer>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGraphicsScene>
#include <QLoggingCategory>
#include <QMimeData>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>

#include <memory>

namespace {

// More pixels than a picture whose levels are made where first needed.
constexpr QSize kPictureSize(4000, 2500);

QStringList g_guiLevels;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (message.startsWith(QLatin1String("sync mip build")) || message.startsWith(QLatin1String("sync rehydrate"))
        || message.contains(QLatin1String("halved on the GUI thread")))
        g_guiLevels.append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

QImage translucentPicture(QSize size)
{
    QImage image(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar *row = image.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            row[4 * x + 0] = uchar(x * 255 / size.width());
            row[4 * x + 1] = uchar(y * 255 / size.height());
            row[4 * x + 2] = uchar((x + y) & 0xff);
            row[4 * x + 3] = uchar(128 + ((x / 8 + y / 8) & 0x7f));
        }
    }
    return image;
}

enum class Road { Paste, DroppedData, DroppedFile, ImportedReduced, Crop, Reload, BackgroundRemoval };

struct Board
{
    std::unique_ptr<ImageCanvas> canvas;

    explicit Board(bool reducedDecoding)
    {
        // Without reduced decoding, pictures are decoded whole on import.
        if (!reducedDecoding)
            QSettings().setValue(QStringLiteral("memory/level"), 4);
        canvas = std::make_unique<ImageCanvas>();
        QSettings().remove(QStringLiteral("memory/level"));
        canvas->resize(800, 600);
        canvas->show();
    }

    QPointF centre() const { return canvas->mapToScene(canvas->viewport()->rect().center()); }

    MovableImageItem *picture() const
    {
        for (QGraphicsItem *item : canvas->scene()->items()) {
            if (auto *picture = pixelPicture(item))
                return picture;
        }
        return nullptr;
    }

    // The picture is drawn with all its levels (or, reduced on import, has
    // nothing left to restore) and the view has no work left for it.
    bool drawnWhole(const MovableImageItem *item) const
    {
        canvas->renderNow();
        if (!item || canvas->rhiViewport()->hasPendingAtlasWork())
            return false;
        const PixelTiers &tiers = item->tiers();
        if (tiers.cold)
            return !canvas->sourceCache()->isPending(item);
        return !tiers.mipChain.empty() && tiers.mipChain.front().size() == tiers.sourceSize
               && tiers.mipChain.size() == size_t(MipChain::lengthFor(tiers.sourceSize));
    }

    void frame(const MovableImageItem *item)
    {
        canvas->fitInView(item, Qt::KeepAspectRatio);
        canvas->renderNow();
    }

    void mouse(QEvent::Type type, QPointF scenePoint, Qt::MouseButton button, Qt::MouseButtons buttons)
    {
        const QPoint pos = canvas->mapFromScene(scenePoint);
        QMouseEvent event(type, QPointF(pos), QPointF(canvas->viewport()->mapToGlobal(pos)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &event);
    }
};

} // namespace

Q_DECLARE_METATYPE(Road)

class tst_BigPictureRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void noLevelsMadeOnTheGuiThread_data();
    void noLevelsMadeOnTheGuiThread();

private:
    QTemporaryDir dir;
    QImage pixels;
    QByteArray png;
    QString file;
    QByteArray savedApi;
};

void tst_BigPictureRoads::initTestCase()
{
    savedApi = qgetenv("TAVOLIX_RHI_API");
    qputenv("TAVOLIX_RHI_API", "null");
    QLoggingCategory::setFilterRules(QStringLiteral("tavolix.cropperf.debug=true"));
    g_previousHandler = qInstallMessageHandler(recordMessage);
    pixels = translucentPicture(kPictureSize);
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QVERIFY(pixels.save(&buffer, "PNG", 90));
    file = dir.filePath(QStringLiteral("large.png"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(png) == png.size());
}

void tst_BigPictureRoads::cleanupTestCase()
{
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());
    qputenv("TAVOLIX_RHI_API", savedApi);
}

void tst_BigPictureRoads::noLevelsMadeOnTheGuiThread_data()
{
    QTest::addColumn<Road>("road");
    QTest::newRow("pasted from another program") << Road::Paste;
    QTest::newRow("its data dropped") << Road::DroppedData;
    QTest::newRow("its file dropped, decoded whole") << Road::DroppedFile;
    QTest::newRow("its file imported, reduced") << Road::ImportedReduced;
    QTest::newRow("cropped, undone, redone") << Road::Crop;
    QTest::newRow("reloaded, undone, redone") << Road::Reload;
    QTest::newRow("background removed, undone, redone") << Road::BackgroundRemoval;
}

void tst_BigPictureRoads::noLevelsMadeOnTheGuiThread()
{
    QFETCH(Road, road);
    Board board(road == Road::ImportedReduced);
    ImageCanvas &canvas = *board.canvas;
    g_guiLevels.clear();
    const auto arrived = [&board] {
        board.canvas->renderNow();
        return board.picture() != nullptr;
    };
    const auto settles = [&board](const MovableImageItem *item) {
        return QTest::qWaitFor([&] { return board.drawnWhole(item); }, TestSupport::deadline(30000));
    };

    switch (road) {
    case Road::Paste: {
        auto *mime = new QMimeData;
        mime->setData(QStringLiteral("image/png"), png);
        QGuiApplication::clipboard()->setMimeData(mime);
        ClipboardOperations::pasteAt(canvas, board.centre());
        break;
    }
    case Road::DroppedData: {
        QMimeData mime;
        mime.setData(QStringLiteral("image/png"), png);
        const QPoint at = canvas.viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.viewport(), &enter);
        QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(canvas.viewport(), &drop);
        QVERIFY(drop.isAccepted());
        break;
    }
    case Road::DroppedFile:
    case Road::ImportedReduced:
        canvas.importPaths({QUrl::fromLocalFile(file)}, board.centre());
        break;
    case Road::Crop:
    case Road::Reload:
    case Road::BackgroundRemoval: {
        // On the board with its levels, as a picture is some time after it came.
        auto *item = new MovableImageItem(pixels);
        item->sourcePath = file;
        canvas.addItemToScene(item);
        canvas.scheduleAtlasRebuild();
        break;
    }
    }
    QVERIFY(QTest::qWaitFor(arrived, TestSupport::deadline(30000)));
    MovableImageItem *item = board.picture();
    QCOMPARE(item->tiers().sourceSize, kPictureSize);
    board.frame(item);
    QVERIFY(settles(item));

    // The edits are what is watched from here on (a picture added as a
    // whole is the paste's road).
    if (road == Road::Crop || road == Road::Reload || road == Road::BackgroundRemoval)
        g_guiLevels.clear();
    QUndoStack *undo = canvas.undoStack();
    switch (road) {
    case Road::Crop: {
        canvas.scene()->clearSelection();
        item->setSelected(true);
        canvas.tools().crop().enterCropMode();
        const QPointF from = item->mapToScene(QPointF(300, 200));
        const QPointF to = item->mapToScene(QPointF(3700, 2300));
        board.mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        board.mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        board.mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        QCOMPARE(undo->count(), 1);
        QVERIFY(item->tiers().sourceSize != kPictureSize);
        QVERIFY(settles(item));
        undo->undo();
        QCOMPARE(item->tiers().sourceSize, kPictureSize);
        // The levels the picture had before the crop stand in meanwhile.
        QVERIFY(item->tiers().showsStandIn());
        QVERIFY(settles(item));
        undo->redo();
        QVERIFY(item->tiers().showsStandIn());
        QVERIFY(settles(item));
        break;
    }
    case Road::Reload: {
        canvas.scene()->clearSelection();
        item->setSelected(true);
        canvas.reloadItemFromSource(item);
        QCOMPARE(undo->count(), 1);
        QVERIFY(settles(item));
        undo->undo();
        QVERIFY(settles(item));
        undo->redo();
        QVERIFY(settles(item));
        break;
    }
    case Road::BackgroundRemoval: {
        PixelEdit::SwapResult result;
        result.item = item;
        result.before = item->tiers().displayImage;
        result.after = result.before.copy();
        result.after.fill(Qt::transparent);
        result.beforeSource = PixelEdit::keptSourceOf(item, PixelEdit::StandIn::Keep);
        PixelEdit::swapPixels(&canvas, item, result.after, nullptr);
        canvas.pushUndo(new RemoveBackgroundCommand(&canvas, {result}));
        QVERIFY(settles(item));
        undo->undo();
        QVERIFY(item->tiers().showsStandIn());
        QVERIFY(settles(item));
        undo->redo();
        QVERIFY(item->tiers().showsStandIn());
        QVERIFY(settles(item));
        break;
    }
    default:
        break;
    }
    QVERIFY2(g_guiLevels.isEmpty(), qPrintable(g_guiLevels.join(QLatin1Char('\n'))));
}

TAVOLIX_TEST_MAIN(tst_BigPictureRoads)
#include "tst_bigpictureroads.moc"
