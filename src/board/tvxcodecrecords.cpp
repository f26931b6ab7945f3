// Item records: writers and readers of the JSON records of board items, the
// dense stacking ranks they carry, and the building of groups from records.
#include "board/tvxcodec.h"

#include "board/recordsalvage.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"

#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QColor>
#include <QCoreApplication>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace TvxCodec {

namespace {

// The innermost living ZRankScope of this thread, or null. The scope's constructor sets it and its
// destructor puts the earlier one back; nothing is owned through this pointer.
thread_local const ZRankScope *activeScope = nullptr;

// Divides the items a ZRankScope numbers: those under this value get ranks below -100, those over
// it get ranks from 1 upwards. Items exactly at it are decided by where they stand relative to the
// groups beside them.
constexpr double kGroupZ = -100.0;
// Where a text goes when its record has no z_index: above pictures and tables, which default to 0,
// and above strokes and shapes, which default to 500000.
constexpr double kTextDefaultZ = 1000000.0;

QString uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces);
}

// An empty or missing text keeps the uuid the item already has; a text that is
// not a uuid gives the null uuid.
void readUuid(QUuid &target, const QJsonObject &record)
{
    const QString text = record.value(QLatin1String("uuid")).toString();
    if (!text.isEmpty())
        target = QUuid::fromString(text);
}

// Gives the stacking value a record stores: the item's rank while a scope that lists it is active,
// otherwise its own z value. The same item can therefore yield different records inside and
// outside a scope.
QJsonValue zIndexValue(const QGraphicsItem *item)
{
    int rank = 0;
    if (const ZRankScope *scope = ZRankScope::current(); scope && scope->rankOf(item, rank))
        return rank;
    const double z = item->zValue();
    // The range is tested before the cast because converting a double that does not fit an int is
    // undefined. A z of 7.0 is stored as the integer 7, while 2.5 or a value beyond the limit
    // stays a double.
    if (std::isfinite(z) && z == std::trunc(z) && std::fabs(z) < 2147483647.0)
        return static_cast<int>(z);
    return z;
}

// The counterpart of readCommon: each key written here is read there, so a key added to one
// belongs in the other as well.
void writeCommon(QJsonObject &record, const CommonFields &fields)
{
    record.insert(QLatin1String("x"), fields.x);
    record.insert(QLatin1String("y"), fields.y);
    record.insert(QLatin1String("scale"), fields.scale);
    record.insert(QLatin1String("rotation"), fields.rotation);
    record.insert(QLatin1String("z_index"), fields.zIndex);
    record.insert(QLatin1String("uuid"), uuidText(fields.uuid));
    record.insert(QLatin1String("opacity"), fields.opacity);
    record.insert(QLatin1String("flipped_h"), fields.flippedH);
    record.insert(QLatin1String("flipped_v"), fields.flippedV);
    // Written only when true. readCommon takes a missing key as visible, so ordinary records stay
    // shorter.
    if (fields.hidden)
        record.insert(QLatin1String("hidden"), true);
}

// Bounds on where an item from outside may go: ten times the board's extent
// for its place, twice the board for its size on the board. Within them the
// view's integer maths cannot overflow at any zoom, and every item can be
// scrolled to.
constexpr double kMaxPosition = 1.0e7;
constexpr double kMaxItemExtent = 4.0e6;
// The scale limits hold whatever the item's size: a tiny item may not be blown up beyond the upper
// one, although the extent limit alone would allow it.
constexpr double kMinItemScale = 1.0e-6;
constexpr double kMaxItemScale = 1.0e6;
// A thousand full turns. Rotations up to this are kept as stored, so 720 stays 720; boundPlacement
// folds larger ones back into a single turn.
constexpr double kMaxRotation = 360.0 * 1000.0;
constexpr double kMaxZ = 1.0e12;

// Applies the stored values as they stand, without any bounds, so the caller has to run
// finishPlacement afterwards. The two are separate because the scale limit depends on the item's
// bounding rectangle, which some readers only settle after this call. strokeFromJson, for example,
// hands over the points in between.
void readCommon(MovableImageItem *item, const QJsonObject &record, double defaultZ)
{
    item->setPos(record.value(QLatin1String("x")).toDouble(0.0), record.value(QLatin1String("y")).toDouble(0.0));
    item->setScale(record.value(QLatin1String("scale")).toDouble(1.0));
    item->setRotation(record.value(QLatin1String("rotation")).toDouble(0.0));
    item->setZValue(record.value(QLatin1String("z_index")).toDouble(defaultZ));
    readUuid(item->uuid, record);
    item->setOpacity(record.value(QLatin1String("opacity")).toDouble(1.0));
    item->flippedH = record.value(QLatin1String("flipped_h")).toBool(false);
    item->flippedV = record.value(QLatin1String("flipped_v")).toBool(false);
    item->update();
    // Acts only on true; with a missing or false key the item keeps the visibility it was created
    // with.
    if (record.value(QLatin1String("hidden")).toBool(false))
        item->setVisible(false);
}

} // namespace

// Checks place, scale, turn and z one after the other and calls a setter only where a value has to
// change. The item's content must be in before the call, since the largest allowed scale is worked
// out from boundingRect().
bool boundPlacement(QGraphicsItem *item, double defaultZ)
{
    bool changed = false;
    const auto bounded = [&changed](double value, double fallback, double limit) {
        // A value that is not finite takes the fallback, a finite one is pulled to the nearer
        // limit. NaN differs from every number, so replacing it also counts as a change.
        const double kept = std::isfinite(value) ? std::clamp(value, -limit, limit) : fallback;
        changed = changed || kept != value;
        return kept;
    };
    const QPointF pos = item->pos();
    const QPointF place(bounded(pos.x(), 0.0, kMaxPosition), bounded(pos.y(), 0.0, kMaxPosition));
    if (place != pos)
        item->setPos(place);

    // A scale no item can have (one that makes it larger than twice the
    // board, or no scale at all) is no layout to keep: the item shows at its
    // own size, so framing the board does not stretch the view over nothing.
    const double scale = item->scale();
    const QRectF bounds = item->boundingRect();
    const double side = std::max(bounds.width(), bounds.height());
    double largest = kMaxItemScale;
    // The longer side times the scale may not pass kMaxItemExtent. A side of 200 allows a scale up
    // to 20000; a side of 2 would allow 2000000 and is held to kMaxItemScale. An item without a
    // usable side keeps the general limit.
    if (std::isfinite(side) && side > 0.0)
        largest = std::clamp(kMaxItemExtent / side, kMinItemScale, kMaxItemScale);
    double kept = scale;
    // An unusable scale is reset, not moved to the nearest limit: with a largest scale of 20000, a
    // stored 50000 becomes 1. Zero and negative scales fall under the minimum and are reset too.
    // An item so big that even 1 is too much, say a side of 8000000, gets 0.5.
    if (!std::isfinite(scale) || scale < kMinItemScale || scale > largest)
        kept = std::min(1.0, largest);
    if (kept != scale) {
        changed = true;
        item->setScale(kept);
    }

    const double rotation = item->rotation();
    double turn = std::isfinite(rotation) ? rotation : 0.0;
    // Folding by whole turns keeps the item looking the same: 360090 becomes 90. The sign of the
    // turn is kept, as fmod takes it from the value.
    if (std::fabs(turn) > kMaxRotation)
        turn = std::fmod(turn, 360.0);
    if (turn != rotation) {
        changed = true;
        item->setRotation(turn);
    }
    // The helper already records the change, so the test below only decides whether the setter is
    // called.
    const double z = bounded(item->zValue(), defaultZ, kMaxZ);
    if (z != item->zValue())
        item->setZValue(z);
    return changed;
}

namespace {

// A group's stored coordinate as boundPlacement leaves it.
double boundedGroupCoordinate(double value)
{
    // Serves the groups that buildGroups dissolves. They never become items, so boundPlacement
    // cannot be run on them, yet their position still has to count as if it had been.
    return std::isfinite(value) ? std::clamp(value, -kMaxPosition, kMaxPosition) : 0.0;
}

// Holds a built item to the bounds above and says so.
void finishPlacement(QGraphicsItem *item, double defaultZ)
{
    if (boundPlacement(item, defaultZ))
        noteRecord(QCoreApplication::translate("TvxCodec", "its place, size or turn was out of range and was "
                                                           "brought back within the board."));
}

} // namespace

CommonFields commonFields(const MovableImageItem *item)
{
    CommonFields fields;
    const QPointF pos = item->pos();
    fields.x = pos.x();
    fields.y = pos.y();
    fields.scale = item->scale();
    fields.rotation = item->rotation();
    // Depends on the active ZRankScope. Putting another item below this one can change its rank,
    // and with it these fields, although the item itself was not touched.
    fields.zIndex = zIndexValue(item);
    fields.uuid = item->uuid;
    fields.opacity = item->opacity();
    fields.flippedH = item->flippedH;
    fields.flippedV = item->flippedV;
    // Qt reports an item as not visible while its parent is hidden, so such a child is recorded as
    // hidden along with its parent.
    fields.hidden = !item->isVisible();
    return fields;
}

ImageFields imageFields(const MovableImageItem *item)
{
    ImageFields fields;
    fields.common = commonFields(item);
    // The size comes from the recorded source size and not from a loaded image, so it also holds
    // for a picture whose pixels are not in memory.
    fields.width = item->tiers().sourceSize.width();
    fields.height = item->tiers().sourceSize.height();
    fields.sourcePath = item->sourcePath;
    fields.exportName = item->exportName;
    fields.greyscale = item->greyscale;
    fields.exifOrientation = item->tiers().exifOrientation;
    return fields;
}

// Leaves out "image_id" and "source_format", since both belong to the stored blob and not to the
// item: writeBackupContent adds them once the picture has been encoded and its format is known.
QJsonObject imageToJson(const ImageFields &fields)
{
    QJsonObject record;
    writeCommon(record, fields.common);
    record.insert(QLatin1String("w"), fields.width);
    record.insert(QLatin1String("h"), fields.height);
    record.insert(QLatin1String("source_path"), fields.sourcePath);
    record.insert(QLatin1String("export_name"), fields.exportName);
    record.insert(QLatin1String("greyscale"), fields.greyscale);
    if (fields.exifOrientation)
        record.insert(QLatin1String("exif_orientation"), true);
    return record;
}

QJsonObject imageToJson(const MovableImageItem *item)
{
    return imageToJson(imageFields(item));
}

// The item must already have its pixels or its size, because finishPlacement at the end measures
// it. The stored "w" and "h" are not read here.
void applyImageFields(MovableImageItem *item, const QJsonObject &record)
{
    readCommon(item, record, 0.0);
    item->sourcePath = record.value(QLatin1String("source_path")).toString();
    item->exportName = record.value(QLatin1String("export_name")).toString();
    // This flag and the orientation below are only switched on: a missing or false key leaves the
    // item as the loader made it.
    if (record.value(QLatin1String("greyscale")).toBool(false))
        item->setGreyscale(true);
    if (exifOrientationOf(record))
        item->mutableTiers().exifOrientation = true;
    finishPlacement(item, 0.0);
}

bool exifOrientationOf(const QJsonObject &record)
{
    return record.value(QLatin1String("exif_orientation")).toBool(false);
}

// An animation's record is a still picture's record with the playback added. The number that ties
// it to its stored bytes, "gif_id", is not set here; captureSaveData inserts it afterwards.
QJsonObject gifToJson(const AnimatedImageItem *item)
{
    QJsonObject record = imageToJson(item);
    const AnimatedImageItem::Playback playback = item->savedPlayback();
    record.insert(QLatin1String("current_frame"), playback.frame);
    record.insert(QLatin1String("is_playing"), playback.playing);
    return record;
}

AnimatedImageItem *gifFromJson(const QByteArray &bytes, const QJsonObject &record)
{
    auto *item = new AnimatedImageItem(bytes);
    applyImageFields(item, record);
    applyGifPlayback(item, record);
    return item;
}

void applyGifPlayback(AnimatedImageItem *item, const QJsonObject &record)
{
    const bool playing = record.value(QLatin1String("is_playing")).toBool(false);
    // Paused before the frame is set, so a running animation does not move on from the stored
    // frame. Playing is taken up again only afterwards, and a record without "is_playing" leaves
    // the animation paused.
    item->pause();
    item->setCurrentFrame(record.value(QLatin1String("current_frame")).toInt(0));
    if (playing)
        item->play();
}

// Stores the group's own look, place and frame, and lists its direct members by uuid. Members of
// nested groups appear only in the nested group's own record, and buildGroups puts the tree
// together again from these lists.
QJsonObject groupToJson(const GroupItem *group)
{
    QJsonObject record;
    record.insert(QLatin1String("uuid"), uuidText(group->uuid));
    // HexArgb puts the alpha first, so a half-transparent red is "#80ff0000". QColor::fromString
    // reads the same form back, and the transparency survives.
    record.insert(QLatin1String("bg_color"), group->backgroundColor().name(QColor::HexArgb));
    record.insert(QLatin1String("corner_radius"), group->radius());
    // pos() is relative to the parent, so for a nested group this is its place inside the outer
    // group. buildGroups relies on that when it parents groups without converting their positions.
    record.insert(QLatin1String("pos_x"), group->pos().x());
    record.insert(QLatin1String("pos_y"), group->pos().y());
    // The frame is stored as well, so that buildGroups can restore it as it was instead of working
    // it out from the members.
    const QRectF ext = group->extentsRect();
    record.insert(QLatin1String("ext_x"), ext.x());
    record.insert(QLatin1String("ext_y"), ext.y());
    record.insert(QLatin1String("ext_w"), ext.width());
    record.insert(QLatin1String("ext_h"), ext.height());
    QJsonArray members;
    const QList<QGraphicsItem *> children = group->childItems();
    for (const QGraphicsItem *child : children) {
        // This cast also accepts texts, strokes, shapes, tables and animations, as captureSaveData
        // relies on. A nested group without board items is left out because no record is written
        // for it, and its uuid would lead nowhere.
        if (const auto *image = qgraphicsitem_cast<const MovableImageItem *>(child))
            members.append(uuidText(image->uuid));
        else if (const auto *nested = qgraphicsitem_cast<const GroupItem *>(child); nested && holdsBoardItems(nested))
            members.append(uuidText(nested->uuid));
    }
    record.insert(QLatin1String("member_uuids"), members);
    return record;
}

bool holdsBoardItems(const GroupItem *group)
{
    // Walks the tree with its own stack instead of recursion, so deep nesting does not use up the
    // call stack. It ends at the first board item found; children that are neither board items nor
    // groups are passed over.
    std::vector<const QGraphicsItem *> pending{group};
    while (!pending.empty()) {
        const QGraphicsItem *next = pending.back();
        pending.pop_back();
        const QList<QGraphicsItem *> children = next->childItems();
        for (const QGraphicsItem *child : children) {
            if (qgraphicsitem_cast<const MovableImageItem *>(child))
                return true;
            if (qgraphicsitem_cast<const GroupItem *>(child))
                pending.push_back(child);
        }
    }
    return false;
}

// Without a scene the scope is empty but still becomes the active one. rankOf then finds nothing
// and the writers fall back to the raw z values, even if an outer scope knows the item.
ZRankScope::ZRankScope(const QGraphicsScene *scene)
    : ZRankScope(scene ? itemsInStackingOrder(scene) : QList<QGraphicsItem *>())
{}

// Splits the board items into those below the groups and those above, keeping the list's order
// within each part, and numbers the parts separately. The list must run from the lowest item to
// the highest, since a rank is nothing but a position in it.
ZRankScope::ZRankScope(const QList<QGraphicsItem *> &items)
    : previous(activeScope)
{
    // Position of the lowest group under each parent (null: top level).
    QHash<const QGraphicsItem *, qsizetype> firstGroupAt;
    // Only the first group under each parent is kept, because an item has to lie below all groups
    // beside it to count as lower. Groups themselves get no rank.
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (qgraphicsitem_cast<GroupItem *>(items[i])) {
            const QGraphicsItem *parent = items[i]->parentItem();
            if (!firstGroupAt.contains(parent))
                firstGroupAt.insert(parent, i);
        }
    }
    std::vector<const QGraphicsItem *> lower;
    std::vector<const QGraphicsItem *> upper;
    for (qsizetype i = 0; i < items.size(); ++i) {
        const auto *item = qgraphicsitem_cast<const MovableImageItem *>(items[i]);
        if (!item)
            continue;
        const double z = item->zValue();
        // Items with a z exactly at the groups' value are told apart by list position. With A, a
        // group and B under one parent, all at -100, A comes before the group and is lower, B
        // comes after it and is upper. Without a group beside it, such an item counts as upper.
        bool below = z < kGroupZ;
        if (!below && z == kGroupZ) {
            const auto it = firstGroupAt.constFind(item->parentItem());
            below = it != firstGroupAt.constEnd() && i < it.value();
        }
        (below ? lower : upper).push_back(item);
    }
    // The lower items fill the numbers just under -100: two of them get -102 and -101. Read back
    // as z values, they are still below kGroupZ.
    const int n = static_cast<int>(lower.size());
    ranks.reserve(static_cast<qsizetype>(lower.size() + upper.size()));
    for (int i = 0; i < n; ++i)
        ranks.insert(lower[static_cast<size_t>(i)], -100 - n + i);
    // The upper items start at 1, so three of them get 1, 2 and 3. Nothing is numbered from -100
    // to 0, which keeps both parts clear of the groups' value.
    for (size_t i = 0; i < upper.size(); ++i)
        ranks.insert(upper[i], static_cast<int>(i) + 1);
    activeScope = this;
}

ZRankScope::~ZRankScope()
{
    // Correct only when scopes end in the reverse order of their creation. If an outer scope ended
    // first, the inner one would later put back a pointer to a scope that no longer exists.
    activeScope = previous;
}

bool ZRankScope::rankOf(const QGraphicsItem *item, int &rank) const
{
    // A miss leaves rank untouched, so the caller must look at the result before using it.
    const auto it = ranks.constFind(item);
    if (it == ranks.constEnd())
        return false;
    rank = it.value();
    return true;
}

const ZRankScope *ZRankScope::current()
{
    return activeScope;
}

int buildGroups(const QJsonArray &groups, GroupHost *canvas, UuidIndex &index,
                const std::function<void(GroupItem *)> &onGroup, const std::function<void()> &afterStep,
                const std::function<bool()> &stopped)
{
    const auto givenUp = [&stopped] { return stopped && stopped(); };
    // The membership is worked out on the records before any group is made,
    // and applied once: a crafted chain of groups thousands deep must cost
    // neither a walk of the whole chain per member nor a group item per level
    // the board cannot show.
    const size_t count = size_t(groups.size());
    std::vector<QJsonObject> records(count);
    QHash<QString, int> recordOf; // a member's uuid text: the last record with it
    recordOf.reserve(qsizetype(count));
    for (size_t i = 0; i < count; ++i) {
        records[i] = groups.at(qsizetype(i)).toObject();
        const QString key = records[i].value(QLatin1String("uuid")).toString();
        // A group without a uuid is still made, but no other group can name it as a member, so it
        // stays at the top of the board.
        if (!key.isEmpty())
            recordOf.insert(key, int(i));
        if (afterStep)
            afterStep();
        // No item has been made or moved at this point, so giving up needs no clean-up and leaves
        // the index as it was. The same holds for the check after the membership lists; later
        // phases run to their end.
        if (givenUp())
            return int(count);
    }

    // Each member's group as listed; a member listed by several groups ends up
    // in the last one, and members of one group keep the order they were
    // listed in.
    constexpr int kTop = -1;
    std::vector<int> parentOf(count, kTop);
    // The number of the listing that set parentOf for the same record. It decides which link of a
    // cycle is cut and the order in which members are parented; for a group nobody lists it has no
    // meaning.
    std::vector<qsizetype> listedAt(count, 0);
    struct ItemEdge
    {
        // Which record lists the item, and the number of that listing.
        int group = kTop;
        qsizetype order = 0;
    };
    QHash<QGraphicsItem *, ItemEdge> itemParent;
    // One counter runs through all lists, for items and groups alike, so the numbers are unique
    // and the two kinds can later be sorted together.
    qsizetype order = 0;
    for (size_t g = 0; g < count; ++g) {
        const QJsonArray members = records[g].value(QLatin1String("member_uuids")).toArray();
        for (const QJsonValue &member : members) {
            const QString key = member.toString();
            if (key.isEmpty())
                continue;
            // Items are looked up before groups, so a uuid text held by both names the item.
            if (QGraphicsItem *item = index.images.value(key, nullptr)) {
                // insert replaces an earlier entry: an item listed by records 0 and 2 ends up in
                // 2, with the number of that later listing.
                itemParent.insert(item, {int(g), order++});
                continue;
            }
            const auto child = recordOf.constFind(key);
            if (child == recordOf.constEnd())
                continue;
            parentOf[size_t(child.value())] = int(g);
            listedAt[size_t(child.value())] = order++;
        }
        if (afterStep)
            afterStep();
        if (givenUp())
            return int(count);
    }

    // A crafted list can make a group its own ancestor: in each such cycle
    // the listing made last is refused, and that member stays at the top.
    {
        // Each record has at most one parent, so following parents from any start gives a single
        // path. Marking the path tells two cases apart: meeting a 1 means the path has run into
        // itself, meeting a 2 means it has joined one already checked.
        std::vector<char> state(count, 0); // 0 not seen, 1 on the walk, 2 done
        std::vector<int> walk;
        for (size_t start = 0; start < count; ++start) {
            walk.clear();
            int g = int(start);
            while (g != kTop && state[size_t(g)] == 0) {
                state[size_t(g)] = 1;
                walk.push_back(g);
                g = parentOf[size_t(g)];
            }
            if (g != kTop && state[size_t(g)] == 1) {
                // The cycle begins where the walk was met again; records before that point only
                // lead into it and keep their parent. Say 0 lies in 1, 1 in 2 and 2 in 0, listed
                // as numbers 5, 3 and 4: the link of 0 is the newest, so 0 goes to the top and 2
                // and 1 stay nested below it. A group listing itself is a cycle of one.
                const auto from = std::find(walk.begin(), walk.end(), g);
                const auto last = std::max_element(
                    from, walk.end(), [&listedAt](int a, int b) { return listedAt[size_t(a)] < listedAt[size_t(b)]; });
                parentOf[size_t(*last)] = kTop;
            }
            // Marked as done, so later walks stop here and each record is walked only once,
            // however long the chain is.
            for (const int visited : walk)
                state[size_t(visited)] = 2;
        }
    }

    // Nesting levels, 1 at the top of the board.
    std::vector<int> depthOf(count, 0);
    {
        std::vector<int> chain;
        for (size_t start = 0; start < count; ++start) {
            chain.clear();
            int g = int(start);
            // Climbs until the top or a record with a known level. The loop ends only because the
            // cycles were cut above.
            while (g != kTop && depthOf[size_t(g)] == 0) {
                chain.push_back(g);
                g = parentOf[size_t(g)];
            }
            // Levels are handed out from the outermost record back to the start. For 2 inside 1
            // inside 0, the chain is 2, 1, 0 and the levels become 1 for 0, 2 for 1 and 3 for 2.
            int depth = g == kTop ? 0 : depthOf[size_t(g)];
            for (auto it = chain.rbegin(); it != chain.rend(); ++it)
                depthOf[size_t(*it)] = ++depth;
        }
    }

    // Nesting deeper than a board may hold is flattened: a group below the
    // deepest level is dissolved, and what it held goes into its ancestor at
    // that level, where it stays on the board where it was.
    std::vector<int> hostOf(count, kTop);
    // For a dissolved group, the offset from its own coordinates to those of its host. Like
    // hostOf, it is filled in only for dissolved groups.
    std::vector<QPointF> shiftOf(count);
    int dissolved = 0;
    for (size_t g = 0; g < count; ++g) {
        if (depthOf[g] > maxGroupDepth)
            ++dissolved;
    }
    if (dissolved > 0) {
        // Parents before members, so a dissolved group's parent is settled.
        std::vector<int> byDepth;
        for (size_t g = 0; g < count; ++g) {
            if (depthOf[g] > maxGroupDepth)
                byDepth.push_back(int(g));
        }
        std::stable_sort(byDepth.begin(), byDepth.end(),
                         [&depthOf](int a, int b) { return depthOf[size_t(a)] < depthOf[size_t(b)]; });
        for (const int g : byDepth) {
            // A real index, not kTop: a group this deep has a parent by definition.
            const int parent = parentOf[size_t(g)];
            const QJsonObject &record = records[size_t(g)];
            const QPointF own(boundedGroupCoordinate(record.value(QLatin1String("pos_x")).toDouble(0.0)),
                              boundedGroupCoordinate(record.value(QLatin1String("pos_y")).toDouble(0.0)));
            // Group records hold no scale or turn, so the offsets simply add up. A group at level
            // 33 placed at (10, 0) has its level 32 parent as host and the shift (10, 0); a group
            // inside it placed at (5, 5) takes over that host and gets the shift (15, 5).
            if (depthOf[size_t(parent)] > maxGroupDepth) {
                hostOf[size_t(g)] = hostOf[size_t(parent)];
                shiftOf[size_t(g)] = shiftOf[size_t(parent)] + own;
            } else {
                hostOf[size_t(g)] = parent;
                shiftOf[size_t(g)] = own;
            }
        }
        if (RecordNotes *notes = RecordNotes::current()) {
            RecordNote note;
            note.reason = QCoreApplication::translate("TvxCodec",
                                                      "%n group(s) nested more than %1 deep were dissolved; what "
                                                      "they held is in the group at that depth.",
                                                      nullptr, dissolved)
                              .arg(maxGroupDepth);
            notes->add(note);
        }
    }

    // The groups the board keeps, in record order.
    std::vector<GroupItem *> built(count, nullptr);
    for (size_t g = 0; g < count; ++g) {
        if (depthOf[g] > maxGroupDepth)
            continue;
        const QJsonObject &record = records[g];
        // Made without a parent; the nesting is applied further down, once all groups exist.
        // Dissolved records leave a null in built, which the later passes test for.
        auto *group = new GroupItem(canvas, nullptr);
        readUuid(group->uuid, record);
        const QColor bg = QColor::fromString(record.value(QLatin1String("bg_color")).toString());
        if (bg.isValid())
            group->setBgColor(bg);
        // Set before finishPlacement, so that a note about an out-of-range place is made for this
        // record.
        if (RecordNotes *notes = RecordNotes::current())
            notes->setRecord(QStringLiteral("groups"), int(g));
        const double radius = record.value(QLatin1String("corner_radius")).toDouble(30.0);
        group->setCornerRadius(std::isfinite(radius) ? std::clamp(radius, 0.0, kMaxItemExtent) : 30.0);
        group->setPos(record.value(QLatin1String("pos_x")).toDouble(0.0),
                      record.value(QLatin1String("pos_y")).toDouble(0.0));
        // Group records carry no z value, so the one the group was created with serves as its own
        // fallback.
        finishPlacement(group, group->zValue());
        // The callback sees a bare group: its members, its parent and its frame all come later.
        if (onGroup)
            onGroup(group);
        const QString key = record.value(QLatin1String("uuid")).toString();
        if (!key.isEmpty())
            index.groups.insert(key, group);
        built[g] = group;
        if (afterStep)
            afterStep();
    }

    // Parents before their members, so each member moves without a subtree
    // below it.
    struct Move
    {
        QGraphicsItem *child;
        GroupItem *parent;
        int depth;
        qsizetype order;
    };
    std::vector<Move> moves;
    moves.reserve(count + size_t(itemParent.size()));
    for (size_t g = 0; g < count; ++g) {
        const int parent = parentOf[g];
        // The parent of a group that was kept is one level higher and was therefore kept too, so
        // its entry in built is not null.
        if (built[g] && parent != kTop)
            moves.push_back({built[g], built[size_t(parent)], depthOf[size_t(parent)], listedAt[g]});
    }
    for (auto it = itemParent.constBegin(); it != itemParent.constEnd(); ++it) {
        int group = it->group;
        if (depthOf[size_t(group)] > maxGroupDepth) {
            // Members are stored in their group's coordinates; in the host
            // they keep their place on the board.
            QGraphicsItem *item = it.key();
            // The position was relative to the dissolved group and becomes relative to the host:
            // (2, 3) with a shift of (15, 5) turns into (17, 8).
            const QPointF moved = item->pos() + shiftOf[size_t(group)];
            item->setPos(std::clamp(moved.x(), -kMaxPosition, kMaxPosition),
                         std::clamp(moved.y(), -kMaxPosition, kMaxPosition));
            // The host lies exactly at maxGroupDepth, so it was built and can take the item.
            group = hostOf[size_t(group)];
        }
        moves.push_back({it.key(), built[size_t(group)], depthOf[size_t(group)], it->order});
    }
    // The hash gives its entries in no fixed order, so the listing number restores the order of
    // the records. This matters for what is seen: Qt stacks siblings of equal z in the order they
    // were added to their parent. The numbers are unique, so a plain sort gives the same result on
    // each run.
    std::sort(moves.begin(), moves.end(),
              [](const Move &a, const Move &b) { return a.depth != b.depth ? a.depth < b.depth : a.order < b.order; });
    // setParentItem keeps the member's stored position as its position
    // inside the group, which is how members are written.
    for (const Move &move : moves) {
        move.child->setParentItem(move.parent);
        if (afterStep)
            afterStep();
    }

    // Frames from the innermost groups outwards, each computed once from
    // members whose own frames are already final.
    std::vector<size_t> framing;
    framing.reserve(count);
    for (size_t g = 0; g < count; ++g) {
        if (built[g])
            framing.push_back(g);
    }
    // Deepest first, the reverse of the parenting, because a frame worked out from members needs
    // the frames of nested groups.
    std::stable_sort(framing.begin(), framing.end(),
                     [&depthOf](size_t a, size_t b) { return depthOf[a] > depthOf[b]; });
    for (const size_t g : framing) {
        GroupItem *group = built[g];
        const QJsonObject &record = records[g];
        // The width key alone tells whether a frame was stored; the other three read as 0 when
        // they are missing.
        if (record.contains(QLatin1String("ext_w"))) {
            // A frame beyond the bounds is one no group can have: the frame
            // is worked out from the members instead.
            const QRectF extents(
                record.value(QLatin1String("ext_x")).toDouble(0.0), record.value(QLatin1String("ext_y")).toDouble(0.0),
                record.value(QLatin1String("ext_w")).toDouble(0.0), record.value(QLatin1String("ext_h")).toDouble(0.0));
            // Comparisons with NaN are false, so a frame holding one fails here without a check of
            // its own. A width or height of zero passes, a negative one does not.
            const bool usable = std::fabs(extents.x()) <= kMaxPosition && std::fabs(extents.y()) <= kMaxPosition
                                && extents.width() >= 0.0 && extents.width() <= kMaxItemExtent
                                && extents.height() >= 0.0 && extents.height() <= kMaxItemExtent;
            if (usable)
                group->setExtents(extents);
            else
                group->refreshBounds();
        } else {
            group->refreshBounds();
        }
        if (afterStep)
            afterStep();
    }
    // Dissolved groups are not counted as left out: what they held is on the board, and the note
    // above tells of them.
    return 0;
}

// ---- text records and companion titles ------------------------------------

QJsonObject textToJson(const MovableTextItem *item)
{
    QJsonObject record;
    writeCommon(record, commonFields(item));
    record.insert(QLatin1String("html"), item->html());
    // Stored beside the HTML as a fallback: textFromJson reads it only when "html" is empty or
    // missing.
    record.insert(QLatin1String("text"), item->plainText());
    if (!item->sourcePath.isEmpty())
        record.insert(QLatin1String("source_path"), item->sourcePath);
    // A text names at most one parent, and an item comes before a group. linkTitles looks the uuid
    // up in the same order.
    if (const MovableImageItem *image = item->parentImage())
        record.insert(QLatin1String("parent_uuid"), uuidText(image->uuid));
    else if (const GroupItem *group = item->parentGroup())
        record.insert(QLatin1String("parent_uuid"), uuidText(group->uuid));
    record.insert(QLatin1String("title_alignment"), item->titleAlignment());
    if (item->isUserPositioned())
        record.insert(QLatin1String("user_positioned"), true);
    record.insert(QLatin1String("wrap_enabled"), item->isWrapEnabled());
    record.insert(QLatin1String("wrap_width"), item->wrapWidth());
    record.insert(QLatin1String("links_enabled"), item->linksEnabled());
    if (item->bgColorOverride().isValid())
        record.insert(QLatin1String("bg_color"), item->bgColorOverride().name(QColor::HexArgb));
    return record;
}

MovableTextItem *textFromJson(const QJsonObject &record)
{
    return textFromJson(record, std::unique_ptr<QTextDocument>());
}

// Content goes in first and the bounds come last, because the size that limits the scale depends
// on the text and its wrapping. The parent is not set here: the record's "parent_uuid" is left to
// buildVectorItems and linkTitles.
MovableTextItem *textFromJson(const QJsonObject &record, std::unique_ptr<QTextDocument> parsedHtml)
{
    auto *item = new MovableTextItem(QString());
    const QString html = record.value(QLatin1String("html")).toString();
    // The parsed document is used only when the record really has HTML; otherwise it is dropped
    // and the plain text is taken.
    if (!html.isEmpty() && parsedHtml)
        item->setParsedHtml(std::move(parsedHtml));
    else if (!html.isEmpty())
        item->setHtmlFromOutside(html);
    else
        item->setTextFromOutside(record.value(QLatin1String("text")).toString());
    readCommon(item, record, kTextDefaultZ);
    item->sourcePath = record.value(QLatin1String("source_path")).toString();
    item->setTitleAlignment(record.value(QLatin1String("title_alignment")).toString(QStringLiteral("center")));
    item->setUserPositioned(record.value(QLatin1String("user_positioned")).toBool(false));
    const double wrapWidth = record.value(QLatin1String("wrap_width")).toDouble(0.0);
    // A width of zero, a negative one or one that is not finite is passed over, and the item keeps
    // the width it started with. The width is set before wrapping is switched on.
    if (wrapWidth > 0.0 && std::isfinite(wrapWidth))
        item->setWrapWidth(wrapWidth);
    if (record.value(QLatin1String("wrap_enabled")).toBool(false))
        item->setWrapEnabled(true);
    // Missing means enabled here, unlike the flags above, where a missing key means off.
    item->setLinksEnabled(record.value(QLatin1String("links_enabled")).toBool(true));
    const QColor bg = QColor::fromString(record.value(QLatin1String("bg_color")).toString());
    if (bg.isValid())
        item->setBgColorOverride(bg);
    finishPlacement(item, kTextDefaultZ);
    return item;
}

// Reads texts, strokes, shapes and tables in that order. Only texts and tables ask whether to
// stop; strokes and shapes are still read after a stop, so the result counts none of them.
int buildVectorItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                     const QJsonArray &tables, UuidIndex &index, std::vector<PendingTitle> &pending,
                     const std::function<void(MovableImageItem *)> &onItem,
                     std::vector<std::unique_ptr<QTextDocument>> *parsedTexts, const BuildPacing &pacing)
{
    RecordNotes *notes = RecordNotes::current();
    bool first = true;
    // Starts each record. The callback for the record before it is made here and not at the end of
    // the loop body, so records that gave no item are covered too. For three records it runs twice
    // here and once after the last loop.
    const auto reading = [notes, &pacing, &first](const char *kind, qsizetype i) {
        if (pacing.afterRecord && !first)
            pacing.afterRecord();
        first = false;
        if (notes)
            notes->setRecord(QLatin1String(kind), int(i));
    };
    const auto stopped = [&pacing] { return pacing.stopped && pacing.stopped(); };
    int unread = 0;
    for (qsizetype i = 0; i < texts.size(); ++i) {
        if (stopped()) {
            // The text at i has not been read yet and is counted too: a stop at index 4 of 10
            // leaves 6.
            unread += int(texts.size() - i);
            break;
        }
        reading("texts", i);
        const QJsonObject record = texts.at(i).toObject();
        std::unique_ptr<QTextDocument> parsed;
        // The list may be shorter than the texts or hold nulls; textFromJson then reads the HTML
        // from the record itself.
        if (parsedTexts && size_t(i) < parsedTexts->size())
            parsed = std::move((*parsedTexts)[size_t(i)]);
        MovableTextItem *item = textFromJson(record, std::move(parsed));
        const QString parentUuid = record.value(QLatin1String("parent_uuid")).toString();
        // The parent may be an item or a group that does not exist yet, so the title only waits
        // here. Until linkTitles runs it is a free text like any other.
        if (!parentUuid.isEmpty()) {
            pending.push_back({item, parentUuid, record.value(QLatin1String("scale")).toDouble(1.0),
                               record.value(QLatin1String("rotation")).toDouble(0.0)});
        }
        if (onItem)
            onItem(item);
        const QString uuid = record.value(QLatin1String("uuid")).toString();
        if (!uuid.isEmpty())
            index.images.insert(uuid, item);
    }
    const auto enter = [&](MovableImageItem *item, const QJsonObject &record) {
        if (onItem)
            onItem(item);
        const QString uuid = record.value(QLatin1String("uuid")).toString();
        if (!uuid.isEmpty())
            index.images.insert(uuid, item);
    };
    for (qsizetype i = 0; i < strokes.size(); ++i) {
        reading("strokes", i);
        const QJsonObject record = strokes.at(i).toObject();
        if (DrawItem *item = strokeFromJson(record))
            enter(item, record);
        else
            noteRecord(QCoreApplication::translate("TvxCodec", "has no point that can be drawn - skipped."), true);
    }
    for (qsizetype i = 0; i < shapes.size(); ++i) {
        reading("shapes", i);
        const QJsonObject record = shapes.at(i).toObject();
        // shapeFromJson returns an item for any record, so no check is needed, unlike for strokes
        // and tables.
        enter(shapeFromJson(record), record);
    }
    // A table over the cap gives no item; the reader says why.
    for (qsizetype i = 0; i < tables.size(); ++i) {
        if (stopped()) {
            unread += int(tables.size() - i);
            break;
        }
        reading("tables", i);
        const QJsonObject record = tables.at(i).toObject();
        // No item can mean two things. A refused table has already been noted by the reader and
        // does not count; one given up because of a stop is counted as unread.
        if (TableItem *item = tableFromJson(record, pacing))
            enter(item, record);
        else if (stopped())
            ++unread;
    }
    // Makes the call still owed for the last record read. Without any record, first is still true
    // and nothing is called.
    if (pacing.afterRecord && !first)
        pacing.afterRecord();
    return unread;
}

void linkTitles(const std::vector<PendingTitle> &pending, const UuidIndex &index, bool composeWithParent)
{
    // Needs the finished index: items from the readers and groups from buildGroups. A title looked
    // up earlier would stay free although its parent is on its way.
    for (const PendingTitle &entry : pending) {
        if (MovableImageItem *parent = index.images.value(entry.parentUuid, nullptr)) {
            // A record naming itself as its parent stays a free text.
            if (parent == entry.title)
                continue;
            // With a parent at scale 2 and 30 degrees, a stored 0.5 and 15 give the title scale 1
            // and 45 degrees.
            if (composeWithParent) {
                entry.title->setScale(parent->scale() * entry.scale);
                entry.title->setRotation(parent->rotation() + entry.rotation);
            }
            entry.title->setTitleParent(parent);
        } else if (GroupItem *group = index.groups.value(entry.parentUuid, nullptr)) {
            // Nothing is composed for a group, whose records hold neither scale nor turn.
            entry.title->setParentGroup(group);
        }
    }
}

// ---- table records ------------------------------------------------------------

QJsonObject tableToJson(const TableItem *item)
{
    // Rows are the outer level of "cells", so cells[r][c] is the HTML of one cell. Widths go by
    // column and floors by row, each in index order, which is how tableFromJson matches them up
    // again.
    QJsonObject record;
    writeCommon(record, commonFields(item));
    const int rows = item->rowCount();
    const int cols = item->columnCount();
    record.insert(QLatin1String("rows"), rows);
    record.insert(QLatin1String("cols"), cols);
    QJsonArray widths;
    for (int c = 0; c < cols; ++c)
        widths.append(item->columnWidth(c));
    record.insert(QLatin1String("column_widths"), widths);
    QJsonArray floors;
    for (int r = 0; r < rows; ++r)
        floors.append(item->manualRowFloor(r));
    record.insert(QLatin1String("manual_row_floors"), floors);
    QJsonArray cells;
    for (int r = 0; r < rows; ++r) {
        QJsonArray row;
        for (int c = 0; c < cols; ++c)
            row.append(item->cellHtml(r, c));
        cells.append(row);
    }
    record.insert(QLatin1String("cells"), cells);
    return record;
}

// All checks that can refuse a table run before the item is made, from the cheapest to the
// dearest: the counts, the cap on the grid, then the text of the cells. A null result comes with a
// note when the table was refused and without one when the reading was given up.
TableItem *tableFromJson(const QJsonObject &record, const BuildPacing &pacing)
{
    // Read as numbers, so a huge or fractional count is judged as it stands.
    const double rowsValue = record.value(QLatin1String("rows")).toDouble(0);
    const double colsValue = record.value(QLatin1String("cols")).toDouble(0);
    // Written as a negated comparison so that NaN is refused as well. A fractional count below 1,
    // such as 0.5, is no row either.
    if (!(rowsValue >= 1) || !(colsValue >= 1)) {
        noteRecord(QCoreApplication::translate("TvxCodec", "has no rows or no columns - skipped."), true);
        return nullptr;
    }
    // The single limits are tested on the doubles first; only numbers known to fit reach the
    // conversion to int. A count of 3.7 that passes is cut to 3.
    if (rowsValue > TableItem::kMaxRows || colsValue > TableItem::kMaxColumns
        || !TableItem::sizeWithinCap(int(rowsValue), int(colsValue))) {
        noteRecord(QCoreApplication::translate("TvxCodec", "has %1 \u00d7 %2 cells, more than a table may hold - "
                                                           "skipped.")
                       .arg(QLocale().toString(rowsValue, 'f', 0), QLocale().toString(colsValue, 'f', 0)),
                   true);
        return nullptr;
    }
    const int rows = int(rowsValue);
    const int cols = int(colsValue);
    const QJsonArray cells = record.value(QLatin1String("cells")).toArray();
    // Counting the text of a table at the cap takes a while (a hundred
    // thousand cells): where the caller keeps answering, off its thread.
    bool withinCap = false;
    // The cells are held by value and the result by reference. The reference stays valid because
    // aside returns only once the work has ended.
    const std::function<void()> count = [cells, &withinCap] { withinCap = TableItem::storedContentWithinCap(cells); };
    if (pacing.aside)
        pacing.aside(count);
    else
        count();
    // A cancel that came while the text was counted leaves the table out
    // here: the reading of its cells only asks after a cancel when it waits
    // for rows or ends a slice, and cells read faster than they are laid out
    // would put the table on the board after the cancel.
    if (pacing.stopped && pacing.stopped())
        return nullptr;
    if (!withinCap) {
        noteRecord(QCoreApplication::translate("TvxCodec", "its cells hold more text than a table may hold - skipped."),
                   true);
        return nullptr;
    }
    auto *item = new TableItem(rows, cols);
    // Sizes past any real table are held to one, so a crafted record cannot
    // make a box the scene and the raster cannot handle.
    constexpr double kLargestSize = 1e6;
    const QJsonArray widths = record.value(QLatin1String("column_widths")).toArray();
    bool clamped = false;
    std::vector<double> columnWidths;
    // Ends at the shorter of the two: surplus widths are ignored, and for columns without a stored
    // width nothing is passed on.
    for (int c = 0; c < cols && c < widths.size(); ++c) {
        const QJsonValue width = widths.at(c);
        double value = width.isDouble() ? width.toDouble() : TableItem::kDefaultColWidth;
        // Too large a width is held to the limit, while a negative one says nothing useful and
        // gives the default: 2000000 becomes 1000000, -5 becomes kDefaultColWidth. Both are noted;
        // an entry that is not a number takes the default without a note.
        if (!std::isfinite(value) || value < 0.0 || value > kLargestSize) {
            value = std::isfinite(value) && value > kLargestSize ? kLargestSize : TableItem::kDefaultColWidth;
            clamped = true;
        }
        columnWidths.push_back(value);
    }
    const QJsonArray floors = record.value(QLatin1String("manual_row_floors")).toArray();
    std::vector<double> rowFloors;
    for (int r = 0; r < rows && r < floors.size(); ++r) {
        const double floor = floors.at(r).toDouble(0);
        if (floor > kLargestSize)
            clamped = true;
        // Zero stands for a row without a floor of its own, and negative or non-finite values are
        // read as that.
        rowFloors.push_back(floor > 0 && std::isfinite(floor) ? std::min(floor, kLargestSize) : 0.0);
    }
    item->setStoredSizes(columnWidths, rowFloors);
    if (!pacing.readCells) {
        item->storeCellsHtml(cells);
    } else if (!pacing.readCells(item, cells)) {
        // The item has not been handed to anyone yet, so it has to be deleted here.
        delete item;
        return nullptr;
    }
    if (clamped)
        noteRecord(QCoreApplication::translate("TvxCodec", "a column width or row height out of range was reset."));
    // Placed only after sizes and cells are in, so the bounds below are checked against the
    // finished table.
    readCommon(item, record, 0.0);
    finishPlacement(item, 0.0);
    return item;
}

} // namespace TvxCodec

// ---------------------------------------------------------------------------
// Freehand strokes and shapes.
// ---------------------------------------------------------------------------

namespace TvxCodec {

namespace {

// For strokes and shapes without a stored z_index: above pictures and tables, below texts.
constexpr double kVectorDefaultZ = 500000.0;
// Bounds on what a record may ask for: far beyond any board, small enough
// that sizes worked out from them stay finite and fit integers when scaled.
constexpr double kMaxCoordinate = 1.0e9;
constexpr double kMaxWidth = 1.0e6;

// A finite number from the record, clamped into [low, high]; the fallback
// when the key is missing or its value is not a finite number.
double boundedNumber(const QJsonObject &record, const char *key, double fallback, double low, double high)
{
    const QJsonValue value = record.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number))
        return fallback;
    return std::clamp(number, low, high);
}

// An [x, y] pair of finite numbers, clamped; false for anything else.
bool boundedPoint(const QJsonValue &value, QPointF &point)
{
    const QJsonArray pair = value.toArray();
    if (pair.size() != 2 || !pair.at(0).isDouble() || !pair.at(1).isDouble())
        return false;
    const double x = pair.at(0).toDouble();
    const double y = pair.at(1).toDouble();
    if (!std::isfinite(x) || !std::isfinite(y))
        return false;
    // A finite but far-off point is moved to the limit and kept: 5000000000 becomes 1000000000.
    // When false is returned, point has not been written to.
    point = QPointF(std::clamp(x, -kMaxCoordinate, kMaxCoordinate), std::clamp(y, -kMaxCoordinate, kMaxCoordinate));
    return true;
}

QJsonArray pointJson(const QPointF &point)
{
    return QJsonArray{point.x(), point.y()};
}

// Used for numbers that stand for a choice, such as a pen style. One out of range therefore gives
// the fallback and not the nearest limit, which would be just another arbitrary choice. The test
// precedes the conversion, since an oversized double has no defined int value; fractions are cut,
// so 2.9 reads as 2.
int integerOr(const QJsonObject &record, const char *key, int fallback)
{
    const QJsonValue value = record.value(QLatin1String(key));
    if (!value.isDouble())
        return fallback;
    const double number = value.toDouble();
    if (!std::isfinite(number) || number < -2147483648.0 || number > 2147483647.0)
        return fallback;
    return int(number);
}

// Only the styles Qt names: any other number cast to the enum is undefined.
// A custom dash needs a pattern that records do not hold, so it reads as a
// solid line.
Qt::PenStyle penStyleOf(int value)
{
    switch (value) {
    case Qt::NoPen:
    case Qt::SolidLine:
    case Qt::DashLine:
    case Qt::DotLine:
    case Qt::DashDotLine:
    case Qt::DashDotDotLine:
        return Qt::PenStyle(value);
    default:
        return Qt::SolidLine;
    }
}

// Follows the rule of penStyleOf: an unknown number becomes the round cap, which is also what
// strokeFromJson assumes when the key is missing.
Qt::PenCapStyle capStyleOf(int value)
{
    switch (value) {
    case Qt::FlatCap:
    case Qt::SquareCap:
    case Qt::RoundCap:
        return Qt::PenCapStyle(value);
    default:
        return Qt::RoundCap;
    }
}

// A shape's own geometry held to what an item on the board may span.
double shapeNumber(double value, double limit, bool &clamped)
{
    // The value must be finite, which the callers see to beforehand. The flag is only ever set and
    // never cleared, so one flag can gather the outcome of several calls.
    const double kept = std::clamp(value, -limit, limit);
    clamped = clamped || kept != value;
    return kept;
}

} // namespace

QJsonObject strokeToJson(const DrawItem *item)
{
    QJsonObject record;
    writeCommon(record, commonFields(item));
    record.insert(QLatin1String("stroke_width"), item->strokeWidth());
    record.insert(QLatin1String("color"), item->strokeColor().name(QColor::HexArgb));
    record.insert(QLatin1String("pen_style"), int(item->penStyle()));
    record.insert(QLatin1String("cap_style"), int(item->capStyle()));
    QJsonArray points;
    for (const QPointF &point : item->points())
        points.append(pointJson(point));
    record.insert(QLatin1String("points"), points);
    return record;
}

DrawItem *strokeFromJson(const QJsonObject &record)
{
    std::vector<QPointF> points;
    const QJsonArray stored = record.value(QLatin1String("points")).toArray();
    points.reserve(size_t(stored.size()));
    for (const QJsonValue &value : stored) {
        QPointF point;
        // A bad point is left out and its neighbours become adjacent; the rest of the stroke is
        // kept.
        if (boundedPoint(value, point))
            points.push_back(point);
    }
    // Tested before the item is made, so there is nothing to delete on this way out.
    if (points.empty())
        return nullptr;
    const double width = boundedNumber(record, "stroke_width", 2.0, 0.0, kMaxWidth);
    const QColor color = QColor::fromString(record.value(QLatin1String("color")).toString(QStringLiteral("#ff000000")));
    const Qt::PenStyle pen = penStyleOf(integerOr(record, "pen_style", int(Qt::SolidLine)));
    const Qt::PenCapStyle cap = capStyleOf(integerOr(record, "cap_style", int(Qt::RoundCap)));
    auto *item = new DrawItem(width, color, pen, cap);
    readCommon(item, record, kVectorDefaultZ);
    // The points give the item its extent, so they have to be in before finishPlacement measures
    // it.
    item->finalize(std::move(points));
    finishPlacement(item, kVectorDefaultZ);
    return item;
}

QJsonObject shapeToJson(const AnnotationItem *item)
{
    QJsonObject record;
    writeCommon(record, commonFields(item));
    record.insert(QLatin1String("schema"), 2);
    record.insert(QLatin1String("type"), int(item->shapeType()));
    const QRectF rect = item->localRect();
    record.insert(QLatin1String("rect"), QJsonArray{rect.x(), rect.y(), rect.width(), rect.height()});
    record.insert(QLatin1String("p1"), pointJson(item->startPoint()));
    record.insert(QLatin1String("p2"), pointJson(item->endPoint()));
    record.insert(QLatin1String("corner_radius"), item->cornerRadius());
    record.insert(QLatin1String("stroke_enabled"), item->strokeEnabled());
    record.insert(QLatin1String("stroke_color"), item->strokeColor().name(QColor::HexArgb));
    record.insert(QLatin1String("stroke_width"), item->strokeWidth());
    record.insert(QLatin1String("fill_enabled"), item->fillEnabled());
    record.insert(QLatin1String("fill_color"), item->fillColor().name(QColor::HexArgb));
    record.insert(QLatin1String("arrow_start"), int(item->arrowStart()));
    record.insert(QLatin1String("arrow_end"), int(item->arrowEnd()));
    record.insert(QLatin1String("arrow_roundness"), item->arrowRoundness());
    return record;
}

// Each part of the record is judged on its own: an unusable rectangle or pair of endpoints leaves
// what the item was created with, and the rest is still read. That is why no record is refused.
AnnotationItem *shapeFromJson(const QJsonObject &record)
{
    auto *item = new AnnotationItem(AnnotationItem::shapeTypeFromInt(integerOr(record, "type", 0)));
    readCommon(item, record, kVectorDefaultZ);
    // A shape spans at most what any item on the board may: a crafted
    // rectangle or arrow of any size is cut to that, and said so.
    bool clamped = false;
    const QJsonArray rect = record.value(QLatin1String("rect")).toArray();
    if (rect.size() == 4) {
        double values[4];
        bool usable = true;
        for (int i = 0; i < 4; ++i) {
            // NaN as the default marks entries that are not numbers, so [0, 0, "a", 10] fails as a
            // whole instead of being read with a width of 0.
            values[i] = rect.at(i).toDouble(std::nan(""));
            usable = usable && std::isfinite(values[i]);
        }
        if (usable) {
            item->setLocalRect(QRectF(
                shapeNumber(values[0], kMaxPosition, clamped), shapeNumber(values[1], kMaxPosition, clamped),
                shapeNumber(values[2], kMaxItemExtent, clamped), shapeNumber(values[3], kMaxItemExtent, clamped)));
        }
    }
    QPointF start;
    QPointF end;
    // Both points have to be readable; a single good one is not combined with a made-up other end.
    if (boundedPoint(record.value(QLatin1String("p1")), start)
        && boundedPoint(record.value(QLatin1String("p2")), end)) {
        const auto within = [&clamped](QPointF point) {
            // Half the extent on either side of the origin: ends at -2000000 and 2000000 are
            // 4000000 apart, which is the most an item may span in one direction.
            return QPointF(shapeNumber(point.x(), kMaxItemExtent / 2, clamped),
                           shapeNumber(point.y(), kMaxItemExtent / 2, clamped));
        };
        item->setEndpoints(within(start), within(end));
    }
    // Two steps with different effects: the first gives 0 for a missing or negative radius without
    // a word, the second cuts an oversized one and sets the flag, so that it is noted.
    const double radius = boundedNumber(record, "corner_radius", 0.0, 0.0, kMaxCoordinate);
    item->setCornerRadius(shapeNumber(radius, kMaxItemExtent, clamped));
    // Stands after the rectangle, the endpoints and the radius because all three feed the flag,
    // and one note covers them together.
    if (clamped)
        noteRecord(QCoreApplication::translate("TvxCodec", "its size was larger than the board and was cut down."));
    item->setStrokeEnabled(record.value(QLatin1String("stroke_enabled")).toBool(true));
    item->setStrokeColor(
        QColor::fromString(record.value(QLatin1String("stroke_color")).toString(QStringLiteral("#FFFFFFFF"))));
    item->setStrokeWidth(boundedNumber(record, "stroke_width", 2.0, 0.0, kMaxWidth));
    item->setFillEnabled(record.value(QLatin1String("fill_enabled")).toBool(true));
    item->setFillColor(
        QColor::fromString(record.value(QLatin1String("fill_color")).toString(QStringLiteral("#A0808080"))));
    item->setArrowStart(AnnotationItem::arrowheadFromInt(integerOr(record, "arrow_start", 0)));
    item->setArrowEnd(AnnotationItem::arrowheadFromInt(integerOr(record, "arrow_end", 0)));
    item->setArrowRoundness(boundedNumber(record, "arrow_roundness", 0.0, 0.0, 1.0));
    // Comes last, once everything that shapes the item is set, because the allowed scale is taken
    // from its bounding rectangle.
    finishPlacement(item, kVectorDefaultZ);
    return item;
}

} // namespace TvxCodec
