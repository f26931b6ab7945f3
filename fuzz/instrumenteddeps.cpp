// The EXR and Radiance loaders compiled into the fuzz drivers from the same
// headers the system libraries are built from, so that the sanitizers see
// inside them too. These definitions take the place of the shared libraries'.
#include <zlib.h>

#define TINYEXR_USE_MINIZ 0
#define TINYEXR_IMPLEMENTATION
#include <tinyexr.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_HDR
#include <stb/stb_image.h>
