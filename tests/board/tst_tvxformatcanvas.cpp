// Loading board files into a live canvas: what the canvas makes of the loaded
// items, and how the load reports progress and draws.
#include "annotate/customcolorstore.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "common/testmain.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

class TestHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

MovableImageItem *picture(int w, int h, QColor color)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(color);
    return new MovableImageItem(image);
}

// A board of `pictures` copies of one small picture in a grid, a group
// holding the first two, and the given stored view.
bool writeBoardFile(const QString &path, int pictures, QPointF center, double zoom)
{
    TestHost host;
    QGraphicsScene scene;
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < pictures; ++i) {
        MovableImageItem *item = picture(16, 12, QColor::fromHsv(i % 360, 200, 200));
        item->setPos((i % 40) * 20, (i / 40) * 20);
        scene.addItem(item);
        items.push_back(item);
    }
    auto *group = new GroupItem(&host);
    scene.addItem(group);
    group->addItem(items[0]);
    group->addItem(items[1]);
    group->refreshBounds();
    TvxFormat::SaveSource source;
    source.scene = &scene;
    source.groups.append(group);
    source.viewCenter = center;
    source.zoom = zoom;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

} // namespace

class tst_TvxFormatCanvas : public QObject
{
    Q_OBJECT

private slots:
    // The stamp a load keeps tells a change of that very file since: not a
    // file loaded from elsewhere (a recovered backup), nor a file that is gone.
    void changeOnDiskIsAChangeOfTheLoadedFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        const QString backup = dir.filePath(QStringLiteral("board_autoback.tvx"));
        QVERIFY(writeBoardFile(path, 2, QPointF(), 1.0));
        QVERIFY(writeBoardFile(backup, 3, QPointF(), 1.0));
        ImageCanvas canvas;
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));

        QVERIFY(writeBoardFile(path, 4, QPointF(), 1.0));
        QVERIFY(TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));

        ImageCanvas recovered;
        QVERIFY(TvxFormat::load(backup, &recovered, {}));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, recovered.boardFileStamp()));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, QString()));
        QVERIFY(QFile::remove(path));
        QVERIFY(!TvxFormat::changedOnDiskSince(path, canvas.boardFileStamp()));
    }

    // The document palette is the board's: saved with it, emptied with it,
    // and back after the load.
    void paletteTravelsWithTheBoard()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        ImageCanvas canvas;
        CustomColorStore::clearDocumentPalette();
        CustomColorStore::appendPaletteColor(QColor(0x77, 0xbb, 0xff));
        CustomColorStore::appendPaletteColor(QColor(1, 2, 3, 4));
        QVERIFY(TvxFormat::save(path, &canvas, {}, nullptr));
        canvas.clearCanvas();
        QVERIFY(CustomColorStore::documentPalette().isEmpty());
        CustomColorStore::appendPaletteColor(Qt::red);
        QVERIFY(TvxFormat::load(path, &canvas, {}));
        QCOMPARE(CustomColorStore::documentPalette(), (QList<QColor>{QColor(0x77, 0xbb, 0xff), QColor(1, 2, 3, 4)}));
        canvas.clearCanvas();
    }

    void lockedCanvasLoadsLockedGroups()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(writeBoardFile(path, 3, QPointF(0, 0), 1.0));
        ImageCanvas canvas;
        canvas.resize(640, 480);
        canvas.show();
        canvas.toggleCanvasLockAction();
        QVERIFY(canvas.isReadOnly());
        QVERIFY(TvxFormat::load(path, &canvas, {}));

        const std::vector<GroupItem *> groups = canvas.sceneGroups();
        QCOMPARE(groups.size(), size_t(1));
        GroupItem *group = groups.front();
        QVERIFY(!(group->flags() & QGraphicsItem::ItemIsMovable));
        QVERIFY(!(group->flags() & QGraphicsItem::ItemIsSelectable));
        for (MovableImageItem *member : group->items())
            QVERIFY(!(member->flags() & QGraphicsItem::ItemIsMovable));

        // Unlocking frees the loaded group like any other.
        canvas.toggleCanvasLockAction();
        QVERIFY(group->flags() & QGraphicsItem::ItemIsMovable);
        QVERIFY(group->flags() & QGraphicsItem::ItemIsSelectable);
    }

    // The window's progress callback processes events. A load must call it
    // only now and then, draw nothing while items are being built, and build
    // them at the stored zoom.
    void loadReportsSparselyAndDrawsOnlyTheBuiltBoard()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        constexpr int pictures = 600;
        QVERIFY(writeBoardFile(path, pictures, QPointF(300, 100), 2.0));

        ImageCanvas canvas;
        canvas.resize(640, 480);
        canvas.show();
        QVERIFY(QTest::qWaitForWindowExposed(&canvas));

        int framesWhileBuilding = 0;
        bool building = false;
        connect(canvas.rhiViewport(), &RhiViewport::frameRendered, this, [&] {
            if (building)
                ++framesWhileBuilding;
        });
        int buildingReports = 0;
        double zoomWhileBuilding = -1.0;
        QElapsedTimer clock;
        clock.start();
        const bool loaded = TvxFormat::load(path, &canvas, [&](LoadPhase phase, int done, int total) {
            if (phase == LoadPhase::Building && done > 0) {
                building = true;
                ++buildingReports;
                if (zoomWhileBuilding < 0)
                    zoomWhileBuilding = canvas.transform().m11();
                QVERIFY(done <= total);
            } else if (phase == LoadPhase::WaitingForFrame) {
                building = false;
            }
            QCoreApplication::processEvents();
        });
        const qint64 elapsedMs = clock.elapsed();
        QVERIFY(loaded);
        QCOMPARE(canvas.scene()->items().size(), pictures + 1);
        // At most one report a tenth of a second, besides the last one.
        QVERIFY2(buildingReports <= 2 + elapsedMs / 100,
                 qPrintable(QStringLiteral("%1 reports in %2 ms").arg(buildingReports).arg(elapsedMs)));
        QCOMPARE(framesWhileBuilding, 0);
        QCOMPARE(zoomWhileBuilding, 2.0);
        QCOMPARE(canvas.transform().m11(), 2.0);
        // The stored centre is shown once the board is in.
        const QPointF center = canvas.mapToScene(canvas.viewport()->rect().center());
        QVERIFY2(std::abs(center.x() - 300) < 2 && std::abs(center.y() - 100) < 2,
                 qPrintable(QStringLiteral("%1, %2").arg(center.x()).arg(center.y())));
        // The view draws again once the load is done.
        QSignalSpy frames(canvas.rhiViewport(), &RhiViewport::frameRendered);
        canvas.rhiViewport()->update();
        QVERIFY(frames.wait(5000));
    }
};

TAVOLIX_TEST_MAIN(tst_TvxFormatCanvas)
#include "tst_tvxformatcanvas.moc"
