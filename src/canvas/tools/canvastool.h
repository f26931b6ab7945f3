// One interaction of the board with its own gesture state. The canvas offers
// every pointer, key, wheel and pen event first to the navigate tool and then
// to the active tool; a handler returns true when it consumed the event.
// An item leaving the board is announced to every tool, which drops any
// pointer it holds to it.
#pragma once

class ImageCanvas;
class QGraphicsItem;
class QKeyEvent;
class QMouseEvent;
class QTabletEvent;
class QWheelEvent;

class CanvasTool
{
public:
    explicit CanvasTool(ImageCanvas &canvas)
        : m_canvas(canvas)
    {}
    virtual ~CanvasTool() = default;
    CanvasTool(const CanvasTool &) = delete;
    CanvasTool &operator=(const CanvasTool &) = delete;

    virtual bool mousePress(QMouseEvent *) { return false; }
    virtual bool mouseMove(QMouseEvent *) { return false; }
    virtual bool mouseRelease(QMouseEvent *) { return false; }
    virtual bool mouseDoubleClick(QMouseEvent *) { return false; }
    virtual bool keyPress(QKeyEvent *) { return false; }
    virtual bool keyRelease(QKeyEvent *) { return false; }
    virtual bool wheel(QWheelEvent *) { return false; }
    virtual bool tablet(QTabletEvent *) { return false; }

    // The item leaves the board: no pointer to it may outlive this call.
    virtual void forgetItem(const QGraphicsItem *) {}
    // Leaves whatever gesture runs without committing it; the board is about
    // to be emptied or locked.
    virtual void reset() {}

    // A change of the board that follows the pointer with no button held
    // (a mode that a click or its key commits) and is not recorded yet.
    // Gestures under a held button end with their release instead.
    virtual bool hasPendingChange() const { return false; }
    // Records that change as the click that ends it would.
    virtual void commitPendingChange() {}

protected:
    ImageCanvas &canvas() const { return m_canvas; }

private:
    ImageCanvas &m_canvas;
};
