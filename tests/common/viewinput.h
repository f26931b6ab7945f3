// Mouse input sent straight to a view's viewport, in viewport pixels, the way
// the tests of the canvas's pointer handling drive it.
#pragma once

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>
#include <QPointF>
#include <QWidget>
#include <QWindow>
#include <qpa/qwindowsysteminterface.h>

namespace ViewInput {

inline void mouse(QWidget *viewport, QEvent::Type type, QPoint pos, Qt::MouseButton button, Qt::MouseButtons buttons,
                  Qt::KeyboardModifiers mods = Qt::NoModifier)
{
    QMouseEvent event(type, QPointF(pos), QPointF(viewport->mapToGlobal(pos)), button, buttons, mods);
    QApplication::sendEvent(viewport, &event);
}

// Press, six moves along the way, release, all with the same modifiers.
inline void drag(QWidget *viewport, QPoint from, QPoint to, Qt::KeyboardModifiers mods = Qt::NoModifier,
                 Qt::MouseButton button = Qt::LeftButton)
{
    mouse(viewport, QEvent::MouseButtonPress, from, button, button, mods);
    constexpr int steps = 6;
    for (int i = 1; i <= steps; ++i)
        mouse(viewport, QEvent::MouseMove, from + (to - from) * i / steps, Qt::NoButton, button, mods);
    mouse(viewport, QEvent::MouseButtonRelease, to, button, Qt::NoButton, mods);
}

// One wheel notch over a widget, delivered as the window system delivers
// it: to the widget under the pointer first, then on to its parents while
// they let it pass (a wheel event sent straight to a widget goes nowhere
// else).
inline void wheel(QWidget *target, QPoint pos, int angleY = 120)
{
    QWidget *top = target->window();
    const QPoint inWindow = target->mapTo(top, pos);
    QWindowSystemInterface::handleWheelEvent(top->windowHandle(), QPointF(inWindow), QPointF(target->mapToGlobal(pos)),
                                             QPoint(), QPoint(0, angleY));
    QWindowSystemInterface::flushWindowSystemEvents();
    QCoreApplication::processEvents();
}

} // namespace ViewInput
