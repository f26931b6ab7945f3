// The interactive fade of the selection: while active, horizontal pointer
// movement changes the opacity of every selected board item live, 300 pixels
// of movement for the whole range, and confirming hands back what changed
// for one undo step. No item ever becomes fully transparent through it, so
// it stays on the board to be found and faded back.
#pragma once

#include <vector>

class QGraphicsItem;
class QGraphicsScene;

class OpacityController final
{
public:
    struct ItemState
    {
        QGraphicsItem *item = nullptr;
        double startOpacity = 1.0;
    };

    struct Change
    {
        QGraphicsItem *item = nullptr;
        double oldOpacity = 1.0;
        double newOpacity = 1.0;
    };

    // Pixels of horizontal movement that change the opacity by 1.
    static constexpr double pixelsPerUnit = 300.0;
    static constexpr double minOpacity = 0.01;

    // Records the selected board items (groups are left alone) with their
    // opacities; active only when at least one was found.
    void activate(QGraphicsScene *scene, double startX);
    // Sets each recorded item's opacity from the pointer's x; only while active.
    void update(double x);
    // Every recorded item gets back its opacity; only while active.
    void cancel();
    // The items whose opacity moved by more than 0.001, in recording order;
    // empty when inactive. Ends the fade either way.
    std::vector<Change> confirm();

    bool active() const { return isActive; }
    // An item leaving the board is dropped from the fade.
    void forgetItem(const QGraphicsItem *item);

private:
    std::vector<ItemState> items;
    double startX = 0.0;
    bool isActive = false;
};
