// Rounded corners: the radius is clamped to half the shorter side (and at
// least 1), only still pictures are rounded, the setting is clamped, and the
// radius dialog widens its slider and previews while it is open.
#include "common/testmain.h"

#include "edit/roundcornerscontroller.h"
#include "items/animatedimageitem.h"
#include "items/movableimageitem.h"
#include "settings/jumpslider.h"
#include "text/movabletextitem.h"

#include <QApplication>
#include <QDialog>
#include <QGraphicsScene>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTimer>

// The tests work at three levels: the rounding of a single image, the gathering of results from a
// scene's selection, and the modal dialog that edits the stored radius. The radius lives in the
// application settings, so it outlasts a test and is removed before each one. The dialog blocks
// its caller, so its tests queue their clicks and checks before they open it.
class tst_RoundCornersController final : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void radiusIsClampedToHalfTheShorterSide_data();
    void radiusIsClampedToHalfTheShorterSide();
    void cornersAreCutAndTheMiddleKept();
    void onlyStillPicturesAreRounded();
    void storedRadiusIsClamped_data();
    void storedRadiusIsClamped();
    void dialogWidensTheSliderAndPreviews();
    void cancelledDialogKeepsTheRadius();
};

namespace {

// Fills the image with one colour at full alpha, so any transparency found later comes from the
// rounding.
QImage opaque(int w, int h, QImage::Format format = QImage::Format_RGBA8888)
{
    QImage image(w, h, format);
    image.fill(QColor(200, 100, 50));
    return image;
}

// An item that is a picture by type but has no pixels. It reports itself either as a table or as
// an annotation, the two kinds that rounding must pass over.
class VectorItem final : public MovableImageItem
{
public:
    explicit VectorItem(bool table)
        : MovableImageItem(WithoutPixels{}, nullptr)
        , table(table)
    {}
    // A fixed area, as there are no pixels to take a size from.
    QRectF boundingRect() const override { return {0, 0, 40, 40}; }
    bool isTableItem() const override { return table; }
    bool isAnnotationItem() const override { return !table; }

private:
    bool table;
};

void select(QGraphicsScene &scene, QGraphicsItem *item)
{
    scene.addItem(item);
    // The flag has to come first: Qt ignores a request to select an item that is not selectable.
    item->setFlag(QGraphicsItem::ItemIsSelectable);
    item->setSelected(true);
}

// Runs `act` on the dialog as soon as it is shown.
void onDialog(QObject *context, const std::function<void(QDialog *)> &act)
{
    // Must be called before the dialog is opened, because opening it blocks. The timer then fires
    // inside the dialog's own event loop. The action is captured by copy, since this function has
    // returned by that time.
    QTimer::singleShot(0, context, [act] {
        auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
        QVERIFY(dialog);
        act(dialog);
    });
}

} // namespace

void tst_RoundCornersController::init()
{
    // Test functions with data rows run this before each row, so every row starts from the default
    // radius.
    QSettings().remove(QStringLiteral("roundCorners/radius"));
}

void tst_RoundCornersController::radiusIsClampedToHalfTheShorterSide_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("radius");
    QTest::addColumn<int>("effective");
    QTest::newRow("within the picture") << QSize(40, 30) << 6 << 6;
    QTest::newRow("capsule") << QSize(40, 20) << 50 << 10;
    QTest::newRow("circle of a square") << QSize(20, 20) << 100 << 10;
    // Half of 15 is rounded down, so 99 becomes 7.
    QTest::newRow("odd shorter side") << QSize(31, 15) << 99 << 7;
    // Half of 1 rounds down to 0, and the lower limit lifts it to 1.
    QTest::newRow("1 x 1 uses radius 1") << QSize(1, 1) << 20 << 1;
    QTest::newRow("negative uses radius 1") << QSize(10, 10) << -4 << 1;
}

void tst_RoundCornersController::radiusIsClampedToHalfTheShorterSide()
{
    QFETCH(QSize, size);
    QFETCH(int, radius);
    QFETCH(int, effective);
    // The source has another format than the result, so the format check below covers the
    // conversion too.
    const QImage source = opaque(size.width(), size.height(), QImage::Format_ARGB32);
    const QImage rounded = RoundCornersController::roundCorners(source, radius);
    QCOMPARE(rounded.size(), size);
    QCOMPARE(rounded.format(), QImage::Format_RGBA8888);
    // The limit is checked through the pixels: for 40 x 20, asking for 50 must give the same image
    // as asking for 10.
    QCOMPARE(rounded, RoundCornersController::roundCorners(source, effective));
}

void tst_RoundCornersController::cornersAreCutAndTheMiddleKept()
{
    // With radius 10 on a height of 20 the arcs meet halfway down the short sides. The top left
    // arc is centred on (10, 10). The middle of pixel (2, 1) is about 11.3 away from it, so that
    // pixel is fully cut.
    const QImage rounded = RoundCornersController::roundCorners(opaque(40, 20), 10);
    // Each corner pixel lies outside the arc, the middle inside it.
    for (const QPoint corner : {QPoint(0, 0), QPoint(39, 0), QPoint(0, 19), QPoint(39, 19), QPoint(2, 1)})
        QCOMPARE(rounded.pixelColor(corner).alpha(), 0);
    QCOMPARE(rounded.pixelColor(20, 10), QColor(200, 100, 50));
    // The straight top edge begins at x = 10, so this pixel is untouched.
    QCOMPARE(rounded.pixelColor(10, 0).alpha(), 255);
    // The capsule: the middle of the short sides is on the arc, not cut.
    QVERIFY(rounded.pixelColor(0, 10).alpha() > 0);
    // The middle of this pixel is about 9.9 from the arc's centre, so the edge runs through it and
    // leaves it partly transparent.
    QVERIFY(rounded.pixelColor(2, 3).alpha() < 255);
    QVERIFY(rounded != RoundCornersController::roundCorners(opaque(40, 20), 9));
}

void tst_RoundCornersController::onlyStillPicturesAreRounded()
{
    QGraphicsScene scene;
    auto *still = new MovableImageItem(opaque(30, 20));
    auto *text = new MovableTextItem(QStringLiteral("words"));
    auto *table = new VectorItem(true);
    auto *shape = new VectorItem(false);
    auto *animated = new AnimatedImageItem(AnimatedImageItem::encodeFrames({opaque(8, 8), opaque(8, 8)}, {40, 40}));
    for (QGraphicsItem *item : std::initializer_list<QGraphicsItem *>{text, still, table, shape, animated})
        select(scene, item);

    // For a selection, a radius of 0 or less means no rounding at all. This differs from rounding
    // an image directly, where -4 is raised to 1.
    QVERIFY(RoundCornersController::applyToSelection(&scene, 0).empty());
    QVERIFY(RoundCornersController::applyToSelection(&scene, -3).empty());
    const std::vector<RoundCornersController::Result> results = RoundCornersController::applyToSelection(&scene, 5);
    QCOMPARE(results.size(), size_t(1));
    QCOMPARE(results.front().item, still);
    QCOMPARE(results.front().before, still->tiers().displayImage);
    QCOMPARE(results.front().after, RoundCornersController::roundCorners(still->tiers().displayImage, 5));
    // The controller changes nothing itself.
    QCOMPARE(still->tiers().displayImage, opaque(30, 20));
}

void tst_RoundCornersController::storedRadiusIsClamped_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("stored");
    QTest::newRow("negative") << -5 << 0;
    QTest::newRow("too large") << 12000 << 9999;
    QTest::newRow("in range") << 37 << 37;
}

void tst_RoundCornersController::storedRadiusIsClamped()
{
    QFETCH(int, value);
    QFETCH(int, stored);
    // With nothing stored the radius is 20. This relies on the setting having been removed before
    // the row.
    QCOMPARE(RoundCornersController::radius(), 20);
    RoundCornersController::setRadius(value);
    QCOMPARE(RoundCornersController::radius(), stored);
}

void tst_RoundCornersController::dialogWidensTheSliderAndPreviews()
{
    std::vector<int> previews;
    onDialog(this, [](QDialog *dialog) {
        auto *slider = dialog->findChild<JumpSlider *>();
        auto *spin = dialog->findChild<QSpinBox *>();
        QVERIFY(slider && spin);
        QCOMPARE(slider->maximum(), 100);
        QCOMPARE(slider->value(), 20);
        // Typing a value beyond the slider's maximum of 100 raises that maximum to 500, so slider
        // and spin box keep showing the same value.
        spin->setValue(500);
        QCOMPARE(slider->maximum(), 500);
        QCOMPARE(slider->value(), 500);
        // The button is found by its text. Clicking it closes the dialog, which lets the blocked
        // call below return true.
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == QLatin1String("OK"))
                button->click();
        }
    });
    QVERIFY(RoundCornersController::openSettings(nullptr, [&previews](int r) { previews.push_back(r); }));
    QCOMPARE(RoundCornersController::radius(), 500);
    QVERIFY(!previews.empty());
    // The first preview comes with the stored radius, before anything is changed.
    QCOMPARE(previews.front(), 20);
    QVERIFY(std::find(previews.begin(), previews.end(), 500) != previews.end());
    // The last call passes 0, which ends the preview. It comes after cancelling as well, so the
    // callback must take 0 as no rounding.
    QCOMPARE(previews.back(), 0);
}

void tst_RoundCornersController::cancelledDialogKeepsTheRadius()
{
    RoundCornersController::setRadius(150);
    std::vector<int> previews;
    onDialog(this, [](QDialog *dialog) {
        auto *slider = dialog->findChild<JumpSlider *>();
        QCOMPARE(slider->maximum(), 150); // a stored radius beyond 100 widens it
        // The new value is previewed but not stored: after the rejection the radius is still 150.
        dialog->findChild<QSpinBox *>()->setValue(7);
        dialog->reject();
    });
    QVERIFY(!RoundCornersController::openSettings(nullptr, [&previews](int r) { previews.push_back(r); }));
    QCOMPARE(RoundCornersController::radius(), 150);
    QCOMPARE(previews.back(), 0);
}

TAVOLIX_TEST_MAIN(tst_RoundCornersController)
#include "tst_roundcornerscontroller.moc"
