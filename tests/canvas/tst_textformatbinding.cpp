/*
 * Checks that a text format bar on an image canvas acts on the right texts and leaves the right
 * undo history. Each test builds its own canvas with a few texts, then selects them or opens one
 * for editing. It drives the bar by emitting its signals or clicking its buttons, and reads the
 * result back from the texts, the bar and the undo stack. Two rules recur: a colour preview or an
 * edit in progress adds nothing to the undo stack, and a finished action adds exactly one step.
 * Helpers turn a text's styles into a short string so that they can be compared exactly.
 */
#include "common/deadline.h"
#include "common/testmain.h"

#include "annotate/colorpickerpopover.h"
#include "canvas/imagecanvas.h"
#include "canvas/textformatbinding.h"
#include "items/movableimageitem.h"
#include "text/findbar.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"
#include "text/textformatbar.h"

#include <QGraphicsScene>
#include <QLineEdit>
#include <QSettings>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QToolButton>
#include <QUndoStack>

namespace {

// A canvas filled with a known number of texts. The struct keeps plain pointers to the items and
// never deletes them, so a test may use them only while the canvas still holds them.
struct Board
{
    ImageCanvas canvas;
    std::vector<MovableTextItem *> texts;

    explicit Board(int count)
    {
        canvas.resize(1000, 700);
        for (int i = 0; i < count; ++i) {
            // The texts sit 300 apart in a row and carry their index, so Board(3) gives "text 0"
            // at x 0, "text 1" at 300 and "text 2" at 600. Other tests compare against these exact
            // words.
            MovableTextItem *text = canvas.addTextItem(QStringLiteral("text %1").arg(i), QPointF(i * 300, 0));
            texts.push_back(text);
        }
        // Start from an empty stack so that the counts in the tests cover only what the test
        // itself does.
        canvas.undoStack()->clear();
    }
    void selectAll()
    {
        for (MovableTextItem *text : texts)
            text->setSelected(true);
    }
    TextFormatBar *bar() const { return canvas.textFormat().bar(); }
};

} // namespace

class tst_TextFormatBinding final : public QObject
{
    Q_OBJECT

private slots:
    void barFollowsSelection();
    void boldRecordsOnlyChangedTexts();
    void unboldUsesLightWeight();
    void backgroundPreviewsCancelAndChoose();
    void textColourPreviewCancelled();
    void lockedBoardFormatsNothing();
    void editKeepsGoingWhilePickerIsOpen();
    // Qt Test calls the _data slot first and then runs the slot of the same name once for each
    // row, so the two names must stay paired.
    void styleButtonsWhileEditing_data();
    void styleButtonsWhileEditing();
    void clearButtonOnSelectedTexts();
    void findFromTheCanvas();
};

void tst_TextFormatBinding::barFollowsSelection()
{
    Board board(2);
    board.canvas.show();
    QVERIFY(board.bar()->isHidden());
    board.texts[0]->setSelected(true);
    QVERIFY(board.bar()->isVisible());
    QCOMPARE(board.bar()->height(), 50);
    // Above the text, inside the view.
    const QPoint top = board.canvas.mapFromScene(board.texts[0]->sceneBoundingRect().topLeft());
    // The bar has two accepted places: wholly above the text, or at the top edge of the view.
    QVERIFY(board.bar()->geometry().bottom() < top.y() || board.bar()->y() == 0);

    auto *picture = new MovableImageItem(QImage(100, 50, QImage::Format_RGBA8888));
    board.canvas.addItemToScene(picture);
    // The second text becomes a title of the picture before it is selected. The first text is
    // still selected, so the bar now serves a plain text and a title together and grows from 50 to
    // 100 high, with the title's alignment button checked.
    board.texts[1]->setTitleParent(picture);
    board.texts[1]->setTitleAlignment(QStringLiteral("right"));
    board.texts[1]->setSelected(true);
    QCOMPARE(board.bar()->height(), 100);
    QVERIFY(board.bar()->button(QStringLiteral("alignRight"))->isChecked());
    board.canvas.scene()->clearSelection();
    QVERIFY(board.bar()->isHidden());
}

void tst_TextFormatBinding::boldRecordsOnlyChangedTexts()
{
    Board board(2);
    QTextCharFormat bold;
    bold.setFontWeight(700);
    // One text is already bold before both are selected, so the toggle has something to change in
    // the other one only.
    board.texts[0]->applyFormatToAll(bold);
    const QString firstBefore = board.texts[0]->html();
    const QString secondBefore = board.texts[1]->html();
    board.selectAll();
    emit board.bar()->boldToggled(true);
    QUndoStack *stack = board.canvas.undoStack();
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->command(0)->text(), QStringLiteral("Format Text"));
    // The step holds a child for the text that changed and none for the one that was bold already.
    QCOMPARE(stack->command(0)->childCount(), 1);
    QCOMPARE(board.texts[0]->html(), firstBefore);
    QVERIFY(board.texts[1]->currentFormat().bold);
    QVERIFY(board.bar()->button(QStringLiteral("bold"))->isChecked());
    stack->undo();
    QCOMPARE(board.texts[1]->html(), secondBefore);
    // Bold again on texts that are all bold records nothing.
    stack->redo();
    emit board.bar()->boldToggled(true);
    QCOMPARE(stack->count(), 1);
}

void tst_TextFormatBinding::unboldUsesLightWeight()
{
    Board board(1);
    board.selectAll();
    emit board.bar()->boldToggled(true);
    emit board.bar()->boldToggled(false);
    QTextCursor cursor(board.texts[0]->document());
    // With no selection, charFormat describes the character before the cursor, so moving to the
    // end reads the last letter of the text.
    cursor.movePosition(QTextCursor::End);
    QCOMPARE(cursor.charFormat().fontWeight(), 200);
    QVERIFY(!board.texts[0]->currentFormat().bold);
    // Bold and unbold stay two separate steps; they are not merged, nor do they cancel out.
    QCOMPARE(board.canvas.undoStack()->count(), 2);
}

void tst_TextFormatBinding::backgroundPreviewsCancelAndChoose()
{
    Board board(2);
    // Only one text gets its own background, so cancel and undo must restore two different states:
    // a set colour on the first text and an invalid colour, meaning none, on the second.
    board.texts[0]->setBgColorOverride(QColor(1, 2, 3));
    board.selectAll();
    TextFormatBar *bar = board.bar();
    for (const QColor &c : {QColor(Qt::red), QColor(Qt::green), QColor(Qt::blue)})
        emit bar->bgColorPreviewed(c);
    QCOMPARE(board.texts[1]->bgColorOverride(), QColor(Qt::blue));
    emit bar->bgColorPickCancelled();
    QCOMPARE(board.texts[0]->bgColorOverride(), QColor(1, 2, 3));
    QVERIFY(!board.texts[1]->bgColorOverride().isValid());
    QCOMPARE(board.canvas.undoStack()->count(), 0);

    // Red is previewed before yellow is chosen. The single step must undo to the state before the
    // first preview, (1, 2, 3), and not to red.
    emit bar->bgColorPreviewed(QColor(Qt::red));
    emit bar->bgColorPreviewed(QColor(Qt::yellow));
    emit bar->bgColorSelected(QColor(Qt::yellow));
    QCOMPARE(board.canvas.undoStack()->count(), 1);
    QCOMPARE(board.texts[0]->bgColorOverride(), QColor(Qt::yellow));
    board.canvas.undoStack()->undo();
    QCOMPARE(board.texts[0]->bgColorOverride(), QColor(1, 2, 3));
    QVERIFY(!board.texts[1]->bgColorOverride().isValid());
    board.canvas.undoStack()->redo();
    QCOMPARE(board.texts[1]->bgColorOverride(), QColor(Qt::yellow));
}

void tst_TextFormatBinding::textColourPreviewCancelled()
{
    Board board(2);
    board.selectAll();
    // The whole HTML is kept, not just the colour, so cancelling must leave no trace of the
    // preview in the markup.
    const QString before = board.texts[1]->html();
    emit board.bar()->colorPreviewed(QColor(Qt::red));
    QCOMPARE(board.texts[1]->currentFormat().color, QColor(Qt::red));
    emit board.bar()->colorPickCancelled();
    QCOMPARE(board.texts[1]->html(), before);
    QCOMPARE(board.canvas.undoStack()->count(), 0);
    emit board.bar()->colorPreviewed(QColor(Qt::green));
    emit board.bar()->colorSelected(QColor(Qt::green));
    QCOMPARE(board.canvas.undoStack()->count(), 1);
    // Both texts changed colour, so the one step has a child for each.
    QCOMPARE(board.canvas.undoStack()->command(0)->childCount(), 2);
    board.canvas.undoStack()->undo();
    QCOMPARE(board.texts[1]->html(), before);
}

void tst_TextFormatBinding::lockedBoardFormatsNothing()
{
    Board board(1);
    board.selectAll();
    const QString before = board.texts[0]->html();
    // The text is selected before the lock is toggled, and the signals are emitted directly, so
    // the test does not depend on whether the bar is shown on a locked board.
    board.canvas.toggleCanvasLockAction();
    emit board.bar()->italicToggled(true);
    emit board.bar()->bgColorPreviewed(QColor(Qt::red));
    emit board.bar()->normalClicked();
    QCOMPARE(board.texts[0]->html(), before);
    QVERIFY(!board.texts[0]->bgColorOverride().isValid());
    QCOMPARE(board.canvas.undoStack()->count(), 0);
}

void tst_TextFormatBinding::editKeepsGoingWhilePickerIsOpen()
{
    Board board(1);
    board.canvas.show();
    // Editing depends on keyboard focus, so the window must be active before the edit starts.
    QVERIFY(QTest::qWaitForWindowActive(&board.canvas, TestSupport::deadline(5000)));
    MovableTextItem *text = board.texts[0];
    board.canvas.startEditingText(text, false, QPointF());
    QCOMPARE(board.canvas.editingTextItem(), text);
    QVERIFY(board.bar()->isVisible());
    text->selectAll();
    emit board.bar()->boldToggled(true);
    QVERIFY(text->currentFormat().bold);
    QVERIFY(board.bar()->button(QStringLiteral("bold"))->isChecked());
    QCOMPARE(board.canvas.undoStack()->count(), 0);

    // Opening the picker can move the focus away from the text; the edit must survive that, and
    // also survive the picker closing.
    board.bar()->button(QStringLiteral("color"))->click();
    ColorPickerPopover *picker = board.bar()->openPicker();
    QVERIFY(picker);
    QTest::qWait(300); // past the focus grace period
    QCOMPARE(board.canvas.editingTextItem(), text);
    // Full saturation and brightness at hue 0 is pure red, which is the (255, 0, 0) expected on
    // the text.
    picker->pickSquare(1.0, 1.0);
    picker->pickHue(0.0);
    QCOMPARE(text->currentFormat().color, QColor(255, 0, 0));
    picker->close();
    QCOMPARE(board.canvas.editingTextItem(), text);

    board.canvas.confirmTextEdit();
    QVERIFY(board.canvas.editingTextItem() == nullptr);
    // The bold and colour changes made during the edit end up in one step, recorded only on
    // confirmation.
    QCOMPARE(board.canvas.undoStack()->count(), 1);
    // The edited text stays selected, so its bar stays for the selection.
    QCOMPARE(board.bar()->isVisible(), text->isSelected());
}

namespace {

// Every style of the text, read at each character so a partly applied style
// shows.
QString stylesOf(MovableTextItem *text)
{
    QString out;
    for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            // A fragment is a run of characters that share one format, so "text 0" in italics
            // gives "[text 0 i]", while italics on "text" alone would split it into "[text i][
            // 0]".
            const QTextCharFormat f = it.fragment().charFormat();
            // The call to arg with several strings fills all places in one pass, so a percent sign
            // in the text itself is not replaced. Weights from 600 up count as bold, so the light
            // weight 200 shows no " b".
            out += QStringLiteral("[%1%2%3%4%5]")
                       .arg(it.fragment().text(), f.fontWeight() >= 600 ? QStringLiteral(" b") : QString(),
                            f.fontItalic() ? QStringLiteral(" i") : QString(),
                            f.fontUnderline() ? QStringLiteral(" u") : QString(),
                            f.fontStrikeOut() ? QStringLiteral(" s") : QString());
        }
    }
    return out;
}

QTextCharFormat everyStyle()
{
    QTextCharFormat all;
    all.setFontWeight(700);
    all.setFontItalic(true);
    all.setFontUnderline(true);
    all.setFontStrikeOut(true);
    return all;
}

} // namespace

// The bar's buttons on the text being edited change the selected characters
// at once; ending the edit records one step, which undo takes back exactly.
void tst_TextFormatBinding::styleButtonsWhileEditing_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("styledBefore");
    QTest::addColumn<QString>("styles");
    QTest::addColumn<bool>("checked");
    QTest::newRow("italic") << "italic" << false << "[text 0 i]" << true;
    QTest::newRow("underline") << "underline" << false << "[text 0 u]" << true;
    QTest::newRow("strikethrough") << "strike" << false << "[text 0 s]" << true;
    // Clear is the only row that starts from a styled text, as it needs something to remove. It
    // also expects no style button to be checked afterwards.
    QTest::newRow("clear") << "clear" << true << "[text 0]" << false;
}

void tst_TextFormatBinding::styleButtonsWhileEditing()
{
    QFETCH(QString, button);
    QFETCH(bool, styledBefore);
    QFETCH(QString, styles);
    QFETCH(bool, checked);
    Board board(1);
    board.canvas.show();
    QVERIFY(QTest::qWaitForWindowActive(&board.canvas, TestSupport::deadline(5000)));
    MovableTextItem *text = board.texts[0];
    if (styledBefore)
        text->applyFormatToAll(everyStyle());
    // Taken before editing starts, because undo must return to the state before the edit and not
    // to some point within it.
    const QString htmlBefore = text->html();
    const QString stylesBefore = stylesOf(text);
    board.canvas.startEditingText(text, false, QPointF());
    QCOMPARE(board.canvas.editingTextItem(), text);
    text->selectAll();

    QToolButton *pressed = board.bar()->button(button);
    // The null check comes first, so an unknown button name fails the test here instead of
    // crashing on the click.
    QVERIFY(pressed && pressed->isVisible());
    pressed->click();
    QCOMPARE(stylesOf(text), styles);
    QCOMPARE(board.canvas.editingTextItem(), text);
    // The bar shows the state of what is selected.
    for (const char *name : {"italic", "underline", "strike"})
        QCOMPARE(board.bar()->button(QLatin1String(name))->isChecked(), QLatin1String(name) == button && checked);
    QCOMPARE(board.canvas.undoStack()->count(), 0);

    board.canvas.confirmTextEdit();
    QCOMPARE(board.canvas.undoStack()->count(), 1);
    const QString htmlAfter = text->html();
    board.canvas.performUndo();
    QCOMPARE(text->html(), htmlBefore);
    QCOMPARE(stylesOf(text), stylesBefore);
    board.canvas.performRedo();
    QCOMPARE(text->html(), htmlAfter);
}

// Clear on selected texts that are not being edited: one "Clear Formatting"
// step holding only the texts it changed.
void tst_TextFormatBinding::clearButtonOnSelectedTexts()
{
    // New texts take the last chosen text colour, and clearing gives the
    // plain one: start from plain texts.
    QSettings().clear();
    // Three cases in one board: a selected text with all styles, a selected plain text, and an
    // italic text left out of the selection.
    Board board(3);
    board.canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board.canvas, TestSupport::deadline(5000)));
    board.texts[0]->applyFormatToAll(everyStyle());
    QTextCharFormat italic;
    italic.setFontItalic(true);
    board.texts[2]->applyFormatToAll(italic);
    board.canvas.undoStack()->clear();
    QList<QString> before;
    for (MovableTextItem *text : board.texts)
        before << text->html();
    board.texts[0]->setSelected(true);
    board.texts[1]->setSelected(true);
    QVERIFY(board.bar()->isVisible());

    board.bar()->button(QStringLiteral("clear"))->click();
    QCOMPARE(stylesOf(board.texts[0]), QStringLiteral("[text 0]"));
    QCOMPARE(board.texts[2]->html(), before[2]); // not selected
    QUndoStack *stack = board.canvas.undoStack();
    QCOMPARE(stack->count(), 1);
    QCOMPARE(stack->undoText(), QStringLiteral("Clear Formatting"));
    // Two texts are selected but the plain one has nothing to clear, so the step holds one child.
    QCOMPARE(stack->command(0)->childCount(), 1);
    const QString cleared = board.texts[0]->html();
    board.canvas.performUndo();
    for (int i = 0; i < 3; ++i)
        QCOMPARE(board.texts[size_t(i)]->html(), before[i]);
    board.canvas.performRedo();
    QCOMPARE(board.texts[0]->html(), cleared);
    QCOMPARE(board.texts[1]->html(), before[1]);
}

void tst_TextFormatBinding::findFromTheCanvas()
{
    Board board(3);
    board.canvas.show();
    QVERIFY(QTest::qWaitForWindowExposed(&board.canvas, TestSupport::deadline(5000)));
    board.canvas.activateFind();
    FindController &find = board.canvas.findController();
    QVERIFY(find.isActive());
    // The upper-case term must still find "text 1", so the search ignores case. Only one of the
    // three texts contains it, hence one match.
    find.findBar()->inputField()->setText(QStringLiteral("TEXT 1"));
    QTest::keyClick(find.findBar()->inputField(), Qt::Key_Return);
    QCOMPARE(find.currentMatches().size(), size_t(1));
    QVERIFY(board.texts[1]->isSelected());
    // The selected text shows the format bar; Escape on the board closes find.
    QTest::keyClick(&board.canvas, Qt::Key_Escape);
    QVERIFY(!find.isActive());
    // Closing find must also take the search term off the text that matched, or its highlight
    // would remain.
    QCOMPARE(board.texts[1]->searchHighlightTerm(), QString());
}

// The test class is declared in a .cpp file, so the moc output has to be included at the end,
// after the class definition it refers to.
TAVOLIX_TEST_MAIN(tst_TextFormatBinding)
#include "tst_textformatbinding.moc"
