// Builds the metadata record of a picture item as it enters the board.
#pragma once

#include "imaging/imagemetadata.h"

class MovableImageItem;

class MetadataExtractor final
{
public:
    MetadataExtractor() = delete;

    // Always gives a record; facts that cannot be found stay empty or 0. A cold
    // item whose original format is unknown is restored to full pixels first.
    static ImageMetadata extract(const MovableImageItem *item);
};
