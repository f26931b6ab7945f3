/*
 * Checks the shared behaviour of frameless dialogs through a small subclass with a header bar and
 * one button: the header's contents, the position on showing, and moving the window by its
 * background. The position tests wait until a window is exposed before reading it, because showing
 * the dialog is what places it. Sizes are fixed so that the expected positions can be worked out
 * exactly.
 */
#include "widgets/framelessdialog.h"

#include "common/deadline.h"
#include "common/testmain.h"

#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

class Dialog final : public FramelessDialog
{
public:
    explicit Dialog(QWidget *parent)
        : FramelessDialog(parent)
    {
        // The 300 by 200 size enters the centring sums below and decides which points count as
        // background.
        setFixedSize(300, 200);
        auto *layout = new QVBoxLayout(this);
        layout->addWidget(createHeaderBar(QStringLiteral(":/icons/phosphor/check.svg"), QStringLiteral("Title")));
        button = new QPushButton(QStringLiteral("OK"), this);
        layout->addWidget(button);
    }
    QPushButton *button = nullptr;
};

} // namespace

class tst_FramelessDialog final : public QObject
{
    Q_OBJECT

private slots:
    void headerBar_data();
    void headerBar();
    void centresWhenShown();
    void dragsByItsBackgroundOnly();
};

void tst_FramelessDialog::headerBar_data()
{
    QTest::addColumn<QString>("icon");
    QTest::addColumn<bool>("hasIcon");
    QTest::newRow("icon") << QStringLiteral(":/icons/phosphor/check.svg") << true;
    // An icon that cannot be loaded leaves the label in place with a null pixmap.
    QTest::newRow("missing icon") << QStringLiteral(":/icons/none.svg") << false;
}

void tst_FramelessDialog::headerBar()
{
    QFETCH(QString, icon);
    QFETCH(bool, hasIcon);
    Dialog dialog(nullptr);
    std::unique_ptr<QWidget> header(dialog.createHeaderBar(icon, QStringLiteral("Corner radius")));
    QVERIFY(!header->parent()); // the caller places it and owns it
    QCOMPARE(header->height(), 60);
    QCOMPARE(header->findChild<QLabel *>(QStringLiteral("headerTitle"))->text(), QStringLiteral("Corner radius"));
    const QLabel *iconLabel = header->findChild<QLabel *>(QStringLiteral("headerIcon"));
    QCOMPARE(!iconLabel->pixmap().isNull(), hasIcon);
    if (hasIcon) {
        // The icon's pixels take the header's colour; the most opaque one
        // shows it best after the scaling.
        const QImage image = iconLabel->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
        // Starts at alpha 0, so the first pixel that is visible at all replaces it. Faint edge
        // pixels are passed over because their colour is less exact.
        QColor strongest(Qt::transparent);
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                if (image.pixelColor(x, y).alpha() > strongest.alpha())
                    strongest = image.pixelColor(x, y);
            }
        }
        QVERIFY(strongest.alpha() > 128);
        // The expected colour is (189, 205, 226); a difference of 3 per channel allows for
        // rounding.
        QVERIFY2(std::abs(strongest.red() - 0xBD) <= 3 && std::abs(strongest.green() - 0xCD) <= 3
                     && std::abs(strongest.blue() - 0xE2) <= 3,
                 qPrintable(strongest.name(QColor::HexArgb)));
    }
}

void tst_FramelessDialog::centresWhenShown()
{
    QWidget parent;
    parent.setGeometry(100, 80, 600, 400);
    parent.show();
    QVERIFY(QTest::qWaitForWindowExposed(&parent, TestSupport::deadline(5000)));
    Dialog child(&parent);
    child.show();
    QVERIFY(QTest::qWaitForWindowExposed(&child, TestSupport::deadline(5000)));
    // The dialog is centred on its parent, at (100 + 150, 80 + 100) = (250, 180).
    QCOMPARE(child.pos(), QPoint(100 + (600 - 300) / 2, 80 + (400 - 200) / 2));

    Dialog alone(nullptr);
    alone.show();
    QVERIFY(QTest::qWaitForWindowExposed(&alone, TestSupport::deadline(5000)));
    // With no parent the screen's available area is used, whose origin need not be 0. An area of
    // 1920 by 1040 at the origin would give (810, 420).
    const QRect area = alone.screen()->availableGeometry();
    QCOMPARE(alone.pos(), QPoint(area.x() + (area.width() - 300) / 2, area.y() + (area.height() - 200) / 2));
}

void tst_FramelessDialog::dragsByItsBackgroundOnly()
{
    Dialog dialog(nullptr);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog, TestSupport::deadline(5000)));
    // Read only after the window is exposed; an earlier position would not yet include the
    // centring.
    const QPoint start = dialog.pos();
    // The right button does not drag.
    QTest::mousePress(&dialog, Qt::RightButton, {}, QPoint(150, 190));
    // The pointer travels by (20, 5), the same distance as in the successful drag below, so an
    // unwanted move would show.
    QTest::mouseMove(&dialog, QPoint(170, 195));
    QTest::mouseRelease(&dialog, Qt::RightButton, {}, QPoint(170, 195));
    QCOMPARE(dialog.pos(), start);
    // A button takes its press, so it drags nothing.
    QTest::mousePress(dialog.button, Qt::LeftButton, {}, QPoint(5, 5));
    // Sent to the dialog and not to the button, so the dialog does see a move but has no press of
    // its own to start from.
    QTest::mouseMove(&dialog, QPoint(170, 195));
    QTest::mouseRelease(dialog.button, Qt::LeftButton, {}, QPoint(5, 5));
    QCOMPARE(dialog.pos(), start);
    // The background does.
    QTest::mousePress(&dialog, Qt::LeftButton, {}, QPoint(150, 190));
    QTest::mouseMove(&dialog, QPoint(170, 195));
    QTest::mouseRelease(&dialog, Qt::LeftButton, {}, QPoint(170, 195));
    // The window follows the pointer one to one: (170, 195) - (150, 190) = (20, 5).
    QCOMPARE(dialog.pos(), start + QPoint(20, 5));
}

// The moc output is included after this because the Q_OBJECT class is defined in a source file and
// not in a header.
TAVOLIX_TEST_MAIN(tst_FramelessDialog)
#include "tst_framelessdialog.moc"
