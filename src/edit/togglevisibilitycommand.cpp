/*
 * Shows or hides a list of items: redo applies the stored direction and undo the opposite one.
 */
#include "edit/togglevisibilitycommand.h"

#include "items/movableimageitem.h"

#include <QCoreApplication>

ToggleVisibilityCommand::ToggleVisibilityCommand(std::vector<MovableImageItem *> changed, bool hiding,
                                                 QUndoCommand *parent)
    : QUndoCommand(parent)
    , items(std::move(changed))
    , hide(hiding)
{
    setText(QCoreApplication::translate("QObject", hide ? "Hide %1 item(s)" : "Unhide %1 item(s)").arg(items.size()));
}

void ToggleVisibilityCommand::undo()
{
    setHidden(!hide);
}

void ToggleVisibilityCommand::redo()
{
    // The redo made by the push is swallowed, so the items must already be in their new state.
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    setHidden(hide);
}

void ToggleVisibilityCommand::setHidden(bool hidden)
{
    for (MovableImageItem *item : items) {
        // Visibility comes first, because Qt does not let an invisible item be selected.
        item->setVisible(!hidden);
        if (!hidden)
            item->setSelected(true);
    }
}
