/*
 * Takes a loading pill on a host widget through start, progress, finish and cancel, and checks
 * when it shows, what it says and where it sits. Showing is the work of start(): setProgress()
 * updates a visible pill or hides it at the end, but leaves a hidden one hidden.
 */
#include "common/testmain.h"

#include "app/loadingpill.h"

#include <QSignalSpy>
#include <QToolButton>

class tst_LoadingPill final : public QObject
{
    Q_OBJECT

private slots:
    void progressHidesWhenDone_data();
    void progressHidesWhenDone();
    void progressNeverShowsHiddenPill();
    void keepsToBottomRightCorner();
    void cancelButtonEmits();
};

void tst_LoadingPill::progressHidesWhenDone_data()
{
    QTest::addColumn<int>("done");
    QTest::addColumn<int>("total");
    QTest::addColumn<bool>("visible");
    QTest::newRow("5 of 5") << 5 << 5 << false;
    QTest::newRow("7 of 5") << 7 << 5 << false;
    QTest::newRow("0 of 0") << 0 << 0 << false;
    // A negative count is taken as 0, so it completes a total of 0 and the pill hides, while -1 of
    // 5 stays up and reads "Loading 0 of 5".
    QTest::newRow("negative of 0") << -3 << 0 << false;
    QTest::newRow("4 of 5") << 4 << 5 << true;
    QTest::newRow("negative of 5") << -1 << 5 << true;
}

void tst_LoadingPill::progressHidesWhenDone()
{
    QFETCH(int, done);
    QFETCH(int, total);
    QFETCH(bool, visible);
    QWidget host;
    host.resize(800, 600);
    host.show();
    LoadingPill pill(&host);
    // Starts with a different total, 15 for a row of 5, so the text checked below must come from
    // setProgress().
    pill.start(total + 10);
    QVERIFY(pill.isVisible());
    pill.setProgress(done, total);
    QCOMPARE(pill.isVisible(), visible);
    if (visible)
        QCOMPARE(pill.text(), QStringLiteral("Loading %1 of %2\u2026").arg(std::max(0, done)).arg(total));
}

void tst_LoadingPill::progressNeverShowsHiddenPill()
{
    QWidget host;
    host.show();
    LoadingPill pill(&host);
    pill.setProgress(1, 5);
    QVERIFY(pill.isHidden());
    pill.start(5);
    QCOMPARE(pill.text(), QStringLiteral("Loading 0 of 5\u2026"));
    pill.finish();
    QVERIFY(pill.isHidden());
}

void tst_LoadingPill::keepsToBottomRightCorner()
{
    QWidget host;
    host.resize(800, 600);
    host.show();
    LoadingPill pill(&host);
    pill.start(10);
    QCOMPARE(pill.height(), 36);
    // QRect::bottomRight() is the last pixel inside the rectangle, hence the extra 1: here 783,
    // 583.
    QCOMPARE(pill.geometry().bottomRight(), QPoint(800 - 16 - 1, 600 - 16 - 1));
    host.resize(500, 400);
    pill.reposition();
    QCOMPARE(pill.geometry().bottomRight(), QPoint(500 - 16 - 1, 400 - 16 - 1));
}

void tst_LoadingPill::cancelButtonEmits()
{
    QWidget host;
    LoadingPill pill(&host);
    QSignalSpy spy(&pill, &LoadingPill::cancelRequested);
    pill.button()->click();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(pill.button()->text(), QStringLiteral("Cancel"));
}

TAVOLIX_TEST_MAIN(tst_LoadingPill)
#include "tst_loadingpill.moc"
