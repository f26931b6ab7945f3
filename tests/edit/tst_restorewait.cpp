// The wait of an edit for the pixels of cold pictures: it ends once, from
// the event loop, as Ready when the source cache has brought them back, as
// Failed when their bytes no longer decode, as Gone when a picture left the
// board, and as Changed when a picture shows other pixels than when it began;
// with nothing cold there is nothing to wait for.
#include "common/testmain.h"
#include "common/trywait.h"

#include "edit/restorewait.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QSemaphore>
#include <QSignalSpy>
#include <QThreadPool>
#include <QtEndian>

#include <memory>

namespace {

QImage gradient(int w, int h)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < w; ++x)
            line[x] = qToBigEndian(quint32((x & 0xff) << 24 | (y & 0xff) << 16 | ((x + y) & 0xff) << 8 | 0xff));
    }
    return image;
}

QByteArray pngOf(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

enum class End { Ready, Failed, Gone, Changed };

} // namespace

class tst_RestoreWait final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { qputenv("TAVOLIX_MEM_PRESSURE", "normal"); }
    void outcomes_data();
    void outcomes();
    void nothingColdNothingToWaitFor();
};

void tst_RestoreWait::outcomes_data()
{
    QTest::addColumn<End>("end");
    QTest::newRow("pixels back") << End::Ready;
    QTest::newRow("bytes that do not decode") << End::Failed;
    QTest::newRow("picture left the board") << End::Gone;
    QTest::newRow("pixels changed meanwhile") << End::Changed;
}

void tst_RestoreWait::outcomes()
{
    QFETCH(End, end);
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    new SourceCache(&view); // the view's child, as the board's own
    const QImage full = gradient(1200, 800);
    auto *item = new MovableImageItem(full);
    item->setCachedImageData(end == End::Failed ? QByteArray("not a picture") : pngOf(full), QStringLiteral("png"));
    item->buildMipChain();
    scene.addItem(item);
    QVERIFY(item->dropToCold(2));
    if (end == End::Failed)
        QTest::ignoreMessage(QtWarningMsg, "rehydrate decode failed - item stays at its resident level");

    // The restore waits on its worker until the test has done its part.
    auto gate = std::make_shared<QSemaphore>(0);
    SourceCache::setRestoreWrapperForTesting([gate] {
        gate->acquire();
        gate->release();
    });
    RestoreWait wait;
    QSignalSpy finished(&wait, &RestoreWait::finished);
    QVERIFY(wait.start({item}));
    QVERIFY(wait.waiting());
    QCoreApplication::processEvents();
    QVERIFY(finished.isEmpty());
    if (end == End::Gone) {
        wait.forget(item);
        scene.removeItem(item);
        delete item;
    } else if (end == End::Changed) {
        item->setSourceImage(full.mirrored());
        item->markPixelsChanged();
    }
    SourceCache::setRestoreWrapperForTesting({});
    gate->release();
    TRY_COMPARE(finished.size(), 1);
    const auto outcome = finished.front().front().value<RestoreWait::Outcome>();
    switch (end) {
    case End::Ready:
        QCOMPARE(outcome, RestoreWait::Ready);
        QCOMPARE(item->tiers().displayImage, full);
        break;
    case End::Failed:
        QCOMPARE(outcome, RestoreWait::Failed);
        QVERIFY(item->tiers().cold);
        break;
    case End::Gone:
        QCOMPARE(outcome, RestoreWait::Gone);
        break;
    case End::Changed:
        QCOMPARE(outcome, RestoreWait::Changed);
        break;
    }
    QVERIFY(!wait.waiting());
    QVERIFY(QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(10000)));
    QCoreApplication::processEvents();
    QCOMPARE(finished.size(), 1); // once
}

void tst_RestoreWait::nothingColdNothingToWaitFor()
{
    QGraphicsScene scene;
    QGraphicsView view(&scene);
    new SourceCache(&view);
    auto *item = new MovableImageItem(gradient(300, 200));
    item->setCachedImageData(pngOf(item->tiers().displayImage), QStringLiteral("png"));
    scene.addItem(item);
    RestoreWait wait;
    QSignalSpy finished(&wait, &RestoreWait::finished);
    QVERIFY(!wait.start({item, nullptr}));
    QVERIFY(!wait.waiting());
    QCoreApplication::processEvents();
    QVERIFY(finished.isEmpty());
}

TAVOLIX_TEST_MAIN(tst_RestoreWait)

#include "tst_restorewait.moc"
