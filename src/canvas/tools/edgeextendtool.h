// Growing or trimming one side of a single still picture by Shift-dragging
// the middle handle of that side of the transform box. Outwards the picture's
// outermost row or column is repeated; inwards the picture is cut. The GPU
// view previews the new outline while dragging, the box follows it, and the
// release records one undo step ("Extend Edge" or "Crop Edge"), keeping the
// picture's flips. Growth stops where the picture would need more memory
// than one picture may take.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/transformgizmo.h"

#include <QImage>
#include <QPointF>
#include <QRectF>

class MovableImageItem;

class EdgeExtendTool final : public CanvasTool
{
public:
    // The picture's own sides, in its pixel frame.
    enum Side : int { Left = 0, Top = 1, Right = 2, Bottom = 3 };

    explicit EdgeExtendTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;

    // Starts on the handle pressed at the scene point; false (nothing
    // changes) unless exactly one still picture is selected and the board
    // may be edited.
    bool begin(TransformGizmo::HitType hit, const QPointF &scenePoint);
    void update(const QPointF &scenePoint);
    void commit();
    void cancel();

    // The picture's local rectangle as it will be after the change.
    QRectF localRect() const;
    // The box around the previewed outline while the drag runs.
    void fitGizmo(TransformGizmo &gizmo) const;

    MovableImageItem *item() const { return extendItem; }
    int side() const { return extendSide; }
    int amount() const { return extendAmount; }

    // The bytes one picture may take; the machine's budget unless set.
    void setBudgetBytes(qint64 bytes) { budget = bytes; }
    qint64 budgetBytes() const;

    // The grown or cut pixels: side in the buffer's own frame, amount
    // positive to grow. Null when the new image cannot be made.
    static QImage extendedImage(const QImage &image, int side, int amount);

private:
    void finish();

    MovableImageItem *extendItem = nullptr;
    int extendSide = Right;
    QPointF pressLocal;
    int extendAmount = 0;
    qint64 budget = 0;
};
