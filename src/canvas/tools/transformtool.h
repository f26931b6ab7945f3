// Rotating and scaling the selection interactively: by dragging a handle of
// the transform gizmo (scale or rotate drag), or in the rotate and scale
// modes, where the pointer's angle or distance around the pivot drives the
// transform until a click or the mode's key commits it. Every transform
// starts from the items' recorded state, becomes one undo step when it
// changed anything, and is put back exactly when cancelled.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/groupcommands.h"
#include "edit/transformgizmo.h"

#include <QPointF>

#include <vector>

class QCursor;
class QGraphicsItem;

class TransformTool final : public CanvasTool
{
public:
    // One transformed item as it was when the interaction began.
    struct PreTransformState
    {
        QGraphicsItem *item = nullptr;
        QPointF pos; // in the parent's coordinates
        QPointF scenePos;
        double rotation = 0.0;
        double scale = 1.0;
    };

    explicit TransformTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool keyPress(QKeyEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;
    // A rotation or scale shown on the board and not committed yet (the
    // rotate and scale modes follow the pointer with no button held).
    bool hasPendingChange() const override;
    void commitPendingChange() override { commitTransform(); }

    // Starts a scale or rotate drag (a gizmo handle) or the rotate or scale
    // mode about the pivot (scene); false when the lock refuses it.
    bool enterTransformMode(int mode, QPointF pivot, TransformGizmo::HitType hit);
    // The mode entries of the menu and the keys; false when refused.
    bool activateRotateMode();
    bool activateScaleMode();
    // The keys: the same key again commits, the other mode's key cancels
    // that mode and starts this one.
    void rotateKey();
    void scaleKey();

    // Relative to the start: degrees (positive turns clockwise on screen),
    // and a factor, each item about its own centre or all about the pivot.
    void applyRotation(double degrees);
    void applyScale(double factor, bool ownCentre);
    void commitTransform();
    void cancelTransform();

    QPointF pivot() const { return transformPivot; }
    // Radians: the pointer's angle around the pivot when the rotation began.
    void setRotateStartAngle(double radians) { rotateStartAngle = radians; }
    // Scene units, at least 1: the pointer's distance from the pivot when
    // the scale began.
    void setScaleStartDistance(double distance);
    // The scale mode was entered by a drag and ends with its release.
    void setScaleDragActive(bool on) { scaleDragActive = on; }
    bool isScaleDragActive() const { return scaleDragActive; }
    const std::vector<PreTransformState> &recordedStates() const { return states; }

    // The rotated cursors of the handles, rendered once per 5-degree step.
    static QCursor scaleCursor(double degrees);
    static QCursor rotateCursor(double degrees);
    static QCursor rotateModeCursor();

private:
    // The rotate and scale modes start idle, with a selection, about the
    // centre of its box; false when refused.
    bool enterModeAboutBoxCentre(int mode);
    QPointF pointerScenePos() const;
    void endInteraction();

    std::vector<PreTransformState> states;
    // The frames of the groups holding the items, from before the gesture
    // (they grow while it runs); its undo step gives these back.
    GroupFrameRecord framesAtStart;
    QPointF transformPivot;
    double rotateStartAngle = 0.0;
    double scaleStartDistance = 1.0;
    bool scaleDragActive = false;
};
