// Packing the selection densely into one block centred where it was: either
// at the items' own sizes into the free space of a near-square bin, or scaled
// into justified rows of one common width that keep the selection's area.
#pragma once

#include "edit/transformcommand.h"

#include <QRectF>

#include <utility>
#include <vector>

class MovableImageItem;
class QGraphicsScene;
class QWidget;

class DensePackController final
{
public:
    enum Mode { NoRescaling = 0, AllowRescaling = 1 };

    DensePackController() = delete;

    // Packs the selected board items (attached titles travel with their
    // images); sets scales and positions and returns an entry for every item
    // that changed. Empty for a null scene or fewer than two items.
    static std::vector<TransformCommand::Entry> packSelection(QGraphicsScene *scene, int spacing, Mode mode);

    // The stored mode ("densePack/mode"); anything but 0 reads as rescaling.
    static Mode mode();
    static void setMode(Mode mode);

    // The modal mode dialog; true when accepted, and the mode is then stored.
    static bool openSettings(QWidget *parent);

    // One selected item prepared for layout: its bounds with titles, its scale
    // and its own size at scale 1; at scale s it measures
    // (s * baseWidth + extraWidth) by (s * baseHeight + extraHeight).
    struct Piece
    {
        MovableImageItem *item = nullptr;
        QRectF bounds;
        double scale = 1.0;
        double baseWidth = 0.0;
        double baseHeight = 0.0;
        double extraWidth = 0.0;
        double extraHeight = 0.0;
    };
    // A target rectangle (titles included) and the scale, one per piece.
    using Layout = std::vector<std::pair<QRectF, double>>;

    // Whether a comes before b when read row by row: tops more than half the
    // smaller height apart decide by the top, closer ones by the left edge.
    // Not transitive for some arrangements, so only sorts that stay in bounds
    // with such an order may use it.
    static bool readsBefore(const QRectF &a, const QRectF &b);
    // Sorts by readsBefore; safe with its lack of transitivity.
    static void sortReadingOrder(std::vector<Piece> &pieces);

    // The layouts of both modes, exposed for tests and benchmarks.
    static Layout layoutJustified(const std::vector<Piece> &pieces, double width, double gap, double rowHeight);
    static Layout layoutRescaled(const std::vector<Piece> &pieces, double gap);
    static Layout layoutAtOwnSize(const std::vector<Piece> &pieces, double gap);
};
