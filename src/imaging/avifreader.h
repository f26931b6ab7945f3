// Still and animated AVIF pictures through libavif.
#pragma once

#include <QImage>
#include <QList>
#include <QSize>

#include <functional>

class QByteArray;
class QString;

class AvifReader final
{
public:
    AvifReader() = delete;

    struct Frame
    {
        QImage image;    // RGBA8888
        int delayMs = 0; // from 20 to kMaxFrameDelayMs
    };

    // The longest a frame is shown; a sequence may state any duration.
    static constexpr int kMaxFrameDelayMs = 3600 * 1000;
    // A frame's stated duration in seconds as the delay it is shown for.
    static int frameDelayMs(double seconds);

    // What the container says before any pixel is decoded.
    struct Probe
    {
        QSize size{-1, -1};
        int frameCount = 0; // every image of a sequence, 1 for a still picture
    };

    static bool isAvif(const QByteArray &bytes);
    static bool isAnimatedAvif(const QByteArray &bytes);

    // The first image, or null on failure or when it exceeds the RAM budget.
    static QImage read(const QByteArray &bytes);
    static QImage read(const QString &path);

    static QSize probeSize(const QByteArray &bytes);
    // Size and image count from parsing alone; an invalid size when parsing fails.
    static Probe probe(const QByteArray &bytes);

    // Every frame in display order; empty on failure or when all frames
    // together exceed the RAM budget. `progress`, when given, hears after
    // each frame how many are decoded of how many the file holds.
    static QList<Frame> readAnimated(const QByteArray &bytes,
                                     const std::function<void(int done, int total)> &progress = {});
};
