// What a group asks of the canvas it lives on. The canvas implements it; the
// group needs nothing else from the canvas, so it stays testable on its own.
#pragma once

class GroupHost
{
public:
    virtual ~GroupHost() = default;

    // While on, a left press inside a group starts a rubber band among its
    // members instead of selecting or moving the group.
    virtual bool isGroupMarqueeMode() const = 0;
};
