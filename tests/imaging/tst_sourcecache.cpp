#include "common/deadline.h"
#include "common/testmain.h"

#include "common/imagefixtures.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QThreadPool>
#include <QTimer>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {
const char *const kTuningVars[] = {"TAVOLIX_SOURCE_CACHE", "TAVOLIX_RESIDENT_MAX_DIM", "TAVOLIX_COLD_AFTER_SEC"};

void setEnv(const char *name, const QString &value)
{
    // "-" stands for an unset variable in the tables below.
    if (value == QLatin1String("-"))
        qunsetenv(name);
    else
        qputenv(name, value.toUtf8());
}

void setStoredLevel(const QVariant &level, const QVariant &legacy = {})
{
    QSettings settings;
    settings.remove(QStringLiteral("memory"));
    if (level.isValid())
        settings.setValue(QStringLiteral("memory/level"), level);
    if (legacy.isValid())
        settings.setValue(QStringLiteral("memory/sourceCache"), legacy);
}

// A picture whose kept PNG bytes reproduce its pixels exactly, idle since the
// first tick of the clock.
MovableImageItem *keptPicture(QSize size, const QByteArray &bytes = {})
{
    const QImage pixels = Fixtures::pattern(size.width(), size.height()).convertToFormat(QImage::Format_RGBA8888);
    auto *item = new MovableImageItem(pixels);
    item->setCachedImageData(bytes.isEmpty() ? Fixtures::encoded(pixels, "png") : bytes, QStringLiteral("png"));
    item->buildMipChain();
    item->lastUseMs = 1;
    return item;
}

// A canvas stand-in: a scene, a view and the view's cache (level 0:
// 512 px, 10 s), with every picture idle past the cold-after time.
struct Board
{
    QGraphicsScene scene;
    QGraphicsView view{&scene};
    SourceCache *cache = nullptr;

    Board()
    {
        setStoredLevel(0);
        cache = new SourceCache(&view);
    }
    MovableImageItem *add(MovableImageItem *item)
    {
        scene.addItem(item);
        return item;
    }
    // A duplicate: shares the bytes and the pixels, so it joins a's group.
    MovableImageItem *twin(const MovableImageItem *a)
    {
        auto *copy = new MovableImageItem(*a);
        copy->lastUseMs = 1;
        return add(copy);
    }
    // Pictures of slightly different sizes, so that each is a group of its
    // own, dropped two levels cold; fewer when a drop fails.
    QList<MovableImageItem *> addColdPictures(int count)
    {
        QList<MovableImageItem *> items;
        for (int i = 0; i < count; ++i) {
            MovableImageItem *item = add(keptPicture({1200 + i, 800}));
            if (!item->dropToCold(2))
                break;
            items << item;
        }
        return items;
    }
    void idle() { SourceCache::advanceClockForTesting(SourceCache::coldAfterMs() + 1); }
    bool waitForJobs()
    {
        return QTest::qWaitFor([this] { return cache->runningJobs() == 0; }, TestSupport::deadline(10000));
    }
    // A sweep that verifies, then one that drops.
    bool verifyAndDrop()
    {
        idle();
        cache->sweep();
        if (!waitForJobs())
            return false;
        cache->sweep();
        return true;
    }
};
} // namespace

class tst_SourceCache : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // The cache starts from the monitor's level; pin it so the machine's
        // real memory does not decide the tables.
        qputenv("TAVOLIX_MEM_PRESSURE", "normal");
    }

    void cleanup()
    {
        for (const char *name : kTuningVars)
            qunsetenv(name);
        setStoredLevel({});
    }

    void memoryLevel_data()
    {
        QTest::addColumn<QVariant>("level");
        QTest::addColumn<QVariant>("legacy");
        QTest::addColumn<int>("expected");
        QTest::newRow("nothing stored") << QVariant() << QVariant() << 0;
        QTest::newRow("level 3") << QVariant(3) << QVariant() << 3;
        QTest::newRow("9 clamps to 4") << QVariant(9) << QVariant() << 4;
        QTest::newRow("-2 clamps to 0") << QVariant(-2) << QVariant() << 0;
        QTest::newRow("not a number") << QVariant(QStringLiteral("high")) << QVariant() << 0;
        QTest::newRow("legacy off") << QVariant() << QVariant(false) << 4;
        QTest::newRow("legacy on") << QVariant() << QVariant(true) << 0;
        QTest::newRow("level wins over legacy") << QVariant(2) << QVariant(false) << 2;
    }

    void memoryLevel()
    {
        QFETCH(QVariant, level);
        QFETCH(QVariant, legacy);
        QFETCH(int, expected);
        setStoredLevel(level, legacy);
        QCOMPARE(SourceCache::memoryLevel(), expected);
    }

    void effectiveTuning_data()
    {
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("pressure");
        QTest::addColumn<QString>("sourceCacheEnv");
        QTest::addColumn<QString>("maxDimEnv");
        QTest::addColumn<QString>("coldEnv");
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("maxDim");
        QTest::addColumn<int>("coldMs");
        using M = MemoryPressure;

        QTest::newRow("0 normal") << 0 << int(M::Normal) << "-"
                                  << "-"
                                  << "-" << true << 512 << 10000;
        QTest::newRow("1 normal") << 1 << int(M::Normal) << "-"
                                  << "-"
                                  << "-" << true << 1024 << 10000;
        QTest::newRow("2 normal") << 2 << int(M::Normal) << "-"
                                  << "-"
                                  << "-" << true << 1024 << 30000;
        QTest::newRow("3 normal") << 3 << int(M::Normal) << "-"
                                  << "-"
                                  << "-" << true << 2048 << 60000;
        QTest::newRow("3 low") << 3 << int(M::Low) << "-"
                               << "-"
                               << "-" << true << 1024 << 5000;
        QTest::newRow("3 critical") << 3 << int(M::Critical) << "-"
                                    << "-"
                                    << "-" << true << 512 << 2000;
        QTest::newRow("0 low") << 0 << int(M::Low) << "-"
                               << "-"
                               << "-" << true << 512 << 5000;
        QTest::newRow("level 4 is off, clamps skipped") << 4 << int(M::Critical) << "-"
                                                        << "-"
                                                        << "-" << false << 1024 << 30000;
        QTest::newRow("pinned floor survives critical") << 3 << int(M::Critical) << "-"
                                                        << "4096"
                                                        << "-" << true << 4096 << 2000;
        QTest::newRow("both pinned") << 3 << int(M::Critical) << "-"
                                     << "4096"
                                     << "90" << true << 4096 << 90000;
        QTest::newRow("floor not a number: level value, still pinned") << 3 << int(M::Critical) << "-"
                                                                       << "huge"
                                                                       << "-" << true << 2048 << 2000;
        QTest::newRow("floor below 128") << 0 << int(M::Normal) << "-"
                                         << "50"
                                         << "-" << true << 128 << 10000;
        QTest::newRow("cold after 0") << 0 << int(M::Normal) << "-"
                                      << "-"
                                      << "0" << true << 512 << 1000;
        QTest::newRow("cold after -5") << 0 << int(M::Normal) << "-"
                                       << "-"
                                       << "-5" << true << 512 << 1000;
        QTest::newRow("env on at level 4") << 4 << int(M::Normal) << "1"
                                           << "-"
                                           << "-" << true << 1024 << 30000;
        QTest::newRow("env 0 off at level 0") << 0 << int(M::Normal) << "0"
                                              << "-"
                                              << "-" << false << 512 << 10000;
        QTest::newRow("env empty: level decides") << 4 << int(M::Normal) << ""
                                                  << "-"
                                                  << "-" << false << 1024 << 30000;
    }

    void effectiveTuning()
    {
        QFETCH(int, level);
        QFETCH(int, pressure);
        QFETCH(QString, sourceCacheEnv);
        QFETCH(QString, maxDimEnv);
        QFETCH(QString, coldEnv);
        QFETCH(bool, active);
        QFETCH(int, maxDim);
        QFETCH(int, coldMs);

        setStoredLevel(level);
        setEnv("TAVOLIX_SOURCE_CACHE", sourceCacheEnv);
        setEnv("TAVOLIX_RESIDENT_MAX_DIM", maxDimEnv);
        setEnv("TAVOLIX_COLD_AFTER_SEC", coldEnv);
        QGraphicsView view;
        auto *cache = new SourceCache(&view);
        cache->onPressureChanged(MemoryPressure::Level(pressure));
        QCOMPARE(cache->isActive(), active);
        QCOMPARE(SourceCache::residentMaxDim(), maxDim);
        QCOMPARE(SourceCache::coldAfterMs(), coldMs);
        QCOMPARE(cache->bornColdMaxDim(), active ? maxDim : 0);
    }

    void pressureReturnsToNormal()
    {
        setStoredLevel(3);
        QGraphicsView view;
        auto *cache = new SourceCache(&view);
        cache->onPressureChanged(MemoryPressure::Critical);
        QCOMPARE(SourceCache::residentMaxDim(), 512);
        cache->onPressureChanged(MemoryPressure::Normal);
        QCOMPARE(SourceCache::residentMaxDim(), 2048);
        QCOMPARE(SourceCache::coldAfterMs(), 60000);
        QCOMPARE(cache->pressureLevel(), MemoryPressure::Normal);

        // Settings changed from the preferences take effect on reload.
        setStoredLevel(4);
        cache->reloadSettings();
        QVERIFY(!cache->isActive());
        QCOMPARE(cache->bornColdMaxDim(), 0);
    }

    void bornColdVariableIsReadOnce()
    {
        QVERIFY(qEnvironmentVariableIsEmpty("TAVOLIX_BORN_COLD"));
        setStoredLevel(1);
        QGraphicsView view;
        auto *cache = new SourceCache(&view);
        QCOMPARE(cache->bornColdMaxDim(), 1024);
        qputenv("TAVOLIX_BORN_COLD", "0");
        QCOMPARE(cache->bornColdMaxDim(), 1024);
        qunsetenv("TAVOLIX_BORN_COLD");

        // A process that starts with it switched off never decodes reduced.
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TAVOLIX_BORN_COLD"), QStringLiteral("0"));
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("bornColdOffInChild")});
        QVERIFY(child.waitForFinished(TestSupport::deadline(60000)));
        QVERIFY2(child.exitCode() == 0, child.readAll().constData());
    }

    void bornColdOffInChild()
    {
        if (qgetenv("TAVOLIX_BORN_COLD") != "0")
            QSKIP("runs in the child process of bornColdVariableIsReadOnce");
        setStoredLevel(1);
        QGraphicsView view;
        auto *cache = new SourceCache(&view);
        QVERIFY(cache->isActive());
        QCOMPARE(cache->bornColdMaxDim(), 0);
    }

    void floorLevelForSize_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<int>("maxDim");
        QTest::addColumn<int>("floor");
        QTest::newRow("empty") << QSize() << 512 << -1;
        QTest::newRow("fits") << QSize(4000, 3000) << 4000 << 0;
        QTest::newRow("4000x3000 at 512") << QSize(4000, 3000) << 512 << 3; // 500 x 375
        QTest::newRow("6000x4000 at 512") << QSize(6000, 4000) << 512 << 4; // 375 x 250
        QTest::newRow("coarsest is still larger") << QSize(40000, 130) << 512 << 2;
        QTest::newRow("exactly the limit") << QSize(1024, 768) << 512 << 1;
    }

    void floorLevelForSize()
    {
        QFETCH(QSize, size);
        QFETCH(int, maxDim);
        QFETCH(int, floor);
        QCOMPARE(SourceCache::floorLevelForSize(size, maxDim), floor);
    }

    void eligibility()
    {
        setStoredLevel(0); // 512 px, 10 s
        QGraphicsScene scene;
        QGraphicsView view(&scene);
        auto *cache = new SourceCache(&view);

        auto makeItem = [&](QSize size) {
            QImage image(size, QImage::Format_RGBA8888);
            image.fill(Qt::gray);
            auto *item = new MovableImageItem(image);
            item->setCachedImageData(QByteArray("bytes"), QStringLiteral("png"));
            item->buildMipChain();
            item->lastUseMs = 1;
            scene.addItem(item);
            return item;
        };
        const qint64 later = 1 + SourceCache::coldAfterMs();

        MovableImageItem *item = makeItem(QSize(2000, 1000));
        QVERIFY(cache->eligible(item, later));
        QVERIFY(!cache->eligible(item, later - 1));
        QCOMPARE(SourceCache::floorLevelFor(item), 2); // 500 x 250

        item->setSelected(true);
        QVERIFY(!cache->eligible(item, later));
        item->setSelected(false);
        item->contentVersion += 1; // pixels edited after the bytes were kept
        QVERIFY(!cache->eligible(item, later));
        item->contentVersion -= 1;
        item->lastUseMs = 0;
        QVERIFY(!cache->eligible(item, later));

        QVERIFY(!cache->eligible(makeItem(QSize(16385, 8)), later));
        QVERIFY(!cache->eligible(makeItem(QSize(512, 300)), later)); // already within the floor
    }

    void groupsShareOneBuffer()
    {
        setStoredLevel(0);
        QGraphicsScene scene;
        QGraphicsView view(&scene);
        auto *cache = new SourceCache(&view);
        const QByteArray bytes("encoded picture");

        QImage image(8, 8, QImage::Format_RGBA8888);
        auto *a = new MovableImageItem(image);
        auto *b = new MovableImageItem(image);
        auto *rotated = new MovableImageItem(image);
        auto *bare = new MovableImageItem(image);
        for (MovableImageItem *item : {a, b, rotated})
            item->setCachedImageData(bytes, QStringLiteral("png"));
        rotated->mutableTiers().exifOrientation = true;
        for (MovableImageItem *item : {a, b, rotated, bare})
            scene.addItem(item);
        b->setZValue(1);

        QCOMPARE(SourceCache::keyOf(a), SourceCache::keyOf(b));
        QVERIFY(SourceCache::keyOf(a) != SourceCache::keyOf(rotated));
        QCOMPARE(cache->groupItems(SourceCache::keyOf(a)), (QList<MovableImageItem *>{b, a})); // topmost first
        QVERIFY(cache->groupItems(SourceCache::keyOf(bare)).isEmpty());

        QCOMPARE(SourceCache::forItem(a), cache);
        MovableImageItem loose(image);
        QCOMPARE(SourceCache::forItem(&loose), nullptr);
        QCOMPARE(SourceCache::forItem(nullptr), nullptr);
    }

    void sweepVerifiesThenDrops()
    {
        Board board;
        MovableImageItem *item = board.add(keptPicture({3000, 2000}));
        item->lastUseMs = 0; // never drawn large: its idle time starts at the first sweep
        board.cache->sweep();
        QVERIFY(!item->tiers().cold);
        QCOMPARE(board.cache->runningJobs(), 0);
        QVERIFY(item->lastUseMs > 0);

        QSignalSpy changed(board.cache, &SourceCache::detailChanged);
        board.idle();
        board.cache->sweep(); // verification queued and started, nothing dropped
        QCOMPARE(board.cache->runningJobs(), 1);
        QVERIFY(!item->tiers().cold);
        QVERIFY(board.waitForJobs());
        QVERIFY(item->tiers().sourceVerified);
        board.cache->sweep();
        QVERIFY(item->tiers().cold);
        QVERIFY(item->tiers().displayImage.isNull());
        QCOMPARE(item->mipImage(4).size(), QSize(187, 125));
        QCOMPARE(item->tiers().coldLevels, 3); // 375 x 250 is the first level within 512 px
        QCOMPARE(changed.count(), 1);
    }

    // One member that is selected, was used lately or has edited pixels
    // keeps its whole group warm; idle members of other groups still go.
    void groupRules_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::newRow("selected") << "selected";
        QTest::newRow("recently used") << "recent";
        QTest::newRow("edited pixels") << "edited";
    }

    void groupRules()
    {
        QFETCH(QString, rule);
        Board board;
        MovableImageItem *a = board.add(keptPicture({1200, 800}));
        MovableImageItem *b = board.twin(a);
        MovableImageItem *other = board.add(keptPicture({1200, 800}));
        QCOMPARE(SourceCache::keyOf(a), SourceCache::keyOf(b));

        board.idle();
        if (rule == QLatin1String("selected")) {
            b->setFlag(QGraphicsItem::ItemIsSelectable);
            b->setSelected(true);
        } else if (rule == QLatin1String("recent")) {
            b->lastUseMs = SourceCache::nowMs();
        } else {
            b->contentVersion += 1;
        }
        board.cache->sweep();
        QVERIFY(board.waitForJobs());
        board.cache->sweep();
        QVERIFY(!a->tiers().cold);
        QVERIFY(!b->tiers().cold);
        QVERIFY(other->tiers().cold);

        // Once the member is idle again, one verification covers both.
        b->setSelected(false);
        b->contentVersion = b->tiers().cachedDataVersion;
        QVERIFY(board.verifyAndDrop());
        QVERIFY(a->tiers().cold);
        QVERIFY(b->tiers().cold);
    }

    void nothingDroppedWhileBusy()
    {
        Board board;
        bool busy = true;
        board.cache->setBusyCheck([&busy] { return busy; });
        MovableImageItem *item = board.add(keptPicture({1200, 800}));
        QVERIFY(board.verifyAndDrop());
        QVERIFY(!item->tiers().sourceVerified);
        QVERIFY(!item->tiers().cold);
        busy = false;
        QVERIFY(board.verifyAndDrop());
        QVERIFY(item->tiers().cold);
    }

    // A load frees its decoding buffers into the heap, which keeps a margin
    // of free memory: once its pictures have arrived, the next sweep hands
    // that memory back, so the settled process is below its peak.
    void freedMemoryGoesBackOncePicturesArrive()
    {
#if defined(__SANITIZE_ADDRESS__)
        QSKIP("the sanitizer's allocator holds freed memory itself, apart from the C library's heaps");
#endif
        Board board;
        QVERIFY(board.cache->isActive());
        const auto residentKb = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            if (!status.open(QIODevice::ReadOnly))
                return qint64(-1);
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
            return qint64(-1);
        };
        // Buffers below the size that gets mappings of its own, touched and
        // freed, as decoding leaves them.
        std::vector<void *> blocks;
        for (int i = 0; i < 64; ++i) {
            blocks.push_back(std::malloc(512 * 1024));
            std::memset(blocks.back(), i, 512 * 1024);
        }
        for (void *block : blocks)
            std::free(block);
        const qint64 freed = residentKb();
        QVERIFY(freed > 0);
        board.cache->sweep(); // nothing arrived: the heap keeps its margin
        QVERIFY2(residentKb() > freed - 8 * 1024, qPrintable(QString::number(freed - residentKb())));
        MovableImageItem *arrived = board.add(keptPicture({640, 480}));
        arrived->lastUseMs = 0;
        board.cache->sweep();
        QVERIFY2(
            residentKb() < freed - 16 * 1024,
            qPrintable(QStringLiteral("%1 kB resident after the sweep, %2 kB before").arg(residentKb()).arg(freed)));
    }

    void neverDropped_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("keepBytes");
        QTest::newRow("within the floor") << QSize(512, 400) << true;
        QTest::newRow("wider than 16384") << QSize(16385, 16) << true;
        QTest::newRow("no kept bytes") << QSize(1200, 800) << false;
    }

    void neverDropped()
    {
        QFETCH(QSize, size);
        QFETCH(bool, keepBytes);
        Board board;
        MovableImageItem *item = board.add(keptPicture(size));
        if (!keepBytes)
            item->setCachedImageData({}, QString());
        QVERIFY(board.verifyAndDrop());
        QVERIFY(!item->tiers().cold);
    }

    // A trim follows a fallen floor but never goes below the 512-px level,
    // even when the environment pins a lower floor for drops.
    void trimStopsAtTheHalfKilopixelLevel()
    {
        qputenv("TAVOLIX_RESIDENT_MAX_DIM", "128");
        Board board;
        QCOMPARE(SourceCache::residentMaxDim(), 128);
        MovableImageItem *fresh = board.add(keptPicture({2048, 2048}));
        MovableImageItem *old = board.add(keptPicture({2048, 2048}));
        QVERIFY(old->dropToCold(1)); // 1024 x 1024 resident, from a higher floor
        QVERIFY(board.verifyAndDrop());
        QCOMPARE(fresh->tiers().coldLevels, 4); // 128 x 128
        QCOMPARE(old->tiers().coldLevels, 2);   // 512 x 512, not 128 x 128
    }

    void criticalPressureTrimsAtOnce()
    {
        Board board;
        setStoredLevel(3); // 2048 px, 60 s
        board.cache->reloadSettings();
        MovableImageItem *item = board.add(keptPicture({4096, 2048}));
        QVERIFY(board.verifyAndDrop());
        QCOMPARE(item->tiers().coldLevels, 1); // 2048 x 1024
        SourceCache::advanceClockForTesting(2000);
        board.cache->onPressureChanged(MemoryPressure::Critical);
        QCOMPARE(item->tiers().coldLevels, 3); // 512 x 256
        board.cache->onPressureChanged(MemoryPressure::Normal);
    }

    void mismatchedBytesAreNeverDropped()
    {
        Board board;
        const QImage elsewhere = Fixtures::pattern(1200, 800).mirrored().convertToFormat(QImage::Format_RGBA8888);
        MovableImageItem *wrong = board.add(keptPicture({1200, 800}, Fixtures::encoded(elsewhere, "png")));
        MovableImageItem *right = board.add(keptPicture({1200, 800}));
        QTest::ignoreMessage(QtWarningMsg, "1200x800: stored bytes do not reproduce the pixels - kept in memory");
        QVERIFY(board.verifyAndDrop());
        QVERIFY(board.cache->isMismatched(SourceCache::keyOf(wrong)));
        QVERIFY(!wrong->tiers().cold);
        QVERIFY(right->tiers().cold);
        QVERIFY(board.verifyAndDrop());
        QVERIFY(!wrong->tiers().cold);
    }

    void restoreBringsBackEveryMember()
    {
        Board board;
        MovableImageItem *a = board.add(keptPicture({1200, 800}));
        MovableImageItem *b = board.twin(a);
        const QImage before = a->tiers().displayImage;
        const QImage levelOne = a->tiers().mipChain[1];
        QVERIFY(board.verifyAndDrop());
        QVERIFY(a->tiers().cold && b->tiers().cold);
        QCOMPARE(a->tiers().coldLevels, 2);
        QSignalSpy changed(board.cache, &SourceCache::detailChanged);
        board.cache->requestRehydrate(a);
        board.cache->requestRehydrate(b); // same group: already pending
        QVERIFY(board.cache->isPending(b));
        QCOMPARE(board.cache->runningJobs(), 1);
        QVERIFY(a->tiers().cold); // never restored inside the request
        QVERIFY(board.waitForJobs());
        QVERIFY(!a->tiers().cold && !b->tiers().cold);
        QCOMPARE(a->tiers().displayImage, before);
        QCOMPARE(b->tiers().mipChain.front().size(), QSize(1200, 800));
        // Every dropped level is back, the coarser ones were kept.
        QCOMPARE(a->tiers().mipChain[1], levelOne);
        QVERIFY(!b->tiers().mipChain[2].isNull());
        QCOMPARE(changed.count(), 1);
        QVERIFY(!board.cache->isPending(a));
        // Restored pictures stay verified: they can go cold again at once.
        QVERIFY(a->tiers().sourceVerified);
        board.idle();
        board.cache->sweep();
        QVERIFY(a->tiers().cold);
    }

    // At most two jobs at a time, and every restore waiting starts before a
    // verification.
    void restoresGoFirst()
    {
        Board board;
        QList<MovableImageItem *> cold = board.addColdPictures(3);
        QCOMPARE(cold.size(), 3);
        board.add(keptPicture({1300, 800}));
        board.add(keptPicture({1301, 800}));
        for (MovableImageItem *item : cold)
            board.cache->requestRehydrate(item);
        QCOMPARE(board.cache->runningJobs(), 2);
        QCOMPARE(board.cache->queuedRestores(), 1);
        board.idle();
        board.cache->sweep(); // the two warm pictures wait for verification
        QCOMPARE(board.cache->runningJobs(), 2);
        QCOMPARE(board.cache->queuedVerifications(), 2);
        // The clock goes back, so the cache's own sweep, which on a busy
        // machine comes round while the jobs run, finds nothing idle to send
        // cold or verify again.
        SourceCache::advanceClockForTesting(-(SourceCache::coldAfterMs() + 1));

        struct Seen
        {
            int running, restores, verifications;
        };
        QList<Seen> seen;
        // Only changes of the queues count: on a busy machine the cache's
        // own sweep may come round while the jobs run and say so too.
        connect(board.cache, &SourceCache::detailChanged, this, [&] {
            const Seen now{board.cache->runningJobs(), board.cache->queuedRestores(),
                           board.cache->queuedVerifications()};
            if (seen.isEmpty() || seen.constLast().running != now.running || seen.constLast().restores != now.restores
                || seen.constLast().verifications != now.verifications)
                seen.append(now);
        });
        QVERIFY(board.waitForJobs());
        QCOMPARE(board.cache->queuedVerifications(), 0);
        QCOMPARE(seen.size(), 3);
        // First completion: the third restore is still waiting, both verifications too.
        QCOMPARE(seen[0].restores, 1);
        QCOMPARE(seen[0].verifications, 2);
        // Second: the third restore took the free place, not a verification.
        QCOMPARE(seen[1].restores, 0);
        QCOMPARE(seen[1].verifications, 2);
        for (const Seen &s : seen)
            QVERIFY(s.running < 2); // the finished job is no longer counted
        for (MovableImageItem *item : cold)
            QVERIFY(!item->tiers().cold);
    }

    // The view's restores: the most urgent waiting one starts first, one
    // the view stops asking for leaves the queue, and one asked for outside
    // the view (the cache switched off) stays whatever the view asks.
    void viewRestoresByUrgency()
    {
        Board board;
        QList<MovableImageItem *> items = board.addColdPictures(6);
        QCOMPARE(items.size(), 6);
        // The view settles on the scene's grown rectangle before its first frame.
        QCoreApplication::processEvents();
        SourceCache *cache = board.cache;
        // Two restores outside the view take both places.
        cache->requestRehydrate(items[0]);
        cache->requestRehydrate(items[1]);
        QCOMPARE(cache->runningJobs(), 2);

        cache->beginViewRequests();
        cache->requestRehydrate(items[2], 1.0);
        cache->requestRehydrate(items[3], 5.0);
        cache->requestRehydrate(items[4], 3.0);
        cache->requestRehydrate(items[4], 2.0); // a second member: the larger counts
        cache->endViewRequests();
        QCOMPARE(cache->queuedRestores(), 3);
        QCOMPARE(cache->nextRestore(), SourceCache::keyOf(items[3]));

        // Next frame: items[3] left the view, items[2] is now the most urgent.
        cache->beginViewRequests();
        cache->requestRehydrate(items[2], 9.0);
        cache->requestRehydrate(items[4], 3.0);
        cache->endViewRequests();
        QCOMPARE(cache->queuedRestores(), 2);
        QVERIFY(!cache->isPending(items[3]));
        QCOMPARE(cache->nextRestore(), SourceCache::keyOf(items[2]));

        // Wanted outside the view: a frame without it keeps it.
        cache->requestRehydrate(items[5]);
        cache->requestRehydrate(items[4]);
        cache->beginViewRequests();
        cache->requestRehydrate(items[2], 9.0);
        cache->endViewRequests();
        QCOMPARE(cache->queuedRestores(), 3);
        QVERIFY(board.waitForJobs());
        for (int i : {0, 1, 2, 4, 5})
            QVERIFY2(!items[i]->tiers().cold, qPrintable(QString::number(i)));
        QVERIFY(items[3]->tiers().cold);
        QCOMPARE(cache->nextRestore(), SourceCache::GroupKey());
    }

    // The picture the view's frame finds most urgent starts while the frame
    // is still being recorded; the others wait for its end, and never more
    // than two jobs run.
    void mostUrgentStartsInsideTheFrame()
    {
        Board board;
        QList<MovableImageItem *> items = board.addColdPictures(4);
        QCOMPARE(items.size(), 4);
        QCoreApplication::processEvents();
        SourceCache *cache = board.cache;
        cache->beginViewRequests();
        cache->requestRehydrate(items[0], 1.0);
        QCOMPARE(cache->runningJobs(), 0);
        cache->requestRehydrate(items[1], 4.0, true);
        QCOMPARE(cache->runningJobs(), 1);
        QVERIFY(cache->isPending(items[1]));
        // Asked again in the frame: nothing more starts for it.
        cache->requestRehydrate(items[1], 4.0, true);
        QCOMPARE(cache->runningJobs(), 1);
        cache->requestRehydrate(items[2], 2.0);
        cache->endViewRequests();
        QCOMPARE(cache->runningJobs(), 2);
        QCOMPARE(cache->queuedRestores(), 1);

        // Both places taken: the most urgent of the next frame waits its turn.
        cache->beginViewRequests();
        cache->requestRehydrate(items[3], 9.0, true);
        QCOMPARE(cache->runningJobs(), 2);
        QCOMPARE(cache->queuedRestores(), 2);
        cache->requestRehydrate(items[0], 1.0);
        cache->endViewRequests();
        QCOMPARE(cache->nextRestore(), SourceCache::keyOf(items[3]));
        QVERIFY(board.waitForJobs());
        for (MovableImageItem *item : items)
            QVERIFY(!item->tiers().cold);
    }

    // A picture restored while a more urgent one is still decoding asks
    // for no frame of its own: the urgent one's completion shows both (or,
    // should it take long, a short wait ends).
    void lessUrgentRestoreShowsWithTheUrgentOne()
    {
        Board board;
        MovableImageItem *urgent = board.add(keptPicture({3000, 2000}));
        MovableImageItem *other = board.add(keptPicture({600, 400}));
        QVERIFY(urgent->dropToCold(2));
        QVERIFY(other->dropToCold(1));
        QCoreApplication::processEvents();
        SourceCache *cache = board.cache;

        QElapsedTimer clock;
        clock.start();
        qint64 otherRestoredAt = -1;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            if (otherRestoredAt < 0 && !other->tiers().cold)
                otherRestoredAt = clock.elapsed();
        });
        watch.start();
        int shownEarly = 0;
        int shown = 0;
        QObject::connect(cache, &SourceCache::detailChanged, [&] {
            ++shown;
            if (otherRestoredAt < 0 && !other->tiers().cold)
                otherRestoredAt = clock.elapsed();
            if (urgent->tiers().cold && otherRestoredAt >= 0 && clock.elapsed() - otherRestoredAt < 200)
                ++shownEarly;
        });
        cache->beginViewRequests();
        cache->requestRehydrate(urgent, 9.0, true);
        cache->requestRehydrate(other, 1.0);
        cache->endViewRequests();
        QCOMPARE(cache->runningJobs(), 2);
        QVERIFY(board.waitForJobs());
        QVERIFY(!urgent->tiers().cold && !other->tiers().cold);
        QCOMPARE(shownEarly, 0);
        QVERIFY(shown >= 1);

        // A less urgent restore with nothing more urgent running shows at once.
        QVERIFY(other->dropToCold(1));
        shown = 0;
        cache->requestRehydrate(other);
        QVERIFY(board.waitForJobs());
        QCOMPARE(shown, 1);
    }

    // A job that completes after the view moved leaves its place to what
    // the moved view's next frame asks for, not to a restore the view asked
    // for where it looked before.
    void movedViewRestoresWaitForItsFrame()
    {
        Board board;
        QList<MovableImageItem *> items = board.addColdPictures(4);
        QCOMPARE(items.size(), 4);
        QCoreApplication::processEvents();
        SourceCache *cache = board.cache;
        cache->beginViewRequests();
        for (int i = 0; i < 3; ++i)
            cache->requestRehydrate(items[i], 3.0 - i);
        cache->endViewRequests();
        QCOMPARE(cache->runningJobs(), 2);
        QCOMPARE(cache->queuedRestores(), 1);

        board.view.scale(2.0, 2.0);
        QVERIFY(board.waitForJobs());
        QCOMPARE(cache->queuedRestores(), 1); // nothing started for the old view
        QVERIFY(items[2]->tiers().cold);

        cache->beginViewRequests();
        cache->requestRehydrate(items[3], 5.0);
        cache->requestRehydrate(items[2], 1.0);
        cache->endViewRequests();
        QCOMPARE(cache->runningJobs(), 2);
        QVERIFY(board.waitForJobs());
        QVERIFY(!items[2]->tiers().cold);
        QVERIFY(!items[3]->tiers().cold);

        // A view that stays put lets a freed place go to its next restore at once.
        for (MovableImageItem *item : items)
            QVERIFY(item->dropToCold(2));
        cache->beginViewRequests();
        for (int i = 0; i < 3; ++i)
            cache->requestRehydrate(items[i], 3.0 - i);
        cache->endViewRequests();
        QVERIFY(board.waitForJobs());
        QVERIFY(!items[2]->tiers().cold);
    }

    void failedRestoreWaitsTenSeconds()
    {
        Board board;
        MovableImageItem *item = board.add(keptPicture({1200, 800}, QByteArray("not a picture")));
        QVERIFY(item->dropToCold(2));
        const QRegularExpression failed(QStringLiteral("rehydrate decode failed"));
        QTest::ignoreMessage(QtWarningMsg, failed);
        board.cache->requestRehydrate(item);
        QVERIFY(board.waitForJobs());
        QVERIFY(item->tiers().cold);
        QVERIFY(!board.cache->isPending(item));

        board.cache->requestRehydrate(item);
        QVERIFY(!board.cache->isPending(item));
        SourceCache::advanceClockForTesting(9000);
        board.cache->requestRehydrate(item);
        QVERIFY(!board.cache->isPending(item));
        SourceCache::advanceClockForTesting(1001);
        QTest::ignoreMessage(QtWarningMsg, failed);
        board.cache->requestRehydrate(item);
        QVERIFY(board.cache->isPending(item));
        QVERIFY(board.waitForJobs());
    }

    // An edit waiting for a picture's pixels: its restore goes ahead of
    // every restore the view asks for and stays while frames ask for others,
    // it is asked again even right after a failed one, and its end is told
    // with whether the pixels came back.
    void editRestoreGoesFirstAndTellsItsEnd()
    {
        Board board;
        QList<MovableImageItem *> items = board.addColdPictures(5);
        QCOMPARE(items.size(), 5);
        QCoreApplication::processEvents();
        SourceCache *cache = board.cache;
        QSignalSpy ended(cache, &SourceCache::restoreEnded);
        cache->requestRehydrate(items[0]);
        cache->requestRehydrate(items[1]);
        QCOMPARE(cache->runningJobs(), 2);
        cache->beginViewRequests();
        cache->requestRehydrate(items[2], 9.0);
        cache->requestRehydrate(items[3], 5.0);
        cache->endViewRequests();
        QVERIFY(cache->restoreForEdit(items[4]));
        QCOMPARE(cache->nextRestore(), SourceCache::keyOf(items[4]));
        // A view frame that does not show it keeps it waiting, first.
        cache->beginViewRequests();
        cache->requestRehydrate(items[2], 9.0);
        cache->endViewRequests();
        QCOMPARE(cache->nextRestore(), SourceCache::keyOf(items[4]));
        QVERIFY(board.waitForJobs());
        QVERIFY(!items[4]->tiers().cold);
        QVERIFY(ended.contains(QVariantList{QVariant::fromValue(SourceCache::keyOf(items[4])), true}));
        QVERIFY(!cache->restoreForEdit(items[4])); // not cold: nothing to restore

        MovableImageItem *broken = board.add(keptPicture({1200, 790}, QByteArray("not a picture")));
        QVERIFY(broken->dropToCold(2));
        const QRegularExpression failed(QStringLiteral("rehydrate decode failed"));
        QTest::ignoreMessage(QtWarningMsg, failed);
        cache->requestRehydrate(broken);
        QVERIFY(board.waitForJobs());
        QVERIFY(ended.contains(QVariantList{QVariant::fromValue(SourceCache::keyOf(broken)), false}));
        cache->requestRehydrate(broken);
        QVERIFY(!cache->isPending(broken)); // the view waits ten seconds
        QTest::ignoreMessage(QtWarningMsg, failed);
        ended.clear();
        QVERIFY(cache->restoreForEdit(broken)); // the user does not
        QVERIFY(board.waitForJobs());
        QCOMPARE(ended.size(), 1);
        QCOMPARE(ended.front().at(1).toBool(), false);
        QVERIFY(broken->tiers().cold);
    }

    void cacheGoneBeforeItsJobsComplete()
    {
        QGraphicsScene scene;
        setStoredLevel(0);
        auto view = std::make_unique<QGraphicsView>(&scene);
        QPointer<SourceCache> cache = new SourceCache(view.get());
        MovableImageItem *item = keptPicture({1200, 800});
        scene.addItem(item);
        QVERIFY(item->dropToCold(2));
        cache->requestRehydrate(item);
        QCOMPARE(cache->runningJobs(), 1);
        view.reset();
        QVERIFY(cache.isNull());
        QVERIFY(QThreadPool::globalInstance()->waitForDone(TestSupport::deadline(10000)));
        QTest::qWait(20); // the completion arrives and does nothing
        QVERIFY(item->tiers().cold);
    }

    void emptyGroupOnlyForgetsItsKey()
    {
        Board board;
        MovableImageItem *item = board.add(keptPicture({1200, 800}));
        QVERIFY(item->dropToCold(2));
        MovableImageItem *busy1 = board.add(keptPicture({1201, 800}));
        MovableImageItem *busy2 = board.add(keptPicture({1202, 800}));
        QVERIFY(busy1->dropToCold(2) && busy2->dropToCold(2));
        board.cache->requestRehydrate(busy1);
        board.cache->requestRehydrate(busy2);
        board.cache->requestRehydrate(item); // queued behind two running jobs
        QVERIFY(board.cache->isPending(item));
        const SourceCache::GroupKey key = SourceCache::keyOf(item);
        const QByteArray keepAlive = item->tiers().cachedImageData;
        delete item;
        QVERIFY(board.waitForJobs());
        QCOMPARE(board.cache->queuedRestores(), 0);
        auto *stranger = new MovableImageItem(QImage(4, 4, QImage::Format_RGBA8888));
        stranger->mutableTiers().cachedImageData = keepAlive;
        QVERIFY(SourceCache::keyOf(stranger) == key);
        QVERIFY(!board.cache->isPending(stranger));
        delete stranger;
    }

    void isPendingNeedsKeptBytes()
    {
        Board board;
        MovableImageItem *item = board.add(keptPicture({1200, 800}));
        QVERIFY(item->dropToCold(2));
        board.cache->requestRehydrate(item);
        MovableImageItem bare(QImage(4, 4, QImage::Format_RGBA8888));
        QVERIFY(board.cache->isPending(item));
        QVERIFY(!board.cache->isPending(&bare));
        QVERIFY(board.waitForJobs());
    }

    void syncRestore()
    {
        // Outside any scene the item alone is restored; a warm one is left alone.
        std::unique_ptr<MovableImageItem> loose(keptPicture({1200, 800}));
        const QImage before = loose->tiers().displayImage;
        SourceCache::rehydrateSync(loose.get());
        QCOMPARE(loose->tiers().displayImage.constBits(), before.constBits());
        QVERIFY(loose->dropToCold(2));
        SourceCache::rehydrateSync(loose.get());
        QVERIFY(!loose->tiers().cold);
        QCOMPARE(loose->tiers().displayImage, before);

        // In a scene, the whole group comes back with one decode.
        Board board;
        MovableImageItem *a = board.add(keptPicture({1200, 800}));
        MovableImageItem *b = board.twin(a);
        QVERIFY(a->dropToCold(2) && b->dropToCold(2));
        b->rehydrateNow();
        QVERIFY(!a->tiers().cold && !b->tiers().cold);
    }

    void switchingOffRestoresEveryColdPicture()
    {
        Board board;
        MovableImageItem *a = board.add(keptPicture({1200, 800}));
        MovableImageItem *b = board.twin(a);
        MovableImageItem *c = board.add(keptPicture({1300, 800}));
        QVERIFY(board.verifyAndDrop());
        QVERIFY(a->tiers().cold && b->tiers().cold && c->tiers().cold);
        setStoredLevel(4);
        QTest::ignoreMessage(QtInfoMsg, "disabled: restoring 3 image(s)");
        board.cache->reloadSettings();
        QVERIFY(!board.cache->isActive());
        QVERIFY(board.waitForJobs());
        QVERIFY(!a->tiers().cold && !b->tiers().cold && !c->tiers().cold);
    }
};

TAVOLIX_TEST_MAIN(tst_SourceCache)
#include "tst_sourcecache.moc"
