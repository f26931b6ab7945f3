/*
 * Runs text search the way a user would: a query goes into the find bar's input field, a Return
 * key press follows, and the outcome is read back from the result label, the selection, the
 * highlight terms and the view. One fixture builds a plain scene and view around its own
 * FindController, the other uses the controller that an ImageCanvas provides. The bar has to be
 * open before anything is typed, since closing the search leaves no bar to type into. Return on an
 * unchanged query steps to the next match; a changed one starts over.
 */
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "canvas/textformatbinding.h"
#include "text/findbar.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"
#include "text/textformatbar.h"

#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>

namespace {

// A view over a scene of texts, topmost last in the list given.
struct Board
{
    // The order of these members matters: the view points at the scene and the controller at the
    // view, so they are built in this order and destroyed in reverse. The large fixed rectangle
    // leaves the view room to centre on a text at the edge of the row.
    QGraphicsScene scene{-10000, -10000, 20000, 20000};
    QGraphicsView view{&scene};
    FindController find{&view};
    // The scene owns these; a test that takes one out of the scene has to delete it itself.
    std::vector<MovableTextItem *> texts;

    explicit Board(const QStringList &words)
    {
        view.resize(800, 600);
        double z = 0;
        double x = 0;
        for (const QString &word : words) {
            auto *text = new MovableTextItem(word);
            // The first word gets 0, the second 1, and so on, so the last one lies on top.
            text->setZValue(z++);
            text->setPos(x, 0);
            // Qt ignores setSelected() on an item without this flag.
            text->setFlag(QGraphicsItem::ItemIsSelectable);
            x += 400;
            scene.addItem(text);
            texts.push_back(text);
        }
    }

    // Replaces the whole query and presses Return, so typing the same words twice counts as one
    // more step. The bar must already be open.
    void type(const QString &query)
    {
        find.findBar()->inputField()->setText(query);
        QTest::keyClick(find.findBar()->inputField(), Qt::Key_Return);
    }
    QString label() const { return find.findBar()->resultText()->text(); }
};

// The same on the board's own canvas, whose scene keeps no index: texts
// added in one order and stacked in another (z values given per text).
struct CanvasBoard
{
    ImageCanvas canvas;
    std::vector<MovableTextItem *> texts;

    // zValues needs at least one entry for each word, as at() does not allow an index past the
    // end.
    CanvasBoard(const QStringList &words, const QList<double> &zValues)
    {
        canvas.resize(800, 600);
        double x = 0;
        for (qsizetype i = 0; i < words.size(); ++i) {
            auto *text = new MovableTextItem(words.at(i));
            text->setZValue(zValues.at(i));
            text->setPos(x, 0);
            // At a scale of 1 the 800 pixel wide canvas cannot show two texts 3000 units apart, so
            // stepping between them has to move the view.
            x += 3000;
            canvas.addItemToScene(text);
            texts.push_back(text);
        }
    }

    FindController &find() { return canvas.findController(); }
    void type(const QString &query)
    {
        find().activate();
        find().findBar()->inputField()->setText(query);
        QTest::keyClick(find().findBar()->inputField(), Qt::Key_Return);
    }
    void pressReturn() { QTest::keyClick(find().findBar()->inputField(), Qt::Key_Return); }
    QString label() { return find().findBar()->resultText()->text(); }
};

} // namespace

class tst_FindController final : public QObject
{
    Q_OBJECT

private slots:
    void occurrences_data();
    void occurrences();
    void topmostFirstAndWrapAround();
    void changedQueryStartsOver();
    void noMatchLeavesSelection();
    void hiddenTextIsFound();
    void reopenKeepsResults();
    void escapeClosesAndClearsHighlights();
    void removedTextIsSkipped();
    void barStaysCentred();
    void boardTopmostTextFirst();
    void textsLeavingTheBoardAreForgotten_data();
    void textsLeavingTheBoardAreForgotten();
    void formatBarFollowsTheView();
};

void tst_FindController::occurrences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<qsizetype>>("expected");
    // Matches inside a word count: the second cat starts at index 5, in scatter, and the third at
    // 12.
    QTest::newRow("any case") << "Cat scatter CAT"
                              << "cat" << QList<qsizetype>{0, 5, 12};
    // After the match at 0 the search goes on at 2, so the pair starting at 1 is not reported.
    QTest::newRow("no overlap") << "aaaa"
                                << "aa" << QList<qsizetype>{0, 2};
    QTest::newRow("none") << "dog"
                          << "cat" << QList<qsizetype>{};
    QTest::newRow("empty query") << "dog"
                                 << "" << QList<qsizetype>{};
    QTest::newRow("accented, any case") << "Éclair éclair"
                                        << "éCLAIR" << QList<qsizetype>{0, 7};
}

void tst_FindController::occurrences()
{
    QFETCH(QString, text);
    QFETCH(QString, query);
    QFETCH(QList<qsizetype>, expected);
    const std::vector<qsizetype> found = FindController::occurrences(text, query);
    QCOMPARE(QList<qsizetype>(found.begin(), found.end()), expected);
}

void tst_FindController::topmostFirstAndWrapAround()
{
    Board board({QStringLiteral("a cat"), QStringLiteral("no"), QStringLiteral("cat cat"), QStringLiteral("Cat")});
    board.find.activate();
    board.type(QStringLiteral("cat"));
    const auto &matches = board.find.currentMatches();
    QCOMPARE(matches.size(), size_t(4));
    // Topmost first: the last text added, then the one with two matches.
    QCOMPARE(matches[0].item.data(), board.texts[3]);
    QCOMPARE(matches[1].item.data(), board.texts[2]);
    // occurrence counts from 0 within one text, so this is the second cat of the text that also
    // gave matches[1].
    QCOMPARE(matches[2].occurrence, 1);
    QCOMPARE(matches[3].item.data(), board.texts[0]);
    QCOMPARE(board.label(), QStringLiteral("1 / 4"));
    QVERIFY(board.texts[3]->isSelected());
    QCOMPARE(board.texts[3]->searchHighlightTerm(), QStringLiteral("cat"));
    QCOMPARE(board.texts[1]->searchHighlightTerm(), QString());
    // The view frames the current text with room around it.
    QVERIFY(board.view.mapToScene(board.view.viewport()->rect())
                .boundingRect()
                .contains(board.texts[3]->sceneBoundingRect()));

    // Three steps lead from 1 / 4 to 4 / 4; the fourth Return below wraps to the first match.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(board.find.findBar()->inputField(), Qt::Key_Return);
    QCOMPARE(board.label(), QStringLiteral("4 / 4"));
    QVERIFY(board.texts[0]->isSelected());
    QVERIFY(!board.texts[3]->isSelected());
    QTest::keyClick(board.find.findBar()->inputField(), Qt::Key_Return);
    QCOMPARE(board.label(), QStringLiteral("1 / 4"));
    QVERIFY(board.texts[3]->isSelected());
}

void tst_FindController::changedQueryStartsOver()
{
    Board board({QStringLiteral("cat"), QStringLiteral("cat dog"), QStringLiteral("dog")});
    board.find.activate();
    board.type(QStringLiteral("cat"));
    QCOMPARE(board.label(), QStringLiteral("1 / 2"));
    board.type(QStringLiteral("dog"));
    QCOMPARE(board.find.lastQuery(), QStringLiteral("dog"));
    // Both queries have two matches and give the same label, so the query and the selected text
    // show that the search started over.
    QCOMPARE(board.label(), QStringLiteral("1 / 2"));
    QVERIFY(board.texts[2]->isSelected());
    QCOMPARE(board.texts[0]->searchHighlightTerm(), QString());
    // Blanks around the same query are no change.
    board.type(QStringLiteral("  dog "));
    QCOMPARE(board.label(), QStringLiteral("2 / 2"));
}

void tst_FindController::noMatchLeavesSelection()
{
    Board board({QStringLiteral("cat")});
    board.texts[0]->setSelected(true);
    board.find.activate();
    const QTransform before = board.view.transform();
    board.type(QStringLiteral("zebra"));
    QCOMPARE(board.label(), QStringLiteral("No items found"));
    QVERIFY(board.texts[0]->isSelected());
    QCOMPARE(board.view.transform(), before);
    // A blank query changes nothing at all.
    board.type(QStringLiteral("   "));
    QCOMPARE(board.label(), QStringLiteral("No items found"));
}

void tst_FindController::hiddenTextIsFound()
{
    Board board({QStringLiteral("hidden cat")});
    board.texts[0]->setVisible(false);
    board.find.activate();
    board.type(QStringLiteral("cat"));
    QCOMPARE(board.label(), QStringLiteral("1 / 1"));
    // Qt refuses to select an invisible item, so the view having moved to the text is checked
    // instead of the selection.
    QVERIFY(board.view.mapToScene(board.view.viewport()->rect())
                .boundingRect()
                .contains(board.texts[0]->sceneBoundingRect()));
}

void tst_FindController::reopenKeepsResults()
{
    Board board({QStringLiteral("cat"), QStringLiteral("cat")});
    board.view.show();
    // The input field can report focus only in an active window.
    QVERIFY(QTest::qWaitForWindowActive(&board.view, TestSupport::deadline(5000)));
    board.find.activate();
    FindBar *bar = board.find.findBar();
    board.type(QStringLiteral("cat"));
    // Cleared so that the selected text seen below can come only from the second activate().
    bar->inputField()->deselect();
    board.find.activate();
    QCOMPARE(board.find.findBar(), bar);
    QCOMPARE(board.find.currentMatches().size(), size_t(2));
    QCOMPARE(bar->inputField()->selectedText(), QStringLiteral("cat"));
    QVERIFY(bar->inputField()->hasFocus());
}

void tst_FindController::escapeClosesAndClearsHighlights()
{
    Board board({QStringLiteral("cat")});
    board.find.activate();
    board.type(QStringLiteral("cat"));
    QKeyEvent other(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier);
    // A key the search has no use for is reported as not handled, so the caller can pass it on.
    QVERIFY(!board.find.handleKeyEvent(&other));
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QVERIFY(board.find.handleKeyEvent(&escape));
    QVERIFY(!board.find.isActive());
    QVERIFY(!board.find.findBar());
    QCOMPARE(board.texts[0]->searchHighlightTerm(), QString());
    QVERIFY(!board.find.handleKeyEvent(&escape));
    // The next opening starts empty.
    board.find.activate();
    QCOMPARE(board.find.findBar()->inputField()->text(), QString());
    QVERIFY(board.find.currentMatches().empty());
}

void tst_FindController::removedTextIsSkipped()
{
    Board board({QStringLiteral("cat 1"), QStringLiteral("cat 2"), QStringLiteral("cat 3")});
    board.find.activate();
    board.type(QStringLiteral("cat"));
    QVERIFY(board.texts[2]->isSelected());
    // The current text leaves the board; the next step lands on the one after it.
    board.scene.removeItem(board.texts[2]);
    QTest::keyClick(board.find.findBar()->inputField(), Qt::Key_Return);
    QVERIFY(board.texts[1]->isSelected());
    // The removed match no longer counts, so the next one is 1 of the remaining two.
    QCOMPARE(board.label(), QStringLiteral("1 / 2"));
    delete board.texts[1];
    QTest::keyClick(board.find.findBar()->inputField(), Qt::Key_Return);
    QVERIFY(board.texts[0]->isSelected());
    QCOMPARE(board.label(), QStringLiteral("1 / 1"));
    // removeItem() handed this text to the test, and the scene no longer deletes it.
    delete board.texts[2];
}

void tst_FindController::barStaysCentred()
{
    Board board({QStringLiteral("cat")});
    board.find.activate();
    FindBar *bar = board.find.findBar();
    QCOMPARE(bar->x(), (800 - bar->width()) / 2);
    QCOMPARE(bar->y(), 12);
    // A widget that is not shown gets its resize event only when it appears, so the second
    // activate() has to place the bar anew.
    board.view.resize(1200, 600);
    board.find.activate();
    QCOMPARE(bar->x(), (1200 - bar->width()) / 2);
}

void tst_FindController::boardTopmostTextFirst()
{
    // Added in the order low, top, middle with z values -1, 5 and 2: the expected order 1, 2, 0
    // follows the z values alone.
    CanvasBoard board({QStringLiteral("cat low"), QStringLiteral("cat top"), QStringLiteral("cat middle")}, {-1, 5, 2});
    board.type(QStringLiteral("cat"));
    const auto &matches = board.find().currentMatches();
    QCOMPARE(matches.size(), size_t(3));
    QCOMPARE(matches[0].item.data(), board.texts[1]);
    QCOMPARE(matches[1].item.data(), board.texts[2]);
    QCOMPARE(matches[2].item.data(), board.texts[0]);
    QVERIFY(board.texts[1]->isSelected());
}

void tst_FindController::textsLeavingTheBoardAreForgotten_data()
{
    QTest::addColumn<bool>("newBoard"); // File > New; otherwise the current text is deleted
    QTest::newRow("new board") << true;
    QTest::newRow("delete") << false;
}

// The texts found leave the board while the bar stays open; Return then
// must not reach them (under the address sanitizer a freed one would show).
void tst_FindController::textsLeavingTheBoardAreForgotten()
{
    QFETCH(bool, newBoard);
    CanvasBoard board({QStringLiteral("cat 1"), QStringLiteral("cat 2"), QStringLiteral("cat 3")}, {0, 1, 2});
    board.type(QStringLiteral("cat"));
    QCOMPARE(board.label(), QStringLiteral("1 / 3"));
    QVERIFY(board.texts[2]->isSelected());

    if (newBoard) {
        board.canvas.clearCanvas();
        QVERIFY(board.find().currentMatches().empty());
        // The query is the same as before, yet with the matches gone Return looks through the
        // empty board again and reports nothing found.
        board.pressReturn();
        QCOMPARE(board.label(), QStringLiteral("No items found"));
        QVERIFY(board.find().currentMatches().empty());
        return;
    }
    // The selected text is the current match, so two of the three remain, before any further key.
    ClipboardOperations::deleteSelected(board.canvas);
    QCOMPARE(board.find().currentMatches().size(), size_t(2));
    // The deleted text's pointer is compared here but not followed.
    for (const auto &match : board.find().currentMatches())
        QVERIFY(match.item.data() != board.texts[2]);
    board.pressReturn();
    QVERIFY(board.texts[1]->isSelected());
    QCOMPARE(board.label(), QStringLiteral("1 / 2"));
    board.pressReturn();
    QVERIFY(board.texts[0]->isSelected());
    QCOMPARE(board.label(), QStringLiteral("2 / 2"));
}

// Find moves the view to each text it selects; the format bar that shows
// over the selected text moves with it.
void tst_FindController::formatBarFollowsTheView()
{
    CanvasBoard board({QStringLiteral("cat here"), QStringLiteral("cat far away")}, {0, 1});
    board.canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board.canvas, TestSupport::deadline(5000)));
    board.texts[0]->setSelected(true);
    // The topmost text, far away at x 3000, is found first; the Return after it brings the view
    // back to the text at 0.
    board.type(QStringLiteral("cat"));
    board.pressReturn();
    QVERIFY(board.texts[0]->isSelected());
    TextFormatBar *bar = board.canvas.textFormat().bar();
    QVERIFY(bar->isVisible());
    // Placing the bar afresh must not move it; had it stayed behind when the view moved, the two
    // positions would differ.
    const QPoint shown = bar->pos();
    board.canvas.updateTextFormatBarPosition();
    QCOMPARE(bar->pos(), shown);
}

TAVOLIX_TEST_MAIN(tst_FindController)
#include "tst_findcontroller.moc"
