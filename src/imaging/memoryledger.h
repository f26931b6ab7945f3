// A memory account of one board for the debug HUD: the bytes the board's
// pictures hold by kind, the undo history, the GPU view's textures, counts of
// the items by kind and the process's own figures from /proc. Shared pixel
// buffers and shared encoded bytes are counted once. Holds no state.
#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

class QGraphicsScene;

class MemoryLedger final
{
public:
    MemoryLedger() = delete;

    struct Snapshot
    {
        qint64 decodedSourceBytes = 0; // display images
        qint64 mipBytes = 0;           // mip levels not already counted as a display image
        qint64 encodedBytes = 0;       // kept encoded bytes, each buffer once
        qint64 animFrameBytes = 0;     // frames of animated pictures
        qint64 undoBytes = 0;          // what the undo budget accounts
        qint64 gpuAtlasBytes = 0;
        qint64 gpuItemTexBytes = 0;
        qint64 gpuTileBytes = 0;
        int imageItems = 0; // still pictures with pixels or cold
        int animatedItems = 0;
        int vectorItems = 0;      // text, drawing, annotation and table items
        int placeholderItems = 0; // pictures without pixels yet, not cold
        int coldItems = 0;
        int itemTexCount = 0;
        int tileTexCount = 0;
        qint64 osResident = 0;
        qint64 osPeakResident = 0;
        qint64 osPrivate = 0;
    };

    // What the GPU view holds; the canvas asks the view and passes it on.
    struct GpuFigures
    {
        qint64 atlasBytes = 0;
        qint64 itemTexBytes = 0;
        int itemTexCount = 0;
        qint64 tileBytes = 0;
        int tileTexCount = 0;
    };

    // A null scene gives only the process figures; without a GPU view (null
    // gpu) the GPU figures stay 0.
    static Snapshot take(const QGraphicsScene *scene, qint64 undoBytes, const GpuFigures *gpu);
    // Three lines, amounts in MB with one decimal, no trailing newline.
    static QString hudText(const Snapshot &snapshot);
    // The process's resident, peak resident and private memory.
    static void fillOsCounters(Snapshot &snapshot);

    // The named fields of a /proc file of "Name: value kB" lines, in bytes;
    // repeated names add up; empty when the file cannot be read.
    static QMap<QString, qint64> readProcKb(const QString &path, const QStringList &names);
};
