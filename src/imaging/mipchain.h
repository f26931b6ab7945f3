// The chain of ever smaller copies a picture is drawn from: level 0 is the
// picture itself, each further level halves both sides. Safe on any thread.
#pragma once

#include <QImage>
#include <QSize>

#include <vector>

namespace MipChain {

// A picture with a longer side than this always gets a smaller level: no
// texture may be that long.
constexpr int maxTextureSide = 16384;

// Below a reduced picture's floor, the levels at most this long are what the
// view's thumbnails hold their own reductions of: a reduced decode leaves
// them out, and a reader that wants one makes it again from the last level
// kept (the view lets the same levels go when it places a thumbnail).
constexpr int thumbnailHeldSide = 256;

// How many levels a picture of this size has; 0 for an empty size.
int lengthFor(QSize size);

// Every level as RGBA8888; empty for a null image. With leading >= 0 only
// the first leading levels (at least level 0) are made, the same pixels as in
// a whole chain, and the further entries of the full-length chain stay null.
std::vector<QImage> build(const QImage &image, int leading = -1);

// The size of the level below one of this size.
QSize nextLevelSize(QSize size);

// The level below this one (of nextLevelSize), each pixel the alpha-weighted
// average of the 2 x 2 pixels it covers (3 at the end of an odd side, all of
// a side of 3 or less): a box filter, so a one-pixel line becomes a fainter
// line instead of vanishing or breaking into dots. RGBA8888 out; null for a
// null image.
QImage halved(const QImage &image);

// The finest level whose longer side fits maxDim (the last level when none
// does); what a reduced picture keeps resident.
int floorLevelFor(QSize size, int maxDim);

} // namespace MipChain
