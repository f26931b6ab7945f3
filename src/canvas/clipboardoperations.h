// Copy, cut, paste, duplicate and delete of the board's selection: which items
// take part and in which order, where new items go in the stacking order,
// what is selected afterwards and which undo step is recorded. The cloning and
// the clipboard contents are the clipboard service's.
#pragma once

#include "transfer/tvxfragment.h"

#include <QPointF>

#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;
class QByteArray;
class QMimeData;

namespace ClipboardOperations {

// The selected outermost groups and the selected items outside every selected
// group, with the titles of those items; both lists bottom to top.
void collectCloneSelection(const ImageCanvas &canvas, std::vector<GroupItem *> &groups,
                           std::vector<MovableImageItem *> &items);

// False when the copy was given up (see carryStoredPictures).
bool copySelected(ImageCanvas &canvas);
// Copies, then deletes the selection as one undo step.
void cutSelected(ImageCanvas &canvas);
// Pictures of a board still being opened that wait for their pixels go out
// (copied, dragged) with their stored bytes: those the open has not read
// from the file yet are waited for, the progress showing and Escape giving
// the wait up. False, with the user told, when the wait was given up, the
// open failed meanwhile, or a picture's stored data cannot be read; the
// items are then to be left alone.
bool carryStoredPictures(ImageCanvas &canvas, const std::vector<GroupItem *> &groups,
                         const std::vector<MovableImageItem *> &items);
// Clones the selection in place, each clone directly above its source.
void duplicateSelected(ImageCanvas &canvas);
// One step per selected group (only the frame goes), then one for the items.
void deleteSelected(ImageCanvas &canvas);

// Pastes at the mouse cursor, or at a scene point.
void pasteAtCursor(ImageCanvas &canvas);
void pasteAt(ImageCanvas &canvas, QPointF scenePos);

// Stacks the pasted items above the board, selects them and records them as
// one step; false when nothing was pasted.
bool commitPaste(ImageCanvas &canvas, TvxFragment::Pasted &&pasted);
// commitPaste for copied items, saying which of their pictures could not be
// pasted (damaged, or too large for memory). True when the paste was answered:
// something pasted, or a notice shown.
bool commitFragmentPaste(ImageCanvas &canvas, TvxFragment::Pasted &&pasted);

// What other programs put on the clipboard (animations, web addresses,
// pictures, files, text), tried in that order; true when it pasted something
// or refused a picture with its notice.
bool pasteFromOtherPrograms(ImageCanvas &canvas, const QMimeData *mime, QPointF scenePos);

// Whether another program (or another window of this one) holds the
// clipboard on an X display, where it is read off the GUI thread.
bool otherProgramHoldsClipboard();
// Reads that program's clipboard on a worker, the pill showing and Escape
// cancelling, and pastes what came at the scene point; a read that fails is
// told and places nothing.
void pasteFromOtherProgramClipboard(ImageCanvas &canvas, QPointF scenePos);
// This process's own copied items, as it put them on the clipboard (`bytes`),
// when their in-memory copies are gone (the board was cleared): decoded on
// a worker as another window's are, the pill showing and Escape cancelling,
// and pasted at the scene point.
void pasteOwnCopiedItems(ImageCanvas &canvas, QPointF scenePos, const QByteArray &bytes);
// Items dragged in from another window (`bytes`, a fragment that decodes),
// dropped at the scene point: their pictures decode on a worker the same
// way, the window answering meanwhile.
void dropCopiedItems(ImageCanvas &canvas, QPointF scenePos, const QByteArray &bytes);
// The paste of what was read: the copied items, else (with a notice when
// they could not be read) the other formats of `mime`.
void pasteRead(ImageCanvas &canvas, QPointF scenePos, TvxFragment::Pasted &&pasted, TvxFragment::DecodeFailure failure,
               const QMimeData *mime);
// The notice for copied items that could not be read.
QString decodeNotice(TvxFragment::DecodeFailure failure);

} // namespace ClipboardOperations
