// What a BeeRef board import needs of a live canvas.
#pragma once

#include "board/beeimport.h"

class ImageCanvas;

BeeImport::Target beeImportTargetFor(ImageCanvas *canvas);
