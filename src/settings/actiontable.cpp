/*
 * Builds two kinds of constant table: the action rows, and the menus that name those rows by id.
 * rows() and menu() each fill their tables on the first call and hand out references to the same
 * static data afterwards, so pointers into them stay valid while the program runs. A menu entry
 * holds no action data of its own beyond an enable mask and perhaps a text; find() leads from its
 * id back to the row. Nothing here checks that a menu's id has a row, so a new command needs its
 * row in buildRows() and its entry in buildMenu() under the same ActionId constant.
 */
#include "settings/actiontable.h"

#include "settings/actionids.h"

#include <cstring>

namespace ActionTable {

namespace {

// Appends the rows one by one, because their order in the list is the order callers see.
// Positional initialisers follow the field order of Row (id, category, label, text, defaults,
// registered and so on), so a field inserted in the middle of Row would silently shift the values
// here. The strings are kept as bare pointers, which works because literals and the ActionId
// arrays live as long as the program.
QList<Row> buildRows()
{
    using namespace ActionId;
    // Accepts a bare key such as Qt::Key_F8 as well as a modifier combination, since both convert
    // to QKeyCombination.
    const auto key = [](QKeyCombination combination) { return QKeySequence(combination); };
    QList<Row> table;
    // A row that shows a canvas key: the canvas handles the key itself.
    const auto canvasRow = [](const char *id, const char *category, const char *text, bool checkable = false) {
        // Label and text are the same string here, and registered is false because
        // CanvasKeys::registerAll() already registers this id with its default keys. Registering
        // the row too would enter one id twice.
        Row row{id, category, text, text, {}, false};
        row.canvasKey = true;
        row.checkable = checkable;
        return row;
    };
    // A row without keys of its own; keys, when given, are shown as they are.
    const auto plainRow = [](const char *id, const char *category, const char *text, const char *keys = nullptr) {
        // Unregistered like a canvas row, but canvasKey stays false, so the key column is just the
        // fixed text in keyText, or nothing when keys is null.
        Row row{id, category, text, text, {}, false};
        row.keyText = keys;
        return row;
    };
    // Works on a copy of the row and returns it, so it can wrap a braced row or the result of
    // canvasRow() alike. settingsId must name a row that is also in the table: Pack Densely, for
    // example, points to TransformPackDenseMode, which is appended right after it.
    const auto withSettings = [](Row row, const char *settingsId, const char *tip) {
        row.settingsId = settingsId;
        row.settingsTip = tip;
        return row;
    };
    // Sets the flag by name, which spares a row from spelling out registered, locked and hidden
    // just to reach the fourth bool.
    const auto checkable = [](Row row) {
        row.checkable = true;
        return row;
    };
    // File: New clears the board but has no key; Ctrl+N makes text instead.
    table.append({FileNew, "File", "New", "&New", {}, false});
    // The defaults list holds one sequence and the remaining fields keep their initial values, so
    // this row is registered, unlocked, visible and not checkable. The rows below that stop after
    // their keys work the same way.
    table.append(
        {FileNewWindow, "File", "Open a new Tavolix window", "New &Window", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_N)}});
    // No menu built below lists this id, so the key is the way to reach it from here.
    table.append({FileNewText, "File", "Create text at cursor", "Create Text at Cursor", {key(Qt::CTRL | Qt::Key_N)}});
    table.append({FileOpen, "File", "Open project", "&Open...", {key(Qt::CTRL | Qt::Key_O)}});
    table.append({FileSave, "File", "Save project", "&Save", {key(Qt::CTRL | Qt::Key_S)}});
    table.append({FileSaveAs, "File", "Save project as...", "Save &As...", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}});
    table.append({FileImport, "File", "Import", "&Import...", {key(Qt::CTRL | Qt::Key_I)}});
    table.append({FileExport, "File", "Export images", "&Export Images...", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}});
    table.append({FileQuit, "File", "Quit application", "&Quit", {key(Qt::CTRL | Qt::Key_Q)}});
    // Edit.
    table.append({EditUndo, "Edit", "Undo", "&Undo", {QKeySequence(QKeySequence::Undo)}});
    // Undo takes the platform's standard sequence, while Redo names two sequences itself, so that
    // both Ctrl+Shift+Z and Ctrl+Y work whatever the platform's own standard is.
    table.append(
        {EditRedo, "Edit", "Redo", "&Redo", {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), key(Qt::CTRL | Qt::Key_Y)}});
    // Built from a standard key, a QKeySequence takes the platform's primary binding, so the
    // actual keys of Cut, Copy, Paste and Delete are settled at run time and not by this table.
    table.append({EditCut, "Edit", "Cut selected", "Cu&t", {QKeySequence(QKeySequence::Cut)}});
    table.append({EditCopy, "Edit", "Copy selected", "&Copy", {QKeySequence(QKeySequence::Copy)}});
    table.append({EditPaste, "Edit", "Paste", "&Paste", {QKeySequence(QKeySequence::Paste)}});
    table.append({EditDelete, "Edit", "Delete selected", "De&lete", {QKeySequence(QKeySequence::Delete)}});
    table.append({EditDuplicate, "Edit", "Duplicate selected", "&Duplicate", {key(Qt::CTRL | Qt::Key_D)}});
    table.append({EditSelectAll, "Edit", "Select all", "Select &All", {key(Qt::CTRL | Qt::Key_A)}});
    table.append({EditDeselectAll, "Edit", "Deselect all", "D&eselect All", {key(Qt::SHIFT | Qt::Key_A)}});
    table.append({EditGroup, "Edit", "Group selected", "&Group", {key(Qt::CTRL | Qt::Key_G)}});
    // Two default sequences for one action; either one triggers it.
    table.append({EditUngroup, "Edit", "Ungroup", "&Ungroup", {key(Qt::SHIFT | Qt::Key_G), key(Qt::ALT | Qt::Key_G)}});
    table.append({EditPreferences, "Edit", "Preferences", "&Preferences...", {key(Qt::CTRL | Qt::Key_K)}});
    // Transform: rows of canvas keys show the keys the canvas handles.
    const auto canvasKeyRow = [](const char *id, const char *text) {
        // Does the same as canvasRow() with the category fixed to Transform and no check mark.
        Row row{id, "Transform", text, text, {}, false};
        row.canvasKey = true;
        return row;
    };
    table.append(canvasKeyRow(TransformRotate, "&Rotate Mode"));
    table.append(canvasKeyRow(TransformScale, "&Scale Mode"));
    table.append(canvasKeyRow(TransformResetRotation, "Rese&t Rotation"));
    table.append(canvasKeyRow(TransformBringToFront, "&Bring to Front"));
    table.append(canvasKeyRow(TransformSendToBack, "Se&nd to Back"));
    // The label has to stand alone in a list of shortcuts, so it says "Stack upward", while the
    // menu text can be just "Up" because the Stack submenu gives the context. Align reuses the
    // same four texts and mnemonics, which do not clash since the two sets sit in separate
    // submenus.
    table.append({TransformStackUp, "Transform", "Stack upward", "&Up", {key(Qt::CTRL | Qt::Key_Up)}});
    table.append({TransformStackRight, "Transform", "Stack rightward", "&Right", {key(Qt::CTRL | Qt::Key_Right)}});
    table.append({TransformStackDown, "Transform", "Stack downward", "&Down", {key(Qt::CTRL | Qt::Key_Down)}});
    table.append({TransformStackLeft, "Transform", "Stack leftward", "&Left", {key(Qt::CTRL | Qt::Key_Left)}});
    // The same arrow keys as Stack with Alt in place of Ctrl; a change to one set should keep the
    // two apart.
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
    table.append(
        withSettings({TransformPackDense, "Transform", "Pack densely", "Pack D&ensely", {key(Qt::CTRL | Qt::Key_P)}},
                     TransformPackDenseMode, "Packing mode..."));
    // The target of the settings button set just above. The empty defaults and the false mark it
    // as unregistered; the empty list has to be written out because the false comes after it by
    // position.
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
        // Again canvasRow() with a fixed category, here Image.
        Row row{id, "Image", text, text, {}, false};
        row.canvasKey = true;
        return row;
    };
    table.append(imageKeyRow(ImageAdjustOpacity, "Adjust Opacity"));
    table.append(imageKeyRow(ImageToggleVisibility, "Toggle Visibility"));
    table.append(imageKeyRow(ImageToggleGreyscale, "Greyscale Selected"));
    // Goes through canvasRow() and not imageKeyRow(), because it needs the check mark that the
    // shorter helper cannot set.
    table.append(canvasRow(ImageGreyscaleAll, "Image", "Greyscale", true));
    table.append(withSettings(
        {ImageRoundCorners, "Image", "Round corners", "Round Corners", {key(Qt::CTRL | Qt::ALT | Qt::Key_R)}},
        ImageRoundCornersSettings, "Corner radius..."));
    table.append(plainRow(ImageRoundCornersSettings, "Image", "Corner radius..."));
    table.append(imageKeyRow(ImageSeparate, "Separate Images"));
    table.append({ImageMerge, "Image", "Merge selected", "Merge Selected", {key(Qt::CTRL | Qt::Key_E)}});
    // A canvas key and a settings button together: the row itself stays unregistered and shows the
    // canvas binding, while the button runs the plain Tolerance row appended next.
    table.append(withSettings(canvasRow(ImageRemoveBackground, "Image", "Remove Background"),
                              ImageRemoveBackgroundTolerance, "Tolerance..."));
    table.append(plainRow(ImageRemoveBackgroundTolerance, "Image", "Tolerance..."));
    table.append(imageKeyRow(ImageExtractFrames, "Extract Frames"));
    // The keys are empty but registered keeps its default of true, unlike in the plain rows around
    // it, so the registry is meant to know this id even though it starts without a key.
    table.append({AnimationSyncPlayback, "Image", "Sync playback", "Sync playback", {}});
    // Tools.
    table.append(canvasRow(ToolsText, "Tools", "Text Tool"));
    table.append(canvasRow(ToolsDraw, "Tools", "Draw Shapes"));
    table.append({ToolsErase, "Tools", "Erase", "Erase", {key(Qt::SHIFT | Qt::Key_E)}});
    // The colour sampler's row names both of its keys, the crop row its held key.
    table.append(plainRow(ToolsEyedropper, "Tools", "Color Sampler", "E / I"));
    // Shift+T repeats the default binding in the canvas key table. The text is fixed, as are "E /
    // I" and "Hold C", so a change to those defaults has to be made here as well.
    table.append(plainRow(ToolsTable, "Tools", "Create Table", "Shift+T"));
    table.append(withSettings({ToolsLabel, "Tools", "Label selection", "Label Selection", {key(Qt::SHIFT | Qt::Key_L)}},
                              ToolsLabelerSettings, "Labeler settings..."));
    table.append({ToolsLabelerSettings, "Tools", "Labeler settings", "Labeler settings...", {}, false});
    table.append(plainRow(ToolsCrop, "Tools", "Crop", "Hold C"));
    // View: the window modes and the board's view switches.
    table.append(canvasRow(ViewFrame, "View Modes", "Frame &View"));
    // Checkable rows stand for a state that is on or off; Shrink View to Selection below is a
    // one-time command and is therefore not wrapped.
    table.append(checkable(
        {ViewAlwaysOnTop, "View Modes", "Always on top", "Always on &Top", {key(Qt::CTRL | Qt::ALT | Qt::Key_A)}}));
    table.append({ViewShrinkToSelection,
                  "View Modes",
                  "Shrink view to selection",
                  "&Shrink View to Selection",
                  {key(Qt::Key_F8)}});
    table.append(checkable(
        {ViewTransparentBg, "View Modes", "Transparent background", "Transparent &Background", {key(Qt::Key_F9)}}));
    table.append(checkable({ViewFrameless, "View Modes", "Frameless mode", "F&rameless", {key(Qt::Key_F10)}}));
    // Both Ctrl+F and F11 toggle fullscreen by default, which is why the find row below uses
    // Shift+F.
    table.append(checkable(
        {ViewFullscreen, "View Modes", "Fullscreen", "&Fullscreen", {key(Qt::CTRL | Qt::Key_F), key(Qt::Key_F11)}}));
    // Tools: the find bar, on a key in no menu.
    table.append({ToolsFind, "Tools", "Find text items", "Find Text Items", {key(Qt::SHIFT | Qt::Key_F)}});
    table.append(checkable({ViewWindowBars, "View Modes", "Toggle window bars", "Window &Bars", {key(Qt::Key_F12)}}));
    // For canvas switches the last argument of canvasRow() sets the check mark; Frame View above
    // leaves it out, being a command and not a state.
    table.append(canvasRow(ViewGrid, "View Modes", "&Grid", true));
    table.append(canvasRow(ViewSmartGuides, "View Modes", "Smart &Guides", true));
    table.append(checkable({ViewLockCanvas, "View Modes", "Lock canvas", "&Lock Canvas", {key(Qt::CTRL | Qt::Key_R)}}));
    table.append(canvasRow(ViewInfoHud, "View Modes", "&Info HUD", true));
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
    // Help.
    table.append({HelpDocs, "Help", "Documentation", "&Documentation", {QKeySequence(QKeySequence::HelpContents)}});
    table.append({HelpShortcuts, "Help", "Keyboard shortcuts", "&Keyboard Shortcuts", {key(Qt::SHIFT | Qt::Key_F1)}});
    // The %1 is a place marker in the style of QString::arg and is stored unfilled, so the text
    // must be completed before it is shown. The About row below has one too.
    table.append(plainRow(HelpSupport, "Help", "Support %1..."));
    table.append(plainRow(HelpAbout, "Help", "&About %1..."));
    // Image: the properties window of the selected pictures, on a key in no menu.
    table.append({ImageProperties, "Image", "Image properties", "Image Properties", {key(Qt::ALT | Qt::Key_Return)}});
    return table;
}

} // namespace

// The list is built on the first call, and C++ guarantees that this initialisation runs once even
// when threads race for it. The list is const afterwards, so addresses of its rows do not change.
const QList<Row> &rows()
{
    static const QList<Row> table = buildRows();
    return table;
}

// Walks the table from the start and compares the characters, not the pointers, so an id from any
// string matches. With duplicate ids the first row would win. The id must not be null, because
// strcmp reads it; an unknown id gives null, which callers have to expect.
const Row *find(const char *id)
{
    for (const Row &row : rows()) {
        if (std::strcmp(row.id, id) == 0)
            return &row;
    }
    return nullptr;
}

namespace {

// The default text of null means the entry brings no wording of its own. The id is not checked
// here, so a mistyped or rowless id shows up only when someone looks it up.
MenuEntry row(const char *id, int enable = Always, const char *text = nullptr)
{
    return {MenuEntry::Row, id, enable, text, {}};
}

MenuEntry separator()
{
    return {MenuEntry::Separator, nullptr, Always, nullptr, {}};
}

// The title travels in the id field, so code walking a menu has to look at the kind before it
// passes id to find(). The children are taken by value and moved into the entry, which leaves the
// caller's list untouched unless it was moved in.
MenuEntry submenu(const char *title, QList<MenuEntry> children, int enable = Always)
{
    return {MenuEntry::Submenu, title, enable, nullptr, std::move(children)};
}

// The four directions of Stack and Align, as their rows' ids.
QList<MenuEntry> stackRows()
{
    using namespace ActionId;
    // The four entries carry no condition of their own. In the context menu the condition sits on
    // the submenu around them, which lets the menu bar and the context menu share this list.
    return {row(TransformStackUp), row(TransformStackRight), row(TransformStackDown), row(TransformStackLeft)};
}

QList<MenuEntry> alignRows()
{
    using namespace ActionId;
    return {row(TransformAlignUp), row(TransformAlignRight), row(TransformAlignDown), row(TransformAlignLeft)};
}

// The menu-bar cases return straight from the switch, while Context breaks out and is put together
// below it. There is no default case, so a new Menu value that gets no case would also end up with
// the context menu's list.
QList<MenuEntry> buildMenu(Menu which)
{
    using namespace ActionId;
    // Shorthands for the masks used below. The flags add up and must hold together: MultiFree is 8
    // | 1 = 9, so it asks for at least two selected items and an unlocked board.
    constexpr int Free = NotReadOnly;
    constexpr int SelFree = Selection | NotReadOnly;
    constexpr int MultiFree = Multi | NotReadOnly;
    constexpr int ImageFree = Image | NotReadOnly;
    switch (which) {
    case Menu::File:
        // The recent list uses the id field for its title, as a submenu does; the children stay
        // empty here.
        return {row(FileNew),    row(FileNewWindow),
                row(FileOpen),   {MenuEntry::RecentFiles, "Open &Recent", Always, nullptr, {}},
                row(FileSave),   row(FileSaveAs),
                separator(),     row(FileImport),
                row(FileExport), separator(),
                row(FileQuit)};
    // Entries here keep the mask Always, since masks count in the context menu only; the same ids
    // appear again further down with real conditions.
    case Menu::Edit:
        return {row(EditUndo),  row(EditRedo),      separator(),          row(EditCut),
                row(EditCopy),  row(EditPaste),     row(EditDelete),      row(EditDuplicate),
                separator(),    row(EditSelectAll), row(EditDeselectAll), separator(),
                row(EditGroup), row(EditUngroup),   separator(),          row(EditPreferences)};
    case Menu::Transform:
        return {row(TransformRotate),
                row(TransformScale),
                row(TransformResetRotation),
                separator(),
                row(TransformBringToFront),
                row(TransformSendToBack),
                separator(),
                submenu("&Stack", stackRows()),
                submenu("&Align", alignRows()),
                row(TransformMatchHeights),
                row(TransformMatchWidths),
                row(TransformSort),
                row(TransformPack),
                row(TransformPackDense),
                row(TransformDistribute),
                separator(),
                row(TransformFlipHorizontal),
                row(TransformFlipVertical)};
    case Menu::Image:
        return {row(ImageAdjustOpacity),
                row(ImageToggleVisibility),
                row(ImageToggleGreyscale),
                row(ImageGreyscaleAll),
                separator(),
                row(ImageRoundCorners),
                row(ImageSeparate),
                row(ImageMerge),
                separator(),
                row(ImageRemoveBackground),
                separator(),
                row(ImageExtractFrames),
                row(AnimationSyncPlayback)};
    case Menu::Tools:
        return {row(ToolsText),  row(ToolsDraw),  row(ToolsErase), row(ToolsEyedropper),
                row(ToolsTable), row(ToolsLabel), separator(),     row(ToolsCrop)};
    // The one bar menu with conditions: the context menu's View submenu is made from these same
    // rows, and there Frame View needs items on the board and Shrink View needs a selection.
    case Menu::View:
        return {row(ViewFrame, Items),
                row(ViewAlwaysOnTop),
                separator(),
                row(ViewShrinkToSelection, Selection),
                row(ViewTransparentBg),
                row(ViewFrameless),
                row(ViewFullscreen),
                row(ViewWindowBars),
                separator(),
                row(ViewGrid),
                row(ViewSmartGuides),
                row(ViewLockCanvas),
                row(ViewInfoHud)};
    case Menu::Help:
        return {row(HelpDocs), row(HelpShortcuts), row(HelpSupport), row(HelpAbout)};
    // Leaves the switch for the context menu's lists below.
    case Menu::Context:
        break;
    }
    // The board's right-click menu: the frequent commands at the top level,
    // everything else in seven submenus.
    QList<MenuEntry> fileRows{row(FileNew, Always, "New"),
                              row(FileOpen, Always, "Open..."),
                              {MenuEntry::RecentFiles, "Open Recent", Always, nullptr, {}},
                              row(FileImport, Free, "Import..."),
                              separator(),
                              row(FileSave, Always, "Save"),
                              row(FileSaveAs, Always, "Save As..."),
                              separator(),
                              row(FileQuit, Always, "Quit")};
    // The texts given here mostly repeat the row's text without its mnemonic, such as "Duplicate"
    // for "&Duplicate". Group and Ungroup ask for no more than an unlocked board in this table;
    // any further condition has to be registered with the command.
    QList<MenuEntry> editRows{row(EditDuplicate, SelFree, "Duplicate"),
                              row(EditDelete, SelFree, "Delete"),
                              separator(),
                              row(EditGroup, Free, "Group"),
                              row(EditUngroup, Free, "Ungroup"),
                              separator(),
                              row(EditSelectAll, Items, "Select All"),
                              row(EditDeselectAll, Selection, "Deselect All"),
                              separator(),
                              row(EditPreferences, Always, "Preferences...")};
    // Most commands here work on a single item and use SelFree. Matching, sorting and packing
    // compare items with each other and use MultiFree, while Stack and Align use Pieces, which
    // counts groups as well as items.
    QList<MenuEntry> transformRows{row(TransformRotate, SelFree, "Rotate Mode"),
                                   row(TransformScale, SelFree, "Scale Mode"),
                                   separator(),
                                   row(TransformResetRotation, SelFree, "Reset Rotation"),
                                   separator(),
                                   row(TransformBringToFront, SelFree, "Bring to Front"),
                                   row(TransformSendToBack, SelFree, "Send to Back"),
                                   separator(),
                                   submenu("Stack", stackRows(), Pieces | NotReadOnly),
                                   submenu("Align", alignRows(), Pieces | NotReadOnly),
                                   row(TransformMatchHeights, MultiFree, "Match Heights"),
                                   row(TransformMatchWidths, MultiFree, "Match Widths"),
                                   separator(),
                                   row(TransformFlipHorizontal, SelFree, "Flip Horizontal"),
                                   row(TransformFlipVertical, SelFree, "Flip Vertical"),
                                   separator(),
                                   row(TransformSort, MultiFree, "Sort Selection"),
                                   row(TransformPack, MultiFree, "Compact Rows"),
                                   row(TransformPackDense, MultiFree, "Pack Densely"),
                                   row(TransformDistribute, MultiFree, "Distribute Selection")};
    // No texts are passed because the Image rows have no mnemonics to drop. Opacity and visibility
    // accept any selection, but greyscale, background removal and round corners use ImageFree, so
    // a selection of texts alone does not enable them.
    QList<MenuEntry> imageRows{row(ImageAdjustOpacity, SelFree),
                               row(ImageToggleVisibility, SelFree),
                               row(ImageToggleGreyscale, ImageFree),
                               row(ImageGreyscaleAll),
                               separator(),
                               row(ImageRemoveBackground, ImageFree),
                               separator(),
                               row(ImageRoundCorners, ImageFree),
                               row(ImageSeparate, Free),
                               row(ImageMerge, Free),
                               separator(),
                               row(ImageExtractFrames, Free),
                               row(AnimationSyncPlayback, Free)};
    QList<MenuEntry> toolsRows{
        row(ToolsText, Free),  row(ToolsDraw, Free),     row(ToolsErase, Free), row(ToolsEyedropper, Free),
        row(ToolsTable, Free), row(ToolsLabel, SelFree), separator(),           row(ToolsCrop, Items | NotReadOnly)};
    QList<MenuEntry> helpRows{row(HelpDocs), row(HelpShortcuts), row(HelpAbout)};
    // An id may appear more than once: Extract Frames is both the head row and a row of the Image
    // submenu, and Import and Preferences are repeated from their submenus. The View entry has no
    // children because the menu that shows it fills it from Menu::View. Properties at the end is
    // this command's place in the menus, as no bar menu lists it.
    return {{MenuEntry::HeadRow, ImageExtractFrames, Free, nullptr, {}},
            row(FileImport, Free, "Import..."),
            row(FileExport, Always, "Export Images..."),
            separator(),
            row(EditUndo, NotReadOnly, "Undo"),
            row(EditRedo, NotReadOnly, "Redo"),
            separator(),
            row(EditCut, SelFree, "Cut"),
            row(EditCopy, Selection, "Copy"),
            row(EditPaste, Free, "Paste"),
            separator(),
            submenu("File", fileRows),
            submenu("Edit", editRows),
            submenu("Transform", transformRows),
            submenu("Image", imageRows),
            submenu("Tools", toolsRows),
            {MenuEntry::ViewSubmenu, "View", Always, nullptr, {}},
            submenu("Help", helpRows),
            row(EditPreferences, Always, "Preferences..."),
            separator(),
            row(ImageProperties, NotReadOnly, "Properties")};
}

} // namespace

const QList<MenuEntry> &menu(Menu which)
{
    // The array is indexed by the value of the enum, so its order must be that of Menu: File is 0,
    // Help is 6 and Context is 7. A value added to Menu needs its entry at the same position, or
    // menu() returns the wrong list or reads past the end. The first call builds the eight menus
    // together.
    static const QList<MenuEntry> menus[] = {
        buildMenu(Menu::File),  buildMenu(Menu::Edit), buildMenu(Menu::Transform), buildMenu(Menu::Image),
        buildMenu(Menu::Tools), buildMenu(Menu::View), buildMenu(Menu::Help),      buildMenu(Menu::Context),
    };
    return menus[int(which)];
}

} // namespace ActionTable
