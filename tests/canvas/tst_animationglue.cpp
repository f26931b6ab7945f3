// The selected animations' floating controls and frame strips (geometry,
// clicks, following the selection and items that leave), playback and sync
// on one clock, and extracting frames into pictures as one step.
#include "common/boardfixtures.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "canvas/animationglue.h"
#include "canvas/filmstripbar.h"
#include "canvas/gifcontrols.h"
#include "canvas/imagecanvas.h"
#include "canvas/undogate.h"
#include "canvas/viewchrome.h"
#include "edit/extractgifframescommand.h"
#include "items/animatedimageitem.h"
#include "items/animationclock.h"
#include "settings/canvaskeys.h"

#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QPainterPath>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolButton>
#include <QUndoStack>

namespace {

// Encodes count solid frames, each shown for 100 ms. The hue moves on by 25 degrees a frame and
// comes round again only after 72 frames (72 * 25 = 5 * 360), so the frames of the longest
// animation here, 40 of them, are all asked for in different colours and a mixed-up frame can be
// told apart.
QByteArray frames(QSize size, int count)
{
    QList<QImage> images;
    QList<int> delays;
    for (int i = 0; i < count; ++i) {
        QImage frame(size, QImage::Format_RGBA8888);
        frame.fill(QColor::fromHsv(i * 25 % 360, 255, 255));
        images << frame;
        delays << 100;
    }
    return AnimatedImageItem::encodeFrames(images, delays);
}

// The time the animation clock reads, in milliseconds. It stands still unless a test adds to it,
// so a playing animation does not move on by itself in the middle of a check. It is not set back
// between tests: rely on differences, not on the value 1000.
qint64 fakeNow = 1000;

} // namespace

// The tests work on the board that init() builds and cleanup() deletes around each test row, so
// the helpers below may be called only from within a test.
class tst_AnimationGlue final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void controlsStayInsideTheViewport_data();
    void controlsStayInsideTheViewport();
    void controlsFollowPlaybackAndForgetItems();
    void flashReturnsToNormalAfterEachFlash();
    void stripGeometry_data();
    void stripGeometry();
    void stripClicks_data();
    void stripClicks();
    void stripDragKeepsScrollWhilePlaying();
    void stripsFollowTheSelection();
    void sync_data();
    void sync();
    void playbackWorksWhileLockedSyncDoesNot();
    void keysStepAndToggle();
    void extractionLayout_data();
    void extractionLayout();
    void extractionFromMovedGroup();
    void escapeCancelsExtraction();
    void extractionOverBudgetIsRefused();
    void extractSeveralIsOneStep();
    void extractedPicturesSurviveSave();
    void rowsThatCannotActSayWhy_data();
    void rowsThatCannotActSayWhy();

private:
    // Puts a new animation on the board and returns it. The board starts it playing, so a test
    // that needs it still has to pause it.
    AnimatedImageItem *animation(QPointF pos, int count = 5, QSize size = {40, 20});
    void selectOnly(const QList<QGraphicsItem *> &items);
    AnimationGlue &glue() const { return canvas->animations(); }
    // The board's pictures that are not animations, in the scene's stacking order. A test that
    // cares about their places has to sort them.
    QList<MovableImageItem *> stills() const;

    ImageCanvas *canvas = nullptr;
};

void tst_AnimationGlue::initTestCase()
{
    CanvasKeys::registerAll();
    // Installed once for the whole run, since the clock is a single instance that all boards
    // share. The lambda reads fakeNow afresh at each call, so adding to the variable is enough to
    // move time on.
    AnimationClock::instance()->setTimeSource([] { return fakeNow; });
}

void tst_AnimationGlue::init()
{
    // Cleared before the board is built, so that it starts from the defaults and not from what an
    // earlier row stored.
    QSettings().clear();
    canvas = new ImageCanvas;
    // Without a frame the viewport fills the whole 800 by 600 widget, which the fixed viewport
    // positions and strip sizes in the rows count on.
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(800, 600);
    canvas->show();
    // The tests ask isVisible() of the bar and the strips, and that is true only while the window
    // they sit in is shown.
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
}

void tst_AnimationGlue::cleanup()
{
    delete canvas;
    // A helper called between two tests then meets a null pointer and not a deleted board.
    canvas = nullptr;
}

AnimatedImageItem *tst_AnimationGlue::animation(QPointF pos, int count, QSize size)
{
    auto *item = new AnimatedImageItem(frames(size, count));
    item->setPos(pos);
    // No such file has to exist, as the item is built from bytes. The name matters to extraction,
    // which derives the pictures' names from it.
    item->sourcePath = QStringLiteral("/pics/anim.gif");
    canvas->addItemToScene(item);
    return item;
}

void tst_AnimationGlue::selectOnly(const QList<QGraphicsItem *> &items)
{
    // The selection passes through empty and then grows item by item, so whatever follows the
    // selection sees those steps too, not just the final set.
    canvas->scene()->clearSelection();
    for (QGraphicsItem *item : items)
        item->setSelected(true);
}

QList<MovableImageItem *> tst_AnimationGlue::stills() const
{
    QList<MovableImageItem *> out;
    for (QGraphicsItem *item : canvas->scene()->items()) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
        // The cast alone does not settle it: isAnimated() is what keeps animations out of the
        // count.
        if (picture && !picture->isAnimated())
            out << picture;
    }
    return out;
}

void tst_AnimationGlue::controlsStayInsideTheViewport_data()
{
    QTest::addColumn<QPointF>("viewportPos");
    QTest::addColumn<bool>("pushedUp");
    QTest::newRow("middle") << QPointF(400, 200) << false;
    // The 20 pixel high item reaches down to about 610 in a 600 high viewport, so there is no room
    // below it and the bar has to end at the viewport's last row.
    QTest::newRow("bottom edge") << QPointF(400, 590) << true;
    QTest::newRow("top left corner") << QPointF(-30, -30) << false;
}

void tst_AnimationGlue::controlsStayInsideTheViewport()
{
    QFETCH(QPointF, viewportPos);
    QFETCH(bool, pushedUp);
    // The row's position is turned into scene coordinates, so the item appears there whatever part
    // of the scene the view shows.
    AnimatedImageItem *item = animation(canvas->mapToScene(viewportPos.toPoint()));
    selectOnly({item});
    GifControls *controls = glue().controls();
    QVERIFY(controls->isVisible());
    const QRect bar = controls->geometry();
    const QRect area = canvas->viewport()->rect();
    QVERIFY2(area.contains(bar), qPrintable(QStringLiteral("%1,%2").arg(bar.x()).arg(bar.y())));
    const QPoint anchor =
        canvas->mapFromScene(QPointF(item->sceneBoundingRect().center().x(), item->sceneBoundingRect().bottom()));
    // The bar hangs 8 pixels below the item unless the viewport stops it. In the corner row the
    // item ends near y = -10, and -10 + 8 is still above the viewport, so neither branch applies
    // and only the containment check above counts.
    if (pushedUp)
        QCOMPARE(bar.bottom(), area.bottom());
    else if (anchor.y() + 8 >= 0)
        QCOMPARE(bar.top(), anchor.y() + 8);
    // A smaller window keeps the bar inside.
    canvas->resize(300, 200);
    // No event turn runs between the resize and this check, so the bar has to be moved as part of
    // the resize.
    QVERIFY(canvas->viewport()->rect().contains(controls->geometry()));
}

void tst_AnimationGlue::controlsFollowPlaybackAndForgetItems()
{
    AnimatedImageItem *a = animation({0, 0});
    AnimatedImageItem *b = animation({100, 0});
    a->pause();
    b->play();
    selectOnly({a, b});
    GifControls *controls = glue().controls();
    // One playing animation is enough for the pause icon: a is paused and b plays.
    QVERIFY(controls->showsPauseIcon());
    b->pause(); // its frameChanged tells the bar
    b->nextFrame();
    QVERIFY(!controls->showsPauseIcon());

    // A still picture in the selection hides the bar.
    MovableImageItem *still = Fixtures::picture(canvas, {300, 0});
    still->setSelected(true);
    QVERIFY(!controls->isVisible());
    QVERIFY(controls->items().isEmpty());

    // An item that leaves the board is dropped from the bar at once.
    selectOnly({a, b});
    QCOMPARE(controls->items().size(), 2);
    canvas->removeItemFromScene(b);
    // The removal alone has to shorten the bar's list. The item is still alive here, and off the
    // board it belongs to the test, which deletes it next.
    QCOMPARE(controls->items(), QList<AnimatedImageItem *>{a});
    delete b;
    // Called after the delete on purpose: a pointer to b still held by the bar or the glue would
    // be used here.
    controls->syncPlayPauseIcon();
    glue().reposition();

    controls->showForItems({});
    QVERIFY(!controls->isVisible());
}

void tst_AnimationGlue::flashReturnsToNormalAfterEachFlash()
{
    GifControls *controls = glue().controls();
    controls->flashNext();
    QCOMPARE(controls->nextButton()->styleSheet(), GifControls::flashStyle());
    QTest::qWait(60);
    // A second flash may begin while the first is still lit. If it took the style it found for the
    // normal one, the button would stay lit for good.
    controls->flashNext();
    QTRY_COMPARE_WITH_TIMEOUT(controls->nextButton()->styleSheet(), GifControls::normalStyle(),
                              TestSupport::deadline(1000));
    controls->setFilmstripActive(true);
    QCOMPARE(controls->filmstripButton()->styleSheet(), GifControls::activeStyle());
}

// A thumb of 0 stands for no scrollbar. Cells are 72 wide and 76 apart: 3 frames take 3 * 76 - 4 =
// 224, which leaves 8 on either side of 240. 40 frames take 3036, more than the 768 given, so the
// strip scrolls and is 12 higher. Its thumb fits 752 * 752 / 3036 = 186, where 752 is 768 less
// both margins.
void tst_AnimationGlue::stripGeometry_data()
{
    QTest::addColumn<int>("frameCount");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("thumb");
    QTest::newRow("3 frames") << 3 << QSize(240, 70) << 0;
    QTest::newRow("40 frames") << 40 << QSize(768, 82) << 186;
}

void tst_AnimationGlue::stripGeometry()
{
    QFETCH(int, frameCount);
    QFETCH(QSize, size);
    QFETCH(int, thumb);
    QWidget container;
    container.resize(800, 600);
    // Declared after its parent, so it is destroyed first and the container does not delete it a
    // second time.
    FilmstripBar strip(&container);
    auto *item = new AnimatedImageItem(frames({40, 20}, frameCount));
    strip.showForItem(item);
    strip.placeBelow(QRect(300, 100, 200, 50), container.size());
    QCOMPARE(strip.size(), size);
    // The 4 pixel gap stands between cells only, so the last cell has none after it.
    QCOMPARE(strip.contentWidth(), frameCount * 76 - 4);
    QCOMPARE(strip.scrollbarVisible(), thumb > 0);
    if (thumb > 0)
        QCOMPARE(strip.thumbWidth(), thumb);
    QCOMPARE(strip.thumbnailImages().size(), frameCount);
    // The 40 by 20 frame is widened to 72 and keeps its shape: 20 * 72 / 40 = 36.
    QCOMPARE(strip.thumbnailImages().front().size(), QSize(72, 36));
    // The item is in no scene, so the test has to delete it. The strip outlives it and is hidden
    // beforehand.
    strip.hideStrip();
    delete item;
}

// A frame of -1 means the click hits no cell. With the first cell starting at 8 and cells 76
// apart, cell 1 begins at 84 and the last one ends at 232, which is why 82 and 235 miss.
void tst_AnimationGlue::stripClicks_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("frame");
    QTest::newRow("last pixel of cell 0") << 80 << 0;
    QTest::newRow("gap") << 82 << -1;
    QTest::newRow("cell 1") << 85 << 1;
    QTest::newRow("left margin") << 4 << -1;
    QTest::newRow("past the last cell") << 235 << -1;
}

void tst_AnimationGlue::stripClicks()
{
    QFETCH(int, x);
    QFETCH(int, frame);
    AnimatedImageItem *item = animation({0, 0}, 3);
    item->play();
    selectOnly({item});
    glue().toggleFilmstrip();
    QVERIFY(glue().isFilmstripActive());
    QVERIFY(!item->isPlaying()); // opening the strips pauses
    FilmstripBar *strip = glue().filmstripAt(0);
    QSignalSpy clicked(strip, &FilmstripBar::frameClicked);
    // Frame 2 is one that none of the rows clicks, so a hit always shows as a change and a miss as
    // none.
    item->setCurrentFrame(2);
    QTest::mouseClick(strip, Qt::LeftButton, {}, QPoint(x, 30));
    QCOMPARE(clicked.size(), frame < 0 ? 0 : 1);
    QCOMPARE(item->currentFrameIndex(), frame < 0 ? 2 : frame);
}

void tst_AnimationGlue::stripDragKeepsScrollWhilePlaying()
{
    // With 40 frames the strip is wider than the window; with a few there would be no thumb to
    // drag.
    AnimatedImageItem *item = animation({0, 0}, 40);
    selectOnly({item});
    glue().toggleFilmstrip();
    FilmstripBar *strip = glue().filmstripAt(0);
    QVERIFY(strip->scrollbarVisible());
    QTest::mousePress(strip, Qt::LeftButton, {}, QPoint(strip->thumbX() + 5, 70));
    // Read after the press, so that any scrolling the press itself might do is not put down to the
    // frame change.
    const int before = strip->scrollX();
    // Playback moves the current frame like this. While the thumb is held the strip must not run
    // after it, or it would pull away from the user's hand.
    item->setCurrentFrame(39);
    QCOMPARE(strip->scrollX(), before);
    QTest::mouseRelease(strip, Qt::LeftButton, {}, QPoint(strip->thumbX() + 5, 70));
    // The item already shows frame 39. Setting it again after the release has to leave the strip
    // at its far end, so the hold lasts no longer than the button is down.
    item->setCurrentFrame(39);
    QCOMPARE(strip->scrollX(), strip->maxScroll());
}

void tst_AnimationGlue::stripsFollowTheSelection()
{
    AnimatedImageItem *right = animation({400, 0});
    AnimatedImageItem *left = animation({0, 0});
    AnimatedImageItem *middle = animation({200, 0});
    // Created and selected out of order on purpose: the strips go by the items' place from left to
    // right, and stack downwards in that order.
    selectOnly({right, left, middle});
    glue().toggleFilmstrip();
    QCOMPARE(glue().filmstripAt(0)->boundItem(), left);
    QCOMPARE(glue().filmstripAt(1)->boundItem(), middle);
    QCOMPARE(glue().filmstripAt(2)->boundItem(), right);
    QVERIFY(glue().filmstripAt(0)->y() < glue().filmstripAt(1)->y());
    QVERIFY(glue().filmstripAt(1)->y() < glue().filmstripAt(2)->y());

    // The same animations in another order keep the strips open.
    QPainterPath all;
    // Covers the three items at x = 0, 200 and 400. Selecting by area, unlike selectOnly(), does
    // not empty the selection on the way, which would close the strips.
    all.addRect(QRectF(-10, -10, 500, 100));
    canvas->scene()->setSelectionArea(all);
    QCOMPARE(canvas->scene()->selectedItems().size(), 3);
    QVERIFY(glue().isFilmstripActive());
    // Fewer animations close them; opening again reuses the strips.
    selectOnly({left, right});
    QVERIFY(!glue().isFilmstripActive());
    glue().toggleFilmstrip();
    // Strips are kept for reuse: two animations are selected but three strips still exist, the
    // third one hidden.
    QCOMPARE(glue().filmstripCount(), 3);
    QVERIFY(!glue().filmstripAt(2)->isVisible());
    // A strip whose item leaves the board lets go of it.
    canvas->removeItemFromScene(right);
    // Strip 1 was showing this item, the right one of the two selected. The check comes before the
    // delete, while comparing with the pointer is still sound.
    QVERIFY(glue().filmstripAt(1)->boundItem() != right);
    delete right;
}

// The majority decides, and a tie pauses: 2 of 4 is not more than half, 3 of 4 is.
void tst_AnimationGlue::sync_data()
{
    QTest::addColumn<int>("playingCount");
    QTest::addColumn<bool>("allPlay");
    QTest::newRow("2 of 4 playing: all pause") << 2 << false;
    QTest::newRow("3 of 4 playing: all play") << 3 << true;
}

void tst_AnimationGlue::sync()
{
    QFETCH(int, playingCount);
    QFETCH(bool, allPlay);
    QList<AnimatedImageItem *> items;
    QList<QGraphicsItem *> selection;
    for (int i = 0; i < 4; ++i) {
        items << animation({i * 100.0, 0});
        selection << items.back();
    }
    for (int i = 0; i < 4; ++i) {
        // Different phases before the sync.
        items[i]->setCurrentFrame(i);
        if (i < playingCount)
            items[i]->play();
        else
            items[i]->pause(); // the board starts every animation
        // Time moves between the starts, so the playing items differ in their origin on the clock
        // as well as in their frame.
        fakeNow += 37;
    }
    selectOnly(selection);
    int playing = 0;
    for (AnimatedImageItem *item : items)
        playing += item->isPlaying() ? 1 : 0;
    // Makes sure the row's starting state holds, as the board sets new animations playing by
    // itself.
    QCOMPARE(playing, playingCount);
    QVERIFY(glue().canSyncAnimations());
    glue().syncSelectedAnimations();
    fakeNow += 130;
    // Brings the items up to fakeNow at once, without waiting for a timer.
    AnimationClock::instance()->tick();
    for (AnimatedImageItem *item : items) {
        QCOMPARE(item->isPlaying(), allPlay);
        QCOMPARE(item->currentFrameIndex(), items.front()->currentFrameIndex());
        if (allPlay)
            QCOMPARE(item->playbackOriginMs(), items.front()->playbackOriginMs());
        else
            QCOMPARE(item->pausedPhase(), 0);
    }
    // Sync starts everything over from frame 0. 130 ms later, at 100 ms a frame, the playing ones
    // are on frame 1 and the paused ones still on 0.
    QCOMPARE(items.front()->currentFrameIndex(), allPlay ? 1 : 0);
}

void tst_AnimationGlue::playbackWorksWhileLockedSyncDoesNot()
{
    AnimatedImageItem *a = animation({0, 0});
    AnimatedImageItem *b = animation({100, 0});
    a->setCurrentFrame(1);
    selectOnly({a, b});
    // The board refuses edits (as while it loads) but keeps the selection.
    canvas->undoGate().setReadOnly(true);
    glue().syncSelectedAnimations();
    // A sync that went through would have put this item back on frame 0.
    QCOMPARE(a->currentFrameIndex(), 1);
    glue().stepSelectedAnimations(1);
    QCOMPARE(a->currentFrameIndex(), 2);
    QCOMPARE(b->currentFrameIndex(), 1);
    glue().stepSelectedAnimations(-1);
    glue().stepSelectedAnimations(-1);
    // Its 5 frames make a ring: b went to 1, back to 0, and the second step back lands on 4.
    QCOMPARE(b->currentFrameIndex(), 4); // wraps around
    glue().toggleSelectedAnimationsPlayback();
    QVERIFY(a->isPlaying() && b->isPlaying());
    glue().extractGifFrames();
    // Extraction adds items to the board, so it is refused like sync while stepping and playing go
    // on.
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_AnimationGlue::keysStepAndToggle()
{
    AnimatedImageItem *item = animation({0, 0});
    selectOnly({item});
    canvas->setFocus();
    QTest::keyClick(canvas, Qt::Key_Right);
    QCOMPARE(item->currentFrameIndex(), 1);
    QCOMPARE(item->pos(), QPointF(0, 0)); // a step, not a nudge
    QCOMPARE(glue().controls()->nextButton()->styleSheet(), GifControls::flashStyle());
    QTest::keyClick(canvas, Qt::Key_Left);
    QCOMPARE(item->currentFrameIndex(), 0);
    glue().toggleFilmstrip();
    // Escape closes the strips first and leaves the selection alone, so the controls stay.
    QTest::keyClick(canvas, Qt::Key_Escape);
    QVERIFY(!glue().isFilmstripActive());
    QVERIFY(glue().controls()->isVisible());
}

// Picture i stands at the item's centre less half a picture, plus (i - 2) * (width + 10), and 20
// below the item. At half scale the 200 by 100 item is 100 by 50 on the board: picture 0 is at 50
// - 50 - 2 * 110 = -220 and y is 50 + 20 = 70. At 0.001 the size is held at 1 by 1, and picture 0
// is at 0.1 - 0.5 - 2 * 11 = -22.4. Rotation turns the pictures but does not move the row.
void tst_AnimationGlue::extractionLayout_data()
{
    QTest::addColumn<double>("scale");
    QTest::addColumn<double>("rotation");
    QTest::addColumn<QSize>("pictureSize");
    QTest::addColumn<QList<QPointF>>("positions");
    QTest::newRow("half scale") << 0.5 << 0.0 << QSize(100, 50)
                                << QList<QPointF>{{-220, 70}, {-110, 70}, {0, 70}, {110, 70}, {220, 70}};
    QTest::newRow("tiny scale") << 0.001 << 0.0 << QSize(1, 1)
                                << QList<QPointF>{
                                       {-22.4, 20.1}, {-11.4, 20.1}, {-0.4, 20.1}, {10.6, 20.1}, {21.6, 20.1}};
    QTest::newRow("rotated") << 0.5 << 30.0 << QSize(100, 50)
                             << QList<QPointF>{{-220, 70}, {-110, 70}, {0, 70}, {110, 70}, {220, 70}};
}

void tst_AnimationGlue::extractionLayout()
{
    QFETCH(double, scale);
    QFETCH(double, rotation);
    QFETCH(QSize, pictureSize);
    QFETCH(QList<QPointF>, positions);
    AnimatedImageItem *item = animation({0, 0}, 5, {200, 100});
    item->setScale(scale);
    item->setRotation(rotation);
    // The row is laid out around the current frame, whose picture comes right below the item. With
    // frame 2 of 5 the row is even on both sides.
    item->setCurrentFrame(2);
    selectOnly({item});
    glue().extractGifFrames();
    QCOMPARE(canvas->undoStack()->count(), 1);
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Extract 5 GIF frames"));
    // The cast is unchecked and rests on the two comparisons above, which end the test unless the
    // only step on the stack is an extraction.
    const auto *command = static_cast<const ExtractGifFramesCommand *>(canvas->undoStack()->command(0));
    const std::vector<MovableImageItem *> &made = command->createdItems();
    QCOMPARE(int(made.size()), 5);
    for (int i = 0; i < 5; ++i) {
        QCOMPARE(made[size_t(i)]->tiers().sourceSize, pictureSize);
        // Compared by distance with a small tolerance, as places like -22.4 have no exact binary
        // value.
        QVERIFY2(QLineF(made[size_t(i)]->pos(), positions[i]).length() < 1e-6,
                 qPrintable(QStringLiteral("%1,%2").arg(made[size_t(i)]->x()).arg(made[size_t(i)]->y())));
        QCOMPARE(made[size_t(i)]->rotation(), rotation);
        // The item's scale goes into the pixel size of the pictures, so they must not be scaled
        // once more.
        QCOMPARE(made[size_t(i)]->scale(), 1.0);
        QCOMPARE(made[size_t(i)]->sourcePath, QStringLiteral("/pics/anim_%1.gif").arg(i));
        QVERIFY(made[size_t(i)]->isSelected());
    }
    QVERIFY(!item->isSelected());
    canvas->undoStack()->undo();
    QCOMPARE(stills().size(), 0);
    canvas->undoStack()->redo();
    QCOMPARE(stills().size(), 5);
    // Redo brings back the selection of the new pictures too, not just the pictures.
    QCOMPARE(canvas->scene()->selectedItems().size(), 5);
}

void tst_AnimationGlue::extractionFromMovedGroup()
{
    AnimatedImageItem *item = animation({0, 0}, 3, {200, 100});
    MovableImageItem *other = Fixtures::picture(canvas, {300, 0});
    GroupItem *group = Fixtures::groupOf(canvas, {item, other});
    // Moves the group so that the item's own pos(), which is relative to its parent, no longer
    // matches where it is seen. A layout that used pos() would put the pictures in the wrong
    // place.
    group->setPos(group->pos() + QPointF(1000, 500));
    const QPointF shown = item->scenePos();
    selectOnly({item});
    glue().extractGifFrames();
    QCOMPARE(canvas->undoStack()->count(), 1);
    const auto *command = static_cast<const ExtractGifFramesCommand *>(canvas->undoStack()->command(0));
    const MovableImageItem *first = command->createdItems().front();
    QCOMPARE(first->parentItem(), nullptr);
    // The picture has no parent, so its pos() is a scene position. It is as wide as the item,
    // hence half of 200 less half of 200, and it lies the item's height of 100 plus 20 lower. The
    // item is on frame 0, so the first picture is the one right below it.
    QCOMPARE(first->pos(), shown + QPointF(100 - 100, 100 + 20));
}

void tst_AnimationGlue::escapeCancelsExtraction()
{
    // Enough frames that the extraction has to let events in before it is done.
    AnimatedImageItem *item = animation({0, 0}, 30);
    MovableImageItem *kept = Fixtures::picture(canvas, {500, 0});
    selectOnly({item});
    // Typed while the extraction runs: it arrives in the first event turn.
    QCoreApplication::postEvent(canvas, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier));
    glue().extractGifFrames();
    // A cancelled extraction leaves no step to undo and none of the pictures it had already made.
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(stills(), QList<MovableImageItem *>{kept});
    QVERIFY(canvas->scene()->selectedItems().isEmpty());
    // Input reaches the board again afterwards.
    selectOnly({item});
    QTest::keyClick(canvas, Qt::Key_Right);
    QCOMPARE(item->currentFrameIndex(), 1);
}

void tst_AnimationGlue::extractionOverBudgetIsRefused()
{
    AnimatedImageItem *item = animation({0, 0}, 3, {200, 100});
    item->setScale(1000.0); // 200,000 × 100,000 pixels a frame
    selectOnly({item});
    glue().extractGifFrames();
    QCOMPARE(canvas->undoStack()->count(), 0);
    QCOMPARE(stills().size(), 0);
    // The refusal comes before anything changes, so the selection stays on the animation rather
    // than moving to pictures.
    QVERIFY(item->isSelected());
}

void tst_AnimationGlue::extractSeveralIsOneStep()
{
    QList<QGraphicsItem *> selection;
    for (int i = 0; i < 3; ++i)
        selection << animation({i * 300.0, 0}, 2 + i);
    selectOnly(selection);
    glue().extractGifFrames();
    QCOMPARE(canvas->undoStack()->count(), 1);
    // The text counts animations here, while a single one is described by its number of frames.
    QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Extract frames from 3 animations"));
    QCOMPARE(stills().size(), 2 + 3 + 4);
    canvas->undoStack()->undo();
    QCOMPARE(stills().size(), 0);
    canvas->undoStack()->redo();
    QCOMPARE(stills().size(), 9);
}

void tst_AnimationGlue::extractedPicturesSurviveSave()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    AnimatedImageItem *item = animation({0, 0}, 3, {20, 10});
    selectOnly({item});
    glue().extractGifFrames();
    QList<QPair<QPointF, QRgb>> before;
    for (MovableImageItem *still : stills())
        before << qMakePair(still->pos(), still->tiers().displayImage.pixel(0, 0));
    // The scene's order may differ after loading, so both lists are sorted by x. The pictures are
    // 20 wide and lie 30 apart in one row, so no two share an x and the order is definite.
    std::sort(before.begin(), before.end(), [](auto a, auto b) { return a.first.x() < b.first.x(); });
    QVERIFY(TvxFormat::save(path, canvas, {}, nullptr));
    // Emptied first, so that what is compared afterwards can come only from the file.
    canvas->clearCanvas();
    QVERIFY(TvxFormat::load(path, canvas, {}));
    QList<QPair<QPointF, QRgb>> after;
    for (MovableImageItem *still : stills()) {
        // Brings the picture's pixels in right away, so that there is a display image to read the
        // colour from.
        still->rehydrateNow();
        after << qMakePair(still->pos(), still->tiers().displayImage.pixel(0, 0));
    }
    std::sort(after.begin(), after.end(), [](auto a, auto b) { return a.first.x() < b.first.x(); });
    QCOMPARE(after, before);
}

// Extraction needs at least one animation and nothing else selected; sync needs two. The rows stay
// just short of that in different ways.
void tst_AnimationGlue::rowsThatCannotActSayWhy_data()
{
    QTest::addColumn<bool>("extract");
    QTest::addColumn<int>("animations");
    QTest::addColumn<bool>("withStill");
    QTest::addColumn<QString>("hint");
    const QString extractHint = QStringLiteral("Select only animations to lay out their frames as pictures.");
    const QString syncHint = QStringLiteral("Select two or more animations to sync their playback.");
    QTest::newRow("extract from a still picture") << true << 0 << true << extractHint;
    QTest::newRow("extract with a still among them") << true << 1 << true << extractHint;
    QTest::newRow("extract with nothing selected") << true << 0 << false << extractHint;
    QTest::newRow("sync a still picture") << false << 0 << true << syncHint;
    QTest::newRow("sync one animation") << false << 1 << false << syncHint;
}

// Image > Extract Frames and Sync playback stay in the menu bar whatever is
// selected: where they cannot act they change nothing and say why.
void tst_AnimationGlue::rowsThatCannotActSayWhy()
{
    QFETCH(bool, extract);
    QFETCH(int, animations);
    QFETCH(bool, withStill);
    QFETCH(QString, hint);
    QList<QGraphicsItem *> selection;
    for (int i = 0; i < animations; ++i)
        selection << animation({i * 100.0, 0});
    if (withStill) {
        QImage pixels(20, 20, QImage::Format_RGBA8888);
        pixels.fill(Qt::red);
        auto *still = new MovableImageItem(pixels);
        still->setPos(0, 200);
        canvas->addItemToScene(still);
        selection << still;
    }
    selectOnly(selection);
    // Counted once the selection is made, as a baseline for showing that nothing was added or
    // removed.
    const int items = int(canvas->scene()->items().size());
    // A hint left over from earlier would otherwise pass for the one this call has to show.
    canvas->hideToolHint();
    // Goes through the canvas's own calls, not the glue's as the other tests do, since the hint is
    // expected from these.
    if (extract)
        canvas->extractGifFrames();
    else
        canvas->syncSelectedAnimations();
    QCOMPARE(int(canvas->scene()->items().size()), items);
    QCOMPARE(canvas->undoStack()->count(), 0);
    QLabel *shown = canvas->chrome().toolHintLabel();
    QVERIFY(shown->isVisible());
    QCOMPARE(shown->text(), hint);
}

TAVOLIX_TEST_MAIN(tst_AnimationGlue)
#include "tst_animationglue.moc"
