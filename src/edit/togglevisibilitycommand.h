// The undo step of hiding or unhiding items. Items that become visible are
// selected, so the user sees what came back.
#pragma once

#include <QUndoCommand>

#include <vector>

class MovableImageItem;

class ToggleVisibilityCommand final : public QUndoCommand
{
public:
    ToggleVisibilityCommand(std::vector<MovableImageItem *> items, bool hide, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;

private:
    void setHidden(bool hidden);

    std::vector<MovableImageItem *> items;
    bool hide;
    bool skipFirstRedo = true;
};
