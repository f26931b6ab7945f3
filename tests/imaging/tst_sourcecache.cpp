#include "common/testmain.h"

#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QProcess>
#include <QSettings>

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

        QTest::newRow("0 normal") << 0 << int(M::Normal) << "-" << "-" << "-" << true << 512 << 10000;
        QTest::newRow("1 normal") << 1 << int(M::Normal) << "-" << "-" << "-" << true << 1024 << 10000;
        QTest::newRow("2 normal") << 2 << int(M::Normal) << "-" << "-" << "-" << true << 1024 << 30000;
        QTest::newRow("3 normal") << 3 << int(M::Normal) << "-" << "-" << "-" << true << 2048 << 60000;
        QTest::newRow("3 low") << 3 << int(M::Low) << "-" << "-" << "-" << true << 1024 << 5000;
        QTest::newRow("3 critical") << 3 << int(M::Critical) << "-" << "-" << "-" << true << 512 << 2000;
        QTest::newRow("0 low") << 0 << int(M::Low) << "-" << "-" << "-" << true << 512 << 5000;
        QTest::newRow("level 4 is off, clamps skipped")
            << 4 << int(M::Critical) << "-" << "-" << "-" << false << 1024 << 30000;
        QTest::newRow("pinned floor survives critical")
            << 3 << int(M::Critical) << "-" << "4096" << "-" << true << 4096 << 2000;
        QTest::newRow("both pinned") << 3 << int(M::Critical) << "-" << "4096" << "90" << true << 4096 << 90000;
        QTest::newRow("floor not a number: level value, still pinned")
            << 3 << int(M::Critical) << "-" << "huge" << "-" << true << 2048 << 2000;
        QTest::newRow("floor below 128") << 0 << int(M::Normal) << "-" << "50" << "-" << true << 128 << 10000;
        QTest::newRow("cold after 0") << 0 << int(M::Normal) << "-" << "-" << "0" << true << 512 << 1000;
        QTest::newRow("cold after -5") << 0 << int(M::Normal) << "-" << "-" << "-5" << true << 512 << 1000;
        QTest::newRow("env on at level 4") << 4 << int(M::Normal) << "1" << "-" << "-" << true << 1024 << 30000;
        QTest::newRow("env 0 off at level 0") << 0 << int(M::Normal) << "0" << "-" << "-" << false << 512 << 10000;
        QTest::newRow("env empty: level decides") << 4 << int(M::Normal) << "" << "-" << "-" << false << 1024 << 30000;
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
        QVERIFY(child.waitForFinished(60000));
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
        rotated->exifOrientation = true;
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
};

TAVOLIX_TEST_MAIN(tst_SourceCache)
#include "tst_sourcecache.moc"
