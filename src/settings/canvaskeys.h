// The canvas's own keyboard commands: mode keys, hold keys, two-key chords,
// tool picks and zoom keys. They are no menu actions; they register with the
// shortcut registry like one (so users rebind them the same way), and the
// canvas asks here which command a key press or release means.
#pragma once

#include <QKeySequence>
#include <QList>
#include <QSet>

class QKeyEvent;

// 0 is no command; the values follow the table order and never change.
enum class CanvasKey : int {
    None = 0,
    Rename,
    GroupMarquee,
    Rotate,
    Scale,
    ResetRotation,
    BringToFront,
    SendToBack,
    FlipHorizontal,
    Sort,
    Pack,
    AdjustOpacity,
    ToggleVisibility,
    ToggleGreyscale,
    GreyscaleAll,
    RemoveBackground,
    Separate,
    ExtractFrames,
    ReloadFromSource,
    PlayPause,
    Text,
    Draw,
    Table,
    Eyedropper,
    Crop,
    ReleaseTitle,
    StrokeWider,
    StrokeNarrower,
    PickSelect,
    PickDraw,
    PickRectangle,
    PickEllipse,
    PickArrow,
    Frame,
    ZoomIn,
    ZoomOut,
    Grid,
    SnapToGrid,
    SmartGuides,
    InfoHud,
};

namespace CanvasKeys {

struct Def
{
    CanvasKey key = CanvasKey::None;
    const char *id = nullptr;
    const char *category = nullptr; // untranslated, context "CanvasKeys"
    const char *label = nullptr;    // untranslated, context "CanvasKeys"
    QList<QKeySequence> defaults;
    bool hold = false; // the command lasts while its key is held down
};

// The fixed table, in order.
const QList<Def> &defs();

// Registers every row with the shortcut registry; before any menu action,
// so canvas keys win every contested binding.
void registerAll();

// The pressed key with its modifiers (keypad keys count as the ordinary
// ones); 0 for a bare modifier or an unknown key.
int pressCombo(const QKeyEvent *event);

// The command of a press. A chord fires when its first key is one of the
// held keys; that key is then reported as the leader.
CanvasKey forPress(const QKeyEvent *event, const QSet<int> &heldKeys, int *leader = nullptr);

// The hold command whose one-key binding has the released key, whatever the
// modifiers; chord bindings are never matched on release.
CanvasKey holdForRelease(const QKeyEvent *event);

bool isHold(CanvasKey key);

} // namespace CanvasKeys
