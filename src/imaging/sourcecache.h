// The source cache drops picture detail that the view does not need and
// restores it from the pictures' kept encoded bytes on demand.
#pragma once

#include <QtGlobal>

class MovableImageItem;

class SourceCache
{
public:
    // Milliseconds of one process-wide monotonic clock since its first use,
    // plus 1, so 0 never occurs as a stamp and can mean "never".
    static qint64 nowMs();

    // Restores a cold item at once on the calling thread by decoding its kept
    // bytes; every other cold item of the same scene that shares those bytes is
    // restored too. An item that is not cold is left alone; when the bytes no
    // longer decode the item stays cold.
    static void rehydrateSync(MovableImageItem *item);
};
