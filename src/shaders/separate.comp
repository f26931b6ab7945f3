#version 440
// Connected parts of the non-transparent pixels, by label propagation: every
// foreground pixel starts as its own label (its index); hook passes point the
// larger of two neighbouring roots at the smaller one, and compress passes
// point every pixel straight at its root. Labels are pixel indices, and the
// all-ones value marks the background.

layout(local_size_x = 256, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 0) readonly buffer PixelBuf
{
    uint pixels[];
};

layout(std430, binding = 1) buffer LabelBuf
{
    uint labels[];
};

layout(std140, binding = 2) uniform Params
{
    uint width;
    uint height;
    uint alphaThreshold;
    uint passIndex;
    uint rowStride; // invocations per row of work groups
};

const uint kBackground = 0xffffffffu;

// A walk of bounded length: roots still moving meet in a later pass.
uint findRoot(uint i)
{
    for (int step = 0; step < 128; ++step) {
        uint next = labels[i];
        if (next == i || next == kBackground)
            break;
        i = next;
    }
    return i;
}

void hook(uint a, uint b)
{
    uint ra = findRoot(a);
    uint rb = findRoot(b);
    if (ra != rb)
        atomicMin(labels[max(ra, rb)], min(ra, rb));
}

void main()
{
    // Large pictures dispatch rows of work groups: the index runs across them.
    uint idx = gl_GlobalInvocationID.y * rowStride + gl_GlobalInvocationID.x;
    uint n = width * height;
    if (idx >= n)
        return;
    if (passIndex == 0u) {
        labels[idx] = ((pixels[idx] >> 24) & 255u) > alphaThreshold ? idx : kBackground;
        return;
    }
    if (labels[idx] == kBackground)
        return;
    if (passIndex == 1u) {
        uint x = idx % width;
        uint y = idx / width;
        if (x + 1u < width && labels[idx + 1u] != kBackground)
            hook(idx, idx + 1u);
        if (y + 1u < height && labels[idx + width] != kBackground)
            hook(idx, idx + width);
    } else {
        labels[idx] = findRoot(idx);
    }
}
