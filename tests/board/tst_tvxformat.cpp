/*
 * Checks that a board survives the way from a scene into a .tvx file and back. The file is an
 * SQLite database whose rows hold the encoded pictures and animations, while one JSON manifest
 * holds positions, groups and ranks and refers to the rows by id. A typical test fills a Board,
 * writes it, changes the file through SQL or an edited manifest, and reads it into a fresh Board
 * to compare by uuid. The helpers use named database connections, which have to be removed before
 * a name is reused. Stacking tests use an ImageCanvas instead of the plain scene.
 */
#include "board/tvxformat.h"
#include "board/tvxloadsession.h"
#include "board/tvxsavedata.h"
#include "canvas/imagecanvas.h"
#include "common/fixturefile.h"
#include "common/testmain.h"
#include "imaging/rambudget.h"
#include "items/animatedimageitem.h"
#include "items/grouphost.h"
#include "items/groupitem.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Lets GroupItem live in a plain scene without a canvas; groups never see marquee mode here.
class TestHost final : public GroupHost
{
public:
    bool isGroupMarqueeMode() const override { return false; }
};

// The seed shifts red and green, so pictures of one size differ by seed; with seed 3 pixel (1, 2)
// is (10, 13, 3). The pixels are opaque and repeat exactly, which lets a test compare them without
// a stored reference.
QImage gradient(int w, int h, int seed)
{
    QImage image(w, h, QImage::Format_RGBA8888);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixelColor(x, y, QColor((x * 7 + seed) % 256, (y * 5 + seed) % 256, (x + y) % 256));
    return image;
}

// A JPEG at quality 90 is lossy, so tests compare a loaded picture with a decode of these bytes
// and not with the image passed in.
QByteArray encode(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format, 90);
    return bytes;
}

// Rewrites the manifest of a board file in place.
void editManifest(const QString &path, const std::function<void(QJsonObject &)> &edit)
{
    {
        // The inner block ends the lives of the query and the connection handle before
        // removeDatabase() is called; Qt warns and leaves queries unusable when a connection is
        // removed while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery query(db);
        QVERIFY(query.exec("SELECT data FROM manifest WHERE id = 1") && query.next());
        QJsonObject manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        edit(manifest);
        query.prepare("UPDATE manifest SET data = ? WHERE id = 1");
        // QJsonObject writes its keys in sorted order, so after an edit the text no longer opens
        // with save_id as a fresh save does.
        query.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
        QVERIFY(query.exec());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
}

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One board in a plain scene, as the canvas would hold it.
struct Board
{
    // Declared ahead of the scene and therefore destroyed after it: the groups the scene deletes
    // hold a pointer to this host.
    TestHost host;
    QGraphicsScene scene;
    QPointF center{120, -40};
    double zoom = 0.5;

    // Builds the save input from the live scene. Scene and groups are passed by pointer, so the
    // Board has to outlive the save.
    TvxFormat::SaveSource source()
    {
        TvxFormat::SaveSource s;
        s.scene = &scene;
        // Descending order puts the topmost group first, the order in which
        // ImageCanvas::sceneGroups() lists them as well.
        const QList<QGraphicsItem *> all = scene.items(Qt::DescendingOrder);
        for (QGraphicsItem *item : all) {
            if (auto *group = dynamic_cast<GroupItem *>(item))
                s.groups.append(group);
        }
        s.viewCenter = center;
        s.zoom = zoom;
        s.palette = QJsonArray{QStringLiteral("#ff112233")};
        return s;
    }

    // Counts how often a load emptied the scene, so a test can tell a load that failed before
    // touching the board from one that failed after.
    int clears = 0;
    QJsonArray palette;

    // A reduction limit of 0 asks for full decoding, and the budget is a number of bytes for the
    // decoded pictures. The callbacks capture this Board, so a target must not be used once the
    // Board is gone.
    TvxFormat::LoadTarget target(int reductionLimit = 0, qint64 budget = -1)
    {
        TvxFormat::LoadTarget t;
        t.scene = &scene;
        t.groupHost = &host;
        t.reductionLimit = reductionLimit;
        t.decodeBudgetBytes = budget;
        t.clear = [this] {
            ++clears;
            scene.clear();
        };
        t.addItem = [this](MovableImageItem *item, bool) { scene.addItem(item); };
        t.setPalette = [this](const QJsonArray &p) { palette = p; };
        t.setViewState = [this](double x, double y, double z) {
            center = QPointF(x, y);
            zoom = z;
        };
        return t;
    }

    // Lists items from the bottom up. The cast also matches derived types, so asking for
    // MovableImageItem returns the animations too: the board from fillBoard() gives three, not
    // two.
    template<typename T>
    std::vector<T *> itemsOf() const
    {
        std::vector<T *> out;
        const QList<QGraphicsItem *> all = scene.items(Qt::AscendingOrder);
        for (QGraphicsItem *item : all) {
            if (auto *typed = dynamic_cast<T *>(item))
                out.push_back(typed);
        }
        return out;
    }

    // Pointers differ between the saved and the loaded board, so the uuid is what links an item to
    // its copy. The result is null when no picture has it.
    MovableImageItem *byUuid(const QUuid &uuid) const
    {
        for (MovableImageItem *item : itemsOf<MovableImageItem>()) {
            if (item->uuid == uuid)
                return item;
        }
        return nullptr;
    }
};

// Pointers into the scene that owns the items, valid only while the Board lives, beside copies of
// the bytes and pixels that were put in.
struct Sample
{
    MovableImageItem *jpeg = nullptr;
    MovableImageItem *plain = nullptr;
    AnimatedImageItem *animated = nullptr;
    GroupItem *outer = nullptr;
    GroupItem *inner = nullptr;
    QByteArray jpegBytes;
    QImage plainPixels;
};

// Builds one loose picture and a nest of two groups: outer holds the JPEG and inner, and inner
// holds the animation. Between them the items cover freshly encoded pixels, kept source bytes and
// a multi-frame file.
Sample fillBoard(Board &board)
{
    Sample s;
    s.plainPixels = gradient(33, 21, 3);
    s.plain = new MovableImageItem(s.plainPixels, QImage::Format_ARGB32);
    // The mark is what a successful save has to clear and a failed one has to leave.
    s.plain->markPixelsChanged();
    s.plain->setPos(-300, 40);
    board.scene.addItem(s.plain);

    s.jpegBytes = encode(gradient(64, 48, 9), "JPEG");
    s.jpeg = new MovableImageItem(QImage::fromData(s.jpegBytes), QImage::Format_RGB32);
    s.jpeg->setCachedImageData(s.jpegBytes, QStringLiteral("jpeg"));
    s.jpeg->setScale(2.5);
    s.jpeg->setRotation(-15);
    s.jpeg->setOpacity(0.3);
    // Flips, scale, rotation, opacity and visibility are all set away from their defaults, so a
    // property lost on the way shows up as a difference.
    s.jpeg->flippedH = true;
    s.jpeg->flippedV = true;
    s.jpeg->setVisible(false);
    s.jpeg->sourcePath = QStringLiteral("/tmp/photo.jpg");
    board.scene.addItem(s.jpeg);

    QList<QImage> frames{gradient(16, 12, 1), gradient(16, 12, 80), gradient(16, 12, 160)};
    s.animated = new AnimatedImageItem(AnimatedImageItem::encodeFrames(frames, {50, 60, 70}));
    s.animated->setZValue(5);
    // Frame 1 is neither the first nor the last, and the three delays differ, so a swapped or
    // reset frame is noticed.
    s.animated->setCurrentFrame(1);
    board.scene.addItem(s.animated);

    s.outer = new GroupItem(&board.host);
    s.inner = new GroupItem(&board.host);
    board.scene.addItem(s.outer);
    board.scene.addItem(s.inner);
    s.outer->setPos(10, 20);
    s.outer->addItem(s.jpeg);
    s.outer->addItem(s.inner);
    s.inner->addItem(s.animated);
    // Set after the item joined the group, so (7, 8) counts from the origin of outer and not from
    // the scene's.
    s.jpeg->setPos(7, 8);
    // The frames follow their members on the next event-loop turn; settle them now.
    s.inner->refreshBounds();
    // The outer frame comes second because it encloses the inner one, whose size has to be settled
    // by then.
    s.outer->refreshBounds();
    return s;
}

// Runs `statements` on the board file at path.
bool editBoard(const QString &path, const QStringList &statements)
{
    // The result turns false at the first failure, and the && then keeps later statements from
    // running, so a caller sees false whenever any step went wrong.
    bool ok = true;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements)
            ok = ok && query.exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("edit"));
    return ok;
}

QJsonObject readManifest(const QString &path)
{
    // Stays empty when the file or its row cannot be read, and a lookup in it then yields an
    // undefined value instead of an error.
    QJsonObject manifest;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(path);
        if (db.open()) {
            QSqlQuery query(db);
            if (query.exec(QStringLiteral("SELECT data FROM manifest WHERE id = 1")) && query.next())
                manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return manifest;
}

bool writeManifest(const QString &path, const QJsonObject &manifest)
{
    const QString json = QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact));
    // editBoard() takes finished statements, so the JSON goes in as an SQL literal, in which a
    // quote is written twice: it's becomes it''s.
    return editBoard(path, {QStringLiteral("UPDATE manifest SET data = '%1' WHERE id = 1")
                                .arg(QString(json).replace(QLatin1Char('\''), QStringLiteral("''")))});
}

// The board items of a scene, the lowest first, by z value (every item a
// load builds has a distinct one).
std::vector<MovableImageItem *> byZ(QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> items;
    const QList<QGraphicsItem *> all = scene->items();
    for (QGraphicsItem *item : all) {
        if (auto *board = dynamic_cast<MovableImageItem *>(item))
            items.push_back(board);
    }
    // std::sort leaves equal values in no set order, which is why the z values have to be distinct
    // here.
    std::sort(items.begin(), items.end(),
              [](const MovableImageItem *a, const MovableImageItem *b) { return a->zValue() < b->zValue(); });
    return items;
}

QList<QUuid> uuidsOf(const std::vector<MovableImageItem *> &items)
{
    QList<QUuid> uuids;
    for (const MovableImageItem *item : items)
        uuids << item->uuid;
    return uuids;
}

// Where a load on the canvas puts a board, as opening does, without waiting
// for a drawn frame (no window is shown here).
TvxFormat::LoadTarget canvasTarget(ImageCanvas &canvas)
{
    // The palette and view callbacks stay unset, so a load has to manage without them. The lambdas
    // hold the canvas by reference, and it must outlive the target.
    TvxFormat::LoadTarget target;
    target.scene = canvas.scene();
    target.groupHost = &canvas;
    target.clear = [&canvas] { canvas.clearCanvas(); };
    target.addItem = [&canvas](MovableImageItem *item, bool recordMetadata) {
        canvas.addItemToScene(item, recordMetadata);
    };
    return target;
}

QStringList folderEntries(const QTemporaryDir &dir)
{
    // Saves in progress use names that start with a dot, and QDir lists a link without a target
    // only with System, so both filters are needed for a full listing.
    QStringList names =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

mode_t fileMode(const QString &path)
{
    struct stat info;
    // The mask drops the file type and keeps the permission bits: 0100644 becomes 0644. A failed
    // stat() gives 0, which matches none of the expected modes.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

// Each test works in a QTemporaryDir of its own that is deleted when it returns, so no test builds
// on a file from another.
class tst_TvxFormat : public QObject
{
    Q_OBJECT

private slots:
    void saveThenLoadGivesTheSameBoard()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board original;
        const Sample s = fillBoard(original);
        TvxFormat::SaveError error;
        QVERIFY(TvxFormat::writeBoard(path, original.source(), {}, &error));
        QCOMPARE(error.code, 0);
        QVERIFY(!s.plain->changedSinceSave());
        // The freshly encoded picture keeps its PNG for the next save.
        QCOMPARE(s.plain->tiers().cachedImageFormat, QStringLiteral("png"));
        // Hidden files are listed too, so a working file left beside the board would fail this.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"board.tvx"});

        Board loaded;
        QVERIFY(TvxFormat::readBoard(path, loaded.target(), {}));
        QCOMPARE(loaded.center, QPointF(120, -40));
        QCOMPARE(loaded.zoom, 0.5);
        QCOMPARE(loaded.palette, (QJsonArray{QStringLiteral("#ff112233")}));

        const auto images = loaded.itemsOf<MovableImageItem>();
        QCOMPARE(images.size(), size_t(3));
        for (const MovableImageItem *before : {s.plain, s.jpeg, static_cast<MovableImageItem *>(s.animated)}) {
            const MovableImageItem *after = loaded.byUuid(before->uuid);
            QVERIFY(after);
            QCOMPARE(after->pos(), before->pos());
            QCOMPARE(after->scale(), before->scale());
            QCOMPARE(after->rotation(), before->rotation());
            QCOMPARE(after->opacity(), before->opacity());
            QCOMPARE(after->isVisible(), before->isVisible());
            QCOMPARE(after->flippedH, before->flippedH);
            QCOMPARE(after->flippedV, before->flippedV);
            QCOMPARE(after->sourcePath, before->sourcePath);
            QCOMPARE(after->tiers().sourceSize, before->tiers().sourceSize);
            auto *beforeGroup = dynamic_cast<GroupItem *>(before->parentItem());
            auto *afterGroup = dynamic_cast<GroupItem *>(after->parentItem());
            // Whether there is a group is compared first, so that afterGroup is known to be
            // non-null before its uuid is read.
            QCOMPARE(bool(afterGroup), bool(beforeGroup));
            if (beforeGroup)
                QCOMPARE(afterGroup->uuid, beforeGroup->uuid);
        }

        // Kept source bytes come back unchanged, pixels exactly.
        const MovableImageItem *jpeg = loaded.byUuid(s.jpeg->uuid);
        QCOMPARE(jpeg->tiers().cachedImageData, s.jpegBytes);
        QCOMPARE(jpeg->tiers().cachedImageFormat, QStringLiteral("jpg"));
        // Full decoding converts to RGBA8888, so the reference has to be converted as well before
        // the two images can compare equal.
        QCOMPARE(jpeg->tiers().displayImage, QImage::fromData(s.jpegBytes).convertToFormat(QImage::Format_RGBA8888));
        const MovableImageItem *plain = loaded.byUuid(s.plain->uuid);
        QCOMPARE(plain->tiers().displayImage, s.plainPixels);
        auto *animated = dynamic_cast<const AnimatedImageItem *>(loaded.byUuid(s.animated->uuid));
        QVERIFY(animated);
        QCOMPARE(animated->frameImages().size(), 3);
        QCOMPARE(animated->frameDelays(), (QList<int>{50, 60, 70}));
        QCOMPARE(animated->currentFrameIndex(), 1);

        // Stacking order survives as dense ranks; groups nest as before.
        const auto groups = loaded.itemsOf<GroupItem>();
        QCOMPARE(groups.size(), size_t(2));
        const auto findGroup = [&](const QUuid &uuid) {
            for (GroupItem *g : groups)
                if (g->uuid == uuid)
                    return g;
            return static_cast<GroupItem *>(nullptr);
        };
        GroupItem *outer = findGroup(s.outer->uuid);
        GroupItem *inner = findGroup(s.inner->uuid);
        QVERIFY(outer && inner);
        QCOMPARE(inner->parentItem(), outer);
        QCOMPARE(outer->pos(), s.outer->pos());
        QCOMPARE(outer->extentsRect(), s.outer->extentsRect());
        // Inside the outer group the inner group (z -100) lies below the jpeg,
        // and the loose picture is on top of everything.
        QCOMPARE(animated->zValue(), 1.0);
        // Ranks count over the whole board and replace the old values: the animation had z 5, but
        // only within inner, and drops to 1.
        QCOMPARE(jpeg->zValue(), 2.0);
        QCOMPARE(plain->zValue(), 3.0);
        const auto order = [](const Board &b) {
            QList<QUuid> uuids;
            for (const MovableImageItem *item : b.itemsOf<MovableImageItem>())
                uuids << item->uuid;
            return uuids;
        };
        // The scene's own order is compared besides the z values, because z counts only among
        // items with the same parent.
        QCOMPARE(order(loaded), order(original));
    }

    void fileHoldsExactlyTheThreeTablesAndTheManifestKeys()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        fillBoard(board);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("SELECT name FROM sqlite_master ORDER BY name"));
            QStringList names;
            while (query.next())
                names << query.value(0).toString();
            // sqlite_master also lists indexes and triggers, so the match proves that the file has
            // none of them.
            QCOMPARE(names, (QStringList{"gifs", "images", "manifest"}));
            QVERIFY(query.exec("PRAGMA journal_mode"));
            QVERIFY(query.next());
            // WAL mode is recorded in the file itself, so a board saved in it would report "wal"
            // here and need side files when opened.
            QCOMPARE(query.value(0).toString(), QStringLiteral("delete"));
            QVERIFY(query.exec("SELECT id, format FROM images ORDER BY id"));
            QVERIFY(query.next());
            // Picture ids count from 0 and follow the stack from the bottom up: the JPEG inside
            // the group lies under the loose PNG. The animation has an id 0 of its own in the gifs
            // table.
            QCOMPARE(query.value(0).toInt(), 0);
            QCOMPARE(query.value(1).toString(), QStringLiteral("jpg"));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 1);
            QCOMPARE(query.value(1).toString(), QStringLiteral("png"));
            QVERIFY(query.exec("SELECT id, data FROM manifest"));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 1);
            const QString text = query.value(1).toString();
            QVERIFY(!text.contains('\n'));
            const QJsonObject manifest = QJsonDocument::fromJson(text.toUtf8()).object();
            QStringList keys = manifest.keys();
            keys.sort();
            QCOMPARE(keys, (QStringList{"arrows", "companion_titles", "gifs", "groups", "image_format", "items",
                                        "palette_colors", "save_id", "saved_views", "shapes", "strokes", "tables",
                                        "texts", "version", "view_state"}));
            // The save's token opens the text, where a look at the file's
            // saved state finds it.
            QVERIFY(text.startsWith(QStringLiteral("{\"save_id\":\"%1\",").arg(manifest.value("save_id").toString())));
            // fromString() returns the null uuid for malformed text, so this checks that the token
            // is a real uuid.
            QVERIFY(!QUuid::fromString(manifest.value("save_id").toString()).isNull());
            QCOMPARE(manifest.value("version").toInt(), 13);
            QCOMPARE(manifest.value("image_format").toString(), QStringLiteral("source"));
            QCOMPARE(manifest.value("items").toArray().at(0).toObject().value("source_format").toString(),
                     QStringLiteral("jpg"));
            QCOMPARE(manifest.value("gifs").toArray().at(0).toObject().value("gif_id").toInt(), 0);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    }

    void failedSaveLeavesThePreviousBoardAndTheMarks()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        const Sample s = fillBoard(board);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        const QByteArray before = readAll(path);

        // The file being written vanishes after its first rows: the save
        // must fail as a whole when it cannot put the new file in place.
        s.plain->markPixelsChanged();
        s.jpeg->markPixelsChanged();

        QList<int> dones;
        TvxFormat::SaveError error;
        const auto pullTheFile = [&](SavePhase, int done, int) {
            dones << done;
            if (dones.size() != 2)
                return;
            // The working file lies in the board's own folder under a hidden name with a varying
            // ending. Removing it need not stop the open database from writing on, as an unlinked
            // file stays usable until closed, so the failure may come as late as the step that
            // needs the name.
            const QStringList siblings =
                QDir(dir.path()).entryList({".board.tvx.saving-*"}, QDir::Files | QDir::Hidden);
            for (const QString &name : siblings)
                QFile::remove(dir.filePath(name));
        };
        QVERIFY(!TvxFormat::writeBoard(path, board.source(), pullTheFile, &error));
        QVERIFY(error.code != int(TvxFormat::NoError));
        QVERIFY(!error.message.isEmpty());
        // 1000 stands for a finished save and must not be reported by a failed one.
        QVERIFY(!dones.contains(1000));
        QCOMPARE(readAll(path), before);
        QVERIFY(s.plain->changedSinceSave());
        QVERIFY(s.jpeg->changedSinceSave());
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"board.tvx"});
    }

    void progressIsPerMilleAndEndsOnlyOnSuccess()
    {
        QTemporaryDir dir;
        Board board;
        fillBoard(board);
        QList<std::pair<SavePhase, int>> calls;
        // QCOMPARE in a lambda leaves only the lambda, so a report with a wrong total is not
        // recorded, and the test is still marked as failed.
        const auto record = [&](SavePhase phase, int done, int total) {
            QCOMPARE(total, 1000);
            calls.append({phase, done});
        };
        QVERIFY(TvxFormat::writeBoard(dir.filePath("small.tvx"), board.source(), record, nullptr));
        QVERIFY(calls.size() >= 2);
        QCOMPARE(calls.first(), std::make_pair(SavePhase::Writing, 0));
        QCOMPARE(calls.last(), std::make_pair(SavePhase::Committing, 1000));
        // Walks all reports but the last. The values have to rise strictly, so a step too small to
        // change the per-mille figure makes no report.
        for (int i = 0; i + 1 < calls.size(); ++i) {
            QCOMPARE(calls[i].first, SavePhase::Writing); // small boards never enter phase 1 early
            QVERIFY(calls[i].second <= 999);
            if (i > 0)
                QVERIFY(calls[i].second > calls[i - 1].second);
        }

        // About 40 MB of picture data switches to the committing phase
        // before the closing report.
        QByteArray big(41 * 1024 * 1024, '\0');
        // The seed is fixed, so the data is the same in each run; 42,991,616 bytes divide evenly
        // into 4-byte words, which leaves none unfilled.
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(big.data()), big.size() / 4);
        auto *large = new MovableImageItem(gradient(8, 8, 0), QImage::Format_RGB32);
        // The bytes only claim to be a JPEG. The save writes kept bytes as they are, so random
        // data serves as well as a real picture.
        large->setCachedImageData(big, QStringLiteral("jpg"));
        board.scene.addItem(large);
        calls.clear();
        QVERIFY(TvxFormat::writeBoard(dir.filePath("large.tvx"), board.source(), record, nullptr));
        QCOMPARE(calls.last(), std::make_pair(SavePhase::Committing, 1000));
        QCOMPARE(calls.at(calls.size() - 2).first, SavePhase::Committing);
        QVERIFY(calls.at(calls.size() - 2).second < 1000);
    }

    void saveLocationCheck()
    {
        QTemporaryDir dir;
        QCOMPARE(TvxFormat::checkSaveLocation(dir.filePath("missing/board.tvx")), int(TvxFormat::FolderMissing));
        // A file the user keeps beside the board is never touched by the probe.
        const QString userFile = dir.filePath("board.tvx.probe");
        QFile file(userFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("mine");
        file.close();
        QCOMPARE(TvxFormat::checkSaveLocation(dir.filePath("board.tvx")), int(TvxFormat::NoError));
        QCOMPARE(readAll(userFile), QByteArray("mine"));
        // A probe that wrote a trial file has to remove it again: only the user's file is left.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"board.tvx.probe"});
    }

    void badFilesFailAndLeaveTheBoard_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("not a database") << "garbage";
        QTest::newRow("truncated") << "truncate";
        QTest::newRow("manifest not json") << "badjson";
        QTest::newRow("manifest is an array") << "array";
        QTest::newRow("no manifest row") << "norow";
        QTest::newRow("missing file") << "missing";
    }

    // Loads a damaged file over a board that already holds a picture; each kind of damage has to
    // be found before the old board is cleared.
    void badFilesFailAndLeaveTheBoard()
    {
        QFETCH(QString, damage);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        {
            Board source;
            fillBoard(source);
            // Enough picture data that a truncated file loses rows, not only its end.
            for (int i = 0; i < 6; ++i) {
                auto *item = new MovableImageItem(gradient(300, 200, i), QImage::Format_RGB32);
                source.scene.addItem(item);
            }
            QVERIFY(TvxFormat::writeBoard(path, source.source(), {}, nullptr));
        }
        const auto sql = [&](const char *statement) {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("damage"));
                db.setDatabaseName(path);
                QVERIFY(db.open());
                QSqlQuery query(db);
                QVERIFY(query.exec(QLatin1String(statement)));
            }
            QSqlDatabase::removeDatabase(QStringLiteral("damage"));
        };
        if (damage == "garbage") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(5000, 'x'));
        } else if (damage == "truncate") {
            QFile file(path);
            // Half a file still starts with a valid database header, so the damage only comes to
            // light when pages are read.
            QVERIFY(file.resize(file.size() / 2));
        } else if (damage == "badjson") {
            sql("UPDATE manifest SET data = '{\"items\": [' WHERE id = 1");
        } else if (damage == "array") {
            // Well-formed JSON of the wrong kind: the text parses, but there is no object at its
            // root.
            sql("UPDATE manifest SET data = '[1,2]' WHERE id = 1");
        } else if (damage == "norow") {
            sql("DELETE FROM manifest");
        } else if (damage == "dropimages") {
            sql("DROP TABLE images");
        } else if (damage == "missing") {
            QVERIFY(QFile::remove(path));
        }

        Board current;
        auto *kept = new MovableImageItem(gradient(5, 5, 1), QImage::Format_RGB32);
        current.scene.addItem(kept);
        QVERIFY(!TvxFormat::readBoard(path, current.target(), {}));
        QCOMPARE(current.clears, 0);
        QCOMPARE(current.scene.items().size(), 1);
        // The same pointer shows that the item was left alone and not rebuilt.
        QCOMPARE(current.scene.items().first(), kept);
        QVERIFY(!QFile::exists(path + "-journal"));
    }

    void recordsWithoutUsableBlobs()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        auto *item = new MovableImageItem(gradient(20, 10, 2), QImage::Format_RGB32);
        board.scene.addItem(item);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("edit"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            QVERIFY(query.exec("UPDATE images SET image_data = x'00010203' WHERE id = 0"));
            QJsonObject manifest;
            QVERIFY(query.exec("SELECT data FROM manifest WHERE id = 1") && query.next());
            manifest = QJsonDocument::fromJson(query.value(0).toString().toUtf8()).object();
            QJsonArray items = manifest.value("items").toArray();
            QJsonObject orphan = items.at(0).toObject();
            // One picture was saved, with id 0, so id 99 has no row.
            orphan.insert("image_id", 99);
            orphan.insert("uuid", QUuid::createUuid().toString(QUuid::WithoutBraces));
            items.append(orphan);
            manifest.insert("items", items);
            query.prepare("UPDATE manifest SET data = ? WHERE id = 1");
            query.addBindValue(QString::fromUtf8(QJsonDocument(manifest).toJson(QJsonDocument::Compact)));
            QVERIFY(query.exec());
        }
        QSqlDatabase::removeDatabase(QStringLiteral("edit"));

        Board loaded;
        QVERIFY(TvxFormat::readBoard(path, loaded.target(), {}));
        // The record whose row is missing is dropped; the undecodable one stays
        // as a picture of its stored size without pixels, keeping its bytes.
        const auto images = loaded.itemsOf<MovableImageItem>();
        QCOMPARE(images.size(), size_t(1));
        QCOMPARE(images[0]->uuid, item->uuid);
        QCOMPARE(images[0]->tiers().sourceSize, QSize(20, 10));
        QVERIFY(images[0]->tiers().displayImage.isNull());
        QCOMPARE(images[0]->tiers().cachedImageData, QByteArray::fromHex("00010203"));
    }

    void sharedBlobIsDecodedOnce_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<bool>("progressive");
        for (const bool progressive : {false, true}) {
            const char *load = progressive ? "progressive" : "at once";
            QTest::addRow("full decoding, %s", load) << 0 << progressive;
            QTest::addRow("reduced decoding, %s", load) << 128 << progressive;
        }
    }

    // Records that show one stored picture share one decode of it, in both
    // loads.
    void sharedBlobIsDecodedOnce()
    {
        QFETCH(int, limit);
        QFETCH(bool, progressive);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        board.scene.addItem(new MovableImageItem(gradient(300, 200, 4), QImage::Format_RGB32));
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        editManifest(path, [](QJsonObject &manifest) {
            QJsonArray items = manifest.value("items").toArray();
            // The copies keep the image_id of record 0 and so point to the same row; with the
            // original that makes 30 records. Steps of 310 leave a gap of 10 between pictures 300
            // wide.
            for (int i = 1; i < 30; ++i) {
                QJsonObject copy = items.at(0).toObject();
                copy.insert("uuid", newUuid());
                copy.insert("x", i * 310);
                items.append(copy);
            }
            manifest.insert("items", items);
        });

        Board loaded;
        if (progressive) {
            TvxLoadSession session(loaded.target(limit), nullptr);
            QSignalSpy finished(&session, &TvxLoadSession::finished);
            QVERIFY(session.start(path));
            // A load can finish inside start(), before there is anything to wait for; wait() would
            // then run into its timeout. So isFinished() is asked first.
            QVERIFY(session.isFinished() || finished.wait(10000));
        } else {
            QVERIFY(TvxFormat::readBoard(path, loaded.target(limit), {}));
        }
        const auto images = loaded.itemsOf<MovableImageItem>();
        QCOMPARE(images.size(), size_t(30));
        // Takes the address of the pixel data and not its content. QImage copies share one buffer
        // until one is written to, so equal addresses prove a single decode, where equal pixels
        // could come from thirty. A reduced picture has no full pixels, so the level at index
        // coldLevels is used instead.
        const auto pixelsOf = [limit](MovableImageItem *item) {
            if (limit == 0)
                return item->tiers().displayImage.constBits();
            item->ensureMipChain();
            return item->mipImage(item->tiers().coldLevels).constBits();
        };
        const uchar *first = pixelsOf(images.front());
        QVERIFY(first);
        for (MovableImageItem *item : images) {
            QCOMPARE(item->tiers().cold, limit > 0);
            QCOMPARE(item->tiers().sourceSize, QSize(300, 200));
            QCOMPARE(pixelsOf(item), first);
        }
        // Full pictures also share the levels the view draws from.
        if (limit == 0) {
            const uchar *level = images.front()->mipImage(1).constBits();
            for (MovableImageItem *item : images)
                QCOMPARE(item->mipImage(1).constBits(), level);
        }
    }

    // One level takes width x height x 4 bytes: 1,440,000 for 600 x 600, then 360,000, 90,000 and
    // 22,500 for 75 x 75, which ends the chain. The sums from each level down are the figures in
    // the note below, and the expected floors follow from fitting four such sums into the budget.
    void decodesShareOneBoardBudget_data()
    {
        QTest::addColumn<int>("limit");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<QList<int>>("floors"); // -1: placeholder
        QTest::addColumn<bool>("progressive");
        // The mip chain of 600 x 600 keeps 1,912,500 bytes from level 0,
        // 472,500 from level 1, 112,500 from level 2 and 22,500 from level 3.
        const struct
        {
            const char *name;
            // 600 is above 512 and 300 is not, so a limit of 512 leads to level 1 wherever the
            // budget allows.
            int limit;
            qint64 budget;
            // Floors are listed in stacking order. With full decoding 3,825,000 bytes hold two
            // whole chains and the other two pictures stay placeholders. With 607,500 bytes four
            // pictures do not fit from level 1 (1,890,000) but do from level 2 (450,000). With
            // 67,500 bytes three fit from level 3 and the fourth gets nothing.
            QList<int> floors;
        } rows[] = {
            {"full decoding", 0, 2 * 1912500, {0, 0, -1, -1}},
            // Coarser for every picture rather than the last ones left out.
            {"reduced, coarser for all", 512, 472500 + 112500 + 22500, {2, 2, 2, 2}},
            {"room for all", 512, 4 * 472500, {1, 1, 1, 1}},
            {"not even the coarsest for all", 512, 3 * 22500, {3, 3, 3, -1}},
        };
        for (const auto &row : rows) {
            for (const bool progressive : {false, true}) {
                QTest::addRow("%s, %s", row.name, progressive ? "progressive" : "at once")
                    << row.limit << row.budget << row.floors << progressive;
            }
        }
    }

    void decodesShareOneBoardBudget()
    {
        QFETCH(int, limit);
        QFETCH(qint64, budget);
        QFETCH(QList<int>, floors);
        QFETCH(bool, progressive);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QList<QUuid> order;
        {
            Board board;
            for (int i = 0; i < 4; ++i) {
                auto *item = new MovableImageItem(gradient(600, 600, i * 40), QImage::Format_RGB32);
                // The z values fix the order of the records, so picture i stands for floors[i] in
                // a load at once.
                item->setZValue(i + 1);
                board.scene.addItem(item);
                order << item->uuid;
            }
            QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        }
        Board loaded;
        if (progressive) {
            TvxLoadSession session(loaded.target(limit, budget), nullptr);
            QSignalSpy finished(&session, &TvxLoadSession::finished);
            QVERIFY(session.start(path));
            QVERIFY(session.isFinished() || finished.wait(10000));
        } else {
            QVERIFY(TvxFormat::readBoard(path, loaded.target(limit, budget), {}));
        }
        QList<int> found;
        for (int i = 0; i < 4; ++i) {
            MovableImageItem *item = loaded.byUuid(order[i]);
            QVERIFY(item);
            QCOMPARE(item->tiers().sourceSize, QSize(600, 600));
            // The source bytes stay with each picture, decoded or not; the save further down
            // depends on them.
            QVERIFY(!item->tiers().cachedImageData.isEmpty());
            // Turns the state into one number: the finest level a cold picture holds, 0 for full
            // pixels, -1 for neither.
            if (item->tiers().cold) {
                found << item->tiers().coldLevels;
            } else if (!item->tiers().displayImage.isNull()) {
                found << 0;
            } else {
                QVERIFY(item->tiers().mipChain.empty());
                found << -1;
            }
        }
        // Decodes that finish in any order share what is left of the budget in
        // that order, so a progressive load promises only how many get which floor.
        if (progressive) {
            std::sort(found.begin(), found.end());
            std::sort(floors.begin(), floors.end());
        }
        QCOMPARE(found, floors);
        // What stays a placeholder is written back as it was stored.
        const QString again = dir.filePath(QStringLiteral("again.tvx"));
        // Cold pictures and placeholders have no full pixels to encode, so only their kept bytes
        // can give a full picture on the second read.
        QVERIFY(TvxFormat::writeBoard(again, loaded.source(), {}, nullptr));
        Board reread;
        QVERIFY(TvxFormat::readBoard(again, reread.target(), {}));
        for (const QUuid &uuid : order)
            QVERIFY(!reread.byUuid(uuid)->tiers().displayImage.isNull());
    }

    void animationOverTheBudgetKeepsItsBytes()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QByteArray stored;
        QUuid uuid;
        {
            Board board;
            const QList<QImage> frames{gradient(16, 12, 1), gradient(16, 12, 80), gradient(16, 12, 160)};
            stored = AnimatedImageItem::encodeFrames(frames, {50, 60, 70});
            auto *animated = new AnimatedImageItem(stored);
            uuid = animated->uuid;
            board.scene.addItem(animated);
            QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        }
        // Three frames of 16 x 12 take 2,304 bytes.
        for (const qint64 budget : {qint64(2304), qint64(2303)}) {
            Board loaded;
            QVERIFY(TvxFormat::readBoard(path, loaded.target(0, budget), {}));
            auto *animated = dynamic_cast<AnimatedImageItem *>(loaded.byUuid(uuid));
            QVERIFY(animated);
            QCOMPARE(animated->tiers().sourceSize, QSize(16, 12));
            QCOMPARE(animated->rawGifData(), stored);
            // An animation is decoded whole or not at all: 2,304 bytes admit 3 frames, while 2,303
            // give 0 and not the 2 that would fit.
            QCOMPARE(animated->frameImages().size(), budget >= 2304 ? 3 : 0);
        }
    }

    void storedSizesAreBounded_data()
    {
        QTest::addColumn<int>("w");
        QTest::addColumn<int>("h");
        // 2,000,000,000 still fits a 32-bit int, but the product of two such sides does not, so
        // code that multiplies them needs a wider type.
        QTest::newRow("square") << 2000000000 << 2000000000;
        // A side of 3 next to one of two billion would round to 0 when both shrink alike; it has
        // to stay at 1 or more.
        QTest::newRow("wide") << 2000000000 << 3;
        QTest::newRow("tall") << 200000 << 1500000000;
    }

    // A picture that cannot be decoded takes its stored size, bounded by what
    // an import would accept, and keeps its bytes.
    void storedSizesAreBounded()
    {
        QFETCH(int, w);
        QFETCH(int, h);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        board.scene.addItem(new MovableImageItem(gradient(20, 10, 2), QImage::Format_RGB32));
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("blob"));
            db.setDatabaseName(path);
            QVERIFY(db.open());
            QSqlQuery query(db);
            // With bytes that cannot be decoded, the w and h of the record are the only size left
            // to take.
            QVERIFY(query.exec("UPDATE images SET image_data = x'00010203' WHERE id = 0"));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("blob"));
        editManifest(path, [w, h](QJsonObject &manifest) {
            QJsonArray items = manifest.value("items").toArray();
            QJsonObject record = items.at(0).toObject();
            record.insert("w", w);
            record.insert("h", h);
            items.replace(0, record);
            manifest.insert("items", items);
        });

        Board loaded;
        QVERIFY(TvxFormat::readBoard(path, loaded.target(), {}));
        const auto images = loaded.itemsOf<MovableImageItem>();
        QCOMPARE(images.size(), size_t(1));
        const QSize size = images[0]->tiers().sourceSize;
        QVERIFY(size.width() > 0 && size.height() > 0);
        QVERIFY(size.width() <= w && size.height() <= h);
        QVERIFY(imageWithinRamBudget(size, 1));
        // Both sides shrink by one factor, but for the rounding to whole pixels.
        QVERIFY(std::abs(double(size.width()) / w - double(size.height()) / h) <= 1.0 / w + 1.0 / h);
        QCOMPARE(images[0]->tiers().cachedImageData, QByteArray::fromHex("00010203"));
    }

    // The canvas's scene keeps no index; the stacking order must still be
    // what is saved, whatever order the items were added in.
    void stackingOrderSurvivesOpenAndSaveOnTheCanvas()
    {
        QTemporaryDir dir;
        ImageCanvas first;
        // A still, an animation and a still, stacked in that order. A load
        // adds the stills before the animations.
        auto *bottom = new MovableImageItem(gradient(12, 12, 1), QImage::Format_RGB32);
        auto *middle =
            new AnimatedImageItem(AnimatedImageItem::encodeFrames({gradient(8, 8, 1), gradient(8, 8, 90)}, {40, 40}));
        auto *top = new MovableImageItem(gradient(12, 12, 2), QImage::Format_RGB32);
        // Added out of order: the top one first.
        first.addItemToScene(top);
        first.addItemToScene(bottom);
        first.addItemToScene(middle);
        bottom->setZValue(1);
        middle->setZValue(2);
        top->setZValue(3);
        const QList<QUuid> expected{bottom->uuid, middle->uuid, top->uuid};

        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        QVERIFY(TvxFormat::saveFull(path, &first, {}, nullptr));
        const QJsonObject manifest = readManifest(path);
        const QJsonArray stills = manifest.value("items").toArray();
        // Stills and animations go into separate arrays but share one run of ranks: 1 and 3 in
        // items, 2 in gifs. A load that ranked by array would put the animation on top.
        QCOMPARE(stills.size(), 2);
        QCOMPARE(stills.at(0).toObject().value("uuid").toString(), bottom->uuid.toString(QUuid::WithoutBraces));
        QCOMPARE(stills.at(0).toObject().value("z_index").toInt(), 1);
        QCOMPARE(manifest.value("gifs").toArray().at(0).toObject().value("z_index").toInt(), 2);
        QCOMPARE(stills.at(1).toObject().value("z_index").toInt(), 3);

        // Open, save, open again: the order holds each time.
        ImageCanvas second;
        QVERIFY(TvxFormat::readBoard(path, canvasTarget(second), {}));
        QCOMPARE(uuidsOf(byZ(second.scene())), expected);
        const QString again = dir.filePath(QStringLiteral("again.tvx"));
        // The second save starts from a canvas filled by a load, stills first, so it shows that
        // ranks come from the stack and not from the order of adding.
        QVERIFY(TvxFormat::saveFull(again, &second, {}, nullptr));
        ImageCanvas third;
        QVERIFY(TvxFormat::readBoard(again, canvasTarget(third), {}));
        QCOMPARE(uuidsOf(byZ(third.scene())), expected);
    }

    void ranksAndGroupOrderOnTheCanvas()
    {
        QTemporaryDir dir;
        ImageCanvas canvas;
        // Equal z values rank in the order the items stack (for equal z: the
        // order they were added); the item at z 5 was added first.
        auto *high = new MovableImageItem(gradient(6, 6, 1), QImage::Format_RGB32);
        auto *a = new MovableImageItem(gradient(6, 6, 2), QImage::Format_RGB32);
        auto *b = new MovableImageItem(gradient(6, 6, 3), QImage::Format_RGB32);
        auto *deep = new MovableImageItem(gradient(6, 6, 4), QImage::Format_RGB32);
        canvas.addItemToScene(high);
        canvas.addItemToScene(a);
        canvas.addItemToScene(b);
        canvas.addItemToScene(deep);
        high->setZValue(5);
        a->setZValue(0);
        b->setZValue(0);
        deep->setZValue(-150);

        // Two top-level frames at the same z (the later one on top) and one
        // nested in the lower frame.
        auto *lower = new GroupItem(&canvas);
        canvas.scene()->addItem(lower);
        auto *upper = new GroupItem(&canvas);
        canvas.scene()->addItem(upper);
        auto *nested = new GroupItem(&canvas);
        canvas.scene()->addItem(nested);
        // Makes lower non-empty, so it is written although it has no text of its own.
        lower->addItem(nested);
        // Each holds a text (a group holding nothing is not written); the
        // texts stack with their frames, under a and b.
        for (GroupItem *frame : {upper, nested}) {
            auto *member = new MovableTextItem(QStringLiteral("member"));
            canvas.addItemToScene(member);
            frame->addItem(member);
        }
        // upper was added after lower at the same z and lies above it; nested is drawn on top of
        // its parent lower but still under upper.
        const std::vector<GroupItem *> topmostFirst{upper, nested, lower};
        QCOMPARE(canvas.sceneGroups(), topmostFirst);

        const QString path = dir.filePath(QStringLiteral("ranks.tvx"));
        QVERIFY(TvxFormat::saveFull(path, &canvas, {}, nullptr));
        const QJsonObject manifest = readManifest(path);
        QStringList order;
        QList<int> ranks;
        for (const QJsonValue &value : manifest.value("items").toArray()) {
            order << value.toObject().value("uuid").toString();
            ranks << value.toObject().value("z_index").toInt();
        }
        const auto text = [](const MovableImageItem *item) { return item->uuid.toString(QUuid::WithoutBraces); };
        QCOMPARE(order, (QStringList{text(deep), text(a), text(b), text(high)}));
        // deep keeps a place beneath the groups, one below their z of -100. Above them the ranks
        // count from 1: the two texts take 1 and 2, which leaves 3, 4 and 5 for a, b and high.
        QCOMPARE(ranks, (QList<int>{-101, 3, 4, 5}));
        QStringList groups;
        for (const QJsonValue &value : manifest.value("groups").toArray())
            groups << value.toObject().value("uuid").toString();
        QCOMPARE(groups,
                 (QStringList{upper->uuid.toString(QUuid::WithoutBraces), nested->uuid.toString(QUuid::WithoutBraces),
                              lower->uuid.toString(QUuid::WithoutBraces)}));
    }

    // A board may hold a record whose stored blob is empty; it loads as a
    // picture of its stored size with neither pixels nor bytes.
    void recordsWithoutPixelsOrBytesAreWrittenBackAsRead()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        auto *still = new MovableImageItem(gradient(20, 10, 2), QImage::Format_RGB32);
        auto *animated =
            new AnimatedImageItem(AnimatedImageItem::encodeFrames({gradient(8, 8, 1), gradient(8, 8, 90)}, {40, 40}));
        board.scene.addItem(still);
        board.scene.addItem(animated);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        QVERIFY(editBoard(path, {"UPDATE images SET image_data = x''", "UPDATE gifs SET gif_data = x''"}));

        Board loaded;
        QVERIFY(TvxFormat::readBoard(path, loaded.target(), {}));
        MovableImageItem *empty = loaded.byUuid(still->uuid);
        QVERIFY(empty);
        QVERIFY(empty->tiers().displayImage.isNull());
        QVERIFY(empty->tiers().cachedImageData.isEmpty());
        QVERIFY(loaded.byUuid(animated->uuid));

        // Saving again keeps both records, and the rest of the board with them.
        auto *added = new MovableImageItem(gradient(7, 7, 5), QImage::Format_RGB32);
        loaded.scene.addItem(added);
        const QString again = dir.filePath(QStringLiteral("again.tvx"));
        TvxFormat::SaveError error;
        // The empty bytes have to be bound as an empty blob: the column refuses NULL, and one
        // refused row would make the whole save fail.
        QVERIFY2(TvxFormat::writeBoard(again, loaded.source(), {}, &error), qPrintable(error.message));
        Board reloaded;
        QVERIFY(TvxFormat::readBoard(again, reloaded.target(), {}));
        const MovableImageItem *back = reloaded.byUuid(still->uuid);
        QVERIFY(back);
        // No pixels are left to measure, so the size can only come from the record.
        QCOMPARE(back->tiers().sourceSize, QSize(20, 10));
        QVERIFY(reloaded.byUuid(animated->uuid));
        QVERIFY(reloaded.byUuid(added->uuid));
    }

    void loadReportsDroppedRecordsAndNewerVersions()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        fillBoard(board);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));

        TvxFormat::LoadReport report;
        Board intact;
        QVERIFY(TvxFormat::readBoard(path, intact.target(), {}, &report));
        QCOMPARE(report.version, TvxFormat::kFormatVersion);
        QCOMPARE(report.droppedRecords, 0);
        QVERIFY(!report.newerVersion());

        // One picture row gone, a stroke record this build cannot show, and a
        // newer format number.
        QVERIFY(editBoard(path, {"DELETE FROM images WHERE id = 0"}));
        QJsonObject manifest = readManifest(path);
        manifest.insert("version", TvxFormat::kFormatVersion + 1);
        manifest.insert("strokes",
                        QJsonArray{QJsonObject{{"uuid", QUuid::createUuid().toString(QUuid::WithoutBraces)}}});
        QVERIFY(writeManifest(path, manifest));
        Board partial;
        report = {};
        QVERIFY(TvxFormat::readBoard(path, partial.target(), {}, &report));
        // One for the picture whose row 0 is gone and one for the stroke, which has a uuid and no
        // geometry. A newer version number alone stops nothing: the rest of the board is still
        // loaded, three pictures less one.
        QCOMPARE(report.droppedRecords, 2);
        QCOMPARE(report.version, TvxFormat::kFormatVersion + 1);
        QVERIFY(report.newerVersion());
        QCOMPARE(partial.itemsOf<MovableImageItem>().size(), size_t(2));
    }

    void savingThroughALinkUpdatesItsTarget()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath("real"));
        const QString target = dir.filePath(QStringLiteral("real/board.tvx"));
        const QString link = dir.filePath(QStringLiteral("link.tvx"));
        const QString chained = dir.filePath(QStringLiteral("chained.tvx"));
        // A relative link target counts from the folder of the link, not from the working
        // directory. The board does not exist yet, so the first save goes through links that lead
        // to nothing.
        QVERIFY(QFile::link(QStringLiteral("real/board.tvx"), link)); // relative, as users make them
        QVERIFY(QFile::link(link, chained));

        Board board;
        const Sample s = fillBoard(board);
        TvxFormat::SaveError error;
        QVERIFY2(TvxFormat::writeBoard(chained, board.source(), {}, &error), qPrintable(error.message));
        // A save that put its new file at the path it was given would turn the link into a plain
        // file and leave the target as it was.
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(chained).isSymLink());
        QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
        QCOMPARE(TvxFormat::boardFilePath(chained), QFileInfo(target).absoluteFilePath());

        // removeItem() hands the item back to the caller, hence the delete. One picture fewer
        // tells the second save from the first: the target then holds 2, not 3.
        board.scene.removeItem(s.plain);
        delete s.plain;
        QVERIFY(TvxFormat::writeBoard(link, board.source(), {}, nullptr));
        QVERIFY(QFileInfo(link).isSymLink());
        Board loaded;
        QVERIFY(TvxFormat::readBoard(target, loaded.target(), {}));
        QCOMPARE(loaded.itemsOf<MovableImageItem>().size(), size_t(2));
        QCOMPARE(folderEntries(dir), (QStringList{"chained.tvx", "link.tvx", "real"}));
    }

    void newBoardsFollowTheUmaskAndSavedOnesKeepTheirMode_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<int>("expected");
        // The mode is 0666 without the bits set in the mask: 022 leaves 0644, and 077 leaves 0600.
        QTest::newRow("022") << 022 << 0644;
        QTest::newRow("002") << 002 << 0664;
        QTest::newRow("077") << 077 << 0600;
    }

    void newBoardsFollowTheUmaskAndSavedOnesKeepTheirMode()
    {
        QFETCH(int, mask);
        QFETCH(int, expected);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board board;
        fillBoard(board);
        // The mask belongs to the whole process, so it is put back before the first check: a
        // failing QVERIFY returns at once and would leave it set for the tests that follow.
        const mode_t previous = ::umask(mode_t(mask));
        const bool saved = TvxFormat::writeBoard(path, board.source(), {}, nullptr);
        ::umask(previous);
        QVERIFY(saved);
        QCOMPARE(int(fileMode(path)), expected);

        // 0640 is what none of the masks gives, so finding it after the next save means that the
        // mode was taken over from the old file.
        QVERIFY(::chmod(QFile::encodeName(path).constData(), 0640) == 0);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        QCOMPARE(int(fileMode(path)), 0640);
    }

    void leftoversOfKilledSavesAreRemoved_data()
    {
        QTest::addColumn<QString>("start");
        QTest::newRow("save") << "save";
        QTest::newRow("save in place") << "save in place";
        QTest::newRow("backup") << "backup";
        QTest::newRow("open") << "open";
    }

    // A save or a backup starts by removing what killed saves and backups of
    // any board left in its folder; opening a board removes what killed
    // saves of that board left beside it. Files of other names stay.
    void leftoversOfKilledSavesAreRemoved()
    {
        QFETCH(QString, start);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        // A leftover of this board has its name with a dot in front, then .saving- and six letters
        // or digits, with or without -journal.
        const QStringList sameBoard{".board.tvx.saving-Ab3dE9", ".board.tvx.saving-Ab3dE9-journal",
                                    ".board.tvx.saving-zzzzzz"};
        // Leftovers of other boards' saves, and unfinished backups with the side files a database
        // may have: -journal, -wal and -shm.
        const QStringList otherBoards{".other.tvx.saving-Ab3dE9",         ".other.tvx.saving-Ab3dE9-journal",
                                      ".old board.saving-q1W2e3-journal", "board_autoback.tvx.tmp",
                                      "board_autoback.tvx.tmp-journal",   "0f3c_unsaved_autoback.tvx.tmp-wal",
                                      "other_autoback.tvx.tmp-shm"};
        // Near misses that must survive: five or seven characters where six belong, a -wal file of
        // a save, a name without the dot, a finished backup. A looser pattern would delete files
        // of the user.
        const QStringList notOurs{".board.tvx.saving-Ab3dE",
                                  ".board.tvx.saving-Ab3dE9x",
                                  ".board.tvx.saving-Ab3dE9-wal",
                                  "board.tvx.saving-Ab3dE9",
                                  "notes.txt",
                                  "notes.tmp",
                                  "autoback.tvx.tmp",
                                  "board_autoback.tvx.tmp.bak",
                                  "kept_autoback.tvx",
                                  "kept_autoback.tvx-journal"};
        Board board;
        fillBoard(board);
        QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        // Placed only after the board is written, because that save would have removed them
        // already.
        for (const QString &name : sameBoard + otherBoards + notOurs)
            TestSupport::writeFixture(dir, name, "left");

        // What has to remain after a save; the backup adds its own file, and opening adds the
        // leftovers of other boards, which it must not touch.
        QStringList kept = notOurs + QStringList{"board.tvx"};
        if (start == QLatin1String("save")) {
            QVERIFY(TvxFormat::writeBoard(path, board.source(), {}, nullptr));
        } else if (start == QLatin1String("save in place")) {
            QVERIFY(TvxFormat::writeBoardIncremental(path, board.source(), {}, nullptr));
        } else if (start == QLatin1String("backup")) {
            // board_autoback.tvx.tmp is among the leftovers, so a stale file under that name must
            // not stop the backup.
            QVERIFY(TvxFormat::writeFullFromData(dir.filePath("board_autoback.tvx"),
                                                 TvxFormat::captureSaveData(board.source()), "leftovers"));
            kept << "board_autoback.tvx";
        } else {
            Board opened;
            QVERIFY(TvxFormat::readBoard(path, opened.target(), {}));
            kept << otherBoards;
        }
        kept.sort();
        QCOMPARE(folderEntries(dir), kept);
    }

    // An older board's colour list reaches the colour store before the board
    // is cleared, and only when the board has one.
    void legacyColoursGoBeforeTheClear()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("board.tvx"));
        Board original;
        fillBoard(original);
        QVERIFY(TvxFormat::writeBoard(path, original.source(), {}, nullptr));
        Board loaded;
        QList<int> legacyAt;
        QJsonArray legacy;
        TvxFormat::LoadTarget target = loaded.target();
        // Notes the clear count at the moment of the call, which is how the order of the two
        // callbacks is observed.
        target.setLegacyColors = [&](const QJsonArray &colors) {
            legacyAt.append(loaded.clears);
            legacy = colors;
        };
        QVERIFY(TvxFormat::readBoard(path, target, {}));
        // This load cleared once but had no colours to pass on, so clears is 1 from here.
        QVERIFY(legacyAt.isEmpty());
        editManifest(path, [](QJsonObject &manifest) {
            manifest.insert(QStringLiteral("custom_colors"), QJsonArray{QStringLiteral("#123456"), 7});
        });
        QVERIFY(TvxFormat::readBoard(path, target, {}));
        // The count is still 1 when the colours arrive; had the second load cleared first, it
        // would be 2.
        QCOMPARE(legacyAt, QList<int>{1});
        // The list is handed over as stored, the number 7 included; sorting out what is no colour
        // is left to the receiver.
        QCOMPARE(legacy, (QJsonArray{QStringLiteral("#123456"), 7}));
    }
};

TAVOLIX_TEST_MAIN(tst_TvxFormat)
#include "tst_tvxformat.moc"
