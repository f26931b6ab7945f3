// Paste of what other programs (and other windows of this program, each its
// own process) put on the clipboard.
#include "canvas/clipboardoperations.h"

#include "canvas/imagecanvas.h"
#include "text/richtextlimits.h"
#include "transfer/clipboardread.h"
#include "transfer/externalpaste.h"
#include "transfer/selectionreader.h"
#include "transfer/webdownloads.h"

#include <QPointer>

#include <memory>

namespace ClipboardOperations {

bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos)
{
    return ExternalPaste::pasteFromOtherPrograms(canvas, mime, scenePos);
}

bool otherProgramHoldsClipboard()
{
    return SelectionReader::available();
}

void pasteFromOtherProgramClipboard(ImageCanvas &canvas, QPointF scenePos)
{
    // The reader runs while the window goes on; what it brings is pasted
    // where the paste was asked for, unless the board was locked meanwhile.
    // The downloads object is the canvas's child: the answer never comes to
    // a closed window.
    ImageCanvas *target = &canvas;
    canvas.webDownloads().readClipboard(ClipboardRead::Part::All, [target, scenePos](ClipboardRead::Content content) {
        if (target->readOnlyBlocked())
            return;
        if (content.outcome != SelectionReader::Outcome::Read) {
            // Nothing half is placed: what did come is dropped with the rest.
            ExternalPaste::tellFailedRead(*target, content.outcome);
            return;
        }
        RichTextLimits::Tally reduced;
        TvxFragment::Pasted pasted;
        if (content.fragment) {
            const TvxFragment::Fragment &fragment = *content.fragment;
            TvxFragment::DecodedPictures pictures;
            if (content.pictures)
                pictures = std::move(*content.pictures);
            pasted = TvxFragment::materialize(target, fragment.data, scenePos - fragment.center, fragment.notes,
                                              std::move(pictures));
        }
        const auto snapshot = std::make_unique<ClipboardRead::Snapshot>(content);
        pasteRead(*target, scenePos, std::move(pasted), content.fragmentFailure, snapshot.get());
        if (reduced.count() > 0)
            target->showToolHint(RichTextLimits::notice(reduced.count()), 5000);
    });
}

} // namespace ClipboardOperations
