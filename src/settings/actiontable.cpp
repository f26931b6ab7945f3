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
    table.append({FileNewText, "File", "Create text at cursor", "Create Text at Cursor",
                  {key(Qt::CTRL | Qt::Key_N)}});
    table.append({FileOpen, "File", "Open project", "&Open...", {key(Qt::CTRL | Qt::Key_O)}});
    table.append({FileSave, "File", "Save project", "&Save", {key(Qt::CTRL | Qt::Key_S)}});
    table.append({FileSaveAs, "File", "Save project as...", "Save &As...",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_S)}});
    table.append({FileImport, "File", "Import", "&Import...", {key(Qt::CTRL | Qt::Key_I)}});
    table.append({FileExport, "File", "Export images", "&Export Images...",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_E)}});
    table.append({FileQuit, "File", "Quit application", "&Quit", {key(Qt::CTRL | Qt::Key_Q)}});
    // Edit.
    table.append({EditUndo, "Edit", "Undo", "&Undo", {QKeySequence(QKeySequence::Undo)}});
    table.append({EditRedo, "Edit", "Redo", "&Redo",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), key(Qt::CTRL | Qt::Key_Y)}});
    table.append({EditCut, "Edit", "Cut selected", "Cu&t", {QKeySequence(QKeySequence::Cut)}});
    table.append({EditCopy, "Edit", "Copy selected", "&Copy", {QKeySequence(QKeySequence::Copy)}});
    table.append({EditPaste, "Edit", "Paste", "&Paste", {QKeySequence(QKeySequence::Paste)}});
    table.append({EditDelete, "Edit", "Delete selected", "De&lete", {QKeySequence(QKeySequence::Delete)}});
    table.append({EditDuplicate, "Edit", "Duplicate selected", "&Duplicate", {key(Qt::CTRL | Qt::Key_D)}});
    // View: the frame-rate overlay for diagnosis, on a fixed key in no menu.
    table.append({ViewDebugHud, "View Modes", "Debug HUD", "Debug &HUD",
                  {key(Qt::CTRL | Qt::SHIFT | Qt::Key_F4)}, true, false, true, true});
    // Image: the properties window of the selected pictures, on a key in no menu.
    table.append({ImageProperties, "Image", "Image properties", "Image Properties",
                  {key(Qt::ALT | Qt::Key_Return)}});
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
