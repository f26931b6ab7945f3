// The clipboard service's publication: what reaches the system clipboard in
// which order, that only the newest copy is published and never over another
// program's newer content, and the composite picture's limits.
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "common/imagefixtures.h"
#include "items/movableimageitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/tvxfragment.h"

#include <QClipboard>
#include <QGraphicsScene>
#include <QMimeData>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>

#include <memory>

namespace {

// What one change of the system clipboard offered.
struct Publication
{
    bool fragment = false;
    bool png = false;
    // Stays -1 when the change offered no fragment, or one that did not decode.
    qint64 generation = -1;
};

// Gives the item its JPEG bytes as cached data along with the pixels, unlike flat(), whose items
// have pixels only. Nothing here deletes the item; the pointer is for the test to copy and adjust.
MovableImageItem *photo(ImageCanvas *canvas, QPointF pos, QSize size)
{
    const QImage image = Fixtures::pattern(size.width(), size.height()).convertToFormat(QImage::Format_RGBA8888);
    auto *item = new MovableImageItem(image);
    item->setCachedImageData(Fixtures::encoded(image, "jpeg"), QStringLiteral("jpg"));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

// The right half starts at width / 2, so a width of 40 gives columns 0 to 19 the left colour and
// 20 to 39 the right one. The same colour twice gives a plain picture.
MovableImageItem *flat(ImageCanvas *canvas, QPointF pos, QSize size, QColor left, QColor right)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(left);
    for (int y = 0; y < size.height(); ++y)
        for (int x = size.width() / 2; x < size.width(); ++x)
            image.setPixelColor(x, y, right);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

// Null when the clipboard has no data, offers no PNG or its PNG does not decode, so a size
// comparison fails instead of crashing.
QImage clipboardPicture()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    return mime ? QImage::fromData(mime->data(QStringLiteral("image/png")), "PNG") : QImage();
}

} // namespace

// QtTest runs each test slot between init() and cleanup(), which give it a new canvas and an empty
// record. Generations are therefore compared with one read in the same test, not with fixed
// numbers.
class tst_ClipboardService final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void fragmentFirstThenPictureWithFragment();
    void twoQuickCopiesPublishOnlyTheSecond();
    void lateCopyNeverOverwritesAnotherProgram();
    void copyPublishesWhileEveryGlobalPoolThreadWaits();
    void copyOfNothingLeavesClipboard();
    void compositeDrawsFlagsAndKeepsWithinCap();
    void hasContent();

private:
    // Kept out of the private slots, since QtTest would run it as a test of its own.
    void recordPublication();

    ImageCanvas *canvas = nullptr;
    ClipboardService *service() const { return ClipboardService::instance(); }
    QList<Publication> published;
    QMetaObject::Connection spy;
};

void tst_ClipboardService::initTestCase()
{
    // The name has to be set first: a default QSettings picks its store by it, and clear() empties
    // that store.
    QCoreApplication::setApplicationName(QStringLiteral("Tavolix-tst_clipboardservice"));
    QSettings().clear();
}

void tst_ClipboardService::init()
{
    canvas = new ImageCanvas;
    QGuiApplication::clipboard()->clear();
    published.clear();
    // Connected last, so a change signalled during the clear above is not recorded.
    spy =
        connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &tst_ClipboardService::recordPublication);
}

void tst_ClipboardService::cleanup()
{
    // A publication still under way would otherwise reach the clipboard, and the record, of the
    // next test.
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(30000));
    // init() connects anew for each test; with the old connections left in place, one change in
    // the third test would be recorded three times.
    disconnect(spy);
    service()->clearPrototypes();
    delete canvas;
    canvas = nullptr;
}

// Runs on every clipboard change, another program's included, and notes what is offered at that
// moment. A change without data is still appended, so the size of the record counts changes, not
// just our own publications.
void tst_ClipboardService::recordPublication()
{
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    Publication p;
    if (mime) {
        const QString format = QLatin1String(TvxFragment::kMimeType);
        p.fragment = mime->hasFormat(format);
        p.png = mime->hasFormat(QStringLiteral("image/png"));
        if (p.fragment) {
            if (const auto fragment = TvxFragment::decode(mime->data(format)))
                p.generation = fragment->generation;
        }
    }
    published.append(p);
}

void tst_ClipboardService::fragmentFirstThenPictureWithFragment()
{
    // Kept bytes make the fragment quick; a large composite is slow to draw.
    MovableImageItem *item = photo(canvas, {0, 0}, {2600, 2000});
    service()->copy({}, {item}, {});
    // The number is settled once copy() returns, so it can be compared with publications that come
    // later.
    const qint64 generation = service()->currentGeneration();
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(30000));
    // One change is accepted as well as two. A lone change has to pass the checks on last() below,
    // so it must offer fragment and picture together.
    QVERIFY(!published.isEmpty() && published.size() <= 2);
    if (published.size() == 2) {
        QVERIFY(published[0].fragment);
        QVERIFY(!published[0].png);
    }
    // Setting the clipboard replaces all it held, so the change that brings the picture has to
    // offer the fragment again.
    QVERIFY(published.last().fragment);
    QVERIFY(published.last().png);
    for (const Publication &p : published)
        QCOMPARE(p.generation, generation);
    QCOMPARE(clipboardPicture().size(), QSize(2600, 2000));
    // Our own publications keep the prototypes.
    QVERIFY(service()->hasPrototypes());
}

void tst_ClipboardService::twoQuickCopiesPublishOnlyTheSecond()
{
    // Much larger than the second picture, so its size tells at the end whose composite was
    // published.
    MovableImageItem *first = photo(canvas, {0, 0}, {1800, 1400});
    MovableImageItem *second = photo(canvas, {3000, 0}, {64, 48});
    service()->copy({}, {first}, {});
    service()->copy({}, {second}, {});
    const qint64 generation = service()->currentGeneration();
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(30000));
    QVERIFY(!published.isEmpty());
    // Not even the first copy's fragment may appear: its older generation would fail here.
    for (const Publication &p : published)
        QCOMPARE(p.generation, generation);
    QCOMPARE(clipboardPicture().size(), QSize(64, 48));
}

void tst_ClipboardService::lateCopyNeverOverwritesAnotherProgram()
{
    MovableImageItem *item = photo(canvas, {0, 0}, {2400, 1800});
    service()->copy({}, {item}, {});
    QVERIFY(service()->hasPrototypes());
    const qint64 generation = service()->currentGeneration();
    // Another program copies text before our publication is done.
    QGuiApplication::clipboard()->setText(QStringLiteral("theirs"));
    // Checked without waiting: the service must have reacted to the foreign change by the time
    // setText() returns.
    QVERIFY(!service()->hasPrototypes());
    QVERIFY(service()->currentGeneration() > generation);
    // Only once nothing is pending has the late copy had its chance to overwrite the text.
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(30000));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("theirs"));
    QVERIFY(!QGuiApplication::clipboard()->mimeData()->hasFormat(QLatin1String(TvxFragment::kMimeType)));
}

void tst_ClipboardService::copyPublishesWhileEveryGlobalPoolThreadWaits()
{
    // Every thread of the global pool is taken by a task that waits, as a
    // fragment encode once waited there for its own mapped encodes queued
    // behind it: the publication still gets done, so it never queues its
    // jobs behind the pool's tasks.
    QThreadPool *pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // Shared with the tasks by value, so both semaphores outlive this function if a check returns
    // early.
    auto started = std::make_shared<QSemaphore>();
    auto release = std::make_shared<QSemaphore>();
    // Hands out one permit per thread on every way out, a failed check included; without it the
    // tasks would hold the pool's threads for good.
    const auto releaseAll = qScopeGuard([release, threads] { release->release(threads); });
    for (int i = 0; i < threads; ++i) {
        pool->start([started, release] {
            started->release();
            release->acquire();
        });
    }
    // Succeeds only when all tasks are running: with 8 threads it needs 8 permits, one from each.
    QVERIFY(started->tryAcquire(threads, 10000));

    MovableImageItem *item = photo(canvas, {0, 0}, {120, 90});
    service()->copy({}, {item}, {});
    // The blocked tasks are let go only when this function returns, so a job queued behind them
    // could not finish and this would time out.
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(10000));
    const QMimeData *mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime && mime->hasFormat(QLatin1String(TvxFragment::kMimeType)));
    QVERIFY(mime->hasFormat(QStringLiteral("image/png")));
}

void tst_ClipboardService::copyOfNothingLeavesClipboard()
{
    MovableImageItem *item = photo(canvas, {0, 0}, {20, 20});
    service()->copy({}, {item}, {});
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(30000));
    // The first copy may make one change or two, so the count is taken here rather than assumed.
    const int changes = int(published.size());
    const qint64 generation = service()->currentGeneration();
    service()->copy({}, {}, {});
    QVERIFY(!service()->hasPrototypes());
    // An empty copy still counts as one: it takes a new generation and drops the prototypes, while
    // the clipboard keeps the earlier fragment.
    QCOMPARE(service()->currentGeneration(), generation + 1);
    QCOMPARE(int(published.size()), changes);
    QVERIFY(QGuiApplication::clipboard()->mimeData()->hasFormat(QLatin1String(TvxFragment::kMimeType)));
}

void tst_ClipboardService::compositeDrawsFlagsAndKeepsWithinCap()
{
    // Mirrored: the right half (blue) shows on the left; greyscale; half opacity.
    MovableImageItem *mirrored = flat(canvas, {0, 0}, {40, 20}, Qt::red, Qt::blue);
    mirrored->flippedH = true;
    MovableImageItem *grey = flat(canvas, {0, 40}, {40, 20}, Qt::red, Qt::red);
    grey->setGreyscale(true);
    service()->copy({}, {mirrored, grey}, {});
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(30000));
    QImage composite = clipboardPicture().convertToFormat(QImage::Format_ARGB32);
    // The pictures cover y 0 to 20 and 40 to 60, so their union, gap included, is 40 x 60.
    QCOMPARE(composite.size(), QSize(40, 60));
    QCOMPARE(composite.pixelColor(5, 10), QColor(Qt::blue));
    QCOMPARE(composite.pixelColor(35, 10), QColor(Qt::red));
    // Row 50 is the middle of the grey picture, which starts at 40. Equal channels prove it grey
    // whatever the exact shade.
    const QColor g = composite.pixelColor(5, 50);
    QVERIFY(g.red() == g.green() && g.green() == g.blue());

    // Items far apart: the picture is scaled down to the side limit, not made
    // at one pixel per unit.
    MovableImageItem *left = flat(canvas, {-30000, 0}, {100, 100}, Qt::red, Qt::red);
    MovableImageItem *right = flat(canvas, {30000, 0}, {100, 100}, Qt::red, Qt::red);
    service()->copy({}, {left, right}, {});
    QTRY_COMPARE_WITH_TIMEOUT(service()->pendingPublications(), 0, TestSupport::deadline(60000));
    composite = clipboardPicture();
    QVERIFY(!composite.isNull());
    // The items span -30000 to 30100, or 60100 units. Fitting that into 16384 pixels is a scale of
    // about 0.27, which leaves the height of 100 at about 27 pixels.
    QVERIFY(composite.width() <= 16384);
    QVERIFY(composite.height() >= 1);
}

void tst_ClipboardService::hasContent()
{
    QGuiApplication::clipboard()->clear();
    QVERIFY(!service()->hasContent());
    QGuiApplication::clipboard()->setText(QStringLiteral("words"));
    QVERIFY(!service()->hasContent());
    QGuiApplication::clipboard()->setImage(Fixtures::pattern(4, 4));
    // True for a bare picture too, so hasContent() does not promise that paste() will return
    // items.
    QVERIFY(service()->hasContent());
    // A picture from another program is offered, but is no fragment: the
    // service pastes nothing of it.
    QVERIFY(service()->paste(canvas, {0, 0}).isEmpty());
}

TAVOLIX_TEST_MAIN(tst_ClipboardService)
#include "tst_clipboardservice.moc"
