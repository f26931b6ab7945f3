// Separating a picture on the board into its parts and merging items into one
// new picture: placement, the one undo step each records, the paste that
// splits a transparent picture, and that the new pictures survive a save.
#include "common/boardsnapshot.h"
#include "common/separationreference.h"
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/separatemergeoperations.h"
#include "canvas/separationrun.h"
#include "canvas/viewchrome.h"
#include "edit/selectionorder.h"
#include "imaging/mipchain.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"
#include "transfer/downloadpill.h"
#include "transfer/webdownloads.h"

#include <QBuffer>
#include <QClipboard>
#include <QFile>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QSemaphore>
#include <QSettings>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUndoStack>
#include <QtMath>

#include <atomic>
#include <tuple>

#include <sys/resource.h>

namespace {

// Opaque squares of `side` on a transparent sheet, `gap` apart in one row.
QImage blobs(int count, int side = 10, int gap = 6)
{
    QImage image(count * (side + gap), side + 4, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int i = 0; i < count; ++i)
        painter.fillRect(i * (side + gap), 2, side, side, QColor::fromHsv(i * 40 % 360, 200, 220));
    return image;
}

// A grid of small opaque squares: `count` parts of 5 × 5 pixels.
QImage specks(int count)
{
    QImage image(count * 8, 8, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int i = 0; i < count; ++i)
        painter.fillRect(i * 8, 1, 5, 5, Qt::red);
    return image;
}

// Blobs of several colours on a transparent sheet, some touching, some
// with soft edges, and the same flattened onto white.
QImage sheetOf(bool opaque)
{
    QImage image(160, 120, QImage::Format_RGBA8888);
    image.fill(opaque ? Qt::white : Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRect shapes[] = {{5, 5, 30, 20}, {30, 20, 25, 40}, {90, 10, 50, 30}, {10, 80, 40, 30}, {100, 70, 45, 45}};
    for (int i = 0; i < 5; ++i) {
        painter.setBrush(QColor::fromHsv(i * 70, 200, 200));
        if (i % 2)
            painter.drawEllipse(shapes[i]);
        else
            painter.drawRect(shapes[i]);
    }
    return image;
}

// Holds each separation's work on its worker thread until released, and
// tells when it has ended.
struct HeldWork
{
    HeldWork()
    {
        SeparationRun::setWorkWrapper([this](const std::function<void()> &work) {
            entered.release();
            gate.acquire();
            work();
            ended = true;
        });
    }
    ~HeldWork()
    {
        gate.release(100);
        SeparationRun::setWorkWrapper({});
    }
    QSemaphore entered;
    QSemaphore gate;
    std::atomic<bool> ended{false};
};

// Whether the board has taken every background result it was sent (the
// watchers of finished work delete themselves once they have reported).
bool noResultOnTheWay(const ImageCanvas &canvas)
{
    return canvas.webDownloads().findChildren<QFutureWatcherBase *>().isEmpty();
}

QList<MovableImageItem *> boardPictures(const QGraphicsScene *scene)
{
    QList<MovableImageItem *> out;
    for (QGraphicsItem *item : scene->items(Qt::AscendingOrder)) {
        if (auto *picture = qgraphicsitem_cast<MovableImageItem *>(item))
            out << picture;
    }
    return out;
}

} // namespace

class tst_SeparateMerge final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void separateThreeBlobsIsOneStep();
    void separationGivesThePixelByPixelParts_data();
    void separationGivesThePixelByPixelParts();
    void partsArriveWithTheirLevelsAndInOrder();
    void separationRunsWhileTheWindowAnswers();
    void cancelLeavesTheBoardUntouched();
    void coldPictureIsDecodedOnTheWorker();
    void pictureChangedMeanwhileStaysWhole_data();
    void pictureChangedMeanwhileStaysWhole();
    void separateKeepsPartsWhereShown_data();
    void separateKeepsPartsWhereShown();
    void separateLeavesWholePictures_data();
    void separateLeavesWholePictures();
    void smartSplitPartLimit_data();
    void smartSplitPartLimit();
    void pasteOfTransparentSheetSplitsInItsOwnStep();
    void mergeOrderScaleAndFlags();
    void mergeCapsTheLongerSide();
    void mergeRendersTextAtItsScale();
    void mergeWithoutMemoryRecordsNothing();
    void mergeOfOneSaysWhy();
    void newPicturesSurviveSaveAndReopen();

private:
    MovableImageItem *place(const QImage &image, QPointF pos);
    // Separate Images on the selection, until its parts are on the board.
    void separate();
    ImageCanvas *canvas = nullptr;
};

void tst_SeparateMerge::initTestCase()
{
    CanvasKeys::registerAll();
}

void tst_SeparateMerge::init()
{
    QSettings().clear();
    canvas = new ImageCanvas;
    canvas->resize(800, 600);
}

void tst_SeparateMerge::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

MovableImageItem *tst_SeparateMerge::place(const QImage &image, QPointF pos)
{
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    item->sourcePath = QStringLiteral("/pics/sheet.png");
    canvas->addItemToScene(item);
    return item;
}

void tst_SeparateMerge::separate()
{
    SeparateMergeOperations::separateSelectedImages(*canvas);
    QTRY_VERIFY(!SeparationRun::running(*canvas));
}

void tst_SeparateMerge::separateThreeBlobsIsOneStep()
{
    MovableImageItem *sheet = place(blobs(3), {100, 50});
    sheet->setScale(2.0);
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    sheet->setSelected(true);
    separate();

    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Separate Images (3 parts)"));
    QVERIFY(!sheet->scene());
    const QList<MovableImageItem *> parts = boardPictures(canvas->scene());
    QCOMPARE(parts.size(), 3);
    QList<QPointF> positions;
    for (MovableImageItem *part : parts) {
        QVERIFY(part->isSelected());
        QCOMPARE(part->scale(), 2.0);
        QCOMPARE(part->sourcePath, QStringLiteral("/pics/sheet.png"));
        QCOMPARE(part->tiers().sourceSize, QSize(10, 10));
        positions << part->pos();
    }
    std::sort(positions.begin(), positions.end(), [](QPointF a, QPointF b) { return a.x() < b.x(); });
    QCOMPARE(positions, (QList<QPointF>{{100, 54}, {132, 54}, {164, 54}}));

    canvas->undoStack()->undo();
    QVERIFY(Fixtures::snapshot(canvas->scene()) == before);
    QVERIFY(sheet->isSelected());
    canvas->undoStack()->redo();
    QCOMPARE(boardPictures(canvas->scene()).size(), 3);
    QVERIFY(!sheet->scene());
}

void tst_SeparateMerge::separateKeepsPartsWhereShown_data()
{
    QTest::addColumn<bool>("flipH");
    QTest::addColumn<bool>("flipV");
    QTest::newRow("mirrored") << true << false;
    QTest::newRow("upside down") << false << true;
}

void tst_SeparateMerge::separateKeepsPartsWhereShown()
{
    QFETCH(bool, flipH);
    QFETCH(bool, flipV);
    // A tall block on the left, a short one at the bottom right.
    QImage image(30, 20, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(0, 0, 6, 20, Qt::red);
    painter.fillRect(20, 15, 10, 5, Qt::blue);
    painter.end();
    MovableImageItem *sheet = place(image, {0, 0});
    sheet->flippedH = flipH;
    sheet->flippedV = flipV;
    sheet->setSelected(true);
    separate();
    QList<MovableImageItem *> parts = boardPictures(canvas->scene());
    QCOMPARE(parts.size(), 2);
    for (MovableImageItem *part : parts) {
        QVERIFY(!part->flippedH && !part->flippedV);
        const bool red = part->tiers().displayImage.pixelColor(0, 0) == QColor(Qt::red);
        // Where the flipped sheet showed each block.
        const QPointF expected = red ? QPointF(flipH ? 24 : 0, 0) : QPointF(flipH ? 0 : 20, flipV ? 0 : 15);
        QCOMPARE(part->pos(), expected);
    }
}

void tst_SeparateMerge::separateLeavesWholePictures_data()
{
    QTest::addColumn<int>("selectCount");
    QTest::addColumn<bool>("connected");
    QTest::addColumn<bool>("locked");
    QTest::addColumn<QString>("hint");
    QTest::newRow("one connected part") << 1 << true << false << "No separate parts found";
    QTest::newRow("two selected") << 2 << false << false << "Select one still picture";
    QTest::newRow("a text selected") << 0 << false << false << "Select one still picture";
    QTest::newRow("canvas locked") << 1 << false << true << "";
}

// A picture that stays whole says why (the lock says so with its own notice).
void tst_SeparateMerge::separateLeavesWholePictures()
{
    QFETCH(int, selectCount);
    QFETCH(bool, connected);
    QFETCH(bool, locked);
    QFETCH(QString, hint);
    QImage image = connected ? QImage(20, 20, QImage::Format_RGBA8888) : blobs(3);
    if (connected)
        image.fill(Qt::darkGreen);
    MovableImageItem *sheet = place(image, {0, 0});
    sheet->setSelected(selectCount > 0);
    if (selectCount == 2)
        place(blobs(2), {200, 0})->setSelected(true);
    if (selectCount == 0) {
        auto *text = new MovableTextItem(QStringLiteral("note"));
        canvas->addItemToScene(text);
        text->setSelected(true);
    }
    if (locked)
        canvas->toggleCanvasLockAction();
    const int items = boardPictures(canvas->scene()).size();
    QLabel *shown = canvas->chrome().toolHintLabel();
    canvas->hideToolHint();
    separate();
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(boardPictures(canvas->scene()).size(), items);
    QCOMPARE(sheet->scene(), canvas->scene());
    if (hint.isEmpty())
        QVERIFY(shown->isHidden());
    else
        QVERIFY2(!shown->isHidden() && shown->text().startsWith(hint), qPrintable(shown->text()));
}

void tst_SeparateMerge::separationGivesThePixelByPixelParts_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<bool>("flipH");
    QTest::newRow("transparent sheet") << sheetOf(false) << false;
    QTest::newRow("sheet on white") << sheetOf(true) << false;
    QTest::newRow("sheet on white, no alpha channel") << sheetOf(true).convertToFormat(QImage::Format_RGB32) << false;
    QTest::newRow("mirrored transparent sheet") << sheetOf(false) << true;
}

// The parts on the board are those the plain separation of the picture as
// shown gives, pixel for pixel, at the places they were shown.
void tst_SeparateMerge::separationGivesThePixelByPixelParts()
{
    QFETCH(QImage, image);
    QFETCH(bool, flipH);
    MovableImageItem *sheet = place(image, {40, 30});
    sheet->flippedH = flipH;
    sheet->setSelected(true);
    const SeparationReference::Parts expected =
        SeparationReference::plainSplit(image.convertToFormat(QImage::Format_RGBA8888).mirrored(flipH, false));
    QVERIFY(expected.size() > 1);
    separate();
    QList<MovableImageItem *> parts = boardPictures(canvas->scene());
    QCOMPARE(size_t(parts.size()), expected.size());
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Separate Images (%1 parts)").arg(expected.size()));
    for (const ImageSeparator::SeparatedImage &part : expected) {
        const QPointF at = QPointF(40, 30) + QPointF(part.offset);
        const auto found = std::find_if(parts.cbegin(), parts.cend(), [&](const MovableImageItem *item) {
            return item->pos() == at && item->tiers().displayImage == part.image;
        });
        QVERIFY2(found != parts.cend(), qPrintable(QStringLiteral("no part at %1, %2").arg(at.x()).arg(at.y())));
    }
}

// The parts come with the levels the view draws them from, made on the
// worker from their very pixels, so the frame that first shows them does not
// make them; and they join the selection in the order they were made, as
// picked one by one, not in reading order on the board as a bulk selection
// would (on a sheet turned half round, the first part made is the rightmost
// on the board). Undo and redo keep both.
void tst_SeparateMerge::partsArriveWithTheirLevelsAndInOrder()
{
    // Turned half round, the sheet shows its first part rightmost.
    MovableImageItem *sheet = place(blobs(3), {0, 0});
    sheet->setRotation(180);
    sheet->setSelected(true);
    separate();
    QList<MovableImageItem *> parts = boardPictures(canvas->scene());
    QCOMPARE(parts.size(), 3);
    for (MovableImageItem *part : parts) {
        const std::vector<QImage> &chain = part->tiers().mipChain;
        const std::vector<QImage> expected = MipChain::build(part->tiers().displayImage);
        QCOMPARE(chain.size(), expected.size());
        QCOMPARE(chain.front().cacheKey(), part->tiers().displayImage.cacheKey());
        for (size_t level = 1; level < chain.size(); ++level) {
            // A level the view holds in its thumbnail may have been let go.
            if (!chain[level].isNull())
                QCOMPARE(chain[level], expected[level]);
        }
    }
    // Made in the order of their stacking values.
    std::sort(parts.begin(), parts.end(),
              [](const MovableImageItem *a, const MovableImageItem *b) { return a->zValue() < b->zValue(); });
    const std::vector<QGraphicsItem *> made(parts.cbegin(), parts.cend());
    QVERIFY(parts.front()->pos().x() > parts.back()->pos().x());
    QCOMPARE(canvas->selectionOrder().order(), made);

    canvas->undoStack()->undo();
    canvas->undoStack()->redo();
    QCOMPARE(canvas->selectionOrder().order(), made);
    for (MovableImageItem *part : parts)
        QVERIFY(!part->tiers().mipChain.empty());
}

// The work runs on a worker thread: the call returns at once, the board
// answers and shows the pill with Cancel while the work is held, and the
// parts arrive as one step when it is let go.
void tst_SeparateMerge::separationRunsWhileTheWindowAnswers()
{
    HeldWork held;
    canvas->show();
    MovableImageItem *sheet = place(blobs(3), {0, 0});
    sheet->setSelected(true);
    SeparateMergeOperations::separateSelectedImages(*canvas);
    QVERIFY(SeparationRun::running(*canvas));
    QVERIFY(held.entered.tryAcquire(1, 10000));
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(sheet->scene(), canvas->scene());

    bool answered = false;
    QTimer::singleShot(0, canvas, [&answered] { answered = true; });
    QTRY_VERIFY(answered);
    canvas->selectAll();
    QVERIFY(sheet->isSelected());
    // A second request while one runs starts nothing.
    SeparateMergeOperations::separateSelectedImages(*canvas);
    DownloadPill *pill = canvas->webDownloads().pill();
    QTRY_VERIFY(pill->isVisible());
    QCOMPARE(pill->labelWidget()->text(), QStringLiteral("Separating…"));
    QVERIFY(pill->cancelButtonWidget()->isVisible());
    QVERIFY(SeparationRun::running(*canvas));
    QCOMPARE(canvas->undoStack()->count(), 0);

    held.gate.release();
    QTRY_VERIFY(!SeparationRun::running(*canvas));
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Separate Images (3 parts)"));
    QVERIFY(!sheet->scene());
    QCOMPARE(boardPictures(canvas->scene()).size(), 3);
    QTRY_VERIFY(!pill->isVisible());
    QVERIFY(!held.entered.tryAcquire());
}

void tst_SeparateMerge::cancelLeavesTheBoardUntouched()
{
    HeldWork held;
    canvas->show();
    MovableImageItem *sheet = place(blobs(3), {0, 0});
    sheet->setSelected(true);
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    SeparateMergeOperations::separateSelectedImages(*canvas);
    DownloadPill *pill = canvas->webDownloads().pill();
    QTRY_VERIFY(pill->isVisible());
    pill->cancelButtonWidget()->click();
    QVERIFY(!pill->isVisible());
    QVERIFY(!SeparationRun::running(*canvas));

    held.gate.release();
    QTRY_VERIFY(held.ended);
    QTRY_VERIFY(noResultOnTheWay(*canvas));
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(sheet->scene(), canvas->scene());
    QVERIFY(sheet->isSelected());
    QVERIFY(Fixtures::snapshot(canvas->scene()) == before);
    // The board separates again after a cancel.
    held.gate.release();
    separate();
    QCOMPARE(canvas->undoStack()->count(), 1);
}

// A picture whose pixels were dropped to save memory is not restored on the
// GUI thread: its kept bytes are decoded with the rest of the work.
void tst_SeparateMerge::coldPictureIsDecodedOnTheWorker()
{
    HeldWork held;
    // Large enough for a level below the full one, which a cold picture keeps.
    const QImage image = sheetOf(false).scaled(320, 240);
    QByteArray png;
    {
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(image.save(&buffer, "PNG"));
    }
    MovableImageItem *sheet = place(image, {40, 30});
    sheet->setCachedImageData(png, QStringLiteral("png"));
    sheet->buildMipChain();
    QVERIFY(sheet->dropToCold(1));
    sheet->setSelected(true);
    SeparateMergeOperations::separateSelectedImages(*canvas);
    QVERIFY(held.entered.tryAcquire(1, 10000));
    QVERIFY(sheet->tiers().cold);
    held.gate.release();
    QTRY_VERIFY(!SeparationRun::running(*canvas));
    const SeparationReference::Parts expected = SeparationReference::plainSplit(image);
    QCOMPARE(size_t(boardPictures(canvas->scene()).size()), expected.size());
    for (const ImageSeparator::SeparatedImage &part : expected) {
        const QList<MovableImageItem *> parts = boardPictures(canvas->scene());
        QVERIFY(std::any_of(parts.cbegin(), parts.cend(), [&](const MovableImageItem *item) {
            return item->pos() == QPointF(40, 30) + QPointF(part.offset) && item->tiers().displayImage == part.image;
        }));
    }
}

void tst_SeparateMerge::pictureChangedMeanwhileStaysWhole_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<bool>("sheetStays");
    QTest::newRow("deleted") << "deleted" << false;
    QTest::newRow("deleted and deleted for good") << "freed" << false;
    QTest::newRow("mirrored") << "mirrored" << true;
    QTest::newRow("new pixels") << "pixels" << true;
    QTest::newRow("board locked") << "locked" << true;
    QTest::newRow("crop tool active") << "crop" << true;
}

// Parts that arrive for a picture no longer shown as it was (or a board that
// may not change now) are dropped: nothing else changes.
void tst_SeparateMerge::pictureChangedMeanwhileStaysWhole()
{
    QFETCH(QString, change);
    QFETCH(bool, sheetStays);
    HeldWork held;
    MovableImageItem *sheet = place(blobs(3), {0, 0});
    sheet->setSelected(true);
    SeparateMergeOperations::separateSelectedImages(*canvas);
    QVERIFY(held.entered.tryAcquire(1, 10000));
    if (change == QLatin1String("deleted") || change == QLatin1String("freed")) {
        canvas->deleteSelected();
        if (change == QLatin1String("freed"))
            canvas->undoStack()->clear();
    } else if (change == QLatin1String("mirrored")) {
        canvas->flipHorizontal();
    } else if (change == QLatin1String("pixels")) {
        QImage other = blobs(3);
        other.fill(Qt::transparent);
        QPainter(&other).fillRect(0, 0, 5, 5, Qt::red);
        sheet->setSourceImage(other);
        sheet->markPixelsChanged();
    } else if (change == QLatin1String("locked")) {
        canvas->toggleCanvasLockAction();
    } else if (change == QLatin1String("crop")) {
        canvas->enterCropModeAction();
        QVERIFY(canvas->interactionMode() != ImageCanvas::None);
    }
    const int steps = canvas->undoStack()->count();
    const QList<Fixtures::ItemState> before = Fixtures::snapshot(canvas->scene());
    held.gate.release();
    QTRY_VERIFY(held.ended);
    QTRY_VERIFY(noResultOnTheWay(*canvas));
    QVERIFY(!SeparationRun::running(*canvas));
    QCOMPARE(canvas->undoStack()->count(), steps);
    QVERIFY(Fixtures::snapshot(canvas->scene()) == before);
    QCOMPARE(boardPictures(canvas->scene()).size(), sheetStays ? 1 : 0);
}

// Merge with fewer than two items says what it needs.
void tst_SeparateMerge::mergeOfOneSaysWhy()
{
    place(blobs(2), {0, 0})->setSelected(true);
    canvas->hideToolHint();
    SeparateMergeOperations::mergeSelectedItems(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(boardPictures(canvas->scene()).size(), 1);
    QVERIFY(!canvas->chrome().toolHintLabel()->isHidden());
    QCOMPARE(canvas->chrome().toolHintLabel()->text(),
             QStringLiteral("Select two or more items to merge them into one picture."));
}

void tst_SeparateMerge::smartSplitPartLimit_data()
{
    QTest::addColumn<int>("parts");
    QTest::addColumn<bool>("split");
    QTest::newRow("32 parts split") << 32 << true;
    QTest::newRow("40 parts stay whole") << 40 << false;
    QTest::newRow("one part stays whole") << 1 << false;
}

void tst_SeparateMerge::smartSplitPartLimit()
{
    QFETCH(int, parts);
    QFETCH(bool, split);
    MovableImageItem *sheet = place(specks(parts), {0, 0});
    QCOMPARE(canvas->splitImageItem(sheet, true), split);
    QCOMPARE(boardPictures(canvas->scene()).size(), split ? parts : 1);
}

// The paste and the split are steps of their own: the first undo gives the
// whole sheet back, the second takes it away.
void tst_SeparateMerge::pasteOfTransparentSheetSplitsInItsOwnStep()
{
    auto *mime = new QMimeData;
    mime->setImageData(blobs(3, 12, 8));
    QGuiApplication::clipboard()->setMimeData(mime);
    canvas->pasteAtCursor();
    QCOMPARE(boardPictures(canvas->scene()).size(), 3);
    QCOMPARE(canvas->undoStack()->count(), 2);
    QCOMPARE(canvas->undoStack()->text(1), QStringLiteral("Separate Images (3 parts)"));
    canvas->undoStack()->undo();
    QCOMPARE(boardPictures(canvas->scene()).size(), 1);
    QCOMPARE(boardPictures(canvas->scene()).front()->tiers().sourceSize, blobs(3, 12, 8).size());
    canvas->undoStack()->undo();
    QCOMPARE(boardPictures(canvas->scene()).size(), 0);
    canvas->undoStack()->redo();
    canvas->undoStack()->redo();
    QCOMPARE(boardPictures(canvas->scene()).size(), 3);

    // With the setting off the sheet comes in whole.
    QSettings().setValue(QStringLiteral("paste/smartSplit"), false);
    delete canvas;
    canvas = new ImageCanvas;
    canvas->resize(800, 600);
    QGuiApplication::clipboard()->setImage(blobs(3, 12, 8));
    canvas->pasteAtCursor();
    QCOMPARE(boardPictures(canvas->scene()).size(), 1);
}

void tst_SeparateMerge::mergeOrderScaleAndFlags()
{
    // Red below at half scale, half-transparent greyscale blue above, mirrored.
    QImage red(40, 40, QImage::Format_RGBA8888);
    red.fill(Qt::red);
    QImage blue(20, 20, QImage::Format_RGBA8888);
    blue.fill(Qt::blue);
    blue.setPixelColor(0, 0, Qt::yellow);
    MovableImageItem *below = place(red, {0, 0});
    below->setScale(0.5);
    below->setZValue(1);
    MovableImageItem *above = place(blue, {10, 0});
    above->setZValue(2);
    above->greyscale = true;
    above->setOpacity(0.5);
    above->flippedH = true;
    MovableImageItem *top = place(red, {500, 500});
    top->setZValue(3);
    below->setSelected(true);
    above->setSelected(true);

    SeparateMergeOperations::mergeSelectedItems(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Merge Items"));
    const QList<QGraphicsItem *> selected = canvas->scene()->selectedItems();
    QCOMPARE(selected.size(), 1);
    auto *merged = qgraphicsitem_cast<MovableImageItem *>(selected.front());
    QVERIFY(merged && merged != below && merged != above);
    QVERIFY(below->scene() && above->scene());
    // Union 30 × 20 at k = 2 (the half-scale picture keeps its pixels).
    QCOMPARE(merged->tiers().sourceSize, QSize(60, 40));
    QCOMPARE(merged->pos(), QPointF(0, 0));
    QCOMPARE(merged->scale(), 0.5);
    QVERIFY(merged->zValue() > above->zValue() && merged->zValue() < top->zValue());
    const QImage pixels = merged->tiers().displayImage;
    QCOMPARE(pixels.pixelColor(5, 5), QColor(Qt::red));
    // Blue turned grey at half opacity over red: red and blue no longer
    // differ the way blue over red would; the channels come out even-ish.
    const QColor mix = pixels.pixelColor(30, 30);
    QVERIFY2(mix.red() > mix.blue() && qAbs(mix.green() - mix.blue()) < 8, qPrintable(mix.name()));
    // The yellow corner pixel moved to the right edge with the mirror.
    const QColor cornerLeft = pixels.pixelColor(21, 1);
    const QColor cornerRight = pixels.pixelColor(58, 1);
    QVERIFY2(cornerRight.green() > cornerLeft.green() + 40, qPrintable(cornerLeft.name() + cornerRight.name()));

    canvas->undoStack()->undo();
    QVERIFY(!merged->scene());
    canvas->undoStack()->redo();
    QCOMPARE(merged->scene(), canvas->scene());
}

void tst_SeparateMerge::mergeCapsTheLongerSide()
{
    QImage small(10, 10, QImage::Format_RGBA8888);
    small.fill(Qt::black);
    MovableImageItem *a = place(small, {0, 0});
    MovableImageItem *b = place(small, {20000, 0});
    a->setScale(0.5); // asks for k = 2 over 20,010 units
    a->setSelected(true);
    b->setSelected(true);
    SeparateMergeOperations::mergeSelectedItems(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 1);
    auto *merged = qgraphicsitem_cast<MovableImageItem *>(canvas->scene()->selectedItems().front());
    QVERIFY(merged->tiers().sourceSize.width() <= 16384);
    QVERIFY(merged->tiers().sourceSize.width() > 16000);
    QCOMPARE(merged->sceneBoundingRect().width(), 20010.0);
}

void tst_SeparateMerge::mergeRendersTextAtItsScale()
{
    QImage small(10, 10, QImage::Format_RGBA8888);
    small.fill(Qt::black);
    MovableImageItem *picture = place(small, {0, 0});
    auto *text = new MovableTextItem(QStringLiteral("Hello"));
    text->setPos(0, 20);
    canvas->addItemToScene(text);
    picture->setSelected(true);
    text->setSelected(true);
    SeparateMergeOperations::mergeSelectedItems(*canvas);
    auto *merged = qgraphicsitem_cast<MovableImageItem *>(canvas->scene()->selectedItems().front());
    QVERIFY(merged);
    const QRectF expected = picture->sceneBoundingRect().united(text->sceneBoundingRect());
    // Text is laid out with fractional advances; the merged picture covers
    // it with whole pixels.
    QCOMPARE(merged->sceneBoundingRect().size().toSize(), QSize(qCeil(expected.width()), qCeil(expected.height())));
}

void tst_SeparateMerge::mergeWithoutMemoryRecordsNothing()
{
    QImage small(10, 10, QImage::Format_RGBA8888);
    small.fill(Qt::black);
    MovableImageItem *a = place(small, {0, 0});
    MovableImageItem *b = place(small, {16000, 16000});
    a->setSelected(true);
    b->setSelected(true);
    const int items = boardPictures(canvas->scene()).size();
    // The merged picture needs 1 GiB; the process may take 256 MiB more
    // than it holds now, so making it fails.
    rlimit before{};
    QVERIFY(getrlimit(RLIMIT_AS, &before) == 0);
    QFile status(QStringLiteral("/proc/self/status"));
    QVERIFY(status.open(QIODevice::ReadOnly));
    qint64 sizeKiB = 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmSize:"))
            sizeKiB = line.mid(7).trimmed().split(' ').value(0).toLongLong();
    }
    QVERIFY(sizeKiB > 0);
    rlimit tight = before;
    tight.rlim_cur = rlim_t(sizeKiB * 1024 + 256 * 1024 * 1024);
    QVERIFY(setrlimit(RLIMIT_AS, &tight) == 0);
    SeparateMergeOperations::mergeSelectedItems(*canvas);
    setrlimit(RLIMIT_AS, &before);
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(boardPictures(canvas->scene()).size(), items);
    QVERIFY(a->isSelected() && b->isSelected());
    QVERIFY(canvas->chrome().toolHintLabel()->text().contains(QStringLiteral("not enough memory")));
}

void tst_SeparateMerge::newPicturesSurviveSaveAndReopen()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    MovableImageItem *sheet = place(blobs(2), {0, 0});
    QVERIFY(SeparateMergeOperations::splitImageItem(*canvas, sheet, false));
    for (QGraphicsItem *item : canvas->scene()->items())
        item->setSelected(true);
    SeparateMergeOperations::mergeSelectedItems(*canvas);
    // Parts share a z value and the merged picture starts where the first
    // part does: compare in an order of their own.
    const auto ordered = [](QList<Fixtures::ItemState> states) {
        std::sort(states.begin(), states.end(), [](const Fixtures::ItemState &a, const Fixtures::ItemState &b) {
            return std::tuple(a.scenePos.x(), a.scenePos.y(), a.size.width())
                   < std::tuple(b.scenePos.x(), b.scenePos.y(), b.size.width());
        });
        return states;
    };
    const QList<Fixtures::ItemState> before = ordered(Fixtures::snapshot(canvas->scene()));
    QCOMPARE(before.size(), 3);
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    canvas->clearCanvas();
    QVERIFY(TvxFormat::load(path, canvas, {}));
    for (MovableImageItem *item : boardPictures(canvas->scene()))
        item->rehydrateNow();
    const QList<Fixtures::ItemState> after = ordered(Fixtures::snapshot(canvas->scene()));
    QCOMPARE(after.size(), before.size());
    for (int i = 0; i < before.size(); ++i) {
        QCOMPARE(after[i].scenePos, before[i].scenePos);
        QCOMPARE(after[i].scale, before[i].scale);
        QCOMPARE(after[i].size, before[i].size);
        QCOMPARE(after[i].pixels, before[i].pixels);
    }
}

TAVOLIX_TEST_MAIN(tst_SeparateMerge)
#include "tst_separatemerge.moc"
