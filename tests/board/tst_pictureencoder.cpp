// The bytes of edited pictures made on workers ahead of a save: made as each
// edit lands, dropped for pixels an undo or a newer edit replaced; the save
// then stores exactly the bytes it would have made itself, for each format a
// save writes, and bytes of pixels that changed again meanwhile are never
// kept. The PNG they are made as, in strips on several threads, reads back
// as exactly the pixels, with their colour space, resolution and texts.
#include "board/pictureencoder.h"
#include "board/pngstrips.h"
#include "board/tvxformat.h"
#include "common/testmain.h"
#include "edit/pixeledit.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QColorSpace>
#include <QGraphicsScene>
#include <QImage>
#include <QImageReader>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUndoCommand>
#include <QUndoStack>
#include <QtConcurrent/QtConcurrentMap>

#include <numeric>

namespace {

QImage noise(QSize size, int seed, bool translucent)
{
    QImage image(size, QImage::Format_RGBA8888);
    QRandomGenerator rng(quint32(seed + 1));
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<quint32 *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = rng.generate() | (translucent && x % 3 ? 0u : 0xff000000u);
    }
    return image;
}

QByteArray jpeg(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 90);
    return bytes;
}

// Two pictures read from JPEG bytes, the first of them edited since (its
// kept bytes no longer describe it).
void buildBoard(QGraphicsScene &scene)
{
    for (int i = 0; i < 2; ++i) {
        const QImage read = noise(QSize(300, 200), i, false);
        auto *item = new MovableImageItem(read, QImage::Format_RGB32);
        item->setCachedImageData(jpeg(read), QStringLiteral("jpg"));
        item->setPos(i * 320, 0);
        scene.addItem(item);
    }
}

MovableImageItem *edited(QGraphicsScene &scene)
{
    for (QGraphicsItem *item : scene.items(Qt::AscendingOrder)) {
        if (auto *picture = qgraphicsitem_cast<MovableImageItem *>(item))
            return picture;
    }
    return nullptr;
}

// The picture rows of the board file at path, by id: format and bytes.
QList<QPair<QString, QByteArray>> rowsOf(const QString &path)
{
    QList<QPair<QString, QByteArray>> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rows"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT format, image_data FROM images ORDER BY id"))) {
                while (query.next())
                    rows.append({query.value(0).toString(), query.value(1).toByteArray()});
            }
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("rows"));
    return rows;
}

bool save(QGraphicsScene &scene, const QString &path)
{
    TvxFormat::SaveSource source;
    source.scene = &scene;
    return TvxFormat::writeBoard(path, source, {}, nullptr);
}

// A same-size pixel edit recorded as the board records one: the pixels and
// their source swapped, the kept bytes of the pixels before put back on undo.
class SwapStep final : public QUndoCommand
{
public:
    SwapStep(MovableImageItem *item, QImage after)
        : item(item)
        , before(item->tiers().displayImage)
        , after(std::move(after))
        , beforeSource(PixelEdit::keptSourceOf(item))
    {}
    void undo() override { PixelEdit::swapPixels(nullptr, item, before, &beforeSource); }
    void redo() override { PixelEdit::swapPixels(nullptr, item, after, nullptr); }

private:
    MovableImageItem *item;
    QImage before;
    QImage after;
    PixelEdit::KeptSource beforeSource;
};

// The item's kept bytes hold exactly its pixels.
bool bytesShowPixels(const MovableImageItem *item)
{
    const PixelTiers &tiers = item->tiers();
    return !tiers.cachedImageData.isEmpty() && tiers.cachedDataVersion == item->contentVersion
           && QImage::fromData(tiers.cachedImageData).convertToFormat(QImage::Format_RGBA8888) == tiers.displayImage;
}

} // namespace

class tst_PictureEncoder final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QSettings().remove(QStringLiteral("imageSaveFormat")); }

    void pngReadsBackExactly_data();
    void pngReadsBackExactly();
    void editsGetTheirBytesAsTheyLand();

    void saveWritesTheBytesItWouldHaveMade_data()
    {
        QTest::addColumn<QString>("format");
        QTest::addColumn<bool>("translucent");
        QTest::newRow("own format") << "source" << false;
        QTest::newRow("own format, translucent") << "source" << true;
        QTest::newRow("png") << "png" << false;
        QTest::newRow("tif") << "tif" << false;
    }

    // The same board, edited the same way, saved once with its bytes made
    // ahead on workers and once without: the files hold the same bytes,
    // and the edited picture reads back as its pixels. Only pictures a
    // save would encode are encoded.
    void saveWritesTheBytesItWouldHaveMade()
    {
        QFETCH(QString, format);
        QFETCH(bool, translucent);
        QSettings().setValue(QStringLiteral("imageSaveFormat"), format);
        const QImage pixels = noise(QSize(420, 260), 9, translucent);
        QTemporaryDir dir;

        QGraphicsScene ahead;
        buildBoard(ahead);
        edited(ahead)->setSourceImage(pixels);
        PictureEncoder encoder;
        QSignalSpy idle(&encoder, &PictureEncoder::idle);
        const int started = encoder.encodeFor(&ahead);
        QCOMPARE(started, format == QLatin1String("source") ? 1 : 2);
        QVERIFY(idle.wait(30000));
        QVERIFY(!encoder.isBusy());
        for (QGraphicsItem *item : ahead.items()) {
            auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
            QVERIFY(!TvxFormat::needsEncoding(picture, TvxFormat::targetSaveFormat()));
        }
        QCOMPARE(encoder.encodeFor(&ahead), 0);
        QVERIFY(save(ahead, dir.filePath(QStringLiteral("ahead.tvx"))));

        QGraphicsScene here;
        buildBoard(here);
        edited(here)->setSourceImage(pixels);
        QVERIFY(save(here, dir.filePath(QStringLiteral("here.tvx"))));

        const auto aheadRows = rowsOf(dir.filePath(QStringLiteral("ahead.tvx")));
        QCOMPARE(aheadRows.size(), 2);
        QCOMPARE(aheadRows, rowsOf(dir.filePath(QStringLiteral("here.tvx"))));
        QCOMPARE(QImage::fromData(aheadRows.first().second).convertToFormat(QImage::Format_RGBA8888), pixels);
    }

    // Pixels that change again before the bytes made of them are handed
    // back: the bytes are dropped, and the save encodes what it shows.
    // Pictures kept at reduced detail are left to the save.
    void bytesOfOlderPixelsAreDropped()
    {
        QGraphicsScene scene;
        buildBoard(scene);
        MovableImageItem *picture = edited(scene);
        picture->setSourceImage(noise(QSize(420, 260), 1, false));
        PictureEncoder encoder;
        QSignalSpy idle(&encoder, &PictureEncoder::idle);
        QCOMPARE(encoder.encodeFor(&scene), 1);
        // The hand-back comes through the event loop, after this edit.
        const QImage later = noise(QSize(420, 260), 2, false);
        picture->setSourceImage(later);
        QVERIFY(idle.wait(30000));
        QVERIFY(TvxFormat::needsEncoding(picture, TvxFormat::targetSaveFormat()));
        QVERIFY(picture->tiers().cachedDataVersion != picture->contentVersion);

        QTemporaryDir dir;
        QVERIFY(save(scene, dir.filePath(QStringLiteral("board.tvx"))));
        QCOMPARE(QImage::fromData(rowsOf(dir.filePath(QStringLiteral("board.tvx"))).first().second)
                     .convertToFormat(QImage::Format_RGBA8888),
                 later);
    }
};

void tst_PictureEncoder::pngReadsBackExactly_data()
{
    QTest::addColumn<QImage>("pixels");
    QTest::addColumn<qsizetype>("stripBytes");
    QTest::addColumn<int>("strips");
    const qsizetype whole = PngStrips::defaultStripBytes;
    QTest::newRow("opaque, one strip") << noise(QSize(300, 200), 1, false) << whole << 1;
    // Translucent and clear pixels keep their colour (not premultiplied).
    QTest::newRow("translucent, many strips") << noise(QSize(257, 190), 2, true) << qsizetype(20000) << 10;
    QTest::newRow("one pixel") << noise(QSize(1, 1), 3, true) << whole << 1;
    QTest::newRow("a strip per row") << noise(QSize(700, 5), 4, false) << qsizetype(100) << 5;
    QImage tagged = noise(QSize(64, 40), 5, true);
    tagged.setColorSpace(QColorSpace::DisplayP3);
    tagged.setDotsPerMeterX(5000);
    tagged.setDotsPerMeterY(4000);
    tagged.setText(QStringLiteral("Title"), QStringLiteral("G\u00e4nse"));
    tagged.setText(QStringLiteral("Comment"), QStringLiteral("\u65e5\u672c"));
    QTest::newRow("colour space, resolution, texts") << tagged << qsizetype(3000) << 4;
    QImage other = noise(QSize(90, 70), 6, true).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("another format") << other << whole << 1;
}

// The PNG made in strips is a PNG any reader (Qt's, over libpng) takes
// without a word and reads as exactly the pixels, with the picture's colour
// space, resolution and texts; made on several threads in any order it is
// the same file.
void tst_PictureEncoder::pngReadsBackExactly()
{
    QFETCH(QImage, pixels);
    QFETCH(qsizetype, stripBytes);
    QFETCH(int, strips);
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));

    const QByteArray bytes = PngStrips::encode(pixels);
    QVERIFY(!bytes.isEmpty());
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    QCOMPARE(reader.format(), QByteArray("png"));
    const QImage read = reader.read();
    QVERIFY2(!read.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(read.convertToFormat(QImage::Format_RGBA8888), pixels.convertToFormat(QImage::Format_RGBA8888));
    QCOMPARE(read.colorSpace(), pixels.colorSpace());
    QCOMPARE(read.dotsPerMeterX(), pixels.dotsPerMeterX());
    QCOMPARE(read.dotsPerMeterY(), pixels.dotsPerMeterY());
    for (const QString &key : pixels.textKeys())
        QCOMPARE(read.text(key), pixels.text(key));

    PngStrips png(pixels, stripBytes);
    QCOMPARE(png.count(), strips);
    std::vector<int> order(size_t(png.count()));
    std::iota(order.rbegin(), order.rend(), 0);
    QtConcurrent::blockingMap(order, [&png](int strip) { QVERIFY(png.make(strip)); });
    const QByteArray joined = png.assemble();
    QCOMPARE(QImage::fromData(joined).convertToFormat(QImage::Format_RGBA8888),
             pixels.convertToFormat(QImage::Format_RGBA8888));
    if (stripBytes == PngStrips::defaultStripBytes)
        QCOMPARE(joined, bytes);
}

// Each edit recorded on the board's undo stack starts its picture's encode
// as it lands, with no save: the bytes come to the picture by themselves.
// An undo puts back the bytes of the pixels before, a redo makes the
// edited ones again, an edit replaced before its bytes came never gets
// them; the save then writes the bytes made ahead.
void tst_PictureEncoder::editsGetTheirBytesAsTheyLand()
{
    QGraphicsScene scene;
    buildBoard(scene);
    MovableImageItem *picture = edited(scene);
    const QByteArray original = picture->tiers().cachedImageData;
    QUndoStack stack;
    PictureEncoder encoder;
    encoder.keepReady(&scene, &stack);

    stack.push(new SwapStep(picture, noise(QSize(300, 200), 11, true)));
    QVERIFY(TvxFormat::needsEncoding(picture, TvxFormat::targetSaveFormat()));
    QTRY_VERIFY_WITH_TIMEOUT(!encoder.isBusy() && bytesShowPixels(picture), 30000);

    stack.undo();
    QCOMPARE(picture->tiers().cachedImageData, original);
    QVERIFY(!TvxFormat::needsEncoding(picture, TvxFormat::targetSaveFormat()));
    stack.redo();
    QTRY_VERIFY_WITH_TIMEOUT(!encoder.isBusy() && bytesShowPixels(picture), 30000);

    // Two edits in one turn of the event loop, then one undone at once:
    // what lands is the bytes of the pixels shown.
    const QImage second = noise(QSize(300, 200), 12, false);
    stack.push(new SwapStep(picture, noise(QSize(300, 200), 13, false)));
    stack.push(new SwapStep(picture, second));
    stack.push(new SwapStep(picture, noise(QSize(300, 200), 14, false)));
    stack.undo();
    QCOMPARE(picture->tiers().displayImage, second);
    QTRY_VERIFY_WITH_TIMEOUT(!encoder.isBusy() && bytesShowPixels(picture), 30000);
    const QByteArray ahead = picture->tiers().cachedImageData;

    QTemporaryDir dir;
    QVERIFY(save(scene, dir.filePath(QStringLiteral("board.tvx"))));
    QCOMPARE(rowsOf(dir.filePath(QStringLiteral("board.tvx"))).first().second, ahead);
}

TAVOLIX_TEST_MAIN(tst_PictureEncoder)
#include "tst_pictureencoder.moc"
