// New items land on top of the board, on a board opened from a file too:
// such a board stacks its items 1, 2, 3, ..., so an item left at z 0 would lie
// under every item it overlaps and be saved as the lowest. Each road that
// brings new pictures is taken on a board opened from its file; the new
// pictures must be drawn above the old ones, be saved above them (the file
// reopened on a second canvas), and undo must give the board back exactly.
#include "common/boardsnapshot.h"
#include "common/contentfixtures.h"
#include "common/fixturefile.h"
#include "common/imagefixtures.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "board/tvxformat.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QClipboard>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QMimeData>
#include <QPainter>
#include <QSet>
#include <QTemporaryDir>
#include <QUndoStack>
#include <QUrl>
#include <QUuid>

#include <algorithm>

using namespace Fixtures;

namespace {

// Two blobs on a clear ground: what separation splits into parts.
QImage twoBlobs()
{
    QImage image(120, 60, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(5, 5, 40, 40, QColor(200, 30, 30));
    painter.fillRect(70, 10, 40, 40, QColor(30, 30, 200));
    return image;
}

bool dropOn(ImageCanvas &canvas, QMimeData *mime, QPoint at)
{
    canvas.show();
    QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(canvas.viewport(), &enter);
    QDropEvent event(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    event.setAccepted(false);
    QCoreApplication::sendEvent(canvas.viewport(), &event);
    return event.isAccepted();
}

// The board items by uuid with their z values.
QHash<QUuid, double> zByUuid(const QGraphicsScene *scene)
{
    QHash<QUuid, double> out;
    for (QGraphicsItem *item : scene->items()) {
        if (auto *board = qgraphicsitem_cast<MovableImageItem *>(item))
            out.insert(board->uuid, board->zValue());
    }
    return out;
}

} // namespace

class tst_NewItemStacking : public QObject
{
    Q_OBJECT

    QTemporaryDir dir;

private slots:
    void newPicturesLandOnTop_data()
    {
        QTest::addColumn<QString>("road");
        QTest::addColumn<int>("added"); // board items the road adds
        QTest::newRow("import of one file") << "import" << 1;
        QTest::newRow("import of several files") << "import batch" << 2;
        QTest::newRow("dropped file") << "drop file" << 1;
        QTest::newRow("dropped picture data") << "drop data" << 1;
        QTest::newRow("pasted from another program") << "paste" << 1;
        QTest::newRow("downloaded picture") << "download" << 1;
        QTest::newRow("separated parts") << "separate" << 1; // two parts replace one picture
        QTest::newRow("extracted frames") << "extract" << 3;
    }
    void newPicturesLandOnTop()
    {
        QFETCH(QString, road);
        QFETCH(int, added);
        const QString board = dir.filePath(road + QStringLiteral(".tvx"));
        const QString a =
            TestSupport::writeFixture(dir, road + QStringLiteral("/a.png"), encoded(solid(30, 20, Qt::red), "png"));
        const QString b =
            TestSupport::writeFixture(dir, road + QStringLiteral("/b.png"), encoded(solid(20, 30, Qt::green), "png"));

        // A board of overlapping pictures, saved: opened again, its items
        // stand at z 1, 2, 3, ...
        {
            ImageCanvas first;
            for (int i = 0; i < 3; ++i) {
                QImage image(100, 80, QImage::Format_RGBA8888);
                image.fill(QColor(40 * i, 90, 160));
                auto *item = new MovableImageItem(image);
                item->setPos(-50 + 5 * i, -40 + 5 * i);
                first.addItemToScene(item);
            }
            if (road == QLatin1String("separate")) {
                auto *blobs = new MovableImageItem(twoBlobs());
                blobs->setPos(-60, -30);
                first.addItemToScene(blobs);
            }
            if (road == QLatin1String("extract")) {
                auto *animation = new AnimatedImageItem(QString(), AnimatedImageItem::decodeBytes(gif(16, 12, 3)));
                animation->setPos(-8, -6);
                first.addItemToScene(animation);
            }
            QVERIFY(TvxFormat::save(board, &first, {}, nullptr));
        }
        ImageCanvas canvas;
        canvas.resize(400, 300);
        QVERIFY(TvxFormat::load(board, &canvas, {}));
        const QHash<QUuid, double> old = zByUuid(canvas.scene());
        QVERIFY(!old.isEmpty());
        QCOMPARE(std::ranges::min(old.values()), 1.0); // ranks as loaded
        const double topOld = std::ranges::max(old.values());
        const QList<ItemState> before = snapshot(canvas.scene());
        const int steps = canvas.undoStack()->count();
        const QPointF centre(0, 0);

        if (road == QLatin1String("import")) {
            canvas.importPaths({QUrl::fromLocalFile(a)}, centre);
        } else if (road == QLatin1String("import batch")) {
            canvas.importPaths({QUrl::fromLocalFile(a), QUrl::fromLocalFile(b)}, centre);
        } else if (road == QLatin1String("drop file") || road == QLatin1String("drop data")) {
            QMimeData dropped;
            if (road == QLatin1String("drop file"))
                dropped.setUrls({QUrl::fromLocalFile(a)});
            else
                dropped.setImageData(solid(30, 20, Qt::yellow));
            QVERIFY(dropOn(canvas, &dropped, canvas.mapFromScene(centre)));
        } else if (road == QLatin1String("paste")) {
            auto *mime = new QMimeData;
            mime->setImageData(solid(30, 20, Qt::cyan));
            QGuiApplication::clipboard()->setMimeData(mime);
            ClipboardOperations::pasteAt(canvas, centre);
        } else if (road == QLatin1String("download")) {
            canvas.placeDownloadedImage(encoded(solid(30, 20, Qt::magenta), "png"),
                                        QStringLiteral("https://example.org/p.png"), centre);
        } else if (road == QLatin1String("separate") || road == QLatin1String("extract")) {
            // The last item of the board: the picture to split, or the animation.
            canvas.scene()->clearSelection();
            MovableImageItem *source = nullptr;
            for (const ItemState &state : before) {
                if (!source || state.z > source->zValue())
                    source = const_cast<MovableImageItem *>(state.item);
            }
            source->setSelected(true);
            if (road == QLatin1String("separate"))
                canvas.separateSelectedImages();
            else
                canvas.extractGifFrames();
        }
        QTRY_COMPARE_WITH_TIMEOUT(canvas.undoStack()->count(), steps + 1, TestSupport::deadline(20000));
        QHash<QUuid, double> now = zByUuid(canvas.scene());
        QList<QUuid> fresh;
        for (auto it = now.cbegin(); it != now.cend(); ++it) {
            if (!old.contains(it.key()))
                fresh << it.key();
        }
        QCOMPARE(fresh.size(), road == QLatin1String("separate") ? 2 : added);
        // Above every item that was there, old ones unmoved in the stack.
        for (const QUuid &uuid : std::as_const(fresh))
            QVERIFY2(now.value(uuid) > topOld, qPrintable(QString::number(now.value(uuid))));
        for (auto it = old.cbegin(); it != old.cend(); ++it) {
            if (now.contains(it.key()))
                QCOMPARE(now.value(it.key()), it.value());
        }

        // Saved above them: the file opened on a second canvas stacks them
        // on top as well.
        const QString saved = dir.filePath(road + QStringLiteral("-saved.tvx"));
        QVERIFY(TvxFormat::save(saved, &canvas, {}, nullptr));
        ImageCanvas second;
        QVERIFY(TvxFormat::load(saved, &second, {}));
        const QHash<QUuid, double> reopened = zByUuid(second.scene());
        QCOMPARE(reopened.size(), now.size());
        double topReopenedOld = 0;
        for (auto it = reopened.cbegin(); it != reopened.cend(); ++it) {
            if (!fresh.contains(it.key()))
                topReopenedOld = std::max(topReopenedOld, it.value());
        }
        for (const QUuid &uuid : std::as_const(fresh))
            QVERIFY(reopened.value(uuid) > topReopenedOld);

        // Undo gives the board back exactly; redo puts them on top again.
        canvas.undoStack()->undo();
        TRY_VERIFY(firstDifference(snapshot(canvas.scene()), before).isEmpty());
        COMPARE_BOARD(snapshot(canvas.scene()), before);
        canvas.undoStack()->redo();
        QCOMPARE(zByUuid(canvas.scene()), now);
    }
};

TAVOLIX_TEST_MAIN(tst_NewItemStacking)
#include "tst_newitemstacking.moc"
