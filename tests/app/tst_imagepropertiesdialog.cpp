/*
 * Checks ImagePropertiesDialog through what a user would notice: the texts of its labels, its
 * buttons, its place on the screen and the way it closes. The content tests build a dialog from an
 * ImageMetadata record without showing it and search its child widgets, while the placement and
 * closing tests show it first. The closing tests depend on state shared by the whole program, the
 * list of top-level widgets, so cleanup() removes leftover dialogs after each test and they cannot
 * upset a later count.
 */
#include "common/testmain.h"
#include "common/trywait.h"

#include "widgets/imagepropertiesdialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>

namespace {

// Collects the text of labels at any depth, hidden ones included, so a dialog that was never shown
// can be searched too. Callers look for whole strings: a label must equal the wanted text, not
// merely contain it.
QStringList labelTexts(const QWidget &dialog)
{
    QStringList texts;
    for (const QLabel *label : dialog.findChildren<QLabel *>())
        texts << label->text();
    return texts;
}

// The text must match exactly. Null means no such button, which rows() uses to prove that a button
// is absent.
QPushButton *buttonNamed(const QWidget &dialog, const QString &text)
{
    for (QPushButton *button : dialog.findChildren<QPushButton *>()) {
        if (button->text() == text)
            return button;
    }
    return nullptr;
}

// Counts over the whole application, so a dialog left open by an earlier test would be counted as
// well.
int visibleDialogs()
{
    int count = 0;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The list of top-level widgets also holds hidden windows, hence the visibility check.
        if (qobject_cast<ImagePropertiesDialog *>(widget) && widget->isVisible())
            ++count;
    }
    return count;
}

} // namespace

class tst_ImagePropertiesDialog : public QObject
{
    Q_OBJECT

private slots:
    // QtTest calls this after each test function and each data row, also after a failure. A failed
    // QVERIFY returns from the test at once, which would leave dialogs made with new in place. The
    // loop runs over a copy of the widget list, so deleting a dialog does not change what is being
    // iterated.
    void cleanup()
    {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if (qobject_cast<ImagePropertiesDialog *>(widget))
                delete widget;
        }
    }

    void fileSizes_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("bytes") << qint64(1023) << "1023 B";
        QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
        QTest::newRow("and a half") << qint64(1536) << "1.5 KB";
        // The unit is chosen before rounding: 1048575 / 1024 is 1023.999, still KB, and one
        // decimal rounds it up to 1024.0.
        QTest::newRow("just below a MB") << qint64(1048575) << "1024.0 KB";
        QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
        // The first factor is qint64 so that the whole product is computed in 64 bits; as plain
        // int it would overflow.
        QTest::newRow("GB") << qint64(3) * 1024 * 1024 * 1024 << "3.0 GB";
        QTest::newRow("TB") << qint64(2048) * 1024 * 1024 * 1024 << "2.0 TB";
        // TB is the largest unit, so the number simply grows past 1024.
        QTest::newRow("beyond TB") << qint64(5000) * 1024 * 1024 * 1024 * 1024 << "5000.0 TB";
    }

    void fileSizes()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(ImagePropertiesDialog::formatFileSize(bytes), text);
    }

    void rows()
    {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("photo.jpg"));
        QFile out(file);
        // Opening for writing creates the file, and it stays empty. Its existence is what matters:
        // the reload button depends on it.
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.close();

        ImageMetadata picture;
        picture.source_path = file;
        picture.original_width = 640;
        picture.original_height = 480;
        picture.original_format = QStringLiteral("jpg");
        picture.original_bit_depth = 8;
        // The file on disk has 0 bytes, so the expected "1.5 KB" can only come from the record:
        // 1536 / 1024 = 1.5.
        picture.original_file_size = 1536;
        picture.frame_count = 1;
        ImagePropertiesDialog dialog(picture, QPoint(), nullptr, false);
        const QStringList texts = labelTexts(dialog);
        QVERIFY(texts.contains(QStringLiteral("Image Properties")));
        QVERIFY(texts.contains(QStringLiteral("photo.jpg")));
        QVERIFY(texts.contains(QStringLiteral("640 x 480 pixels")));
        QVERIFY(texts.contains(QStringLiteral("8-bit per channel")));
        QVERIFY(texts.contains(QStringLiteral("1.5 KB")));
        QVERIFY(texts.contains(QStringLiteral("JPG")));
        // A single frame gets no row of its own; the second dialog below, with a count of 2, has
        // one.
        QVERIFY(!texts.contains(QStringLiteral("Frames")));
        QVERIFY(!texts.contains(QStringLiteral("Color Space")));

        QPushButton *reload = buttonNamed(dialog, QStringLiteral("Reload from Source"));
        QVERIFY(reload);
        QSignalSpy asked(&dialog, &ImagePropertiesDialog::reloadRequested);
        reload->click();
        QCOMPARE(asked.count(), 1);

        // A source that is gone offers no reload.
        picture.source_path = dir.filePath(QStringLiteral("gone.jpg"));
        picture.frame_count = 2;
        ImagePropertiesDialog gone(picture, QPoint(), nullptr, false);
        QVERIFY(!buttonNamed(gone, QStringLiteral("Reload from Source")));
        QVERIFY(labelTexts(gone).contains(QStringLiteral("Frames")));
    }

    void sourceKinds_data()
    {
        QTest::addColumn<QString>("source");
        QTest::addColumn<bool>("isText");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::newRow("web") << "https://example.com/a.png" << false << QStringList{"Source URL"}
                             << QStringList{"Filename", "Source Path"};
        // The scheme is matched with regard to case, so this address is shown with the rows of a
        // file path.
        QTest::newRow("upper-case scheme is a path")
            << "HTTPS://example.com/a.png" << false << QStringList{"Filename", "Source Path"}
            << QStringList{"Source URL"};
        QTest::newRow("text") << "/tmp/notes.txt" << true << QStringList{"Text Properties", "File Information"}
                              << QStringList{"Image Information", "Image Properties"};
    }

    // The record holds nothing but the source, and the paths need not exist. Each row checks both
    // the labels that must appear and those that must not, so showing both sets at once fails.
    void sourceKinds()
    {
        QFETCH(QString, source);
        QFETCH(bool, isText);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        ImageMetadata record;
        record.source_path = source;
        ImagePropertiesDialog dialog(record, QPoint(), nullptr, isText);
        const QStringList texts = labelTexts(dialog);
        for (const QString &text : present)
            QVERIFY2(texts.contains(text), qPrintable(text));
        for (const QString &text : absent)
            QVERIFY2(!texts.contains(text), qPrintable(text));
    }

    void placementBesideTheAnchor()
    {
        // A frameless window at the top of the screen: clamped to the
        // screen's top, the dialog covers no title bar.
        QWidget owner;
        owner.setWindowFlag(Qt::FramelessWindowHint);
        const QRect area = owner.screen()->availableGeometry();
        owner.setGeometry(area.left(), area.top(), 400, 300);
        owner.show();
        // Returns the geometry the dialog took for an anchor in screen coordinates. It is read
        // before close(), and the dialog is not touched afterwards.
        const auto placed = [&owner](QPoint anchor) {
            auto *dialog = new ImagePropertiesDialog(ImageMetadata(), anchor, &owner, false);
            dialog->show();
            const QRect frame = dialog->geometry();
            dialog->close();
            return frame;
        };
        const QPoint left(area.left() + 10, area.center().y());
        const QRect open = placed(left);
        // The dialog stands 12 px right of the anchor and is centred on it vertically: an anchor
        // at x = 10 puts its left edge at 22.
        QCOMPARE(open.left(), left.x() + 12);
        QCOMPARE(open.top(), left.y() - open.height() / 2);
        const QRect nearRight = placed(QPoint(area.right() - 10, area.center().y()));
        // With no room on the right the dialog moves to the anchor's left, keeping the 12 px gap.
        // QRect::right() is the last column inside, so 1 is added to get the edge: on an area
        // ending at 1919 the anchor is 1909 and the edge 1897.
        QCOMPARE(nearRight.right() + 1, area.right() - 10 - 12);
        const QRect nearBottom = placed(QPoint(area.left() + 10, area.bottom() - 5));
        // bottom() is the last row inside the area, so one row stays free below the dialog: with
        // bottom 1079 and height 300 the top is 779 and the last row 1078.
        QCOMPARE(nearBottom.top(), area.bottom() - nearBottom.height());
        const QRect aboveTop = placed(QPoint(area.left() + 10, area.top() - 500));
        QCOMPARE(aboveTop.top(), area.top());
    }

    // Beside an item near the top of its window the dialog would stand over
    // the window's title bar: it opens in the middle of the window instead.
    // Lower down it stays beside the item.
    void placementNearTheWindowTop_data()
    {
        QTest::addColumn<int>("anchorY"); // from the window's top
        QTest::addColumn<bool>("centred");
        QTest::newRow("at the top") << 10 << true;
        QTest::newRow("above the window") << -200 << true;
        QTest::newRow("low enough") << 350 << false;
    }

    void placementNearTheWindowTop()
    {
        QFETCH(int, anchorY);
        QFETCH(bool, centred);
        QWidget window;
        auto *owner = new QWidget(&window); // the canvas inside the window
        // The owner starts 40 px below the window's top, so their centres differ: 280 for the
        // window, 300 for the owner. The 1 px tolerance below therefore tells centring on the
        // window from centring on the owner.
        owner->setGeometry(0, 40, 700, 520);
        const QRect area = window.screen()->availableGeometry();
        window.setGeometry(area.left() + 20, area.top() + 60, 700, 560);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window, TestSupport::deadline(5000)));
        // Read again after the window is exposed, since a window manager may have placed it
        // elsewhere than asked.
        const QRect frame = window.geometry();
        const QPoint anchor(frame.left() + 200, frame.top() + anchorY);
        auto *dialog = new ImagePropertiesDialog(ImageMetadata(), anchor, owner, false);
        dialog->show();
        const QRect placed = dialog->geometry();
        dialog->close();
        if (centred) {
            QVERIFY2(std::abs(placed.center().x() - frame.center().x()) <= 1, qPrintable(QString::number(placed.x())));
            QVERIFY2(placed.top() >= frame.top(), qPrintable(QString::number(placed.top())));
            // A dialog taller than the window cannot be centred without rising above its top, so
            // then only the top edge is checked.
            if (placed.height() <= frame.height())
                QVERIFY(std::abs(placed.center().y() - frame.center().y()) <= 1);
        } else {
            QCOMPARE(placed.left(), anchor.x() + 12);
            QCOMPARE(placed.top(), anchor.y() - placed.height() / 2);
        }
    }

    void closeOneAfterAnother()
    {
        // QPointer turns null when its dialog is deleted, which lets the test tell a deleted
        // dialog from a hidden one.
        QList<QPointer<ImagePropertiesDialog>> dialogs;
        for (int i = 0; i < 3; ++i) {
            dialogs << new ImagePropertiesDialog(ImageMetadata(), QPoint(), nullptr, false);
            dialogs.back()->show();
        }
        QCOMPARE(visibleDialogs(), 3);
        QVERIFY(ImagePropertiesDialog::closeOneAndActivateNext(dialogs[2]));
        TRY_VERIFY(dialogs[2].isNull());
        QVERIFY(dialogs[1]->isVisible());
        // Without a dialog the newest visible one goes.
        QVERIFY(ImagePropertiesDialog::closeOneAndActivateNext(nullptr));
        TRY_VERIFY(dialogs[1].isNull());
        QVERIFY(ImagePropertiesDialog::closeOneAndActivateNext(nullptr));
        TRY_VERIFY(dialogs[0].isNull());
        // With no dialog left to close, the call reports false.
        QVERIFY(!ImagePropertiesDialog::closeOneAndActivateNext(nullptr));
    }

    void ctrlWClosesTheActiveWindow()
    {
        QList<QPointer<ImagePropertiesDialog>> dialogs;
        for (int i = 0; i < 2; ++i) {
            dialogs << new ImagePropertiesDialog(ImageMetadata(), QPoint(), nullptr, false);
            dialogs.back()->show();
        }
        dialogs[1]->activateWindow();
        // Key handling and the hand-over to the next dialog depend on activation, so the test is
        // skipped where the platform gives none.
        if (!QTest::qWaitForWindowActive(dialogs[1], TestSupport::deadline(5000)))
            QSKIP("this platform does not activate windows");
        // Ctrl+Shift+W is not ours.
        QTest::keyClick(dialogs[1], Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(dialogs[1]->isVisible());
        QTest::keyClick(dialogs[1], Qt::Key_W, Qt::ControlModifier);
        TRY_VERIFY(dialogs[1].isNull());
        // Closing the active dialog must pass activation to the remaining one, so that a second
        // Ctrl+W can close that too.
        TRY_COMPARE(QApplication::activeWindow(), dialogs[0].data());
        QTest::keyClick(dialogs[0], Qt::Key_W, Qt::ControlModifier);
        TRY_VERIFY(dialogs[0].isNull());
    }
};

TAVOLIX_TEST_MAIN(tst_ImagePropertiesDialog)
#include "tst_imagepropertiesdialog.moc"
