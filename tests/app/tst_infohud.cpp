/*
 * Checks the selection-count label on a plain host widget: hidden at first with zero counts,
 * placed 8 pixels from the host's corner, and growing in width with its text while the height
 * stays 50.
 */
#include "common/testmain.h"

#include "app/infohud.h"

class tst_InfoHud final : public QObject
{
    Q_OBJECT

private slots:
    void startsHiddenWithZeroCounts();
    void widensForLargeCounts();
};

void tst_InfoHud::startsHiddenWithZeroCounts()
{
    QWidget host;
    host.resize(800, 600);
    InfoHud hud(nullptr, &host);
    QVERIFY(hud.isHidden());
    QCOMPARE(hud.text(), QStringLiteral("Selected 0 / 0 items in scene"));
    QCOMPARE(hud.height(), 50);
    hud.updatePosition();
    QCOMPARE(hud.pos(), QPoint(8, 8));
}

void tst_InfoHud::widensForLargeCounts()
{
    QWidget host;
    InfoHud hud(nullptr, &host);
    // Small counts give the baseline width that the nine-digit counts must exceed.
    hud.updateCounts(1, 2);
    const int narrow = hud.width();
    hud.updateCounts(123456789, 987654321);
    QCOMPARE(hud.text(), QStringLiteral("Selected 123456789 / 987654321 items in scene"));
    QVERIFY(hud.width() > narrow);
    QCOMPARE(hud.height(), 50);
}

TAVOLIX_TEST_MAIN(tst_InfoHud)
#include "tst_infohud.moc"
