// A title attached to a picture or a group keeps its place next to its parent:
// the parent tells it whenever it moved, turned, was resized or flipped.
// Titles are text items, a floor above the items, so the parent reaches them
// only through this.
#pragma once

class TitleFollower
{
public:
    virtual ~TitleFollower() = default;

    // Takes the place the parent's new geometry gives the title.
    virtual void updateFromParent() = 0;
};
