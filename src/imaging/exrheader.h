// Our own reading of an OpenEXR file's header, offset table and chunk headers.
// The EXR library asserts (aborting the program) or overflows on several kinds
// of malformed headers and trusts the offsets it reads, so every file is read
// and checked here first, and only files that pass reach the library.
#pragma once

#include <QSize>
#include <QtGlobal>

class QByteArray;

class ExrHeader final
{
public:
    // Reads the header's attributes. An invalid result means the file is not a
    // single-part scanline or tiled image that the library handles safely.
    static ExrHeader parse(const QByteArray &bytes);

    bool isValid() const { return m_valid; }
    // The data window's size; (-1, -1) when invalid.
    QSize size() const;
    int channelCount() const { return m_channels; }
    bool isTiled() const { return m_tiled; }
    int chunkCount() const { return int(m_chunks); }

    // Whether every entry of the offset table points inside the bytes at a
    // chunk whose coordinates are the ones its place in the table stands for.
    // Only then are the library's own table repairs never needed.
    bool chunksIntact(const QByteArray &bytes) const;

    // The bytes the library allocates to decode every channel as 32-bit
    // samples (all tile levels of a tiled file included).
    qint64 decodeBytes() const { return m_decodeBytes; }

private:
    bool finish();

    bool m_valid = false;
    bool m_tiled = false;
    qint64 m_minX = 0;
    qint64 m_minY = 0;
    qint64 m_width = -1;
    qint64 m_height = -1;
    int m_channels = 0;
    int m_compression = 0;
    qint64 m_pixelBytes = 0; // one pixel of all channels, as stored
    qint64 m_tileWidth = 0;
    qint64 m_tileHeight = 0;
    int m_levelMode = 0;
    int m_roundingMode = 0;
    qint64 m_chunkCountAttribute = -1;
    qint64 m_tableStart = 0; // where the offset table begins
    qint64 m_chunks = 0;
    qint64 m_decodeBytes = 0;
};
