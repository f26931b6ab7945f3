/*
 * Checks the memory figures that MemoryLedger::take gathers from a graphics scene and the text
 * that hudText makes of them. The scene tests build items with known buffer sizes, take a snapshot
 * and compare its byte sums and item counts. The remaining tests cover a snapshot without a scene,
 * the exact layout of the text, and the reading of kB values from a file in the style of /proc.
 */
#include "common/testmain.h"

#include "imaging/memoryledger.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QTemporaryDir>

namespace {
// Builds a picture item holding all three kinds of memory the ledger counts: decoded image,
// encoded bytes and mip levels. The bytes are filler, since only their length enters the expected
// sums. The caller owns the item until a scene's addItem takes it over.
MovableImageItem *picture(QSize size, const QByteArray &bytes)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::darkCyan);
    auto *item = new MovableImageItem(image);
    item->setCachedImageData(bytes, QStringLiteral("png"));
    item->buildMipChain();
    return item;
}

qint64 imageBytes(QSize size)
{
    // Four bytes per pixel, as in RGBA8888: 400x300 gives 480000. Casting the width first makes
    // the whole product 64-bit.
    return qint64(size.width()) * size.height() * 4;
}
} // namespace

class tst_MemoryLedger : public QObject
{
    Q_OBJECT

private slots:
    void sharedBuffersCountOnce()
    {
        QGraphicsScene scene;
        MovableImageItem *a = picture({400, 300}, QByteArray(1000, 'x'));
        scene.addItem(a);
        scene.addItem(new MovableImageItem(*a)); // a duplicate shares all three
        scene.addItem(new MovableTextItem(QStringLiteral("note")));
        // Filled by position. The checks below read the first value as atlas bytes, the third as
        // the item texture count and the fifth as the tile texture count.
        const MemoryLedger::GpuFigures gpu{4096, 2048, 3, 1024, 1};

        const MemoryLedger::Snapshot s = MemoryLedger::take(&scene, 777, &gpu);
        // Both items are counted although their buffers are not: the sums below are those of a
        // single picture.
        QCOMPARE(s.imageItems, 2);
        QCOMPARE(s.vectorItems, 1);
        QCOMPARE(s.coldItems, 0);
        QCOMPARE(s.decodedSourceBytes, imageBytes({400, 300}));
        // Level 0 is the display image's buffer; the others once each.
        QCOMPARE(s.mipBytes, imageBytes({200, 150}) + imageBytes({100, 75}));
        QCOMPARE(s.encodedBytes, qint64(1000));
        QCOMPARE(s.undoBytes, qint64(777));
        QCOMPARE(s.gpuAtlasBytes, qint64(4096));
        QCOMPARE(s.itemTexCount, 3);
        QCOMPARE(s.tileTexCount, 1);
        // Real figures of the running process cannot be predicted, so only their presence and
        // their order are checked.
        QVERIFY(s.osResident > 0);
        QVERIFY(s.osPeakResident >= s.osResident);
    }

    void coldAndPlaceholderPictures()
    {
        QGraphicsScene scene;
        MovableImageItem *cold = picture({1024, 512}, QByteArray(10, 'c'));
        // Two halvings of 1024x512 leave 256x128, and this level is all that remains: 131072 mip
        // bytes and no decoded source.
        QVERIFY(cold->dropToCold(2));
        scene.addItem(cold);
        scene.addItem(new MovableImageItem(QSize(800, 600), QImage::Format_RGB32)); // a load's placeholder

        const MemoryLedger::Snapshot s = MemoryLedger::take(&scene, 0, nullptr);
        // The placeholder is counted apart from the image items, and its 800x600 size adds nothing
        // to the decoded bytes.
        QCOMPARE(s.imageItems, 1);
        QCOMPARE(s.coldItems, 1);
        QCOMPARE(s.placeholderItems, 1);
        QCOMPARE(s.decodedSourceBytes, qint64(0));
        QCOMPARE(s.mipBytes, imageBytes({256, 128}));
        QCOMPARE(s.gpuAtlasBytes, qint64(0));
        // Takes only the first line of the text. The cold part shows cold items out of image
        // items, and hudTextOfNothing expects the line without it when there are none.
        const QString first = MemoryLedger::hudText(s).section(QLatin1Char('\n'), 0, 0);
        QVERIFY2(first.endsWith(QLatin1String("MB | cold 1/1")), qPrintable(first));
    }

    void nullSceneHasOnlyProcessFigures()
    {
        const MemoryLedger::GpuFigures gpu{1, 1, 1, 1, 1};
        const MemoryLedger::Snapshot s = MemoryLedger::take(nullptr, 5, &gpu);
        // Without a scene the undo size and GPU figures passed in are dropped as well, so 5 and 1
        // come back as 0.
        QCOMPARE(s.undoBytes, qint64(0));
        QCOMPARE(s.gpuAtlasBytes, qint64(0));
        QCOMPARE(s.imageItems, 0);
        QVERIFY(s.osResident > 0);
    }

    void hudTextOfNothing()
    {
        QCOMPARE(MemoryLedger::hudText({}),
                 QStringLiteral("Mem CPU: src 0.0 | mip 0.0 | enc 0.0 | anim 0.0 | undo 0.0 MB\n"
                                "GPU: atlas 0.0 | itemTex 0.0 (0) | tiles 0.0 (0) MB\n"
                                "OS: rss 0.0 (peak 0.0) | private 0.0 MB"));
        MemoryLedger::Snapshot s;
        // 1572864 / 1048576 = 1.5, which shows that the unit is 1024 * 1024 bytes.
        s.decodedSourceBytes = 1572864;
        // The LL suffix is needed because the product is 2^31, one more than a 32-bit int holds.
        // The text stays in MB even at this size.
        s.osResident = 1048576LL * 2048;
        const QString text = MemoryLedger::hudText(s);
        QVERIFY(text.startsWith(QLatin1String("Mem CPU: src 1.5 |")));
        QVERIFY(text.contains(QLatin1String("rss 2048.0 (peak")));
    }

    void procFiles()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("smaps"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Each line tests one rule: names not asked for are left out, an empty name or a missing
        // colon is passed over, a tab may precede the number, and a value that is no number adds
        // nothing.
        file.write("Rss:     100 kB\n"
                   "Private_Clean:  12 kB\n"
                   ":  5 kB\n"
                   "no colon here\n"
                   "Private_Dirty:\t 30 kB\n"
                   "Private_Dirty: 2 kB\n"
                   "Private_Clean: lots kB\n");
        // Closing writes out what QFile still buffers, so the reader finds the whole text.
        file.close();
        const QMap<QString, qint64> values =
            MemoryLedger::readProcKb(path, {QStringLiteral("Private_Clean"), QStringLiteral("Private_Dirty")});
        QCOMPARE(values.value(QStringLiteral("Private_Clean")), qint64(12 * 1024));
        // Repeated names are added up, as smaps lists them once per mapping: 30 + 2 = 32 kB,
        // returned in bytes.
        QCOMPARE(values.value(QStringLiteral("Private_Dirty")), qint64(32 * 1024));
        QVERIFY(!values.contains(QStringLiteral("Rss")));
        QVERIFY(MemoryLedger::readProcKb(dir.filePath(QStringLiteral("absent")), {QStringLiteral("Rss")}).isEmpty());
    }
};

TAVOLIX_TEST_MAIN(tst_MemoryLedger)
#include "tst_memoryledger.moc"
