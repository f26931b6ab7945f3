// Paste of what other programs (and other windows of this program, each its
// own process) put on the clipboard.
#include "canvas/clipboardoperations.h"

#include "canvas/imagecanvas.h"
#include "text/richtextlimits.h"
#include "transfer/clipboardread.h"
#include "transfer/externalpaste.h"
#include "transfer/selectionreader.h"
#include "transfer/webdownloads.h"

#include <QClipboard>
#include <QGuiApplication>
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

namespace {

// The copied items that came decoded, put on the board around the scene
// point (not yet recorded).
TvxFragment::Pasted placeDecodedItems(ImageCanvas &canvas, QPointF scenePos, ClipboardRead::Content &content)
{
    if (!content.fragment)
        return {};
    const TvxFragment::Fragment &fragment = *content.fragment;
    TvxFragment::DecodedPictures pictures;
    if (content.pictures)
        pictures = std::move(*content.pictures);
    return TvxFragment::materialize(&canvas, fragment.data, scenePos - fragment.center, fragment.notes,
                                    std::move(pictures));
}

} // namespace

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
        TvxFragment::Pasted pasted = placeDecodedItems(*target, scenePos, content);
        const auto snapshot = std::make_unique<ClipboardRead::Snapshot>(content);
        pasteRead(*target, scenePos, std::move(pasted), content.fragmentFailure, snapshot.get());
        if (reduced.any())
            target->showToolHint(RichTextLimits::notice(reduced), 5000);
    });
}

void pasteOwnCopiedItems(ImageCanvas &canvas, QPointF scenePos, const QByteArray &bytes)
{
    ImageCanvas *target = &canvas;
    canvas.webDownloads().decodeCopiedItems(bytes, [target, scenePos](ClipboardRead::Content content) {
        if (target->readOnlyBlocked())
            return;
        RichTextLimits::Tally reduced;
        TvxFragment::Pasted pasted = placeDecodedItems(*target, scenePos, content);
        // Items that could not be read leave the paste to the clipboard's
        // other formats, as they are now: this process's still, or else
        // nothing is read here (another program's is not waited for).
        const QMimeData *rest =
            otherProgramHoldsClipboard() ? nullptr : QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard);
        pasteRead(*target, scenePos, std::move(pasted), content.fragmentFailure, rest);
        if (reduced.any())
            target->showToolHint(RichTextLimits::notice(reduced), 5000);
    });
}

void dropCopiedItems(ImageCanvas &canvas, QPointF scenePos, const QByteArray &bytes)
{
    ImageCanvas *target = &canvas;
    canvas.webDownloads().decodeCopiedItems(bytes, [target, scenePos](ClipboardRead::Content content) {
        if (target->readOnlyBlocked())
            return;
        TvxFragment::Pasted pasted = placeDecodedItems(*target, scenePos, content);
        if (!commitFragmentPaste(*target, std::move(pasted))
            && content.fragmentFailure != TvxFragment::DecodeFailure::None)
            emit target->undoToastRequested(decodeNotice(content.fragmentFailure));
    });
}

} // namespace ClipboardOperations
