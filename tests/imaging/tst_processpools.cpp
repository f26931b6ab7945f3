// The process's own thread pools belong to the application object and live on
// its thread, whichever road reaches one first: a pool made on first use from
// a worker could have no parent there (Qt warns and leaves it without) and
// was never freed.
#include "common/testmain.h"

#include "board/tvxloadparts.h"
#include "board/tvxsavedata.h"
#include "common/imagefixtures.h"
#include "common/threadends.h"
#include "imaging/imagedecoder.h"
#include "imaging/processpools.h"
#include "text/tableitem.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QJsonObject>
#include <QThreadPool>

#include <set>

class tst_ProcessPools final : public QObject
{
    Q_OBJECT

private slots:
    void poolsReachedFirstFromAWorkerBelongToTheApplication();
};

void tst_ProcessPools::poolsReachedFirstFromAWorkerBelongToTheApplication()
{
    // Nothing in this program has asked for a pool yet: each road below is
    // the first to reach its pool, from a worker as the program's own roads
    // do (a copy encodes its pictures from the clipboard's worker, a load
    // reads records and cells from its readers, ...).
    std::vector<QThreadPool *> reached;
    QByteArray encoded;
    TestSupport::runOnEndedThread([&] {
        reached.push_back(ImageDecoder::reducedDecodePool());
        reached.push_back(TableItem::cellReadingPool());
        reached.push_back(TvxFormat::LoadParts::recordReadingPool());
        reached.push_back(WebDownloads::decodePool());
        TvxFragment::Fragment fragment;
        TvxSaveData::ImageRec picture;
        picture.image = Fixtures::pattern(8, 8);
        picture.json = QJsonObject{{QStringLiteral("uuid"), QStringLiteral("a")}};
        fragment.data.images.append(picture);
        encoded = TvxFragment::encode(fragment);
    });
    QVERIFY(!encoded.isEmpty());
    QCOMPARE(TestSupport::ThreadWarnings::seen(), 0);
    for (QThreadPool *pool : reached) {
        QVERIFY(pool);
        QCOMPARE(pool->parent(), QCoreApplication::instance());
        QCOMPARE(pool->thread(), QCoreApplication::instance()->thread());
    }

    // Every pool of the process, the encode's among them, is one of the
    // application's children, each with a name of its own.
    const QList<QThreadPool *> children =
        QCoreApplication::instance()->findChildren<QThreadPool *>(Qt::FindDirectChildrenOnly);
    QVERIFY(children.contains(qApp->findChild<QThreadPool *>(QStringLiteral("fragmentEncode"))));
    std::set<QString> names;
    for (ProcessPools::Pool which :
         {ProcessPools::Pool::BornColdDecode, ProcessPools::Pool::FragmentEncode, ProcessPools::Pool::RecordReading,
          ProcessPools::Pool::CellReading, ProcessPools::Pool::OutsideDecode, ProcessPools::Pool::AtlasThumbs,
          ProcessPools::Pool::AtlasWrites}) {
        QThreadPool *pool = ProcessPools::pool(which);
        QVERIFY(children.contains(pool));
        QVERIFY(names.insert(pool->objectName()).second);
        QVERIFY(pool->maxThreadCount() >= 1);
    }
}

TAVOLIX_TEST_MAIN(tst_ProcessPools)
#include "tst_processpools.moc"
