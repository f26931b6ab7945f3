#include "transfer/tvxfragment.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "board/progressoverlay.h"
#include "board/tvxcodec.h"
#include "canvas/imagecanvas.h"
#include "canvas/sceneregistry.h"
#include "imaging/imagedecoder.h"
#include "imaging/mipchain.h"
#include "imaging/ownedmap.h"
#include "imaging/processpools.h"
#include "imaging/rambudget.h"
#include "imaging/sourcecache.h"
#include "items/animatedimageitem.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "render/rhiviewport.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QCoreApplication>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTextDocument>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <cmath>
#include <memory>
#include <set>

namespace TvxFragment {

namespace {

const QString kAppName = QStringLiteral("Tavolix");
const QString kAppVersion = QStringLiteral("1.0.9");
constexpr int kFormatVersion = 2;
// Deeper nesting than any fragment of ours has (map, array, entry map, tag).
constexpr int kMaxNesting = 16;

// ---- capture ---------------------------------------------------------------

// Rotation and scale of an item as the scene shows it, through all its groups.
void sceneRotationAndScale(const QGraphicsItem *item, double &rotation, double &scale)
{
    rotation = item->rotation();
    scale = item->scale();
    for (const QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
        rotation += p->rotation();
        scale *= p->scale();
    }
}

struct Capture
{
    TvxSaveData data;
    std::set<const MovableImageItem *> seen;
    std::set<const QGraphicsItem *> groupsSeen;

    // Whether one of the item's groups is captured: its record then lists
    // the item as a member, and the item's place is taken inside that group.
    bool inCapturedGroup(const QGraphicsItem *item) const
    {
        for (const QGraphicsItem *p = item->parentItem(); p; p = p->parentItem()) {
            if (groupsSeen.count(p))
                return true;
        }
        return false;
    }

    void group(const GroupItem *group, bool top)
    {
        groupsSeen.insert(group);
        QJsonObject record = TvxCodec::groupToJson(group);
        if (top) {
            const QPointF pos = group->scenePos();
            record.insert(QLatin1String("pos_x"), pos.x());
            record.insert(QLatin1String("pos_y"), pos.y());
        }
        data.groups.append(record);
        for (MovableTextItem *title : group->titles())
            item(title, true);
        const QList<QGraphicsItem *> children = group->childItems();
        for (QGraphicsItem *child : children) {
            if (const auto *nested = qgraphicsitem_cast<const GroupItem *>(child))
                this->group(nested, false);
            else if (const auto *board = qgraphicsitem_cast<const MovableImageItem *>(child))
                item(board, false);
        }
    }

    void item(const MovableImageItem *board, bool top)
    {
        if (!seen.insert(board).second)
            return;
        // A title reached through its parent but lying in a captured group
        // (grouped together with its parent) is placed by that group.
        const bool atTop = top && !inCapturedGroup(board);
        const auto placeTop = [board, atTop](QJsonObject &record) {
            if (!atTop)
                return;
            const QPointF pos = board->scenePos();
            record.insert(QLatin1String("x"), pos.x());
            record.insert(QLatin1String("y"), pos.y());
            // An item copied out of a group it stays in: its place on the
            // board, not its place inside the group.
            if (board->parentItem()) {
                double rotation = 0.0;
                double scale = 1.0;
                sceneRotationAndScale(board, rotation, scale);
                record.insert(QLatin1String("rotation"), rotation);
                record.insert(QLatin1String("scale"), scale);
            }
        };
        if (const auto *text = qgraphicsitem_cast<const MovableTextItem *>(board)) {
            // The board file's text record: a title names its parent by uuid,
            // and the paste attaches it again once the parent is built.
            QJsonObject record = TvxCodec::textToJson(text);
            placeTop(record);
            data.texts.append(record);
        } else if (const auto *shape = qgraphicsitem_cast<const AnnotationItem *>(board)) {
            QJsonObject record = TvxCodec::shapeToJson(shape);
            placeTop(record);
            data.shapes.append(record);
        } else if (const auto *stroke = qgraphicsitem_cast<const DrawItem *>(board)) {
            QJsonObject record = TvxCodec::strokeToJson(stroke);
            placeTop(record);
            data.strokes.append(record);
        } else if (const auto *table = qgraphicsitem_cast<const TableItem *>(board)) {
            QJsonObject record = TvxCodec::tableToJson(table);
            placeTop(record);
            data.tables.append(record);
        } else if (const auto *animated = qgraphicsitem_cast<const AnimatedImageItem *>(board)) {
            TvxSaveData::GifRec rec;
            rec.id = int(data.gifs.size());
            rec.bytes = animated->rawGifData();
            rec.json = TvxCodec::gifToJson(animated);
            placeTop(rec.json);
            data.gifs.append(rec);
        } else {
            TvxSaveData::ImageRec rec;
            rec.id = int(data.images.size());
            const bool bytesMatch =
                !board->tiers().cachedImageData.isEmpty() && board->tiers().cachedDataVersion == board->contentVersion;
            // A picture whose pixels were dropped is restored from its kept
            // bytes and nothing else: those are its pixels, whatever its
            // versions say, and are never decoded here for a copy.
            const bool coldWithBytes = board->tiers().cold && !board->tiers().cachedImageData.isEmpty();
            if (bytesMatch || coldWithBytes) {
                // The kept file bytes are what the fragment carries: no need
                // to restore a cold picture's pixels on the GUI thread.
                rec.bytes = board->tiers().cachedImageData;
                rec.format = board->tiers().cachedImageFormat;
            } else {
                rec.image = board->tiers().displayImage;
                if (rec.image.isNull())
                    rec.image = board->currentFrameImage();
                if (!board->tiers().cachedImageData.isEmpty()) {
                    rec.bytes = board->tiers().cachedImageData;
                    rec.format = board->tiers().cachedImageFormat;
                }
            }
            rec.json = TvxCodec::imageToJson(board);
            placeTop(rec.json);
            data.images.append(rec);
        }
        for (MovableTextItem *title : board->titleItems)
            item(title, true);
    }
};

// ---- encode ----------------------------------------------------------------

QByteArray jsonBytes(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

QByteArray jsonBytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

struct EncodedImage
{
    QByteArray bytes;
    QString format;
};

// ---- decode ----------------------------------------------------------------

// A length announced beyond the bytes there are: more than any fragment may
// hold, or simply cut off.
DecodeFailure beyondTheBytes(quint64 announced)
{
    return announced > quint64(kMaxBytes) ? DecodeFailure::TooLarge : DecodeFailure::Malformed;
}

// Walks the whole CBOR item without making anything of it: every string and
// container must announce its length, and no length or count may exceed the
// bytes that follow. Only then may a parser build values from the bytes.
DecodeFailure prescan(QCborStreamReader &reader, qsizetype total, int depth)
{
    if (depth > kMaxNesting)
        return DecodeFailure::Malformed;
    if (reader.lastError() != QCborError::NoError)
        return DecodeFailure::Malformed;
    const qsizetype remaining = total - qsizetype(reader.currentOffset());
    if (reader.isString() || reader.isByteArray()) {
        if (!reader.isLengthKnown())
            return DecodeFailure::Malformed;
        if (reader.length() > quint64(remaining))
            return beyondTheBytes(reader.length());
        return reader.next() ? DecodeFailure::None : DecodeFailure::Malformed;
    }
    if (reader.isArray() || reader.isMap()) {
        if (!reader.isLengthKnown())
            return DecodeFailure::Malformed;
        const quint64 perEntry = reader.isMap() ? 2 : 1;
        const quint64 count = reader.length();
        if (count > quint64(remaining) / perEntry)
            return beyondTheBytes(count);
        if (!reader.enterContainer())
            return DecodeFailure::Malformed;
        while (reader.hasNext()) {
            const DecodeFailure failure = prescan(reader, total, depth + 1);
            if (failure != DecodeFailure::None)
                return failure;
        }
        if (reader.lastError() != QCborError::NoError)
            return DecodeFailure::Malformed;
        return reader.leaveContainer() ? DecodeFailure::None : DecodeFailure::Malformed;
    }
    if (reader.isTag()) {
        if (!reader.next())
            return DecodeFailure::Malformed;
        return prescan(reader, total, depth + 1);
    }
    if (reader.isInvalid())
        return DecodeFailure::Malformed;
    return reader.next() ? DecodeFailure::None : DecodeFailure::Malformed;
}

// A JSON part: missing counts as empty, a byte string must parse, anything
// else is refused.
std::optional<QJsonDocument> parseJsonPart(const QCborValue &value)
{
    if (value.isUndefined())
        return QJsonDocument();
    if (!value.isByteArray())
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(value.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError)
        return std::nullopt;
    return doc;
}

// A picture's record: repaired as the records of a board are before it is
// parsed, its notes naming it as record `index` of `kind`.
bool readFragmentJson(const QCborValue &value, QJsonObject &out, const QString &kind = QString(), int index = 0,
                      QList<TvxCodec::RecordNote> *notes = nullptr)
{
    std::optional<QJsonDocument> doc;
    if (notes && value.isByteArray()) {
        // Read as the only record of an array of its kind, so the repair
        // knows which record its values belong to.
        QList<TvxCodec::RecordNote> found;
        QJsonParseError error;
        const QByteArray text = TvxCodec::salvageRecordsJson("[" + value.toByteArray() + "]", kind, found);
        const QJsonDocument wrapped = QJsonDocument::fromJson(text, &error);
        if (error.error != QJsonParseError::NoError || !wrapped.isArray() || wrapped.array().size() != 1)
            return false;
        const QJsonValue record = wrapped.array().at(0);
        if (!record.isObject() && !record.isNull())
            return false;
        doc = record.isObject() ? QJsonDocument(record.toObject()) : QJsonDocument();
        for (TvxCodec::RecordNote &note : found) {
            if (note.index >= 0)
                note.index = index;
            notes->append(note);
        }
    } else {
        doc = parseJsonPart(value);
    }
    if (!doc)
        return false;
    if (doc->isNull() || doc->isEmpty()) {
        out = QJsonObject();
        return doc->isNull() || doc->isObject();
    }
    if (!doc->isObject())
        return false;
    out = doc->object();
    return true;
}

// A part of records of one kind: repaired and capped before it is parsed,
// as a board's records are, with notes of what was changed.
bool readJsonArray(const QCborValue &value, QJsonArray &out, const QString &kind = QString(),
                   QList<TvxCodec::RecordNote> *notes = nullptr)
{
    std::optional<QJsonDocument> doc;
    // Repairs are told only of a part that is then read.
    QList<TvxCodec::RecordNote> found;
    if (notes && value.isByteArray()) {
        QJsonParseError error;
        doc = QJsonDocument::fromJson(TvxCodec::salvageRecordsJson(value.toByteArray(), kind, found), &error);
        if (error.error != QJsonParseError::NoError)
            doc.reset();
    } else {
        doc = parseJsonPart(value);
    }
    if (!doc)
        return false;
    if (doc->isNull()) {
        out = QJsonArray();
    } else {
        if (!doc->isArray())
            return false;
        out = doc->array();
    }
    if (notes)
        notes->append(found);
    return true;
}

qint64 integerOf(const QCborValue &value)
{
    if (value.isInteger())
        return value.toInteger();
    if (value.isDouble()) {
        const double d = value.toDouble();
        if (std::isfinite(d) && std::fabs(d) < 9.0e18)
            return qint64(d);
    }
    return 0;
}

// A number of the fragment's own fields (the centre): one that is not
// finite reads as 0, and one past any board is held to ten times its extent.
double numberOf(const QCborValue &value)
{
    double number = 0.0;
    if (value.isDouble())
        number = value.toDouble();
    else if (value.isInteger())
        number = double(value.toInteger());
    return std::isfinite(number) ? std::clamp(number, -1.0e7, 1.0e7) : 0.0;
}

QString key(const char *latin1)
{
    return QString::fromLatin1(latin1);
}

// ---- materialize -----------------------------------------------------------

struct FragmentDecodeJob
{
    QImage image; // taken as it is when not null
    QByteArray bytes;
    QString format;
    bool exif = false;
    int limit = 0; // reduction limit; below 0: not decoded (over the budget)
};

} // namespace

// One picture as the workers hand it back: decoded, and for a picture
// decoded whole either its levels or, for a large one, the stand-in shown
// while the board builds its levels in the background.
struct FragmentPicture
{
    TvxDecodedImage decoded;
    std::vector<QImage> chain;
    // The view's atlas thumbnail, made from the chain with it.
    std::shared_ptr<RhiRenderer::PreparedThumb> thumbnail;
    StandInLevels standIn;
};

namespace {

// Up to this longer side a picture's levels are made with its decode; a
// larger one gets a stand-in level there, and its levels from the board's
// background build, so that the paste does not wait for them.
constexpr int kLevelsWithDecode = 2 * PixelTiers::proxySide;

// The first level of the picture's chain that fits the stand-in's side:
// the same halving as the chain's, so it is also what the chain will hold;
// with the levels below it, made from it as the chain makes them.
StandInLevels standInFor(const QImage &image)
{
    QImage level = image;
    while (std::max(level.width(), level.height()) > PixelTiers::proxySide) {
        const QSize next = MipChain::nextLevelSize(level.size());
        if (next == level.size())
            break;
        level = MipChain::halved(level);
    }
    return StandInLevels(MipChain::build(level));
}

// The name a picture's record gives it for the user: its export name, or
// the file name of its source; empty when it has neither.
QString pictureNameOf(const QJsonObject &record)
{
    const QString exportName = record.value(QLatin1String("export_name")).toString().trimmed();
    if (!exportName.isEmpty())
        return exportName;
    return QFileInfo(record.value(QLatin1String("source_path")).toString()).fileName();
}

// What a picture of this size keeps resident when decoded with the limit: its
// levels from the first whose longer side fits the limit.
qint64 residentEstimate(QSize size, int limit)
{
    if (size.width() <= 0 || size.height() <= 0)
        return 0;
    double pixels = double(size.width()) * double(size.height());
    const int longer = std::max(size.width(), size.height());
    if (limit > 0 && longer > limit) {
        const double factor = double(limit) / double(longer);
        pixels *= factor * factor;
    }
    return qint64(pixels * 4.0 * 4.0 / 3.0);
}

// The pictures of a fragment are encoded here. Its tasks wait for nothing
// but the global pool (Qt's image conversions), which in turn never waits for
// them.
QThreadPool *encodePool()
{
    return ProcessPools::pool(ProcessPools::Pool::FragmentEncode);
}

} // namespace

Fragment capture(const std::vector<GroupItem *> &groups, const std::vector<MovableImageItem *> &items, QPointF center)
{
    const QGraphicsScene *scene = !groups.empty()  ? groups.front()->scene()
                                  : !items.empty() ? items.front()->scene()
                                                   : nullptr;
    TvxCodec::ZRankScope ranks(scene);
    Capture capture;
    for (const GroupItem *group : groups)
        capture.group(group, true);
    for (const MovableImageItem *item : items)
        capture.item(item, true);
    Fragment fragment;
    fragment.data = std::move(capture.data);
    fragment.center = center;
    return fragment;
}

QByteArray encode(const Fragment &fragment)
{
    const TvxSaveData &data = fragment.data;
    qint64 gifTotal = 0;
    for (const TvxSaveData::GifRec &rec : data.gifs)
        gifTotal += rec.bytes.size();
    qint64 kept = gifTotal;
    for (const TvxSaveData::ImageRec &rec : data.images)
        kept += rec.bytes.size();
    if (kept > kMaxBytes)
        return {};

    const auto encodeOne = [](const TvxSaveData::ImageRec &rec) {
        EncodedImage out;
        if (rec.image.isNull() && rec.bytes.isEmpty())
            return out; // nothing to carry
        try {
            TvxCodec::encodeImageRec(rec, QStringLiteral("source"), out.bytes, out.format);
        } catch (...) {
            out = {};
        }
        return out;
    };
    // The encodes run on a pool of their own, or right here when this already
    // is one of its threads: a task must never wait for work queued behind it
    // on its own pool, or every thread of the pool may end up waiting.
    QThreadPool *pool = encodePool();
    std::vector<EncodedImage> encoded;
    if (pool->contains(QThread::currentThread())) {
        encoded.reserve(size_t(data.images.size()));
        for (const TvxSaveData::ImageRec &rec : data.images)
            encoded.push_back(encodeOne(rec));
    } else {
        encoded = ownedMap(pool, data.images, encodeOne);
    }

    // A picture that has nothing to carry (no pixels and no bytes, or an
    // encoding that failed) still goes as its record, without bytes: the
    // paste names it among those it could not paste instead of leaving it
    // out unsaid.
    qint64 total = gifTotal;
    QList<qsizetype> carried;
    for (size_t i = 0; i < encoded.size(); ++i) {
        total += encoded[i].bytes.size();
        if (total > kMaxBytes)
            return {};
        carried.append(qsizetype(i));
    }

    QByteArray out;
    out.reserve(qsizetype(std::min<qint64>(total + 65536, kMaxBytes + 1)));
    QCborStreamWriter writer(&out);
    writer.startMap(13);
    writer.append(QLatin1String("v"));
    writer.append(quint64(kFormatVersion));
    writer.append(QLatin1String("app"));
    writer.append(kAppName);
    writer.append(QLatin1String("appVersion"));
    writer.append(kAppVersion);
    writer.append(QLatin1String("instance"));
    writer.append(QCborKnownTags::Uuid);
    writer.append(fragment.instance.toRfc4122());
    writer.append(QLatin1String("generation"));
    writer.append(fragment.generation);
    writer.append(QLatin1String("center"));
    writer.startArray(2);
    writer.append(fragment.center.x());
    writer.append(fragment.center.y());
    writer.endArray();
    writer.append(QLatin1String("images"));
    writer.startArray(quint64(carried.size()));
    for (qsizetype i : carried) {
        const TvxSaveData::ImageRec &rec = data.images[i];
        writer.startMap(4);
        writer.append(QLatin1String("id"));
        writer.append(qint64(rec.id));
        writer.append(QLatin1String("bytes"));
        writer.append(encoded[size_t(i)].bytes);
        writer.append(QLatin1String("format"));
        writer.append(encoded[size_t(i)].format);
        writer.append(QLatin1String("meta"));
        writer.append(jsonBytes(rec.json));
        writer.endMap();
    }
    writer.endArray();
    writer.append(QLatin1String("gifs"));
    writer.startArray(quint64(data.gifs.size()));
    for (const TvxSaveData::GifRec &rec : data.gifs) {
        writer.startMap(3);
        writer.append(QLatin1String("id"));
        writer.append(qint64(rec.id));
        writer.append(QLatin1String("bytes"));
        writer.append(rec.bytes);
        writer.append(QLatin1String("meta"));
        writer.append(jsonBytes(rec.json));
        writer.endMap();
    }
    writer.endArray();
    const std::pair<const char *, const QJsonArray *> parts[] = {
        {"texts", &data.texts},   {"strokes", &data.strokes}, {"shapes", &data.shapes},
        {"tables", &data.tables}, {"groups", &data.groups},
    };
    for (const auto &[name, array] : parts) {
        writer.append(QLatin1String(name));
        writer.append(jsonBytes(*array));
    }
    writer.endMap();
    if (out.size() > kMaxBytes)
        return {};
    return out;
}

std::optional<Fragment> decode(const QByteArray &bytes, DecodeFailure *failure)
{
    DecodeFailure scratch = DecodeFailure::None;
    DecodeFailure &why = failure ? *failure : scratch;
    why = DecodeFailure::None;
    if (bytes.size() > kMaxBytes) {
        why = DecodeFailure::TooLarge;
        return std::nullopt;
    }
    {
        QCborStreamReader reader(bytes);
        if (!reader.isMap()) {
            why = DecodeFailure::Malformed;
            return std::nullopt;
        }
        why = prescan(reader, bytes.size(), 0);
        if (why != DecodeFailure::None)
            return std::nullopt;
    }
    QCborParserError error;
    const QCborValue root = QCborValue::fromCbor(bytes, &error);
    if (error.error != QCborError::NoError || !root.isMap()) {
        why = DecodeFailure::Malformed;
        return std::nullopt;
    }
    const QCborMap map = root.toMap();
    if (map.value(key("app")).toString() != kAppName || !map.value(key("app")).isString()) {
        why = DecodeFailure::OtherProgram;
        return std::nullopt;
    }
    const QCborValue version = map.value(key("v"));
    if (!(version.isInteger() || version.isDouble()) || integerOf(version) < kFormatVersion) {
        why = DecodeFailure::OlderVersion;
        return std::nullopt;
    }

    Fragment fragment;
    const QCborArray center = map.value(key("center")).toArray();
    fragment.center = QPointF(numberOf(center.at(0)), numberOf(center.at(1)));
    const QCborValue instance = map.value(key("instance"));
    fragment.instance = instance.isUuid() ? instance.toUuid() : QUuid();
    fragment.generation = integerOf(map.value(key("generation")));

    // A record or a part that cannot be read is left out and named, as a
    // board's are; the sound rest is pasted. Only a fragment with nothing
    // sound left in it is refused.
    TvxSaveData &data = fragment.data;
    bool anySkipped = false;
    const auto skipRecord = [&](const QString &kind, int index) {
        TvxCodec::RecordNote note;
        note.kind = kind;
        note.index = index;
        note.reason = QCoreApplication::translate("TvxFragment", "its record cannot be read - skipped.");
        note.skipped = true;
        fragment.notes.append(note);
        anySkipped = true;
    };
    const QCborValue images = map.value(key("images"));
    if (images.isArray()) {
        const QCborArray list = images.toArray();
        int index = 0;
        for (const QCborValue &entryValue : list) {
            const QCborMap entry = entryValue.toMap();
            TvxSaveData::ImageRec rec;
            rec.id = int(integerOf(entry.value(key("id"))));
            rec.bytes = entry.value(key("bytes")).toByteArray();
            rec.format = entry.value(key("format")).toString();
            if (readFragmentJson(entry.value(key("meta")), rec.json, QStringLiteral("items"), index, &fragment.notes))
                data.images.append(rec);
            else
                skipRecord(QStringLiteral("items"), index);
            ++index;
        }
    }
    const QCborValue gifs = map.value(key("gifs"));
    if (gifs.isArray()) {
        const QCborArray list = gifs.toArray();
        int index = 0;
        for (const QCborValue &entryValue : list) {
            const QCborMap entry = entryValue.toMap();
            TvxSaveData::GifRec rec;
            rec.id = int(integerOf(entry.value(key("id"))));
            rec.bytes = entry.value(key("bytes")).toByteArray();
            if (readFragmentJson(entry.value(key("meta")), rec.json, QStringLiteral("gifs"), index, &fragment.notes))
                data.gifs.append(rec);
            else
                skipRecord(QStringLiteral("gifs"), index);
            ++index;
        }
    }
    const struct
    {
        const char *name;
        QJsonArray *array;
        const char *skipped;
    } parts[] = {
        {"texts", &data.texts, QT_TRANSLATE_NOOP("TvxFragment", "The copied texts cannot be read - skipped.")},
        {"strokes", &data.strokes, QT_TRANSLATE_NOOP("TvxFragment", "The copied strokes cannot be read - skipped.")},
        {"shapes", &data.shapes, QT_TRANSLATE_NOOP("TvxFragment", "The copied shapes cannot be read - skipped.")},
        {"tables", &data.tables, QT_TRANSLATE_NOOP("TvxFragment", "The copied tables cannot be read - skipped.")},
        {"groups", &data.groups,
         QT_TRANSLATE_NOOP("TvxFragment", "The copied groups cannot be read - their items were pasted ungrouped.")},
    };
    for (const auto &part : parts) {
        if (readJsonArray(map.value(key(part.name)), *part.array, QString::fromLatin1(part.name), &fragment.notes))
            continue;
        *part.array = QJsonArray();
        TvxCodec::RecordNote note;
        note.reason = QCoreApplication::translate("TvxFragment", part.skipped);
        note.skipped = true;
        fragment.notes.append(note);
        anySkipped = true;
    }
    if (anySkipped && data.images.isEmpty() && data.gifs.isEmpty() && data.texts.isEmpty() && data.strokes.isEmpty()
        && data.shapes.isEmpty() && data.tables.isEmpty() && data.groups.isEmpty()) {
        why = DecodeFailure::Malformed;
        return std::nullopt;
    }
    return fragment;
}

struct DecodedPictures::Data
{
    int limit = 0;
    qsizetype records = 0;
    std::vector<FragmentPicture> pictures;
    // The pictures' thumbnails packed into a page, by picture index; null
    // when not asked for or none could be packed.
    std::shared_ptr<RhiRenderer::PackedPage> page;
    // Memory left for the animations once the pictures were given theirs.
    qint64 remaining = 0;
};

DecodedPictures::DecodedPictures() = default;
DecodedPictures::DecodedPictures(DecodedPictures &&) noexcept = default;
DecodedPictures &DecodedPictures::operator=(DecodedPictures &&) noexcept = default;
DecodedPictures::~DecodedPictures() = default;

DecodedPictures decodePictures(const TvxSaveData &content, int limit, int atlasPageSide)
{
    DecodedPictures decoded;
    decoded.d = std::make_unique<DecodedPictures::Data>();
    decoded.d->limit = limit;
    decoded.d->records = content.images.size();

    // Sizes from the headers first: everything a paste decodes together must
    // fit the memory one picture may take, as the board load does.
    std::vector<FragmentDecodeJob> jobs;
    jobs.reserve(size_t(content.images.size()));
    for (const TvxSaveData::ImageRec &rec : content.images)
        jobs.push_back({rec.image, rec.bytes, rec.format, TvxCodec::exifOrientationOf(rec.json), limit});
    const auto probe = [](const FragmentDecodeJob &job) {
        if (!job.image.isNull())
            return QSize(0, 0);
        try {
            return ImageDecoder::probeBytes(job.bytes, job.exif, job.format);
        } catch (...) {
            return QSize(-1, -1);
        }
    };
    // All of it on the pool of stored pictures' decodes, never on Qt's
    // global pool: the painter splits its larger fills and blends over the
    // global pool's threads and waits for them, so a paste's decodes queued
    // there held the window's paints (the progress pill's among them) for
    // tens of milliseconds.
    QThreadPool *pool = TvxCodec::bornColdDecodePool();
    const std::vector<QSize> sizes = ownedMap(pool, jobs, probe);
    qint64 remaining = maxInRamSourceBytes();
    for (size_t i = 0; i < jobs.size(); ++i) {
        const qint64 cost = residentEstimate(sizes[i], limit);
        if (cost > remaining)
            jobs[i].limit = -1;
        else
            remaining -= cost;
    }
    decoded.d->remaining = remaining;

    // A picture decoded whole does not leave its levels to the GUI thread,
    // which made them when the view first wanted one and held the window for
    // seconds with a large picture on a busy machine: a small picture's are
    // made here, a large one's in the board's background build, as an open
    // makes them off the GUI thread.
    const auto decodeOne = [](const FragmentDecodeJob &job) {
        FragmentPicture picture;
        TvxDecodedImage &result = picture.decoded;
        if (!job.image.isNull()) {
            result.image = job.image;
            result.decodedFormat = job.image.format();
        } else if (job.limit >= 0) {
            try {
                result = job.limit > 0 ? TvxCodec::decodeBlobBornCold(job.bytes, job.limit, true, job.exif, job.format)
                                       : TvxCodec::decodeBlob(job.bytes, job.exif, job.format);
            } catch (...) {
                result = TvxDecodedImage{};
            }
        }
        // A picture of one level gets its chain of one here too, so that its
        // thumbnail is made here with the others'.
        if (!result.isReduced() && !result.image.isNull()) {
            try {
                if (std::max(result.image.width(), result.image.height()) > kLevelsWithDecode)
                    picture.standIn = standInFor(result.image);
                else
                    picture.chain = MipChain::build(result.image);
                // Pasted by the hundred, small pictures would otherwise have
                // their thumbnails made while the view's first frame with
                // them waits.
                if (!picture.chain.empty())
                    picture.thumbnail = RhiRenderer::makeThumbnail(picture.chain);
            } catch (...) {
                picture.chain.clear(); // the view builds them when it needs them
                picture.thumbnail.reset();
                picture.standIn = {};
            }
        }
        return picture;
    };
    decoded.d->pictures = ownedMap(pool, jobs, decodeOne);
    // The page is written here, on this thread and the pool's, rather than
    // by the view's first frame with the pictures while the window waits
    // (fresh memory for a whole page, made present row by row).
    if (atlasPageSide > 0) {
        std::vector<std::shared_ptr<RhiRenderer::PreparedThumb>> thumbnails;
        thumbnails.reserve(decoded.d->pictures.size());
        for (const FragmentPicture &picture : decoded.d->pictures)
            thumbnails.push_back(picture.thumbnail);
        if (std::any_of(thumbnails.cbegin(), thumbnails.cend(), [](const auto &thumbnail) { return bool(thumbnail); }))
            decoded.d->page = RhiRenderer::packPage(thumbnails, atlasPageSide);
    }
    return decoded;
}

Pasted materialize(ImageCanvas *canvas, const TvxSaveData &content, QPointF offset,
                   const QList<TvxCodec::RecordNote> &readNotes, DecodedPictures ahead)
{
    Pasted pasted;
    pasted.pictures = int(content.images.size() + content.gifs.size());
    TvxCodec::RecordNotes notes;
    notes.add(readNotes);
    const int limit = canvas->sourceCache() ? canvas->sourceCache()->bornColdMaxDim() : 0;
    // Decoded ahead for another limit (the memory setting changed meanwhile),
    // or not at all: decoded here, the GUI thread waiting.
    if (!ahead.d || ahead.d->limit != limit || ahead.d->records != content.images.size())
        ahead = decodePictures(content, limit);
    std::vector<FragmentPicture> &results = ahead.d->pictures;
    qint64 remaining = ahead.d->remaining;

    TvxCodec::UuidIndex index;
    std::vector<MovableImageItem *> created;
    std::vector<MovableImageItem *> levelsToBuild;
    std::vector<std::pair<MovableImageItem *, std::shared_ptr<RhiRenderer::PreparedThumb>>> thumbnails;
    // The pictures the page's thumbnails were made for, by picture index.
    std::vector<MovableImageItem *> pageItems(results.size(), nullptr);
    const auto enter = [&index, &created](MovableImageItem *item, const QJsonObject &record) {
        created.push_back(item);
        const QString uuid = record.value(QLatin1String("uuid")).toString();
        if (!uuid.isEmpty())
            index.images.insert(uuid, item);
    };

    for (qsizetype i = 0; i < content.images.size(); ++i) {
        const TvxSaveData::ImageRec &rec = content.images[i];
        FragmentPicture &picture = results[size_t(i)];
        const TvxDecodedImage &result = picture.decoded;
        if (result.image.isNull() && !result.isReduced()) {
            ++pasted.skippedPictures;
            pasted.skippedNames.append(pictureNameOf(rec.json));
            continue;
        }
        MovableImageItem *item = result.isReduced() ? new MovableImageItem(result.fullSize, result.decodedFormat)
                                                    : new MovableImageItem(result.image, result.decodedFormat);
        notes.setRecord(QStringLiteral("items"), int(i));
        std::vector<QImage> &chain = picture.chain;
        if (!chain.empty() && chain.front().size() == item->tiers().sourceSize) {
            item->setMipChain(std::move(chain));
            if (picture.thumbnail) {
                thumbnails.emplace_back(item, std::move(picture.thumbnail));
                pageItems[size_t(i)] = item;
            }
        }
        TvxCodec::applyImageFields(item, rec.json);
        if (!rec.bytes.isEmpty())
            item->setCachedImageData(rec.bytes, rec.format);
        if (StandInLevels &standIn = picture.standIn; !standIn.isNull()) {
            item->mutableTiers().offerProxy(item->tiers().displayImage, std::move(standIn));
            levelsToBuild.push_back(item);
        }
        if (result.isReduced()
            && !item->installBornCold(result.fullSize, result.decodedFormat, result.levels, result.floorLevel)) {
            const TvxDecodedImage full = TvxCodec::decodeBlob(rec.bytes, item->tiers().exifOrientation, rec.format);
            if (full.image.isNull()) {
                delete item;
                ++pasted.skippedPictures;
                pasted.skippedNames.append(pictureNameOf(rec.json));
                continue;
            }
            item->setSourceImage(full.image);
            item->setCachedImageData(rec.bytes, rec.format);
        }
        enter(item, rec.json);
    }

    // The animations that fit what is left of the memory decode on worker
    // threads, the window drawing and the import's progress showing
    // meanwhile; the window refuses edits and file commands until they are in.
    std::vector<int> jobOfGif(size_t(content.gifs.size()), -1);
    std::vector<QByteArray> gifBytes;
    for (qsizetype g = 0; g < content.gifs.size(); ++g) {
        const TvxSaveData::GifRec &rec = content.gifs.at(g);
        const AnimatedImageItem::Probe header = AnimatedImageItem::probe(rec.bytes);
        const qint64 frames = std::max(1, header.frames);
        const qint64 cost = qint64(std::max(0, header.size.width())) * std::max(0, header.size.height()) * 4 * frames;
        if (cost > remaining)
            continue;
        remaining -= cost;
        jobOfGif[size_t(g)] = int(gifBytes.size());
        gifBytes.push_back(rec.bytes);
    }
    QList<AnimatedImageItem::DecodedFrames> gifFrames;
    if (!gifBytes.empty()) {
        ProgressOverlay *progress = canvas->progressOverlay();
        // The bar follows the frames as they decode; the caption says what
        // the wait is for.
        StepProgress steps(progress, int(gifBytes.size()));
        QList<AnimatedImageItem::DecodeJob> gifJobs;
        for (size_t j = 0; j < gifBytes.size(); ++j) {
            gifJobs.append([bytes = gifBytes[j], frames = steps.reporter(int(j))] {
                AnimatedImageItem::DecodedFrames decoded = AnimatedImageItem::decodeBytes(bytes, frames);
                if (frames)
                    frames(1, 1);
                return decoded;
            });
        }
        if (progress) {
            progress->startCountMode(int(gifJobs.size()));
            progress->setCountCaption(
                gifJobs.size() == 1
                    ? QCoreApplication::translate("TvxFragment", "Pasting an animation…")
                    : QCoreApplication::translate("TvxFragment", "Pasting %1 animations…").arg(gifJobs.size()));
        }
        emit canvas->importStarted();
        gifFrames = AnimatedImageItem::decodeWhileWaiting(gifJobs, QEventLoop::AllEvents);
        if (progress)
            progress->finish();
        emit canvas->importFinished();
    }
    for (qsizetype g = 0; g < content.gifs.size(); ++g) {
        const TvxSaveData::GifRec &rec = content.gifs.at(g);
        notes.setRecord(QStringLiteral("gifs"), int(g));
        const int job = jobOfGif[size_t(g)];
        if (job < 0 || gifFrames.value(job).frames.isEmpty()) {
            ++pasted.skippedPictures;
            pasted.skippedNames.append(pictureNameOf(rec.json));
            continue;
        }
        auto *item = new AnimatedImageItem(QString(), std::move(gifFrames[job]));
        TvxCodec::applyImageFields(item, rec.json);
        TvxCodec::applyGifPlayback(item, rec.json);
        enter(item, rec.json);
    }

    // Texts with the board file's own reader; titles wait for their parents.
    // Reading their HTML is most of the time a paste of many texts takes:
    // it is done on the pool's threads, each text into a document of its
    // own, and the items take the read content in the records' order.
    std::vector<TvxCodec::PendingTitle> pendingTitles;
    QThread *guiThread = QThread::currentThread();
    const auto parseOne = [guiThread](const QJsonValue &value) -> std::unique_ptr<QTextDocument> {
        const QString html = value.toObject().value(QLatin1String("html")).toString();
        return html.isEmpty() ? nullptr : MovableTextItem::parseHtml(html, guiThread);
    };
    std::vector<std::unique_ptr<QTextDocument>> parsed =
        ownedMap(QThreadPool::globalInstance(), content.texts, parseOne);
    for (qsizetype i = 0; i < content.texts.size(); ++i) {
        const QJsonObject record = content.texts.at(i).toObject();
        notes.setRecord(QStringLiteral("texts"), int(i));
        MovableTextItem *item = TvxCodec::textFromJson(record, std::move(parsed[size_t(i)]));
        const QString parentUuid = record.value(QLatin1String("parent_uuid")).toString();
        if (!parentUuid.isEmpty()) {
            pendingTitles.push_back({item, parentUuid, record.value(QLatin1String("scale")).toDouble(1.0),
                                     record.value(QLatin1String("rotation")).toDouble(0.0)});
        }
        created.push_back(item);
        const QString uuid = record.value(QLatin1String("uuid")).toString();
        if (!uuid.isEmpty())
            index.images.insert(uuid, item);
    }
    TvxCodec::buildVectorItems(QJsonArray(), content.strokes, content.shapes, content.tables, index, pendingTitles,
                               [&created](MovableImageItem *item) { created.push_back(item); });

    std::vector<GroupItem *> builtGroups;
    TvxCodec::buildGroups(content.groups, canvas, index,
                          [&builtGroups](GroupItem *group) { builtGroups.push_back(group); });

    // A group that held only pictures that were lost would come as an empty
    // frame: it is left out with them.
    if (pasted.skippedPictures > 0) {
        for (auto it = builtGroups.begin(); it != builtGroups.end();) {
            GroupItem *group = *it;
            if (group->parentItem() || !group->childItems().isEmpty()) {
                ++it;
                continue;
            }
            for (auto entry = index.groups.begin(); entry != index.groups.end();) {
                if (entry.value() == group)
                    entry = index.groups.erase(entry);
                else
                    ++entry;
            }
            delete group;
            it = builtGroups.erase(it);
        }
    }
    pasted.skippedGroups = std::max(0, int(content.groups.size()) - int(builtGroups.size()));

    for (MovableImageItem *item : created)
        item->uuid = QUuid::createUuid();
    // Handed to the view just before the pictures reach the board, which is
    // when the view takes them (one whose pixels no longer match is made
    // again there).
    for (auto &[item, thumbnail] : thumbnails)
        canvas->offerAtlasThumbnail(item, std::move(thumbnail));
    for (GroupItem *group : builtGroups) {
        group->uuid = QUuid::createUuid();
        if (group->parentItem())
            continue;
        group->setPos(group->pos() + offset);
        canvas->addGroupToScene(group);
        pasted.groups.push_back(group);
    }
    std::vector<MovableImageItem *> topLevel;
    for (MovableImageItem *item : created) {
        if (item->parentItem())
            continue;
        item->setPos(item->pos() + offset);
        canvas->addItemToScene(item);
        topLevel.push_back(item);
    }

    // The view takes the page at its next frame for those of the pictures
    // still waiting for their thumbnails.
    if (ahead.d->page && canvas->rhiViewport())
        canvas->rhiViewport()->offerAtlasPage(std::move(pageItems), std::move(ahead.d->page));

    // Every item is in place now, so each title keeps its offset from its
    // parent; it keeps its own scale and rotation, as the records store them.
    TvxCodec::linkTitles(pendingTitles, index, false);

    // On the board, the large pictures show their stand-ins while their
    // levels are built in the background.
    for (MovableImageItem *item : levelsToBuild)
        canvas->sceneRegistry().startAsyncMipBuild(item);

    for (MovableImageItem *item : topLevel) {
        auto *text = qgraphicsitem_cast<MovableTextItem *>(item);
        QGraphicsItem *parent = text ? text->titleParent() : nullptr;
        if (parent && std::find(topLevel.begin(), topLevel.end(), parent) == topLevel.end())
            pasted.titles.push_back({text, parent, text->titleOffset()});
        else
            pasted.items.push_back(item);
    }
    pasted.notes = notes.notes();
    return pasted;
}

} // namespace TvxFragment
