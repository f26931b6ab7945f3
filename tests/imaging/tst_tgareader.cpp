// TGA pictures as common tools write them (32-bit with a top-left origin and
// no footer, run-length encoded 24-bit, grey, 15/16-bit, colour-mapped,
// mirrored) decode to the right pixels through the decoder, survive an import,
// a save and a reopen, and lying headers are refused before anything large is
// allocated.
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "imaging/imagedecoder.h"
#include "imaging/tgareader.h"
#include "items/movableimageitem.h"

#include <QFile>
#include <QGraphicsScene>
#include <QTemporaryDir>
#include <QUrl>

#include <vector>

namespace {

// Describes one TGA variant for makeTga(). Test rows fill it by position, so moving a field
// changes their meaning: {2, 32, true, false, 8, true} is 32-bit true colour, top-down, left to
// right, 8 alpha bits, with a footer.
struct TgaSpec
{
    int type = 2;          // 1/9 colour-mapped, 2/10 true colour, 3/11 grey
    int depth = 24;        // bits per stored pixel
    bool topDown = false;  // descriptor bit 5
    bool rightToLeft = false;
    // Goes into the header only; depth decides whether alpha is stored with a pixel. A file can
    // therefore carry alpha bytes without declaring them.
    int alphaBits = 0;
    bool footer = false;   // the 2.0 footer Qt's own reader wants
    int mapFirst = 0;      // colour-mapped: index of the first map entry
};

void put16(QByteArray &out, int v)
{
    out.append(char(v & 0xff)).append(char((v >> 8) & 0xff));
}

// Keeps the upper five bits. 132 becomes 16, and widening that by repeating its top bits gives 16
// * 8 + 4 = 132 again; 255 becomes 31 and returns to 255.
int to5(int v)
{
    return v >> 3;
}

// The stored bytes of one pixel.
QByteArray pixelBytes(QRgb c, const TgaSpec &spec, const std::vector<QRgb> &palette)
{
    QByteArray out;
    // The low three bits name the same kind for plain and run-length types: 2 and 10 both give 2,
    // so encoding does not change how a pixel is stored.
    switch (spec.type & 7) {
    case 1: {
        // The colour must be in the palette, or the index would land just past its end. makeTga()
        // collects the palette from the same image, so the lookup succeeds.
        const auto found = std::find(palette.begin(), palette.end(), c);
        const int index = int(found - palette.begin()) + spec.mapFirst;
        if (spec.depth == 16)
            put16(out, index);
        else
            out.append(char(index));
        return out;
    }
    // Red stands for the grey value, which needs pictures with three equal channels, as
    // greyPicture() makes them. Depth 16 means grey plus an alpha byte.
    case 3:
        out.append(char(qRed(c)));
        if (spec.depth == 16)
            out.append(char(qAlpha(c)));
        return out;
    default:
        break;
    }
    // Depths 15 and 16 share a layout of five bits per channel below one alpha bit, which is set
    // from alpha 128 upwards. Opaque pixels set it at depth 15 too.
    if (spec.depth <= 16) {
        const int alpha = qAlpha(c) >= 128 ? 0x8000 : 0;
        put16(out, alpha | (to5(qRed(c)) << 10) | (to5(qGreen(c)) << 5) | to5(qBlue(c)));
        return out;
    }
    out.append(char(qBlue(c))).append(char(qGreen(c))).append(char(qRed(c)));
    if (spec.depth == 32)
        out.append(char(qAlpha(c)));
    return out;
}

// A TGA file of the picture as the format lays it out, its runs (when encoded)
// crossing rows the way writers are allowed to.
QByteArray makeTga(const QImage &picture, const TgaSpec &spec)
{
    const QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    std::vector<QRgb> palette;
    if ((spec.type & 7) == 1) {
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (std::find(palette.begin(), palette.end(), image.pixel(x, y)) == palette.end())
                    palette.push_back(image.pixel(x, y));
            }
        }
    }
    // The header is 18 bytes. refusals_data() patches it by offset (type at 2, width at 12, height
    // at 14, depth at 16), so the order and sizes of these appends must hold.
    QByteArray out;
    out.append(char(3)); // an image id the reader must skip
    out.append(char(palette.empty() ? 0 : 1));
    out.append(char(spec.type));
    put16(out, palette.empty() ? 0 : spec.mapFirst);
    put16(out, int(palette.size()));
    out.append(char(palette.empty() ? 0 : 24));
    put16(out, 0);
    put16(out, 0);
    put16(out, image.width());
    put16(out, image.height());
    out.append(char(spec.depth));
    // The low bits hold the alpha count, so a top-down picture with 8 alpha bits gives 0x28.
    out.append(char(spec.alphaBits | (spec.rightToLeft ? 0x10 : 0) | (spec.topDown ? 0x20 : 0)));
    out.append("id!", 3);
    for (QRgb entry : palette)
        out.append(char(qBlue(entry))).append(char(qGreen(entry))).append(char(qRed(entry)));

    // One flat list in file order, without row marks, lets the run search below pass from one row
    // into the next. Bottom-up is the default: at height 5, row 0 takes y = 4.
    std::vector<QByteArray> stream;
    for (int row = 0; row < image.height(); ++row) {
        const int y = spec.topDown ? row : image.height() - 1 - row;
        for (int col = 0; col < image.width(); ++col) {
            const int x = spec.rightToLeft ? image.width() - 1 - col : col;
            stream.push_back(pixelBytes(image.pixel(x, y), spec, palette));
        }
    }
    if (spec.type < 9) {
        for (const QByteArray &p : stream)
            out.append(p);
    } else {
        size_t i = 0;
        while (i < stream.size()) {
            size_t run = 1;
            while (i + run < stream.size() && run < 128 && stream[i + run] == stream[i])
                ++run;
            if (run >= 2) {
                // A run stores its pixel once. The top bit marks it and the rest holds the length
                // minus one, so 4 equal pixels give 0x83 and the limit of 128 gives 0xff.
                out.append(char(0x80 | (run - 1))).append(stream[i]);
                i += run;
                continue;
            }
            // Pixel i starts no run, so it opens a raw packet, which grows until the next two
            // pixels are equal. In A B C C it takes A and B with control byte 0x01 and leaves the
            // run.
            size_t raw = 1;
            while (i + raw < stream.size() && raw < 128
                   && !(i + raw + 1 < stream.size() && stream[i + raw] == stream[i + raw + 1]))
                ++raw;
            out.append(char(raw - 1));
            for (size_t k = 0; k < raw; ++k)
                out.append(stream[i + k]);
            i += raw;
        }
    }
    if (spec.footer) {
        // The footer is 26 bytes: two empty 4-byte offsets and an 18-byte signature. The text has
        // 17 characters; the last byte is the literal's closing zero.
        out.append(8, '\0');
        out.append("TRUEVISION-XFILE.", 18);
    }
    return out;
}

// 7 x 5 of colours whose channels survive 5-bit storage (0, 132, 255), with
// runs of one colour across row ends and a half-transparent corner.
QImage colourPicture(bool withAlpha)
{
    const QRgb colours[] = {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(255, 255, 255),
                            qRgb(132, 132, 0), qRgb(0, 0, 0)};
    QImage image(7, 5, QImage::Format_ARGB32);
    for (int y = 0; y < 5; ++y) {
        // Stored bottom-up, row 3 ends in three pixels of colour 4 and row 2 begins with one,
        // which gives a run of 4 across the row end.
        for (int x = 0; x < 7; ++x)
            image.setPixel(x, y, colours[(x >= 5 ? y + 1 : (x + 2 * y)) % 6]);
    }
    // Only the alphas 0 and 255 occur, so the one-bit alpha of 16-bit storage gives them back
    // exactly.
    if (withAlpha) {
        image.setPixel(0, 0, qRgba(255, 0, 0, 0));
        image.setPixel(1, 0, qRgba(0, 255, 0, 255));
    }
    return image;
}

QImage greyPicture(bool withAlpha)
{
    QImage image(6, 4, QImage::Format_ARGB32);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            // The left half is 0, 40, 80 or 120 by row and the right half 200, so each opaque row
            // holds two runs of three.
            const int v = x < 3 ? 40 * y : 200;
            image.setPixel(x, y, qRgba(v, v, v, withAlpha && x == 0 ? 100 : 255));
        }
    }
    return image;
}

// Both as straight ARGB, so a colour under zero alpha still counts.
bool samePixels(const QImage &a, const QImage &b, QString *where)
{
    const QImage x = a.convertToFormat(QImage::Format_ARGB32);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32);
    if (x.size() != y.size()) {
        *where = QStringLiteral("size %1x%2").arg(x.width()).arg(x.height());
        return false;
    }
    for (int j = 0; j < x.height(); ++j) {
        for (int i = 0; i < x.width(); ++i) {
            const QRgb p = x.pixel(i, j), q = y.pixel(i, j);
            // Alpha must agree exactly. Where it is 0 the colour bits are not compared: 0x00ff0000
            // matches 0x00000000, while 0xffff0000 and 0xfffe0000 differ.
            const bool same = qAlpha(p) == qAlpha(q) && (qAlpha(p) == 0 || (p & 0xffffff) == (q & 0xffffff));
            if (!same) {
                *where = QStringLiteral("(%1, %2): %3, expected %4")
                             .arg(i)
                             .arg(j)
                             .arg(p, 8, 16, QLatin1Char('0'))
                             .arg(q, 8, 16, QLatin1Char('0'));
                return false;
            }
        }
    }
    return true;
}

} // namespace

class tst_TgaReader : public QObject
{
    Q_OBJECT

private slots:
    void variants_data();
    void variants();
    void refusals_data();
    void refusals();
    void importSaveAndReopen();
};

void tst_TgaReader::variants_data()
{
    QTest::addColumn<QImage>("picture");
    QTest::addColumn<QByteArray>("bytes");

    const QImage colour = colourPicture(false);
    const QImage alpha = colourPicture(true);
    const QImage grey = greyPicture(false);
    // The bytes are made from the picture in the same row, so that picture is also the expected
    // result of decoding.
    const auto row = [](const char *name, const QImage &picture, const TgaSpec &spec) {
        QTest::newRow(name) << picture << makeTga(picture, spec);
    };
    row("32-bit, top-left, no footer", alpha, {2, 32, true, false, 8});
    row("32-bit, top-left, footer", alpha, {2, 32, true, false, 8, true});
    row("32-bit, bottom-left", alpha, {2, 32, false, false, 8});
    row("24-bit run-length, bottom-left", colour, {10, 24});
    row("24-bit run-length, top-left", colour, {10, 24, true});
    row("32-bit run-length", alpha, {10, 32, false, false, 8});
    row("24-bit, right to left", colour, {2, 24, false, true});
    row("24-bit, footer (Qt's own reader)", colour, {2, 24, false, false, 0, true});
    row("16-bit with an alpha bit", alpha, {2, 16, true, false, 1});
    row("15-bit run-length", colour, {10, 15});
    row("8-bit grey", grey, {3, 8});
    row("8-bit grey run-length, top-left", grey, {11, 8, true});
    row("grey with alpha", greyPicture(true), {3, 16, false, false, 8});
    row("colour-mapped", colour, {1, 8, false, false, 0, false, 2});
    // Six colours counted from 300 give indices 300 to 305, which do not fit in one byte.
    row("colour-mapped run-length, 16-bit index", colour, {9, 16, true, false, 0, false, 300});

    // Writers that fill the alpha byte with zeros and declare no alpha bits
    // mean an opaque picture.
    TgaSpec undeclared{2, 32, true};
    // Zeroes alpha but keeps the colour bits, which survive because the format is not
    // premultiplied. The expected picture is the opaque original.
    QImage cleared = colour.copy();
    for (int y = 0; y < cleared.height(); ++y) {
        for (int x = 0; x < cleared.width(); ++x)
            cleared.setPixel(x, y, cleared.pixel(x, y) & 0xffffff);
    }
    QTest::newRow("32-bit, zero alpha undeclared") << colour << makeTga(cleared, undeclared);
}

void tst_TgaReader::variants()
{
    QFETCH(QImage, picture);
    QFETCH(QByteArray, bytes);

    QCOMPARE(ImageDecoder::probeBytes(bytes, false, QStringLiteral("tga")), picture.size());
    const DecodedImage decoded = ImageDecoder::decode(bytes, false, QStringLiteral("tga"));
    QVERIFY(!decoded.image.isNull());
    QString where;
    QVERIFY2(samePixels(decoded.image, picture, &where), qPrintable(where));

    // From a file, as an import reads it.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("picture.TGA"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    // Closing writes out buffered bytes before the path is opened again.
    file.close();
    QCOMPARE(ImageDecoder::probeFile(path).size, picture.size());
    QVERIFY2(samePixels(ImageDecoder::readFile(path, true), picture, &where), qPrintable(where));
}

void tst_TgaReader::refusals_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("headerReadable"); // the size can be probed

    const QImage colour = colourPicture(false);
    const QByteArray plain = makeTga(colour, {2, 24});
    const QByteArray encoded = makeTga(colour, {10, 24});
    const QByteArray mapped = makeTga(colour, {1, 8});

    // The header tells the full length: 18 + 3 + 7 * 5 * 3 = 126 bytes. With 121 the shortfall
    // shows without decoding a pixel, so the probe must fail too.
    QTest::newRow("uncompressed, cut short") << plain.left(plain.size() - 5) << false;
    // The last 4 bytes are one whole packet, the two green pixels that end row 0. The 33 of 35
    // pixels left come to light in unpacking, so the probe still succeeds.
    QTest::newRow("runs ending early") << encoded.left(encoded.size() - 4) << true;
    QByteArray badIndex = mapped;
    badIndex[badIndex.size() - 1] = char(200); // past the six map entries
    QTest::newRow("colour index outside the map") << badIndex << true;
    QByteArray badType = plain;
    badType[2] = char(4);
    QTest::newRow("unknown picture type") << badType << false;
    QByteArray badDepth = plain;
    badDepth[16] = char(12);
    QTest::newRow("unknown depth") << badDepth << false;
    QByteArray noWidth = plain;
    noWidth[12] = noWidth[13] = char(0);
    QTest::newRow("no width") << noWidth << false;
    // 65535 x 65535 promised by a few bytes: refused from the header alone,
    // before a picture of 16 GiB is allocated.
    QByteArray huge = encoded.left(22);
    // A packet covers at most 128 pixels, so this size needs over 33 million of them, while the 22
    // bytes hold the header, the id and a single control byte.
    huge[12] = huge[13] = huge[14] = huge[15] = char(0xff);
    QTest::newRow("huge run-length picture in a tiny file") << huge << false;
    QByteArray hugePlain = plain;
    hugePlain[12] = hugePlain[13] = hugePlain[14] = hugePlain[15] = char(0xff);
    QTest::newRow("huge uncompressed picture in a tiny file") << hugePlain << false;
    QTest::newRow("shorter than a header") << plain.left(10) << false;
}

void tst_TgaReader::refusals()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, headerReadable);

    // A QSize with a zero side still counts as valid, so for the row without width the probe must
    // return a negative size such as the default QSize(), not 0 x 5.
    QCOMPARE(TgaReader::probeData(bytes).isValid(), headerReadable);
    QVERIFY(TgaReader::readData(bytes).isNull());
    QVERIFY(ImageDecoder::decode(bytes, false, QStringLiteral("tga")).image.isNull());
}

// The two files that were refused before (a 32-bit top-left picture without
// a footer, as ImageMagick writes it, and a run-length 24-bit one) come onto
// the board through an import and come back from the saved board with the
// same pixels.
void tst_TgaReader::importSaveAndReopen()
{
    QTemporaryDir dir;
    const QImage alpha = colourPicture(true);
    const QImage colour = colourPicture(false);
    const std::pair<QString, QByteArray> files[] = {
        {QStringLiteral("top-left-32.tga"), makeTga(alpha, {2, 32, true, false, 8})},
        {QStringLiteral("rle-24.tga"), makeTga(colour, {10, 24})},
    };
    QList<QUrl> urls;
    QHash<QString, QImage> expected;
    for (const auto &[name, bytes] : files) {
        // The file object is destroyed at the end of each pass, which flushes and closes it before
        // importPaths() reads the file.
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        urls << QUrl::fromLocalFile(file.fileName());
        expected.insert(name, name.startsWith(QLatin1String("top")) ? alpha : colour);
    }

    ImageCanvas canvas;
    canvas.importPaths(urls, QPointF(0, 0));
    QHash<QUuid, QString> names;
    // Runs straight after the import, so the items must be in the scene when importPaths()
    // returns. Keying by uuid avoids relying on item order.
    for (QGraphicsItem *graphicsItem : canvas.scene()->items()) {
        if (auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem))
            names.insert(item->uuid, QFileInfo(item->sourcePath).fileName());
    }
    QCOMPARE(names.size(), 2);
    const QString board = dir.filePath(QStringLiteral("board.tvx"));
    TvxFormat::SaveError error;
    QVERIFY2(TvxFormat::save(board, &canvas, {}, &error), qPrintable(error.message));

    ImageCanvas reopened;
    QVERIFY(TvxFormat::load(board, &reopened, {}));
    int checked = 0;
    for (QGraphicsItem *graphicsItem : reopened.scene()->items()) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(graphicsItem);
        if (!item)
            continue;
        // value() gives an empty string for an unknown uuid, so this also checks that ids survive
        // the save.
        const QString name = names.value(item->uuid);
        QVERIFY2(!name.isEmpty(), "an item the import did not make");
        QString where;
        QVERIFY2(samePixels(item->mipImage(0), expected.value(name), &where), qPrintable(name + QLatin1Char(' ') + where));
        ++checked;
    }
    // Without this count an empty reopened board would pass, as the loop would compare nothing.
    QCOMPARE(checked, 2);
}

TAVOLIX_TEST_MAIN(tst_TgaReader)
#include "tst_tgareader.moc"
