// Splitting pictures into parts: connectivity, thresholds, shapes that defeat
// simple scans (a spiral, nested rings), rectangle merging, the background
// colour search, and the order of the results.
#include "common/testmain.h"

#include "common/separationreference.h"

#include "edit/imageseparator.h"

#include <QPainter>
#include <QRandomGenerator>

namespace {

using Parts = std::vector<ImageSeparator::SeparatedImage>;

// A transparent picture drawn from rows of text: '#' an opaque pixel, '.'
// transparent, digits an alpha of that digit.
QImage fromRows(const QStringList &rows)
{
    // The width comes from the first row alone, so the list must not be empty and no later row may
    // be longer than the first. A shorter row simply leaves its tail transparent.
    QImage image(int(rows.front().size()), int(rows.size()), QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    for (int y = 0; y < rows.size(); ++y) {
        for (int x = 0; x < rows[y].size(); ++x) {
            const QChar c = rows[y][x];
            // A digit is the alpha value itself out of 255, so '8' and '9' lie directly on either
            // side of a threshold of 8. Any character that is neither '#' nor a digit keeps the
            // transparent fill.
            if (c == QLatin1Char('#'))
                image.setPixelColor(x, y, QColor(200, 50, 50, 255));
            else if (c.isDigit())
                image.setPixelColor(x, y, QColor(0, 0, 0, c.digitValue()));
        }
    }
    return image;
}

// A square spiral of one-pixel walls: one part however long its path.
QImage spiral(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    int left = 0, top = 0, right = side - 1, bottom = side - 1;
    const QColor ink(Qt::black);
    // Each pass draws one turn clockwise from the top wall and then shrinks the square by two
    // pixels on every side. With side 61 the last pass has left == right == 30 and draws a single
    // pixel; the next bounds, 32 and 28, end the loop.
    while (left <= right && top <= bottom) {
        for (int x = left; x <= right; ++x)
            image.setPixelColor(x, top, ink);
        for (int y = top; y <= bottom; ++y)
            image.setPixelColor(right, y, ink);
        if (top + 2 <= bottom)
            for (int x = left; x <= right; ++x)
                image.setPixelColor(x, bottom, ink);
        // The left wall begins two rows below the top wall, which leaves one empty pixel at (left,
        // top + 1). For the first turn of a 61 pixel spiral that is (0, 1). Without the opening
        // the turn would close into a ring.
        if (left + 2 <= right && top + 4 <= bottom)
            for (int y = top + 2; y <= bottom; ++y)
                image.setPixelColor(left, y, ink);
        // The gap between turns keeps the walls apart; the next turn starts
        // where this one's left wall ends.
        left += 2;
        top += 2;
        right -= 2;
        bottom -= 2;
        // This one pixel is the only link between two turns. After the first turn it is (1, 2),
        // between the left wall's upper end at (0, 2) and the next top wall starting at (2, 2).
        // Without it every turn would count as a part of its own.
        if (left <= right)
            image.setPixelColor(left - 1, top, ink);
    }
    return image;
}

// Concentric square rings, two pixels apart (an odd count ends in a solid
// centre): every ring is its own part and each ring's rectangle holds all the
// inner ones.
QImage rings(int count)
{
    // Each square is 4 pixels smaller than the one around it, and the innermost comes out 3 x 3.
    // For a count of 5 the sides are 19, 15, 11, 7 and 3.
    const int side = count * 4 - 1;
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Source mode lets a transparent fill replace what is already there. With the default
    // blending, filling with transparent would leave the blue untouched and the squares would
    // never become rings.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < count; ++i) {
        // Even squares are painted and odd ones cleared, so a count of 5 gives three parts, at
        // offsets 0, 4 and 8 on both axes.
        const QRect square(i * 2, i * 2, side - i * 4, side - i * 4);
        painter.fillRect(square, i % 2 == 0 ? QColor(Qt::blue) : QColor(Qt::transparent));
    }
    painter.end();
    return image;
}

// Blobs of random colours, sizes and shapes (antialiased ellipses give soft
// fringes) on a transparent sheet, some overlapping, some at the edges.
QImage sheet(QSize size, int count, quint32 seed)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    // A fixed seed repeats the same draws, so a failing sheet can be produced again, and two calls
    // with the same arguments give the same picture.
    QRandomGenerator random(seed);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < count; ++i) {
        // The upper bound is exclusive: a width of 40 gives blobs 3 to 12 pixels wide. Both sides
        // of the sheet must be at least 4 pixels, or the range handed to the generator would be
        // empty.
        const int w = 3 + random.bounded(size.width() / 4);
        const int h = 3 + random.bounded(size.height() / 4);
        // Every fifth blob is half transparent, so the alpha search meets partly transparent
        // interiors as well as soft edges, and on a ground these blobs mix with its colour.
        painter.setBrush(QColor::fromHsv(random.bounded(360), 200, 220, i % 5 == 0 ? 120 : 255));
        // Shifting by a quarter of the blob's size lets it start left of or above the sheet, and a
        // start near the far edge lets it run out there, so some blobs are clipped by the border.
        const QRect r(random.bounded(size.width()) - w / 4, random.bounded(size.height()) - h / 4, w, h);
        if (i % 2)
            painter.drawEllipse(r);
        else
            painter.drawRect(r);
    }
    return image;
}

// The sheet flattened onto an opaque ground, in a format with or without
// an alpha channel.
QImage onGround(const QImage &sheet, QColor ground, QImage::Format format)
{
    QImage image(sheet.size(), format);
    image.fill(ground);
    // The temporary painter lives until the end of this statement, so drawing is finished before
    // the image is returned.
    QPainter(&image).drawImage(0, 0, sheet);
    return image;
}

// Photographs on a slightly noisy backdrop: the border holds more colours
// than five buckets, and holes of backdrop colour inside the photographs.
QImage noisyBackdrop()
{
    QImage image(90, 70, QImage::Format_RGB32);
    QRandomGenerator random(7);
    // Red and green fall in 230 to 255 and blue in 225 to 255, so the ground is a range of
    // near-white colours with no single exact value to search for.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgb(230 + random.bounded(26), 230 + random.bounded(26), 225 + random.bounded(31)));
    QPainter painter(&image);
    painter.fillRect(5, 5, 30, 25, QColor(20, 80, 160));
    // The grey 240 lies within the range of the noise, so this square looks like backdrop although
    // the photograph encloses it on all sides.
    painter.fillRect(15, 12, 6, 6, QColor(240, 240, 240));
    // This photograph starts at y 0 and therefore puts its own colour on the picture's border,
    // where the backdrop would otherwise be the only colour.
    painter.fillRect(50, 0, 25, 40, QColor(160, 60, 20));
    painter.fillRect(10, 45, 70, 20, QColor(30, 140, 60));
    painter.fillRect(34, 20, 2, 30, QColor(90, 90, 90)); // joins two photographs
    return image;
}

// Fills the pixels whose x + y is even. They touch only at their corners, so each is a part of its
// own: a side of 64 gives 2048 one-pixel parts, a heavy case for labelling, and all of them fall
// away as soon as the minimum is above one pixel.
QImage checkerboard(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    for (int y = 0; y < side; ++y)
        for (int x = (y % 2); x < side; x += 2)
            image.setPixelColor(x, y, QColor(10 * (x % 20), 5 * (y % 40), 90));
    return image;
}

// The checks leave only this helper when they fail, not the test that called it. A caller with
// more work to do has to ask QTest::currentTestFailed() afterwards, as
// matchesThePixelByPixelSeparation() does.
void compareParts(const Parts &actual, const Parts &expected)
{
    // The counts are compared first because the loop indexes both lists with the same i.
    QCOMPARE(actual.size(), expected.size());
    for (size_t i = 0; i < actual.size(); ++i) {
        QCOMPARE(actual[i].offset, expected[i].offset);
        QCOMPARE(actual[i].image.format(), QImage::Format_RGBA8888);
        QCOMPARE(actual[i].image.size(), expected[i].image.size());
        // Comparing with == inside QVERIFY2 lets the message name the failing part, which a plain
        // image comparison would not do.
        QVERIFY2(actual[i].image == expected[i].image, qPrintable(QStringLiteral("part %1 differs").arg(i)));
    }
}

// Reduces the parts to their positions, so that one comparison checks the number of parts, where
// each lies and their order.
QList<QPoint> offsets(const Parts &parts)
{
    QList<QPoint> out;
    for (const auto &part : parts)
        out << part.offset;
    return out;
}

} // namespace

class tst_ImageSeparator final : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test pairs a slot with the one of the same name ending in _data and runs it once for
    // every row that slot adds. Renaming one of them means renaming both.
    void separateCounts_data();
    void separateCounts();
    void partsKeepOnlyTheirOwnPixels();
    void resultsInReadingOrder();
    void spiralIsOnePart();
    void concentricRingsAreSeparateParts();
    void mergeRects_data();
    void mergeRects();
    void mergedImageShowsEverythingInside();
    void colourSeparationFindsPhotosOnWhite();
    void colourSeparationLeavesUnsplittable();
    void labelsFromAnotherSearchGiveTheSameParts();
    void refusesPicturesOverTheLabelRange();
    void matchesThePixelByPixelSeparation_data();
    void matchesThePixelByPixelSeparation();
    void cancelledWorkGivesNothing();
};

void tst_ImageSeparator::separateCounts_data()
{
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<int>("minPixels");
    QTest::addColumn<int>("parts");

    // Pixels (1, 1) and (2, 2) meet only at a corner. The next row adds (2, 1), which shares an
    // edge with each block and so joins them.
    QTest::newRow("corner touch is two parts") << QStringList{"##..", "##..", "..##", "..##"} << 0 << 1 << 2;
    QTest::newRow("edge touch is one part") << QStringList{"##..", "###.", "..##", "..##"} << 0 << 1 << 1;
    QTest::newRow("alpha 1 counts at threshold 0") << QStringList{"#1#"} << 0 << 1 << 1;
    // A pixel counts only when its alpha is greater than the threshold, so 8 at threshold 8 splits
    // the row in two while 9 in the next case bridges it.
    QTest::newRow("alpha 8 is background at threshold 8") << QStringList{"#8#"} << 8 << 1 << 2;
    QTest::newRow("alpha 9 joins at threshold 8") << QStringList{"#9#"} << 8 << 1 << 1;
    // The 3 x 3 block has nine pixels and the speck at (4, 0) has one, which is below the minimum
    // of four.
    QTest::newRow("small specks vanish") << QStringList{"###.#", "###..", "###.."} << 0 << 4 << 1;
    QTest::newRow("empty picture") << QStringList{"...."} << 0 << 1 << 0;
    QTest::newRow("single column") << QStringList{"#", ".", "#", "#"} << 0 << 1 << 2;
}

void tst_ImageSeparator::separateCounts()
{
    QFETCH(QStringList, rows);
    QFETCH(int, threshold);
    QFETCH(int, minPixels);
    QFETCH(int, parts);
    QCOMPARE(int(ImageSeparator::separate(fromRows(rows), threshold, minPixels).size()), parts);
}

void tst_ImageSeparator::partsKeepOnlyTheirOwnPixels()
{
    // The L reaches into the dot's rectangle and the other way round.
    const QImage image = fromRows({"#....", "#..#.", "#....", "####."});
    // The L fills a 4 x 4 rectangle that contains the dot at (3, 1). Cutting by rectangle alone
    // would carry the dot into the L's image.
    const Parts parts = ImageSeparator::separate(image, 0, 1);
    QCOMPARE(int(parts.size()), 2);
    QCOMPARE(parts[0].offset, QPoint(0, 0));
    QCOMPARE(parts[0].image.size(), QSize(4, 4));
    QCOMPARE(parts[0].image.format(), QImage::Format_RGBA8888);
    QCOMPARE(parts[0].image.pixelColor(3, 1).alpha(), 0); // the dot is not in the L's image
    QCOMPARE(parts[0].image.pixelColor(0, 0), image.pixelColor(0, 0));
    QCOMPARE(parts[1].offset, QPoint(3, 1));
    QCOMPARE(parts[1].image.size(), QSize(1, 1));
}

void tst_ImageSeparator::resultsInReadingOrder()
{
    // The part starting higher comes first even though it lies to the right.
    const Parts parts = ImageSeparator::separate(fromRows({"....##", "##..##", "##....", "......", ".##..."}), 0, 1);
    // Sorting by left edge would put the part at (0, 1) first. The top edge decides, and the last
    // part is the one that starts at row 4.
    QCOMPARE(offsets(parts), (QList<QPoint>{{4, 0}, {0, 1}, {1, 4}}));
}

void tst_ImageSeparator::spiralIsOnePart()
{
    const QImage image = spiral(61);
    const Parts parts = ImageSeparator::separate(image, 0, 1);
    QCOMPARE(int(parts.size()), 1);
    // The full size matters as well as the count: it shows that the part reaches from the
    // outermost wall to every side of the picture.
    QCOMPARE(parts[0].image.size(), image.size());
}

void tst_ImageSeparator::concentricRingsAreSeparateParts()
{
    const QImage image = rings(5); // two rings around a solid centre
    const Parts parts = ImageSeparator::separate(image, 0, 1);
    QCOMPARE(int(parts.size()), 3);
    QCOMPARE(offsets(parts), (QList<QPoint>{{0, 0}, {4, 4}, {8, 8}}));
    // The outer ring's image is hollow: the inner rings stay out of it.
    const QPoint centre(image.width() / 2, image.height() / 2);
    // The centre of the 19 x 19 picture is (9, 9). It is covered by the innermost square, yet the
    // outer ring's image, which spans the same area, must be transparent there.
    QCOMPARE(parts[0].image.pixelColor(centre).alpha(), 0);
    // Part images use their own coordinates, so the offset is subtracted: (9, 9) minus (8, 8) is
    // (1, 1), the middle of the 3 x 3 centre.
    QVERIFY(parts[2].image.pixelColor(centre - parts[2].offset).alpha() > 0);
    // Rectangles nested in each other merge into one whole picture.
    QCOMPARE(int(ImageSeparator::mergeToRects(image, parts).size()), 1);
}

void tst_ImageSeparator::mergeRects_data()
{
    QTest::addColumn<QList<QRect>>("rects");
    QTest::addColumn<QList<QRect>>("expected");
    // The first rectangle covers x 0 to 3 and the second x 4 to 7. They are neighbours without a
    // shared pixel, and only shared pixels cause a merge.
    QTest::newRow("edge touch stays two")
        << QList<QRect>{{0, 0, 4, 4}, {4, 0, 4, 4}} << QList<QRect>{{0, 0, 4, 4}, {4, 0, 4, 4}};
    // Both rectangles contain the pixel (3, 3). Their union runs from 0 to 6 on both axes, hence 7
    // x 7.
    QTest::newRow("one pixel overlap merges") << QList<QRect>{{0, 0, 4, 4}, {3, 3, 4, 4}} << QList<QRect>{{0, 0, 7, 7}};
    // The first two unite into a rectangle that then reaches the third.
    QTest::newRow("merged rectangle absorbs a third")
        << QList<QRect>{{0, 0, 4, 4}, {6, 5, 3, 3}, {3, 3, 4, 4}} << QList<QRect>{{0, 0, 9, 8}};
    QTest::newRow("sorted by top then left") << QList<QRect>{{9, 5, 2, 2}, {0, 5, 2, 2}, {20, 0, 2, 2}}
                                             << QList<QRect>{{20, 0, 2, 2}, {0, 5, 2, 2}, {9, 5, 2, 2}};
}

void tst_ImageSeparator::mergeRects()
{
    QFETCH(QList<QRect>, rects);
    QFETCH(QList<QRect>, expected);
    // Merging has to go on until nothing overlaps, not stop after one pass over the pairs. In the
    // row with three rectangles the middle one misses the first but meets the last at (6, 5), so
    // the union spans x 0 to 8 and y 0 to 7, which is 9 x 8.
    const std::vector<QRect> merged = ImageSeparator::mergeRects({rects.begin(), rects.end()});
    QCOMPARE(QList<QRect>(merged.begin(), merged.end()), expected);
}

void tst_ImageSeparator::mergedImageShowsEverythingInside()
{
    // The two shapes are separate parts, but their rectangles, 0 to 2 and 2 to 3 on both axes,
    // share the pixel (2, 2), which is enough for a merge into 4 x 4.
    const QImage image = fromRows({"###..", "#....", "#.##.", "..#.."});
    const Parts parts = ImageSeparator::separate(image, 0, 1);
    QCOMPARE(int(parts.size()), 2);
    const Parts merged = ImageSeparator::mergeToRects(image, parts);
    QCOMPARE(int(merged.size()), 1);
    // A merged image is taken from the source picture and holds the pixels of both parts, unlike
    // the images from separate(), which blank out their neighbours.
    QCOMPARE(merged[0].image, image.copy(0, 0, 4, 4));
}

void tst_ImageSeparator::colourSeparationFindsPhotosOnWhite()
{
    QImage image(60, 40, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(5, 5, 20, 20, QColor(30, 90, 160));
    painter.fillRect(12, 12, 6, 6, Qt::white); // white enclosed by a photo stays
    painter.fillRect(35, 8, 18, 25, QColor(160, 60, 20));
    painter.end();
    // Without an alpha channel every pixel is opaque, so the search by alpha sees one part that
    // fills the picture. The search by colour is the one that has to tell the photographs from the
    // ground.
    QCOMPARE(int(ImageSeparator::separate(image, 0, 4).size()), 1);
    const Parts parts = ImageSeparator::separateByColor(image, 15, 4);
    QCOMPARE(offsets(parts), (QList<QPoint>{{5, 5}, {35, 8}}));
    // Local (9, 9) is (14, 14) in the picture, inside the white square. It has the ground's colour
    // but is not connected to the ground, so it has to stay opaque.
    QCOMPARE(parts[0].image.pixelColor(9, 9).alpha(), 255);
    QCOMPARE(parts[0].image.size(), QSize(20, 20));
}

void tst_ImageSeparator::colourSeparationLeavesUnsplittable()
{
    QImage image(30, 30, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter(&image).fillRect(10, 10, 10, 10, Qt::black);
    // One object on white is one part: nothing to split.
    QVERIFY(ImageSeparator::separateByColor(image, 15, 4).empty());
    // The channels advance by different strides, so neighbouring pixels differ strongly. Using a
    // formula instead of a generator keeps the picture the same on every run.
    QImage noise(16, 16, QImage::Format_RGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            noise.setPixel(x, y, qRgb((x * 97 + y * 31) % 256, (x * 13 + y * 71) % 256, (x * 53) % 256));
    QVERIFY(ImageSeparator::separateByColor(noise, 15, 4).empty());
    QVERIFY(ImageSeparator::separateByColor(QImage(), 15, 4).empty());
}

void tst_ImageSeparator::labelsFromAnotherSearchGiveTheSameParts()
{
    // Any key per component will do: here each pixel points to the last pixel
    // of its component instead of a root the union-find chose.
    const QImage image = fromRows({"##..#", "....#", "###.#"});
    const ImageSeparator::Labelling own = ImageSeparator::label(image, 0, 1);
    const std::vector<quint32> ownLabels = ImageSeparator::pixelLabels(own);
    std::vector<quint32> other = ownLabels;
    QHash<quint32, quint32> remap;
    // The pixels are visited in ascending order and each overwrites the entry of its component, so
    // the last index remains. With rows of five pixels the three components end up with the keys
    // 1, 14 and 12.
    for (size_t i = 0; i < other.size(); ++i)
        if (other[i] != ImageSeparator::kBackground)
            remap[ownLabels[i]] = quint32(i);
    for (quint32 &key : other)
        if (key != ImageSeparator::kBackground)
            key = remap.value(key);
    const Parts a = ImageSeparator::cut(own);
    // Width, height and minimum repeat the values behind the first labelling, so the keys are the
    // only difference between the two calls.
    const Parts b = ImageSeparator::extractFromLabels(own.image, other.data(), 5, 3, 1);
    QCOMPARE(int(b.size()), int(a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        QCOMPARE(b[i].offset, a[i].offset);
        QCOMPARE(b[i].image, a[i].image);
    }
}

void tst_ImageSeparator::refusesPicturesOverTheLabelRange()
{
    // 46340 squared is 2,147,395,600, just under 2^31, while 65536 x 32768 is exactly 2^31 and is
    // refused. Only sizes are passed, so the limit is tested without allocating such pictures.
    QVERIFY(ImageSeparator::canLabel(QSize(46340, 46340)));
    QVERIFY(!ImageSeparator::canLabel(QSize(65536, 32768)));
    QVERIFY(!ImageSeparator::canLabel(QSize(0, 10)));
}

void tst_ImageSeparator::matchesThePixelByPixelSeparation_data()
{
    QTest::addColumn<QImage>("image");
    // All variants on a ground start from this one sheet, so they differ only in the ground colour
    // and the pixel format.
    const QImage transparent = sheet({700, 500}, 60, 24);
    QTest::newRow("transparent sheet") << transparent;
    QTest::newRow("sheet on white, no alpha channel") << onGround(transparent, Qt::white, QImage::Format_RGB32);
    QTest::newRow("sheet on white, opaque alpha") << onGround(transparent, Qt::white, QImage::Format_RGBA8888);
    QTest::newRow("sheet on dark grey, premultiplied")
        << onGround(transparent, QColor(40, 40, 40), QImage::Format_ARGB32_Premultiplied);
    QTest::newRow("noisy backdrop") << noisyBackdrop();
    // A part larger than one piece of the cutting work, with dots inside its
    // rectangle and a hole.
    QImage large(900, 420, QImage::Format_RGBA8888);
    large.fill(Qt::transparent);
    {
        // The inner block ends the painter before the picture is handed to the data table.
        QPainter painter(&large);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(QColor(200, 120, 40));
        painter.drawEllipse(10, 10, 880, 400);
        painter.setCompositionMode(QPainter::CompositionMode_Clear);
        painter.drawEllipse(300, 100, 300, 200);
        // The mode has to go back from Clear, or the blue dot would be erased instead of painted.
        // The dot sits in the middle of the hole, so it is a separate part within the large part's
        // rectangle.
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        painter.fillRect(440, 190, 20, 20, Qt::blue);
        painter.fillRect(2, 2, 5, 5, Qt::red);
    }
    QTest::newRow("large part") << large;
    QTest::newRow("small sheet") << sheet({40, 30}, 12, 3);
    QTest::newRow("spiral") << spiral(61);
    QTest::newRow("rings") << rings(9);
    QTest::newRow("rings on white") << onGround(rings(9), Qt::white, QImage::Format_RGB32);
    QTest::newRow("checkerboard") << checkerboard(64);
    QTest::newRow("one pixel") << fromRows({"#"});
    // The runs are 2, 1, 3 and 4 pixels long, so a minimum of 1 keeps four parts and a minimum of
    // 4 keeps only the last.
    QTest::newRow("one row") << fromRows({"##.#.###..####"});
    QTest::newRow("one column") << fromRows({"#", "#", ".", "#", "#", "#", "#"});
    QTest::newRow("all transparent") << fromRows({"....", "...."});
    // At threshold 0 the bottom row ties everything into one part of 17 pixels. At threshold 8
    // that row drops out and the rest falls into pieces of 2, 5 and 1 pixels, all below the
    // minimum of 16 used with it.
    QTest::newRow("faint pixels") << fromRows({"#8#9#..", "#1#.#.#", "7777777"});
    QImage solid(50, 40, QImage::Format_RGB32);
    solid.fill(QColor(120, 30, 30));
    QTest::newRow("one colour") << solid;
}

void tst_ImageSeparator::matchesThePixelByPixelSeparation()
{
    QFETCH(QImage, image);
    // The pairs cover a threshold of zero, a higher threshold with a larger minimum, and a minimum
    // of one, where even single pixels must agree with the reference.
    for (const auto &[threshold, minPixels] : {std::pair{0, 4}, std::pair{8, 16}, std::pair{0, 1}}) {
        compareParts(ImageSeparator::separate(image, threshold, minPixels),
                     SeparationReference::separate(image, threshold, minPixels));
        // A failed check in compareParts() returns only from the helper, so the test stops here
        // and adds which pair of settings was at fault.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(
                QStringLiteral("separate at threshold %1, at least %2 pixels").arg(threshold).arg(minPixels)));
    }
    compareParts(ImageSeparator::separateByColor(image, 15, 4), SeparationReference::separateByColor(image, 15, 4));
    if (QTest::currentTestFailed())
        QFAIL("separateByColor");
    compareParts(ImageSeparator::cut(ImageSeparator::labelForSeparation(image, 4, 15)),
                 SeparationReference::plainSplit(image));
    if (QTest::currentTestFailed())
        QFAIL("labelForSeparation");
    // Every labelling also gives the same parts from one label per pixel.
    const ImageSeparator::Labelling labelling = ImageSeparator::label(image, 0, 4);
    const std::vector<quint32> labels = ImageSeparator::pixelLabels(labelling);
    if (!labels.empty())
        compareParts(
            ImageSeparator::extractFromLabels(labelling.image, labels.data(), image.width(), image.height(), 4),
            ImageSeparator::cut(labelling));
}

void tst_ImageSeparator::cancelledWorkGivesNothing()
{
    const QImage image = onGround(sheet({300, 200}, 20, 5), Qt::white, QImage::Format_RGB32);
    // The flag is set before any work starts, so each call that receives it meets the request at
    // once and the result does not depend on timing.
    ImageSeparator::CancelFlag cancel{true};
    QVERIFY(ImageSeparator::labelForSeparation(image, 4, 15, &cancel).components.empty());
    QVERIFY(ImageSeparator::label(sheet({300, 200}, 20, 5), 0, 4, &cancel).components.empty());
    const ImageSeparator::Labelling whole = ImageSeparator::labelForSeparation(image, 4, 15);
    // The same picture without the flag does give several components. This shows that the empty
    // results come from cancelling, and it gives cut() something real to abandon.
    QVERIFY(whole.components.size() > 1);
    QVERIFY(ImageSeparator::cut(whole, &cancel).empty());
}

// The test class is declared in this source file, so the code moc generates for it has to be
// included at the end, after the class is complete.
TAVOLIX_TEST_MAIN(tst_ImageSeparator)
#include "tst_imageseparator.moc"
