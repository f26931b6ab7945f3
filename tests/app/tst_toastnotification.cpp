/*
 * Drives a toast notification over a 700 x 490 parent and checks its fades, lifetime, dismissal,
 * placement and wrapping. Most tests use the now field as the toast's clock and step it with
 * advance(), so opacity can be compared exactly at a chosen millisecond. Two tests give the toast
 * its own clock back and wait on real timers. init() builds a new parent and toast before each
 * test, and cleanup() destroys both.
 */
#include "app/toastnotification.h"

#include "common/testmain.h"
#include "common/trywait.h"

#include <QGraphicsOpacityEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QThread>

class tst_ToastNotification final : public QObject
{
    Q_OBJECT

private:
    // Owns the toast too, as its parent: after reset() the toast pointer is stale until init()
    // sets it again.
    std::unique_ptr<QWidget> canvas;
    ToastNotification *toast = nullptr;
    // The toast's clock: the tests set the time, so no timer can race them.
    qint64 now = 0;

    void advance(qint64 ms)
    {
        // The time moves before tick(), so that the toast works out its state from the new time.
        now += ms;
        toast->tick();
    }

    // The cast is unchecked and relies on the toast carrying a QGraphicsOpacityEffect.
    double opacity() const { return static_cast<QGraphicsOpacityEffect *>(toast->graphicsEffect())->opacity(); }

private slots:
    void init()
    {
        canvas = std::make_unique<QWidget>();
        canvas->resize(700, 490);
        canvas->move(0, 0);
        toast = new ToastNotification(canvas.get());
        now = 1000;
        // The lambda reads the member at each call, so later changes of now reach the toast
        // without setting the source again.
        toast->setTimeSource([this] { return now; });
        canvas->show();
        QVERIFY(QTest::qWaitForWindowExposed(canvas.get(), TestSupport::deadline(5000)));
    }

    void cleanup() { canvas.reset(); }

    void transientToastFadesInStaysAndFadesOut()
    {
        // Counted from the request, the fade-in takes 120 ms, giving 0.5 at 60, and is part of the
        // 800 ms. The steps 60 + 60 + 679 reach 799, still opaque. The fade-out runs from 800 to
        // 1500, with 0.5 at 1150 and the toast still visible at 1499.
        toast->showTransient(QStringLiteral("File saved"), 800);
        QVERIFY(toast->isVisible());
        QCOMPARE(toast->currentMode(), ToastNotification::Transient);
        QCOMPARE(opacity(), 0.0);
        advance(60);
        QCOMPARE(opacity(), 0.5);
        advance(60);
        QCOMPARE(opacity(), 1.0);
        advance(679);
        QCOMPARE(opacity(), 1.0);
        advance(1); // the duration is up: the 700 ms fade-out starts
        advance(350);
        QCOMPARE(opacity(), 0.5);
        QVERIFY(toast->isVisible());
        advance(349);
        QVERIFY(toast->isVisible());
        advance(1);
        QVERIFY(!toast->isVisible());
    }

    // The program's own clock drives the same steps with real timers.
    void transientToastFadesOutOnTheRealClock()
    {
        toast->setTimeSource({});
        toast->showTransient(QStringLiteral("File saved"), 50);
        QVERIFY(toast->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), TestSupport::deadline(5000));
    }

    // A long step on the GUI thread right after the request (a big paste's
    // first frame) must not use the notice's time up unseen.
    void transientTimeStartsWhenTheNoticeIsFirstDrawn()
    {
        toast->setTimeSource({});
        toast->showTransient(QStringLiteral("1 picture(s) could not be pasted."), 1500);
        // No event loop runs during the sleep, so nothing is painted and no timer fires. Counted
        // from the request, the 1500 ms would be over 1000 ms before the sleep ends.
        QThread::msleep(2500); // the step holding the GUI thread, longer than the notice lasts
        QTRY_COMPARE_WITH_TIMEOUT(opacity(), 1.0, TestSupport::deadline(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!toast->isVisible(), TestSupport::deadline(20000));
    }

    void secondTransientReplacesTextAndRestartsTimer()
    {
        toast->showTransient(QStringLiteral("first"), 150);
        advance(100);
        // Counted from the first request, this one comes at 100 ms and lasts until 500. The steps
        // below reach 300, past the first toast's end at 150, then 499, 500 and finally 1200, when
        // the 700 ms fade is over.
        toast->showTransient(QStringLiteral("second"), 400);
        QCOMPARE(toast->text(), QStringLiteral("second"));
        // Past the first toast's end: the second one still stands.
        advance(200);
        QVERIFY(toast->isVisible());
        QCOMPARE(opacity(), 1.0);
        advance(199);
        QCOMPARE(opacity(), 1.0);
        advance(1);
        advance(700);
        QVERIFY(!toast->isVisible());
    }

    void transientToastLetsClicksThrough()
    {
        toast->showTransient(QStringLiteral("notice"), 1500);
        const QPoint centre = toast->geometry().center();
        // childAt() skips widgets that are transparent for mouse events, so it finds what a click
        // at this point would reach.
        QVERIFY(canvas->childAt(centre) != toast);
        QVERIFY(toast->testAttribute(Qt::WA_TransparentForMouseEvents));

        toast->showPersistent(QStringLiteral("failure"), QString(), {});
        QVERIFY(!toast->testAttribute(Qt::WA_TransparentForMouseEvents));
        QWidget *hit = canvas->childAt(toast->geometry().center());
        // The centre may fall on a child of the toast, such as its label, which blocks the click
        // just as well.
        QVERIFY(hit == toast || toast->isAncestorOf(hit));
    }

    void persistentToastSurvivesFirstOutsideEventAndGoesOnSecond()
    {
        toast->showPersistent(QStringLiteral("Download failed"), QString(), {});
        QVERIFY(!toast->button()->isVisible());
        QCOMPARE(toast->currentAnchor(), ToastNotification::Bottom);

        // Each delivery counts, so deliver exactly one event at a time.
        QObject outside;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QCoreApplication::sendEvent(&outside, &key);
        // A minute of toast time shows that neither the clock nor the first outside event ends a
        // persistent toast.
        advance(60000);
        QVERIFY(toast->isVisible());
        QCOMPARE(opacity(), 1.0);

        QCoreApplication::sendEvent(&outside, &key);
        // The second event starts the 700 ms fade, so the toast is still visible at 699.
        advance(699);
        QVERIFY(toast->isVisible());
        advance(1);
        QVERIFY(!toast->isVisible());
    }

    void transientToastIgnoresOutsideEvents()
    {
        toast->showTransient(QStringLiteral("notice"), 1500);
        QObject outside;
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
        QCoreApplication::sendEvent(&outside, &key);
        // Two events would dismiss a persistent toast; the transient one must stay opaque until 1
        // ms before its end.
        QCoreApplication::sendEvent(&outside, &key);
        advance(1499);
        QVERIFY(toast->isVisible());
        QCOMPARE(opacity(), 1.0);
    }

    void actionButtonRunsActionOnceAndDismisses()
    {
        int runs = 0;
        toast->showPersistent(QStringLiteral("Saved elsewhere"), QStringLiteral("Show"), [&runs] { ++runs; });
        QVERIFY(toast->button()->isVisible());
        QCOMPARE(toast->button()->text(), QStringLiteral("Show"));
        toast->button()->click();
        QCOMPARE(runs, 1);
        advance(700);
        QVERIFY(!toast->isVisible());
        // Checked again after the fade, since the dismissal itself must not run the action a
        // second time.
        QCOMPARE(runs, 1);
    }

    void placementFollowsAnchorAndParentSize()
    {
        toast->showTransient(QStringLiteral("top"), 1500, ToastNotification::Top);
        const QSize s = toast->size();
        QCOMPARE(toast->x(), (700 - s.width()) / 2);
        // The toast is centred on a seventh of the parent's height, here 70, but its top stays at
        // least 14 px down. A height of 40 gives 50; a height of 120 would give 10 and is held at
        // 14.
        QCOMPARE(toast->y(), qMax(14, 490 / 7 - s.height() / 2));

        toast->showTransient(QStringLiteral("bottom"), 1500, ToastNotification::Bottom);
        QCOMPARE(toast->y(), 490 - toast->height() - 36);

        canvas->resize(600, 490);
        TRY_COMPARE(toast->x(), (600 - toast->width()) / 2);
    }

    // A notice longer than the window is wide wraps inside the window: all
    // of it shows, nothing is cut at either end; with a button too, and
    // again after the window narrows.
    void longNoticeWrapsInsideTheWindow()
    {
        QString text = QStringLiteral("Could not import 6 file(s): ");
        for (int i = 0; i < 6; ++i)
            text += QStringLiteral("holiday-picture-%1.jpg (not a picture that can be read); ").arg(i);
        // A failed check returns from this lambda only, so the test goes on with the failure
        // recorded.
        const auto fitsWhole = [this] {
            QVERIFY2(canvas->rect().contains(toast->geometry()), qPrintable(QStringLiteral("%1,%2 %3x%4")
                                                                                .arg(toast->x())
                                                                                .arg(toast->y())
                                                                                .arg(toast->width())
                                                                                .arg(toast->height())));
            auto *label = toast->findChild<QLabel *>();
            QVERIFY(label);
            QVERIFY(label->wordWrap());
            // The height the wrapped text needs at the label's width must fit in the label,
            // otherwise lines would be cut off.
            QVERIFY(label->heightForWidth(label->width()) <= label->height());
            QVERIFY(label->geometry().right() < toast->width());
        };
        toast->showTransient(text, 1500, ToastNotification::Top);
        fitsWhole();
        toast->showPersistent(text, QStringLiteral("Retry"), [] {});
        fitsWhole();
        // The button's geometry is relative to the toast, so it is moved by the toast's position
        // into the canvas coordinates that toast->geometry() uses.
        QVERIFY(toast->geometry().contains(toast->button()->geometry().translated(toast->pos())));
        canvas->resize(420, 490);
        TRY_VERIFY(toast->width() <= 420);
        fitsWhole();
        // A short notice stays on one line.
        toast->showTransient(QStringLiteral("File saved"), 800);
        QVERIFY(!toast->findChild<QLabel *>()->wordWrap());
    }
};

TAVOLIX_TEST_MAIN(tst_ToastNotification)
#include "tst_toastnotification.moc"
