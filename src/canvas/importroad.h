// The import road of a board: local files and folders become board items.
// Pictures are probed before they are decoded and refused with a hint when
// they break the decoder's limits or the memory budget; several pictures are
// decoded ahead on worker threads while a progress overlay with Cancel shows.
#pragma once

#include "imaging/imagedecoder.h"

#include <QList>
#include <QPointF>
#include <QSize>
#include <QString>

class ImageCanvas;
class MovableImageItem;
class ProgressOverlay;
class QUrl;

class ImportRoad final
{
public:
    explicit ImportRoad(ImageCanvas &canvas);
    ImportRoad(const ImportRoad &) = delete;
    ImportRoad &operator=(const ImportRoad &) = delete;

    ProgressOverlay *progressOverlay() const { return progress; }

    // Whether a picture of this size and frame count may be decoded, with the
    // tool hint on refusal.
    bool isImageWithinRamBudget(QSize size, int frames);
    // Animations are also limited to 16384 px on each side.
    bool isAnimatedImportWithinLimits(QSize size, int frames);
    // Imports local files and folders around a scene point.
    void importPaths(const QList<QUrl> &urls, QPointF scenePos);
    // Imports one picture file centred on a scene point as one undo step.
    void addImageFile(const QString &path, QPointF scenePos);

private:
    // One picture file as a new item that is not yet on the board, or null
    // when it is refused (with its hint) or cannot be decoded. `still` tells
    // whether the item is a still picture.
    MovableImageItem *createImportItem(const QString &path, int maxDim, ImageDecoder::FileRead *prefetched,
                                       bool &still);
    // Whether the decoder's limits take a probed picture; shows the refusal.
    bool acceptProbe(ImageDecoder::Probe probe, bool animated);
    // Whether a still picture file's decode, the decoder's buffers included,
    // fits the memory budget; shows the refusal.
    bool acceptDecodeCost(const QString &path);

    ImageCanvas &canvas;
    ProgressOverlay *progress = nullptr;
    bool cancelRequested = false;
};
