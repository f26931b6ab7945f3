// Closing the gaps of a loose arrangement row by row without changing its
// order; sizes, rotations and scales stay as they are.
#pragma once

#include "edit/movecommand.h"

#include <vector>

class QGraphicsScene;

class PackController final
{
public:
    PackController() = delete;

    // Groups the selected board items into rows by their vertical centres,
    // pushes each row together left to right, left-aligns the rows, stacks
    // them `spacing` apart and puts the block back around the selection's mean
    // centre. Sets the positions of the items that move by 0.5 or more and
    // returns them in selection order; titles move with their images. Nothing
    // when fewer than two items remain once attached titles are left out.
    static std::vector<MoveCommand::Entry> packSelection(QGraphicsScene *scene, int spacing);
};
