/*
 * Carries out undo and redo for strokes and shapes by writing stored values back into the live
 * items. The commands keep raw item pointers, so an item must stay alive as long as a step names
 * it; after an undone creation it is the creation step that keeps it alive. QUndoStack::push calls
 * redo() at once, and the skip flag swallows that call. The modifying steps finish with a single
 * host->renderNow() after their last item, however many items they touched.
 */
#include "edit/vectoritemcommands.h"

#include "annotate/drawitem.h"
#include "edit/boardhost.h"

#include <QCoreApplication>

namespace {

// QUndoCommand is no QObject and so has no tr() of its own; this one fixes the translation context
// for the texts below.
QString tr(const char *text)
{
    return QCoreApplication::translate("VectorItemCommands", text);
}

QString strokePropertyName(StrokeProperty property)
{
    switch (property) {
    case StrokeProperty::StrokeWidth:
        return QStringLiteral("Stroke Width");
    case StrokeProperty::StrokeColor:
        return QStringLiteral("Stroke Color");
    case StrokeProperty::LineStyle:
        return QStringLiteral("Line Style");
    case StrokeProperty::CapStyle:
        return QStringLiteral("Cap Style");
    }
    // Reached only by a value outside the enum; the constructor turns the empty name into the
    // generic "Modify Stroke".
    return QString();
}

QString shapePropertyName(ShapeProperty property)
{
    switch (property) {
    case ShapeProperty::OutlineWidth:
        return QStringLiteral("Outline Width");
    case ShapeProperty::CornerRadius:
        return QStringLiteral("Corner Radius");
    case ShapeProperty::ArrowStart:
        return QStringLiteral("Arrow Start");
    case ShapeProperty::ArrowEnd:
        return QStringLiteral("Arrow End");
    case ShapeProperty::ArrowheadRoundness:
        return QStringLiteral("Arrowhead Roundness");
    }
    return QString();
}

// Must store each property in a form that ModifyStrokeCommand::applyValue can convert back: enums
// go in as int and come out through toInt() and a cast.
QVariant strokeValue(const DrawItem *item, StrokeProperty property)
{
    switch (property) {
    case StrokeProperty::StrokeWidth:
        return item->strokeWidth();
    case StrokeProperty::StrokeColor:
        return item->strokeColor();
    case StrokeProperty::LineStyle:
        return int(item->penStyle());
    case StrokeProperty::CapStyle:
        return int(item->capStyle());
    }
    return QVariant();
}

// The counterpart of ModifyShapePropertyCommand::applyTo: a property added to one switch needs a
// case in the other, or undo would restore an empty QVariant.
QVariant shapeValue(const AnnotationItem *item, ShapeProperty property)
{
    switch (property) {
    case ShapeProperty::OutlineWidth:
        return item->strokeWidth();
    case ShapeProperty::CornerRadius:
        return item->cornerRadius();
    case ShapeProperty::ArrowStart:
        return int(item->arrowStart());
    case ShapeProperty::ArrowEnd:
        return int(item->arrowEnd());
    case ShapeProperty::ArrowheadRoundness:
        return item->arrowRoundness();
    }
    return QVariant();
}

// Same property, and the same items in the same order.
template<typename Item>
bool sameItems(const QList<Item *> &ours, const QList<Item *> &theirs)
{
    // Compares the pointers, not the items' contents, so {a, b} and {b, a} count as different. The
    // property itself is compared by the callers.
    return ours == theirs;
}

} // namespace

CreateVectorItemCommand::CreateVectorItemCommand(BoardHost *host, MovableImageItem *item, const QString &text,
                                                 QUndoCommand *parent)
    : QUndoCommand(text, parent)
    , host(host)
    , created(item)
{}

CreateVectorItemCommand::~CreateVectorItemCommand()
{
    // The item is deleted only while it is undone, for example when a new push discards the undone
    // steps. In the other state the board still uses it.
    if (owned)
        delete created;
}

void CreateVectorItemCommand::undo()
{
    host->removeItemFromScene(created);
    owned = true;
}

void CreateVectorItemCommand::redo()
{
    // The item is already on the board at the first call, so it must not be added twice, and owned
    // is already false.
    if (skip) {
        skip = false;
        return;
    }
    host->addItemToScene(created);
    owned = false;
}

CreateStrokeCommand::CreateStrokeCommand(BoardHost *host, DrawItem *item, QUndoCommand *parent)
    : CreateVectorItemCommand(host, item, tr("Draw Stroke"), parent)
{}

CreateShapeCommand::CreateShapeCommand(BoardHost *host, AnnotationItem *item, QUndoCommand *parent)
    : CreateVectorItemCommand(host, item, tr("Create Shape"), parent)
{}

ModifyStrokeCommand::ModifyStrokeCommand(BoardHost *host, const QList<DrawItem *> &items, StrokeProperty property,
                                         const QVariant &newValue, QUndoCommand *parent)
    : QUndoCommand(parent)
    , host(host)
    , property(property)
    , items(items)
    , newValue(newValue)
{
    const QString name = strokePropertyName(property);
    setText(name.isEmpty() ? tr("Modify Stroke") : tr("Change %1").arg(name));
    // Reads the items as they are now, so the command must be built before the new value is set on
    // them; built later, undo would restore the new value. Entry i belongs to items[i].
    for (const DrawItem *item : items)
        oldValues.append(strokeValue(item, property));
}

void ModifyStrokeCommand::applyValue(DrawItem *item, const QVariant &value) const
{
    switch (property) {
    case StrokeProperty::StrokeWidth:
        item->setStrokeWidth(value.toDouble());
        break;
    case StrokeProperty::StrokeColor:
        item->setStrokeColor(value.value<QColor>());
        break;
    case StrokeProperty::LineStyle:
        item->setPenStyle(Qt::PenStyle(value.toInt()));
        break;
    case StrokeProperty::CapStyle:
        item->setCapStyle(Qt::PenCapStyle(value.toInt()));
        break;
    }
    // Done for each stroke, while the render is left to the caller: undoing a step of three
    // strokes makes three reloads and one render.
    host->reloadItemInRenderer(item);
}

void ModifyStrokeCommand::undo()
{
    // Each stroke gets its own old value back: widths 2, 5 and 8 that were all set to 4 return to
    // 2, 5 and 8.
    for (qsizetype i = 0; i < items.size(); ++i)
        applyValue(items[i], oldValues.value(i));
    host->renderNow();
}

void ModifyStrokeCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    // as_const keeps the loop from detaching the list, which would copy it if it is shared.
    for (DrawItem *item : std::as_const(items))
        applyValue(item, newValue);
    host->renderNow();
}

// QUndoStack asks this only of steps with equal id(), and deletes the newer step when the answer
// is true. The old values stay untouched: width 2 to 3 merged with 3 to 4 leaves old 2 and new 4,
// so one undo goes back to 2.
bool ModifyStrokeCommand::mergeWith(const QUndoCommand *other)
{
    const auto *newer = dynamic_cast<const ModifyStrokeCommand *>(other);
    if (!newer || newer->property != property || !sameItems(items, newer->items))
        return false;
    newValue = newer->newValue;
    return true;
}

ModifyShapePropertyCommand::ModifyShapePropertyCommand(BoardHost *host, const QList<AnnotationItem *> &items,
                                                       ShapeProperty property, const QVariant &newValue,
                                                       QUndoCommand *parent)
    : QUndoCommand(parent)
    , host(host)
    , property(property)
    , items(items)
    , newValue(newValue)
{
    const QString name = shapePropertyName(property);
    setText(name.isEmpty() ? tr("Modify Shape") : tr("Change %1").arg(name));
    // As for strokes, this has to run before the items take the new value.
    for (const AnnotationItem *item : items)
        oldValues.append(shapeValue(item, property));
}

// Needs no command object and does not render, so a caller that uses it directly has to call
// refresh() or render itself once the items are set.
void ModifyShapePropertyCommand::applyTo(AnnotationItem *item, ShapeProperty property, const QVariant &value)
{
    switch (property) {
    case ShapeProperty::OutlineWidth:
        item->setStrokeWidth(value.toDouble());
        break;
    case ShapeProperty::CornerRadius:
        item->setCornerRadius(value.toDouble());
        break;
    case ShapeProperty::ArrowStart:
        // The value was stored as a plain int, and arrowheadFromInt turns it back into the type
        // the setter takes.
        item->setArrowStart(AnnotationItem::arrowheadFromInt(value.toInt()));
        break;
    case ShapeProperty::ArrowEnd:
        item->setArrowEnd(AnnotationItem::arrowheadFromInt(value.toInt()));
        break;
    case ShapeProperty::ArrowheadRoundness:
        item->setArrowRoundness(value.toDouble());
        break;
    }
}

void ModifyShapePropertyCommand::refresh() const
{
    host->renderNow();
}

void ModifyShapePropertyCommand::undo()
{
    for (qsizetype i = 0; i < items.size(); ++i)
        applyTo(items[i], property, oldValues.value(i));
    refresh();
}

void ModifyShapePropertyCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    for (AnnotationItem *item : std::as_const(items))
        applyTo(item, property, newValue);
    refresh();
}

// Keeps the oldest values and takes over the latest new one. Start and end arrowheads have ids
// 9102 and 9103, so the stack does not offer a step of one to a step of the other.
bool ModifyShapePropertyCommand::mergeWith(const QUndoCommand *other)
{
    const auto *newer = dynamic_cast<const ModifyShapePropertyCommand *>(other);
    if (!newer || newer->property != property || !sameItems(items, newer->items))
        return false;
    newValue = newer->newValue;
    return true;
}

// Both states come from the caller and nothing is read from the items here. The class does not
// override id(), so the stack keeps its steps separate instead of merging them.
ModifyShapeStyleCommand::ModifyShapeStyleCommand(BoardHost *host, bool stroke, std::vector<Entry> entries,
                                                 QUndoCommand *parent)
    : QUndoCommand(stroke ? tr("Change Stroke") : tr("Change Fill"), parent)
    , host(host)
    , stroke(stroke)
    , entries(std::move(entries))
{}

void ModifyShapeStyleCommand::apply(bool useNew) const
{
    // Colour and flag are written together, so a fill that was switched off also gets back the
    // colour it had. One command touches either outlines or fills, never both.
    for (const Entry &entry : entries) {
        const QColor color = useNew ? entry.newColor : entry.oldColor;
        const bool enabled = useNew ? entry.newEnabled : entry.oldEnabled;
        if (stroke) {
            entry.item->setStrokeColor(color);
            entry.item->setStrokeEnabled(enabled);
        } else {
            entry.item->setFillColor(color);
            entry.item->setFillEnabled(enabled);
        }
    }
    host->renderNow();
}

void ModifyShapeStyleCommand::undo()
{
    apply(false);
}

void ModifyShapeStyleCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    apply(true);
}

ShapeGeometrySnapshot ShapeGeometrySnapshot::of(const AnnotationItem *item)
{
    // Filled by position, so the order must follow the struct's fields; swapping the two points or
    // the two numbers would still compile.
    return {item->localRect(), item->startPoint(), item->endPoint(), item->cornerRadius(), item->arrowRoundness()};
}

// The item is not read here: the caller takes one snapshot before the drag and one after it, for
// instance with ShapeGeometrySnapshot::of.
AdjustShapeGeometryCommand::AdjustShapeGeometryCommand(BoardHost *host, AnnotationItem *item,
                                                       const ShapeGeometrySnapshot &oldGeometry,
                                                       const ShapeGeometrySnapshot &newGeometry, QUndoCommand *parent)
    : QUndoCommand(tr("Adjust Shape"), parent)
    , host(host)
    , item(item)
    , oldGeometry(oldGeometry)
    , newGeometry(newGeometry)
{}

void AdjustShapeGeometryCommand::apply(const ShapeGeometrySnapshot &snapshot) const
{
    // Writes the whole snapshot, not just what the drag changed, so the result does not depend on
    // which handle was moved.
    item->setLocalRect(snapshot.rect);
    item->setEndpoints(snapshot.p1, snapshot.p2);
    item->setCornerRadius(snapshot.cornerRadius);
    item->setArrowRoundness(snapshot.roundness);
    host->renderNow();
}

void AdjustShapeGeometryCommand::undo()
{
    apply(oldGeometry);
}

void AdjustShapeGeometryCommand::redo()
{
    if (skip) {
        skip = false;
        return;
    }
    apply(newGeometry);
}
