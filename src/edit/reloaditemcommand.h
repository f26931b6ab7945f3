// The undo step of reloading pictures, animations or texts from their source
// files. The canvas applies the new state before pushing the step, so the
// first redo does nothing; undo puts the old state back, redo the new one.
#pragma once

#include "edit/memoryawareundocommand.h"
#include "edit/pixeledit.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <functional>
#include <vector>

class MovableImageItem;

class ReloadItemCommand final : public MemoryAwareUndoCommand
{
public:
    struct Entry
    {
        MovableImageItem *item = nullptr;
        QImage oldImage;
        QImage newImage;
        QByteArray oldBytes;
        QString oldFormat;
        QByteArray newBytes;
        QString newFormat;
        bool animated = false;
        QList<QImage> oldFrames;
        QList<int> oldDelays;
        QByteArray oldRaw;
        QList<QImage> newFrames;
        QList<int> newDelays;
        QByteArray newRaw;
        bool text = false;
        QString oldHtml;
        QString newHtml;
        // A still picture's stand-ins for either side's pixels, taken from
        // its levels as undo and redo swap them.
        mutable PixelEdit::SwapStandIns standIns;
    };

    // What the board does after an item's pixels or frames changed (the GPU
    // view takes them again), and how a text item takes a text's HTML.
    struct Hooks
    {
        std::function<void(MovableImageItem *)> pixelsChanged;
        std::function<void(MovableImageItem *, const QString &)> setHtml;
    };

    ReloadItemCommand(Hooks hooks, std::vector<Entry> entries, QUndoCommand *parent = nullptr);

    void undo() override;
    void redo() override;
    qint64 computeByteCost() const override;
    void releasePayload() override;

    const std::vector<Entry> &entries() const { return list; }

    // Puts one side of an entry into its item; the canvas uses it to apply
    // the new side before the push.
    static void apply(const Entry &entry, bool newSide, const Hooks &hooks);

private:
    Hooks hooks;
    std::vector<Entry> list;
    bool skipFirstRedo = true;
};
