// Background removal: the flood by per-channel tolerance (4-connected,
// alpha ignored), the outline of merged unit edges, the click on several
// targets from one displayed pixel with their flips, which selections the
// tool takes, the setting and its dialog, and the reduced-level preview.
#include "common/testmain.h"

#include "edit/bgremovecontroller.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/jumpslider.h"
#include "text/movabletextitem.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsScene>
#include <QPainter>
#include <QRandomGenerator>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>
#include <QtEndian>

#include <algorithm>
#include <deque>
#include <tuple>

// Checks a background remover from three sides: its static functions on small pictures drawn from
// characters or random greys, its target handling on pictures selected in a scene, and its stored
// tolerance with the dialog that edits it. Floods and outlines are held against rows written by
// hand or against slow reference versions in the unnamed namespace. The slots ending in _data
// supply the rows that the slot of the same name fetches. The tests share nothing but the stored
// tolerance, which init() removes before each of them, so they can run alone or in any order.
class tst_BgRemoveController final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void flood_data();
    void flood();
    void floodMatchesAPixelByPixelFill();
    void outlineOfOnePixel();
    void outlineMatchesSortedMergedEdges();
    void seedOutsideThePicture();
    void removalKeepsColourAndGivesRgba();
    void clickOnSeveralTargets_data();
    void clickOnSeveralTargets();
    void activation_data();
    void activation();
    void pointJustBesideCountsAsHit();
    void toleranceSettingAndDialog();
    void previewOnAReducedLevel();
    void previewRepaintsOnlyANewRegion();
};

namespace {

// Rows of characters: '.' background (10, 10, 10), 'n' near background
// (30, 30, 30), 't' transparent background, '#' red.
QImage picture(const QStringList &rows)
{
    // The first row sets the width, so the list must not be empty and no later row may be shorter.
    // RGBA8888 is not premultiplied, which lets a fully transparent pixel keep its colour; in a
    // premultiplied format 't' would turn black and no longer match '.'.
    QImage image(int(rows.front().size()), int(rows.size()), QImage::Format_RGBA8888);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            QColor colour;
            switch (rows[y][x].toLatin1()) {
            case '.':
                colour = QColor(10, 10, 10);
                break;
            case 'n':
                // This is 20 away from '.' in each channel, so a tolerance of 19 leaves it out and
                // 20 takes it in.
                colour = QColor(30, 30, 30);
                break;
            case 't':
                colour = QColor(10, 10, 10, 0);
                break;
            default:
                colour = QColor(220, 0, 0);
                break;
            }
            image.setPixelColor(x, y, colour);
        }
    }
    return image;
}

// Cuts the flat, row-by-row mask into strings, so that an expected mask can be written like the
// picture it belongs to. The mask's size must be a multiple of w: 20 entries at width 5 give four
// rows.
QStringList maskRows(const std::vector<bool> &mask, int w)
{
    QStringList rows;
    for (size_t i = 0; i < mask.size(); i += size_t(w)) {
        QString row;
        for (int x = 0; x < w; ++x)
            row += mask[i + size_t(x)] ? QLatin1Char('x') : QLatin1Char('-');
        rows << row;
    }
    return rows;
}

// The fill as the simplest queue of pixels does it.
std::vector<bool> referenceFlood(const QImage &image, int sx, int sy, int tolerance)
{
    // The seed must lie inside the picture here; nothing below checks it before it is used as an
    // index.
    const int w = image.width(), h = image.height();
    // A pixel is marked in queued when it enters the queue, even if its colour is refused later.
    // It therefore enters at most once, and the loop ends after at most w * h turns.
    std::vector<bool> mask(size_t(w * h)), queued(size_t(w * h));
    // Each pixel is compared with the seed and not with the neighbour it was reached from, so a
    // slow gradient does not creep on: from grey 0 with tolerance 20, a run of 0, 20, 40 stops
    // before 40.
    const QColor seed = image.pixelColor(sx, sy);
    std::deque<int> queue{sy * w + sx};
    queued[size_t(sy * w + sx)] = true;
    while (!queue.empty()) {
        const int i = queue.front();
        queue.pop_front();
        const int x = i % w, y = i / w;
        const QColor c = image.pixelColor(x, y);
        // The bound is inclusive and each channel has to keep it alone; alpha takes no part. A
        // refused pixel adds no neighbours, which is what makes it a wall.
        if (std::abs(c.red() - seed.red()) > tolerance || std::abs(c.green() - seed.green()) > tolerance
            || std::abs(c.blue() - seed.blue()) > tolerance)
            continue;
        mask[size_t(i)] = true;
        // Only the four side neighbours are tried. Adding the diagonals would let the fill slip
        // through a wall that is one pixel thick and slanted.
        for (const auto &[nx, ny] :
             {std::pair{x - 1, y}, std::pair{x + 1, y}, std::pair{x, y - 1}, std::pair{x, y + 1}}) {
            // The bounds come before the lookup: for nx = -1 the index ny * w + nx would name the
            // last pixel of the row above.
            if (nx < 0 || ny < 0 || nx >= w || ny >= h || queued[size_t(ny * w + nx)])
                continue;
            queued[size_t(ny * w + nx)] = true;
            queue.push_back(ny * w + nx);
        }
    }
    return mask;
}

// Unit edges collected, sorted and merged one by one.
std::vector<QLineF> referenceOutline(const std::vector<bool> &mask, int w, int h)
{
    // Everything outside the picture counts as not filled, so a region that touches the picture's
    // border gets an outline there too.
    const auto at = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && mask[size_t(y * w + x)]; };
    // The coordinate of the line comes first and the position along it second. Sorting such pairs
    // puts the edges of one line next to each other in running order, which the merge below
    // depends on.
    std::vector<std::pair<int, int>> hEdges, vEdges; // (y, x) and (x, y)
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            if (!at(x, y))
                continue;
            // A side becomes an edge only where one of its two pixels is filled and the other is
            // not, so no edge is collected twice. A lone pixel at (1, 1) gives (1, 1) and (2, 1)
            // in both lists.
            if (!at(x, y - 1))
                hEdges.push_back({y, x});
            if (!at(x, y + 1))
                hEdges.push_back({y + 1, x});
            if (!at(x - 1, y))
                vEdges.push_back({x, y});
            if (!at(x + 1, y))
                vEdges.push_back({x + 1, y});
        }
    }
    // The scan collects the top and bottom edges of a pixel together: two pixels side by side at
    // the origin give (0, 0), (1, 0), (0, 1), (1, 1). Only after sorting do (0, 0) and (0, 1)
    // stand together and merge.
    std::sort(hEdges.begin(), hEdges.end());
    std::sort(vEdges.begin(), vEdges.end());
    std::vector<QLineF> lines;
    // Takes one run per turn: j moves on while the next edge is on the same line and starts
    // exactly one further. A gap or a new line ends the run, and the next one starts at j.
    for (size_t i = 0; i < hEdges.size();) {
        size_t j = i + 1;
        while (j < hEdges.size() && hEdges[j].first == hEdges[i].first && hEdges[j].second == hEdges[j - 1].second + 1)
            ++j;
        lines.emplace_back(hEdges[i].second, hEdges[i].first, hEdges[j - 1].second + 1, hEdges[i].first);
        i = j;
    }
    // The vertical lines follow all the horizontal ones. The tests compare the vectors element by
    // element, so this order is part of what the outline has to match.
    for (size_t i = 0; i < vEdges.size();) {
        size_t j = i + 1;
        while (j < vEdges.size() && vEdges[j].first == vEdges[i].first && vEdges[j].second == vEdges[j - 1].second + 1)
            ++j;
        lines.emplace_back(vEdges[i].first, vEdges[i].second, vEdges[i].first, vEdges[j - 1].second + 1);
        i = j;
    }
    return lines;
}

QImage randomPicture(QRandomGenerator &random, int w, int h)
{
    // Few grey levels, so that regions of every shape appear.
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The greys are 0, 20, 40 and 60, with blue up to 2 higher. Neighbours of one grey can
            // thus still differ at tolerance 0 or 1, and 20 against 42 in blue fails at tolerance
            // 20 although red and green pass.
            const int v = random.bounded(4) * 20;
            image.setPixelColor(x, y, QColor(v, v, v + random.bounded(3)));
        }
    }
    return image;
}

// The scene owns the item, so the pointer is good for as long as the scene lives.
MovableImageItem *selectedPicture(QGraphicsScene &scene, const QImage &image)
{
    auto *item = new MovableImageItem(image);
    scene.addItem(item);
    // The flag has to be set first: Qt ignores setSelected(true) on an item that is not
    // selectable.
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    item->setSelected(true);
    return item;
}

} // namespace

// Qt Test calls this before each test function and again before each data row. Without it the
// check for the default tolerance would see whatever an earlier run had stored.
void tst_BgRemoveController::init()
{
    QSettings().remove(QStringLiteral("bgRemoveTolerance"));
}

void tst_BgRemoveController::flood_data()
{
    QTest::addColumn<QStringList>("pixels");
    QTest::addColumn<QPoint>("seed");
    QTest::addColumn<int>("tolerance");
    QTest::addColumn<QStringList>("expected");
    const QStringList box = {"....#", "..n.#", "#####", "....."};
    // The near pixel at (2, 1) is left out, yet (3, 1) beside it is filled, because it is reached
    // from (3, 0) above.
    QTest::newRow("tolerance 0: identical colours only")
        << box << QPoint(0, 0) << 0 << QStringList{"xxxx-", "xx-x-", "-----", "-----"};
    QTest::newRow("tolerance 20 takes the near colour")
        << box << QPoint(0, 0) << 20 << QStringList{"xxxx-", "xxxx-", "-----", "-----"};
    // No two channel values can differ by more than 255, so the red wall stops nothing and the
    // fill crosses it to the bottom row.
    QTest::newRow("tolerance 255 takes everything")
        << box << QPoint(0, 0) << 255 << QStringList{"xxxxx", "xxxxx", "xxxxx", "xxxxx"};
    // The wall is a region like any other when the seed lies on it: from (4, 1) the fill goes up
    // to (4, 0) and down and along the whole third row.
    QTest::newRow("seed on the wall") << box << QPoint(4, 1) << 0 << QStringList{"----x", "----x", "xxxxx", "-----"};
    // With a wall as the second row, (2, 0) can be reached only through the transparent pixel. If
    // alpha counted, the fill would end after the first pixel.
    QTest::newRow("alpha is ignored, the region passes through")
        << QStringList{".t.#", "####"} << QPoint(0, 0) << 0 << QStringList{"xxx-", "----"};
    // The seed's right and lower neighbours are both wall, and (1, 1) touches it only at a corner,
    // so the region stays one pixel.
    QTest::newRow("a diagonal line does not leak")
        << QStringList{".#..", "#...", "...."} << QPoint(0, 0) << 0 << QStringList{"x---", "----", "----"};
    QTest::newRow("corner-touching areas are separate")
        << QStringList{"..#", "..#", "##."} << QPoint(2, 2) << 0 << QStringList{"---", "---", "--x"};
}

void tst_BgRemoveController::flood()
{
    QFETCH(QStringList, pixels);
    QFETCH(QPoint, seed);
    QFETCH(int, tolerance);
    QFETCH(QStringList, expected);
    const QImage image = picture(pixels);
    const std::vector<bool> mask = BgRemoveController::floodFillMask(image, seed.x(), seed.y(), tolerance);
    QCOMPARE(maskRows(mask, image.width()), expected);
    // The removal clears exactly the mask's alpha.
    const QImage removed = BgRemoveController::removeBackground(image, seed.x(), seed.y(), tolerance);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // Outside the mask the source's own alpha is expected, not 255. The colours are left
            // to removalKeepsColourAndGivesRgba().
            const int alpha = mask[size_t(y * image.width() + x)] ? 0 : image.pixelColor(x, y).alpha();
            QCOMPARE(removed.pixelColor(x, y).alpha(), alpha);
        }
    }
}

void tst_BgRemoveController::floodMatchesAPixelByPixelFill()
{
    // A fixed seed gives the same pictures on each run, so a failing round can be repeated.
    QRandomGenerator random(36);
    for (int round = 0; round < 40; ++round) {
        // The sides run from 1 to 30, which brings in pictures of a single row or column, where a
        // pixel has no neighbours on two sides.
        const QImage image = randomPicture(random, 1 + random.bounded(30), 1 + random.bounded(30));
        const int x = random.bounded(image.width()), y = random.bounded(image.height());
        // Up to 49 spans two steps of grey but not three, so even the widest tolerance keeps 0 and
        // 60 apart.
        const int tolerance = random.bounded(50);
        QCOMPARE(BgRemoveController::floodFillMask(image, x, y, tolerance), referenceFlood(image, x, y, tolerance));
    }
}

void tst_BgRemoveController::outlineOfOnePixel()
{
    const QImage image = picture({"###", "#.#", "###"});
    const BgRemoveController::FloodPreview preview =
        BgRemoveController::computeFloodPreview(image, 1, 1, 0, QColor(1, 2, 3, 40));
    // The lines run along pixel corners, so the pixel at (1, 1) is bounded by 1 and 2 in both
    // directions. Horizontal lines come first, top to bottom, then vertical ones from left to
    // right.
    const std::vector<QLineF> expected = {QLineF(1, 1, 2, 1), QLineF(1, 2, 2, 2), QLineF(1, 1, 1, 2),
                                          QLineF(2, 1, 2, 2)};
    QCOMPARE(preview.outline, expected);
    // The region painted fully opaque in the colour, the rest unchanged.
    QCOMPARE(preview.overlay.pixelColor(1, 1), QColor(1, 2, 3, 255));
    QCOMPARE(preview.overlay.pixelColor(0, 0), QColor(220, 0, 0));
}

void tst_BgRemoveController::outlineMatchesSortedMergedEdges()
{
    QRandomGenerator random(7);
    for (int round = 0; round < 40; ++round) {
        const QImage image = randomPicture(random, 1 + random.bounded(25), 1 + random.bounded(25));
        const int x = random.bounded(image.width()), y = random.bounded(image.height());
        const int tolerance = random.bounded(30);
        // The mask comes from the reference fill and not from floodFillMask(), so a fault in the
        // preview's own flood shows up here as well as one in its outline.
        const std::vector<bool> mask = referenceFlood(image, x, y, tolerance);
        const auto preview = BgRemoveController::computeFloodPreview(image, x, y, tolerance, Qt::magenta);
        QCOMPARE(preview.outline, referenceOutline(mask, image.width(), image.height()));
    }
}

void tst_BgRemoveController::seedOutsideThePicture()
{
    const QImage image = picture({"..", ".."});
    // One step beyond each of the four sides; for the 2 x 2 picture, 2 is the first column or row
    // that no longer exists.
    for (const QPoint seed : {QPoint(-1, 0), QPoint(0, -1), QPoint(2, 0), QPoint(0, 2)}) {
        // Tolerance 255 accepts any colour, so only the check of the seed's position can keep the
        // mask empty.
        const std::vector<bool> mask = BgRemoveController::floodFillMask(image, seed.x(), seed.y(), 255);
        QVERIFY(std::none_of(mask.begin(), mask.end(), [](bool b) { return b; }));
        QCOMPARE(BgRemoveController::removeBackground(image, seed.x(), seed.y(), 255), image);
        const auto preview = BgRemoveController::computeFloodPreview(image, seed.x(), seed.y(), 255, Qt::white);
        QVERIFY(preview.outline.empty());
        QCOMPARE(preview.overlay, image);
    }
}

void tst_BgRemoveController::removalKeepsColourAndGivesRgba()
{
    // RGB32 has no alpha to clear, so the result has to be in another format than the source.
    QImage source(6, 4, QImage::Format_RGB32);
    source.fill(QColor(40, 80, 120));
    source.setPixelColor(5, 3, QColor(250, 250, 250));
    // The odd pixel differs from the seed by 210, 170 and 130, far beyond 10, and is the only one
    // that stays opaque.
    const QImage removed = BgRemoveController::removeBackground(source, 0, 0, 10);
    QCOMPARE(removed.format(), QImage::Format_RGBA8888);
    const QImage converted = source.convertToFormat(QImage::Format_RGBA8888);
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 6; ++x) {
            const QColor a = removed.pixelColor(x, y), b = converted.pixelColor(x, y);
            // The cleared pixels must still hold their colour beneath alpha 0, which a
            // premultiplied result would have lost.
            QCOMPARE(std::tuple(a.red(), a.green(), a.blue()), std::tuple(b.red(), b.green(), b.blue()));
            QCOMPARE(a.alpha(), x == 5 && y == 3 ? 255 : 0);
        }
    }
}

void tst_BgRemoveController::clickOnSeveralTargets_data()
{
    QTest::addColumn<bool>("flipSecond");
    QTest::addColumn<int>("clickOn"); // which target's displayed pixel is clicked
    QTest::newRow("both upright") << false << 0;
    QTest::newRow("second flipped, click the first") << true << 0;
    QTest::newRow("second flipped, click the second") << true << 1;
}

void tst_BgRemoveController::clickOnSeveralTargets()
{
    QFETCH(bool, flipSecond);
    QFETCH(int, clickOn);
    // A wall at column 3 splits each picture; both are cleared left of it at
    // displayed (1, 1), so the flipped one is cleared right of its own wall.
    const QImage pixels = picture({"...#..", "...#..", "...#.."});
    QGraphicsScene scene;
    MovableImageItem *first = selectedPicture(scene, pixels);
    MovableImageItem *second = selectedPicture(scene, pixels);
    // Moved clear of the first, so that a click on one picture does not also lie on the other.
    second->setPos(100, 0);
    second->flippedH = flipSecond;
    BgRemoveController remover;
    QVERIFY(remover.activate(&scene));
    // The middle of displayed pixel (1, 1). A flip is a flag on the item and not part of its
    // transform, so the same local point serves for both pictures.
    const QPointF scenePoint = (clickOn == 0 ? first : second)->mapToScene(QPointF(1.5, 1.5));
    const std::vector<BgRemoveController::Result> results = remover.handleClick(scenePoint, 0);
    QCOMPARE(results.size(), size_t(2));
    // The results are matched with targets() and not with first and second, because a scene
    // returns its selected items in no particular order.
    QCOMPARE(results[0].item, remover.targets()[0]);
    QCOMPARE(results[1].item, remover.targets()[1]);
    for (const BgRemoveController::Result &result : results) {
        QCOMPARE(result.before, pixels);
        const bool flipped = result.item->flippedH;
        // Displayed column 1 of a flipped picture 6 wide is its own column 4. The wall is column
        // 3, so columns 4 and 5 are cleared there, against 0 to 2 in an upright one.
        const int seedX = flipped ? 6 - 1 - 1 : 1;
        QCOMPARE(result.after, BgRemoveController::removeBackground(pixels, seedX, 1, 0));
        QCOMPARE(result.after.pixelColor(flipped ? 5 : 0, 0).alpha(), 0);
        QCOMPARE(result.after.pixelColor(flipped ? 0 : 5, 0).alpha(), 255);
    }
    // The items are not changed by the controller.
    QCOMPARE(first->tiers().displayImage, pixels);
    // A click that meets none of the targets changes none of them.
    QVERIFY(remover.handleClick(QPointF(-50, -50), 0).empty());
}

void tst_BgRemoveController::activation_data()
{
    QTest::addColumn<QString>("selection");
    QTest::addColumn<int>("targets"); // -1: refused
    QTest::newRow("one picture") << QStringLiteral("p") << 1;
    QTest::newRow("two of one size") << QStringLiteral("pp") << 2;
    // Two still pictures of unlike size are refused together, since one displayed pixel has to
    // name a pixel in each of them.
    QTest::newRow("different sizes") << QStringLiteral("pq") << -1;
    // Animations and texts in the selection are passed over and do not cause a refusal; it takes
    // at least one still picture for the tool to start.
    QTest::newRow("animation and a picture") << QStringLiteral("ap") << 1;
    QTest::newRow("text and a picture") << QStringLiteral("tp") << 1;
    QTest::newRow("text only") << QStringLiteral("t") << -1;
    QTest::newRow("nothing") << QString() << -1;
}

void tst_BgRemoveController::activation()
{
    QFETCH(QString, selection);
    QFETCH(int, targets);
    QGraphicsScene scene;
    const QImage small = picture({"..", ".."});
    // Each letter stands for one item: 'p' a picture of 2 x 2, 'q' one of 3 x 2, 'a' an animation
    // and anything else a text. An empty string leaves the scene empty.
    for (const QChar kind : selection) {
        QGraphicsItem *item = nullptr;
        if (kind == QLatin1Char('p'))
            item = new MovableImageItem(small);
        else if (kind == QLatin1Char('q'))
            item = new MovableImageItem(picture({"...", "..."}));
        else if (kind == QLatin1Char('a'))
            item = new AnimatedImageItem(AnimatedImageItem::encodeFrames({small, small}, {40, 40}));
        else
            item = new MovableTextItem(QStringLiteral("t"));
        scene.addItem(item);
        item->setFlag(QGraphicsItem::ItemIsSelectable);
        item->setSelected(true);
    }
    BgRemoveController remover;
    QCOMPARE(remover.activate(&scene), targets > 0);
    QCOMPARE(remover.active(), targets > 0);
    // A refused selection must leave no targets behind, so -1 is raised to 0 for the comparison.
    QCOMPARE(int(remover.targets().size()), std::max(targets, 0));
    if (targets > 0) {
        QVERIFY(!remover.activate(&scene)); // already active
        remover.deactivate();
        QVERIFY(!remover.active());
        QVERIFY(remover.targets().empty());
    }
}

void tst_BgRemoveController::pointJustBesideCountsAsHit()
{
    QGraphicsScene scene;
    MovableImageItem *item = selectedPicture(scene, picture({"...", "..."}));
    item->setPos(10, 10);
    BgRemoveController remover;
    QVERIFY(remover.activate(&scene));
    QPoint pixel;
    // Local -0.5 truncates toward zero to column 0.
    QVERIFY(remover.hitPixel(QPointF(9.5, 10.5), &pixel));
    QCOMPARE(pixel, QPoint(0, 0));
    // Local -1.1 truncates to -1 and misses. The slack on the left is therefore just under one
    // pixel.
    QVERIFY(!remover.hitPixel(QPointF(8.9, 10.5), &pixel));
    // Local 3.0 is already the column after the last, so there is no such slack on the right.
    QVERIFY(!remover.hitPixel(QPointF(13.0, 10.5), &pixel));
}

void tst_BgRemoveController::toleranceSettingAndDialog()
{
    // Nothing is stored at this point, so this is the default.
    QCOMPARE(BgRemoveController::tolerance(), 30);
    BgRemoveController::setTolerance(300);
    QCOMPARE(BgRemoveController::tolerance(), 255);
    BgRemoveController::setTolerance(-1);
    QCOMPARE(BgRemoveController::tolerance(), 0);

    // A stored value beyond the range shows clamped; Cancel keeps it.
    QSettings().setValue(QStringLiteral("bgRemoveTolerance"), 400);
    // showToleranceDialog() does not return until its dialog is closed, so the checks are queued
    // first and run from the dialog's own event loop.
    QTimer::singleShot(0, this, [] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        QCOMPARE(dialog->findChild<QSpinBox *>()->value(), 255);
        QCOMPARE(dialog->findChild<JumpSlider *>()->value(), 255);
        // Moving the slider has to carry the spin box along, or the two would show different
        // values.
        dialog->findChild<JumpSlider *>()->setValue(12);
        QCOMPARE(dialog->findChild<QSpinBox *>()->value(), 12);
        dialog->reject();
    });
    BgRemoveController::showToleranceDialog(nullptr);
    // The raw 400 is still stored: neither the clamping for display nor the moved slider may write
    // anything before the dialog is accepted.
    QCOMPARE(QSettings().value(QStringLiteral("bgRemoveTolerance")).toInt(), 400);

    QTimer::singleShot(0, this, [] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        // The value goes in through the spin box this time, so both ways of entering one are
        // covered.
        dialog->findChild<QSpinBox *>()->setValue(42);
        dialog->accept();
    });
    BgRemoveController::showToleranceDialog(nullptr);
    QCOMPARE(BgRemoveController::tolerance(), 42);
}

void tst_BgRemoveController::previewOnAReducedLevel()
{
    // 4096 x 512: white left half, black right half. Its preview floods the
    // 2048 x 256 level and scales the outline back to the picture's pixels.
    QImage image(4096, 512, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    // The right half of each row becomes opaque black. The conversion to little-endian puts the
    // bytes down as 0, 0, 0, 255, the order RGBA8888 has on any machine.
    for (int y = 0; y < 512; ++y)
        std::fill_n(reinterpret_cast<quint32 *>(image.scanLine(y)) + 2048, 2048, qToLittleEndian(0xff000000u));
    QGraphicsScene scene;
    MovableImageItem *item = selectedPicture(scene, image);
    BgRemoveController::FloodBuffers buffers;
    QImage overlay;
    std::vector<QLineF> outline;
    // The point is given in displayed pixels of the full picture; on the level of half the size it
    // falls on (5, 5).
    QVERIFY(BgRemoveController::previewTarget(item, QPoint(10, 10), 30, QColor(9, 8, 7), buffers, overlay, outline));
    QVERIFY(std::max(overlay.width(), overlay.height()) <= BgRemoveController::previewSide);
    QCOMPARE(overlay.size(), QSize(2048, 256));
    // The bounds start inside out, so the first point sets all four; an empty outline would leave
    // them so and fail the comparison.
    double left = 1e9, top = 1e9, right = -1e9, bottom = -1e9;
    for (const QLineF &line : outline) {
        for (const QPointF p : {line.p1(), line.p2()}) {
            left = std::min(left, p.x());
            top = std::min(top, p.y());
            right = std::max(right, p.x());
            bottom = std::max(bottom, p.y());
        }
    }
    // The white half is 1024 x 256 on the level, so an outline that was not scaled back would end
    // at half of this width and height.
    QCOMPARE(QRectF(QPointF(left, top), QPointF(right, bottom)), QRectF(0, 0, 2048, 512));
    QCOMPARE(overlay.pixelColor(10, 5), QColor(9, 8, 7));
    // Outside the region this overlay is transparent, unlike the one from computeFloodPreview(),
    // which keeps the picture's pixels there.
    QCOMPARE(overlay.pixelColor(2000, 5).alpha(), 0);

    // A flipped picture previews from the mirrored pixel: the black half.
    const uchar *buffer = overlay.constBits();
    item->flippedH = true;
    QVERIFY(BgRemoveController::previewTarget(item, QPoint(10, 10), 30, QColor(9, 8, 7), buffers, overlay, outline));
    // Displayed column 10 is column 4085 of the picture and about 2042 on the level, in the black
    // half. The overlay itself stays in the picture's own, unmirrored pixels.
    QCOMPARE(overlay.pixelColor(2000, 5), QColor(9, 8, 7));
    QCOMPARE(overlay.pixelColor(10, 5).alpha(), 0);
    // The overlay was filled again in place, not allocated anew.
    QCOMPARE(overlay.constBits(), buffer);
}

void tst_BgRemoveController::previewRepaintsOnlyANewRegion()
{
    // Three vertical bands: white, black, white again with a grey square.
    QImage image(300, 120, QImage::Format_RGBA8888);
    image.fill(Qt::white);
    QPainter painter(&image);
    painter.fillRect(100, 0, 100, 120, Qt::black);
    painter.fillRect(230, 30, 40, 40, Qt::gray);
    painter.end();
    QGraphicsScene scene;
    MovableImageItem *item = selectedPicture(scene, image);
    const QColor tint(9, 8, 7);
    BgRemoveController::FloodBuffers buffers;
    QImage overlay;
    std::vector<QLineF> outline;
    // Starts as true, so that the check below proves the call has written it.
    bool unchanged = true;
    QVERIFY(BgRemoveController::previewTarget(item, QPoint(10, 10), 30, tint, buffers, overlay, outline, &unchanged));
    QVERIFY(!unchanged);
    // A deep copy: a plain one would share its pixels with the overlay and so get in the way of
    // repainting it in place.
    const QImage first = overlay.copy();
    const std::vector<QLineF> firstOutline = outline;

    // Another pixel of the same region: nothing is painted again.
    const qint64 key = overlay.cacheKey();
    QVERIFY(BgRemoveController::previewTarget(item, QPoint(60, 90), 30, tint, buffers, overlay, outline, &unchanged));
    QVERIFY(unchanged);
    QCOMPARE(overlay.cacheKey(), key);
    QCOMPARE(outline, firstOutline);

    // Each new region, and a new tint, painted over the last one in place
    // shows what a preview painted from nothing shows.
    const struct
    {
        QPoint at;
        QColor tint;
    } moves[] = {{{150, 60}, tint}, {{210, 10}, tint}, {{240, 40}, tint}, {{240, 40}, QColor(200, 0, 0)}, {{5, 5}, tint}};
    // The moves go to the black band, the right white band, the grey square, that square again in
    // another tint, and back to the left band. The second white band has the first one's colour
    // but is cut off by the black, so it counts as a new region.
    for (const auto &move : moves) {
        QVERIFY(BgRemoveController::previewTarget(item, move.at, 30, move.tint, buffers, overlay, outline, &unchanged));
        QVERIFY(!unchanged);
        // Empty buffers hold no memory of an earlier region, so any tint left over from the last
        // move shows up as a difference.
        BgRemoveController::FloodBuffers fresh;
        QImage expected;
        std::vector<QLineF> expectedOutline;
        QVERIFY(BgRemoveController::previewTarget(item, move.at, 30, move.tint, fresh, expected, expectedOutline));
        QCOMPARE(overlay, expected);
        QCOMPARE(outline, expectedOutline);
    }
    // The last move returned to the region and tint of the first preview, so after all the
    // repainting its picture must be back.
    QCOMPARE(overlay, first);
}

// The class with Q_OBJECT is defined in a .cpp file, so the output of moc has to be included after
// it; without that the program does not link.
TAVOLIX_TEST_MAIN(tst_BgRemoveController)
#include "tst_bgremovecontroller.moc"
