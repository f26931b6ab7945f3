/*
 * Tests how CanvasDragExport turns canvas items into files in a drag folder: which names they get,
 * which bytes are written and which old folders are removed. Most tests build items, hand them to
 * payloadsFor and pass the result to writePayloads, then compare the returned paths with what is
 * on disk. One test gives writePayloads hand-made payloads, to reach combinations of bytes and
 * format directly. The sweep test stands apart and works on folder names and times alone. Each
 * test writes into a temporary folder of its own, so no order between them matters.
 */
#include "common/imagefixtures.h"
#include "common/testmain.h"

#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "transfer/canvasdragexport.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <ctime>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <vector>

using namespace Fixtures;

namespace {

QImage solid(int w, int h, QColor colour)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

struct Spec
{
    QString source;
    // When set, it takes the place of the source's base name: "b" with photo.jpg as source gives
    // b.jpg.
    QString exportName;
    QString keptFormat; // empty: no kept bytes
    bool greyscale = false;
    QByteArray keptBytes; // empty: the picture as a JPEG
};

} // namespace

// Has to stand outside the unnamed namespace, because the macro specialises a Qt template and that
// is only allowed at global scope.
Q_DECLARE_METATYPE(Spec)

class tst_CanvasDragExport : public QObject
{
    Q_OBJECT

private slots:
    void naming_data()
    {
        QTest::addColumn<QList<Spec>>("items");
        QTest::addColumn<QStringList>("files");
        const QString photo = QStringLiteral("/pictures/photo.jpg");
        // The counter goes before the suffix and starts at 1 with the second file.
        QTest::newRow("same name three times")
            << QList<Spec>{{photo, {}, "jpg"}, {photo, {}, "jpg"}, {photo, {}, "jpg"}}
            << QStringList{"photo.jpg", "photo (1).jpg", "photo (2).jpg"};
        // None of these sources lends its name, not even the web address ending in a.jpg, whose
        // upper-case scheme must still be recognised. The number is the item's place in the list,
        // so the second is image_2.
        QTest::newRow("no source of their own")
            << QList<Spec>{{"clipboard", {}, {}}, {"HTTPS://example.org/a.jpg", {}, "jpg"}, {"data:x", {}, {}}}
            << QStringList{"image_1.png", "image_2.jpg", "image_3.png"};
        // A receiver trusts the suffix: kept bytes go out named after what
        // they hold, and bytes of no known format as an encoded PNG.
        QTest::newRow("kept format names another format")
            << QList<Spec>{{photo, {}, "png"}, {photo, "b", "webp"}} << QStringList{"photo.jpg", "b.jpg"};
        QTest::newRow("kept bytes of no known format")
            << QList<Spec>{{photo, {}, "png", false, QByteArray("not a picture at all")},
                           {photo, "t", "tga", false, QByteArray(64, '\0')}}
            << QStringList{"photo.png", "t.png"};
        // Each reserved character becomes one underscore. A name of blanks alone falls back to
        // plain "image", without a number.
        QTest::newRow("renamed, reserved characters")
            << QList<Spec>{{photo, "a:b/c", "jpg"}, {photo, "   ", "jpg"}} << QStringList{"a_b_c.jpg", "image.jpg"};
        // The kept JPEG is still in colour, so it can't go out for an item shown in grey; the
        // picture is encoded anew.
        QTest::newRow("grey picture is a PNG") << QList<Spec>{{photo, {}, "jpg", true}} << QStringList{"photo.png"};
        // With the slashes replaced, the dots in a longer name no longer climb and may stay. A
        // bare ".." would still mean the parent folder, so its dots are replaced too.
        QTest::newRow("name leaving the folder") << QList<Spec>{{photo, "../../evil", "jpg"}, {photo, "..", "jpg"}}
                                                 << QStringList{".._.._evil.jpg", "__.jpg"};
        // The kept bytes are a real JPEG here, yet a format string that names no picture format
        // rules them out and a PNG is written.
        QTest::newRow("hostile kept format")
            << QList<Spec>{{photo, {}, "../../x"}, {photo, {}, "jpg/.."}, {photo, {}, "exe"}}
            << QStringList{"photo.png", "photo (1).png", "photo (2).png"};
    }
    void naming()
    {
        QFETCH(QList<Spec>, items);
        QFETCH(QStringList, files);
        // The list holds bare pointers, so this vector must keep the items alive until the
        // payloads are written.
        std::vector<std::unique_ptr<MovableImageItem>> owned;
        QList<QGraphicsItem *> list;
        for (const Spec &spec : items) {
            auto item = std::make_unique<MovableImageItem>(solid(4, 3, Qt::red));
            item->sourcePath = spec.source;
            item->exportName = spec.exportName;
            if (!spec.keptFormat.isEmpty()) {
                item->mutableTiers().cachedImageData =
                    spec.keptBytes.isEmpty()
                        ? encoded(solid(4, 3, Qt::red).convertToFormat(QImage::Format_RGB32), "jpeg")
                        : spec.keptBytes;
                item->mutableTiers().cachedImageFormat = spec.keptFormat;
                // Ties the kept bytes to the item's present content.
                item->mutableTiers().cachedDataVersion = item->contentVersion;
            }
            item->greyscale = spec.greyscale;
            list << item.get();
            owned.push_back(std::move(item));
        }
        // The drag folder lies one level down, so that a stray file beside it shows up in the
        // listing below.
        QTemporaryDir outer;
        const QString folder = outer.filePath(QStringLiteral("drag"));
        QVERIFY(QDir().mkpath(folder));
        const QStringList paths = CanvasDragExport::writePayloads(folder, CanvasDragExport::payloadsFor(list));
        QStringList names;
        for (const QString &path : paths) {
            QVERIFY(!path.isEmpty());
            QCOMPARE(QFileInfo(path).absolutePath(), folder);
            names << QFileInfo(path).fileName();
        }
        QCOMPARE(names, files);
        // Nothing was written outside the drag folder.
        QCOMPARE(QDir(outer.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"drag"});
        for (int i = 0; i < items.size(); ++i) {
            // What each file holds is what its name says.
            QImageReader reader(paths[i], QFileInfo(paths[i]).suffix().toLatin1());
            // With detection off, the reader goes by the suffix alone: a PNG named .jpg would fail
            // here.
            reader.setAutoDetectImageFormat(false);
            QVERIFY2(reader.canRead(), qPrintable(paths[i]));
            // The source is pure red, so an export still in colour would have 255 against 0 in
            // these two channels.
            if (items[i].greyscale) {
                const QImage written(paths[i]);
                QCOMPARE(written.pixelColor(0, 0).red(), written.pixelColor(0, 0).green());
            }
        }
    }

    void payloadsOfNoKnownFormatAreNotWritten()
    {
        QTemporaryDir dir;
        const QByteArray png = encoded(solid(4, 3, Qt::blue), "png");
        const QStringList paths = CanvasDragExport::writePayloads(
            dir.path(), {{QByteArray("garbage"), QStringLiteral("xyz"), QStringLiteral("a")},
                         {QByteArray("garbage"), QStringLiteral("png"), QStringLiteral("b")},
                         {png, QStringLiteral("exe"), QStringLiteral("c")}});
        // A refused payload keeps its place as an empty path, so later indexes still match. The
        // label "png" does not save bytes that are no picture, while real PNG bytes labelled "exe"
        // are written under the right suffix.
        QCOMPARE(paths.value(0), QString());
        QCOMPARE(paths.value(1), QString());
        QCOMPARE(QFileInfo(paths.value(2)).fileName(), QStringLiteral("c.png"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{"c.png"});
    }

    void animationsKeepTheirBytes()
    {
        const QByteArray bytes = gif(6, 5, 3);
        AnimatedImageItem item(bytes);
        item.sourcePath = QStringLiteral("/a/dance.gif");
        QTemporaryDir dir;
        const QStringList paths = CanvasDragExport::writePayloads(dir.path(), CanvasDragExport::payloadsFor({&item}));
        QCOMPARE(QFileInfo(paths.value(0)).fileName(), QStringLiteral("dance.gif"));
        QFile file(paths.value(0));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
        QCOMPARE(QFileInfo(paths.value(0)).permissions() & QFileDevice::ReadOther, QFileDevice::ReadOther);
    }

    // A picture whose pixels were dropped, that goes out as a PNG (grey
    // here): its kept bytes are decoded by the worker that encodes the PNG,
    // never on the GUI thread, and the picture stays as it was.
    void coldPictureGoesOutFromItsKeptBytes()
    {
        QImage pixels(300, 200, QImage::Format_RGBA8888);
        // Colour varies with position, so shifted or swapped pixels would show in the comparison.
        // The remainder keeps values in range: x = 299 gives 43.
        for (int y = 0; y < pixels.height(); ++y) {
            for (int x = 0; x < pixels.width(); ++x)
                pixels.setPixelColor(x, y, QColor(x % 256, y % 256, (x * y) % 256));
        }
        MovableImageItem item(pixels);
        item.sourcePath = QStringLiteral("/pictures/cold.png");
        item.setCachedImageData(encoded(pixels, "png"), QStringLiteral("png"));
        item.buildMipChain();
        // Without this check the test could pass on pixels still in memory and never touch the
        // kept bytes.
        QVERIFY(item.dropToCold(1));
        item.greyscale = true;

        QTemporaryDir dir;
        const QStringList paths = CanvasDragExport::writePayloads(dir.path(), CanvasDragExport::payloadsFor({&item}));
        QCOMPARE(QFileInfo(paths.value(0)).fileName(), QStringLiteral("cold.png"));
        QVERIFY(item.tiers().cold);
        const QImage written(paths.value(0));
        // QImage equality also compares formats, and a loaded PNG may come back in another one, so
        // both sides are converted first.
        QCOMPARE(written.convertToFormat(QImage::Format_RGBA8888),
                 MovableImageItem::toGreyscale(pixels).convertToFormat(QImage::Format_RGBA8888));
    }

    void sweepOfOldDragFolders()
    {
        QTemporaryDir root;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        const auto make = [&](const QString &name, bool old) {
            const QString path = root.filePath(name);
            QDir().mkpath(path);
            if (old) {
                // Access and modification time, both set two days back (2 * 86400 seconds).
                const timespec past[2] = {{time(nullptr) - 2 * 86400, 0}, {time(nullptr) - 2 * 86400, 0}};
                utimensat(AT_FDCWD, QFile::encodeName(path).constData(), past, 0);
            }
        };
        // With two numeric parts the second is read as milliseconds since 1970, so this folder is
        // swept although it was just made.
        make(QStringLiteral("4242-1"), false);
        make(QStringLiteral("4242-%1").arg(now), false);
        make(QStringLiteral("nodash-old"), false); // two parts but not numbers: by time
        make(QStringLiteral("olddir"), true);
        make(QStringLiteral("newdir"), false);
        // Three numeric parts don't fit that pattern, so the folder's own time decides: this one
        // stays, and 5-6-7 goes.
        make(QStringLiteral("1-2-3"), false);
        make(QStringLiteral("5-6-7"), true);
        CanvasDragExport::sweepStaleDragFolders(root.path());
        QStringList left = QDir(root.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
        QCOMPARE(left, QStringList({"1-2-3", QStringLiteral("4242-%1").arg(now), "newdir", "nodash-old"}));
    }
};

TAVOLIX_TEST_MAIN(tst_CanvasDragExport)
#include "tst_canvasdragexport.moc"
