// Undo steps of strokes and shapes: their creation, and later changes of their
// style and geometry. The canvas makes each change itself (the item is in the
// scene, the value set) and then pushes the step, so every step here skips its
// first redo. Property steps of one property on the same items merge, so a
// run of changes (a spin box held down) is one step.
#pragma once

#include "annotate/annotationitem.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QUndoCommand>
#include <QVariant>

#include <vector>

class BoardHost;
class DrawItem;

enum class StrokeProperty : int { StrokeWidth = 0, StrokeColor = 1, LineStyle = 2, CapStyle = 3 };
enum class ShapeProperty : int {
    OutlineWidth = 0,
    CornerRadius = 1,
    ArrowStart = 2,
    ArrowEnd = 3,
    ArrowheadRoundness = 4
};

// A stroke or shape created on the board: undo takes it off (the step then
// owns it), redo puts it back.
class CreateVectorItemCommand : public QUndoCommand
{
public:
    ~CreateVectorItemCommand() override;
    void undo() override;
    void redo() override;
    MovableImageItem *item() const { return created; }

protected:
    CreateVectorItemCommand(BoardHost *host, MovableImageItem *item, const QString &text, QUndoCommand *parent);

private:
    BoardHost *host;
    MovableImageItem *created;
    bool skip = true;
    bool owned = false;
};

class CreateStrokeCommand final : public CreateVectorItemCommand
{
public:
    CreateStrokeCommand(BoardHost *host, DrawItem *item, QUndoCommand *parent = nullptr);
};

class CreateShapeCommand final : public CreateVectorItemCommand
{
public:
    CreateShapeCommand(BoardHost *host, AnnotationItem *item, QUndoCommand *parent = nullptr);
};

class ModifyStrokeCommand final : public QUndoCommand
{
public:
    // Records each item's current value of the property as its old value.
    ModifyStrokeCommand(BoardHost *host, const QList<DrawItem *> &items, StrokeProperty property,
                        const QVariant &newValue, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;
    int id() const override { return 9000 + int(property); }
    bool mergeWith(const QUndoCommand *other) override;

    // Sets the property on one stroke and has the GPU view take it up again.
    void applyValue(DrawItem *item, const QVariant &value) const;

private:
    BoardHost *host;
    StrokeProperty property;
    QList<DrawItem *> items;
    QList<QVariant> oldValues;
    QVariant newValue;
    bool skip = true;
};

class ModifyShapePropertyCommand final : public QUndoCommand
{
public:
    ModifyShapePropertyCommand(BoardHost *host, const QList<AnnotationItem *> &items, ShapeProperty property,
                               const QVariant &newValue, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;
    int id() const override { return 9100 + int(property); }
    bool mergeWith(const QUndoCommand *other) override;

    static void applyTo(AnnotationItem *item, ShapeProperty property, const QVariant &value);
    void refresh() const;

private:
    BoardHost *host;
    ShapeProperty property;
    QList<AnnotationItem *> items;
    QList<QVariant> oldValues;
    QVariant newValue;
    bool skip = true;
};

// The outline or fill colour and on/off flag of shapes.
class ModifyShapeStyleCommand final : public QUndoCommand
{
public:
    struct Entry
    {
        AnnotationItem *item = nullptr;
        QColor oldColor;
        bool oldEnabled = true;
        QColor newColor;
        bool newEnabled = true;
    };

    ModifyShapeStyleCommand(BoardHost *host, bool stroke, std::vector<Entry> entries, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;
    void apply(bool useNew) const;

private:
    BoardHost *host;
    bool stroke;
    std::vector<Entry> entries;
    bool skip = true;
};

struct ShapeGeometrySnapshot
{
    QRectF rect;
    QPointF p1;
    QPointF p2;
    double cornerRadius = 0.0;
    double roundness = 0.0;

    static ShapeGeometrySnapshot of(const AnnotationItem *item);
};

// A handle drag of one shape: rectangle, endpoints, radius and roundness.
class AdjustShapeGeometryCommand final : public QUndoCommand
{
public:
    AdjustShapeGeometryCommand(BoardHost *host, AnnotationItem *item, const ShapeGeometrySnapshot &oldGeometry,
                               const ShapeGeometrySnapshot &newGeometry, QUndoCommand *parent = nullptr);
    void undo() override;
    void redo() override;
    void apply(const ShapeGeometrySnapshot &snapshot) const;

private:
    BoardHost *host;
    AnnotationItem *item;
    ShapeGeometrySnapshot oldGeometry;
    ShapeGeometrySnapshot newGeometry;
    bool skip = true;
};
