// The bytes of edited pictures made on workers ahead of a save: the save then
// stores exactly the bytes it would have made itself, for each format a save
// writes, and bytes of pixels that changed again meanwhile are never kept.
#include "board/pictureencoder.h"
#include "board/tvxformat.h"
#include "common/testmain.h"
#include "items/movableimageitem.h"

#include <QBuffer>
#include <QGraphicsScene>
#include <QImage>
#include <QRandomGenerator>
#include <QSettings>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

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

} // namespace

class tst_PictureEncoder final : public QObject
{
    Q_OBJECT

private slots:
    void cleanup() { QSettings().remove(QStringLiteral("imageSaveFormat")); }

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

TAVOLIX_TEST_MAIN(tst_PictureEncoder)
#include "tst_pictureencoder.moc"
