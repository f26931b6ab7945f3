// The undo step of deleting board items. The items leave the board when the
// step is pushed and the step owns them while they are off it. Titles of a
// deleted picture that are not deleted themselves stay on the board as free
// text; undo attaches them again, puts every item back into its innermost
// group (when that group is still on the board) and re-attaches deleted titles.
#pragma once

#include "edit/memoryawareundocommand.h"

#include <QImage>
#include <QPointF>
#include <QString>
#include <QUuid>

#include <vector>

class BoardHost;
class GroupItem;
class MovableImageItem;
class MovableTextItem;
class QGraphicsItem;

class DeleteCommand final : public MemoryAwareUndoCommand
{
public:
    struct DeletedItem
    {
        QImage image;
        QPointF position;
        double rotation = 0.0;
        double scale = 1.0;
        double opacity = 1.0;
        double z = 0.0;
        bool flippedH = false;
        bool flippedV = false;
        QString sourcePath;
        QString exportName;
        QUuid uuid;
    };
    // A title left on the board whose picture is deleted.
    struct OrphanTitle
    {
        MovableTextItem *title = nullptr;
        MovableImageItem *image = nullptr;
    };
    // A deleted title and what it was attached to.
    struct TitleRelation
    {
        int index = 0;
        QGraphicsItem *parent = nullptr;
        QPointF offset;
    };

    DeleteCommand(BoardHost *board, std::vector<MovableImageItem *> items, QUndoCommand *parent = nullptr);
    ~DeleteCommand() override;

    void undo() override;
    void redo() override;

    void releasePayload() override;
    qint64 computeByteCost() const override;

    const std::vector<MovableImageItem *> &deletedItems() const { return items; }
    bool ownsItems() const { return owned; }

private:
    BoardHost *board;
    std::vector<DeletedItem> snapshots;
    std::vector<MovableImageItem *> items;
    bool owned = false;
    std::vector<OrphanTitle> orphans;
    std::vector<TitleRelation> relations;
    std::vector<GroupItem *> groups;
};
