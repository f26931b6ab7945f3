// Small edits of the selection: mirroring, greyscale display, hiding and
// showing, selecting all and none; each as at most one undo step.
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "canvas/selectionoperations.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "settings/canvaskeys.h"
#include "text/movabletextitem.h"

#include <QGraphicsScene>
#include <QSettings>
#include <QSignalSpy>
#include <QUndoStack>

namespace {

// Leaves the picture unselected, as the tests here choose the selection themselves and some of
// them need it empty.
MovableImageItem *picture(ImageCanvas *canvas, QPointF pos)
{
    auto *item = new MovableImageItem(QSize(60, 40), QImage::Format_RGBA8888);
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

MovableTextItem *text(ImageCanvas *canvas, QPointF pos)
{
    auto *item = new MovableTextItem(QStringLiteral("note"));
    item->setPos(pos);
    canvas->addItemToScene(item);
    return item;
}

} // namespace

// The tests call the operations directly, except the last, which goes through the keys. Each
// checks the flags on the items together with the undo count, so both a missing step and a
// superfluous one are noticed.
class tst_SelectionOperations final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void flipTwiceIsTwoSteps();
    void greyscaleSkipsTextAndDrawings();
    void hideThenShowEverythingHidden();
    void showWithNothingHiddenRecordsNothing();
    void selectAllTakesGroupsAndItemsOnce();
    void keysReachTheEdits();

private:
    ImageCanvas *canvas = nullptr;
};

void tst_SelectionOperations::initTestCase()
{
    QSettings().clear();
    CanvasKeys::registerAll();
}

void tst_SelectionOperations::init()
{
    // Never shown: whether a graphics item is visible or selected does not depend on a window
    // being on screen.
    canvas = new ImageCanvas;
    canvas->resize(800, 600);
}

void tst_SelectionOperations::cleanup()
{
    delete canvas;
    canvas = nullptr;
}

void tst_SelectionOperations::flipTwiceIsTwoSteps()
{
    MovableImageItem *item = picture(canvas, QPointF(0, 0));
    item->setSelected(true);
    SelectionOperations::flipSelected(*canvas, false);
    QVERIFY(item->flippedV);
    SelectionOperations::flipSelected(*canvas, false);
    QVERIFY(!item->flippedV);
    // The second flip restores the first state, yet the two are not merged or cancelled out; one
    // undo leads back to the mirrored picture.
    QCOMPARE(canvas->undoStack()->count(), 2);
    canvas->undoStack()->undo();
    QVERIFY(item->flippedV);
}

void tst_SelectionOperations::greyscaleSkipsTextAndDrawings()
{
    MovableTextItem *note = text(canvas, QPointF(0, 0));
    note->setSelected(true);
    SelectionOperations::toggleGreyscaleSelected(*canvas);
    // A selection with nothing to change must not leave an empty step that the user would have to
    // undo.
    QCOMPARE(canvas->undoStack()->count(), 0);
    QVERIFY(!note->greyscale);

    MovableImageItem *item = picture(canvas, QPointF(100, 0));
    // The note is still selected, so this call works on a mixed selection: the picture changes and
    // the text is passed over.
    item->setSelected(true);
    SelectionOperations::toggleGreyscaleSelected(*canvas);
    QVERIFY(item->greyscale);
    QVERIFY(!note->greyscale);
    QCOMPARE(canvas->undoStack()->count(), 1);
    canvas->undoStack()->undo();
    QVERIFY(!item->greyscale);
}

void tst_SelectionOperations::hideThenShowEverythingHidden()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0));
    MovableImageItem *b = picture(canvas, QPointF(100, 0));
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    a->setSelected(true);
    b->setSelected(true);
    group->setSelected(true);
    // The same call works both ways: with pictures selected it hides them, and with nothing
    // selected it shows what is hidden.
    SelectionOperations::toggleVisibility(*canvas);
    QVERIFY(!a->isVisible() && !b->isVisible());
    QVERIFY(group->isVisible()); // groups are left alone
    QCOMPARE(canvas->undoStack()->count(), 1);

    // The group stayed visible and may still be selected; the selection has to be empty for the
    // next call to show instead of hide.
    canvas->scene()->clearSelection();
    SelectionOperations::toggleVisibility(*canvas);
    QVERIFY(a->isVisible() && b->isVisible());
    // What reappears is selected, so the user can see what came back and go on working with it.
    QVERIFY(a->isSelected() && b->isSelected());
    QCOMPARE(canvas->undoStack()->count(), 2);
    canvas->undoStack()->undo();
    QVERIFY(!a->isVisible());
}

void tst_SelectionOperations::showWithNothingHiddenRecordsNothing()
{
    picture(canvas, QPointF(0, 0));
    SelectionOperations::toggleVisibility(*canvas);
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_SelectionOperations::selectAllTakesGroupsAndItemsOnce()
{
    MovableImageItem *a = picture(canvas, QPointF(0, 0));
    MovableImageItem *b = picture(canvas, QPointF(100, 0));
    MovableTextItem *note = text(canvas, QPointF(0, 100));
    auto *group = new GroupItem(canvas);
    canvas->addGroupToScene(group);
    group->addItem(b);
    // Attached after the board is set up, so it counts only what selectAll() does. Four items, one
    // of them inside a group, must give a single signal and not one each.
    QSignalSpy changed(canvas->scene(), &QGraphicsScene::selectionChanged);
    SelectionOperations::selectAll(*canvas);
    QCOMPARE(changed.count(), 1);
    for (QGraphicsItem *item : std::initializer_list<QGraphicsItem *>{a, b, note, group})
        QVERIFY(item->isSelected());
    SelectionOperations::deselectAll(*canvas);
    QVERIFY(canvas->scene()->selectedItems().isEmpty());
    // Selecting is no edit of the board and is not undoable.
    QCOMPARE(canvas->undoStack()->count(), 0);
}

void tst_SelectionOperations::keysReachTheEdits()
{
    MovableImageItem *item = picture(canvas, QPointF(0, 0));
    item->setSelected(true);
    // Sends the key straight to the canvas, which looks it up among the keys registered in
    // initTestCase().
    const auto press = [this](int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QKeyEvent event(QEvent::KeyPress, key, mods);
        QApplication::sendEvent(canvas, &event);
    };
    press(Qt::Key_B);
    QVERIFY(item->greyscale);
    press(Qt::Key_H);
    QVERIFY(!item->isVisible());
    QCOMPARE(canvas->undoStack()->count(), 2);

    // A new picture is needed as the first one is hidden by now.
    MovableImageItem *other = picture(canvas, QPointF(200, 0));
    auto *title = text(canvas, QPointF(200, -40));
    // Set directly on the item and not recorded, so the count goes from 2 to 3 through Alt+P
    // alone, which frees the title from its picture.
    title->setTitleParent(other);
    canvas->scene()->clearSelection();
    title->setSelected(true);
    press(Qt::Key_P, Qt::AltModifier);
    QVERIFY(!title->isTitle());
    QCOMPARE(canvas->undoStack()->count(), 3);
}

TAVOLIX_TEST_MAIN(tst_SelectionOperations)
#include "tst_selectionoperations.moc"
