// Encoding and decoding of the pictures stored in boards, backups and copied
// fragments (safe on any thread), and the item records.
#pragma once

#include "board/tvxsavedata.h"
#include "imaging/imagedecoder.h"

#include <QHash>
#include <QImage>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QSize>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <vector>

class QThreadPool;

// The result of decoding one stored picture: full (image set, RGBA8888),
// reduced (fullSize valid, only the floor level and coarser levels set) or
// empty (null image, format 0, fullSize (-1, -1)). A plain value, moved
// between threads.
using TvxDecodedImage = DecodedImage;

namespace TvxCodec {

// The blob to store for one picture and its format suffix. targetFormat is
// "source" (keep the original bytes when there are any), "png" or "tif".
void encodeImageRec(const TvxSaveData::ImageRec &rec, const QString &targetFormat, QByteArray &outBytes,
                    QString &outFormat);

// Encoded picture bytes decoded by Qt's readers, turned upright as their EXIF
// orientation says when applyOrientation is set; null when nothing decodes.
QImage readImageBytes(const QByteArray &bytes, bool applyOrientation);

// The stored decoders take the format suffix kept with the bytes as a hint:
// the bytes' own signature wins, but some formats (TGA) have none.

// A stored picture decoded in full, on any thread: refused with one warning
// (the empty result) when its header exceeds the RAM budget; AVIF through our
// reader, everything else through Qt's readers, turned upright as its EXIF
// orientation says when applyExif is set; converted to RGBA8888 with
// decodedFormat telling the format it had. Empty on failure.
TvxDecodedImage decodeBlob(const QByteArray &bytes, bool applyExif, const QString &format = QString());

// A stored picture decoded only as far as the mip levels whose longer side
// fits maxDim (a reduced result), on any thread. JPEGs are read directly at
// 1/2, 1/4 or 1/8 scale; other pictures are decoded in full, at most three at
// once on worker threads in the whole process, and reduced. A picture that
// cannot be reduced (maxDim 0 or less, already small enough, a side over
// 16384) gives decodeBlob's result when fullWhenNotReduced is set, else the
// empty result.
TvxDecodedImage decodeBlobBornCold(const QByteArray &bytes, int maxDim, bool fullWhenNotReduced, bool applyExif,
                                   const QString &format = QString());

// The process-wide pool "bornColdDecode" (a child of the application, at least
// two threads) on which loads, pastes and imports run their decodes while
// reduced decoding is on, and pastes also while it is off.
QThreadPool *bornColdDecodePool();

} // namespace TvxCodec

// ---------------------------------------------------------------------------
// Item records: one JSON object per board item (snake_case keys, uuids without
// braces). The same records make up the board file's manifest, the copied-items
// fragment and the recovery copy. Writers read live items; creating readers
// return a new item without parent that the caller owns and places.
// Everything in this section runs on the GUI thread.
// ---------------------------------------------------------------------------

class AnimatedImageItem;
class GroupHost;
class GroupItem;
class MovableImageItem;
class MovableTextItem;
class TableItem;
class QTextDocument;
class QGraphicsItem;
class QGraphicsScene;

namespace TvxCodec {

// Everything of an item that its record holds in the keys every item record
// shares. A record is a function of these fields alone, so a writer may keep
// a record it serialised for as long as the fields stay equal.
struct CommonFields
{
    double x = 0.0;
    double y = 0.0;
    double scale = 1.0;
    double rotation = 0.0;
    QJsonValue zIndex; // the dense rank while a ZRankScope is active
    QUuid uuid;
    double opacity = 1.0;
    bool flippedH = false;
    bool flippedV = false;
    bool hidden = false;
    bool operator==(const CommonFields &) const = default;
};

// Everything a still picture's record holds.
struct ImageFields
{
    CommonFields common;
    int width = 0;
    int height = 0;
    QString sourcePath;
    QString exportName;
    bool greyscale = false;
    bool exifOrientation = false;
    bool operator==(const ImageFields &) const = default;
};

// Holds an item from outside (a board, a fragment, a BeeRef board) to where
// the board can show it: a finite place within ten times the board's extent,
// a scale that keeps it finite and at most twice the board's size (any other
// scale reads as 1), a turn and a stacking value that are finite (the default
// z for one that is not). True when anything had to change. Every record
// reader ends with it.
bool boundPlacement(QGraphicsItem *item, double defaultZ);

CommonFields commonFields(const MovableImageItem *item);
ImageFields imageFields(const MovableImageItem *item);
QJsonObject imageToJson(const ImageFields &fields);
QJsonObject imageToJson(const MovableImageItem *item);
// Applies the common keys (default z 0) and the image keys to an image item
// the loader has already created from its stored pixels.
void applyImageFields(MovableImageItem *item, const QJsonObject &record);
bool exifOrientationOf(const QJsonObject &record);

QJsonObject gifToJson(const AnimatedImageItem *item);
AnimatedImageItem *gifFromJson(const QByteArray &bytes, const QJsonObject &record);
// The shown frame and the playing the record stores, applied to an animation
// whose frames are in.
void applyGifPlayback(AnimatedImageItem *item, const QJsonObject &record);

QJsonObject groupToJson(const GroupItem *group);
// Whether any board item lies in the group, at any depth. A group that holds
// none is not written: it would come back as an empty frame of no size.
bool holdsBoardItems(const GroupItem *group);

// Dense stacking ranks of one scene, taken once. While a scope lives it is the
// active scope of the thread that made it and record writers store each item's
// rank as its "z_index" instead of the raw z value. Scopes nest last in, first
// out; live on the stack only.
class ZRankScope final
{
public:
    explicit ZRankScope(const QGraphicsScene *scene);
    // From every item of a scene as itemsInStackingOrder lists them, the
    // lowest first, for a caller that has the list already.
    explicit ZRankScope(const QList<QGraphicsItem *> &stacked);
    ~ZRankScope();
    ZRankScope(const ZRankScope &) = delete;
    ZRankScope &operator=(const ZRankScope &) = delete;

    bool rankOf(const QGraphicsItem *item, int &rank) const;
    static const ZRankScope *current();

private:
    QHash<const QGraphicsItem *, int> ranks;
    const ZRankScope *previous = nullptr;
};

// Items built from one set of records, under the uuid texts exactly as stored,
// so references between records resolve whatever uuid an item ends up with.
struct UuidIndex
{
    QHash<QString, MovableImageItem *> images;
    QHash<QString, GroupItem *> groups;
};

// A text record that names a parent, waiting to become that parent's title.
struct PendingTitle
{
    MovableTextItem *title = nullptr;
    QString parentUuid;
    double scale = 1.0;
    double rotation = 0.0;
};

// Deepest nesting of groups a board may hold; a level of 1 is a group at the
// top of the board. Each level's frame encloses the one inside it, so every
// level draws over the same pixels: on a software renderer 64 levels took
// longer than the window may go without answering to draw one frame.
inline constexpr int maxGroupDepth = 32;

QJsonObject textToJson(const MovableTextItem *item);
// Never null: a record without content gives an empty text.
MovableTextItem *textFromJson(const QJsonObject &record);
// The same, with the record's "html" already read into `parsedHtml`
// (MovableTextItem::parseHtml) when it has one; the text takes it.
MovableTextItem *textFromJson(const QJsonObject &record, std::unique_ptr<QTextDocument> parsedHtml);

// How buildVectorItems goes on for a caller that keeps its thread answering
// and may be told to stop.
struct BuildPacing
{
    // Called after each record.
    std::function<void()> afterRecord;
    // Reads a table's stored cells into it, in place of
    // TableItem::storeCellsHtml; false when the reading was given up.
    std::function<bool(TableItem *table, const QJsonArray &cells)> readCells;
    // Once this answers true, no further text or table is read.
    std::function<bool()> stopped;
    // Runs work that only reads the records on another thread and returns
    // once it has ended, the caller's events running meanwhile.
    std::function<void(const std::function<void()> &work)> aside;
};

// Creates the items of the text, stroke, shape and table records, calls
// onItem for each and then enters it into the index under its stored uuid.
// Texts that name a parent are appended to `pending`. With `parsedTexts`,
// the texts' HTML was already read (MovableTextItem::parseHtml, one entry per
// text record, null for a record without HTML) and the items take it.
// Returns how many text and table records were left unread because `pacing`
// said to stop.
int buildVectorItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                     const QJsonArray &tables, UuidIndex &index, std::vector<PendingTitle> &pending,
                     const std::function<void(MovableImageItem *)> &onItem,
                     std::vector<std::unique_ptr<QTextDocument>> *parsedTexts = nullptr,
                     const BuildPacing &pacing = {});
// Attaches each pending title to the item or group its record names; titles
// whose parent is not in the index stay free. With composeWithParent (boards
// from before titles were stored in their own terms) the stored scale and
// rotation are taken as relative to the parent's.
void linkTitles(const std::vector<PendingTitle> &pending, const UuidIndex &index, bool composeWithParent);

// Creates the groups of the records, enters them into the index and parents
// the members the index already holds (images first, then groups). A member
// that would make a group its own ancestor stays where it was. Groups nested
// deeper than maxGroupDepth are not made: what they hold goes into their
// ancestor at that depth, in the same place on the board, and the active
// RecordNotes scope hears how many were dissolved. `afterStep`, when given,
// is called after each record read and each group made, member parented
// and frame worked out. While the records are read, before any group is
// made, `stopped` can give the groups up: then none is made, and the result
// is how many were left out (0 when all were built).
int buildGroups(const QJsonArray &groups, GroupHost *canvas, UuidIndex &index,
                const std::function<void(GroupItem *)> &onGroup, const std::function<void()> &afterStep = {},
                const std::function<bool()> &stopped = {});

} // namespace TvxCodec

class AnnotationItem;
class DrawItem;
class TableItem;

namespace TvxCodec {

// Freehand strokes and shapes. The readers never trust a record's numbers:
// non-finite values fall back to their defaults (or drop the point), and
// magnitudes are clamped, so nothing later converts a huge value to an integer.
QJsonObject strokeToJson(const DrawItem *item);
// Null when the record holds no usable point.
DrawItem *strokeFromJson(const QJsonObject &record);
QJsonObject shapeToJson(const AnnotationItem *item);
AnnotationItem *shapeFromJson(const QJsonObject &record);

QJsonObject tableToJson(const TableItem *item);
// Null when "rows" or "cols" is below 1 or the grid passes the table cap
// (TableItem::sizeWithinCap): a tiny record must not ask for millions of
// cells. Callers count such a record as dropped and say so. With the
// pacing's `readCells`, the cells are read through it (see BuildPacing);
// null, with nothing noted, when it gave the reading up. With its `aside`,
// the cells' text is measured against the cap through it.
TableItem *tableFromJson(const QJsonObject &record, const BuildPacing &pacing = {});

} // namespace TvxCodec
