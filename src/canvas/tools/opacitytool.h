// The opacity mode: while it runs, horizontal pointer movement fades the
// selected items in or out live (right more opaque, left more transparent).
// It is entered by holding the opacity key or from the menu; letting the
// key go (or a left click) records one undo step for the items that
// changed, Escape gives every item back its opacity.
#pragma once

#include "canvas/tools/canvastool.h"
#include "edit/opacitycontroller.h"

class OpacityTool final : public CanvasTool
{
public:
    explicit OpacityTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    void forgetItem(const QGraphicsItem *item) override;
    void reset() override;
    // The fade shown on the board is recorded as letting the key go would.
    bool hasPendingChange() const override { return fade.active(); }
    void commitPendingChange() override { commitOpacity(); }

    // Starts fading the selection from the pointer's position; nothing while
    // the board is locked, another mode runs or no board item is selected.
    void activateOpacityMode();
    void commitOpacity();
    void cancelOpacity();

    const OpacityController &controller() const { return fade; }

private:
    void leaveMode();

    OpacityController fade;
};
