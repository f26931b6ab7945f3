// The chain of ever smaller copies a picture is drawn from: level 0 is the
// picture itself, each further level halves both sides. Safe on any thread.
#pragma once

#include <QImage>
#include <QSize>

#include <vector>

namespace MipChain {

// How many levels a picture of this size has; 0 for an empty size.
int lengthFor(QSize size);

// Every level as RGBA8888; empty for a null image.
std::vector<QImage> build(const QImage &image);

// The size of the level below one of this size.
QSize nextLevelSize(QSize size);

// The finest level whose longer side fits maxDim (the last level when none
// does); what a reduced picture keeps resident.
int floorLevelFor(QSize size, int maxDim);

} // namespace MipChain
