#include "common/testmain.h"

#include "board/tvxcodec.h"

#include <QBuffer>
#include <QImageReader>

namespace {

QImage pattern(QSize size, QImage::Format format = QImage::Format_RGB32)
{
    QImage image(size, format);
    image.fill(QColor(40, 90, 160));
    // A distinct top-left quarter shows which way a picture was turned.
    for (int y = 0; y < size.height() / 4; ++y)
        for (int x = 0; x < size.width() / 4; ++x)
            image.setPixelColor(x, y, QColor(250, 250, 20));
    return image;
}

} // namespace

class tst_TvxCodec : public QObject
{
    Q_OBJECT

private slots:
    void encodeImageRec_data()
    {
        QTest::addColumn<bool>("withPixels");
        QTest::addColumn<QString>("keptFormat"); // empty: no kept bytes
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("keptBytes");

        QTest::newRow("cold jpg, target png") << false << "jpg"
                                              << "png"
                                              << "jpg" << true;
        QTest::newRow("cold jpg, target tif") << false << "jpg"
                                              << "tif"
                                              << "jpg" << true;
        QTest::newRow("kept png, target png") << true << "png"
                                              << "png"
                                              << "png" << true;
        QTest::newRow("kept webp, target source") << true << "webp"
                                                  << "source"
                                                  << "webp" << true;
        QTest::newRow("no bytes, target source") << true << ""
                                                 << "source"
                                                 << "png" << false;
        QTest::newRow("kept tif, target tif") << true << "tif"
                                              << "tif"
                                              << "tif" << true;
        QTest::newRow("kept jpg, target tif") << true << "jpg"
                                              << "tif"
                                              << "tif" << false;
        QTest::newRow("kept jpg, target png") << true << "jpg"
                                              << "png"
                                              << "png" << false;
        QTest::newRow("unknown target") << true << "jpg"
                                        << "bmp"
                                        << "png" << false;
        QTest::newRow("nothing at all") << false << ""
                                        << "source"
                                        << "png" << false;
    }

    void encodeImageRec()
    {
        QFETCH(bool, withPixels);
        QFETCH(QString, keptFormat);
        QFETCH(QString, target);
        QFETCH(QString, format);
        QFETCH(bool, keptBytes);

        TvxSaveData::ImageRec rec;
        if (withPixels)
            rec.image = pattern(QSize(16, 12), QImage::Format_RGBA8888);
        if (!keptFormat.isEmpty()) {
            rec.bytes = QByteArray("kept bytes of the source file");
            rec.format = keptFormat;
        }
        QByteArray bytes("stale");
        QString outFormat;
        TvxCodec::encodeImageRec(rec, target, bytes, outFormat);
        QCOMPARE(outFormat, format);
        if (keptBytes) {
            QCOMPARE(bytes, rec.bytes);
        } else if (withPixels) {
            const QImage back = QImage::fromData(bytes);
            QCOMPARE(back.size(), QSize(16, 12));
            QCOMPARE(back.pixelColor(0, 0), QColor(250, 250, 20));
            QBuffer buffer(&bytes);
            buffer.open(QIODevice::ReadOnly);
            QCOMPARE(QImageReader::imageFormat(&buffer), QByteArray(format == "tif" ? "tiff" : "png"));
        } else {
            // Neither pixels nor bytes: written back as an empty blob, never
            // as NULL, which the column refuses.
            QVERIFY(bytes.isEmpty());
            QVERIFY(!bytes.isNull());
        }
    }
};

TAVOLIX_TEST_MAIN(tst_TvxCodec)
#include "tst_tvxcodec.moc"
