// Hiding the selected board items, or, with nothing selected, showing every
// hidden one again; the caller records what changed as one step.
#pragma once

#include <vector>

class MovableImageItem;
class QGraphicsScene;

class VisibilityController final
{
public:
    struct Result
    {
        std::vector<MovableImageItem *> items; // what changed
        bool hide = true;                      // false when items were shown
    };

    // With a selection: hides every selected board item (groups are left
    // alone). Without one: shows and selects every hidden board item.
    static Result toggleVisibility(QGraphicsScene *scene);
};
