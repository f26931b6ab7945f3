// Batch rename on the board: F2 starts it on the selected pictures, typing
// replaces the proposed name, the running numbers follow the selection, Enter
// or a click applies all names as one step, Escape drops them.
#include "common/deadline.h"
#include "common/testmain.h"

#include "board/tvxformat.h"
#include "board/tvxsavedata.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "canvas/selectionoperations.h"
#include "canvas/viewchrome.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "settings/canvaskeys.h"
#include "settings/shortcutmanager.h"
#include "text/movabletextitem.h"

#include <QAction>
#include <QClipboard>
#include <QGraphicsScene>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

namespace {

// Adds to the selection without clearing it, so several calls build up a multiple selection in
// call order. An empty exportName leaves the picture without a name of its own. Once added, the
// picture belongs to the canvas; a test that takes it off again has to delete it itself.
MovableImageItem *picture(ImageCanvas *canvas, QPointF pos, const QString &exportName = QString())
{
    auto *item = new MovableImageItem(QSize(80, 60), QImage::Format_RGBA8888);
    item->setPos(pos);
    item->exportName = exportName;
    canvas->addItemToScene(item);
    item->setSelected(true);
    return item;
}

} // namespace

// Each test sets up pictures, starts a rename through the controller, F2 or SelectionOperations,
// then sends synthetic key events to the canvas and checks three things: the export names, whether
// the rename is still active, and the number of undo steps. An undo count of 0 proves that nothing
// was recorded, and a count of 1 that a whole batch went in as a single command.
class tst_RenameController final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    // QtTest pairs a slot ending in _data with the slot of the same name: the first fills a table,
    // the second runs once per row. Renaming one of a pair means renaming the other.
    void numbersFollowTheCount_data();
    void numbersFollowTheCount();
    void editingKeys_data();
    void editingKeys();
    void pristineNames_data();
    void pristineNames();
    void enterAppliesOneStepAndUndoRestores();
    void unchangedNamesRecordNothing();
    void escapeKeepsNamesAndHidesTheHint();
    void clickAppliesBeforeThePress();
    void onlyTextSelectedShowsTheHint();
    void lockedCanvasRenamesNothing();
    void pictureThatLeavesIsSkipped();
    void overlayPaintsWithoutTexts();
    void typedNamesAreAnUnrecordedChange();
    void keysTheBoxKeeps_data();
    void keysTheBoxKeeps();
    void longPasteIsCutToAFileName_data();
    void longPasteIsCutToAFileName();

private:
    void type(const QString &text);
    void press(int key, Qt::KeyboardModifiers mods = Qt::NoModifier);

    // Valid only between init() and cleanup(), which QtTest runs around every test and every data
    // row, so no names, selection or undo steps carry over.
    ImageCanvas *canvas = nullptr;
};

void tst_RenameController::initTestCase()
{
    // Wiped before the keys are registered, so that no setting stored by an earlier run can play
    // into the tests.
    QSettings().clear();
    CanvasKeys::registerAll();
}

void tst_RenameController::init()
{
    canvas = new ImageCanvas;
    canvas->resize(800, 600);
    canvas->show();
    // The window must really be on screen: QWidget::isVisible() is true only when all parents are
    // shown too, and the hint label is tested that way below.
    QVERIFY(QTest::qWaitForWindowExposed(canvas, TestSupport::deadline(5000)));
}

void tst_RenameController::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

// The event carries no text, so only the key code and modifiers can decide what happens.
// sendEvent() delivers it at once, so the result can be checked on the next line. It also goes
// past Qt's shortcut handling, which is why the test of claimed keys builds its ShortcutOverride
// by hand.
void tst_RenameController::press(int key, Qt::KeyboardModifiers mods)
{
    QKeyEvent event(QEvent::KeyPress, key, mods, QString());
    QApplication::sendEvent(canvas, &event);
}

// The reverse of press(): the key code is 0 and only the text counts. One event goes out for each
// QChar, so a character outside the basic plane would arrive as two separate halves.
void tst_RenameController::type(const QString &text)
{
    for (const QChar c : text) {
        QKeyEvent event(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(canvas, &event);
    }
}

// The running number has at least two digits and grows with the count: one picture gives 01,
// twelve give 01 to 12, and 150 give 001 to 150, so all names of one batch have the same width.
void tst_RenameController::numbersFollowTheCount_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("last");
    QTest::newRow("one") << 1 << "cat_01"
                         << "cat_01";
    QTest::newRow("twelve") << 12 << "cat_01"
                            << "cat_12";
    QTest::newRow("150") << 150 << "cat_001"
                         << "cat_150";
}

void tst_RenameController::numbersFollowTheCount()
{
    QFETCH(int, count);
    QFETCH(QString, first);
    QFETCH(QString, last);
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < count; ++i)
        items.push_back(picture(canvas, QPointF(i * 100, 0), QStringLiteral("photo")));
    // The order the user selected them in, not the scene's.
    std::vector<MovableImageItem *> order(items.rbegin(), items.rend());
    // Numbers come from the position in this list. With twelve pictures the one at x = 1100 is
    // first and becomes cat_01, while the one at x = 0 becomes cat_12.
    canvas->renameController().begin(order);
    type(QStringLiteral("cat"));
    press(Qt::Key_Return);
    QCOMPARE(order.front()->exportName, first);
    QCOMPARE(order.back()->exportName, last);
    // One step however many pictures were renamed, 150 in the last row.
    QCOMPARE(canvas->undoStack()->count(), 1);
    QVERIFY(!canvas->renameController().isActive());
}

// Every script starts from the proposal "photo", selected as a whole. Typing or Backspace
// therefore acts on all of it, while a caret key first drops the selection. In "<X" Left steps
// from the end, 5, to 4, and the X goes in there: "photXo".
void tst_RenameController::editingKeys_data()
{
    QTest::addColumn<QString>("script"); // letters typed; < > H E keys; ^A Ctrl+A; # Backspace; ! Delete
    QTest::addColumn<QString>("name");   // the typed name after the script
    // True as long as the text has not been changed. Caret moves and a Delete with nothing behind
    // the caret keep it true; emptying the name makes it false, although that renames nothing
    // either.
    QTest::addColumn<bool>("pristine");
    QTest::newRow("typing replaces the proposal") << "ab"
                                                  << "ab" << false;
    QTest::newRow("caret keys then insert") << "<X"
                                            << "photXo" << false;
    QTest::newRow("home inserts at the start") << "HX"
                                               << "Xphoto" << false;
    QTest::newRow("end appends") << "EX"
                                 << "photoX" << false;
    QTest::newRow("moving the caret alone stays pristine") << "<<>"
                                                           << "photo" << true;
    QTest::newRow("ctrl+A selects all again") << "ab^Ac"
                                              << "c" << false;
    QTest::newRow("backspace on the selection empties") << "#"
                                                        << "" << false;
    QTest::newRow("backspace at the caret") << "E#"
                                            << "phot" << false;
    QTest::newRow("delete at the end does nothing") << "E!"
                                                    << "photo" << true;
    QTest::newRow("delete before the end") << "H!"
                                           << "hoto" << false;
    QTest::newRow("forbidden characters dropped") << "a/b:c*"
                                                  << "abc" << false;
}

void tst_RenameController::editingKeys()
{
    QFETCH(QString, script);
    QFETCH(QString, name);
    QFETCH(bool, pristine);
    MovableImageItem *item = picture(canvas, QPointF(0, 0), QStringLiteral("photo"));
    canvas->renameController().begin({item});
    // One script character is one key press, except ^, which sends Ctrl+A and steps i over the
    // letter after it, so that this A is not typed as well. Since H and E stand for keys, a script
    // cannot type these two capitals.
    for (int i = 0; i < script.size(); ++i) {
        const QChar c = script.at(i);
        if (c == QLatin1Char('<'))
            press(Qt::Key_Left);
        else if (c == QLatin1Char('>'))
            press(Qt::Key_Right);
        else if (c == QLatin1Char('H'))
            press(Qt::Key_Home);
        else if (c == QLatin1Char('E'))
            press(Qt::Key_End);
        else if (c == QLatin1Char('#'))
            press(Qt::Key_Backspace);
        else if (c == QLatin1Char('!'))
            press(Qt::Key_Delete);
        else if (c == QLatin1Char('^'))
            press(Qt::Key_A, Qt::ControlModifier), ++i;
        else
            type(QString(c));
    }
    QCOMPARE(canvas->renameController().typedName(), name);
    QCOMPARE(canvas->renameController().isPristine(), pristine);
    // Enter on the number pad has its own key code, so this covers the second key that applies the
    // names; the other tests use Return.
    press(Qt::Key_Enter);
    // Nothing typed or an empty name renames nothing.
    const QString expected = pristine || name.isEmpty() ? QStringLiteral("photo") : name + QStringLiteral("_01");
    // Examples: "E#" leaves "phot" and gives "phot_01"; "#" leaves an empty name, which is not
    // pristine, and the picture is still called "photo".
    QCOMPARE(item->exportName, expected);
}

// The rows follow the order of choice. An export name wins over any source; without one, a file or
// web address gives its last path part, extension included. An empty source counts as the
// clipboard, and an address with no path falls back to "image".
void tst_RenameController::pristineNames_data()
{
    QTest::addColumn<QString>("exportName");
    QTest::addColumn<QString>("sourcePath");
    QTest::addColumn<QString>("shown");
    QTest::newRow("export name first") << "mine"
                                       << "/tmp/a.png"
                                       << "mine";
    QTest::newRow("pasted") << ""
                            << "clipboard"
                            << "clipboard";
    QTest::newRow("no source") << ""
                               << ""
                               << "clipboard";
    QTest::newRow("file") << ""
                          << "/home/u/pics/tree.jpg"
                          << "tree.jpg";
    // Three rules in one row: the scheme is recognised in capitals, the query after the question
    // mark is left out, and %20 becomes a blank.
    QTest::newRow("web address decoded") << ""
                                         << "HTTPS://example.org/a/big%20tree.png?x=1"
                                         << "big tree.png";
    QTest::newRow("web address without path") << ""
                                              << "https://example.org"
                                              << "image";
}

void tst_RenameController::pristineNames()
{
    QFETCH(QString, exportName);
    QFETCH(QString, sourcePath);
    QFETCH(QString, shown);
    // Lives on the stack and never joins a scene: the proposed name depends only on the two fields
    // set here.
    MovableImageItem item(QSize(4, 4), QImage::Format_RGBA8888);
    item.exportName = exportName;
    item.sourcePath = sourcePath;
    QCOMPARE(RenameController::pristineName(&item), shown);
}

void tst_RenameController::enterAppliesOneStepAndUndoRestores()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("a"));
    MovableImageItem *b = picture(canvas, QPointF(200, 0), QStringLiteral("b"));
    canvas->renameController().begin({a, b});
    // Pasted lines join; blanks around the name are dropped on applying.
    QGuiApplication::clipboard()->setText(QStringLiteral(" ca\nt "));
    press(Qt::Key_V, Qt::ControlModifier);
    // The line break vanishes without leaving a blank in its place, while the outer blanks still
    // stand in the box. They go only when the names are applied, hence "cat_01" below and not "
    // cat _01".
    QCOMPARE(canvas->renameController().typedName(), QStringLiteral(" cat "));
    press(Qt::Key_Return);
    QCOMPARE(a->exportName, QStringLiteral("cat_01"));
    QCOMPARE(b->exportName, QStringLiteral("cat_02"));
    QCOMPARE(canvas->undoStack()->count(), 1);
    // A single undo has to bring back both old names, each picture its own.
    canvas->undoStack()->undo();
    QCOMPARE(a->exportName, QStringLiteral("a"));
    QCOMPARE(b->exportName, QStringLiteral("b"));
    canvas->undoStack()->redo();
    QCOMPARE(b->exportName, QStringLiteral("cat_02"));
}

void tst_RenameController::unchangedNamesRecordNothing()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("x_01"));
    // Goes straight to the canvas, without the controller. A picture that already has the name and
    // an entry with a null picture are both passed over, and with nothing left no step is
    // recorded.
    canvas->commitImageRename({{a, QStringLiteral("x_01")}, {nullptr, QStringLiteral("y")}});
    QCOMPARE(canvas->undoStack()->count(), 0);
    // A rename started and applied without typing records nothing either.
    SelectionOperations::beginRenameSelected(*canvas);
    // Without this check the test would also pass if the rename had never started, since Return
    // would then have nothing to apply.
    QVERIFY(canvas->renameController().isActive());
    press(Qt::Key_Return);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_RenameController::escapeKeepsNamesAndHidesTheHint()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("keep"));
    // Takes the user's way in: the key reaches the rename through the canvas, on the pictures
    // selected at that moment.
    press(Qt::Key_F2);
    QVERIFY(canvas->renameController().isActive());
    QVERIFY(canvas->chrome().toolHintLabel()->isVisible());
    type(QStringLiteral("new"));
    press(Qt::Key_Escape);
    QVERIFY(!canvas->renameController().isActive());
    // The hint belongs to the running rename, so it has to go when the rename ends, also when it
    // ends without a result.
    QVERIFY(!canvas->chrome().toolHintLabel()->isVisible());
    QCOMPARE(a->exportName, QStringLiteral("keep"));
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_RenameController::clickAppliesBeforeThePress()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("old"));
    canvas->renameController().begin({a});
    type(QStringLiteral("dog"));
    // Sent to the viewport, since that is the widget on which a graphics view receives the mouse.
    // No key is pressed after the typing, so the click alone must have applied the name.
    QTest::mouseClick(canvas->viewport(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
    QCOMPARE(a->exportName, QStringLiteral("dog_01"));
    QVERIFY(!canvas->renameController().isActive());
}

// F2 with no picture in the selection starts no rename, but the user is told why. The text is
// compared word for word, so a change of the wording has to be made here too.
void tst_RenameController::onlyTextSelectedShowsTheHint()
{
    auto *text = new MovableTextItem(QStringLiteral("note"));
    canvas->addItemToScene(text);
    text->setSelected(true);
    press(Qt::Key_F2);
    QVERIFY(!canvas->renameController().isActive());
    QCOMPARE(canvas->chrome().toolHintLabel()->text(), QStringLiteral("Select one or more images to rename."));
}

void tst_RenameController::lockedCanvasRenamesNothing()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("old"));
    canvas->renameController().begin({a});
    type(QStringLiteral("new"));
    // Locked only after typing, so that there is a name waiting when Return comes. The lock must
    // hold when the names are applied, not just when a rename starts.
    canvas->toggleCanvasLockAction();
    press(Qt::Key_Return);
    QCOMPARE(a->exportName, QStringLiteral("old"));
    QCOMPARE(canvas->undoStack()->count(), 0);
    // Nor can one start while locked.
    SelectionOperations::beginRenameSelected(*canvas);
    QVERIFY(!canvas->renameController().isActive());
    // The call switches the lock over and does not set it, so each use needs its counterpart.
    canvas->toggleCanvasLockAction();
}

void tst_RenameController::pictureThatLeavesIsSkipped()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("a"));
    MovableImageItem *b = picture(canvas, QPointF(200, 0), QStringLiteral("b"));
    canvas->renameController().begin({a, b});
    type(QStringLiteral("z"));
    // Takes the picture off the board in the middle of the rename, while the controller was
    // started with it. From here on the test owns it and deletes it at the end.
    canvas->removeItemFromScene(a);
    press(Qt::Key_Return);
    // The numbers stay with the places in the original list: b was second and remains 02, though
    // it is the only picture left to rename.
    QCOMPARE(b->exportName, QStringLiteral("z_02"));
    QCOMPARE(canvas->undoStack()->count(), 1);
    delete a;
}

void tst_RenameController::overlayPaintsWithoutTexts()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("a"));
    // Brings the picture into view, so that its centre lies inside the image that is read below.
    canvas->centerOn(a);
    canvas->renameController().begin({a});
    QImage target(canvas->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    // Starts fully transparent, so any alpha found later must come from the overlay; the picture
    // itself is never painted into this image.
    target.fill(Qt::transparent);
    {
        // The braces end the painter before the pixel is read; an image should not be read while a
        // painter is still active on it.
        QPainter painter(&target);
        canvas->renameController().paintOverlay(painter, canvas->viewportTransform());
    }
    // The image has the size of the viewport, so a viewport position is also a pixel position in
    // it.
    const QPoint centre = canvas->mapFromScene(a->sceneBoundingRect().center());
    QVERIFY(qAlpha(target.pixel(centre)) > 0);
    canvas->renameController().cancel();
}

// Names typed and not applied count as a change of the board, as typing in a
// text does: the canvas says so, a backup's capture holds them without
// applying them, and confirming the edits applies them as one step.
void tst_RenameController::typedNamesAreAnUnrecordedChange()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0), QStringLiteral("a"));
    MovableImageItem *b = picture(canvas, QPointF(200, 0), QStringLiteral("b"));
    // Counts changes between "nothing typed" and "something typed", not letters. Beginning gives
    // 0, the three letters of "cat" give 1, deleting them gives 2, "dog" gives 3 and confirming
    // gives 4.
    QSignalSpy told(canvas, &ImageCanvas::typingChanged);
    canvas->renameController().begin({a, b});
    QVERIFY(!canvas->hasUnrecordedTyping());
    type(QStringLiteral("cat"));
    QVERIFY(canvas->hasUnrecordedTyping());
    QCOMPARE(told.count(), 1);

    const TvxSaveData captured = TvxFormat::captureSaveData(canvas);
    QStringList names;
    for (const TvxSaveData::ImageRec &rec : captured.images)
        names.append(rec.json.value(QLatin1String("export_name")).toString());
    // Sorted so that the test does not depend on the order in which the capture lists the
    // pictures.
    names.sort();
    QCOMPARE(names, (QStringList{QStringLiteral("cat_01"), QStringLiteral("cat_02")}));
    // The names were found in the capture only: the pictures keep their old ones and the rename
    // goes on, so taking a backup does not disturb the user's typing.
    QCOMPARE(a->exportName, QStringLiteral("a"));
    QCOMPARE(b->exportName, QStringLiteral("b"));
    QVERIFY(canvas->renameController().isActive());

    // Deleting the name back to nothing leaves nothing to apply.
    for (int i = 0; i < 3; ++i)
        press(Qt::Key_Backspace);
    QVERIFY(!canvas->hasUnrecordedTyping());
    QCOMPARE(told.count(), 2);
    type(QStringLiteral("dog"));

    // Ends the rename like Return does: names applied, box closed, one undo step for both
    // pictures. The "cat" captured and deleted before leaves no step of its own.
    canvas->confirmEdits();
    QVERIFY(!canvas->renameController().isActive());
    QVERIFY(!canvas->hasUnrecordedTyping());
    QCOMPARE(told.count(), 4);
    QCOMPARE(a->exportName, QStringLiteral("dog_01"));
    QCOMPARE(b->exportName, QStringLiteral("dog_02"));
    QCOMPARE(canvas->undoStack()->count(), 1);
}

// Keys the box uses stay the box's, whatever window command they are bound
// to (a letter bound to Save types the letter, as in a text); Return with
// Alt is another command's key, never Return: the names stay as typed and
// the letters after it go into the box.
void tst_RenameController::keysTheBoxKeeps_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<QString>("text");
    // Whether the box claims the key before a shortcut can act on it. Return with Alt or Ctrl is
    // claimed although it does nothing in the box, so it neither applies the names nor types
    // anything.
    QTest::addColumn<bool>("claimed");
    QTest::addColumn<QString>("name"); // after "ab", the key and "c"
    QTest::newRow("letter bound to Save") << int(Qt::Key_J) << int(Qt::NoModifier) << "j" << true << "abjc";
    QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << "" << true << "abc";
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << "" << true << "abc";
    // Save's own key acts: it is no key of the box.
    QTest::newRow("Save's key") << int(Qt::Key_S) << int(Qt::ControlModifier) << "" << false << "abc";
}

void tst_RenameController::keysTheBoxKeeps()
{
    QFETCH(int, key);
    QFETCH(int, modifiers);
    QFETCH(QString, text);
    QFETCH(bool, claimed);
    QFETCH(QString, name);
    // Save as the user bound it: its own key and J (unbound by default).
    const QString saveId = QString::fromLatin1(ActionId::FileSave);
    ShortcutManager *shortcuts = ShortcutManager::instance();
    // The shortcut manager is one shared instance that outlives a data row, so Save is registered
    // by the first row at most and found again by the later ones.
    if (!shortcuts->find(saveId))
        shortcuts->registerAction(saveId, QStringLiteral("File"), QStringLiteral("Save"), new QAction(this),
                                  {QKeySequence(QStringLiteral("Ctrl+S"))});
    QVERIFY(
        shortcuts->setShortcuts(saveId, {QKeySequence(QStringLiteral("Ctrl+S")), QKeySequence(QStringLiteral("J"))}));
    // QVERIFY and QCOMPARE leave the function when they fail. The guard gives Save its default
    // keys back in that case too, so J does not stay bound for the rows and tests that follow.
    const auto rebound = qScopeGuard([shortcuts, saveId] { shortcuts->resetToDefault(saveId); });

    MovableImageItem *item = picture(canvas, QPointF(0, 0), QStringLiteral("photo"));
    RenameController &renamer = canvas->renameController();
    renamer.begin({item});
    type(QStringLiteral("ab"));
    const auto mods = Qt::KeyboardModifiers(modifiers);
    // Qt sends this event before it looks for a matching shortcut, and a widget that accepts it
    // gets the key as a normal press. Hence the KeyPress below is sent only for a claimed key.
    QKeyEvent override(QEvent::ShortcutOverride, key, mods, text);
    QCOMPARE(renamer.claimsKey(override), claimed);
    if (claimed) {
        QKeyEvent pressed(QEvent::KeyPress, key, mods, text);
        QApplication::sendEvent(canvas, &pressed);
    }
    type(QStringLiteral("c"));
    QVERIFY(renamer.isActive());
    QCOMPARE(renamer.typedName(), name);
    // Shows that the key in between did not apply the names; only the plain Return below does,
    // giving for example "abjc_01" in the first row.
    QCOMPARE(canvas->undoStack()->count(), 0);
    press(Qt::Key_Return);
    QCOMPARE(item->exportName, name + QStringLiteral("_01"));
}

// A pasted text is cut to what a file name holds (in UTF-8 bytes, with
// the running number and room for an export's own number and extension),
// never inside a character, and the user is told.
void tst_RenameController::longPasteIsCutToAFileName_data()
{
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<int>("pictures");
    QTest::addColumn<QString>("kept");
    // The suffix for fewer than a hundred pictures takes three bytes. With 120 pictures it is
    // "_001", four bytes, so that row keeps one letter less.
    const qsizetype room = RenameController::kMaxNameBytes - 3; // "_01"
    QTest::newRow("a megabyte of letters")
        << QString(1 << 20, QLatin1Char('x')) << 1 << QString(room, QLatin1Char('x'));
    QTest::newRow("three-digit numbers") << QString(1000, QLatin1Char('x')) << 120
                                         << QString(room - 1, QLatin1Char('x'));
    // Two bytes each: a character that would straddle the bound is left out.
    QTest::newRow("two-byte letters") << QString(1000, QChar(0xE9)) << 1 << QString(room / 2, QChar(0xE9));
    QTest::newRow("fits") << QStringLiteral("short name") << 1 << QStringLiteral("short name");
}

void tst_RenameController::longPasteIsCutToAFileName()
{
    QFETCH(QString, pasted);
    QFETCH(int, pictures);
    QFETCH(QString, kept);
    std::vector<MovableImageItem *> items;
    for (int i = 0; i < pictures; ++i)
        items.push_back(picture(canvas, QPointF(i * 100, 0), QStringLiteral("photo")));
    // Made after the pictures are added, so only messages caused by the paste are counted: one if
    // the text was cut, none if it fitted.
    QSignalSpy toasts(canvas, &ImageCanvas::undoToastRequested);
    QGuiApplication::clipboard()->setText(pasted);
    RenameController &renamer = canvas->renameController();
    renamer.begin(items);
    press(Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(renamer.typedName(), kept);
    QCOMPARE(toasts.count(), kept == pasted ? 0 : 1);
    // Nothing more goes in once the name is full; what is typed over a
    // selection replaces it.
    type(QStringLiteral("y"));
    // In the rows that were cut the name is full and still ends in its old letter; "short name"
    // has room and takes the y.
    QCOMPARE(renamer.typedName().endsWith(QLatin1Char('y')), kept == pasted);
    // With everything selected the limit must be measured on what remains after the replacement,
    // otherwise a full name could not be typed over.
    press(Qt::Key_A, Qt::ControlModifier);
    type(QStringLiteral("z"));
    QCOMPARE(renamer.typedName(), QStringLiteral("z"));
    // The box draws from what is laid out.
    QImage target(canvas->viewport()->size(), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&target);
    // No pixel is compared here: the painting just has to run through after a long name has been
    // cut and replaced.
    renamer.paintOverlay(painter, canvas->viewportTransform());
}

TAVOLIX_TEST_MAIN(tst_RenameController)
#include "tst_renamecontroller.moc"
