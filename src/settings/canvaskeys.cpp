/*
 * Defines the keys the canvas handles itself, registers their defaults and turns key events back
 * into commands. registerAll() hands the table to ShortcutManager; from then on presses and
 * releases are matched against the bindings the manager currently holds, not against the defaults,
 * so a changed shortcut takes effect without touching this code. A press runs through pressCombo()
 * and lookup() inside forPress(), and a release through holdForRelease(). The order of the table
 * matters, because isHold() uses the command's enum value as an index into it.
 */
#include "settings/canvaskeys.h"

#include "settings/actionids.h"
#include "settings/shortcutmanager.h"

#include <QCoreApplication>
#include <QHash>
#include <QKeyEvent>

namespace {

// A sequence of two strokes, which forPress() reads as the first key held down while the second is
// pressed.
QKeySequence chord(Qt::Key first, Qt::Key second)
{
    return QKeySequence(first, second);
}

// Each entry gives the command, its id, category, label, default keys and whether it lasts while
// the key is held. Entries must follow the order of CanvasKey with the first at value 1, and a new
// command goes to the same place in both. Ids must be unique, since lookup() maps them back to
// commands.
QList<CanvasKeys::Def> buildDefs()
{
    using namespace ActionId;
    // Space alone plays or pauses, and it also leads the two-key defaults such as Space then F, so
    // forPress() has to try the pairs first.
    const QKeySequence space(Qt::Key_Space);
    const auto key = [](QKeyCombination combination) { return QKeySequence(combination); };
    using K = CanvasKey;
    return {
        {K::Rename, EditRename, "Edit", "Rename selected", {key(Qt::Key_F2)}, false},
        {K::GroupMarquee, EditGroupMarquee, "Edit", "Group marquee mode", {key(Qt::Key_Q)}, false},
        {K::Rotate, TransformRotate, "Transform", "Rotate mode", {key(Qt::Key_R)}, false},
        {K::Scale, TransformScale, "Transform", "Scale mode", {key(Qt::Key_S)}, false},
        {K::ResetRotation,
         TransformResetRotation,
         "Transform",
         "Reset rotation to 0°",
         {key(Qt::SHIFT | Qt::Key_R)},
         false},
        {K::BringToFront, TransformBringToFront, "Transform", "Bring to front", {key(Qt::Key_U)}, false},
        {K::SendToBack, TransformSendToBack, "Transform", "Send to back", {key(Qt::SHIFT | Qt::Key_U)}, false},
        {K::FlipHorizontal,
         TransformFlipHorizontal,
         "Transform",
         "Flip horizontal",
         {chord(Qt::Key_Space, Qt::Key_F)},
         false},
        {K::Sort, TransformSort, "Transform", "Sort selection", {key(Qt::SHIFT | Qt::Key_S)}, false},
        {K::Pack,
         TransformPack,
         "Transform",
         "Compact rows (close gaps, keep order)",
         {key(Qt::SHIFT | Qt::Key_P)},
         false},
        {K::AdjustOpacity, ImageAdjustOpacity, "Image", "Adjust opacity (hold)", {key(Qt::Key_V)}, true},
        {K::ToggleVisibility, ImageToggleVisibility, "Image", "Toggle visibility", {key(Qt::Key_H)}, false},
        {K::ToggleGreyscale, ImageToggleGreyscale, "Image", "Greyscale selected", {key(Qt::Key_B)}, false},
        {K::GreyscaleAll,
         ImageGreyscaleAll,
         "Image",
         "Greyscale (whole canvas)",
         {key(Qt::CTRL | Qt::ALT | Qt::Key_G)},
         false},
        {K::RemoveBackground,
         ImageRemoveBackground,
         "Image",
         "Remove background",
         {chord(Qt::Key_Space, Qt::Key_R)},
         false},
        {K::Separate, ImageSeparate, "Image", "Separate images", {chord(Qt::Key_Space, Qt::Key_S)}, false},
        {K::ExtractFrames, ImageExtractFrames, "Image", "Extract GIF frames", {chord(Qt::Key_Space, Qt::Key_E)}, false},
        {K::ReloadFromSource, ImageReloadFromSource, "Image", "Reload from source", {key(Qt::Key_F5)}, false},
        {K::PlayPause, AnimationPlayPause, "Image", "Play / pause animation", {space}, true},
        {K::Text, ToolsText, "Tools", "Create text at cursor", {key(Qt::Key_T)}, false},
        {K::Draw, ToolsDraw, "Tools", "Draw shapes", {key(Qt::Key_D)}, false},
        {K::Table, ToolsTable, "Tools", "Create table", {key(Qt::SHIFT | Qt::Key_T)}, false},
        {K::Eyedropper, ToolsEyedropper, "Tools", "Color sampler", {key(Qt::Key_E), key(Qt::Key_I)}, false},
        {K::Crop, ToolsCrop, "Tools", "Crop (hold)", {key(Qt::Key_C)}, true},
        {K::ReleaseTitle, ToolsReleaseTitle, "Tools", "Release title to text item", {key(Qt::ALT | Qt::Key_P)}, false},
        {K::StrokeWider,
         ToolsStrokeWider,
         "Tools",
         "Increase stroke / brush width",
         {key(Qt::Key_BracketRight)},
         false},
        {K::StrokeNarrower,
         ToolsStrokeNarrower,
         "Tools",
         "Decrease stroke / brush width",
         {key(Qt::Key_BracketLeft)},
         false},
        {K::PickSelect, ToolsPickSelect, "Tools", "Draw bar: Select tool", {key(Qt::Key_1)}, false},
        {K::PickDraw, ToolsPickDraw, "Tools", "Draw bar: Pen tool", {key(Qt::Key_2)}, false},
        {K::PickRectangle, ToolsPickRectangle, "Tools", "Draw bar: Rectangle tool", {key(Qt::Key_3)}, false},
        {K::PickEllipse, ToolsPickEllipse, "Tools", "Draw bar: Ellipse tool", {key(Qt::Key_4)}, false},
        {K::PickArrow, ToolsPickArrow, "Tools", "Draw bar: Arrow / Line tool", {key(Qt::Key_5)}, false},
        {K::Frame, ViewFrame, "View", "Frame selection (or all)", {key(Qt::Key_F)}, false},
        {K::ZoomIn,
         ViewZoomIn,
         "View",
         "Zoom in",
         {key(Qt::Key_Equal), key(Qt::Key_Plus), key(Qt::SHIFT | Qt::Key_Plus)},
         false},
        {K::ZoomOut, ViewZoomOut, "View", "Zoom out", {key(Qt::Key_Minus)}, false},
        {K::Grid, ViewGrid, "View", "Toggle grid", {key(Qt::Key_G)}, false},
        {K::SnapToGrid, ViewSnapToGrid, "View", "Snap to grid (hold)", {key(Qt::Key_X)}, true},
        {K::SmartGuides, ViewSmartGuides, "View", "Smart guides", {key(Qt::SHIFT | Qt::Key_X)}, false},
        {K::InfoHud, ViewInfoHud, "View", "Info HUD", {key(Qt::Key_QuoteLeft)}, false},
    };
}

// The command whose action currently owns exactly this sequence; 0 when no
// action or a menu action owns it.
CanvasKey lookup(const QKeySequence &sequence)
{
    // Built once from the table, so finding the command for an owner id needs no scan. Ids of menu
    // actions are not in it and fall back to None.
    static const QHash<QString, CanvasKey> byId = [] {
        QHash<QString, CanvasKey> hash;
        for (const CanvasKeys::Def &def : CanvasKeys::defs())
            hash.insert(QLatin1String(def.id), def.key);
        return hash;
    }();
    const QString owner = ShortcutManager::instance()->conflictFor(sequence, QString());
    return byId.value(owner, CanvasKey::None);
}

} // namespace

namespace CanvasKeys {

const QList<Def> &defs()
{
    static const QList<Def> table = buildDefs();
    return table;
}

void registerAll()
{
    ShortcutManager *registry = ShortcutManager::instance();
    // Category and label are translated at the moment of this call, so the translators have to be
    // installed before it.
    for (const Def &def : defs()) {
        registry->registerAction(QLatin1String(def.id), QCoreApplication::translate("CanvasKeys", def.category),
                                 QCoreApplication::translate("CanvasKeys", def.label), nullptr, def.defaults, false,
                                 false);
    }
}

// Returns the key and its modifiers as one number, for example 0x02000052 for Shift+R (0x02000000
// | 0x52). A modifier pressed alone, or an unknown key, gives 0, which callers take as nothing to
// look up.
int pressCombo(const QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Shift:
    case Qt::Key_Control:
    case Qt::Key_Meta:
    case Qt::Key_Alt:
    case Qt::Key_AltGr:
    case Qt::Key_unknown:
        return 0;
    default:
        break;
    }
    // The keypad flag would make the keypad's plus differ from the bound Key_Plus, so it is
    // removed before the comparison.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    return QKeyCombination(modifiers, Qt::Key(event->key())).toCombined();
}

CanvasKey forPress(const QKeyEvent *event, const QSet<int> &heldKeys, int *leader)
{
    // Cleared before any return, so the caller never reads a value left from an earlier press. A
    // null leader is allowed.
    if (leader)
        *leader = 0;
    const int combo = pressCombo(event);
    if (combo == 0)
        return CanvasKey::None;
    // Pairs go before single keys: with Space held, F means Flip Horizontal and leader becomes
    // Space, whereas F alone frames the view. A QSet has no fixed order, so if two held keys both
    // form a pair with this press, either may win.
    for (const int held : heldKeys) {
        const CanvasKey key = lookup(QKeySequence(held, combo));
        if (key != CanvasKey::None) {
            if (leader)
                *leader = held;
            return key;
        }
    }
    return lookup(QKeySequence(combo));
}

// Finds the hold command that a released key may end. Modifiers are ignored, because they can
// change during the hold: pressing V, then Shift, then letting go of V still ends Adjust Opacity.
// If several hold commands use the same key, the first in the table is returned.
CanvasKey holdForRelease(const QKeyEvent *event)
{
    const ShortcutManager *registry = ShortcutManager::instance();
    const int released = event->key();
    for (const Def &def : defs()) {
        if (!def.hold)
            continue;
        const ShortcutAction *record = registry->find(QLatin1String(def.id));
        if (!record)
            continue;
        for (const QKeySequence &binding : record->current) {
            // A two-key binding is skipped, since its first stroke is the leader and not the key
            // that holds the command.
            if (binding.count() == 1 && int(binding[0].key()) == released)
                return def.key;
        }
    }
    return CanvasKey::None;
}

bool isHold(CanvasKey key)
{
    const int value = int(key);
    // None has the value 0 and is turned away here, as is any value beyond the table. Otherwise
    // value 1 reads entry 0; Adjust Opacity, the eleventh entry, must therefore have the value 11.
    if (value < 1 || value > int(defs().size()))
        return false;
    return defs().at(value - 1).hold;
}

} // namespace CanvasKeys
