// Text on the board: creating a text under the pointer (or as the title of the
// one selected picture), editing a text in place and recording the edit when
// it ends, and opening a link clicked in a text. It sees every event after the
// navigate tool and before the active tool: while a text is edited, keys and
// clicks on the text go to the text item itself; a click elsewhere ends the
// edit and goes on to the other tools.
//
// At most one text is edited at a time. An edit ends with confirmTextEdit():
// Escape or Enter in the text, a click outside it, 100 ms after the text lost
// the keyboard focus (unless focus tracking is paused, as while a colour
// popover of the format bar is open), or when the board is locked. A new text
// that ends empty leaves no trace; an unchanged edit records nothing.
#pragma once

#include "canvas/editpaste.h"
#include "canvas/tools/canvastool.h"
#include "text/textcontent.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <vector>

class GroupItem;
class MovableTextItem;

class TextEditTool final : public QObject, public CanvasTool
{
    Q_OBJECT

public:
    explicit TextEditTool(ImageCanvas &canvas);
    ~TextEditTool() override;

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    bool keyRelease(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    // Forgets a running edit without recording it (the board is cleared).
    void reset() override;

    MovableTextItem *editingText() const { return editing; }
    // The edited text was changed and the change is not recorded yet.
    bool hasTyping() const { return editing && typed; }

    // A new text at a scene point (its bottom centre there), or the title of
    // the one selected picture, and its edit started. Null when refused.
    MovableTextItem *createTextAt(const QPointF &scenePos, int compositePasses);
    // The same at the mouse pointer (the viewport's centre when the pointer is
    // outside the board).
    MovableTextItem *createTextAtCursor(int compositePasses);
    void startEditingText(MovableTextItem *text, bool isNew, const QPointF &itemPos);
    void confirmTextEdit();
    // Records what was typed so far as one undo step, as ending the edit
    // would, while the edit goes on (caret, selection, format bar, focus).
    void recordTyping();

    void pauseFocusTracking();
    void resumeFocusTracking();

    // The format bar's alignment choice for the edited title, or else the
    // selected titles; recorded as one step.
    void setTitleAlignment(const QString &alignment);

    // The selected text items in the scene's selection order.
    std::vector<MovableTextItem *> selectedTextItems() const;

signals:
    // The edit of a text began or ended (the format bar follows these).
    void editStarted(MovableTextItem *text);
    void editEnded(MovableTextItem *text);
    // hasTyping() changed.
    void typingChanged();

private:
    // Ctrl+V in the text while another program holds the clipboard: read on
    // a worker, the keys typed meanwhile kept for the text (see EditPaste).
    // False when the paste is the text's own to make at once.
    bool pasteLater(QKeyEvent *event);
    // A key on to the edited text.
    void forward(QKeyEvent *event);
    void disconnectText();
    bool onEditedText(QMouseEvent *event) const;
    void openPendingLink();
    void noteTyping(bool formatted);
    void recordChange(MovableTextItem *text);
    void endTyping();

    MovableTextItem *editing = nullptr;
    TextContent before;
    QString beforeText;
    bool typed = false;
    bool beforeWrap = false;
    double beforeWrapWidth = 0.0;
    bool isNew = false;
    QPointer<GroupItem> editGroup;
    QTimer focusTimer;
    bool trackingPaused = false;
    QString pressedLinkUrl;
    QPoint pressedLinkPos;
    QTimer pendingLinkTimer;
    QString pendingLinkUrl;
    EditPaste paste;
};
