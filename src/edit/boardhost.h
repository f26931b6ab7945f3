// What undo steps and controllers ask of the board they edit: putting items
// and groups on it and taking them off, and the scene they live in. The canvas
// implements it, so the steps never need the canvas itself.
#pragma once

class GroupItem;
class MovableImageItem;
class QGraphicsScene;

class BoardHost
{
public:
    virtual ~BoardHost() = default;

    virtual QGraphicsScene *boardScene() const = 0;
    // Adds the item to the scene and registers it (records its metadata).
    virtual void addItemToScene(MovableImageItem *item) = 0;
    // Unregisters the item and takes it out of the scene; the caller owns it.
    virtual void removeItemFromScene(MovableImageItem *item) = 0;
    // Adds the group with everything in it and registers its pictures.
    virtual void addGroupToScene(GroupItem *group) = 0;
    // The group leaves the scene with everything in it; the caller owns it.
    virtual void removeGroupFromScene(GroupItem *group) = 0;
    virtual void scheduleAtlasRebuild() = 0;
};
