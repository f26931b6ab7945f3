// Navigation of the board in every mode: the preset pan and zoom drags (mouse
// and pen), the hand pan (middle button, or left button while Space is held)
// and the wheel zoom. It sees every event before the active tool.
#pragma once

#include "canvas/navgesture.h"
#include "canvas/tools/canvastool.h"

#include <QPoint>
#include <Qt>

class NavigateTool final : public CanvasTool
{
public:
    explicit NavigateTool(ImageCanvas &canvas);

    bool mousePress(QMouseEvent *event) override;
    bool mouseMove(QMouseEvent *event) override;
    bool mouseRelease(QMouseEvent *event) override;
    bool mouseDoubleClick(QMouseEvent *event) override;
    bool wheel(QWheelEvent *event) override;
    bool tablet(QTabletEvent *event) override;
    void reset() override;

    // A preset drag runs: it takes every pointer event until it ends.
    bool gestureRunning() const { return !gesture.isIdle(); }
    bool isPanning() const { return panning; }

    const NavSettings &settings() const { return gesture.settings; }
    const NavGesture &navGesture() const { return gesture; }
    void setSettings(const NavSettings &settings) { gesture.settings = settings; }

    // Set by the keyboard handler while Space is held: a left drag then pans.
    bool isSpaceHeld() const { return spaceHeld; }
    void setSpaceHeld(bool held) { spaceHeld = held; }

    // The preset drags, also used by pen events.
    bool navPress(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, const QPoint &pos);
    void navMove(const QPoint &pos, Qt::KeyboardModifiers modifiers);
    bool navRelease(Qt::MouseButton button);

private:
    void setNavCursor(NavGesture::Mode mode);
    void startHandPan(Qt::MouseButton button, const QPoint &pos);

    NavGesture gesture;
    bool panning = false;
    int panButton = Qt::NoButton;
    QPoint panLastPos;
    bool tabletNavActive = false;
    bool spaceHeld = false;
};
