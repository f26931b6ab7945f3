// A rich-text board item. It can also serve as the companion title of a
// picture or a group, following its parent at a stored offset.
#pragma once

#include "items/movableimageitem.h"

#include <QObject>
#include <QPointF>

class GroupItem;
class QTextDocument;

class MovableTextItem final : public QObject, public MovableImageItem
{
    Q_OBJECT

public:
    explicit MovableTextItem(const QString &text, QGraphicsItem *parent = nullptr);
    // A copy with its own document; not attached as a title.
    MovableTextItem(const MovableTextItem &other);
    ~MovableTextItem() override;

    bool isTextItem() const override { return true; }

    // Attaches this item as a title of `parent` (a picture or a group), or
    // detaches it with null. The only code that edits the parents' title lists.
    void setTitleParent(QGraphicsItem *parent);
    // Puts a title back at its stored offset from its parent, with the parent's rotation.
    void updateFromParent();

    QGraphicsItem *titleParent() const { return titleParentItem; }
    MovableImageItem *parentImage() const;
    GroupItem *parentGroup() const;
    bool isTitle() const { return title; }
    QPointF titleOffset() const { return offset; }
    // Restores a recorded offset (undo of a detach); updateFromParent applies it.
    void setTitleOffset(const QPointF &value) { offset = value; }
    bool isFollowingParent() const { return followingParent; }

    QString plainText() const;

private:
    QTextDocument *document = nullptr;
    QGraphicsItem *titleParentItem = nullptr;
    QPointF offset;
    bool title = false;
    bool followingParent = false; // set while our own move is the parent's, not the user's
};
