/*
 * Types into a find bar and counts the signals it sends. Return requests a search first, steps to
 * the next match once results are reported, and searches again after a miss. The tests call
 * setResults() and showNoResults() themselves, in place of the code that would do the searching.
 */
#include "common/testmain.h"

#include "text/findbar.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>

class tst_FindBar final : public QObject
{
    Q_OBJECT

private slots:
    void returnSearchesThenSteps();
    void blankQueryDoesNothing();
    void resultsAndNoResults();
    void closeButton();
};

void tst_FindBar::returnSearchesThenSteps()
{
    QWidget host;
    // Declared after its parent so that it is destroyed first; the host would otherwise delete a
    // stack object.
    FindBar bar(&host);
    QSignalSpy find(&bar, &FindBar::findRequested);
    QSignalSpy next(&bar, &FindBar::nextRequested);
    QTest::keyClicks(bar.inputField(), QStringLiteral("  cat "));
    QTest::keyClick(bar.inputField(), Qt::Key_Return);
    QCOMPARE(find.count(), 1);
    QCOMPARE(find.at(0).at(0).toString(), QStringLiteral("cat"));
    bar.setResults(3, 1);
    QTest::keyClick(bar.inputField(), Qt::Key_Return);
    QCOMPARE(next.count(), 1);
    bar.showNoResults();
    QTest::keyClick(bar.inputField(), Qt::Key_Return);
    QCOMPARE(find.count(), 2);
}

void tst_FindBar::blankQueryDoesNothing()
{
    QWidget host;
    FindBar bar(&host);
    QSignalSpy find(&bar, &FindBar::findRequested);
    QSignalSpy next(&bar, &FindBar::nextRequested);
    QTest::keyClicks(bar.inputField(), QStringLiteral("   "));
    QTest::keyClick(bar.inputField(), Qt::Key_Return);
    // Counts cannot be negative, so a zero sum means neither signal was sent.
    QCOMPARE(find.count() + next.count(), 0);
}

void tst_FindBar::resultsAndNoResults()
{
    QWidget host;
    FindBar bar(&host);
    QVERIFY(bar.resultText()->isHidden());
    // The total comes first and the current match second, hence "2 / 7".
    bar.setResults(7, 2);
    QCOMPARE(bar.resultText()->text(), QStringLiteral("2 / 7"));
    QVERIFY(!bar.resultText()->isHidden());
    bar.showNoResults();
    QCOMPARE(bar.resultText()->text(), QStringLiteral("No items found"));
}

void tst_FindBar::closeButton()
{
    QWidget host;
    FindBar bar(&host);
    QSignalSpy closed(&bar, &FindBar::closed);
    bar.closeControl()->click();
    QCOMPARE(closed.count(), 1);
}

TAVOLIX_TEST_MAIN(tst_FindBar)
#include "tst_findbar.moc"
