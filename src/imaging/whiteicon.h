// The icons of the dark bars and pills draw in the text's colour, which an SVG
// renderer takes as black: this draws them white, square, at one and two
// device pixels a point.
#pragma once

#include <QIcon>

class QString;

// An empty icon when the file cannot be read.
QIcon whiteIcon(const QString &path, int side);
