/*
 * Turns a mouse button with modifier keys into panning or zooming. The settings hold one binding
 * for each, filled from a preset and then overridden by stored values. A gesture starts with a
 * press that matches a binding, yields one step per move, and ends when the same button is
 * released. Moves are measured from the last position, so each step is an increment that the
 * caller applies on top of the earlier ones.
 */
#include "canvas/navgesture.h"

#include <QSettings>

#include <cmath>

namespace {

constexpr int kLeft = Qt::LeftButton;
constexpr int kRight = Qt::RightButton;
constexpr int kMiddle = Qt::MiddleButton;
constexpr int kCtrl = Qt::ControlModifier;
constexpr int kAlt = Qt::AltModifier;

// 150 px of drag doubles (or halves) the zoom.
constexpr double kZoomDragPixels = 150.0;

} // namespace

bool NavBinding::matches(Qt::MouseButton pressed, Qt::KeyboardModifiers modifiers) const
{
    // The keypad flag is dropped, but the rest must match exactly: Ctrl+Alt does not match an Alt
    // binding, which keeps the two BlenderPen bindings apart.
    const int held = int(modifiers & ~Qt::KeypadModifier);
    return int(pressed) == button && held == mods;
}

NavSettings NavSettings::fromPreset(Preset value)
{
    NavSettings s;
    s.preset = value;
    switch (value) {
    case Blender:
        s.zoom = {kMiddle, kCtrl};
        s.pan = {kMiddle, 0};
        s.zoomVertical = true;
        break;
    case ZBrush:
        // Both bindings are the same here; the release rule tells pan from zoom.
        s.zoom = {kLeft, kAlt};
        s.pan = {kLeft, kAlt};
        s.zbrushRelease = true;
        break;
    case BlenderPen:
        s.zoom = {kLeft, kCtrl | kAlt};
        s.pan = {kLeft, kAlt};
        s.zoomVertical = true;
        break;
    case Maya:
    case Custom:
    // A stored number that names no preset also gets these bindings, while the preset field keeps
    // that number.
    default:
        s.zoom = {kRight, kAlt};
        s.pan = {kMiddle, kAlt};
        break;
    }
    return s;
}

NavSettings NavSettings::load(QSettings &settings)
{
    const int stored = settings.value(QStringLiteral("input/preset"), 0).toInt();
    // The preset goes first because its values are the fallbacks for the keys below that are not
    // stored.
    NavSettings s = fromPreset(static_cast<Preset>(stored));
    s.zoom.button = settings.value(QStringLiteral("input/zoomButton"), s.zoom.button).toInt();
    s.zoom.mods = settings.value(QStringLiteral("input/zoomMods"), s.zoom.mods).toInt();
    s.pan.button = settings.value(QStringLiteral("input/panButton"), s.pan.button).toInt();
    s.pan.mods = settings.value(QStringLiteral("input/panMods"), s.pan.mods).toInt();
    s.zbrushRelease = settings.value(QStringLiteral("input/zbrushRelease"), s.zbrushRelease).toBool();
    s.zoomVertical = settings.value(QStringLiteral("input/zoomVertical"), s.zoomVertical).toBool();
    s.zoomInverted = settings.value(QStringLiteral("input/zoomInverted"), s.zoomInverted).toBool();
    return s;
}

void NavSettings::save(QSettings &settings) const
{
    settings.setValue(QStringLiteral("input/preset"), int(preset));
    settings.setValue(QStringLiteral("input/zoomButton"), zoom.button);
    settings.setValue(QStringLiteral("input/zoomMods"), zoom.mods);
    settings.setValue(QStringLiteral("input/panButton"), pan.button);
    settings.setValue(QStringLiteral("input/panMods"), pan.mods);
    settings.setValue(QStringLiteral("input/zbrushRelease"), zbrushRelease);
    settings.setValue(QStringLiteral("input/zoomVertical"), zoomVertical);
    settings.setValue(QStringLiteral("input/zoomInverted"), zoomInverted);
}

bool NavGesture::claims(Qt::MouseButton pressed, Qt::KeyboardModifiers modifiers) const
{
    return settings.zoom.matches(pressed, modifiers) || settings.pan.matches(pressed, modifiers);
}

bool NavGesture::press(Qt::MouseButton pressed, Qt::KeyboardModifiers modifiers, const QPoint &pos)
{
    // A refused press leaves a running gesture untouched.
    if (!claims(pressed, modifiers))
        return false;
    button = int(pressed);
    anchor = pos;
    last = pos;
    // The zoom binding is tested first: a press that matches both zooms, or
    // with the release rule pans until the keys are let go.
    if (settings.zoom.matches(pressed, modifiers)) {
        if (settings.zbrushRelease) {
            releasePending = true;
            // With differing bindings nothing pans; the gesture waits for the keys to be let go.
            mode = settings.pan.matches(pressed, modifiers) ? Pan : AwaitRelease;
        } else {
            releasePending = false;
            mode = Zoom;
        }
    } else {
        releasePending = false;
        mode = Pan;
    }
    return true;
}

NavGesture::Step NavGesture::move(const QPoint &pos, Qt::KeyboardModifiers modifiers)
{
    Step step;
    if (mode == Idle)
        return step;

    // Once switched to zoom the gesture stays there, even if the keys are pressed again.
    if (releasePending && mode != Zoom) {
        const int zoomMods = settings.zoom.mods;
        // Letting go of one key of a combination is enough to switch; extra keys do not matter.
        const bool allHeld = (int(modifiers) & zoomMods) == zoomMods;
        if (!allHeld) {
            // Letting the keys go switches to zoom around the point where it
            // happened; the switch itself does not zoom yet.
            anchor = pos;
            last = pos;
            mode = Zoom;
            step.mode = Zoom;
            step.anchor = pos;
            return step;
        }
        if (mode == Pan)
            step.delta = pos - last;
    } else if (mode == Pan) {
        step.delta = pos - last;
    } else if (mode == Zoom) {
        // Screen y grows downwards, so dragging up or to the right counts as positive and zooms in
        // unless inverted.
        double d = settings.zoomVertical ? double(last.y() - pos.y()) : double(pos.x() - last.x());
        if (settings.zoomInverted)
            d = -d;
        // Factors multiply over the moves: two steps of 75 px give about 1.414 each, together 2,
        // the same as one step of 150 px.
        step.factor = std::pow(2.0, d / kZoomDragPixels);
        step.anchor = anchor;
    }
    last = pos;
    step.mode = mode;
    return step;
}

NavGesture::ReleaseResult NavGesture::release(Qt::MouseButton released)
{
    // Releasing another button does not end the gesture.
    if (mode == Idle || int(released) != button)
        return {false, mode};
    const Mode previous = mode;
    mode = Idle;
    releasePending = false;
    return {true, previous};
}
