// Brings the items of a BeeRef board (".bee") onto a board: pictures with
// their crop, greyscale, opacity and mirroring, and texts as text items,
// stacked above everything already there in the board's own order. Other
// kinds are skipped with a message. Runs on the GUI thread; the pictures are
// decoded on a pool meanwhile, with a nested event loop that lets no user
// input through.
#pragma once

#include "board/progresscallbacks.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

class MovableImageItem;
class QGraphicsScene;

namespace BeeImport {

struct Options
{
    bool selectImported = false; // clear the selection and select the new items
    bool frameView = false;      // fit the view at the end when items came in
};

struct Result
{
    int imported = 0;
    int skipped = 0;
    QStringList messages;                  // those of the reading first, then per row
    std::vector<MovableImageItem *> items; // created, in creation order; in the scene
};

// Where an import puts its items; the canvas provides one.
struct Target
{
    QGraphicsScene *scene = nullptr;
    // Longest side kept resident by reduced decoding; 0 decodes in full.
    int reductionLimit = 0;
    // Runs once the board has been read, before its first item is added; a
    // board that cannot be read leaves the target untouched.
    std::function<void()> clear;
    std::function<void(MovableImageItem *item)> addItem;
    std::function<void()> frameView;
    std::function<void()> scheduleAtlasRebuild;
    // Waits (bounded) for the first drawn frame, reporting it as load phase 2.
    std::function<void(const LoadProgressCallback &progress)> waitForFirstFrame;
};

// True when the board was read and its rows processed; false when it cannot
// be read as a board (no item is created then) or the target has no scene.
bool importBoard(const QString &path, const Target &target, Result *result, const Options &options,
                 const LoadProgressCallback &progress);

// "Imported N item(s), skipped M." with up to five messages; empty when there
// is nothing to report.
QString summary(const Result &result);

} // namespace BeeImport
