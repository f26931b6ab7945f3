// The one place that turns a picture file or a picture's stored bytes into
// pixels, or into a refusal with its reason. It chooses the reader (our PSD,
// HDR, EXR and AVIF readers, the SVG rasteriser, Qt's readers), reads sizes
// and frame counts from headers before anything is decoded, keeps every
// decode inside the RAM budget and can decode a large picture reduced to its
// coarse mip levels only. Safe on any thread unless a function says otherwise.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QSet>
#include <QSize>
#include <QString>

#include <vector>

class QThreadPool;

// The result of decoding one picture: full (image set), reduced (fullSize
// valid, only the coarse mip levels set) or empty (nothing decoded).
struct DecodedImage
{
    QImage image;                                          // RGBA8888; null when reduced or failed
    QImage::Format decodedFormat = QImage::Format_Invalid; // as the decoder produced it
    QSize fullSize{-1, -1};                                // valid only in a reduced result
    int floorLevel = 0;                                    // finest level a reduced result holds
    std::vector<QImage> levels;                            // reduced: whole chain, finer levels null

    bool isReduced() const { return fullSize.width() >= 0 && fullSize.height() >= 0; }
};

class ImageDecoder final
{
public:
    ImageDecoder() = delete;

    // Why a picture or text file is not taken.
    enum class Refusal {
        None,
        Unreadable,        // not a picture (or text) that can be read
        OverBudget,        // its pixels would not fit the RAM budget
        AnimationTooLarge, // an animation with a side over the animation limit
        TextTooLarge,      // a text file over the text size limit
    };
    // The message shown to the user for a refusal; empty for None.
    static QString reasonText(Refusal refusal);

    // Lower-case suffixes (the part after the last dot) of the pictures and
    // text files that import takes.
    static const QSet<QString> &pictureSuffixes();
    static const QSet<QString> &textSuffixes();
    static QString suffixOf(const QString &path);
    static bool isSvgSuffix(const QString &suffix);
    // Whether Qt would read these bytes, or a reader's input, as an SVG
    // drawing. Qt's own SVG reader follows references to other files, so such
    // input goes through ours instead, whatever name it came with.
    static bool isSvgContent(const QByteArray &bytes);
    static bool isSvgFormat(const QByteArray &qtFormat);
    // Whether Qt's readers decode files of this suffix: only those follow an
    // EXIF orientation and only those can be decoded reduced from a file.
    static bool usesQtReader(const QString &suffix);

    // What a file's header says; nothing is decoded. An invalid size when the
    // header cannot be read. displayScale brings a rasterised drawing back to
    // its own size.
    struct Probe
    {
        bool animated = false;
        QSize size{-1, -1};
        int frameCount = 1;
        double displayScale = 1.0;
        // The file's picture data stops before its end (a JPEG cut short):
        // it decodes, with the missing part grey (or coarse).
        bool truncated = false;
        // A header and no picture data at all: nothing worth decoding.
        bool noPictureData = false;
    };
    static Probe probeFile(const QString &path);
    // Whether a probed picture may be decoded: the RAM budget for every
    // picture, the side limit too for animations.
    static Refusal checkLimits(const Probe &probe);
    static constexpr int maxAnimatedSide = 16384;

    // A whole picture file, or null. applyOrientation turns a picture read by
    // Qt's readers as its EXIF orientation says.
    static QImage readFile(const QString &path, bool applyOrientation);

    // Stored bytes. format is the suffix the bytes came with (a hint: the
    // bytes' own signature wins for the formats that have one). Null, (-1, -1)
    // or the empty result on failure or beyond the RAM budget.
    // into: an image Qt's readers may decode into when it has the size and
    // format they produce (its pixels are overwritten), which saves mapping
    // fresh memory for the result; any other image is simply dropped.
    static QImage readBytes(const QByteArray &bytes, bool applyExif, const QString &format = QString(),
                            QImage into = QImage());
    static QSize probeBytes(const QByteArray &bytes, bool applyExif, const QString &format = QString());
    static DecodedImage decode(const QByteArray &bytes, bool applyExif, const QString &format = QString(),
                               QImage into = QImage());

    // Decodes only down to the mip levels whose longer side fits maxDim when
    // the picture can be reduced; otherwise a full decode (fullWhenNotReduced)
    // or the empty result. JPEGs are read directly at 1/2, 1/4 or 1/8 scale;
    // other formats are decoded in full, at most three at once on worker
    // threads.
    static DecodedImage decodeReduced(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif,
                                      const QString &format = QString());
    // The process-wide pool ("bornColdDecode") for reduced decoding jobs.
    static QThreadPool *reducedDecodePool();

    // One picture file of an import, probed, read and (when Qt's readers
    // decode it and maxDim > 0) decoded reduced; safe to run ahead on a
    // worker. Animations and refused pictures are only probed.
    struct FileRead
    {
        Probe probe;
        bool opened = false;
        QByteArray bytes;
        DecodedImage decoded;
    };
    static FileRead readFileAhead(const QString &path, int maxDim);

    // A text file as text (line ends made "\n", trailing newlines dropped):
    // a byte-order mark decides the encoding, else UTF-8, else Latin-1. A
    // null text with its refusal when it cannot be read or is too large.
    struct TextFile
    {
        QString text;
        Refusal refusal = Refusal::None;
    };
    static TextFile readTextFile(const QString &path);
    static constexpr qint64 maxTextFileBytes = 1048576;
};
