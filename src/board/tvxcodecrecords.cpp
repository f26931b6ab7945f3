// Item records: writers and readers of the JSON records of board items, the
// dense stacking ranks they carry, and the building of groups from records.
#include "board/tvxcodec.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"

#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "items/stackingorder.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QColor>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>

namespace TvxCodec {

namespace {

thread_local const ZRankScope *activeScope = nullptr;

constexpr double kGroupZ = -100.0;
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

QJsonValue zIndexValue(const QGraphicsItem *item)
{
    int rank = 0;
    if (const ZRankScope *scope = ZRankScope::current(); scope && scope->rankOf(item, rank))
        return rank;
    const double z = item->zValue();
    if (std::isfinite(z) && z == std::trunc(z) && std::fabs(z) < 2147483647.0)
        return static_cast<int>(z);
    return z;
}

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
    if (fields.hidden)
        record.insert(QLatin1String("hidden"), true);
}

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
    if (record.value(QLatin1String("hidden")).toBool(false))
        item->setVisible(false);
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
    fields.zIndex = zIndexValue(item);
    fields.uuid = item->uuid;
    fields.opacity = item->opacity();
    fields.flippedH = item->flippedH;
    fields.flippedV = item->flippedV;
    fields.hidden = !item->isVisible();
    return fields;
}

ImageFields imageFields(const MovableImageItem *item)
{
    ImageFields fields;
    fields.common = commonFields(item);
    fields.width = item->tiers().sourceSize.width();
    fields.height = item->tiers().sourceSize.height();
    fields.sourcePath = item->sourcePath;
    fields.exportName = item->exportName;
    fields.greyscale = item->greyscale;
    fields.exifOrientation = item->tiers().exifOrientation;
    return fields;
}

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

void applyImageFields(MovableImageItem *item, const QJsonObject &record)
{
    readCommon(item, record, 0.0);
    item->sourcePath = record.value(QLatin1String("source_path")).toString();
    item->exportName = record.value(QLatin1String("export_name")).toString();
    if (record.value(QLatin1String("greyscale")).toBool(false))
        item->setGreyscale(true);
    if (exifOrientationOf(record))
        item->mutableTiers().exifOrientation = true;
}

bool exifOrientationOf(const QJsonObject &record)
{
    return record.value(QLatin1String("exif_orientation")).toBool(false);
}

QJsonObject gifToJson(const AnimatedImageItem *item)
{
    QJsonObject record = imageToJson(item);
    record.insert(QLatin1String("current_frame"), item->currentFrameIndex());
    record.insert(QLatin1String("is_playing"), item->isPlaying());
    return record;
}

AnimatedImageItem *gifFromJson(const QByteArray &bytes, const QJsonObject &record)
{
    auto *item = new AnimatedImageItem(bytes);
    applyImageFields(item, record);
    const bool playing = record.value(QLatin1String("is_playing")).toBool(false);
    item->pause();
    item->setCurrentFrame(record.value(QLatin1String("current_frame")).toInt(0));
    if (playing)
        item->play();
    return item;
}

QJsonObject groupToJson(const GroupItem *group)
{
    QJsonObject record;
    record.insert(QLatin1String("uuid"), uuidText(group->uuid));
    record.insert(QLatin1String("bg_color"), group->backgroundColor().name(QColor::HexArgb));
    record.insert(QLatin1String("corner_radius"), group->radius());
    record.insert(QLatin1String("pos_x"), group->pos().x());
    record.insert(QLatin1String("pos_y"), group->pos().y());
    const QRectF ext = group->extentsRect();
    record.insert(QLatin1String("ext_x"), ext.x());
    record.insert(QLatin1String("ext_y"), ext.y());
    record.insert(QLatin1String("ext_w"), ext.width());
    record.insert(QLatin1String("ext_h"), ext.height());
    QJsonArray members;
    for (const QUuid &uuid : group->itemUuids())
        members.append(uuidText(uuid));
    record.insert(QLatin1String("member_uuids"), members);
    return record;
}

ZRankScope::ZRankScope(const QGraphicsScene *scene)
    : ZRankScope(scene ? itemsInStackingOrder(scene) : QList<QGraphicsItem *>())
{}

ZRankScope::ZRankScope(const QList<QGraphicsItem *> &items)
    : previous(activeScope)
{
    // Position of the lowest group under each parent (null: top level).
    QHash<const QGraphicsItem *, qsizetype> firstGroupAt;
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
        bool below = z < kGroupZ;
        if (!below && z == kGroupZ) {
            const auto it = firstGroupAt.constFind(item->parentItem());
            below = it != firstGroupAt.constEnd() && i < it.value();
        }
        (below ? lower : upper).push_back(item);
    }
    const int n = static_cast<int>(lower.size());
    ranks.reserve(static_cast<qsizetype>(lower.size() + upper.size()));
    for (int i = 0; i < n; ++i)
        ranks.insert(lower[static_cast<size_t>(i)], -100 - n + i);
    for (size_t i = 0; i < upper.size(); ++i)
        ranks.insert(upper[i], static_cast<int>(i) + 1);
    activeScope = this;
}

ZRankScope::~ZRankScope()
{
    activeScope = previous;
}

bool ZRankScope::rankOf(const QGraphicsItem *item, int &rank) const
{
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

void buildGroups(const QJsonArray &groups, GroupHost *canvas, UuidIndex &index,
                 const std::function<void(GroupItem *)> &onGroup)
{
    std::vector<std::pair<GroupItem *, QJsonObject>> built;
    built.reserve(static_cast<size_t>(groups.size()));
    for (const QJsonValue &value : groups) {
        const QJsonObject record = value.toObject();
        auto *group = new GroupItem(canvas, nullptr);
        readUuid(group->uuid, record);
        const QColor bg = QColor::fromString(record.value(QLatin1String("bg_color")).toString());
        if (bg.isValid())
            group->setBgColor(bg);
        group->setCornerRadius(record.value(QLatin1String("corner_radius")).toDouble(30.0));
        group->setPos(record.value(QLatin1String("pos_x")).toDouble(0.0),
                      record.value(QLatin1String("pos_y")).toDouble(0.0));
        if (onGroup)
            onGroup(group);
        const QString key = record.value(QLatin1String("uuid")).toString();
        if (!key.isEmpty())
            index.groups.insert(key, group);
        built.emplace_back(group, record);
    }

    // The membership is worked out first and applied once: parenting every
    // member as it is listed would move subtrees repeatedly, and a crafted
    // chain thousands of groups deep would make each step walk all of it.
    struct Edge
    {
        GroupItem *parent = nullptr;
        qsizetype order = 0; // when the member was listed, for the order of siblings
    };
    QHash<QGraphicsItem *, Edge> parentOf;
    const auto plannedParent = [&parentOf](QGraphicsItem *item) -> GroupItem * {
        const auto it = parentOf.constFind(item);
        return it == parentOf.constEnd() ? nullptr : it->parent;
    };
    qsizetype order = 0;
    for (const auto &[group, record] : built) {
        const QJsonArray members = record.value(QLatin1String("member_uuids")).toArray();
        for (const QJsonValue &member : members) {
            const QString key = member.toString();
            if (key.isEmpty())
                continue;
            QGraphicsItem *child = index.images.value(key, nullptr);
            if (!child) {
                GroupItem *childGroup = index.groups.value(key, nullptr);
                if (!childGroup)
                    continue;
                // A crafted list could make a group its own ancestor, or nest
                // deeper than a board may: refuse that member, which stays where
                // it was.
                int depth = 0;
                bool refused = false;
                for (GroupItem *p = group; p && !refused; p = plannedParent(p))
                    refused = p == childGroup || ++depth >= maxGroupDepth;
                if (refused)
                    continue;
                child = childGroup;
            }
            parentOf.insert(child, {group, order++});
        }
    }

    // Depths of the planned tree; a group that ended up deeper than allowed
    // (its chain grew from below) stays at the top level instead.
    QHash<GroupItem *, int> depthOf;
    depthOf.reserve(static_cast<qsizetype>(built.size()));
    for (const auto &entry : built) {
        std::vector<GroupItem *> chain;
        GroupItem *g = entry.first;
        while (g && !depthOf.contains(g)) {
            chain.push_back(g);
            g = plannedParent(g);
        }
        int depth = g ? depthOf.value(g) : 0;
        for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
            if (++depth > maxGroupDepth) {
                parentOf.remove(*it);
                depth = 1;
            }
            depthOf.insert(*it, depth);
        }
    }

    // Parents before their members, so each member moves without a subtree
    // below it; members of one group keep the order they were listed in.
    struct Move
    {
        QGraphicsItem *child;
        GroupItem *parent;
        int depth;
        qsizetype order;
    };
    std::vector<Move> moves;
    moves.reserve(static_cast<size_t>(parentOf.size()));
    for (auto it = parentOf.constBegin(); it != parentOf.constEnd(); ++it)
        moves.push_back({it.key(), it->parent, depthOf.value(it->parent), it->order});
    std::sort(moves.begin(), moves.end(),
              [](const Move &a, const Move &b) { return a.depth != b.depth ? a.depth < b.depth : a.order < b.order; });
    // setParentItem keeps the member's stored position as its position
    // inside the group, which is how members are written.
    for (const Move &move : moves)
        move.child->setParentItem(move.parent);

    // Frames from the innermost groups outwards, each computed once from
    // members whose own frames are already final.
    std::vector<std::pair<GroupItem *, const QJsonObject *>> byDepth;
    byDepth.reserve(built.size());
    for (const auto &[group, record] : built)
        byDepth.emplace_back(group, &record);
    std::stable_sort(byDepth.begin(), byDepth.end(), [&depthOf](const auto &a, const auto &b) {
        return depthOf.value(a.first) > depthOf.value(b.first);
    });
    for (const auto &[group, record] : byDepth) {
        if (record->contains(QLatin1String("ext_w"))) {
            group->setExtents(QRectF(record->value(QLatin1String("ext_x")).toDouble(0.0),
                                     record->value(QLatin1String("ext_y")).toDouble(0.0),
                                     record->value(QLatin1String("ext_w")).toDouble(0.0),
                                     record->value(QLatin1String("ext_h")).toDouble(0.0)));
        } else {
            group->refreshBounds();
        }
    }
}

// ---- text records and companion titles ------------------------------------

QJsonObject textToJson(const MovableTextItem *item)
{
    QJsonObject record;
    writeCommon(record, commonFields(item));
    record.insert(QLatin1String("html"), item->html());
    record.insert(QLatin1String("text"), item->plainText());
    if (!item->sourcePath.isEmpty())
        record.insert(QLatin1String("source_path"), item->sourcePath);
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

MovableTextItem *textFromJson(const QJsonObject &record, std::unique_ptr<QTextDocument> parsedHtml)
{
    auto *item = new MovableTextItem(QString());
    const QString html = record.value(QLatin1String("html")).toString();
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
    if (wrapWidth > 0.0 && std::isfinite(wrapWidth))
        item->setWrapWidth(wrapWidth);
    if (record.value(QLatin1String("wrap_enabled")).toBool(false))
        item->setWrapEnabled(true);
    item->setLinksEnabled(record.value(QLatin1String("links_enabled")).toBool(true));
    const QColor bg = QColor::fromString(record.value(QLatin1String("bg_color")).toString());
    if (bg.isValid())
        item->setBgColorOverride(bg);
    return item;
}

void buildVectorItems(const QJsonArray &texts, const QJsonArray &strokes, const QJsonArray &shapes,
                      const QJsonArray &tables, UuidIndex &index, std::vector<PendingTitle> &pending,
                      const std::function<void(MovableImageItem *)> &onItem)
{
    for (const QJsonValue &value : texts) {
        const QJsonObject record = value.toObject();
        MovableTextItem *item = textFromJson(record);
        const QString parentUuid = record.value(QLatin1String("parent_uuid")).toString();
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
    for (const QJsonValue &value : strokes) {
        const QJsonObject record = value.toObject();
        if (DrawItem *item = strokeFromJson(record))
            enter(item, record);
    }
    for (const QJsonValue &value : shapes) {
        const QJsonObject record = value.toObject();
        enter(shapeFromJson(record), record);
    }
    // A table over the cap gives no item; the caller counts it as dropped.
    for (const QJsonValue &value : tables) {
        const QJsonObject record = value.toObject();
        if (TableItem *item = tableFromJson(record))
            enter(item, record);
    }
}

void linkTitles(const std::vector<PendingTitle> &pending, const UuidIndex &index, bool composeWithParent)
{
    for (const PendingTitle &entry : pending) {
        if (MovableImageItem *parent = index.images.value(entry.parentUuid, nullptr)) {
            // A record naming itself as its parent stays a free text.
            if (parent == entry.title)
                continue;
            if (composeWithParent) {
                entry.title->setScale(parent->scale() * entry.scale);
                entry.title->setRotation(parent->rotation() + entry.rotation);
            }
            entry.title->setTitleParent(parent);
        } else if (GroupItem *group = index.groups.value(entry.parentUuid, nullptr)) {
            entry.title->setParentGroup(group);
        }
    }
}

// ---- table records ------------------------------------------------------------

QJsonObject tableToJson(const TableItem *item)
{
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

TableItem *tableFromJson(const QJsonObject &record)
{
    // Read as numbers, so a huge or fractional count is judged as it stands.
    const double rowsValue = record.value(QLatin1String("rows")).toDouble(0);
    const double colsValue = record.value(QLatin1String("cols")).toDouble(0);
    if (!(rowsValue >= 1) || !(colsValue >= 1) || rowsValue > TableItem::kMaxRows || colsValue > TableItem::kMaxColumns)
        return nullptr;
    const int rows = int(rowsValue);
    const int cols = int(colsValue);
    if (!TableItem::sizeWithinCap(rows, cols))
        return nullptr;
    const QJsonArray cells = record.value(QLatin1String("cells")).toArray();
    if (!TableItem::storedContentWithinCap(cells))
        return nullptr;
    auto *item = new TableItem(rows, cols);
    // Sizes past any real table are held to one, so a crafted record cannot
    // make a box the scene and the raster cannot handle.
    constexpr double kLargestSize = 1e6;
    const QJsonArray widths = record.value(QLatin1String("column_widths")).toArray();
    for (int c = 0; c < cols && c < widths.size(); ++c) {
        const QJsonValue width = widths.at(c);
        item->resizeColumn(c,
                           width.isDouble() ? std::min(width.toDouble(), kLargestSize) : TableItem::kDefaultColWidth);
    }
    const QJsonArray floors = record.value(QLatin1String("manual_row_floors")).toArray();
    for (int r = 0; r < rows && r < floors.size(); ++r) {
        const double floor = floors.at(r).toDouble(0);
        if (floor > 0)
            item->resizeRow(r, std::min(floor, kLargestSize));
    }
    item->storeCellsHtml(cells);
    item->contentModified();
    readCommon(item, record, 0.0);
    return item;
}

} // namespace TvxCodec

// ---------------------------------------------------------------------------
// Freehand strokes and shapes.
// ---------------------------------------------------------------------------

namespace TvxCodec {

namespace {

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
    point = QPointF(std::clamp(x, -kMaxCoordinate, kMaxCoordinate), std::clamp(y, -kMaxCoordinate, kMaxCoordinate));
    return true;
}

QJsonArray pointJson(const QPointF &point)
{
    return QJsonArray{point.x(), point.y()};
}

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

// The shared keys of a stroke or shape record, held to finite, bounded
// values: the item's place, size and turn feed the view's integer maths.
void boundCommonNumbers(MovableImageItem *item)
{
    const auto bounded = [](double value, double fallback, double limit) {
        return std::isfinite(value) ? std::clamp(value, -limit, limit) : fallback;
    };
    item->setPos(bounded(item->pos().x(), 0.0, kMaxCoordinate), bounded(item->pos().y(), 0.0, kMaxCoordinate));
    const double scale = bounded(item->scale(), 1.0, 1.0e6);
    item->setScale(scale == 0.0 ? 1.0 : scale);
    item->setRotation(bounded(item->rotation(), 0.0, 360.0 * 1000.0));
    item->setZValue(bounded(item->zValue(), kVectorDefaultZ, 1.0e12));
    item->setOpacity(bounded(item->opacity(), 1.0, 1.0));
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
        if (boundedPoint(value, point))
            points.push_back(point);
    }
    if (points.empty())
        return nullptr;
    const double width = boundedNumber(record, "stroke_width", 2.0, 0.0, kMaxWidth);
    const QColor color = QColor::fromString(record.value(QLatin1String("color")).toString(QStringLiteral("#ff000000")));
    const auto pen = Qt::PenStyle(integerOr(record, "pen_style", int(Qt::SolidLine)));
    const auto cap = Qt::PenCapStyle(integerOr(record, "cap_style", int(Qt::RoundCap)));
    auto *item = new DrawItem(width, color, pen, cap);
    readCommon(item, record, kVectorDefaultZ);
    boundCommonNumbers(item);
    item->finalize(std::move(points));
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

AnnotationItem *shapeFromJson(const QJsonObject &record)
{
    auto *item = new AnnotationItem(AnnotationItem::shapeTypeFromInt(integerOr(record, "type", 0)));
    readCommon(item, record, kVectorDefaultZ);
    boundCommonNumbers(item);
    const QJsonArray rect = record.value(QLatin1String("rect")).toArray();
    if (rect.size() == 4) {
        double values[4];
        bool usable = true;
        for (int i = 0; i < 4; ++i) {
            values[i] = rect.at(i).toDouble(std::nan(""));
            usable = usable && std::isfinite(values[i]);
            values[i] = std::clamp(values[i], -kMaxCoordinate, kMaxCoordinate);
        }
        if (usable)
            item->setLocalRect(QRectF(values[0], values[1], values[2], values[3]));
    }
    QPointF start;
    QPointF end;
    if (boundedPoint(record.value(QLatin1String("p1")), start) && boundedPoint(record.value(QLatin1String("p2")), end))
        item->setEndpoints(start, end);
    item->setCornerRadius(boundedNumber(record, "corner_radius", 0.0, 0.0, kMaxCoordinate));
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
    return item;
}

} // namespace TvxCodec
