// Brings back, at once, the detail a cold picture dropped (its full pixels and
// its larger mip levels) when a reader needs a level that is gone. Restoring
// is the source cache's work, a floor above the items: every program installs
// it as the one restorer of the process at start-up (app/layerhooks.cpp), and
// the items only ask.
#pragma once

class MovableImageItem;

class DetailRestorer
{
public:
    virtual ~DetailRestorer() = default;

    // Restores the item on the calling thread; an item that is not cold, or
    // whose detail cannot be restored, is left as it is.
    virtual void restoreNow(MovableImageItem *item) = 0;

    // The restorer the items ask; null until one is installed, and while it
    // is null a cold picture stays cold.
    static DetailRestorer *installed();
    static void install(DetailRestorer *restorer);
};
