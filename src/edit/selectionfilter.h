// Which kinds of board items the selection gestures may pick: pictures (and
// every other item that is neither text nor a freehand stroke), text items,
// freehand strokes, or any combination.
#pragma once

#include <QFlags>

class MovableImageItem;

enum class SelectionType : int {
    Images = 1,
    Text = 2,
    Strokes = 4,
};
Q_DECLARE_FLAGS(SelectionTypes, SelectionType)
Q_DECLARE_OPERATORS_FOR_FLAGS(SelectionTypes)

class SelectionFilter
{
public:
    static constexpr int AllTypes = 7;

    // Every kind passes with all bits set; otherwise a text item needs the
    // text bit (even if it also answers as a stroke), a stroke the strokes
    // bit and any other item the images bit.
    bool accepts(const MovableImageItem *item) const;

    SelectionTypes mask = SelectionTypes::fromInt(AllTypes);
};
