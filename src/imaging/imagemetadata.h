// The original facts of one picture as it entered the board.
#pragma once

#include <QString>

struct ImageMetadata
{
    QString uuid; // without braces
    int original_width = 0;
    int original_height = 0;
    QString source_path;
    QString addition_date;   // local time, "d MMM yyyy, h:mm ap"
    QString original_format; // lower-case suffix
    int original_bit_depth = 0;
    qint64 original_file_size = 0;
    QString color_space; // "sRGB", "Grayscale" or "Indexed"
    int frame_count = 0; // animated pictures only
};
