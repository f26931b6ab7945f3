// Navigation drags: which button and modifiers pan or zoom the board, the five
// presets with their stored settings, and the small state machine that turns
// pointer movement into pan steps and zoom factors. Plain values without Qt
// objects, so the canvas holds one by value and the preferences can edit a copy.
#pragma once

#include <QPoint>
#include <Qt>

class QSettings;

struct NavBinding
{
    int button = Qt::NoButton;
    int mods = Qt::NoModifier;

    // The modifiers must match exactly (an extra Shift fails), except that the
    // keypad flag never counts.
    bool matches(Qt::MouseButton pressed, Qt::KeyboardModifiers modifiers) const;
};

struct NavSettings
{
    // Stored as int in the settings; keep the values.
    enum Preset : int { Maya = 0, Blender = 1, ZBrush = 2, Custom = 3, BlenderPen = 4 };

    Preset preset = Maya;
    NavBinding zoom;
    NavBinding pan;
    bool zbrushRelease = false;
    bool zoomVertical = false;
    bool zoomInverted = false;

    // A value outside the known presets gives Maya's bindings but keeps the
    // value itself in `preset`.
    static NavSettings fromPreset(Preset value);
    static NavSettings load(QSettings &settings);
    void save(QSettings &settings) const;
};

struct NavGesture
{
    enum Mode : int { Idle = 0, AwaitRelease = 1, Pan = 2, Zoom = 3 };

    struct Step
    {
        Mode mode = Idle;
        QPoint delta;
        double factor = 1.0;
        QPoint anchor;
    };

    struct ReleaseResult
    {
        bool ended = false;
        Mode mode = Idle;
    };

    bool claims(Qt::MouseButton pressed, Qt::KeyboardModifiers modifiers) const;
    bool press(Qt::MouseButton pressed, Qt::KeyboardModifiers modifiers, const QPoint &pos);
    Step move(const QPoint &pos, Qt::KeyboardModifiers modifiers);
    ReleaseResult release(Qt::MouseButton released);

    bool isIdle() const { return mode == Idle; }

    NavSettings settings;
    Mode mode = Idle;
    int button = Qt::NoButton;
    QPoint anchor;
    QPoint last;
    bool releasePending = false;
};
