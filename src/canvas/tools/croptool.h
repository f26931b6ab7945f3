// Crop mode: the user draws a rectangle over the items that were selected
// when the mode began and cuts them to it. A lone animation is cropped frame
// by frame; every other selection is cropped together: pictures and
// animations are cut, shapes and strokes become pictures of their cut part
// (after asking once). The whole crop is one undo step, and the cut items are
// selected afterwards. A crop that changes nothing records nothing.
//
// Holding the crop key (or the Tools menu row) enters the mode; the mouse
// release, Return, Enter or the release of the held key applies it; Escape
// cancels it. Corners snap to the items' edges within 8 screen pixels while
// smart guides are on or Shift is held.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/cropcontroller.h"

#include <QPointF>

#include <vector>

class CropTool final : public CanvasTool
{
public:
    explicit CropTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

    // Enters crop mode for the selection; nothing when nothing can be cropped
    // or the board is locked.
    void enterCropMode();
    // The menu's entry: only while no other interaction runs.
    void enterCropModeAction();
    void cancelCrop();
    void applyCrop();
    // The point snapped to the cropped items and the smart guides' targets
    // while guides are on or `force` (Shift) asks for it.
    QPointF cropSnapPoint(QPointF scenePoint, bool force);

    const CropController &controller() const { return crop; }

    // What to do with shapes and strokes under the rectangle: 0 ask,
    // 1 convert to pixels, 2 make a pixel copy. Starts from the board's
    // setting.
    int vectorMode() const;
    void setVectorMode(int mode) { vectorModeSet = mode; }

private:
    // The still pictures the rectangle cuts.
    std::vector<MovableImageItem *> picturesToCut() const;
    void leaveMode();
    // Asks for a frame showing the crop as it is now.
    void drawRectangleSoon();
    void applyAnimated(QList<MovableImageItem *> &noted);
    void applyStill(QList<MovableImageItem *> &noted);
    bool applyMulti(QList<MovableImageItem *> &noted);

    CropController crop;
    int vectorModeSet = -1;
    // The crop waits for the full pixels of pictures it cuts.
    bool waitingForPixels = false;
};
