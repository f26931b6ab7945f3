#include "text/movabletextitem.h"

#include "items/groupitem.h"

#include <QTextDocument>

MovableTextItem::MovableTextItem(const QString &text, QGraphicsItem *parent)
    : QObject(nullptr)
    , MovableImageItem(QImage(), parent)
    , document(new QTextDocument(this))
{
    document->setPlainText(text);
    setFlag(ItemIsFocusable);
}

MovableTextItem::MovableTextItem(const MovableTextItem &other)
    : QObject(nullptr)
    , MovableImageItem(other)
    , document(other.document->clone(this))
{
    setFlag(ItemIsFocusable);
}

MovableTextItem::~MovableTextItem() = default;

QString MovableTextItem::plainText() const
{
    return document->toPlainText();
}

MovableImageItem *MovableTextItem::parentImage() const
{
    return dynamic_cast<MovableImageItem *>(titleParentItem);
}

GroupItem *MovableTextItem::parentGroup() const
{
    return dynamic_cast<GroupItem *>(titleParentItem);
}

void MovableTextItem::setTitleParent(QGraphicsItem *parent)
{
    if (MovableImageItem *image = parentImage())
        image->removeTitleItem(this);
    else if (GroupItem *group = parentGroup())
        group->removeTitleItem(this);

    titleParentItem = parent;
    title = parent != nullptr;
    if (!parent)
        return;
    if (auto *image = dynamic_cast<MovableImageItem *>(parent))
        image->addTitleItem(this);
    else if (auto *group = dynamic_cast<GroupItem *>(parent))
        group->addTitleItem(this);
    offset = parent->mapFromScene(scenePos());
}

void MovableTextItem::updateFromParent()
{
    if (!titleParentItem)
        return;
    followingParent = true;
    QPointF target = titleParentItem->mapToScene(offset);
    if (QGraphicsItem *own = parentItem())
        target = own->mapFromScene(target);
    setPos(target);
    setRotation(titleParentItem->rotation());
    followingParent = false;
}
