/*
 * Runs the editing of one text at a time, from its creation or a double-click to the undo step
 * that records it, and also opens clicked links and aligns titles. startEditingText stores the
 * text's content and wrap; confirmTextEdit and recordTyping compare against that through
 * recordChange, while reset and forgetItem end the edit without a step. Each way of ending first
 * settles the keys kept for a paste, then cuts the signal connections and clears the editing
 * pointer before telling the text to stop, so that nothing the text sends back can end the edit
 * twice. Keys go to the paste helper before they reach the text.
 */
#include "canvas/tools/textedittool.h"

#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/selecttool.h"
#include "canvas/viewchrome.h"
#include "edit/adjusttextwrapcommand.h"
#include "edit/edittextcommand.h"
#include "edit/groupcommands.h"
#include "edit/importitemscommand.h"
#include "edit/titlealignmentcommand.h"
#include "items/groupitem.h"
#include "text/movabletextitem.h"
#include "transfer/clipboardread.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QGraphicsScene>
#include <QIcon>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QSettings>
#include <QUrl>

#include <cmath>
#include <utility>

namespace {

// How long the text may be without the keyboard before the edit ends; a shorter loss of focus goes
// unnoticed.
constexpr int kFocusGraceMs = 100;

// The caret-shaped pointer shown over a text being edited; made once.
const QCursor &textCursor()
{
    // Built on the first call, as pixmaps need a running application. The hot spot 16, 16 is the
    // middle of the 32 pixel image, and a missing icon falls back to the system's text cursor.
    static const QCursor cursor = [] {
        const QString path = QStringLiteral(":/icons/phosphor/cursor-text.svg");
        if (!QFile::exists(path))
            return QCursor(Qt::IBeamCursor);
        return QCursor(QIcon(path).pixmap(32, 32), 16, 16);
    }();
    return cursor;
}

QString titleAlignmentSetting()
{
    return QSettings().value(QStringLiteral("title/alignment"), QStringLiteral("center")).toString();
}

} // namespace

// The paste helper gets two callbacks: one tells it whether an edit is still running, the other
// plays kept keys back through keyPress and keyRelease, as if they had just been typed.
TextEditTool::TextEditTool(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , paste(
          canvas, EditPaste::Target::Text, [this] { return editing != nullptr; },
          [this](QKeyEvent *key) {
              if (key->type() == QEvent::KeyPress)
                  keyPress(key);
              else
                  keyRelease(key);
          })
{
    focusTimer.setSingleShot(true);
    // Focus is tested again when the timer fires, so an edit whose text got the keyboard back in
    // the meantime goes on.
    connect(&focusTimer, &QTimer::timeout, this, [this] {
        if (editing && !editing->hasFocus())
            confirmTextEdit();
    });
    pendingLinkTimer.setSingleShot(true);
    connect(&pendingLinkTimer, &QTimer::timeout, this, &TextEditTool::openPendingLink);
}

TextEditTool::~TextEditTool() = default;

// ---- creation ----------------------------------------------------------------

MovableTextItem *TextEditTool::createTextAtCursor(int compositePasses)
{
    ImageCanvas &board = canvas();
    QPoint viewPos = board.viewport()->mapFromGlobal(board.keys().pointerGlobal());
    // With the pointer outside the view, as when the command comes from a menu or a toolbar, the
    // text goes to the middle of the view.
    if (!board.viewport()->rect().contains(viewPos))
        viewPos = board.viewport()->rect().center();
    return createTextAt(board.mapToScene(viewPos), compositePasses);
}

MovableTextItem *TextEditTool::createTextAt(const QPointF &scenePos, int compositePasses)
{
    ImageCanvas &board = canvas();
    if (board.readOnlyBlocked())
        return nullptr;
    // The earlier edit has to end here and not in startEditingText: confirmTextEdit uses and then
    // clears editGroup, so the group chosen below would be taken for the old text's and lost for
    // the new one.
    if (editing)
        confirmTextEdit();
    editGroup = nullptr;

    auto *text = new MovableTextItem(QString());
    text->setTextPreferences(board.textPreferences());
    text->setCompositePasses(compositePasses);
    text->setZValue(board.nextTopZValue());
    const double s = board.textScreenScale();
    text->setScale(s);

    // The selection decides what the text becomes, so it is counted before it is cleared below.
    // Exactly one selected picture and no group makes the text that picture's title; two pictures,
    // or a picture and a group, give a free text. Image items that stand for text do not count as
    // pictures.
    MovableImageItem *picture = nullptr;
    int pictures = 0;
    int groups = 0;
    const QList<QGraphicsItem *> selected = board.scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (qgraphicsitem_cast<GroupItem *>(item)) {
            ++groups;
        } else if (auto *image = qgraphicsitem_cast<MovableImageItem *>(item); image && !image->isTextItem()) {
            picture = image;
            ++pictures;
        }
    }

    if (pictures == 1 && groups == 0) {
        text->setTitleAlignment(titleAlignmentSetting());
        text->setRotation(picture->rotation());
        board.addItemToScene(text);
        text->setTitleParent(picture);
        text->repositionTitle();
    } else {
        // Places the text so that the given point is at the middle of its bottom edge. For a box
        // of 100 by 40, a scale of 0.5 and the point (200, 100), the position is (175, 80).
        const QRectF box = text->boundingRect();
        text->setPos(scenePos - QPointF(s * box.width() / 2.0, s * box.height()));
        board.addItemToScene(text);
        // The text joins the group at once, but the undo step for it is made only when the edit is
        // recorded, so the group is remembered in editGroup until then.
        if (GroupItem *group = board.tools().select().findGroupAtPosition(scenePos, {})) {
            group->addItem(text);
            editGroup = group;
        }
    }
    board.scene()->clearSelection();
    text->setSelected(true);
    startEditingText(text, true, QPointF(0, 0));
    return text;
}

// ---- the edit ----------------------------------------------------------------------

void TextEditTool::startEditingText(MovableTextItem *text, bool newText, const QPointF &itemPos)
{
    if (!text || canvas().readOnlyBlocked())
        return;
    if (editing && editing != text)
        confirmTextEdit();
    isNew = newText;
    editing = text;
    // Taken before startEditing, so that the comparison at the end covers whatever the edit does
    // to the text.
    before = text->content();
    beforeText = text->plainText();
    beforeWrap = text->isWrapEnabled();
    beforeWrapWidth = text->wrapWidth();
    typed = false;

    ImageCanvas *board = &canvas();
    connect(text, &MovableTextItem::editingFinished, this, &TextEditTool::confirmTextEdit);
    connect(text, &MovableTextItem::contentChanged, board, &ImageCanvas::updateGizmo);
    connect(text, &MovableTextItem::contentChanged, this, [this] { noteTyping(false); });
    connect(text, &MovableTextItem::formatChanged, this, [this] { noteTyping(true); });
    // The edit does not end right away: the timer gives the text a chance to get the keyboard
    // back. While tracking is paused, losing focus starts nothing.
    connect(text, &MovableTextItem::focusLost, this, [this] {
        if (!trackingPaused)
            focusTimer.start(kFocusGraceMs);
    });
    text->startEditing(itemPos);
    text->setCursor(textCursor());
    emit editStarted(text);
}

// The board counts as changed from the first change of the edited text on,
// although the step is recorded only when the edit ends. Told apart by the
// text or by a format applied to a selection, so a caret blink costs no
// comparison of the whole document.
void TextEditTool::noteTyping(bool formatted)
{
    if (typed || !editing || (!formatted && editing->plainText() == beforeText))
        return;
    typed = true;
    emit typingChanged();
}

void TextEditTool::endTyping()
{
    // The signal goes out only when the flag was set, so listeners hear of real changes alone.
    if (std::exchange(typed, false))
        emit typingChanged();
}

void TextEditTool::disconnectText()
{
    focusTimer.stop();
    if (!editing)
        return;
    // Removes every connection from the text to this tool, the lambdas included, since they were
    // made with this tool as their context. The canvas may have other connections to the text, so
    // only the one made in startEditingText is cut there. Must run while editing still points to
    // the text.
    disconnect(editing, nullptr, this, nullptr);
    disconnect(editing, &MovableTextItem::contentChanged, &canvas(), &ImageCanvas::updateGizmo);
}

void TextEditTool::confirmTextEdit()
{
    // The focus timer, the text's own finished signal and a click elsewhere can all lead here, so
    // a call with no edit running has to do nothing.
    if (!editing)
        return;
    // The keys kept for a paste still read go in first; one of them may end
    // the edit itself.
    paste.editEnds(EditPaste::Keys::IntoEdit);
    if (!editing)
        return;
    MovableTextItem *text = editing;
    // The order matters: with the connections gone and editing cleared, a finished or focus signal
    // sent from within stopEditing cannot start this method again. The local pointer keeps the
    // text reachable for the rest.
    disconnectText();
    editing = nullptr;
    text->stopEditing();
    text->unsetCursor();
    emit editEnded(text);

    ImageCanvas &board = canvas();
    const bool empty = text->plainText().isEmpty();
    // Takes the text out of its title parent and its group before it leaves the scene, so neither
    // goes on holding a text that is about to be deleted.
    const auto discard = [&board, text] {
        text->setTitleParent(nullptr);
        if (auto *group = qgraphicsitem_cast<GroupItem *>(text->parentItem()))
            group->removeItem(text);
        board.removeItemFromScene(text);
        // Not deleted at once: this may run inside the text's own key handler.
        text->deleteLater();
    };

    // Only a new text left empty disappears. An older text that was emptied stays on the board,
    // and its emptying is recorded like any other change.
    if (isNew && empty)
        discard();
    else
        recordChange(text);
    // Cleared only now, because recordChange reads both editGroup and isNew to choose the step.
    editGroup = nullptr;
    isNew = false;
    endTyping();
    board.updateGizmo();
    board.renderNow();
}

// One undo step for what the edit changed since it began or was last
// recorded: a new text is added (to its group, when it was made in one),
// an existing one gets its new content (and wrap).
void TextEditTool::recordChange(MovableTextItem *text)
{
    ImageCanvas &board = canvas();
    const TextContent after = text->content();
    GroupItem *group = editGroup;
    // The group may have left the board while the text was being typed; the text is then recorded
    // as an ordinary new item.
    if (isNew && group && group->scene()) {
        auto *step = new QUndoCommand(QCoreApplication::translate("QObject", "Add Text to Group"));
        // Both commands are children of one step, which owns them. Redo runs them in this order,
        // adding the text to the board and then to the group, and undo runs them backwards.
        new ImportItemsCommand(&board, {text}, step);
        ImageCanvas *host = &board;
        new AddItemsToGroupCommand(
            group, {text},
            [host] {
                host->updateGizmo();
                host->renderNow();
            },
            step);
        board.pushUndo(step);
    } else if (isNew) {
        board.pushUndo(new ImportItemsCommand(&board, {text}));
    } else if (after != before) {
        // A change of content alone is a single command. When the wrap setting or width changed
        // too, both go under one step, so that a single undo restores them together.
        if (!AdjustTextWrapCommand::changes(beforeWrap, beforeWrapWidth, text->isWrapEnabled(), text->wrapWidth())) {
            board.pushUndo(new EditTextCommand(text, before, after));
        } else {
            auto *step = new QUndoCommand(QCoreApplication::translate("QObject", "Edit Text"));
            new EditTextCommand(text, before, after, step);
            new AdjustTextWrapCommand(&board, text, beforeWrap, beforeWrapWidth, text->isWrapEnabled(),
                                      text->wrapWidth(), step);
            board.pushUndo(step);
        }
    }
}

void TextEditTool::recordTyping()
{
    // A new text still empty has nothing to record; it stays new.
    if (!editing || (isNew && editing->plainText().isEmpty()))
        return;
    // Runs before the stored state is replaced, as it compares with that state. If "ab" is typed
    // and recorded and then "c" is added, the first step holds "ab" and the next one goes from
    // "ab" to "abc".
    recordChange(editing);
    // The edit goes on from what is recorded now.
    isNew = false;
    editGroup = nullptr;
    before = editing->content();
    beforeText = editing->plainText();
    beforeWrap = editing->isWrapEnabled();
    beforeWrapWidth = editing->wrapWidth();
    endTyping();
}

void TextEditTool::pauseFocusTracking()
{
    // Focus may have been lost just before the pause, so a timer already running is stopped as
    // well.
    trackingPaused = true;
    focusTimer.stop();
}

void TextEditTool::resumeFocusTracking()
{
    trackingPaused = false;
    // The text may have lost the keyboard during the pause without a timer being started, so it is
    // given back here.
    if (editing)
        editing->setFocus(Qt::OtherFocusReason);
}

void TextEditTool::reset()
{
    // A link waiting to open belongs to a text of the old board and is dropped even when no edit
    // is running.
    pendingLinkTimer.stop();
    pendingLinkUrl.clear();
    pressedLinkUrl.clear();
    if (!editing)
        return;
    // The text goes with the board, and so do the keys kept for it.
    paste.editEnds(EditPaste::Keys::Dropped);
    MovableTextItem *text = editing;
    // As in confirmTextEdit, the connections go before stopEditing; otherwise the text's finished
    // signal could record a step for a board that is being emptied.
    disconnectText();
    editing = nullptr;
    editGroup = nullptr;
    isNew = false;
    text->stopEditing();
    text->unsetCursor();
    emit editEnded(text);
    endTyping();
}

void TextEditTool::forgetItem(const QGraphicsItem *item)
{
    // The text must still exist at this point, since its editing is stopped below. Any other item
    // leaves the edit alone.
    if (!editing || item != static_cast<const QGraphicsItem *>(editing))
        return;
    paste.editEnds(EditPaste::Keys::Dropped);
    disconnectText();
    MovableTextItem *text = editing;
    editing = nullptr;
    editGroup = nullptr;
    isNew = false;
    // It may come back (redo): not in the middle of an edit.
    text->stopEditing();
    text->unsetCursor();
    emit editEnded(text);
    endTyping();
}

// ---- titles ----------------------------------------------------------------------------

void TextEditTool::setTitleAlignment(const QString &alignment)
{
    ImageCanvas &board = canvas();
    if (board.readOnlyBlocked())
        return;
    // Saved even when no title changes below, because createTextAt reads it for the next new
    // title.
    QSettings().setValue(QStringLiteral("title/alignment"), alignment);
    if (editing && editing->isTitle()) {
        if (editing->titleAlignment() == alignment)
            return;
        // Choosing an alignment may have taken the keyboard from the text. Stopping the timer and
        // giving the focus back afterwards keep the edit going, and the alignment gets a step of
        // its own, apart from the typing.
        focusTimer.stop();
        const QString old = editing->titleAlignment();
        editing->setTitleAlignment(alignment);
        editing->repositionTitle();
        board.pushUndo(new TitleAlignmentCommand({{editing, old}}, alignment));
        editing->setFocus(Qt::OtherFocusReason);
        return;
    }
    // Each title is kept with its old alignment before anything is changed, so that undo can
    // restore titles that differed. Titles that already have the wanted alignment are left out,
    // and with none left no step is made.
    std::vector<TitleAlignmentCommand::Entry> entries;
    for (MovableTextItem *text : selectedTextItems()) {
        if (text->isTitle() && text->titleAlignment() != alignment)
            entries.push_back({text, text->titleAlignment()});
    }
    if (entries.empty())
        return;
    for (const TitleAlignmentCommand::Entry &entry : entries) {
        entry.title->setTitleAlignment(alignment);
        entry.title->repositionTitle();
    }
    board.pushUndo(new TitleAlignmentCommand(std::move(entries), alignment));
}

std::vector<MovableTextItem *> TextEditTool::selectedTextItems() const
{
    std::vector<MovableTextItem *> texts;
    const QList<QGraphicsItem *> selected = canvas().scene()->selectedItems();
    for (QGraphicsItem *item : selected) {
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item))
            texts.push_back(text);
    }
    return texts;
}

// ---- input -------------------------------------------------------------------------------

bool TextEditTool::onEditedText(QMouseEvent *event) const
{
    if (!editing)
        return false;
    const QPointF scenePos = canvas().mapToScene(event->position().toPoint());
    // Tested in the text's own coordinates, so a rotated or scaled text is hit by its real shape
    // and not by its upright bounding box.
    return editing->contains(editing->mapFromScene(scenePos));
}

bool TextEditTool::mousePress(QMouseEvent *event)
{
    if (editing) {
        if (onEditedText(event)) {
            canvas().viewMouseEvent(event);
            return true;
        }
        // A click elsewhere ends the edit and is then an ordinary click.
        confirmTextEdit();
        return false;
    }
    const Qt::KeyboardModifiers mods = event->modifiers();
    // Only remembers the link. The press still returns false, so it can select or drag the text as
    // usual; mouseRelease decides whether it was a click.
    if (event->button() == Qt::LeftButton && !(mods & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier))) {
        const QPoint pos = event->position().toPoint();
        auto *text = qgraphicsitem_cast<MovableTextItem *>(canvas().itemAt(pos));
        if (text) {
            const QString url = text->urlAtItemPos(text->mapFromScene(canvas().mapToScene(pos)));
            if (!url.isEmpty()) {
                pressedLinkUrl = url;
                pressedLinkPos = pos;
            }
        }
    }
    return false;
}

bool TextEditTool::mouseMove(QMouseEvent *event)
{
    // While the text holds the mouse, moves go to it even outside its shape, so a selection
    // dragged past the edge goes on.
    if (editing && canvas().scene()->mouseGrabberItem() == editing) {
        canvas().viewMouseEvent(event);
        return true;
    }
    // A link in a text that is not being edited can be clicked open.
    if (event->buttons() == Qt::NoButton) {
        const QPoint pos = event->position().toPoint();
        auto *text = qgraphicsitem_cast<MovableTextItem *>(canvas().itemAt(pos));
        if (text && text != editing && !text->urlAtItemPos(text->mapFromScene(canvas().mapToScene(pos))).isEmpty())
            canvas().chrome().setHoverCursor(QCursor(Qt::PointingHandCursor));
    }
    return false;
}

bool TextEditTool::mouseRelease(QMouseEvent *event)
{
    if (editing && canvas().scene()->mouseGrabberItem() == editing) {
        canvas().viewMouseEvent(event);
        return true;
    }
    if (event->button() == Qt::LeftButton && !pressedLinkUrl.isEmpty()) {
        const QPoint moved = event->position().toPoint() - pressedLinkPos;
        // Moved less than the drag distance, the press was a click: with a distance of 10, a move
        // of (4, 5) sums to 9 and opens the link, while (6, 5) sums to 11 and does not. The
        // opening waits for the double-click interval, so that a second click can still cancel it
        // and edit the text instead.
        if (!editing && moved.manhattanLength() < QApplication::startDragDistance()) {
            pendingLinkUrl = pressedLinkUrl;
            pendingLinkTimer.start(QApplication::doubleClickInterval());
        }
        pressedLinkUrl.clear();
    }
    return false;
}

bool TextEditTool::mouseDoubleClick(QMouseEvent *event)
{
    // A double-click never opens the link of its first click.
    pendingLinkTimer.stop();
    pendingLinkUrl.clear();
    if (editing) {
        if (onEditedText(event)) {
            canvas().viewMouseEvent(event);
            return true;
        }
        confirmTextEdit();
    }
    const QPoint pos = event->position().toPoint();
    // Looked up after the running edit has ended, since ending it may take an empty new text off
    // the board.
    auto *text = qgraphicsitem_cast<MovableTextItem *>(canvas().itemAt(pos));
    if (!text)
        return false;
    startEditingText(text, false, text->mapFromScene(canvas().mapToScene(pos)));
    event->accept();
    return true;
}

bool TextEditTool::keyPress(QKeyEvent *event)
{
    if (!editing)
        return false;
    // The order counts: a key typed while a paste is being read is kept behind it, and only then
    // is the key looked at as a new paste. A key that is neither goes to the text, which may end
    // the edit, so editing is tested again afterwards.
    if (paste.takeKey(event) || pasteLater(event))
        return true;
    forward(event);
    // Typing on near an edge of the window moves the board along.
    if (editing && !editing->caretRect().isNull())
        canvas().keepInView(editing->mapRectToScene(editing->caretRect()));
    return true;
}

bool TextEditTool::keyRelease(QKeyEvent *event)
{
    if (!editing)
        return false;
    // Releases are held back along with their presses, so the text gets them in the order they
    // were typed.
    if (!paste.takeKey(event))
        forward(event);
    return true;
}

// Needs a running edit, which both callers have checked. A text without the keyboard gets the key
// straight from its scene, because the view would pass it to whichever item has the focus.
void TextEditTool::forward(QKeyEvent *event)
{
    // Keys kept for a paste may come back after the keyboard went elsewhere
    // in the window (which is ending the edit): they are the text's still.
    if (editing->hasFocus() || !editing->scene())
        canvas().viewKeyEvent(event);
    else
        editing->scene()->sendEvent(editing, event);
}

// False sends the key on to the text, which then handles it itself; true means that the clipboard
// is being read and the key is used up.
bool TextEditTool::pasteLater(QKeyEvent *event)
{
    // The text pastes on Ctrl+V, with Shift or without. On a locked board it
    // refuses the paste itself.
    if (event->key() != Qt::Key_V || !(event->modifiers() & Qt::ControlModifier) || canvas().isReadOnly()
        || !EditPaste::mustRead())
        return false;
    event->accept();
    MovableTextItem *text = editing;
    paste.start(ClipboardRead::Part::Text, [this, text](const QMimeData &data) {
        // The data arrives later, when the edit may have ended or moved to another text. The
        // captured pointer is compared before it is used, so a late paste is dropped and never
        // lands in the wrong text.
        if (editing != text || !text->pasteRead(data))
            return;
        if (!text->caretRect().isNull())
            canvas().keepInView(text->mapRectToScene(text->caretRect()));
    });
    return true;
}

void TextEditTool::openPendingLink()
{
    if (pendingLinkUrl.isEmpty())
        return;
    // Emptied before the link is opened, so the same click cannot open it twice.
    const QString url = std::exchange(pendingLinkUrl, QString());
    QDesktopServices::openUrl(QUrl(url, QUrl::TolerantMode));
}
