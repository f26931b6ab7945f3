// Frames of the board on real devices (Vulkan and OpenGL under Xvfb): pictures
// land at their place under the view's and their own transforms, with their
// opacity, greyscale and mirroring; the detail level follows the zoom; huge
// pictures are drawn from tiles; hidden items are not drawn; the dot grid
// and the selection outline appear where expected; the transform gizmo's
// handles and edge bars and a smart guide line are drawn at their places.
#include "common/deadline.h"
#include "common/testmain.h"

#include "annotate/drawitem.h"
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "canvas/canvasappearance.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "canvas/separatemergeoperations.h"
#include "canvas/separationrun.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/croptool.h"
#include "edit/smartguides.h"
#include "imaging/mipchain.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiincludes.h"
#include "render/rhiviewport.h"
#include "transfer/tvxfragment.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QGraphicsScene>
#include <QPainter>
#include <QSet>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QUndoStack>
#include <QtEndian>

#include <functional>
#include <memory>

namespace {

// The canvas's own view, with its texture tables open to the test.
class FrameView final : public RhiViewport
{
public:
    using RhiViewport::atlas;
    using RhiViewport::itemTextures;
    using RhiViewport::pictureUploads;
    using RhiViewport::RhiViewport;
    using RhiViewport::tiledItems;
    using RhiViewport::tilePool;
    using RhiViewport::warmUpNext;
};

constexpr int viewWidth = 240;
constexpr int viewHeight = 200;

// 256 x 128 in four quadrants: red, green / blue, white.
QImage quadrantPicture()
{
    QImage image(256, 128, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 256; ++x) {
            if (x >= 128 || y >= 64)
                image.setPixelColor(x, y, y < 64 ? QColor(Qt::green) : x < 128 ? QColor(Qt::blue) : QColor(Qt::white));
        }
    }
    return image;
}

// 960 x 720 of one-pixel black lines on white, as a scanned pen drawing:
// rings 4 px apart over a hatch of diagonal lines 7 px apart, the same grey
// everywhere once filtered. Sampled without a filter, such lines break into
// dots and moire bands.
QImage lineDrawing()
{
    QImage image(960, 720, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 0));
    for (int x = -720; x < 960; x += 19)
        painter.drawLine(x, 0, x + 720, 720);
    for (int r = 4; r < 600; r += 4)
        painter.drawEllipse(QPoint(480, 360), r, r);
    painter.end();
    return image;
}

// A photo-like picture: smooth colour gradients under fine noise and a few
// one-pixel lines, so that any change of filter or level shows.
QImage photoLike(QSize size, int seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    quint32 state = 2654435761u * quint32(seed + 1);
    for (int y = 0; y < size.height(); ++y) {
        auto *row = reinterpret_cast<uchar *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = int(state >> 28) - 8;
            row[4 * x + 0] = uchar(std::clamp(x * 255 / size.width() + noise, 0, 255));
            row[4 * x + 1] = uchar(std::clamp(y * 255 / size.height() + noise, 0, 255));
            row[4 * x + 2] = uchar(std::clamp(((x + y + seed * 40) % 256) + noise, 0, 255));
            row[4 * x + 3] = 255;
        }
    }
    QPainter painter(&image);
    painter.setPen(QPen(Qt::black, 0));
    for (int i = 0; i < 12; ++i)
        painter.drawLine(i * size.width() / 12, 0, size.width() - 1, i * size.height() / 12);
    painter.end();
    return image;
}

// The largest difference of any colour channel between two frames, apart
// for the pixels on the edges of the given rectangles (edges) and elsewhere
// (inside).
struct Difference
{
    int inside = 0;
    int edges = 0;
    int differing = 0; // pixels with any difference
};

Difference frameDifference(const QImage &a, const QImage &b, const std::vector<QRectF> &rects)
{
    const QImage first = a.convertToFormat(QImage::Format_RGB32);
    const QImage second = b.convertToFormat(QImage::Format_RGB32);
    const auto onEdge = [&rects](int x, int y) {
        const QRectF pixel(x - 1, y - 1, 3, 3);
        for (const QRectF &r : rects) {
            if (pixel.intersects(r) && !r.contains(pixel))
                return true;
        }
        return false;
    };
    Difference result;
    for (int y = 0; y < first.height(); ++y) {
        const auto *p = reinterpret_cast<const QRgb *>(first.constScanLine(y));
        const auto *q = reinterpret_cast<const QRgb *>(second.constScanLine(y));
        for (int x = 0; x < first.width(); ++x) {
            const int d = std::max({std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                                    std::abs(qBlue(p[x]) - qBlue(q[x]))});
            if (d == 0)
                continue;
            ++result.differing;
            int &largest = onEdge(x, y) ? result.edges : result.inside;
            largest = std::max(largest, d);
        }
    }
    return result;
}

struct GreyStats
{
    double mean = 0;
    double deviation = 0;
};

GreyStats greyStats(const QImage &image, const QRect &rect)
{
    double sum = 0, squares = 0;
    int count = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const double grey = qGray(image.pixel(x, y));
            sum += grey;
            squares += grey * grey;
            ++count;
        }
    }
    GreyStats stats;
    if (count > 0) {
        stats.mean = sum / count;
        stats.deviation = std::sqrt(std::max(0.0, squares / count - stats.mean * stats.mean));
    }
    return stats;
}

// Sample points 8 units inside each quadrant, around the picture's centre.
const QPointF quadrantPoints[4] = {{120, 56}, {136, 56}, {120, 72}, {136, 72}};

struct Board
{
    std::unique_ptr<ImageCanvas> canvas;
    FrameView *view = nullptr;
    QByteArray api;

    void setZoom(double zoom, QPointF centre)
    {
        canvas->setTransform(QTransform::fromScale(zoom, zoom));
        canvas->centerOn(centre);
    }

    // Draws frames until one leaves no work for later (tiles from the pool
    // arrive through queued calls, so events run in between).
    bool settle(int maxFrames = 300)
    {
        QSignalSpy rendered(view, &RhiViewport::frameRendered);
        for (int i = 0; i < maxFrames; ++i) {
            view->repaint();
            if (!rendered.isEmpty() && !rendered.constLast().at(0).toBool())
                return true;
            QTest::qWait(2);
        }
        return false;
    }

    QColor at(QPointF viewportPoint) const
    {
        const QImage frame = view->grab();
        return frame.pixelColor(int(std::floor(viewportPoint.x())), int(std::floor(viewportPoint.y())));
    }

    QPointF onScreen(const QGraphicsItem *item, QPointF local) const
    {
        return canvas->mapFromScene(item->mapToScene(local)) + QPointF(0.5, 0.5);
    }
};

bool near(const QColor &actual, const QColor &expected, int tolerance = 3)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
           && std::abs(actual.green() - expected.green()) <= tolerance
           && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Whether two frames differ by at most `tolerance` in any channel of any pixel.
bool sameWithin(const QImage &a, const QImage &b, int tolerance)
{
    if (a.size() != b.size())
        return false;
    const QImage x = a.convertToFormat(QImage::Format_RGBA8888);
    const QImage y = b.convertToFormat(QImage::Format_RGBA8888);
    for (int row = 0; row < x.height(); ++row) {
        const uchar *p = x.constScanLine(row);
        const uchar *q = y.constScanLine(row);
        for (int i = 0; i < x.width() * 4; ++i) {
            if (std::abs(int(p[i]) - int(q[i])) > tolerance)
                return false;
        }
    }
    return true;
}

QString describe(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

void addApiRows(const std::function<void(const QByteArray &)> &rows)
{
    for (const QByteArray &api : {QByteArray("vulkan"), QByteArray("opengl")})
        rows(api);
}

} // namespace

class tst_RhiFrameGpu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void pictureAtItsPlace_data();
    void pictureAtItsPlace();
    void levelFollowsZoom_data();
    void levelFollowsZoom();
    void hugePictureFromTiles_data();
    void hugePictureFromTiles();
    void hiddenItemsAreNotDrawn_data();
    void hiddenItemsAreNotDrawn();
    void gridAndSelectionOutline_data();
    void gridAndSelectionOutline();
    void groupBackgroundAndFrame_data();
    void groupBackgroundAndFrame();
    void gizmoAndGuide_data();
    void gizmoAndGuide();
    void zoomedOutLinesAreFiltered_data();
    void zoomedOutLinesAreFiltered();
    void thumbnailSideKeepsTheScreen_data();
    void thumbnailSideKeepsTheScreen();
    void outgrownThumbnailsInOneFrame_data();
    void outgrownThumbnailsInOneFrame();
    void coldPicturesWithoutTheirSmallLevelsKeepTheScreen_data();
    void coldPicturesWithoutTheirSmallLevelsKeepTheScreen();
    void boardOpenedBeforeTheFirstFrameKeepsTheScreen_data();
    void boardOpenedBeforeTheFirstFrameKeepsTheScreen();
    void cropUndoAndRedoTakeBackTheirTextures_data();
    void cropUndoAndRedoTakeBackTheirTextures();
    void largeTextureGoesUpInBands_data();
    void largeTextureGoesUpInBands();
    void partsLevelsAreMadeOffTheFrame_data();
    void partsLevelsAreMadeOffTheFrame();
    void liveEditGoesUpInBlocks_data();
    void liveEditGoesUpInBlocks();
    void separatedPartsBringTheirThumbnails_data();
    void separatedPartsBringTheirThumbnails();
    void pastedPicturesBringTheirThumbnails_data();
    void pastedPicturesBringTheirThumbnails();
    void boardOutlivesAnotherBoardsView_data();
    void boardOutlivesAnotherBoardsView();
    void firstUsesFindTheirKindsReady_data();
    void firstUsesFindTheirKindsReady();
    void warmUpWaitsWhileTheBoardGoesUp_data();
    void warmUpWaitsWhileTheBoardGoesUp();

private:
    Board makeBoard(const QByteArray &api);
    // A small view zoomed out far enough that every picture on it is drawn
    // from the atlas, centred on `centre`.
    Board atlasBoard(const QByteArray &api, QPointF centre);
    // The view without the selection's outline and handles; null when the
    // frames do not settle.
    static QImage unselectedView(Board &board);
    // A picture as it stood on a board, to place the same on another.
    struct Placed
    {
        QImage pixels;
        QPointF pos;
        qreal z = 0;
    };
    // What a fresh board shows with `pictures` placed by hand, the atlas
    // making their thumbnails itself; null when it makes none.
    QImage drawnByHand(const QByteArray &api, QPointF centre, const std::vector<Placed> &pictures);
    QByteArray m_savedApi;
};

Board tst_RhiFrameGpu::atlasBoard(const QByteArray &api, QPointF centre)
{
    Board board = makeBoard(api);
    board.canvas->resize(640, 400);
    board.view->resize(board.canvas->viewport()->size());
    board.setZoom(0.15, centre);
    return board;
}

QImage tst_RhiFrameGpu::unselectedView(Board &board)
{
    board.canvas->scene()->clearSelection();
    return board.settle() ? board.view->grab() : QImage();
}

QImage tst_RhiFrameGpu::drawnByHand(const QByteArray &api, QPointF centre, const std::vector<Placed> &pictures)
{
    Board board = atlasBoard(api, centre);
    for (const Placed &picture : pictures) {
        auto *copy = new MovableImageItem(picture.pixels);
        // With its levels, as a picture decoded on a worker comes: the atlas
        // makes the thumbnails of all of them in one go, in one order.
        copy->buildMipChain();
        copy->setPos(picture.pos);
        copy->setZValue(picture.z);
        board.canvas->addItemToScene(copy);
    }
    board.canvas->scheduleAtlasRebuild();
    if (!board.settle() || board.view->atlas.thumbnailsMade == 0)
        return {};
    return unselectedView(board);
}

void tst_RhiFrameGpu::initTestCase()
{
    m_savedApi = qgetenv("TAVOLIX_RHI_API");
}

void tst_RhiFrameGpu::cleanup()
{
    qputenv("TAVOLIX_RHI_API", m_savedApi);
}

Board tst_RhiFrameGpu::makeBoard(const QByteArray &api)
{
    qputenv("TAVOLIX_RHI_API", api);
    Board board;
    board.api = api;
    board.canvas = std::make_unique<ImageCanvas>();
    ImageCanvas *canvas = board.canvas.get();
    canvas->setFrameShape(QFrame::NoFrame);
    canvas->resize(viewWidth, viewHeight);
    canvas->scene()->setSceneRect(-1e6, -1e6, 2e6, 2e6);
    canvas->setCanvasColor(Qt::black);
    canvas->setGradientBackground(false);
    // The test's view takes the place of the canvas's own.
    board.view = new FrameView(canvas, canvas->viewport());
    canvas->setRhiViewport(board.view);
    board.view->resize(canvas->viewport()->size());
    board.view->show();
    canvas->show();
    return board;
}

void tst_RhiFrameGpu::pictureAtItsPlace_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<double>("zoom");
    QTest::addColumn<QPointF>("offset"); // of the view's centre from the picture's, scene units
    QTest::addColumn<double>("rotation");
    QTest::addColumn<int>("flip"); // 1 horizontal, 2 vertical
    QTest::addColumn<double>("opacity");
    QTest::addColumn<bool>("greyscale");
    addApiRows([](const QByteArray &api) {
        const char *a = api.constData();
        QTest::addRow("%s plain", a) << api << 1.0 << QPointF() << 0.0 << 0 << 1.0 << false;
        QTest::addRow("%s translated", a) << api << 1.0 << QPointF(37, -21) << 0.0 << 0 << 1.0 << false;
        QTest::addRow("%s zoomed out", a) << api << 0.5 << QPointF() << 0.0 << 0 << 1.0 << false;
        QTest::addRow("%s zoomed in", a) << api << 10.0 << QPointF() << 0.0 << 0 << 1.0 << false;
        QTest::addRow("%s rotated", a) << api << 1.0 << QPointF(5, 5) << 90.0 << 0 << 1.0 << false;
        QTest::addRow("%s flipped horizontally", a) << api << 1.0 << QPointF() << 0.0 << 1 << 1.0 << false;
        QTest::addRow("%s flipped vertically", a) << api << 1.0 << QPointF() << 0.0 << 2 << 1.0 << false;
        QTest::addRow("%s half opacity", a) << api << 1.0 << QPointF() << 0.0 << 0 << 0.5 << false;
        QTest::addRow("%s greyscale", a) << api << 1.0 << QPointF() << 0.0 << 0 << 1.0 << true;
    });
}

void tst_RhiFrameGpu::pictureAtItsPlace()
{
    QFETCH(QByteArray, api);
    QFETCH(double, zoom);
    QFETCH(QPointF, offset);
    QFETCH(double, rotation);
    QFETCH(int, flip);
    QFETCH(double, opacity);
    QFETCH(bool, greyscale);

    Board board = makeBoard(api);
    auto *item = new MovableImageItem(quadrantPicture());
    item->setPos(300, -150);
    item->setTransformOriginPoint(128, 64);
    item->setRotation(rotation);
    item->flippedH = flip == 1;
    item->flippedV = flip == 2;
    item->setOpacity(opacity);
    item->greyscale = greyscale;
    board.canvas->addItemToScene(item);
    board.canvas->scheduleAtlasRebuild();
    board.setZoom(zoom, item->mapToScene(QPointF(128, 64)) + offset);
    QVERIFY(board.settle());

    QColor expected[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};
    if (item->flippedH) {
        std::swap(expected[0], expected[1]);
        std::swap(expected[2], expected[3]);
    }
    if (item->flippedV) {
        std::swap(expected[0], expected[2]);
        std::swap(expected[1], expected[3]);
    }
    for (int i = 0; i < 4; ++i) {
        QColor want = expected[i];
        if (greyscale) {
            const int grey = qRound(0.299 * want.red() + 0.587 * want.green() + 0.114 * want.blue());
            want = QColor(grey, grey, grey);
        }
        // Blended over the black canvas.
        want = QColor(qRound(want.red() * opacity), qRound(want.green() * opacity), qRound(want.blue() * opacity));
        const QColor actual = board.at(board.onScreen(item, quadrantPoints[i]));
        QVERIFY2(
            near(actual, want),
            qPrintable(QStringLiteral("quadrant %1: %2, expected %3").arg(i).arg(describe(actual), describe(want))));
    }
    // Just outside the picture the canvas shows.
    const QPointF outside = board.onScreen(item, QPointF(-4, 64));
    if (QRectF(0, 0, viewWidth, viewHeight).contains(outside))
        QVERIFY(near(board.at(outside), Qt::black));
    // Opacity and greyscale keep a picture off the shared atlas draws.
    const bool ownTexture = !qFuzzyCompare(opacity, 1.0) || greyscale || zoom > 2.0;
    QCOMPARE(board.view->itemTextures.contains(item), ownTexture);
}

void tst_RhiFrameGpu::levelFollowsZoom_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

void tst_RhiFrameGpu::levelFollowsZoom()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    // Every level goes up at once here (textures going up in parts are
    // largeTextureGoesUpInBands's).
    board.view->setPictureBandBytes(64LL * 1024 * 1024);
    // Levels 2048 x 1024, 1024 x 512, 512 x 256 and 256 x 128.
    QImage pixels(2048, 1024, QImage::Format_RGBA8888);
    pixels.fill(Qt::darkCyan);
    auto *item = new MovableImageItem(pixels);
    item->setOpacity(0.99); // drawn from its own texture at every zoom
    board.canvas->addItemToScene(item);
    const QPointF centre = item->mapToScene(QPointF(1024, 512));

    const std::pair<double, int> cases[] = {{2.0, 0}, {1.0, 0}, {0.5001, 0}, {0.5, 1},
                                            {0.3, 1}, {0.2, 2}, {0.1, 3},    {0.01, 3}};
    for (const auto &[zoom, level] : cases) {
        board.setZoom(zoom, centre);
        QVERIFY(board.settle());
        QVERIFY(board.view->itemTextures.contains(item));
        QVERIFY2(board.view->itemTextures.value(item).level == level,
                 qPrintable(QStringLiteral("zoom %1: level %2, expected %3")
                                .arg(zoom)
                                .arg(board.view->itemTextures.value(item).level)
                                .arg(level)));
        QCOMPARE(board.view->itemTextures.value(item).texture->pixelSize(), item->mipImage(level).size());
    }

    // Zooming back in sharpens one level per frame, reporting work left.
    board.setZoom(1.0, centre);
    QSignalSpy rendered(board.view, &RhiViewport::frameRendered);
    for (int expected : {2, 1, 0}) {
        board.view->repaint();
        QCOMPARE(board.view->itemTextures.value(item).level, expected);
        QCOMPARE(rendered.constLast().at(0).toBool(), expected != 0);
    }
}

void tst_RhiFrameGpu::hugePictureFromTiles_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<bool>("flipped");
    addApiRows([](const QByteArray &api) {
        QTest::addRow("%s", api.constData()) << api << false;
        QTest::addRow("%s flipped", api.constData()) << api << true;
    });
}

void tst_RhiFrameGpu::hugePictureFromTiles()
{
    QFETCH(QByteArray, api);
    QFETCH(bool, flipped);
    // 20,480 x 256: each 4096-px band of level 0 in its own colour.
    const QColor bands[5] = {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::magenta};
    QImage pixels(20480, 256, QImage::Format_RGBA8888);
    for (int band = 0; band < 5; ++band) {
        for (int y = 0; y < 256; ++y) {
            auto *row = reinterpret_cast<quint32 *>(pixels.scanLine(y)) + band * 4096;
            std::fill(row, row + 4096, qToBigEndian(bands[band].rgba() << 8 | 0xff));
        }
    }
    Board board = makeBoard(api);
    auto *item = new MovableImageItem(pixels);
    // A grey coarse level tells the picture's texture apart from its tiles.
    item->buildMipChain();
    std::vector<QImage> chain = item->tiers().mipChain;
    QCOMPARE(chain.size(), size_t(2));
    chain[1].fill(Qt::gray);
    item->setMipChain(std::move(chain));
    item->flippedH = flipped;
    board.canvas->addItemToScene(item);
    board.setZoom(1.0, item->mapToScene(QPointF(4096 + 2048, 128)));
    QVERIFY(board.settle());

    const int limit = board.view->rhi()->resourceLimit(QRhi::TextureSizeMax);
    if (limit >= 20480)
        QSKIP("this device holds the whole picture in one texture");
    // The texture holds the coarser level; the tiles give level 0 over it.
    QCOMPARE(board.view->itemTextures.value(item).level, 1);
    QVERIFY(board.view->tiledItems.contains(item));
    QVERIFY(!board.view->tiledItems.value(item).tiles.empty());
    // Mirrored, the second band from the left shows the fourth band's pixels.
    const QColor expected = flipped ? bands[3] : bands[1];
    const QColor actual = board.at(board.onScreen(item, QPointF(4096 + 2048, 128)));
    QVERIFY2(near(actual, expected), qPrintable(describe(actual)));

    // Panning away destroys the tiles that left the view.
    board.setZoom(1.0, item->mapToScene(QPointF(16384 + 2048, 128)));
    QVERIFY(board.settle());
    QVERIFY(!board.view->tiledItems.value(item).tiles.empty());
    for (const RhiViewport::ItemTile &tile : board.view->tiledItems.value(item).tiles)
        QCOMPARE(tile.tileX, flipped ? 0 : 4);

    // Panned fully off the picture, it keeps no tiles at all.
    board.setZoom(1.0, item->mapToScene(QPointF(60000, 128)));
    QVERIFY(board.settle());
    QVERIFY(!board.view->tiledItems.contains(item));
    QCOMPARE(board.view->textureMemStats().tileCount, 0);
}

void tst_RhiFrameGpu::hiddenItemsAreNotDrawn_data()
{
    levelFollowsZoom_data();
}

void tst_RhiFrameGpu::hiddenItemsAreNotDrawn()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    auto *item = new MovableImageItem(quadrantPicture());
    board.canvas->addItemToScene(item);
    board.canvas->scheduleAtlasRebuild();
    board.setZoom(1.0, item->mapToScene(QPointF(128, 64)));
    QVERIFY(board.settle());
    QVERIFY(near(board.at(board.onScreen(item, quadrantPoints[0])), Qt::red));

    item->setVisible(false);
    QVERIFY(board.settle());
    for (const QPointF &point : quadrantPoints)
        QVERIFY(near(board.at(board.onScreen(item, point)), Qt::black));
}

void tst_RhiFrameGpu::gridAndSelectionOutline_data()
{
    levelFollowsZoom_data();
}

void tst_RhiFrameGpu::gridAndSelectionOutline()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    BackgroundGrid grid = board.canvas->appearance().grid;
    grid.visible = true;
    grid.spacing = 64;
    grid.dotSize = 2;
    board.canvas->setGrid(grid);
    board.setZoom(1.0, QPointF(32, 32));
    QVERIFY(board.settle());
    // Automatic dots on a dark canvas: white at 0.24, on every grid point only.
    const int dot = board.at(board.canvas->mapFromScene(QPointF(64, 64)) + QPointF(0.5, 0.5)).red();
    QVERIFY2(dot > 45 && dot < 75, qPrintable(QString::number(dot)));
    QVERIFY(near(board.at(board.canvas->mapFromScene(QPointF(32, 32))), Qt::black));
    QVERIFY(near(board.at(board.canvas->mapFromScene(QPointF(64, 32))), Qt::black));

    // Zoomed out below 5.12 px between dots the grid is gone.
    board.setZoom(0.05, QPointF(32, 32));
    QVERIFY(board.settle());
    QVERIFY(near(board.at(board.canvas->mapFromScene(QPointF(0, 0)) + QPointF(0.5, 0.5)), Qt::black));

    // The outline of a selected picture runs along its edges.
    grid.visible = false;
    board.canvas->setGrid(grid);
    QImage pixels(100, 60, QImage::Format_RGBA8888);
    pixels.fill(Qt::black);
    auto *item = new MovableImageItem(pixels);
    item->setPos(-50, -30);
    board.canvas->addItemToScene(item);
    item->setSelected(true);
    board.setZoom(1.0, QPointF(0, 0));
    QVERIFY(board.settle());
    const QColor accent(56, 164, 242);
    const QPointF top = board.canvas->mapFromScene(QPointF(0, -30));
    const QPointF left = board.canvas->mapFromScene(QPointF(-50, 0));
    QVERIFY2(near(board.at(top + QPointF(0.5, -0.5)), accent, 6), qPrintable(describe(board.at(top))));
    QVERIFY2(near(board.at(left + QPointF(-0.5, 0.5)), accent, 6), qPrintable(describe(board.at(left))));
    QVERIFY(near(board.at(board.canvas->mapFromScene(QPointF(0, 0))), Qt::black));
    // Beside the gizmo's edge bar on the middle of the edge.
    QVERIFY(near(board.at(top + QPointF(30.5, -6)), Qt::black));
}

void tst_RhiFrameGpu::groupBackgroundAndFrame_data()
{
    levelFollowsZoom_data();
}

void tst_RhiFrameGpu::groupBackgroundAndFrame()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    auto *group = new GroupItem(board.canvas.get());
    group->setBgColor(QColor(0, 160, 0));
    group->setCornerRadius(10);
    board.canvas->scene()->addItem(group);
    group->setExtents(QRectF(-100, -60, 200, 120));
    board.setZoom(1.0, QPointF(0, 0));
    QVERIFY(board.settle());
    const auto at = [&board](QPointF scene) { return board.at(board.canvas->mapFromScene(scene)); };
    QVERIFY2(near(at(QPointF(0, 0)), QColor(0, 160, 0)), qPrintable(describe(at(QPointF(0, 0)))));
    QVERIFY(near(at(QPointF(0, -70)), Qt::black));
    // Rounded: the very corner stays empty.
    QVERIFY(near(at(QPointF(-99, -59)), Qt::black, 40));

    // Selected, it gets the accent frame along its edge.
    group->setFlag(QGraphicsItem::ItemIsSelectable, true);
    group->setSelected(true);
    QVERIFY(board.settle());
    const QPointF top = board.canvas->mapFromScene(QPointF(0, -60));
    const QColor edge = board.at(top + QPointF(0.5, -0.5));
    QVERIFY2(near(edge, QColor(56, 164, 242), 6), qPrintable(describe(edge)));
}

void tst_RhiFrameGpu::gizmoAndGuide_data()
{
    levelFollowsZoom_data();
}

void tst_RhiFrameGpu::gizmoAndGuide()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    QImage pixels(100, 60, QImage::Format_RGBA8888);
    pixels.fill(Qt::black);
    auto *item = new MovableImageItem(pixels);
    item->setPos(-50, -30);
    board.canvas->addItemToScene(item);
    board.setZoom(1.0, QPointF(0, 0));
    QVERIFY(board.settle());
    const QPointF topLeft = board.canvas->mapFromScene(QPointF(-50, -30));
    const QPointF topMiddle = board.canvas->mapFromScene(QPointF(0, -30));
    // Outside the picture, beyond the reach of a selection outline.
    const QPointF handleSpot = topLeft + QPointF(-4.5, 0.5);
    const QPointF barSpot = topMiddle + QPointF(0.5, -4.5);
    QVERIFY(near(board.at(handleSpot), Qt::black));
    QVERIFY(near(board.at(barSpot), Qt::black));

    // Selected: the gizmo's corner handle (a 6 px disc) and its top edge bar
    // (a 6 px band outside the edge) in the accent at 0.9.
    item->setSelected(true);
    QVERIFY(board.settle());
    const QColor gizmoColour(50, 148, 218);
    QVERIFY2(near(board.at(handleSpot), gizmoColour, 8), qPrintable(describe(board.at(handleSpot))));
    QVERIFY2(near(board.at(barSpot), gizmoColour, 8), qPrintable(describe(board.at(barSpot))));
    QVERIFY(near(board.at(topLeft + QPointF(-12.5, 0.5)), Qt::black));

    // A vertical guide at x = -80 from y = -30 to 60: one magenta pixel
    // column, reaching 6 px past its ends.
    board.canvas->smartGuides().snap(QRectF(-78, 40, 20, 20), {QRectF(-80, -30, 30, 60)}, 8.0);
    QCOMPARE(board.canvas->smartGuides().guides().size(), size_t(1));
    board.view->update();
    QVERIFY(board.settle());
    const QPointF line = board.canvas->viewportTransform().map(QPointF(-80, 0));
    const double column = std::round(line.x()) + 0.5;
    const QColor magenta(230, 58, 189);
    QVERIFY2(near(board.at(QPointF(column, line.y())), magenta, 8),
             qPrintable(describe(board.at(QPointF(column, line.y())))));
    QVERIFY(near(board.at(QPointF(column + 2, line.y())), Qt::black));
    const double bottom = board.canvas->viewportTransform().map(QPointF(-80, 60)).y();
    QVERIFY(near(board.at(QPointF(column, bottom + 4)), magenta, 8));
    QVERIFY(near(board.at(QPointF(column, bottom + 9)), Qt::black));

    board.canvas->clearSmartGuides();
    QVERIFY(board.settle());
    QVERIFY(near(board.at(QPointF(column, line.y())), Qt::black));
}

void tst_RhiFrameGpu::zoomedOutLinesAreFiltered_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<bool>("ownTexture");
    QTest::addColumn<double>("zoom");
    addApiRows([](const QByteArray &api) {
        const char *a = api.constData();
        QTest::addRow("%s thumbnail, 48 px wide", a) << api << false << 0.05;
        QTest::addRow("%s thumbnail, 192 px wide", a) << api << false << 0.2;
        QTest::addRow("%s own texture, 24 px wide", a) << api << true << 0.025;
        QTest::addRow("%s own texture, 192 px wide", a) << api << true << 0.2;
    });
}

// A line drawing shown small looks like a filtered reduction of it: the same
// grey where lines are dense, no dots and bands that the reduction lacks.
void tst_RhiFrameGpu::zoomedOutLinesAreFiltered()
{
    QFETCH(QByteArray, api);
    QFETCH(bool, ownTexture);
    QFETCH(double, zoom);

    Board board = makeBoard(api);
    const QImage drawing = lineDrawing();
    auto *item = new MovableImageItem(drawing);
    // Greyscale changes nothing in a grey drawing but keeps the picture on
    // its own texture instead of the shared thumbnails.
    item->greyscale = ownTexture;
    board.canvas->addItemToScene(item);
    board.canvas->scheduleAtlasRebuild();
    board.setZoom(zoom, item->mapToScene(QPointF(480, 360)));
    QVERIFY(board.settle());
    QCOMPARE(board.view->itemTextures.contains(item), ownTexture);

    const QImage frame = board.view->grab().convertToFormat(QImage::Format_RGB32);
    const QRectF onScreen = board.canvas->viewportTransform().mapRect(item->sceneBoundingRect());
    const QSize shown(qRound(drawing.width() * zoom), qRound(drawing.height() * zoom));
    QCOMPARE(onScreen.size(), QSizeF(shown));
    // The edge pixels mix with the canvas: only the inside counts.
    const QRect inside = onScreen.toAlignedRect().adjusted(2, 2, -2, -2);
    const QImage reduction =
        drawing.scaled(shown, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).convertToFormat(QImage::Format_RGB32);
    const GreyStats want = greyStats(reduction, QRect(QPoint(2, 2), shown - QSize(4, 4)));
    const GreyStats got = greyStats(frame, inside);
    const QString figures = QStringLiteral("on screen mean %1 deviation %2, filtered mean %3 deviation %4")
                                .arg(got.mean, 0, 'f', 1)
                                .arg(got.deviation, 0, 'f', 1)
                                .arg(want.mean, 0, 'f', 1)
                                .arg(want.deviation, 0, 'f', 1);
    QVERIFY2(std::abs(got.mean - want.mean) < 8.0, qPrintable(figures));
    QVERIFY2(got.deviation < want.deviation * 1.5 + 2.0, qPrintable(figures));
}

void tst_RhiFrameGpu::thumbnailSideKeepsTheScreen_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// The atlas keeps only thumbnails of at most its thumbnail side, not the
// 512-px renditions they are halved from: at the whole board, a quarter,
// full size and four times, the screen shows what it showed with the
// renditions kept, whether a picture is drawn from the atlas or from its
// own texture.
void tst_RhiFrameGpu::thumbnailSideKeepsTheScreen()
{
    QFETCH(QByteArray, api);
    struct View
    {
        const char *name;
        double zoom; // 0: the whole board
        QPointF centre;
    };
    const View views[] = {{"whole board", 0.0, {}},
                          {"25 %", 0.25, {1040, 500}},
                          {"25 %, another picture", 0.25, {1850, 400}},
                          {"a fifth", 0.2, {1020, 500}},
                          {"100 %", 1.0, {500, 500}},
                          {"400 %", 4.0, {1250, 350}}};
    const QSize sizes[] = {{1000, 1000}, {800, 600}, {512, 512}, {1300, 900}};
    // The frames of every view, whether the view drew any picture from its
    // own texture, and where the pictures are on screen, with the atlas
    // keeping thumbnails of the given side.
    std::vector<std::vector<QRectF>> onScreen;
    const auto frames = [&](int thumbnailSide, std::vector<QImage> &shots, std::vector<bool> &ownTextures) {
        Board board = makeBoard(api);
        board.view->atlas.thumbnailSide = thumbnailSide;
        double x = 0;
        for (int i = 0; i < int(std::size(sizes)); ++i) {
            auto *item = new MovableImageItem(photoLike(sizes[i], i));
            // Edges between screen pixels, so that sampling reaches past them.
            item->setPos(x + 0.37, (i % 2) * 80.0 + 0.61);
            x += sizes[i].width() + 40;
            board.canvas->addItemToScene(item);
        }
        board.canvas->scheduleAtlasRebuild();
        for (const View &view : views) {
            if (view.zoom > 0)
                board.setZoom(view.zoom, view.centre);
            else
                board.canvas->frameView(false);
            QVERIFY(board.settle());
            shots.push_back(board.view->grab());
            ownTextures.push_back(!board.view->itemTextures.isEmpty());
            std::vector<QRectF> rects;
            for (QGraphicsItem *item : board.canvas->scene()->items())
                rects.push_back(board.canvas->viewportTransform().mapRect(item->sceneBoundingRect()));
            onScreen.push_back(rects);
        }
    };
    std::vector<QImage> kept, small;
    std::vector<bool> keptOwn, smallOwn;
    frames(RhiRenderer::renditionSide, kept, keptOwn);
    frames(RhiRenderer::defaultThumbnailSide, small, smallOwn);
    QCOMPARE(kept.size(), std::size(views));
    QCOMPARE(small.size(), std::size(views));
    for (size_t i = 0; i < std::size(views); ++i) {
        const Difference difference = frameDifference(kept[i], small[i], onScreen[i]);
        // Where a thumbnail lands in its page changes how its texture
        // coordinates round: by a unit at most inside the pictures, by a few
        // in the pixels their edges cross, where the samples of a pixel mix
        // the picture's edge colour with what lies behind it.
        QVERIFY2(difference.inside <= 1 && difference.edges <= 6,
                 qPrintable(QStringLiteral("%1: %2 pixels differ, by up to %3 inside the pictures and %4 at their edges")
                                .arg(QLatin1String(views[i].name))
                                .arg(difference.differing)
                                .arg(difference.inside)
                                .arg(difference.edges)));
        // The whole board and a quarter come from the atlas either way.
        if (views[i].zoom < 0.5)
            QVERIFY(!smallOwn[i] && !keptOwn[i]);
    }
}

void tst_RhiFrameGpu::outgrownThumbnailsInOneFrame_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// Zooming in past the reach of the atlas's thumbnails, every picture in view
// gets its own texture in the first frame, as when the atlas held them large
// enough for that zoom: none waits frames behind its neighbours.
void tst_RhiFrameGpu::outgrownThumbnailsInOneFrame()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    board.canvas->resize(1600, 1000);
    board.view->resize(board.canvas->viewport()->size());
    for (int i = 0; i < 20; ++i) {
        QImage pixels(1000, 1000, QImage::Format_RGBA8888);
        pixels.fill(QColor::fromHsv(i * 17, 200, 200));
        auto *item = new MovableImageItem(pixels);
        item->setPos((i % 5) * 1050.0, (i / 5) * 1050.0);
        board.canvas->addItemToScene(item);
    }
    board.canvas->scheduleAtlasRebuild();
    const QPointF centre(2600, 2100);
    board.setZoom(0.2, centre);
    QVERIFY(board.settle());
    QVERIFY(board.view->itemTextures.isEmpty());

    // Each picture now needs its 500 x 500 level: about 1 MB, 20 MB in all.
    board.setZoom(0.3, centre);
    QSignalSpy rendered(board.view, &RhiViewport::frameRendered);
    board.view->repaint();
    QCOMPARE(rendered.size(), 1);
    QVERIFY(!rendered.constLast().at(0).toBool());
    QCOMPARE(board.view->itemTextures.size(), 20);
}

void tst_RhiFrameGpu::coldPicturesWithoutTheirSmallLevelsKeepTheScreen_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// Cold pictures at their 512-px floor leave their smaller levels to the
// atlas; drawn from the atlas, from their own textures between two levels,
// or (half transparent) from a texture of a level below the floor, they show
// exactly what they showed keeping those levels.
void tst_RhiFrameGpu::coldPicturesWithoutTheirSmallLevelsKeepTheScreen()
{
    QFETCH(QByteArray, api);
    struct View
    {
        const char *name;
        double zoom; // 0: the whole board
        QPointF centre;
    };
    const View views[] = {{"whole board", 0.0, {}},   {"a fifth", 0.2, {1100, 500}}, {"30 %", 0.3, {700, 400}},
                          {"40 %", 0.4, {1500, 400}}, {"45 %", 0.45, {2600, 500}},   {"a tenth", 0.1, {1500, 500}}};
    const QSize sizes[] = {{1000, 1000}, {800, 600}, {1300, 900}, {700, 500}};
    const auto frames = [&](bool keepSmallLevels, std::vector<QImage> &shots) {
        Board board = makeBoard(api);
        std::vector<MovableImageItem *> items;
        double x = 0;
        for (int i = 0; i < int(std::size(sizes)); ++i) {
            auto *item = new MovableImageItem(photoLike(sizes[i], i));
            item->buildMipChain();
            const std::vector<QImage> chain = item->tiers().mipChain;
            QVERIFY(item->dropToCold(MipChain::floorLevelFor(sizes[i], 512)));
            item->setPos(x + 0.37, (i % 2) * 80.0 + 0.61);
            if (i == 3)
                item->setOpacity(0.5);
            x += sizes[i].width() + 40;
            board.canvas->addItemToScene(item);
            // The levels the chain was first made with, kept as they were.
            if (keepSmallLevels) {
                item->setTailHeldUpTo(0);
                for (size_t level = size_t(item->tiers().coldLevels) + 1; level < chain.size(); ++level)
                    item->mutableTiers().mipChain[level] = chain[level];
            }
            items.push_back(item);
        }
        board.canvas->scheduleAtlasRebuild();
        // Whether some opaque picture was drawn from a texture of its floor
        // (sampled between it and the level below), and the half
        // transparent one from a texture of a level below its floor.
        bool floorTexture = false;
        bool belowFloorTexture = false;
        for (const View &view : views) {
            if (view.zoom > 0)
                board.setZoom(view.zoom, view.centre);
            else
                board.canvas->frameView(false);
            QVERIFY(board.settle());
            shots.push_back(board.view->grab());
            for (const MovableImageItem *item : items) {
                const auto texture = board.view->itemTextures.constFind(const_cast<MovableImageItem *>(item));
                if (texture == board.view->itemTextures.cend())
                    continue;
                if (item->opacity() < 1.0)
                    belowFloorTexture = belowFloorTexture || texture->level > item->tiers().coldLevels;
                else
                    floorTexture = floorTexture || texture->level == item->tiers().coldLevels;
            }
        }
        QVERIFY(floorTexture);
        QVERIFY(belowFloorTexture);
        for (const MovableImageItem *item : items) {
            QVERIFY(item->tiers().cold);
            QCOMPARE(item->tiers().mipChain.back().isNull(), !keepSmallLevels);
        }
    };
    std::vector<QImage> kept, left;
    frames(true, kept);
    frames(false, left);
    QCOMPARE(kept.size(), std::size(views));
    QCOMPARE(left.size(), std::size(views));
    for (size_t i = 0; i < std::size(views); ++i) {
        const Difference difference = frameDifference(kept[i], left[i], {});
        QVERIFY2(difference.differing == 0,
                 qPrintable(QStringLiteral("%1: %2 pixels differ, by up to %3")
                                .arg(QLatin1String(views[i].name))
                                .arg(difference.differing)
                                .arg(difference.inside)));
    }
}

void tst_RhiFrameGpu::boardOpenedBeforeTheFirstFrameKeepsTheScreen_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// A board opened in a window that has drawn nothing yet (as one named on the
// command line) holds the window's first frame until its layout is on the
// board; once its pictures are in, the whole board and the zooms of 25 %,
// 100 % and 400 % show exactly what the same board shows opened in a window
// that had drawn.
void tst_RhiFrameGpu::boardOpenedBeforeTheFirstFrameKeepsTheScreen()
{
    QFETCH(QByteArray, api);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("board.tvx"));
    const QSize sizes[] = {{1000, 1000}, {800, 600}, {1300, 900}, {700, 500}};
    {
        QGraphicsScene scene;
        double x = 0;
        for (int i = 0; i < int(std::size(sizes)); ++i) {
            const QImage picture = photoLike(sizes[i], i);
            QByteArray bytes;
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::WriteOnly);
            QVERIFY(picture.convertToFormat(QImage::Format_RGB32).save(&buffer, "JPG", 90));
            auto *item = new MovableImageItem(picture);
            item->setCachedImageData(bytes, QStringLiteral("jpg"));
            item->setPos(x + 0.37, (i % 2) * 80.0 + 0.61);
            x += sizes[i].width() + 40;
            scene.addItem(item);
        }
        TvxFormat::SaveSource source;
        source.scene = &scene;
        QVERIFY(TvxFormat::writeBoard(path, source, {}, nullptr));
    }
    struct View
    {
        const char *name;
        double zoom; // 0: the whole board
        QPointF centre;
    };
    const View views[] = {{"whole board", 0.0, {}},
                          {"25 %", 0.25, {1100, 500}},
                          {"100 %", 1.0, {1400, 300}},
                          {"400 %", 4.0, {2500, 400}}};
    const auto frames = [&](bool drawnBefore, std::vector<QImage> &shots) {
        Board board = makeBoard(api);
        if (drawnBefore)
            QVERIFY(board.settle());
        QCOMPARE(board.view->hasDrawnFrame(), drawnBefore);
        QVERIFY(TvxFormat::loadProgressive(path, board.canvas.get()));
        QVERIFY(board.canvas->viewport()->updatesEnabled());
        QTRY_VERIFY_WITH_TIMEOUT(!board.canvas->activeLoadSession(), 30000);
        for (const View &view : views) {
            if (view.zoom > 0)
                board.setZoom(view.zoom, view.centre);
            else
                board.canvas->frameView(false);
            QVERIFY(board.settle());
            shots.push_back(board.view->grab());
            // The view shows the pictures, not the empty board.
            QSet<QRgb> colours;
            for (int y = 0; y < shots.back().height() && colours.size() < 100; y += 3) {
                for (int x = 0; x < shots.back().width(); x += 3)
                    colours.insert(shots.back().pixel(x, y));
            }
            QVERIFY2(colours.size() >= 100, view.name);
        }
    };
    std::vector<QImage> drawn, fresh;
    frames(true, drawn);
    frames(false, fresh);
    QCOMPARE(drawn.size(), std::size(views));
    QCOMPARE(fresh.size(), std::size(views));
    for (size_t i = 0; i < std::size(views); ++i) {
        const Difference difference = frameDifference(drawn[i], fresh[i], {});
        QVERIFY2(difference.differing == 0, qPrintable(QStringLiteral("%1: %2 pixels differ, by up to %3")
                                                           .arg(QLatin1String(views[i].name))
                                                           .arg(difference.differing)
                                                           .arg(difference.inside)));
    }
}

void tst_RhiFrameGpu::cropUndoAndRedoTakeBackTheirTextures_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<QSize>("size");
    addApiRows([](const QByteArray &api) {
        // Levels made at once, and levels made in the background while a
        // stand-in is shown.
        QTest::addRow("%s, levels at once", api.constData()) << api << QSize(1600, 1000);
        QTest::addRow("%s, levels in the background", api.constData()) << api << QSize(5000, 3000);
    });
}

void tst_RhiFrameGpu::cropUndoAndRedoTakeBackTheirTextures()
{
    QFETCH(QByteArray, api);
    QFETCH(QSize, size);
    Board board = makeBoard(api);
    ImageCanvas *canvas = board.canvas.get();
    auto *item = new MovableImageItem(photoLike(size, 3));
    item->setOpacity(0.99); // drawn from its own texture, never from a thumbnail
    canvas->addItemToScene(item);
    board.setZoom(0.9 * viewWidth / size.width(), item->mapToScene(QPointF(size.width() / 2.0, size.height() / 2.0)));
    const auto settled = [&] {
        if (QThreadPool *pool = canvas->sceneRegistry().mipBuildPool())
            pool->waitForDone();
        QCoreApplication::processEvents();
        return board.settle();
    };
    QVERIFY(settled());
    const QImage before = board.view->grab();

    // A crop of the middle through the crop tool.
    canvas->scene()->clearSelection();
    item->setSelected(true);
    canvas->tools().crop().enterCropMode();
    const auto mouse = [&](QEvent::Type type, QPointF local, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPoint pos = canvas->mapFromScene(item->mapToScene(local));
        QMouseEvent event(type, QPointF(pos), QPointF(canvas->viewport()->mapToGlobal(pos)), button, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(canvas->viewport(), &event);
    };
    const QPointF from(size.width() * 0.2, size.height() * 0.2);
    const QPointF to(size.width() * 0.8, size.height() * 0.8);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(item->tiers().sourceSize.width() < size.width());
    canvas->scene()->clearSelection();
    QVERIFY(settled());
    const QImage cropped = board.view->grab();
    QVERIFY(cropped != before);

    // Each step puts back pixels the view has had a texture of a moment
    // ago: it takes that texture again instead of uploading them anew, and
    // the board looks exactly as it did.
    const quint64 uploads = board.view->pictureUploads;
    canvas->performUndo();
    QVERIFY(settled());
    QCOMPARE(item->tiers().sourceSize, size);
    QCOMPARE(board.view->pictureUploads, uploads);
    QCOMPARE(board.view->grab(), before);

    canvas->performRedo();
    QVERIFY(settled());
    QCOMPARE(board.view->pictureUploads, uploads);
    QCOMPARE(board.view->grab(), cropped);
}

void tst_RhiFrameGpu::largeTextureGoesUpInBands_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<bool>("flipped");
    addApiRows([](const QByteArray &api) {
        QTest::addRow("%s", api.constData()) << api << false;
        QTest::addRow("%s mirrored", api.constData()) << api << true;
    });
}

// A picture's texture too large for one frame goes up in parts, a bounded
// number of bytes a frame, while the picture is drawn from the finest texture
// that went up at once: its level for the zoom straight away, in blocks, the
// blocks the view shows first, each drawn as soon as it is up. The picture
// never leaves the screen, what the view shows is sharp long before the rest
// is up, and once the texture is whole the frame is exactly the one a
// texture made in one go gives.
void tst_RhiFrameGpu::largeTextureGoesUpInBands()
{
    QFETCH(QByteArray, api);
    QFETCH(bool, flipped);
    const QImage pixels = photoLike(QSize(1600, 1200), 5);
    const auto show = [&](Board &board) {
        auto *item = new MovableImageItem(pixels);
        item->setOpacity(0.99); // drawn from its own texture, never from a thumbnail
        // Mirrored both ways, the view shows the blocks of the other corner.
        item->flippedH = flipped;
        item->flippedV = flipped;
        board.canvas->addItemToScene(item);
        board.setZoom(1.0, item->mapToScene(QPointF(500, 400)));
        return item;
    };
    QImage atOnce;
    {
        Board board = makeBoard(api);
        board.view->setPictureBandBytes(64LL * 1024 * 1024);
        MovableImageItem *item = show(board);
        QVERIFY(board.settle());
        QCOMPARE(board.view->itemTextures.value(item).level, 0);
        atOnce = board.view->grab();
    }

    Board board = makeBoard(api);
    // Level 0 is 7.3 MiB, 256 KiB a block; the coarsest level the picture
    // keeps (100 x 75) goes up at once.
    const qint64 perFrame = 64 * 1024;
    board.view->setPictureBandBytes(perFrame);
    MovableImageItem *item = show(board);
    for (int frame = 0; frame < 50 && !board.view->itemTextures.contains(item); ++frame) {
        board.view->repaint();
        QTest::qWait(2);
    }
    QVERIFY(board.view->itemTextures.contains(item));
    QCOMPARE(board.view->itemTextures.value(item).level, 4);
    // The view shows 240 x 200 of level 0: four blocks at most.
    // Its levels are made ready on a worker first; counted from the frame
    // that starts the parts.
    int frames = 0;
    int partsFrom = -1;
    bool sharpInView = false;
    QElapsedTimer waited;
    waited.start();
    for (; waited.elapsed() < 60000 && board.view->itemTextures.value(item).level > 0; ++frames) {
        board.view->repaint();
        QVERIFY2(board.view->itemTextures.contains(item), "the picture went from the screen");
        const int level = board.view->itemTextures.value(item).level;
        QVERIFY(level == 4 || level == 0);
        if (partsFrom < 0 && board.view->pictureBandsInFlight() > 0)
            partsFrom = frames;
        if (!sharpInView && board.view->pictureBandsInFlight() > 0 && sameWithin(board.view->grab(), atOnce, 2)) {
            sharpInView = true;
            QVERIFY2(frames - partsFrom <= 3, qPrintable(QString::number(frames - partsFrom)));
        }
        if (partsFrom < 0)
            QTest::qWait(1);
    }
    QVERIFY(sharpInView);
    QCOMPARE(board.view->itemTextures.value(item).level, 0);
    // The whole texture took this many frames' worth of bytes.
    QVERIFY(frames - partsFrom >= int(1600 * 1200 * 4 / perFrame / 4));
    QVERIFY(board.settle());
    QCOMPARE(board.view->pictureBandsInFlight(), 0);
    QCOMPARE(board.view->grab(), atOnce);
}

void tst_RhiFrameGpu::partsLevelsAreMadeOffTheFrame_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// The levels of a texture going up in parts are made ready on a worker,
// never in a frame: while the workers are all busy, frames go on drawing
// the picture from its coarser texture and start no parts; once a worker
// is free, the parts go up and the picture ends as sharp as when its
// texture goes up at once.
void tst_RhiFrameGpu::partsLevelsAreMadeOffTheFrame()
{
    QFETCH(QByteArray, api);
    const QImage pixels = photoLike(QSize(1600, 1200), 5);
    const auto show = [&](Board &board) {
        auto *item = new MovableImageItem(pixels);
        item->setOpacity(0.99); // drawn from its own texture, never from a thumbnail
        board.canvas->addItemToScene(item);
        board.setZoom(1.0, item->mapToScene(QPointF(500, 400)));
        return item;
    };
    QImage atOnce;
    {
        Board board = makeBoard(api);
        board.view->setPictureBandBytes(64LL * 1024 * 1024);
        show(board);
        QVERIFY(board.settle());
        atOnce = board.view->grab();
    }

    Board board = makeBoard(api);
    board.view->setPictureBandBytes(256 * 1024);
    QSemaphore release;
    QSemaphore started;
    const int workers = board.view->tilePool.maxThreadCount();
    for (int i = 0; i < workers; ++i) {
        board.view->tilePool.start([&release, &started] {
            started.release();
            release.acquire();
        });
    }
    // A failed check lets the workers go, or the view's end would wait for them.
    bool released = false;
    const auto unblock = qScopeGuard([&] {
        if (!released)
            release.release(workers);
    });
    QVERIFY(started.tryAcquire(workers, 30000));
    MovableImageItem *item = show(board);
    for (int frame = 0; frame < 20; ++frame) {
        board.view->repaint();
        QCoreApplication::processEvents();
    }
    QVERIFY(board.view->itemTextures.contains(item));
    QVERIFY(board.view->itemTextures.value(item).level > 0);
    QCOMPARE(board.view->pictureBandsInFlight(), 0);
    const QImage coarse = board.view->grab();
    QVERIFY(!sameWithin(coarse, atOnce, 2));

    released = true;
    release.release(workers);
    QVERIFY(board.settle(5000));
    QCOMPARE(board.view->itemTextures.value(item).level, 0);
    QCOMPARE(board.view->grab(), atOnce);
}

void tst_RhiFrameGpu::liveEditGoesUpInBlocks_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// A pixel tool's live edit of a large picture: nothing goes up before a
// change is reported (the picture shows as it is), then the blocks the
// change reaches go up whole, within the frame's budget for parts, while
// the rest of the picture is drawn from its own texture; the frame then
// shows what the edited pixels themselves show, the blocks' edges between
// screen pixels included, and so does the picture once the edit is made.
void tst_RhiFrameGpu::liveEditGoesUpInBlocks()
{
    QFETCH(QByteArray, api);
    const QImage pixels = photoLike(QSize(1600, 1200), 7);
    // What a stroke made of it: a band cleared across three blocks.
    QImage edited = pixels.copy();
    const QRect changed(300, 380, 500, 40);
    {
        QPainter painter(&edited);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(changed, Qt::transparent);
    }
    const auto show = [](Board &board, const QImage &image) {
        auto *item = new MovableImageItem(image);
        item->setOpacity(0.99); // drawn from its own texture, never from a thumbnail
        // Edges between screen pixels, so that sampling reaches past them.
        item->setPos(0.37, 0.61);
        board.canvas->addItemToScene(item);
        // The view shows the edge between the blocks that go up and those below.
        board.setZoom(1.0, item->mapToScene(QPointF(500, 500)));
        return item;
    };
    QImage expected;
    {
        Board board = makeBoard(api);
        show(board, edited);
        QVERIFY(board.settle());
        expected = board.view->grab();
    }
    Board board = makeBoard(api);
    MovableImageItem *item = show(board, pixels);
    QVERIFY(board.settle());
    const QImage before = board.view->grab();
    QVERIFY(!sameWithin(before, expected, 2));

    // A block with the pixel around it is more than this: one goes up a frame.
    board.view->setPictureBandBytes(64 * 1024);
    board.canvas->beginItemLiveEdit(item, edited);
    QVERIFY(board.settle());
    QCOMPARE(board.view->liveEditBlocksUp(), 0);
    QVERIFY(sameWithin(board.view->grab(), before, 0));
    board.canvas->updateItemLiveRegion(item, edited, changed);
    for (int up = 1; up <= 3; ++up) {
        board.view->repaint();
        QCOMPARE(board.view->liveEditBlocksUp(), up);
        QCOMPARE(board.view->liveEditUploadsLeft(), up < 3);
    }
    QVERIFY(board.settle());
    QVERIFY(sameWithin(board.view->grab(), expected, 2));
    // A change within blocks that are up goes up alone.
    board.canvas->updateItemLiveRegion(item, edited, changed.adjusted(10, 5, -10, -5));
    board.view->repaint();
    QVERIFY(!board.view->liveEditUploadsLeft());

    board.canvas->endItemLiveEdit(item);
    item->setSourceImage(edited);
    board.canvas->reloadItemInRenderer(item);
    board.view->setPictureBandBytes(RhiViewport::defaultPictureBandBytes);
    QVERIFY(board.settle());
    QVERIFY(sameWithin(board.view->grab(), expected, 2));
}

void tst_RhiFrameGpu::separatedPartsBringTheirThumbnails_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// The parts of Separate Images arrive with the thumbnails the atlas shows
// them by, made on the separation's worker (and, where the atlas's pages are
// this process's memory, already written into a page the atlas takes as it
// is): the atlas makes none of them, and the board looks exactly as it does
// with the same pictures placed by hand, their thumbnails made by the atlas.
// Undo and redo show the sheet and the parts again; the sheet comes back
// with the thumbnail its undo step kept, so the atlas makes none for it.
void tst_RhiFrameGpu::separatedPartsBringTheirThumbnails()
{
    QFETCH(QByteArray, api);
    // Parts from a few pixels to longer than the atlas's renditions, whose
    // thumbnails are made from a smaller level.
    const QRect rects[] = {{10, 10, 1300, 700}, {1330, 10, 300, 200}, {1660, 10, 40, 30},  {1330, 240, 600, 500},
                           {1720, 10, 5, 5},    {10, 740, 800, 250},  {830, 740, 120, 250}};
    QImage sheet(1950, 1000, QImage::Format_RGBA8888);
    sheet.fill(Qt::transparent);
    {
        QPainter painter(&sheet);
        for (int i = 0; i < int(std::size(rects)); ++i)
            painter.drawImage(rects[i].topLeft(), photoLike(rects[i].size(), i));
    }
    // Edges between screen pixels, so that sampling reaches past them.
    const QPointF sheetPos(100.37, 50.61);
    const QPointF centre = sheetPos + QPointF(975, 500);

    std::vector<Placed> parts;
    QImage separated;
    {
        Board board = atlasBoard(api, centre);
        ImageCanvas *canvas = board.canvas.get();
        auto *item = new MovableImageItem(sheet);
        item->setPos(sheetPos);
        canvas->addItemToScene(item);
        canvas->scheduleAtlasRebuild();
        QVERIFY(board.settle());
        const QImage whole = board.view->grab();

        const quint64 made = board.view->atlas.thumbnailsMade;
        item->setSelected(true);
        SeparateMergeOperations::separateSelectedImages(*canvas);
        QTRY_VERIFY_WITH_TIMEOUT(!SeparationRun::running(*canvas), TestSupport::deadline(10000));
        QCOMPARE(canvas->undoStack()->count(), 1);
        QVERIFY(board.settle());
        QCOMPARE(board.view->atlas.thumbnailsMade, made);
        QCOMPARE(board.view->atlas.packedPagesTaken, board.view->packedAtlasPageSideLimit() > 0 ? 1u : 0u);
        for (QGraphicsItem *graphicsItem : canvas->scene()->items(Qt::AscendingOrder)) {
            auto *part = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
            QVERIFY(part && board.view->atlas.entries.contains(part));
            parts.push_back({part->tiers().displayImage, part->pos(), part->zValue()});
        }
        QCOMPARE(parts.size(), std::size(rects));
        QVERIFY(board.view->itemTextures.isEmpty());
        separated = unselectedView(board);

        canvas->performUndo();
        QCOMPARE(unselectedView(board), whole);
        QCOMPARE(board.view->atlas.thumbnailsMade, made);
        canvas->performRedo();
        QCOMPARE(unselectedView(board), separated);
    }

    // One view at a time: a second device beside the first is not what a
    // window has.
    QCOMPARE(drawnByHand(api, centre, parts), separated);
}

void tst_RhiFrameGpu::pastedPicturesBringTheirThumbnails_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// Small pictures pasted from copied items (another window's, or this
// window's own once their board is gone) come with the thumbnails the atlas
// shows them by, made with their decoding on the paste's workers (and, where
// the atlas's pages are this process's memory, already written into a page
// the atlas takes as it is): the atlas makes none of them, and the board
// looks exactly as it does with the same pictures placed by hand.
void tst_RhiFrameGpu::pastedPicturesBringTheirThumbnails()
{
    QFETCH(QByteArray, api);
    // From a few pixels (a picture of one level) to a few hundred, all
    // decoded whole on a board with reduced decoding.
    const QSize sizes[] = {{480, 320}, {300, 200}, {40, 30}, {5, 5}, {120, 250}, {500, 60}};
    QByteArray bytes;
    {
        std::vector<std::unique_ptr<MovableImageItem>> copied;
        std::vector<MovableImageItem *> items;
        for (int i = 0; i < int(std::size(sizes)); ++i) {
            copied.push_back(std::make_unique<MovableImageItem>(photoLike(sizes[i], i)));
            copied.back()->setPos(QPointF((i % 3) * 760.37, (i / 3) * 520.61));
            items.push_back(copied.back().get());
        }
        bytes = TvxFragment::encode(TvxFragment::capture({}, items, QPointF(1100, 500)));
    }
    QVERIFY(!bytes.isEmpty());
    const QPointF pastedAt(100.37, 50.61);
    std::vector<Placed> pasted;
    QImage shown;
    {
        Board board = atlasBoard(api, pastedAt);
        QVERIFY(board.settle());
        ImageCanvas *canvas = board.canvas.get();
        const quint64 made = board.view->atlas.thumbnailsMade;
        ClipboardOperations::pasteOwnCopiedItems(*canvas, pastedAt, bytes);
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack()->count(), 1, TestSupport::deadline(10000));
        QVERIFY(board.settle());
        QCOMPARE(board.view->atlas.thumbnailsMade, made);
        QCOMPARE(board.view->atlas.packedPagesTaken, board.view->packedAtlasPageSideLimit() > 0 ? 1u : 0u);
        for (QGraphicsItem *graphicsItem : canvas->scene()->items(Qt::AscendingOrder)) {
            auto *picture = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
            QVERIFY(picture && board.view->atlas.entries.contains(picture));
            pasted.push_back({picture->tiers().displayImage, picture->pos(), picture->zValue()});
        }
        QCOMPARE(pasted.size(), std::size(sizes));
        QVERIFY(board.view->itemTextures.isEmpty());
        shown = unselectedView(board);
    }

    // One view at a time: a second device beside the first is not what a
    // window has.
    QCOMPARE(drawnByHand(api, pastedAt, pasted), shown);
}

void tst_RhiFrameGpu::boardOutlivesAnotherBoardsView_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::addRow("%s", api.constData()) << api; });
}

// Two windows each have a view with its own device; closing either one
// leaves the other drawing, taking edits and closing as before, whichever
// of the two devices was made first.
void tst_RhiFrameGpu::boardOutlivesAnotherBoardsView()
{
    QFETCH(QByteArray, api);
    for (const bool firstGoesFirst : {false, true}) {
        const QString order = firstGoesFirst ? QStringLiteral("first closed first") : QStringLiteral("last closed first");
        Board boards[2] = {makeBoard(api), makeBoard(api)};
        MovableImageItem *items[2] = {};
        for (int i = 0; i < 2; ++i) {
            // Pictures on the shared atlas and one in a texture of its own,
            // so each device holds memory of both kinds.
            items[i] = new MovableImageItem(quadrantPicture());
            boards[i].canvas->addItemToScene(items[i]);
            auto *own = new MovableImageItem(quadrantPicture());
            own->setPos(0, 200);
            own->setOpacity(0.5);
            boards[i].canvas->addItemToScene(own);
            boards[i].canvas->scheduleAtlasRebuild();
            boards[i].setZoom(1.0, items[i]->mapToScene(QPointF(128, 64)));
            QVERIFY2(boards[i].settle(), qPrintable(order));
        }
        const int gone = firstGoesFirst ? 0 : 1;
        Board &kept = boards[1 - gone];
        MovableImageItem *item = items[1 - gone];
        boards[gone].canvas.reset();

        // The remaining board draws what it had, then an edit: a new
        // picture (new atlas pages and textures) and the old one moved.
        QVERIFY2(near(kept.at(kept.onScreen(item, quadrantPoints[0])), Qt::red), qPrintable(order));
        auto *added = new MovableImageItem(photoLike(QSize(300, 200), 1));
        added->setPos(-400, 0);
        kept.canvas->addItemToScene(added);
        item->setPos(item->pos() + QPointF(-40, 0));
        kept.canvas->scheduleAtlasRebuild();
        kept.setZoom(1.0, item->mapToScene(QPointF(128, 64)));
        QVERIFY2(kept.settle(), qPrintable(order));
        const QColor expected[4] = {Qt::red, Qt::green, Qt::blue, Qt::white};
        for (int i = 0; i < 4; ++i) {
            const QColor &want = expected[i];
            const QColor actual = kept.at(kept.onScreen(item, quadrantPoints[i]));
            QVERIFY2(near(actual, want), qPrintable(QStringLiteral("%1, quadrant %2: %3, expected %4")
                                                        .arg(order)
                                                        .arg(i)
                                                        .arg(describe(actual), describe(want))));
        }
        kept.canvas.reset();
    }
}

TAVOLIX_TEST_MAIN(tst_RhiFrameGpu)

void tst_RhiFrameGpu::warmUpWaitsWhileTheBoardGoesUp_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// A fresh view on a board whose vector items go up a few a frame: the frames
// that leave some for later draw no warm-up (its compiles would hold them,
// and only a later first use needs them); once the board is whole the
// warm-up goes on to its end.
void tst_RhiFrameGpu::warmUpWaitsWhileTheBoardGoesUp()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    for (int i = 0; i < 24; ++i) {
        auto *stroke = new DrawItem(3.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
        const double y = -90.0 + 7.5 * i;
        stroke->finalize({QPointF(-100, y), QPointF(0, y + 5), QPointF(100, y)});
        board.canvas->scene()->addItem(stroke);
    }
    board.setZoom(1.0, QPointF(0, 0));
    FrameView *view = board.view;
    int frames = 0;
    int catchingUp = 0;
    int warmedWhileCatchingUp = 0;
    size_t warmed = view->warmUpNext;
    connect(view, &RhiViewport::frameRendered, this, [&](bool deferred) {
        // The first frame draws no warm-up in any case.
        if (frames++ > 0 && deferred) {
            ++catchingUp;
            warmedWhileCatchingUp += view->warmUpNext != warmed ? 1 : 0;
        }
        warmed = view->warmUpNext;
    });
    for (int i = 0; i < 300 && !view->warmUpDone(); ++i) {
        view->repaint();
        QTest::qWait(1);
    }
    QVERIFY(catchingUp >= 5);
    QCOMPARE(warmedWhileCatchingUp, 0);
    QVERIFY(view->warmUpDone());
}

void tst_RhiFrameGpu::firstUsesFindTheirKindsReady_data()
{
    QTest::addColumn<QByteArray>("api");
    addApiRows([](const QByteArray &api) { QTest::newRow(api.constData()) << api; });
}

// After the view's first frames, every pipeline has drawn once with every
// kind of texture the board's first uses sample (a software device compiles
// shaders for each, in the frame's wait): pictures of sides a power of two
// or not, one going up in parts, an eraser's live edit, a vector item, a
// group and a paste's pulse then draw nothing the view had not drawn.
void tst_RhiFrameGpu::firstUsesFindTheirKindsReady()
{
    QFETCH(QByteArray, api);
    Board board = makeBoard(api);
    QVERIFY(board.settle());
    for (int frame = 0; frame < 100 && !board.view->warmUpDone(); ++frame)
        board.view->repaint();
    QVERIFY(board.view->warmUpDone());
    QCOMPARE(board.view->lateFirstDraws(), 0);

    // Own textures (never thumbnails) of each kind of sides, side by side.
    std::vector<MovableImageItem *> pictures;
    double x = 0;
    for (const QSize size : {QSize(64, 64), QSize(64, 40), QSize(40, 64), QSize(50, 30)}) {
        auto *item = new MovableImageItem(photoLike(size, 3));
        item->setOpacity(0.99);
        item->setPos(x, 0);
        x += size.width() + 4;
        board.canvas->addItemToScene(item);
        pictures.push_back(item);
    }
    board.setZoom(1.0, QPointF(110, 30));
    QVERIFY(board.settle());
    board.view->triggerSpawnPulse(pictures);
    auto *stroke = new DrawItem(3.0, Qt::red, Qt::SolidLine, Qt::RoundCap);
    stroke->finalize({QPointF(0, 70), QPointF(60, 90), QPointF(120, 70)});
    board.canvas->scene()->addItem(stroke);
    auto *group = new GroupItem(board.canvas.get());
    group->setBgColor(QColor(0, 160, 0));
    board.canvas->scene()->addItem(group);
    group->setExtents(QRectF(150, 60, 60, 30));
    group->setZValue(-1);
    QVERIFY(board.settle());

    // A picture whose texture goes up in parts, and an eraser's edit of it.
    board.view->setPictureBandBytes(64 * 1024);
    auto *large = new MovableImageItem(photoLike(QSize(1000, 700), 4));
    large->setOpacity(0.99);
    large->setPos(0, 200);
    board.canvas->addItemToScene(large);
    board.setZoom(1.0, large->mapToScene(QPointF(400, 300)));
    // Its levels are made on a worker, which a busy machine may start late.
    QElapsedTimer waited;
    waited.start();
    while (board.view->pictureBandsInFlight() == 0 && waited.elapsed() < 60000) {
        board.view->repaint();
        QTest::qWait(1);
    }
    QVERIFY(board.view->pictureBandsInFlight() > 0);
    QVERIFY(board.settle(2000));
    QImage edited = large->tiers().displayImage.copy();
    const QRect changed(300, 250, 200, 40);
    {
        QPainter painter(&edited);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.fillRect(changed, Qt::transparent);
    }
    board.canvas->beginItemLiveEdit(large, edited);
    board.canvas->updateItemLiveRegion(large, edited, changed);
    QVERIFY(board.settle(2000));
    QVERIFY(board.view->liveEditBlocksUp() > 0);
    board.canvas->endItemLiveEdit(large);

    QCOMPARE(board.view->lateFirstDraws(), 0);
}

#include "tst_rhiframegpu.moc"
