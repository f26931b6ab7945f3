#include "edit/togglegreyscalecommand.h"

#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"

#include <QCoreApplication>

ToggleGreyscaleCommand::ToggleGreyscaleCommand(ImageCanvas *owner, std::vector<MovableImageItem *> changed,
                                               QUndoCommand *parent)
    : QUndoCommand(parent)
    , canvas(owner)
    , items(std::move(changed))
{
    setText(QCoreApplication::translate("QObject", "Toggle Greyscale"));
}

void ToggleGreyscaleCommand::undo()
{
    toggle();
}

void ToggleGreyscaleCommand::redo()
{
    if (skipFirstRedo) {
        skipFirstRedo = false;
        return;
    }
    toggle();
}

void ToggleGreyscaleCommand::toggle()
{
    for (MovableImageItem *item : items) {
        item->setGreyscale(!item->greyscale);
        if (canvas)
            canvas->reloadItemInRenderer(item);
    }
}
