/*
 * Builds picture items in memory, passes each to MetadataExtractor::extract and compares the
 * ImageMetadata that comes back. The tests vary where a value can come from: kept file bytes with
 * their format label, a source path, the pixel format handed to the item, or the pixels
 * themselves. Slots ending in _data fill a table, and Qt Test runs the slot of the same name once
 * per row. Each slot builds its own items and shares no state, so the order of the slots does not
 * matter.
 */
#include "common/testmain.h"

#include "imaging/metadataextractor.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QColor>
#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

class tst_MetadataExtractor : public QObject
{
    Q_OBJECT

private slots:
    void formatAndSize()
    {
        QImage image(30, 20, QImage::Format_RGB32);
        MovableImageItem item(image);
        // 1234 times 'x' is no PNG, so the reported size has to be the plain byte count and the
        // format has to come from the label, lowered to "png".
        item.setCachedImageData(QByteArray(1234, 'x'), QStringLiteral("PNG"));
        const ImageMetadata m = MetadataExtractor::extract(&item);
        QCOMPARE(m.uuid, item.uuid.toString(QUuid::WithoutBraces));
        // 32 hex digits and 4 hyphens make 36; with braces it would be 38.
        QCOMPARE(m.uuid.size(), 36);
        QCOMPARE(m.original_width, 30);
        QCOMPARE(m.original_height, 20);
        QCOMPARE(m.original_format, QStringLiteral("png"));
        QCOMPARE(m.original_file_size, 1234);
        QVERIFY(m.source_path.isEmpty());
        // A still picture reports 0 frames, while an animated item holding a single frame reports
        // 1 (see animatedCountsFrames).
        QCOMPARE(m.frame_count, 0);
        // Only the shape is checked. Day and hour may have one or two digits, minutes need two,
        // and the month is exactly three word characters, so a name such as "Sept" or "Jan." would
        // fail.
        QVERIFY(QRegularExpression(QStringLiteral("^\\d{1,2} \\w{3} \\d{4}, \\d{1,2}:\\d{2} (am|pm|AM|PM)$"))
                    .match(m.addition_date)
                    .hasMatch());
    }

    void sizeFromDiskOrNothing()
    {
        QTemporaryDir dir;
        // The upper-case extension shows that the format taken from a path is lowered too.
        const QString path = dir.filePath(QStringLiteral("Drawing.SVG"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(777, ' '));
        // Closing flushes the buffered bytes; otherwise the file could still look shorter than 777
        // when its size is read.
        file.close();

        MovableImageItem svg(QImage(4, 4, QImage::Format_ARGB32_Premultiplied));
        svg.sourcePath = path; // no kept bytes, as for SVG
        ImageMetadata m = MetadataExtractor::extract(&svg);
        QCOMPARE(m.original_format, QStringLiteral("svg"));
        QCOMPARE(m.original_file_size, 777);
        QCOMPARE(m.source_path, path);

        MovableImageItem web(QImage(4, 4, QImage::Format_RGB32));
        // A web path still gives its extension as the format, but there is no local file to
        // measure, so the size stays 0.
        web.sourcePath = QStringLiteral("https://example.org/pictures/cat.webp");
        m = MetadataExtractor::extract(&web);
        QCOMPARE(m.original_format, QStringLiteral("webp"));
        QCOMPARE(m.original_file_size, 0);

        // With neither bytes nor path, the format is empty and the size 0, although the item does
        // hold pixels.
        MovableImageItem bare(QImage(4, 4, QImage::Format_RGB32));
        m = MetadataExtractor::extract(&bare);
        QVERIFY(m.original_format.isEmpty());
        QCOMPARE(m.original_file_size, 0);
    }

    void depthAndColourSpace_data()
    {
        QTest::addColumn<int>("format");
        QTest::addColumn<int>("depth");
        QTest::addColumn<QString>("space");
        // Depth is expected per channel, not per pixel: RGB16 packs 5, 6 and 5 bits and reports 5.
        // RGB30 and the float format are expected as 8 although their channels are wider.
        QTest::newRow("grey 16") << int(QImage::Format_Grayscale16) << 16 << "Grayscale";
        QTest::newRow("grey 8") << int(QImage::Format_Grayscale8) << 8 << "Grayscale";
        QTest::newRow("mono") << int(QImage::Format_Mono) << 1 << "Grayscale";
        QTest::newRow("indexed") << int(QImage::Format_Indexed8) << 8 << "Indexed";
        QTest::newRow("rgb30") << int(QImage::Format_RGB30) << 8 << "sRGB";
        QTest::newRow("rgb16") << int(QImage::Format_RGB16) << 5 << "sRGB";
        QTest::newRow("argb4444") << int(QImage::Format_ARGB4444_Premultiplied) << 4 << "sRGB";
        QTest::newRow("rgba64") << int(QImage::Format_RGBA64) << 16 << "sRGB";
        QTest::newRow("float") << int(QImage::Format_RGBA32FPx4) << 8 << "sRGB";
        QTest::newRow("alpha8") << int(QImage::Format_Alpha8) << 8 << "sRGB";
    }

    void depthAndColourSpace()
    {
        QFETCH(int, format);
        QFETCH(int, depth);
        QFETCH(QString, space);
        QImage pixels(2, 2, QImage::Format_RGBA8888);
        pixels.fill(QColor(128, 128, 128));
        // The pixels are the same grey RGBA8888 in each row; only the format passed beside them
        // changes. The "rgba64" row therefore expects 16 from a picture whose own channels have 8
        // bits.
        MovableImageItem item(pixels, QImage::Format(format));
        const ImageMetadata m = MetadataExtractor::extract(&item);
        QCOMPARE(m.original_bit_depth, depth);
        QCOMPARE(m.color_space, space);
    }

    // A two-colour file is greyscale only when its two colours are grey;
    // other pairs are a palette.
    void twoColourPictures_data()
    {
        QTest::addColumn<QColor>("first");
        QTest::addColumn<QColor>("second");
        QTest::addColumn<QString>("space");
        QTest::newRow("black and white") << QColor(Qt::black) << QColor(Qt::white) << "Grayscale";
        QTest::newRow("two greys") << QColor(60, 60, 60) << QColor(200, 200, 200) << "Grayscale";
        QTest::newRow("red and blue") << QColor(Qt::red) << QColor(Qt::blue) << "Indexed";
        QTest::newRow("black and yellow") << QColor(Qt::black) << QColor(Qt::yellow) << "Indexed";
    }
    void twoColourPictures()
    {
        QFETCH(QColor, first);
        QFETCH(QColor, second);
        QFETCH(QString, space);
        QImage mono(64, 48, QImage::Format_Mono);
        mono.setColorTable({first.rgb(), second.rgb()});
        mono.fill(0);
        // Sets the diagonal to the second colour so that both table entries are in use. Using y as
        // the column stays in range because the width, 64, is larger than the height, 48.
        for (int y = 0; y < mono.height(); ++y)
            mono.setPixel(y, y, 1);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(mono.save(&buffer, "PNG"));
        const QImage read = QImage::fromData(png, "PNG");
        // Guards the checks below: if the PNG round trip gave back another format, they would no
        // longer be about a two-colour picture.
        QCOMPARE(read.format(), QImage::Format_Mono);
        MovableImageItem item(read);
        const ImageMetadata m = MetadataExtractor::extract(&item);
        QCOMPARE(m.original_bit_depth, 1);
        QCOMPARE(m.color_space, space);
    }

    void coldItemIsRestoredFirst()
    {
        QImage image(600, 400, QImage::Format_RGBA8888);
        image.fill(Qt::darkCyan);
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");

        MovableImageItem item(image.size(), QImage::Format_Invalid);
        item.setCachedImageData(png, QStringLiteral("png"));
        std::vector<QImage> levels = MovableImageItem::buildMipChainFor(image);
        // With level 0 emptied, the full-size pixels exist only as the encoded PNG, so they can be
        // had again only by decoding it.
        levels[0] = QImage();
        QVERIFY(item.installBornCold(image.size(), QImage::Format_Invalid, levels, 1));
        QVERIFY(item.tiers().cold);

        const ImageMetadata m = MetadataExtractor::extract(&item);
        // extract changes the item it is given: a cold one is warm afterwards. The item was
        // created with Format_Invalid, so 8 bits and sRGB have to come from the restored picture.
        QVERIFY(!item.tiers().cold);
        QCOMPARE(m.original_bit_depth, 8);
        QCOMPARE(m.color_space, QStringLiteral("sRGB"));
        QCOMPARE(m.original_width, 600);
    }

    void animatedCountsFrames()
    {
        QList<QImage> frames;
        QList<int> delays;
        for (int i = 0; i < 12; ++i) {
            QImage frame(8, 8, QImage::Format_RGBA8888);
            // Red climbs from 0 to 11 * 20 = 220, within range, so no two frames are alike and
            // none could be merged with its neighbour and lower the count.
            frame.fill(QColor(i * 20, 0, 0));
            frames.append(frame);
            delays.append(50);
        }
        AnimatedImageItem animated(AnimatedImageItem::encodeFrames(frames, delays));
        QCOMPARE(MetadataExtractor::extract(&animated).frame_count, 12);

        AnimatedImageItem single(AnimatedImageItem::encodeFrames(frames.mid(0, 1), delays.mid(0, 1)));
        QCOMPARE(MetadataExtractor::extract(&single).frame_count, 1);
    }
};

// The moc output included below has to follow the class, since it defines the meta-object of a
// class declared in this source file.
TAVOLIX_TEST_MAIN(tst_MetadataExtractor)
#include "tst_metadataextractor.moc"
