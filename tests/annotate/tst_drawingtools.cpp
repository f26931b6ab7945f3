// The drawing controllers on a plain scene: strokes and their smoothing,
// shapes and their minimum drag, the eraser's brush and live updates, the
// eyedropper, and the undo steps of strokes and shapes.
#include "annotate/drawcontroller.h"
#include "annotate/drawitem.h"
#include "annotate/erasecontroller.h"
#include "annotate/eyedroppercontroller.h"
#include "annotate/shapescontroller.h"
#include "annotate/strokesmoothing.h"
#include "common/testmain.h"
#include "edit/boardhost.h"
#include "edit/erasestrokecommand.h"
#include "edit/vectoritemcommands.h"
#include "fakedrawinghost.h"

#include <QClipboard>
#include <QSettings>
#include <QUndoStack>

namespace {

// Enough of a board for the undo steps.
class FakeBoardHost final : public BoardHost
{
public:
    QGraphicsScene *boardScene() const override { return scene; }
    // Adding and removing move the item in and out of the scene and do nothing else.
    // QGraphicsScene::removeItem gives ownership back to the caller, so an item taken out by an
    // undo step stays alive.
    void addItemToScene(MovableImageItem *item) override { scene->addItem(item); }
    void removeItemFromScene(MovableImageItem *item) override { scene->removeItem(item); }
    void addGroupToScene(GroupItem *) override {}
    void removeGroupFromScene(GroupItem *) override {}
    void scheduleAtlasRebuild() override {}
    // Both reload calls raise the same counter, so it can't tell a full reload from a reload of
    // the pixels.
    void reloadItemInRenderer(MovableImageItem *) override { ++reloads; }
    void reloadItemPixels(MovableImageItem *) override { ++reloads; }
    void prioritizeNextUpload(MovableImageItem *) override {}
    // Returns at once, so a wait costs a test no time.
    void waitForCanvasReady(int) override {}
    ProgressOverlay *progressOverlay() const override { return nullptr; }
    void renderNow() override {}
    void updateGizmo() override {}
    TextPreferences *textPreferences() const override { return nullptr; }
    void setCanvasColor(const QColor &) override {}
    void setGradientColor1(const QColor &) override {}
    void setGradientColor2(const QColor &) override {}
    void setGroupColor(const QColor &) override {}
    void setGridDotColor(const QColor &) override {}

    // Not owned. A test sets it to its own scene before it pushes the first command, because the
    // item calls above use it directly.
    QGraphicsScene *scene = nullptr;
    int reloads = 0;
};

// The picture belongs to the caller until a scene takes it. RGBA8888 gives it an alpha channel,
// which the eraser tests read to tell erased pixels (0) from kept ones (255).
MovableImageItem *solidPicture(QSize size, QColor color)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(color);
    return new MovableImageItem(image);
}

} // namespace

// Each test builds its own host and controllers on the stack, so the only state that could pass
// from one to the next is in QSettings. Functions ending in _data supply the rows of the test with
// the same name.
class tst_DrawingTools : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls init before every test function and every data row. Without the clearing, a
    // width or shape type stored by one test would become the starting value of the next.
    void init() { QSettings().clear(); }

    void chaikin_data()
    {
        // A pass keeps both end points and puts two new points on every segment, so n points
        // become 2n: 3 give 6, and 5 give 10 and then 20. Two points have no corner to cut and
        // come back as they are.
        QTest::addColumn<int>("points");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<int>("expected");
        QTest::newRow("two points stay") << 2 << 2 << 2;
        QTest::newRow("no iteration") << 5 << 0 << 5;
        QTest::newRow("once") << 3 << 1 << 6;
        QTest::newRow("twice") << 5 << 2 << 20;
    }
    void chaikin()
    {
        QFETCH(int, points);
        QFETCH(int, iterations);
        QFETCH(int, expected);
        // A zigzag through (0, 0), (10, 10), (20, 0) and so on, so every inner point is a corner.
        std::vector<QPointF> line;
        for (int i = 0; i < points; ++i)
            line.emplace_back(i * 10, (i % 2) * 10);
        const std::vector<QPointF> smoothed = ChaikinSmoothing::smooth(line, iterations);
        QCOMPARE(int(smoothed.size()), expected);
        // The ends must stay exact, or a smoothed stroke would pull away from where the pointer
        // started and stopped.
        QCOMPARE(smoothed.front(), line.front());
        QCOMPARE(smoothed.back(), line.back());
        // The first new point lies a quarter of the way along the first segment, which from (0, 0)
        // to (10, 10) is (2.5, 2.5). This holds for a single pass only, since a second one cuts
        // that shorter segment again.
        if (iterations == 1 && points >= 3)
            QCOMPARE(smoothed[1], QPointF(2.5, 2.5));
    }

    // A wholly free-hand stroke is smoothed on release; grid-snapped,
    // continued and axis-locked strokes keep their raw points. Each ends at
    // the last pointer position: the smoothed ones get it as one more point.
    void strokeSmoothing_data()
    {
        QTest::addColumn<bool>("straight");
        QTest::addColumn<bool>("continued");
        QTest::addColumn<bool>("axisLock");
        QTest::addColumn<int>("expectedPoints");
        // The start and three counted moves make 4 raw points. Release adds the last position once
        // more, which makes 5, and two smoothing passes turn those into 10 and then 20.
        QTest::newRow("free hand") << false << false << false << 20;
        QTest::newRow("grid snapped") << true << false << false << 4;
        QTest::newRow("continued") << false << true << false << 6;
        QTest::newRow("axis locked") << false << false << true << 4;
    }
    void strokeSmoothing()
    {
        QFETCH(bool, straight);
        QFETCH(bool, continued);
        QFETCH(bool, axisLock);
        QFETCH(int, expectedPoints);
        FakeDrawingHost host;
        DrawController draw;
        draw.activate(&host);
        // A continued stroke needs an earlier one to go on from, so a single-point stroke is drawn
        // and finished first.
        if (continued) {
            draw.startStroke(QPointF(-50, 0), false, false);
            QVERIFY(draw.finishStroke());
        }
        DrawItem *stroke = draw.startStroke(QPointF(0, 0), straight, continued);
        QVERIFY(stroke);
        // The move is about 0.71 long. If it counted, the free-hand row would smooth 6 points into
        // 24 and not 5 into 20.
        draw.continueStroke(QPointF(0.5, 0.5), straight, axisLock); // under 2 view px: ignored
        // The moves go to (20, 15), (40, 0) and (60, 15), which gives the smoothing corners to cut
        // and puts the raw end off the axis for the locked row.
        for (int i = 1; i <= 3; ++i)
            draw.continueStroke(QPointF(i * 20, (i % 2) * 15), straight, axisLock);
        // The finished stroke is the same item that startStroke handed out, so the pointer taken
        // at the start can still be used after release.
        QCOMPARE(draw.finishStroke(), stroke);
        QCOMPARE(int(stroke->points().size()), expectedPoints);
        // A locked segment ends on its axis, level with where it began.
        QCOMPARE(stroke->mapToScene(stroke->points().back()), axisLock ? QPointF(60, 0) : QPointF(60, 15));
        QCOMPARE(stroke->scene(), &host.scene);
    }

    // A locked drag is reduced to its reach along the axis. The pointer goes to 50, back to -20
    // and ends at 10, and the stroke keeps the start, the lowest x, the highest x and the last x.
    // With only start and end it would run from 0 to 10 and lose most of what was swept over.
    void axisLockCoversTheSweep()
    {
        FakeDrawingHost host;
        DrawController draw;
        draw.activate(&host);
        DrawItem *stroke = draw.startStroke(QPointF(0, 0), false, false);
        // y is 3 in all the moves, yet the expected points have y 0: the drag is mainly
        // horizontal, so the lock holds the y of the start.
        for (const double x : {50.0, -20.0, 10.0})
            draw.continueStroke(QPointF(x, 3), false, true);
        draw.finishStroke();
        const std::vector<QPointF> expected = {QPointF(0, 0), QPointF(-20, 0), QPointF(50, 0), QPointF(10, 0)};
        QCOMPARE(stroke->points(), expected);
    }

    // The chosen width counts view pixels and is divided by the zoom when a stroke starts: 7 at
    // zoom 2 becomes 3.5 scene units, which again looks 7 wide on the screen.
    void strokeWidthFollowsTheZoom()
    {
        FakeDrawingHost host;
        host.view = QTransform::fromScale(2, 2);
        DrawController draw;
        // Widths above 50 are cut to 50.
        draw.setStrokeWidth(80);
        QCOMPARE(draw.strokeWidth(), 50.0);
        draw.setStrokeWidth(7);
        draw.activate(&host);
        DrawItem *stroke = draw.startStroke(QPointF(0, 0), false, false);
        QCOMPARE(stroke->strokeWidth(), 3.5);
        QCOMPARE(stroke->zValue(), 500000.0);
        draw.finishStroke();
        // A click is a dot that stays; leaving mid-stroke removes the stroke.
        QCOMPARE(stroke->points().size(), size_t(1));
        draw.startStroke(QPointF(5, 5), false, false);
        // The unfinished stroke goes and the dot remains as the only item. The pointer from this
        // startStroke is not kept, because the item doesn't outlive the call.
        draw.deactivate();
        QCOMPARE(host.scene.items().size(), 1);
        // A new controller starts from the stored setting. That is the chosen 7 and not the 3.5 of
        // the drawn stroke, so the zoom at the time of drawing leaves no trace in it.
        DrawController reread;
        QCOMPARE(reread.strokeWidth(), 7.0);
    }

    // A shape drag under 4 view pixels makes no shape.
    void shapeDrags_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QPointF>("drag");
        QTest::addColumn<double>("zoom");
        QTest::addColumn<bool>("shift");
        QTest::addColumn<bool>("kept");
        QTest::newRow("click") << 0 << QPointF(0, 0) << 1.0 << false << false;
        QTest::newRow("3 view px") << 1 << QPointF(3, 0) << 1.0 << false << false;
        // The drag is measured on the screen, not on the board: 6 scene units at zoom 0.5 are 3
        // view pixels and too short, while 1 unit at zoom 4, in the next row, is 4 view pixels and
        // just enough.
        QTest::newRow("3 view px zoomed out") << 0 << QPointF(6, 0) << 0.5 << false << false;
        QTest::newRow("4 view px zoomed in") << 3 << QPointF(1, 0) << 4.0 << false << true;
        QTest::newRow("up left") << 0 << QPointF(-30, -20) << 1.0 << false << true;
        QTest::newRow("square") << 0 << QPointF(30, -10) << 1.0 << true << true;
        QTest::newRow("snapped arrow") << 3 << QPointF(10, 5) << 1.0 << true << true;
    }
    void shapeDrags()
    {
        QFETCH(int, type);
        QFETCH(QPointF, drag);
        QFETCH(double, zoom);
        QFETCH(bool, shift);
        QFETCH(bool, kept);
        FakeDrawingHost host;
        host.view = QTransform::fromScale(zoom, zoom);
        ShapesController shapes;
        shapes.setShapeType(AnnotationItem::shapeTypeFromInt(type));
        shapes.activate(&host);
        AnnotationItem *shape = shapes.beginShape(QPointF(100, 100));
        // The default width of 2 view pixels is divided by the zoom but doesn't go below 0.25.
        // Zoom 4 gives 0.5 and zoom 0.5 gives 4; the floor would take over beyond zoom 8.
        QCOMPARE(shape->strokeWidth(), std::max(0.25, 2.0 / zoom));
        shapes.updateShape(QPointF(100, 100) + drag, shift);
        // After a drag that is too short this returns null and the scene is empty again, so from
        // here on the test uses `finished` and no longer `shape`.
        AnnotationItem *finished = shapes.finishShape();
        QCOMPARE(finished != nullptr, kept);
        QCOMPARE(host.scene.items().size(), kept ? 1 : 0);
        if (!finished)
            return;
        const QString row = QString::fromLatin1(QTest::currentDataTag());
        // The rect is relative to the press at (100, 100) and keeps a positive width and height
        // when the drag goes up and left.
        if (row == QLatin1String("up left"))
            QCOMPARE(finished->localRect(), QRectF(-30, -20, 30, 20));
        // Shift uses the longer side, 30, for both directions and keeps the sign of each. The drag
        // (30, -10) becomes a square reaching 30 to the right and 30 up, so its top left corner is
        // (0, -30).
        if (row == QLatin1String("square"))
            QCOMPARE(finished->localRect(), QRectF(0, -30, 30, 30));
        // (10, 5) points about 26.6 degrees off the horizontal, nearer to 45 than to 0, so the end
        // snaps to the diagonal, where x equals y. Snapping may leave rounding in the last digits,
        // hence the fuzzy comparison.
        if (row == QLatin1String("snapped arrow"))
            QVERIFY(qFuzzyCompare(finished->endPoint().x(), finished->endPoint().y()));
    }

    // A new colour reaches the shape being drawn, but a new type waits for the next shape: the
    // rectangle turns red and stays a rectangle.
    void shapeStyleIsLiveAndRemembered()
    {
        FakeDrawingHost host;
        ShapesController shapes;
        shapes.activate(&host);
        AnnotationItem *shape = shapes.beginShape(QPointF(0, 0));
        shapes.setStrokeColor(Qt::red);
        shapes.setShapeType(AnnotationItem::Ellipse);
        QCOMPARE(shape->strokeColor(), QColor(Qt::red));
        QCOMPARE(shape->shapeType(), AnnotationItem::Rectangle);
        // Leaving in the middle of a drag removes the unfinished shape, so `shape` is not used
        // after this.
        shapes.deactivate();
        QVERIFY(host.scene.items().isEmpty());
        // Written past the setter, so the limit has to be applied on reading: 500 comes back as
        // 100. The red was stored by setStrokeColor, although no shape was finished.
        QSettings().setValue(QStringLiteral("shapes/strokeWidth"), 500);
        QSettings().setValue(QStringLiteral("shapes/shapeType"), 2);
        ShapesController reread;
        QCOMPARE(reread.strokeWidth(), 100.0);
        QCOMPARE(reread.shapeType(), AnnotationItem::Arrow);
        QCOMPARE(reread.strokeColor(), QColor(Qt::red));
    }

    // The brush counts picture or screen pixels, and erases what is under the
    // pointer on a flipped picture, not its mirror image.
    void eraserSizes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<double>("screenDiameter");
        QTest::addColumn<double>("localDiameter");
        // The view is at half size and the brush is 30. Counted in picture pixels it covers 30 on
        // the picture and 15 on the screen; counted in screen pixels, 30 on the screen and 60 on
        // the picture.
        QTest::newRow("picture pixels") << 0 << 15.0 << 30.0;
        QTest::newRow("screen pixels") << 1 << 30.0 << 60.0;
    }
    void eraserSizes()
    {
        QFETCH(int, mode);
        QFETCH(double, screenDiameter);
        QFETCH(double, localDiameter);
        FakeDrawingHost host;
        host.view = QTransform::fromScale(0.5, 0.5);
        MovableImageItem *picture = solidPicture(QSize(200, 100), Qt::red);
        picture->flippedH = true;
        host.scene.addItem(picture);
        EraseController eraser;
        eraser.setSizeMode(EraseController::SizeMode(mode));
        eraser.setBrushSize(30);
        eraser.activate(&host);
        QCOMPARE(eraser.screenDiameterFor(picture), screenDiameter);
        QVERIFY(eraser.startStroke(picture, QPointF(150, 50)));
        QCOMPARE(eraser.localBrushDiameter(), localDiameter);
        const EraseController::Result result = eraser.finishStroke();
        QCOMPARE(result.item, picture);
        // Scene x 150 on a flipped picture is stored column 50.
        const QImage after = picture->tiers().displayImage;
        QCOMPARE(after.pixelColor(50, 50).alpha(), 0);
        QCOMPARE(after.pixelColor(150, 50).alpha(), 255);
        // The probes sit 2 pixels inside the rim and 3 outside it, which leaves room for a soft or
        // rounded edge. Around column 50 a diameter of 30 must erase column 63 and keep 68; a
        // diameter of 60 must erase 78 and keep 83.
        const int edge = int(localDiameter / 2) - 2;
        QCOMPARE(after.pixelColor(50 + edge, 50).alpha(), 0);
        QCOMPARE(after.pixelColor(50 + edge + 5, 50).alpha(), 255);
        // The result also carries the pixels from before the stroke, which an undo step needs to
        // put them back.
        QCOMPARE(result.before.pixelColor(50, 50).alpha(), 255);
        delete picture;
    }

    // The GPU view gets at most one region upload per 32 ms, covering all
    // that was erased since the last one.
    void eraserThrottlesUploads()
    {
        FakeDrawingHost host;
        MovableImageItem *picture = solidPicture(QSize(400, 100), Qt::blue);
        host.scene.addItem(picture);
        EraseController eraser;
        eraser.setSmoothingEnabled(false);
        qint64 clock = 1000;
        // The lambda reads the local variable by reference, so adding to `clock` moves the
        // controller's time on and the test needs no real waiting.
        eraser.setClock([&clock] { return clock; });
        eraser.activate(&host);
        QVERIFY(eraser.startStroke(picture, QPointF(10, 50)));
        QCOMPARE(host.liveBegins, 1);
        // The view is handed the working pixels without sharing them, so
        // stamping never copies the whole picture again.
        const uchar *buffer = host.liveImage.constBits();
        // Twenty moves, 5 ms and 10 pixels apart, take the brush from x 10 to 210 in 100 ms. An
        // upload for each move would give 20 regions; the limit checked below is 100 / 32 + 1 = 4.
        for (int i = 1; i <= 20; ++i) {
            clock += 5; // 200 moves a second
            eraser.continueStroke(QPointF(10 + i * 10, 50));
        }
        // 100 ms of moves: at most one region per 32 ms.
        QVERIFY(host.regions.size() <= 100 / 32 + 1);
        QVERIFY(!host.regions.empty());
        QVERIFY(host.regions.front().right() < host.regions.back().right());
        // constBits doesn't detach, so the check itself causes no copy. The same address as before
        // the moves shows that all of them wrote into one buffer.
        QCOMPARE(host.liveImage.constBits(), buffer);
        QCOMPARE(host.liveImage.pixelColor(100, 50).alpha(), 0);
        // The picture's own pixels wait for the end of the stroke.
        QCOMPARE(picture->tiers().displayImage.pixelColor(100, 50).alpha(), 255);
        // Only now do the working pixels become the picture's own, and the live view ends with
        // them.
        eraser.finishStroke();
        QCOMPARE(host.liveEnds, 1);
        QCOMPARE(picture->tiers().displayImage.pixelColor(100, 50).alpha(), 0);
        delete picture;
    }

    // Cancelling leaves the picture exactly as it was, file bytes included;
    // erase + undo gives them back too.
    void eraserCancelAndUndoKeepTheFileBytes()
    {
        FakeDrawingHost host;
        FakeBoardHost board;
        board.scene = &host.scene;
        MovableImageItem *picture = solidPicture(QSize(64, 64), Qt::green);
        // The bytes are no real image. The test only follows whether they are kept, dropped or
        // given back.
        const QByteArray bytes("original 16-bit file bytes");
        picture->setCachedImageData(bytes, QStringLiteral("png"));
        host.scene.addItem(picture);
        EraseController eraser;
        eraser.activate(&host);
        QVERIFY(eraser.startStroke(picture, QPointF(32, 32)));
        eraser.continueStroke(QPointF(50, 32));
        eraser.cancelStroke();
        QCOMPARE(picture->tiers().cachedImageData, bytes);
        // Equal versions mark the cached bytes as belonging to the present pixels, so the bytes
        // and their version have to come back together.
        QCOMPARE(picture->tiers().cachedDataVersion, picture->contentVersion);
        QVERIFY(!picture->changedSinceSave());
        QCOMPARE(picture->tiers().displayImage.pixelColor(32, 32), QColor(Qt::green));

        QVERIFY(eraser.startStroke(picture, QPointF(32, 32)));
        QUndoStack stack;
        // QUndoStack::push runs the command's redo at once, here on pixels the stroke has already
        // erased. The file bytes no longer describe those pixels, so they must be gone afterwards.
        stack.push(new EraseStrokeCommand(&board, eraser.finishStroke()));
        QVERIFY(picture->changedSinceSave());
        QVERIFY(picture->tiers().cachedImageData.isEmpty());
        stack.undo();
        QCOMPARE(picture->tiers().cachedImageData, bytes);
        QCOMPARE(picture->tiers().cachedImageFormat, QStringLiteral("png"));
        QCOMPARE(picture->tiers().cachedDataVersion, picture->contentVersion);
        QVERIFY(!picture->changedSinceSave());
        QCOMPARE(picture->tiers().displayImage.pixelColor(32, 32), QColor(Qt::green));
        stack.redo();
        QCOMPARE(picture->tiers().displayImage.pixelColor(32, 32).alpha(), 0);
        QVERIFY(picture->tiers().cachedImageData.isEmpty());
        // A save after the stroke wrote the erased pixels: undoing is a change.
        picture->savedGeneration = picture->pixelGeneration; // as a save records it
        // Whether the picture has changed is judged against the last save and not against its
        // first state. The same undo that gave an unchanged picture above now gives a changed one.
        stack.undo();
        QVERIFY(picture->changedSinceSave());
        // The steps refer to the picture, so they go before it is deleted.
        stack.clear();
        delete picture;
    }

    void eyedropper()
    {
        FakeDrawingHost host;
        MovableImageItem *lower = solidPicture(QSize(100, 100), QColor(255, 128, 0));
        // RGBA8888 is not premultiplied, so blue at alpha 100 is stored as it is and can be
        // compared exactly.
        QImage upperPixels(100, 100, QImage::Format_RGBA8888);
        upperPixels.fill(Qt::transparent);
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 50; ++x)
                upperPixels.setPixelColor(x, y, QColor(0, 0, 255, 100));
        auto *upper = new MovableImageItem(upperPixels);
        upper->flippedH = true; // its blue half is shown on the right
        upper->setZValue(1);
        host.scene.addItem(lower);
        host.scene.addItem(upper);
        EyedropperController dropper;
        dropper.activate(&host);
        QCOMPARE(dropper.sampleColor(QPointF(500, 500)), host.boardBackgroundColor());
        // The flip puts the blue half at x 50 to 100. The answer is the upper picture's own colour
        // with its alpha, not a blend with the orange below.
        QCOMPARE(dropper.sampleColor(QPointF(75, 10)), QColor(0, 0, 255, 100));
        // The upper picture is fully transparent here, so the sample falls through to the picture
        // beneath it.
        QCOMPARE(dropper.sampleColor(QPointF(25, 10)), QColor(255, 128, 0));
        // A stroke answers with what is drawn there.
        auto *stroke = new DrawItem(10, QColor(0, 200, 0), Qt::SolidLine, Qt::RoundCap);
        stroke->setPos(300, 300);
        stroke->finalize({QPointF(0, 0), QPointF(100, 0)});
        host.scene.addItem(stroke);
        QCOMPARE(dropper.sampleColor(QPointF(350, 300)), QColor(0, 200, 0));
        // The stroke is 10 wide along y 300 and reaches 5 to each side, so a point 12 below its
        // middle misses it.
        QCOMPARE(dropper.sampleColor(QPointF(350, 312)), host.boardBackgroundColor());
        // The copied text leaves out the alpha: blue at alpha 100 becomes plain #0000FF.
        QCOMPARE(dropper.sampleAndCopy(QPointF(75, 10)), QStringLiteral("#0000FF"));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("#0000FF"));
        QVERIFY(dropper.preview()->isShowingCopied());
        // The preview stays inside the viewport, left of the pointer at its edge.
        host.viewport.resize(300, 200);
        dropper.updatePreview(QPointF(25, 10), QPoint(295, 100));
        QVERIFY(dropper.preview()->geometry().right() < 300);
        dropper.deactivate();
        // Deactivating hides the preview but doesn't delete it, so it can still be asked here.
        QVERIFY(!dropper.preview()->isVisible());
    }

    // Property steps merge only on the same property of the same items.
    void modifyStepsMerge_data()
    {
        QTest::addColumn<bool>("sameProperty");
        QTest::addColumn<bool>("sameOrder");
        QTest::addColumn<int>("steps");
        QTest::newRow("same property, same items") << true << true << 1;
        QTest::newRow("other order") << true << false << 2;
        QTest::newRow("other property") << false << true << 2;
    }
    void modifyStepsMerge()
    {
        QFETCH(bool, sameProperty);
        QFETCH(bool, sameOrder);
        QFETCH(int, steps);
        QGraphicsScene scene;
        FakeBoardHost board;
        board.scene = &scene;
        auto *a = new DrawItem(2, Qt::red, Qt::SolidLine, Qt::RoundCap);
        auto *b = new DrawItem(3, Qt::red, Qt::SolidLine, Qt::RoundCap);
        scene.addItem(a);
        scene.addItem(b);
        QUndoStack stack;
        const auto change = [&](QList<DrawItem *> items, StrokeProperty property, const QVariant &value) {
            // The order matters. The command is built while the items still hold their old values,
            // then the new value is applied, then the command is pushed. The stack deletes a
            // command that merges into the one before it, so `command` must not be used after the
            // push.
            auto *command = new ModifyStrokeCommand(&board, items, property, value);
            for (DrawItem *item : items)
                command->applyValue(item, value);
            stack.push(command);
        };
        // The first two changes merge in every row, and the third decides the count: one step if
        // it matches them, two if it doesn't.
        change({a, b}, StrokeProperty::StrokeWidth, 5.0);
        change({a, b}, StrokeProperty::StrokeWidth, 6.0);
        if (sameProperty)
            change(sameOrder ? QList<DrawItem *>{a, b} : QList<DrawItem *>{b, a}, StrokeProperty::StrokeWidth, 8.0);
        else
            change({a, b}, StrokeProperty::StrokeColor, QColor(Qt::blue));
        QCOMPARE(stack.count(), steps);
        QCOMPARE(stack.text(0), QStringLiteral("Change Stroke Width"));
        // The strokes began with different widths, 2 and 3, so a step has to remember an old value
        // for each item, and a merged one must keep the oldest.
        while (stack.canUndo())
            stack.undo();
        QCOMPARE(a->strokeWidth(), 2.0);
        QCOMPARE(b->strokeWidth(), 3.0);
        QCOMPARE(a->strokeColor(), QColor(Qt::red));
        stack.redo();
        // One redo repeats a whole merged step: 8 if all three changes merged, otherwise 6, the
        // last value of the first step.
        QCOMPARE(a->strokeWidth(), steps == 1 ? 8.0 : 6.0);
    }

    void shapeStepsRestoreTogether()
    {
        QGraphicsScene scene;
        FakeBoardHost board;
        board.scene = &scene;
        auto *shape = new AnnotationItem(AnnotationItem::Rectangle);
        shape->setLocalRect(QRectF(0, 0, 10, 10));
        shape->setFillEnabled(false);
        scene.addItem(shape);
        QUndoStack stack;
        stack.push(new CreateShapeCommand(&board, shape));
        // Taken before the changes, because by the time the step is built the shape holds only the
        // new geometry.
        const ShapeGeometrySnapshot before = ShapeGeometrySnapshot::of(shape);
        shape->setLocalRect(QRectF(0, 0, 40, 20));
        shape->setCornerRadius(4);
        stack.push(new AdjustShapeGeometryCommand(&board, shape, before, ShapeGeometrySnapshot::of(shape)));
        // An entry holds the shape, its old colour and fill state, then the new ones. It has to be
        // built before setFillColor runs, since shape->fillColor() supplies the old colour.
        std::vector<ModifyShapeStyleCommand::Entry> entries{{shape, shape->fillColor(), false, Qt::blue, true}};
        shape->setFillColor(Qt::blue);
        shape->setFillEnabled(true);
        stack.push(new ModifyShapeStyleCommand(&board, false, std::move(entries)));
        // The undos run backwards: first the fill, then the rect and the corner radius in one
        // step, then the creation, which takes the shape off the scene.
        stack.undo();
        QVERIFY(!shape->fillEnabled());
        stack.undo();
        QCOMPARE(shape->localRect(), QRectF(0, 0, 10, 10));
        QCOMPARE(shape->cornerRadius(), 0.0);
        stack.undo();
        QVERIFY(!shape->scene());
        stack.redo();
        QCOMPARE(shape->scene(), &scene);
        // Take the shape off the scene once more, so that it belongs to the step and not to the
        // scene when the stack is cleared.
        stack.undo();
        stack.clear(); // the undone step owns the shape and deletes it
    }
};

TAVOLIX_TEST_MAIN(tst_DrawingTools)
#include "tst_drawingtools.moc"
