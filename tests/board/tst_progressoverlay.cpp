// The progress display over the canvas and the callbacks that drive it: shown
// only for work that lasts, labelled, and hidden whenever the work ends.
#include "board/progressoverlay.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QSignalSpy>

// The overlay is built on a host that is already shown, because isVisible() is true only once the
// ancestors are visible too. It is declared after the host in each test, so it is destroyed first
// and the host has no child left to delete.
class tst_ProgressOverlay : public QObject
{
    Q_OBJECT

private slots:
    void labelledModeAndCountMode()
    {
        QWidget host;
        host.resize(800, 600);
        host.show();
        ProgressOverlay overlay(&host);
        overlay.startLabeled(QStringLiteral("Saving..."), 1000);
        QVERIFY(overlay.isVisible());
        QCOMPARE(overlay.size(), host.size());
        QCOMPARE(overlay.label->text(), QStringLiteral("Saving..."));
        QCOMPARE(overlay.bar->maximum(), 1000);
        QVERIFY(!overlay.hasFocus());
        overlay.updateLabeled(250);
        QCOMPARE(overlay.bar->value(), 250);
        overlay.setLabel(QStringLiteral("A much longer text than before"));
        // A longer text needs a wider panel, which has to be centred again and not just grown to
        // the right.
        QCOMPARE(overlay.panel->geometry().center().x(), overlay.rect().center().x());
        overlay.finishLabeled();
        QVERIFY(overlay.isHidden());

        // Escape in count mode cancels and leaves the label for the next use.
        overlay.startCountMode(5);
        QVERIFY(overlay.label->isHidden());
        QSignalSpy cancelled(&overlay, &ProgressOverlay::cancelled);
        // The key goes straight to the overlay widget, so the test does not depend on keyboard
        // focus, which the overlay did not have after startLabeled().
        QTest::keyClick(&overlay, Qt::Key_Escape);
        QCOMPARE(cancelled.size(), 1);
        QVERIFY(overlay.isHidden());
        overlay.startLabeled(QStringLiteral("Loading..."), 100);
        // Count mode hid the label, so a labelled start has to show it again itself.
        QVERIFY(!overlay.label->isHidden());
    }

    void saveCallbackWaitsThenShowsAndHides()
    {
        QWidget host;
        host.resize(400, 300);
        host.show();
        ProgressOverlay overlay(&host);
        SaveProgressCallback callback = createProgressCallback(&overlay, QStringLiteral("Saving..."), 100);
        QElapsedTimer clock;
        clock.start();
        callback(SavePhase::Writing, 0, 1000);
        callback(SavePhase::Writing, 100, 1000);
        // Quick work shows nothing; on a busy machine the two reports may
        // come further apart than the delay, and then it shows.
        if (clock.elapsed() < 90)
            QVERIFY(overlay.isHidden());
        // The wait runs the event loop, without which the timer behind the 100 ms delay could not
        // fire.
        QTRY_VERIFY_WITH_TIMEOUT(overlay.isVisible(), TestSupport::deadline(2000));
        QCOMPARE(overlay.label->text(), QStringLiteral("Saving..."));
        QCOMPARE(overlay.bar->value(), 100);
        callback(SavePhase::Writing, 500, 1000);
        QCOMPARE(overlay.bar->value(), 500);
        callback(SavePhase::Committing, 990, 1000);
        QCOMPARE(overlay.label->text(), QStringLiteral("Finishing..."));
        callback(SavePhase::Committing, 1000, 1000);
        QVERIFY(overlay.isHidden());
        // 150 ms outlasts the 100 ms delay, so a timer still pending would have shown the overlay
        // again by now.
        QTest::qWait(150);
        QVERIFY(overlay.isHidden()); // no timer left running

        // A save that starts committing shows at once; dropping the
        // callback hides what it shows.
        SaveProgressCallback second = createProgressCallback(&overlay, QStringLiteral("Saving..."), 100);
        second(SavePhase::Committing, 10, 1000);
        QVERIFY(overlay.isVisible());
        QCOMPARE(overlay.label->text(), QStringLiteral("Finishing..."));
        second = nullptr;
        QVERIFY(overlay.isHidden());

        // A total of 0 is ignored entirely.
        SaveProgressCallback third = createProgressCallback(&overlay, QStringLiteral("Saving..."), 0);
        third(SavePhase::Committing, 0, 0);
        QVERIFY(overlay.isHidden());
    }

    void loadCallbackPercentages_data()
    {
        QTest::addColumn<int>("phase");
        QTest::addColumn<int>("done");
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("percent");
        // The expected values fit a bar where decoding ends at 40 and building runs from there to
        // 90: 5 of 10 gives 40 + 50 * 5 / 10 = 65. A count below zero is taken as 0 and one above
        // the total as the total; a total of 0 counts as a finished phase.
        QTest::newRow("building half") << int(LoadPhase::Building) << 5 << 10 << 65;
        QTest::newRow("no total") << int(LoadPhase::Decoding) << 3 << 0 << 40;
        QTest::newRow("negative done") << int(LoadPhase::Building) << -1 << 10 << 40;
        QTest::newRow("over the total") << int(LoadPhase::Decoding) << 20 << 10 << 40;
        QTest::newRow("waiting") << int(LoadPhase::WaitingForFrame) << 0 << 1 << 90;
    }

    void loadCallbackPercentages()
    {
        QFETCH(int, phase);
        QFETCH(int, done);
        QFETCH(int, total);
        QFETCH(int, percent);
        QWidget host;
        host.resize(400, 300);
        host.show();
        ProgressOverlay overlay(&host);
        LoadProgressCallback callback = createLoadProgressCallback(&overlay, 0);
        // An opening report brings the overlay up first, so the bar is read in the shown state
        // whatever phase the row holds.
        callback(LoadPhase::Decoding, 0, 10);
        QTRY_VERIFY_WITH_TIMEOUT(overlay.isVisible(), TestSupport::deadline(2000));
        QCOMPARE(overlay.label->text(), QStringLiteral("Loading..."));
        callback(LoadPhase(phase), done, total);
        QCOMPARE(overlay.bar->value(), percent);
    }

    void loadCallbackEndsWithTheFirstFrame()
    {
        QWidget host;
        host.show();
        ProgressOverlay overlay(&host);
        LoadProgressCallback callback = createLoadProgressCallback(&overlay, 0);
        callback(LoadPhase::Building, 1, 10);
        QTRY_VERIFY_WITH_TIMEOUT(overlay.isVisible(), TestSupport::deadline(2000));
        // 1 of 1 ends the display, whereas 0 of 1, as in the table above, leaves the bar at 90.
        callback(LoadPhase::WaitingForFrame, 1, 1);
        QVERIFY(overlay.isHidden());
        callback(LoadPhase::Decoding, 0, 10);
        // Even with a delay of 0 a late report could start a timer; the wait gives it turns of the
        // event loop to fire in.
        QTest::qWait(50);
        QVERIFY(overlay.isHidden());
    }
};

TAVOLIX_TEST_MAIN(tst_ProgressOverlay)
#include "tst_progressoverlay.moc"
