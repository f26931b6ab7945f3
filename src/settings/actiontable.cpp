#include "settings/actiontable.h"

#include "settings/actionids.h"

#include <cstring>

namespace ActionTable {

namespace {

QList<Row> buildRows()
{
    using namespace ActionId;
    const auto key = [](QKeyCombination combination) { return QKeySequence(combination); };
    QList<Row> table;
    // File: New clears the board but has no key; Ctrl+N makes text instead.
    table.append({FileNew, "File", "New", "&New", {}, false});
    table.append({FileNewText, "File", "Create text at cursor", "Create Text at Cursor", {key(Qt::CTRL | Qt::Key_N)}});
    table.append({FileOpen, "File", "Open project", "&Open...", {key(Qt::CTRL | Qt::Key_O)}});
    table.append({FileSave, "File", "Save project", "&Save", {key(Qt::CTRL | Qt::Key_S)}});
    table.append({FileSaveAs, "File", "Save project as...", "Save &As...", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}});
    table.append({FileImport, "File", "Import", "&Import...", {key(Qt::CTRL | Qt::Key_I)}});
    table.append({FileExport, "File", "Export images", "&Export Images...", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}});
    table.append({FileQuit, "File", "Quit application", "&Quit", {key(Qt::CTRL | Qt::Key_Q)}});
    // Edit.
    table.append({EditUndo, "Edit", "Undo", "&Undo", {QKeySequence(QKeySequence::Undo)}});
    table.append(
        {EditRedo, "Edit", "Redo", "&Redo", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), key(Qt::CTRL | Qt::Key_Y)}});
    table.append({EditCut, "Edit", "Cut selected", "Cu&t", {QKeySequence(QKeySequence::Cut)}});
    table.append({EditCopy, "Edit", "Copy selected", "&Copy", {QKeySequence(QKeySequence::Copy)}});
    table.append({EditPaste, "Edit", "Paste", "&Paste", {QKeySequence(QKeySequence::Paste)}});
    table.append({EditDelete, "Edit", "Delete selected", "De&lete", {QKeySequence(QKeySequence::Delete)}});
    table.append({EditDuplicate, "Edit", "Duplicate selected", "&Duplicate", {key(Qt::CTRL | Qt::Key_D)}});
    table.append({EditSelectAll, "Edit", "Select all", "Select &All", {key(Qt::CTRL | Qt::Key_A)}});
    table.append({EditDeselectAll, "Edit", "Deselect all", "D&eselect All", {key(Qt::SHIFT | Qt::Key_A)}});
    table.append({EditGroup, "Edit", "Group selected", "&Group", {key(Qt::CTRL | Qt::Key_G)}});
    table.append({EditUngroup, "Edit", "Ungroup", "&Ungroup", {key(Qt::SHIFT | Qt::Key_G), key(Qt::ALT | Qt::Key_G)}});
    // Transform: rows of canvas keys show the keys the canvas handles.
    const auto canvasKeyRow = [](const char *id, const char *text) {
        Row row{id, "Transform", text, text, {}, false};
        row.canvasKey = true;
        return row;
    };
    table.append(canvasKeyRow(TransformResetRotation, "Rese&t Rotation"));
    table.append(canvasKeyRow(TransformBringToFront, "&Bring to Front"));
    table.append(canvasKeyRow(TransformSendToBack, "Se&nd to Back"));
    table.append({TransformStackUp, "Transform", "Stack upward", "&Up", {key(Qt::CTRL | Qt::Key_Up)}});
    table.append({TransformStackRight, "Transform", "Stack rightward", "&Right", {key(Qt::CTRL | Qt::Key_Right)}});
    table.append({TransformStackDown, "Transform", "Stack downward", "&Down", {key(Qt::CTRL | Qt::Key_Down)}});
    table.append({TransformStackLeft, "Transform", "Stack leftward", "&Left", {key(Qt::CTRL | Qt::Key_Left)}});
    table.append({TransformAlignUp, "Transform", "Align upward (keep overlap)", "&Up", {key(Qt::ALT | Qt::Key_Up)}});
    table.append(
        {TransformAlignRight, "Transform", "Align rightward (keep overlap)", "&Right", {key(Qt::ALT | Qt::Key_Right)}});
    table.append(
        {TransformAlignDown, "Transform", "Align downward (keep overlap)", "&Down", {key(Qt::ALT | Qt::Key_Down)}});
    table.append(
        {TransformAlignLeft, "Transform", "Align leftward (keep overlap)", "&Left", {key(Qt::ALT | Qt::Key_Left)}});
    table.append({TransformMatchHeights,
                  "Transform",
                  "Match heights (shrink to smallest)",
                  "Match &Heights",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Left)}});
    table.append({TransformMatchWidths,
                  "Transform",
                  "Match widths (shrink to smallest)",
                  "Match &Widths",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Right)}});
    table.append(canvasKeyRow(TransformSort, "S&ort Selection"));
    table.append(canvasKeyRow(TransformPack, "&Compact Rows"));
    table.append({TransformPackDense, "Transform", "Pack densely", "Pack D&ensely", {key(Qt::CTRL | Qt::Key_P)}});
    table.append({TransformPackDenseMode, "Transform", "Packing mode", "Packing mode...", {}, false});
    table.append({TransformDistribute,
                  "Transform",
                  "Distribute selection",
                  "&Distribute Selection",
                  {key(Qt::SHIFT | Qt::Key_D)}});
    table.append(canvasKeyRow(TransformFlipHorizontal, "Flip &Horizontal"));
    table.append({TransformFlipVertical,
                  "Transform",
                  "Flip vertical",
                  "Flip &Vertical",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_F)}});
    // Image.
    const auto imageKeyRow = [](const char *id, const char *text) {
        Row row{id, "Image", text, text, {}, false};
        row.canvasKey = true;
        return row;
    };
    table.append(imageKeyRow(ImageToggleVisibility, "Toggle Visibility"));
    table.append(imageKeyRow(ImageToggleGreyscale, "Greyscale Selected"));
    // Tools.
    table.append({ToolsLabel, "Tools", "Label selection", "Label Selection", {key(Qt::SHIFT | Qt::Key_L)}});
    table.append({ToolsLabelerSettings, "Tools", "Labeler settings", "Labeler settings...", {}, false});
    // Tools: the find bar, on a key in no menu.
    table.append({ToolsFind, "Tools", "Find text items", "Find Text Items", {key(Qt::SHIFT | Qt::Key_F)}});
    // View: the frame-rate overlay for diagnosis, on a fixed key in no menu.
    table.append({ViewDebugHud,
                  "View Modes",
                  "Debug HUD",
                  "Debug &HUD",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_F4)},
                  true,
                  false,
                  true,
                  true});
    // Image: the properties window of the selected pictures, on a key in no menu.
    table.append({ImageProperties, "Image", "Image properties", "Image Properties", {key(Qt::ALT | Qt::Key_Return)}});
    // Tools: crop mode; the key column names the hold key, which no binding changes.
    table.append({ToolsCropMode, "Tools", "Crop", "Crop\tHold C", {}, false});
    // Image: making pictures from pictures, and the animations' rows.
    table.append(imageKeyRow(ImageSeparate, "Separate Images"));
    table.append({ImageMerge, "Image", "Merge selected", "Merge Selected", {key(Qt::CTRL | Qt::Key_E)}});
    table.append(imageKeyRow(ImageExtractFrames, "Extract Frames"));
    table.append({AnimationSyncPlayback, "Image", "Sync playback", "Sync playback", {}});
    return table;
}

} // namespace

const QList<Row> &rows()
{
    static const QList<Row> table = buildRows();
    return table;
}

const Row *find(const char *id)
{
    for (const Row &row : rows()) {
        if (std::strcmp(row.id, id) == 0)
            return &row;
    }
    return nullptr;
}

} // namespace ActionTable
