// The copied-items fragment: the program's own clipboard and drag format for
// board items, "application/x-tavolix-items-v2". One CBOR map carries the
// records of the copied pictures (their encoded files), animations (their raw
// bytes), the JSON records of every other item kind and of the groups, and the
// centre of the copied selection. Items travel between windows this way, since
// every window is its own process.
//
// Fragment bytes come from outside (any program can put them on the
// clipboard): decoding checks every length and count against the bytes there
// are before anything is made of them.
#pragma once

#include "board/recordsalvage.h"
#include "board/tvxsavedata.h"
#include "items/companiontitlelink.h"

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <vector>

class GroupItem;
class ImageCanvas;
class MovableImageItem;

namespace TvxFragment {

inline constexpr char kMimeType[] = "application/x-tavolix-items-v2";
// What the encoder carries and the decoder reads at most.
inline constexpr qint64 kMaxBytes = 268435456;

struct Fragment
{
    TvxSaveData data; // viewState, palette and imageFormat are not carried
    QPointF center;
    QUuid instance;
    qint64 generation = 0;
    // Records the decoding had to repair, cap or leave out (a number JSON
    // cannot hold, a stroke of too many points, a part that does not
    // parse), for the paste to tell.
    QList<TvxCodec::RecordNote> notes;
};

// What a paste put on the board: top-level items (no parent item), top-level
// groups, and the titles made for a pasted group or an item inside one.
struct Pasted
{
    std::vector<MovableImageItem *> items;
    std::vector<GroupItem *> groups;
    std::vector<CompanionTitleLink> titles;
    // Pictures of the fragment that could not be decoded or did not fit memory.
    int skippedPictures = 0;
    // How many pictures (stills and animations) the fragment held, and the
    // names of those left out (empty for a picture that has none).
    int pictures = 0;
    QStringList skippedNames;
    // Groups left out because nothing of them could be pasted.
    int skippedGroups = 0;
    // Records that were repaired or left out, and why, for the user.
    QList<TvxCodec::RecordNote> notes;

    bool isEmpty() const { return items.empty() && groups.empty(); }
};

// Why bytes were not taken as a fragment.
enum class DecodeFailure {
    None,
    Malformed,    // not CBOR, truncated, or no part of it can be read
    TooLarge,     // longer than the limit, or announcing more than there is
    OtherProgram, // "app" is not this program
    OlderVersion, // "v" below 2 or missing
};

// The records of the copied groups (with everything inside them) and items,
// and the companion titles of all of them, each captured once. Top-level
// records carry scene positions. GUI thread.
Fragment capture(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items, QPointF center);

// The encoded fragment, or empty bytes when it would exceed kMaxBytes. Any
// thread; the pictures are encoded in parallel on the global pool.
QByteArray encode(const Fragment &fragment);

// The fragment in `bytes`, or nothing (with the reason when asked). A record
// or a JSON part that cannot be read is left out with a note in the
// fragment's notes, and the rest is read.
std::optional<Fragment> decode(const QByteArray &bytes, DecodeFailure *failure = nullptr);

// The still pictures of a content decoded ahead of its paste, on a thread
// that may wait: plain data (pixels, levels, sizes), owned by the caller and
// handed to materialize() on the GUI thread.
class DecodedPictures
{
public:
    DecodedPictures();
    DecodedPictures(DecodedPictures &&) noexcept;
    DecodedPictures &operator=(DecodedPictures &&) noexcept;
    ~DecodedPictures();

    struct Data;
    std::unique_ptr<Data> d;
};

// Decodes the content's pictures as a paste on a canvas whose reduced
// decoding has the longer-side limit `reducedLimit` (0 for none) would, on
// the decoding pools; any thread, which waits for them. The small pictures
// come with their levels and the view's atlas thumbnails; with
// `atlasPageSide` (the view's RhiViewport::packedAtlasPageSideLimit(), 0
// for none) those thumbnails are also written into an atlas page of their
// own, which the paste hands to the view.
DecodedPictures decodePictures(const TvxSaveData &content, int reducedLimit, int atlasPageSide = 0);

// Builds new items and groups of the content with new uuids, moves the
// top-level ones by `offset`, puts them on the canvas and attaches titles.
// The pictures come from `ahead` when it was made for this content and the
// canvas's limit; otherwise the GUI thread waits here while they decode.
// While the animations' frames decode, the window goes on drawing with the
// import's progress showing and refuses edits and file commands.
// Notes the decoding made (`readNotes`) go to the result's notes, with those
// of the building.
Pasted materialize(ImageCanvas *canvas, const TvxSaveData &content, QPointF offset,
                   const QList<TvxCodec::RecordNote> &readNotes = {}, DecodedPictures ahead = {});

} // namespace TvxFragment
