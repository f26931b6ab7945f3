// Text on the canvas: the text key and action create a text being edited (a
// title over the one selected picture), ending an edit records it once or not
// at all, and texts with titles and links survive a save and a load.
#include "common/deadline.h"
#include "common/testmain.h"
#include "common/trywait.h"

#include "board/tvxcodec.h"
#include "board/tvxformat.h"
#include "canvas/canvasappearance.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/textedittool.h"
#include "edit/boardhost.h"
#include "edit/preferencecolorcommand.h"
#include "edit/settextbgcolorcommand.h"
#include "edit/toggletextlinkscommand.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"
#include "text/textpreferences.h"

#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QMimeData>
#include <QPointer>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTextCursor>
#include <QUndoStack>

#include <memory>

namespace {

// Puts a plain dark green picture on the board at `pos`, given as its top-left corner. Neither
// this nor adding a group leaves an undo step, so a test can still expect a count of 1 after
// making one text beside them.
MovableImageItem *picture(ImageCanvas &canvas, QPointF pos, int w = 200, int h = 100)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    image.fill(Qt::darkGreen);
    auto *item = new MovableImageItem(image);
    item->setPos(pos);
    canvas.addItemToScene(item);
    return item;
}

// Scene items include children, so titles and texts inside a group are found too. The order is
// bottom to top in stacking, not the order of creation, so a test with several texts looks them up
// by uuid.
std::vector<MovableTextItem *> texts(const ImageCanvas &canvas)
{
    std::vector<MovableTextItem *> out;
    for (QGraphicsItem *item : canvas.scene()->items(Qt::AscendingOrder)) {
        if (auto *text = dynamic_cast<MovableTextItem *>(item))
            out.push_back(text);
    }
    return out;
}

// sendEvent() delivers at once and straight to the canvas, so what the key does directly has
// happened when this returns and no window system takes part. `text` is what the key would type;
// without it only the key code says what was pressed.
void key(ImageCanvas &canvas, int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString &text = {})
{
    QKeyEvent press(QEvent::KeyPress, k, mods, text);
    QCoreApplication::sendEvent(&canvas, &press);
    QKeyEvent release(QEvent::KeyRelease, k, mods, text);
    QCoreApplication::sendEvent(&canvas, &release);
}

// Each character goes as a key with code 0, carried by the event's text alone. The loop runs over
// UTF-16 units, so a character outside the basic plane would arrive as two halves.
void type(ImageCanvas &canvas, const QString &text)
{
    for (const QChar c : text)
        key(canvas, 0, Qt::NoModifier, QString(c));
}

// Characters `from` to `to` of the text in bold.
void makeBold(MovableTextItem *text, int from, int to)
{
    // The end is exclusive: 0 to 3 on "see www" makes "see" bold. Moving the second position with
    // KeepAnchor is what makes a selection, and merging the format changes the weight while
    // leaving the other character formats as they were.
    QTextCursor cursor(text->document());
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    QTextCharFormat bold;
    bold.setFontWeight(700);
    cursor.mergeCharFormat(bold);
}

} // namespace

// Each test, and each row of a test with data, gets its own canvas and empty settings. Most tests
// follow one path: make a text, type through the canvas, end the edit with Escape, then look at
// the item and at the number of undo steps.
class tst_TextEdit final : public QObject
{
    Q_OBJECT

private:
    // Made in init() and destroyed in cleanup(), so no item pointer may outlive its test. Tests
    // that load a file do so into a second, local canvas.
    std::unique_ptr<ImageCanvas> canvas;

    // The text comes back already being edited, so typing can follow at once. The result is null
    // while the canvas is locked.
    MovableTextItem *newText(QPointF at = {}) { return canvas->tools().textEdit().createTextAt(at, 1); }

private slots:
    void initTestCase() { CanvasKeys::registerAll(); }

    // Clearing comes before the canvas is built, so that it cannot pick up a value left by an
    // earlier test, such as title/alignment set to "right". Some tests also check that a key is
    // absent, which needs an empty start.
    void init()
    {
        QSettings().clear();
        canvas = std::make_unique<ImageCanvas>();
        canvas->resize(800, 600);
        canvas->show();
        // A graphics item reports focus only while its scene is active, so the window is made
        // active here; focusLossEndsTheEditUnlessPaused() checks hasFocus() on the text.
        QApplication::setActiveWindow(canvas.get());
        canvas->setFocus();
    }

    void cleanup() { canvas.reset(); }

    // Creating the text and typing its 13 characters make one step together, recorded when the
    // edit ends. Undo therefore takes the whole text off the board instead of emptying it.
    void newTextTypedIsOneStepAndUndoRemovesIt()
    {
        MovableTextItem *text = newText(QPointF(10, 20));
        QVERIFY(text);
        QVERIFY(canvas->isEditingTextItem(text));
        // This compares pointers: the text uses the canvas's own preferences object, not a copy
        // with equal values.
        QVERIFY(text->textPreferences() == canvas->textPreferences());
        type(*canvas, QStringLiteral("Tavolix notes"));
        QCOMPARE(text->plainText(), QStringLiteral("Tavolix notes"));
        key(*canvas, Qt::Key_Escape);
        QVERIFY(!canvas->editingTextItem());
        QCOMPARE(canvas->undoStack()->count(), 1);
        canvas->undoStack()->undo();
        QVERIFY(texts(*canvas).empty());
        canvas->undoStack()->redo();
        QCOMPARE(texts(*canvas).size(), size_t(1));
    }

    // The item has to live on while it is off the board, since the undo history can bring it back;
    // that is why `text` is still used after the undo.
    void undoWhileEditingTakesTheTextOutOfTheEdit()
    {
        MovableTextItem *text = newText();
        type(*canvas, QStringLiteral("abc"));
        key(*canvas, Qt::Key_Escape);
        canvas->startEditingText(text, false, QPointF(0, 0));
        canvas->undoStack()->undo(); // the text leaves the board mid-edit
        QVERIFY(!canvas->editingTextItem());
        QVERIFY(!text->isEditing());
        // Redo must bring back an ordinary text. If the interrupted edit had left its state on the
        // item, the text could return without being movable.
        canvas->undoStack()->redo();
        QVERIFY(text->scene());
        QVERIFY(text->flags() & QGraphicsItem::ItemIsMovable);
    }

    void newEmptyTextLeavesNoTrace()
    {
        // A QPointer turns null when its object is destroyed, which shows that the dropped text is
        // really deleted and not merely taken off the scene. The check at the end polls, so the
        // deletion may come after the key event has returned.
        QPointer<MovableTextItem> text = newText();
        key(*canvas, Qt::Key_Return);
        QVERIFY(texts(*canvas).empty());
        QCOMPARE(canvas->undoStack()->count(), 0);
        TRY_VERIFY(text.isNull());
    }

    void newEmptyTextInAGroupLeavesIt()
    {
        MovableImageItem *member = picture(*canvas, QPointF(0, 0));
        auto *group = new GroupItem(canvas.get());
        canvas->addGroupToScene(group);
        group->addItem(member);
        group->refreshBounds();
        // This is the middle of the 200 by 100 picture at the origin, the group's only member, so
        // the new text starts inside the group and becomes its child.
        MovableTextItem *text = newText(QPointF(100, 50));
        QCOMPARE(text->parentItem(), group);
        key(*canvas, Qt::Key_Escape);
        QVERIFY(texts(*canvas).empty());
        // Only the picture is left, so the empty text has left the group's children as well as the
        // scene.
        QCOMPARE(group->childItems().size(), qsizetype(1));

        // The same place with something typed. The empty text recorded nothing, so this step is
        // the first on the stack and has index 0. Joining the group is part of it, so one undo
        // removes the text altogether.
        text = newText(QPointF(100, 50));
        type(*canvas, QStringLiteral("in"));
        key(*canvas, Qt::Key_Escape);
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(canvas->undoStack()->text(0), QStringLiteral("Add Text to Group"));
        canvas->undoStack()->undo();
        QVERIFY(texts(*canvas).empty());
    }

    // Whether an edit is recorded depends on its text. Moving the cursor does not count, and
    // neither does a new wrap on its own; changedEditRecordsTextAndWrap() shows that the wrap is
    // recorded once the text differs too.
    void unchangedEditRecordsNothing()
    {
        MovableTextItem *text = newText();
        type(*canvas, QStringLiteral("abc"));
        key(*canvas, Qt::Key_Escape);
        // The new text has already made a step of its own, so the second edit is measured against
        // this count and not against zero.
        const int steps = canvas->undoStack()->count();
        canvas->startEditingText(text, false, QPointF(0, 0));
        QVERIFY(canvas->isEditingTextItem(text));
        key(*canvas, Qt::Key_Left);
        text->setWrapWidth(80);
        text->setWrapEnabled(true); // only the wrap changed
        key(*canvas, Qt::Key_Escape);
        QCOMPARE(canvas->undoStack()->count(), steps);
    }

    void changedEditRecordsTextAndWrap_data()
    {
        QTest::addColumn<bool>("changeWrap");
        QTest::addColumn<QString>("stepText");
        // The two labels differ only in the capital T. That is how the test tells a step holding
        // the text alone from one holding text and wrap, so the case must be kept.
        QTest::newRow("text only") << false << "Edit text";
        QTest::newRow("text and wrap") << true << "Edit Text";
    }

    void changedEditRecordsTextAndWrap()
    {
        QFETCH(bool, changeWrap);
        QFETCH(QString, stepText);
        MovableTextItem *text = newText();
        type(*canvas, QStringLiteral("abc"));
        key(*canvas, Qt::Key_Escape);
        const int steps = canvas->undoStack()->count();
        canvas->startEditingText(text, false, QPointF(0, 0));
        // The cursor stands after the old text when the edit starts this way, so "d" gives "abcd".
        type(*canvas, QStringLiteral("d"));
        if (changeWrap) {
            text->setWrapWidth(90);
            text->setWrapEnabled(true);
        }
        key(*canvas, Qt::Key_Escape);
        QCOMPARE(canvas->undoStack()->count(), steps + 1);
        // Steps are numbered from 0, so the count before the edit is the index of the step it
        // added: with 1 step before, the new one is text(1).
        QCOMPARE(canvas->undoStack()->text(steps), stepText);
        canvas->undoStack()->undo();
        QCOMPARE(text->plainText(), QStringLiteral("abc"));
        // True in both rows: where the wrap was switched on, the same single undo takes it back
        // along with the text.
        QVERIFY(!text->isWrapEnabled());
        canvas->undoStack()->redo();
        QCOMPARE(text->plainText(), QStringLiteral("abcd"));
        QCOMPARE(text->isWrapEnabled(), changeWrap);
    }

    void textKeyMakesATitleOverTheOneSelectedPicture_data()
    {
        QTest::addColumn<bool>("withGroup");
        QTest::newRow("one picture") << false;
        QTest::newRow("a picture and a group") << true;
    }

    // Exactly one picture selected, and nothing else, makes the text a title. With a group
    // selected as well, the key still starts an edit, but of a free text.
    void textKeyMakesATitleOverTheOneSelectedPicture()
    {
        QFETCH(bool, withGroup);
        // Written before the key is pressed, because a title takes its alignment from the settings
        // when it is made.
        QSettings().setValue("title/alignment", "right");
        MovableImageItem *image = picture(*canvas, QPointF(0, 0));
        image->setRotation(10);
        image->setSelected(true);
        if (withGroup) {
            // A second picture goes into the group, so that the first stays a separate selected
            // item and the selection holds two things.
            MovableImageItem *other = picture(*canvas, QPointF(1000, 1000));
            auto *group = new GroupItem(canvas.get());
            canvas->addGroupToScene(group);
            group->addItem(other);
            group->refreshBounds();
            group->setSelected(true);
        }
        key(*canvas, Qt::Key_T);
        MovableTextItem *text = canvas->editingTextItem();
        QVERIFY(text);
        QCOMPARE(text->isTitle(), !withGroup);
        if (!withGroup) {
            QCOMPARE(text->titleParent(), image);
            QCOMPARE(text->titleAlignment(), QStringLiteral("right"));
            QCOMPARE(text->rotation(), 10.0);
        }
        // While editing, the text key is typed, not a new text.
        key(*canvas, Qt::Key_T, Qt::NoModifier, QStringLiteral("t"));
        // This event carries the text "t", unlike the first press. The same text must still be the
        // one being edited, so no second one was started.
        QCOMPARE(text->plainText(), QStringLiteral("t"));
        QCOMPARE(canvas->editingTextItem(), text);
    }

    void newTextScaleFollowsZoom()
    {
        // The zoom is set before the text is made, since the scale is chosen at creation. At zoom
        // 2 it is 24 / 28, about 0.857, compared with a tolerance because it comes from
        // floating-point arithmetic.
        canvas->setTransform(QTransform::fromScale(2, 2));
        MovableTextItem *text = newText();
        QVERIFY(qFuzzyCompare(text->scale(), 24.0 / 28.0));
    }

    // Locking ends the edit as Escape does: the typed text stays and is recorded as one step.
    // While the lock is on, no new text can be made.
    void lockingEndsTheEdit()
    {
        MovableTextItem *text = newText();
        type(*canvas, QStringLiteral("x"));
        canvas->toggleCanvasLockAction();
        QVERIFY(!canvas->editingTextItem());
        QVERIFY(!text->isEditing());
        QCOMPARE(canvas->undoStack()->count(), 1);
        QVERIFY(!newText());
    }

    void focusLossEndsTheEditUnlessPaused()
    {
        MovableTextItem *text = newText();
        type(*canvas, QStringLiteral("x"));
        canvas->pauseTextFocusTracking();
        text->clearFocus();
        // A fixed wait, because the point is that nothing happens. A polling check would pass at
        // once, before an edit that ends a little late had the chance to do so.
        QTest::qWait(200);
        QVERIFY(canvas->editingTextItem());
        canvas->resumeTextFocusTracking();
        // Resuming gives the focus back to the text. Without that, the next clearFocus() would
        // take nothing away and could not end the edit.
        QVERIFY(text->hasFocus());
        text->clearFocus();
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->editingTextItem(), TestSupport::deadline(2000));
    }

    void titleAlignmentIsOneStep()
    {
        MovableImageItem *a = picture(*canvas, QPointF(0, 0));
        MovableImageItem *b = picture(*canvas, QPointF(500, 0));
        auto *ta = new MovableTextItem(QStringLiteral("A"));
        auto *tb = new MovableTextItem(QStringLiteral("B"));
        canvas->addItemToScene(ta);
        canvas->addItemToScene(tb);
        ta->setTitleParent(a);
        tb->setTitleParent(b);
        // One title already has the alignment about to be chosen and the other has the default,
        // "center". This lets the undo be checked for giving each title its own old value instead
        // of one value to both.
        tb->setTitleAlignment(QStringLiteral("right"));
        ta->repositionTitle();
        tb->repositionTitle();
        ta->setSelected(true);
        tb->setSelected(true);
        // Read after repositionTitle(), so that it is the title's proper place under its old
        // alignment and the undo can be compared with it exactly.
        const QPointF before = ta->pos();
        // Applies to the selected titles and also stores the choice in the settings. However many
        // titles are selected, it is one step, and undoing it restores position as well as
        // alignment.
        canvas->onTitleAlignmentChanged(QStringLiteral("right"));
        QCOMPARE(QSettings().value("title/alignment").toString(), QStringLiteral("right"));
        QCOMPARE(canvas->undoStack()->count(), 1);
        QCOMPARE(ta->titleAlignment(), QStringLiteral("right"));
        QVERIFY(ta->pos() != before);
        canvas->undoStack()->undo();
        QCOMPARE(ta->titleAlignment(), QStringLiteral("center"));
        QCOMPARE(ta->pos(), before);
        QCOMPARE(tb->titleAlignment(), QStringLiteral("right"));
    }

    // ---- colour steps ----

    void textBackgroundStepRestoresEachItemsOwnColour()
    {
        auto *a = new MovableTextItem(QStringLiteral("a"));
        auto *b = new MovableTextItem(QStringLiteral("b"));
        canvas->addItemToScene(a);
        canvas->addItemToScene(b);
        b->setBgColorOverride(QColor(Qt::blue));
        // The old colours must be collected before the new one is set, or undo would have only red
        // to go back to. The first text has no colour of its own, which is recorded as an invalid
        // QColor.
        std::vector<SetTextBgColorCommand::Entry> entries{{a, a->bgColorOverride()}, {b, b->bgColorOverride()}};
        a->setBgColorOverride(QColor(Qt::red));
        b->setBgColorOverride(QColor(Qt::red));
        canvas->pushUndo(new SetTextBgColorCommand(canvas.get(), std::move(entries), QColor(Qt::red)));
        canvas->undoStack()->undo();
        // Undo puts the invalid colour back, so the text follows the canvas preferences again
        // instead of holding a fixed copy of their colour.
        QVERIFY(!a->bgColorOverride().isValid());
        QCOMPARE(a->effectiveBgColor(), canvas->textPreferences()->bgColor);
        QCOMPARE(b->bgColorOverride(), QColor(Qt::blue));
        canvas->undoStack()->redo();
        QCOMPARE(a->bgColorOverride(), QColor(Qt::red));
        QCOMPARE(b->bgColorOverride(), QColor(Qt::red));
    }

    void linkToggleAppliesOnPush()
    {
        auto *text = new MovableTextItem(QStringLiteral("see a.com"));
        canvas->addItemToScene(text);
        // The last two arguments are the old and the new state. Nothing has changed the text
        // beforehand: pushing the command is what switches its links off, while the background
        // test sets the colours itself before its push.
        canvas->pushUndo(new ToggleTextLinksCommand(canvas.get(), text, true, false));
        QVERIFY(!text->linksEnabled());
        canvas->undoStack()->undo();
        QVERIFY(text->linksEnabled());
    }

    void preferenceColourStepWritesOnlyItsKey()
    {
        TextPreferences *prefs = canvas->textPreferences();
        const QColor old = prefs->bgColor;
        // Values under preview in a dialog that has not been accepted.
        prefs->setPadding(9);
        // These setters change the shared preferences in memory only. If the colour step stored
        // the whole object, 9 and 12 would reach the settings without having been accepted.
        prefs->setCornerRadius(12);
        canvas->pushUndo(
            new PreferenceColorCommand(canvas.get(), PreferenceColorCommand::TextBgColor, old, QColor(Qt::red), {}));
        QCOMPARE(prefs->bgColor, QColor(Qt::red));
        // The colour is stored with its alpha first, so opaque red is "#ffff0000".
        QCOMPARE(QSettings().value("text/bgColor").toString(), QColor(Qt::red).name(QColor::HexArgb));
        QVERIFY(!QSettings().contains("text/padding"));
        QVERIFY(!QSettings().contains("text/cornerRadius"));
        canvas->undoStack()->undo();
        QCOMPARE(prefs->bgColor, old);
        // The old colour was valid, so undo writes it under the key. An invalid old colour has its
        // key removed instead, as the grid dots show in the next test.
        QCOMPARE(QSettings().value("text/bgColor").toString(), old.name(QColor::HexArgb));
    }

    void preferenceColourStepsOfTheBoard()
    {
        // The old value is an invalid QColor, meaning that no dot colour was set. Undo has to
        // return to that state, so the key disappears from the settings instead of holding some
        // colour.
        canvas->pushUndo(new PreferenceColorCommand(canvas.get(), PreferenceColorCommand::GridDotColor, QColor(),
                                                    QColor(Qt::red), {}));
        QCOMPARE(canvas->appearance().grid.dotColor, QColor(Qt::red));
        QVERIFY(QSettings().contains("grid/dotColor"));
        canvas->undoStack()->undo();
        QVERIFY(!canvas->appearance().grid.dotColor.isValid());
        QVERIFY(!QSettings().contains("grid/dotColor"));

        MovableImageItem *m1 = picture(*canvas, QPointF(0, 0));
        MovableImageItem *m2 = picture(*canvas, QPointF(900, 0));
        auto *g1 = new GroupItem(canvas.get());
        auto *g2 = new GroupItem(canvas.get());
        for (auto [group, member] : {std::pair{g1, m1}, std::pair{g2, m2}}) {
            canvas->addGroupToScene(group);
            group->addItem(member);
        }
        const QColor oldDefault = canvas->canvasSettings().groupColor;
        g1->setBgColor(QColor(Qt::yellow));
        g2->setBgColor(QColor(Qt::cyan));
        // The default colour and the groups' colours are separate values within one step. Each
        // group is listed with its present colour, so undo gives back yellow and cyan and not the
        // old default for both.
        std::vector<PreferenceColorCommand::GroupEntry> entries{{g1, g1->backgroundColor()},
                                                                {g2, g2->backgroundColor()}};
        canvas->pushUndo(new PreferenceColorCommand(canvas.get(), PreferenceColorCommand::GroupColor, oldDefault,
                                                    QColor(Qt::magenta), std::move(entries)));
        QCOMPARE(g1->backgroundColor(), QColor(Qt::magenta));
        canvas->undoStack()->undo();
        QCOMPARE(canvas->canvasSettings().groupColor, oldDefault);
        QCOMPARE(g1->backgroundColor(), QColor(Qt::yellow));
        QCOMPARE(g2->backgroundColor(), QColor(Qt::cyan));
    }

    // ---- the board file ----

    void textsTitlesAndLinksSaveAndLoadExactly()
    {
        MovableImageItem *image = picture(*canvas, QPointF(50, 60));
        auto *member = picture(*canvas, QPointF(800, 0));
        auto *group = new GroupItem(canvas.get());
        canvas->addGroupToScene(group);
        group->addItem(member);
        group->refreshBounds();

        MovableTextItem *free = canvas->addTextItem(QStringLiteral("see www.example.com and notes"), QPointF(0, 300));
        free->setLinksEnabled(false);
        free->setBgColorOverride(QColor(10, 20, 30, 200));
        free->setWrapWidth(120);
        free->setWrapEnabled(true);
        free->sourcePath = QStringLiteral("/tmp/notes.txt");
        // Bold on "see" makes the comparison of HTML cover formats as well as characters.
        makeBold(free, 0, 3);

        auto *title = new MovableTextItem(QStringLiteral("Picture title"));
        canvas->addItemToScene(title);
        title->setTitleAlignment(QStringLiteral("left"));
        title->setTitleParent(image);
        title->repositionTitle();
        auto *groupTitle = new MovableTextItem(QStringLiteral("Group title"));
        canvas->addItemToScene(groupTitle);
        groupTitle->setParentGroup(group);
        // Moving the title by 5 each way from where it was placed is what marks it as positioned
        // by the user. The picture's title was placed by repositionTitle() and must not carry that
        // mark after loading.
        groupTitle->setPos(groupTitle->pos() + QPointF(5, 5));
        QVERIFY(groupTitle->isUserPositioned());

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("texts.tvx"));
        TvxFormat::SaveError error;
        QVERIFY2(TvxFormat::save(path, canvas.get(), {}, &error), qPrintable(error.message));

        ImageCanvas loaded;
        TvxFormat::LoadReport report;
        QVERIFY(TvxFormat::load(path, &loaded, {}, &report));
        // The load can succeed even though it skipped records, so the report is checked as well as
        // the result.
        QCOMPARE(report.droppedRecords, 0);
        std::vector<MovableTextItem *> back = texts(loaded);
        QCOMPARE(back.size(), size_t(3));
        // Finds a loaded text by the uuid it was saved with, since its place in the list follows
        // stacking. Null when there is none, which the callers check before using it.
        const auto byUuid = [&](const QUuid &uuid) -> MovableTextItem * {
            for (MovableTextItem *t : back) {
                if (t->uuid == uuid)
                    return t;
            }
            return nullptr;
        };
        MovableTextItem *freeBack = byUuid(free->uuid);
        QVERIFY(freeBack);
        QCOMPARE(freeBack->html(), free->html());
        QCOMPARE(freeBack->plainText(), free->plainText());
        QCOMPARE(freeBack->pos(), free->pos());
        QCOMPARE(freeBack->scale(), free->scale());
        QVERIFY(!freeBack->linksEnabled());
        QCOMPARE(freeBack->bgColorOverride(), free->bgColorOverride());
        QVERIFY(freeBack->isWrapEnabled());
        QCOMPARE(freeBack->wrapWidth(), 120.0);
        QCOMPARE(freeBack->sourcePath, free->sourcePath);
        // The preferences belong to the board: a loaded text points to those of the canvas it was
        // loaded into.
        QCOMPARE(freeBack->textPreferences(), loaded.textPreferences());

        MovableTextItem *titleBack = byUuid(title->uuid);
        QVERIFY(titleBack && titleBack->isTitle());
        QCOMPARE(titleBack->parentImage()->uuid, image->uuid);
        QCOMPARE(titleBack->titleAlignment(), QStringLiteral("left"));
        QCOMPARE(titleBack->pos(), title->pos());
        QCOMPARE(titleBack->titleOffset(), title->titleOffset());
        QVERIFY(!titleBack->isUserPositioned());
        // Still linked: its picture carries it along.
        titleBack->parentImage()->moveBy(10, 0);
        // `title` is on the first canvas and has not moved, so its position plus 10 is what the
        // loaded title should show.
        QCOMPARE(titleBack->pos(), title->pos() + QPointF(10, 0));

        MovableTextItem *groupTitleBack = byUuid(groupTitle->uuid);
        QVERIFY(groupTitleBack && groupTitleBack->parentGroup());
        QCOMPARE(groupTitleBack->parentGroup()->uuid, group->uuid);
        QVERIFY(groupTitleBack->isUserPositioned());
        QCOMPARE(groupTitleBack->pos(), groupTitle->pos());
    }

    // A long text pasted into a text, undone and redone between real saves:
    // each save writes the board as it stands, and the file reopened holds
    // exactly the text before the paste, then the text with it. The undo
    // steps of a long text keep no HTML of their own (see TextContent), so
    // this is what tells that they bring the text back whole.
    void longPasteUndoneBetweenSavesComesBackExactly_data()
    {
        QTest::addColumn<bool>("longBefore");
        QTest::newRow("short text") << false;
        QTest::newRow("long text") << true;
    }

    void longPasteUndoneBetweenSavesComesBackExactly()
    {
        QFETCH(bool, longBefore);
        const auto prose = [](const QString &what) {
            QString text;
            // Adds whole lines until the text is at least three times the length from which layout
            // goes in steps, so it is well past that limit wherever the constant is set.
            for (int line = 0; text.size() < 3 * MovableTextItem::kLayoutInStepsChars; ++line)
                text += QStringLiteral("Line %1 of %2, long enough to be laid out in steps.\n").arg(line).arg(what);
            return text;
        };
        MovableTextItem *text = newText();
        // Something has to be typed in both rows, because a new text that is empty when its edit
        // ends is thrown away. In the long row setText() then replaces the "x".
        type(*canvas, longBefore ? QStringLiteral("x") : QStringLiteral("Notes"));
        key(*canvas, Qt::Key_Escape);
        if (longBefore)
            text->setText(prose(QStringLiteral("the text")));
        // Part of it bold, so that formats come back too.
        makeBold(text, 1, 4);
        // Taken after the bold is applied, since this is the exact state undo must return to. In
        // the short row the bold part is "ote" of "Notes".
        const QString beforeHtml = text->html();
        const QString beforePlain = text->plainText();

        const int steps = canvas->undoStack()->count();
        canvas->startEditingText(text, false, QPointF(0, 0));
        QMimeData pasted;
        pasted.setText(prose(QStringLiteral("the paste")));
        // The data is handed to the text directly, so the test does not touch the clipboard. The
        // "yz" typed afterwards belongs to the same edit, and both end up in one step.
        QVERIFY(text->pasteRead(pasted));
        type(*canvas, QStringLiteral("yz"));
        key(*canvas, Qt::Key_Escape);
        QCOMPARE(canvas->undoStack()->count(), steps + 1);
        QVERIFY(text->plainText().contains(QStringLiteral("the paste")));
        QVERIFY(text->plainText().contains(QStringLiteral("yz")));
        const QString afterHtml = text->html();
        const QString afterPlain = text->plainText();

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("long.tvx"));
        // Saves the board and reopens the file: the one text's HTML and
        // plain text there.
        const auto saveAndReopen = [&]() -> std::pair<QString, QString> {
            TvxFormat::SaveError error;
            if (!TvxFormat::save(path, canvas.get(), {}, &error)) {
                qWarning("%s", qPrintable(error.message));
                return {};
            }
            ImageCanvas loaded;
            if (!TvxFormat::load(path, &loaded, {}, nullptr))
                return {};
            const std::vector<MovableTextItem *> back = texts(loaded);
            if (back.size() != 1)
                return {};
            return {back.front()->html(), back.front()->plainText()};
        };
        const std::pair<QString, QString> before{beforeHtml, beforePlain};
        const std::pair<QString, QString> after{afterHtml, afterPlain};
        // The order matters: with, without, with, without. Each undo or redo starts from a board
        // that has just been saved, and each save must replace what the last one wrote.
        QCOMPARE(saveAndReopen(), after);
        canvas->undoStack()->undo();
        QCOMPARE(text->html(), beforeHtml);
        QCOMPARE(saveAndReopen(), before);
        canvas->undoStack()->redo();
        QCOMPARE(text->html(), afterHtml);
        QCOMPARE(saveAndReopen(), after);
        canvas->undoStack()->undo();
        QCOMPARE(saveAndReopen(), before);
        // Laid out whole in the end, its box its layout's.
        QTRY_VERIFY_WITH_TIMEOUT(text->isLaidOut(), TestSupport::deadline(30000));
        // The box is the document's height plus the padding above and below: a document 1000 high
        // with a padding of 6 gives 1012. This holds only when layout is finished, hence the wait
        // before it.
        QCOMPARE(text->boundingRect().height(), text->document()->size().height() + 2.0 * text->paddingV());
    }

    void storedHtmlNeverReadsLocalFiles_data()
    {
        QTest::addColumn<QString>("source");
        QTest::newRow("passwd") << "file:///etc/passwd";
        // A read of this device never comes to an end, so loading it as an image would show as a
        // test that hangs.
        QTest::newRow("device") << "/dev/zero";
    }

    void storedHtmlNeverReadsLocalFiles()
    {
        QFETCH(QString, source);
        QJsonObject record;
        record.insert("html", QStringLiteral("<p>before<img src=\"%1\">after</p>").arg(source));
        // The text is built from its record alone and never joins a scene, so the test owns it and
        // has to delete it.
        std::unique_ptr<MovableTextItem> text(TvxCodec::textFromJson(record));
        // Only the start is compared, because the image takes up a place of its own in the
        // document between the two words.
        QVERIFY(text->plainText().startsWith(QStringLiteral("before")));
        QVERIFY(!text->renderToImage(1.0).isNull()); // lays out and draws without reading the file
    }

    void titlesWithAMissingOrLoopingParentStayFree()
    {
        TvxCodec::UuidIndex index;
        std::vector<TvxCodec::PendingTitle> pending;
        // A loop of two, a parent that is not there, and a text that names itself. All four are
        // still built and queued as pending; which links hold is decided only in linkTitles().
        const QJsonArray records{
            QJsonObject{{"uuid", "a"}, {"text", "a"}, {"parent_uuid", "b"}},
            QJsonObject{{"uuid", "b"}, {"text", "b"}, {"parent_uuid", "a"}},
            QJsonObject{{"uuid", "c"}, {"text", "c"}, {"parent_uuid", "nowhere"}},
            QJsonObject{{"uuid", "d"}, {"text", "d"}, {"parent_uuid", "d"}},
        };
        std::vector<MovableImageItem *> built;
        TvxCodec::buildVectorItems(records, {}, {}, {}, index, pending,
                                   [&](MovableImageItem *item) { built.push_back(item); });
        QCOMPARE(built.size(), size_t(4));
        QCOMPARE(pending.size(), size_t(4));
        // Of the two that name each other, the link made first holds and the other would close the
        // loop, so exactly one becomes a title. The check accepts either one and does not depend
        // on the order.
        TvxCodec::linkTitles(pending, index, false);
        auto *a = static_cast<MovableTextItem *>(index.images.value("a"));
        auto *b = static_cast<MovableTextItem *>(index.images.value("b"));
        QVERIFY(a->isTitle() != b->isTitle());
        QVERIFY(!static_cast<MovableTextItem *>(index.images.value("c"))->isTitle());
        QVERIFY(!static_cast<MovableTextItem *>(index.images.value("d"))->isTitle());
        // The items are in no scene, so the test deletes them. The links are undone first, so that
        // no title still points to a parent that has already been deleted. The cast holds because
        // all four records are texts.
        for (MovableImageItem *item : built)
            static_cast<MovableTextItem *>(item)->setTitleParent(nullptr);
        qDeleteAll(built);
    }

    // Without the "companion_titles" key, loading combines a title's values with its picture's:
    // scale 2 times 0.5 gives 1, and rotation 30 plus 10 gives 40.
    void olderBoardsComposeTitleScaleAndRotation()
    {
        MovableImageItem *image = picture(*canvas, QPointF(0, 0));
        image->setScale(2);
        image->setRotation(30);
        auto *title = new MovableTextItem(QStringLiteral("t"));
        canvas->addItemToScene(title);
        title->setScale(0.5);
        title->setRotation(10);
        title->setTitleParent(image);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("old.tvx"));
        QVERIFY(TvxFormat::save(path, canvas.get(), {}, nullptr));
        // The same board as an older version wrote it.
        {
            // The connection and both queries live in this block because they must be gone before
            // removeDatabase(); Qt complains about a connection that is still in use.
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "old");
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT data FROM manifest WHERE id = 1") && query.next());
            QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
            // The rest of the manifest is written back as it was read, so the absence of this key
            // is the only difference the load can react to.
            manifest.remove("companion_titles");
            QSqlQuery update(db);
            update.prepare("UPDATE manifest SET data = ? WHERE id = 1");
            update.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            QVERIFY(update.exec());
            db.close();
        }
        QSqlDatabase::removeDatabase("old");
        ImageCanvas loaded;
        QVERIFY(TvxFormat::load(path, &loaded, {}, nullptr));
        const std::vector<MovableTextItem *> back = texts(loaded);
        QCOMPARE(back.size(), size_t(1));
        QCOMPARE(back.front()->scale(), 1.0);
        QCOMPARE(back.front()->rotation(), 40.0);
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in this source file, so
// its generated code has to be compiled together with it.
TAVOLIX_TEST_MAIN(tst_TextEdit)
#include "tst_textedit.moc"
