// Dragging a text item's wrap-width handle: the right side of the text's box
// follows the pointer while its left side stays, wrapping the text at that
// width. The release records one undo step when the wrap changed; Escape puts
// back both the width and whether the text wrapped at all.
#pragma once

#include "canvas/tools/canvastool.h"

#include <QPointF>

class MovableTextItem;

class TextWrapTool final : public CanvasTool
{
public:
    explicit TextWrapTool(ImageCanvas &canvas);

    // Starts the drag of the text's handle pressed at scenePos.
    void begin(MovableTextItem *text, const QPointF &scenePos);
    // Puts the text back as it was at the press and ends the drag.
    void cancel();
    MovableTextItem *item() const { return wrapItem; }

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

private:
    void finish();

    MovableTextItem *wrapItem = nullptr;
    bool startEnabled = false;
    double startWidth = 0.0;
    // Item coordinates: the press's distance from the box's right side, and
    // the box's left side, which stays where it is.
    double grabOffset = 0.0;
    double left = 0.0;
};
