/*
 * Brings a board file into a scene. importBoard() reads the rows, moves the picture blobs into
 * jobs, has them decoded on a thread pool, and then builds the items one after another on the
 * calling thread in the order the rows came. Rows and decoded pictures are matched by index
 * through jobOf, so the jobs must keep their order. Rows that cannot be used are counted and
 * explained in the result without stopping the import. The hooks in Target come last, once the
 * items are in place.
 */
#include "board/beeimport.h"

#include "board/beeboard.h"
#include "board/beedecode.h"
#include "board/tvxcodec.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QThreadPool>
#include <QTransform>
#include <QtConcurrent/QtConcurrentMap>

#include <cmath>

namespace BeeImport {

namespace {

// Anything but an array of four gives an empty rectangle, which the decoder takes as no crop. An
// entry that is not a number reads as 0; 10, 20, 300, 200 means a 300x200 part starting at 10, 20.
QRectF cropOf(const QJsonObject &data)
{
    const QJsonArray crop = data.value(QLatin1String("crop")).toArray();
    if (crop.size() != 4)
        return {};
    return QRectF(crop.at(0).toDouble(0.0), crop.at(1).toDouble(0.0), crop.at(2).toDouble(0.0),
                  crop.at(3).toDouble(0.0));
}

std::vector<BeeDecode::Result> decodeAllBee(const std::vector<BeeDecode::Job> &jobs, int limit,
                                            const LoadProgressCallback &progress)
{
    const int n = int(jobs.size());
    if (progress)
        progress(LoadPhase::Decoding, 0, n);
    // Work with a reduction limit runs on the codec's own pool, full decodes on the global one.
    QThreadPool *pool = limit > 0 ? TvxCodec::bornColdDecodePool() : QThreadPool::globalInstance();
    std::function<BeeDecode::Result(const BeeDecode::Job &)> decode = [](const BeeDecode::Job &job) {
        return BeeDecode::decode(job);
    };
    // mapped() keeps its results in the order of the jobs whatever order the workers finish in,
    // and importBoard() relies on that.
    QFuture<BeeDecode::Result> future = QtConcurrent::mapped(pool, jobs, decode);
    if (!future.isFinished()) {
        QFutureWatcher<BeeDecode::Result> watcher;
        QEventLoop loop;
        if (progress) {
            QObject::connect(&watcher, &QFutureWatcher<BeeDecode::Result>::progressValueChanged, &loop,
                             [&progress, n](int value) { progress(LoadPhase::Decoding, value, n); });
        }
        // Connected before setFuture() so that no signal is missed. The watcher reports through
        // the event queue, so a run that finishes between the test below and exec() still quits
        // the loop.
        QObject::connect(&watcher, &QFutureWatcher<BeeDecode::Result>::finished, &loop, &QEventLoop::quit);
        watcher.setFuture(future);
        // Painting and timers go on, but clicks and keys stay queued until the loop ends, so the
        // user cannot change the board in the middle of an import.
        if (!future.isFinished())
            loop.exec(QEventLoop::ExcludeUserInputEvents);
    }
    std::vector<BeeDecode::Result> results;
    results.reserve(jobs.size());
    for (int i = 0; i < future.resultCount(); ++i)
        results.push_back(future.resultAt(i));
    if (progress)
        progress(LoadPhase::Decoding, n, n);
    return results;
}

// BeeRef keeps an item's position at the origin of its whole picture and
// mirrors about that origin; a crop only hides what lies outside it. Our items
// start at their own top-left and mirror within their bounds. So the item goes
// where the top-left of what it shows stood, which for a mirrored item is the
// right edge of the kept part.
//
// The board's numbers are held to what the board can show, as every record
// read from a board is: a picture scaled past any size would stretch the
// view over nothing. Returns whether anything had to change.
bool place(MovableImageItem *item, const BeeRow &row, double scale, double z, const QRectF &kept)
{
    // Scale and rotation are bounded first, because the offset has to be worked out from the
    // values the item really keeps.
    const bool mirrored = row.flip < 0;
    item->setScale(scale);
    item->setRotation(row.rotation);
    item->setZValue(z);
    bool changed = TvxCodec::boundPlacement(item, z);
    // For a kept part of 10, 20, 100, 50 at scale 2 without rotation, the offset is 20, 40.
    // Mirrored, the right edge at 110 gives the corner -110, 20 and the offset -220, 40. With a
    // rotation of 90 degrees the unmirrored offset turns into -40, 20.
    const QPointF corner = mirrored ? QPointF(-kept.right(), kept.top()) : kept.topLeft();
    const QPointF offset = QTransform().rotate(item->rotation()).scale(item->scale(), item->scale()).map(corner);
    item->setPos(QPointF(row.x, row.y) + offset);
    // The second pass covers the position just set. The call stands before the "or" so that it
    // runs even when the first pass already changed something.
    changed = TvxCodec::boundPlacement(item, z) || changed;
    item->flippedH = mirrored;
    item->update();
    return changed;
}

void notePlacement(const BeeRow &row, Result *result)
{
    result->messages.append(QObject::tr("%1: its position or scale was out of range and was brought back within "
                                        "the board.")
                                .arg(BeeBoard::describe(row)));
}

// The first z for the new items, above the pictures already there: a highest z of 4.7 gives 5, and
// an empty scene, or one with only negative values, gives 1.
double stackingBase(QGraphicsScene *scene)
{
    double top = 0.0;
    const QList<QGraphicsItem *> items = scene->items();
    for (QGraphicsItem *item : items) {
        if (qgraphicsitem_cast<MovableImageItem *>(item) && item->zValue() > top)
            top = item->zValue();
    }
    return std::floor(top) + 1.0;
}

// One picture row; the item, or null with the row counted as skipped.
MovableImageItem *buildPicture(const BeeRow &row, BeeDecode::Result *decoded, Result *result)
{
    if (decoded->failed()) {
        const QString reason = decoded->error.isEmpty() ? QStringLiteral("image decode failed") : decoded->error;
        result->messages.append(QStringLiteral("%1: %2 - skipped.").arg(BeeBoard::describe(row), reason));
        ++result->skipped;
        return nullptr;
    }
    if (!decoded->note.isEmpty())
        result->messages.append(QStringLiteral("%1: %2.").arg(BeeBoard::describe(row), decoded->note));

    MovableImageItem *item = decoded->isReduced()
                                 ? new MovableImageItem(decoded->reduced.fullSize, decoded->pixelFormat)
                                 : new MovableImageItem(decoded->image, decoded->pixelFormat);
    if (row.data.value(QLatin1String("grayscale")).toBool(false))
        item->setGreyscale(true);
    // Values of 1 and above leave the item as it is, and negative ones become 0.
    const double opacity = row.data.value(QLatin1String("opacity")).toDouble(1.0);
    if (opacity < 1.0)
        item->setOpacity(std::max(0.0, opacity));
    const QString filename = row.data.value(QLatin1String("filename")).toString();
    if (!filename.isEmpty())
        item->sourcePath = filename;
    // After a crop the file's bytes still show the whole picture, so they are kept only when they
    // match the pixels.
    if (!decoded->cropped && !decoded->format.isEmpty())
        item->setCachedImageData(decoded->bytes, decoded->format);

    if (decoded->isReduced()) {
        TvxDecodedImage &reduced = decoded->reduced;
        // If the item does not take the reduced levels, the picture is decoded once more in full
        // from its file bytes. Should that fail as well, the item is deleted and the row counted
        // as skipped.
        if (!item->installBornCold(reduced.fullSize, decoded->pixelFormat, std::move(reduced.levels),
                                   reduced.floorLevel)) {
            const TvxDecodedImage full = TvxCodec::decodeBlob(decoded->bytes, false);
            if (full.image.isNull()) {
                delete item;
                result->messages.append(
                    QStringLiteral("%1: image decode failed - skipped.").arg(BeeBoard::describe(row)));
                ++result->skipped;
                return nullptr;
            }
            item->setSourceImage(full.image);
            item->setCachedImageData(decoded->bytes, decoded->format);
        }
    }
    return item;
}

} // namespace

bool importBoard(const QString &path, const Target &target, Result *result, const Options &options,
                 const LoadProgressCallback &progress)
{
    // Callers may pass no result; the messages and counts then go to a local one.
    Result local;
    Result &out = result ? *result : local;
    out = Result();
    if (!target.scene)
        return false;

    std::vector<BeeRow> rows;
    if (!BeeBoard::readBoard(path, &rows, &out.messages))
        return false;
    // The old content goes only after the board was read, so a file that cannot be read leaves the
    // scene as it was.
    if (target.clear)
        target.clear();

    std::vector<BeeDecode::Job> jobs;
    // The job index of each row, -1 for rows without one. Rows of picture, text, picture give 0,
    // -1, 1.
    std::vector<int> jobOf(rows.size(), -1);
    for (size_t i = 0; i < rows.size(); ++i) {
        BeeRow &row = rows[i];
        if (row.type != QLatin1String("pixmap") || !row.hasBlob)
            continue;
        jobOf[i] = int(jobs.size());
        // The blob is moved, not copied, so large boards do not hold their stored pictures twice.
        jobs.push_back({std::move(row.blob), row.sz, cropOf(row.data), target.reductionLimit});
        row.blob = QByteArray();
    }
    std::vector<BeeDecode::Result> decoded;
    if (!jobs.empty())
        decoded = decodeAllBee(jobs, target.reductionLimit, progress);
    // Drops the jobs with their stored blobs before the items are built.
    jobs.clear();

    // The board's own z values served only to sort the rows. Each item built takes the next whole
    // step from here, so a base of 5 gives 5, 6, 7, and a skipped row leaves no gap.
    double z = stackingBase(target.scene);
    const int n = int(rows.size());
    for (int i = 0; i < n; ++i) {
        if (progress)
            progress(LoadPhase::Building, i, n);
        const BeeRow &row = rows[size_t(i)];
        // Zero, negative and NaN scales fail the comparison and fall back to 1.
        const double scale = row.scale > 0.0 ? row.scale : 1.0;
        MovableImageItem *item = nullptr;
        if (row.type == QLatin1String("pixmap")) {
            const int job = jobOf[size_t(i)];
            if (job < 0) {
                out.messages.append(QStringLiteral("%1: no stored image data - skipped.").arg(BeeBoard::describe(row)));
                ++out.skipped;
                continue;
            }
            // Stands in when there are fewer results than jobs; it counts as failed, so
            // buildPicture() skips the row with a message.
            BeeDecode::Result empty;
            BeeDecode::Result &picture = size_t(job) < decoded.size() ? decoded[size_t(job)] : empty;
            item = buildPicture(row, &picture, &out);
            if (!item)
                continue;
            if (place(item, row, scale, z, QRectF(picture.kept)))
                notePlacement(row, &out);
            // Cleared row by row, so the decoded pictures do not all stay in memory until the end.
            picture = BeeDecode::Result(); // the pixels live in the item now
        } else if (row.type == QLatin1String("text")) {
            const QString text = row.data.value(QLatin1String("text")).toString();
            if (text.isEmpty()) {
                out.messages.append(QStringLiteral("Item %1 (text): empty text - skipped.").arg(row.id));
                ++out.skipped;
                continue;
            }
            auto *textItem = new MovableTextItem(QString());
            textItem->setTextFromOutside(text);
            item = textItem;
            // A text's position is where its text begins. Its frame reaches
            // past that by its padding on every side; that corner is no
            // crop corner to shift the item by.
            if (place(item, row, scale, z, QRectF()))
                notePlacement(row, &out);
        } else {
            out.messages.append(
                QStringLiteral("%1: unsupported item type \"%2\" - skipped.").arg(BeeBoard::describe(row), row.type));
            ++out.skipped;
            continue;
        }
        z += 1.0;
        if (target.addItem)
            target.addItem(item);
        else
            target.scene->addItem(item);
        out.items.push_back(item);
        ++out.imported;
    }
    for (const QString &message : std::as_const(out.messages))
        qCInfo(lcBeeImport).noquote() << message;
    if (progress)
        progress(LoadPhase::Building, n, n);

    // The old selection is cleared first, so that exactly the imported items end up selected.
    if (options.selectImported) {
        target.scene->clearSelection();
        for (MovableImageItem *item : out.items)
            item->setSelected(true);
    }
    // With nothing imported the view stays where it is.
    if (options.frameView && !out.items.empty() && target.frameView)
        target.frameView();
    if (target.scheduleAtlasRebuild)
        target.scheduleAtlasRebuild();
    if (target.waitForFirstFrame)
        target.waitForFirstFrame(progress);
    // True means the board was read, even if every row was skipped; result->imported tells whether
    // anything arrived.
    return true;
}

QString summary(const Result &result)
{
    // An import without skips or remarks gives an empty text, so there is nothing to show.
    if (result.skipped == 0 && result.messages.isEmpty())
        return {};
    QString text = QObject::tr("Imported %1 item(s), skipped %2.").arg(result.imported).arg(result.skipped);
    if (!result.messages.isEmpty()) {
        // At most five messages are listed: with eight, the first five appear, followed by "...
        // and 3 more".
        text += QStringLiteral("\n\n") + result.messages.mid(0, 5).join(QLatin1Char('\n'));
        if (result.messages.size() > 5)
            text += QObject::tr("\n... and %1 more").arg(result.messages.size() - 5);
    }
    return text;
}

} // namespace BeeImport
