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

#include <functional>
#include <vector>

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
    // What a worker thread read and decoded of one file ahead of the item.
    struct Prefetched;
    // `frames` hears how far an animation's frames are decoded.
    static Prefetched readAhead(const QString &path, int maxDim, bool full,
                                const std::function<void(int done, int total)> &frames);
    // One picture file as a new item that is not yet on the board, or null
    // when it is refused (with its hint) or cannot be decoded. `still` tells
    // whether the item is a still picture.
    MovableImageItem *createImportItem(const QString &path, int maxDim, Prefetched *prefetched, bool &still);
    // Whether the decoder's limits take a probed picture; shows the refusal.
    bool acceptProbe(ImageDecoder::Probe probe, bool animated);
    // Whether a still picture file's decode, the decoder's buffers included,
    // fits the memory budget; shows the refusal.
    bool acceptDecodeCost(const QString &path);

    // A file of the running import that was not taken (or taken only in
    // part), and why. The notes of one import are told in one notice at its
    // end, so a folder of broken files does not flash a notice per file.
    struct Note
    {
        QString file;   // the name, without its folder
        QString reason; // a phrase: "the file holds no picture data"
        // The notice the road already gave for this file: the tool hint of a
        // limit, or a toast of its own, which is used when it is the only note.
        bool hinted = false;
        QString ownToast;
        bool incomplete = false; // imported, with the part the file lacks grey
    };
    void note(Note note);
    void noteRefusal(const QString &path, const QString &reason);
    // Why a picture that passed its probe gave nothing.
    static QString undecodableReason(const QString &path, bool animated);
    // Tells the notes of the import that ends (when no outer one still runs).
    void tellNotes();
    class NoteScope;

    ImageCanvas &canvas;
    ProgressOverlay *progress = nullptr;
    bool cancelRequested = false;
    std::vector<Note> notes;
    int noteScopes = 0;
};
