// The copied-items fragment: what it carries, and that bytes from outside are
// refused before anything is made of them when they are foreign, old,
// truncated or announce more than they hold.
#include "common/deadline.h"
#include "common/testmain.h"

#include "annotate/annotationitem.h"
#include "annotate/drawitem.h"
#include "board/recordsalvage.h"
#include "board/tvxcodec.h"
#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "common/boardfixtures.h"
#include "common/imagefixtures.h"
#include "common/threadends.h"
#include "imaging/sourcecache.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/tvxfragment.h"

#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QGraphicsScene>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <limits>

using TvxFragment::DecodeFailure;

namespace {

QByteArray jsonText(const QJsonArray &array)
{
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// A small valid fragment as a CBOR map, to be spoiled by the cases.
QCborMap validMap()
{
    QCborMap map;
    map.insert(QStringLiteral("v"), 2);
    map.insert(QStringLiteral("app"), QStringLiteral("Tavolix"));
    map.insert(QStringLiteral("appVersion"), QStringLiteral("1.0.9"));
    map.insert(QStringLiteral("center"), QCborArray{10.5, 20.25});
    QCborMap image;
    image.insert(QStringLiteral("id"), 0);
    image.insert(QStringLiteral("bytes"), Fixtures::encoded(Fixtures::pattern(4, 4), "png"));
    image.insert(QStringLiteral("format"), QStringLiteral("png"));
    image.insert(QStringLiteral("meta"), QByteArray(R"({"uuid":"a","x":1})"));
    map.insert(QStringLiteral("images"), QCborArray{image});
    map.insert(QStringLiteral("texts"), jsonText(QJsonArray{}));
    return map;
}

// A byte string header announcing `length` bytes (major type 2, 8-byte length).
QByteArray byteStringHeader(quint64 length)
{
    QByteArray out;
    out.append(char(0x5b));
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(char((length >> shift) & 0xff));
    return out;
}

bool near(QPointF a, QPointF b)
{
    return QLineF(a, b).length() < 1e-6;
}

MovableTextItem *textNamed(const std::vector<MovableImageItem *> &items, const QString &text)
{
    for (MovableImageItem *item : items) {
        auto *found = dynamic_cast<MovableTextItem *>(item);
        if (found && found->plainText() == text)
            return found;
    }
    return nullptr;
}

} // namespace

class tst_TvxFragment final : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip();
    void textsAndTitlesTravel();
    void richTextsArriveAsTheyLeft();
    void pictureWithoutPixelsOrBytesGoesAsItsRecord();
    void accepted_data();
    void accepted();
    void soundPartsAreKept_data();
    void soundPartsAreKept();
    void refused_data();
    void refused();
    void announcedLengthsBeyondTheBytes_data();
    void announcedLengthsBeyondTheBytes();
    void recordsAreRepairedAndCapped();
    void pastedTablesAndTextsServeAfterTheReadersEnd();
    void picturesDecodedAheadAreTaken_data();
    void picturesDecodedAheadAreTaken();
    void picturesDecodeWhileTheGlobalPoolIsBusy_data();
    void picturesDecodeWhileTheGlobalPoolIsBusy();
};

void tst_TvxFragment::roundTrip()
{
    TvxFragment::Fragment fragment;
    fragment.center = QPointF(-12.5, 7.0);
    fragment.instance = QUuid::createUuid();
    fragment.generation = 42;
    TvxSaveData::ImageRec kept;
    kept.id = 0;
    kept.bytes = Fixtures::encoded(Fixtures::pattern(8, 6), "jpeg");
    kept.format = QStringLiteral("jpg");
    kept.json = QJsonObject{{"uuid", "one"}, {"x", 3.0}};
    TvxSaveData::ImageRec pixels;
    pixels.id = 1;
    pixels.image = Fixtures::pattern(5, 5).convertToFormat(QImage::Format_RGBA8888);
    pixels.json = QJsonObject{{"uuid", "two"}};
    fragment.data.images = {kept, pixels};
    TvxSaveData::GifRec gif;
    gif.id = 0;
    gif.bytes = Fixtures::gif(4, 4, 3);
    gif.json = QJsonObject{{"uuid", "three"}};
    fragment.data.gifs = {gif};
    fragment.data.groups = QJsonArray{QJsonObject{{"uuid", "g"}, {"member_uuids", QJsonArray{"one"}}}};
    fragment.data.texts = QJsonArray{QJsonObject{{"uuid", "t"}}};

    const QByteArray bytes = TvxFragment::encode(fragment);
    QVERIFY(!bytes.isEmpty());
    const std::optional<TvxFragment::Fragment> back = TvxFragment::decode(bytes);
    QVERIFY(back);
    QCOMPARE(back->center, fragment.center);
    QCOMPARE(back->instance, fragment.instance);
    QCOMPARE(back->generation, 42);
    QCOMPARE(back->data.images.size(), 2);
    // Kept bytes travel unchanged; pixels without bytes travel as PNG.
    QCOMPARE(back->data.images[0].bytes, kept.bytes);
    QCOMPARE(back->data.images[0].format, QStringLiteral("jpg"));
    QCOMPARE(back->data.images[1].format, QStringLiteral("png"));
    QVERIFY(back->data.images[1].image.isNull());
    QCOMPARE(QImage::fromData(back->data.images[1].bytes).convertToFormat(QImage::Format_RGBA8888), pixels.image);
    QCOMPARE(back->data.images[0].json, kept.json);
    QCOMPARE(back->data.gifs.size(), 1);
    QCOMPARE(back->data.gifs[0].bytes, gif.bytes);
    QCOMPARE(back->data.groups, fragment.data.groups);
    QCOMPARE(back->data.texts, fragment.data.texts);
}

void tst_TvxFragment::textsAndTitlesTravel()
{
    using namespace Fixtures;
    // A titled picture, a free text, and a group holding a picture, a text and
    // that picture's title (grouped together with it), with a title of its own.
    ImageCanvas source;
    MovableImageItem *p = picture(&source, {0, 0});
    MovableTextItem *pictureTitle = titleOf(&source, p, {5, -30}, QStringLiteral("picture title"));
    auto *free = new MovableTextItem(QStringLiteral("free text"));
    free->setPos(300, 100);
    free->setRotation(15);
    source.addItemToScene(free);
    MovableImageItem *q = picture(&source, {600, 0});
    MovableTextItem *memberTitle = titleOf(&source, q, {600, 45}, QStringLiteral("member title"));
    auto *inside = new MovableTextItem(QStringLiteral("in group"));
    inside->setPos(700, 60);
    source.addItemToScene(inside);
    GroupItem *group = groupOf(&source, {q, memberTitle, inside});
    MovableTextItem *groupTitle = titleOf(&source, group, {600, -80}, QStringLiteral("group title"));
    p->setSelected(true);
    free->setSelected(true);
    group->setSelected(true);
    std::vector<GroupItem *> groups;
    std::vector<MovableImageItem *> items;
    ClipboardOperations::collectCloneSelection(source, groups, items);

    const std::optional<TvxFragment::Fragment> back =
        TvxFragment::decode(TvxFragment::encode(TvxFragment::capture(groups, items, QPointF(350, 20))));
    QVERIFY(back);
    QCOMPARE(back->data.texts.size(), 5); // every text once

    ImageCanvas target;
    std::vector<MovableImageItem *> firstPictures;
    for (int paste = 0; paste < 2; ++paste) {
        const QPointF offset(1000.0 + paste * 3000.0, 500.0);
        const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, back->data, offset);
        QCOMPARE(pasted.items.size(), size_t(3));
        QCOMPARE(pasted.groups.size(), size_t(1));
        QCOMPARE(pasted.titles.size(), size_t(1));

        MovableTextItem *newPictureTitle = textNamed(pasted.items, QStringLiteral("picture title"));
        QVERIFY(newPictureTitle);
        MovableImageItem *newP = newPictureTitle->parentImage();
        QVERIFY(newP && std::find(pasted.items.begin(), pasted.items.end(), newP) != pasted.items.end());
        QVERIFY(std::find(firstPictures.begin(), firstPictures.end(), newP) == firstPictures.end());
        firstPictures.push_back(newP);
        QVERIFY(near(newP->scenePos(), p->scenePos() + offset));
        QVERIFY(near(newPictureTitle->titleOffset(), pictureTitle->titleOffset()));
        QVERIFY(near(newPictureTitle->scenePos(), pictureTitle->scenePos() + offset));

        MovableTextItem *newFree = textNamed(pasted.items, QStringLiteral("free text"));
        QVERIFY(newFree && !newFree->titleParent());
        QVERIFY(near(newFree->scenePos(), free->scenePos() + offset));
        QCOMPARE(newFree->rotation(), 15.0);
        QVERIFY(newFree->uuid != free->uuid);

        GroupItem *newGroup = pasted.groups.front();
        const CompanionTitleLink &link = pasted.titles.front();
        QCOMPARE(link.title->plainText(), QStringLiteral("group title"));
        QCOMPARE(link.parent, newGroup);
        QCOMPARE(link.title->parentGroup(), newGroup);
        QVERIFY(near(link.title->scenePos(), groupTitle->scenePos() + offset));

        std::vector<MovableImageItem *> members = newGroup->items();
        QCOMPARE(members.size(), size_t(3));
        MovableTextItem *newInside = textNamed(members, QStringLiteral("in group"));
        MovableTextItem *newMemberTitle = textNamed(members, QStringLiteral("member title"));
        QVERIFY(newInside && newMemberTitle);
        QVERIFY(near(newInside->scenePos(), inside->scenePos() + offset));
        QCOMPARE(newMemberTitle->parentItem(), newGroup);
        QVERIFY(newMemberTitle->parentImage() && newMemberTitle->parentImage()->parentItem() == newGroup);
        QVERIFY(near(newMemberTitle->scenePos(), memberTitle->scenePos() + offset));
        QVERIFY(near(newMemberTitle->parentImage()->scenePos(), q->scenePos() + offset));
    }
}

void tst_TvxFragment::richTextsArriveAsTheyLeft()
{
    // Texts are read on the pool's threads: each must come out with its own
    // content, formats, box and place in the stacking, in the records' order.
    const QStringList htmls{
        QStringLiteral("<p>a <b>bold</b> <span style=\"color:#ff0000; font-size:30px\">red</span></p>"),
        QStringLiteral("<p align=\"right\">right</p><p align=\"center\">centred</p>"),
        QStringLiteral("<ul><li>one</li><li><a href=\"https://example.org\">two</a></li></ul>"),
        QStringLiteral("<table border=\"1\"><tr><td>a</td><td><i>b</i></td></tr></table>"),
        QStringLiteral("<p align=\"center\"></p>"),
    };
    ImageCanvas source;
    std::vector<MovableImageItem *> texts;
    for (int i = 0; i < 40; ++i) {
        auto *text = new MovableTextItem(QString());
        text->setHtml(htmls.at(i % htmls.size()) + QStringLiteral("<p>%1</p>").arg(i));
        text->setPos(i * 50.0, (i % 7) * 30.0);
        text->setZValue(100.0 - i);
        source.addItemToScene(text);
        texts.push_back(text);
    }
    const std::optional<TvxFragment::Fragment> back =
        TvxFragment::decode(TvxFragment::encode(TvxFragment::capture({}, texts, QPointF(0, 0))));
    QVERIFY(back);

    ImageCanvas target;
    const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, back->data, QPointF(0, 0));
    QCOMPARE(pasted.items.size(), texts.size());
    // Each as the board file's reader makes it, one after another.
    ImageCanvas reference;
    for (size_t i = 0; i < texts.size(); ++i) {
        const auto *from = static_cast<MovableTextItem *>(texts[i]);
        const auto *to = qgraphicsitem_cast<MovableTextItem *>(pasted.items[i]);
        QVERIFY(to);
        MovableTextItem *serial = TvxCodec::textFromJson(back->data.texts.at(qsizetype(i)).toObject());
        reference.addItemToScene(serial);
        QCOMPARE(to->html(), serial->html());
        QCOMPARE(to->boundingRect(), serial->boundingRect());
        QCOMPARE(to->renderToImage(1.0), serial->renderToImage(1.0));
        QCOMPARE(to->plainText(), from->plainText());
        QCOMPARE(to->pos(), from->pos());
        // The source stacked each text under the one before it.
        if (i > 0)
            QVERIFY(to->zValue() < pasted.items[i - 1]->zValue());
    }
}

// A picture the copy had nothing of goes as its record alone, for the paste
// to name among what it could not paste.
void tst_TvxFragment::pictureWithoutPixelsOrBytesGoesAsItsRecord()
{
    TvxFragment::Fragment fragment;
    TvxSaveData::ImageRec empty;
    empty.json = QJsonObject{{"export_name", "cat.png"}};
    TvxSaveData::ImageRec kept;
    kept.id = 1;
    kept.bytes = Fixtures::encoded(Fixtures::pattern(3, 3), "png");
    kept.format = QStringLiteral("png");
    fragment.data.images = {empty, kept};
    const std::optional<TvxFragment::Fragment> back = TvxFragment::decode(TvxFragment::encode(fragment));
    QVERIFY(back);
    QCOMPARE(back->data.images.size(), 2);
    QVERIFY(back->data.images[0].bytes.isEmpty());
    QCOMPARE(back->data.images[0].json.value(QLatin1String("export_name")).toString(), QStringLiteral("cat.png"));
    QCOMPARE(back->data.images[1].bytes, kept.bytes);
}

void tst_TvxFragment::accepted_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QPointF>("center");
    QTest::addColumn<int>("texts");

    QCborMap map = validMap();
    QTest::newRow("valid") << map.toCborValue().toCbor() << QPointF(10.5, 20.25) << 0;
    map = validMap();
    map.insert(QStringLiteral("v"), 2.5);
    QTest::newRow("version 2.5") << map.toCborValue().toCbor() << QPointF(10.5, 20.25) << 0;
    map = validMap();
    map.remove(QStringLiteral("texts"));
    map.insert(QStringLiteral("center"), QCborArray{10, 20});
    QTest::newRow("no texts, integer centre") << map.toCborValue().toCbor() << QPointF(10, 20) << 0;
    map = validMap();
    map.remove(QStringLiteral("center"));
    map.insert(QStringLiteral("texts"), jsonText(QJsonArray{QJsonObject{}, QJsonObject{}}));
    QTest::newRow("no centre") << map.toCborValue().toCbor() << QPointF(0, 0) << 2;
}

void tst_TvxFragment::accepted()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QPointF, center);
    QFETCH(int, texts);
    DecodeFailure failure = DecodeFailure::Malformed;
    const std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(bytes, &failure);
    QVERIFY(fragment);
    QCOMPARE(failure, DecodeFailure::None);
    QCOMPARE(fragment->center, center);
    QCOMPARE(fragment->data.texts.size(), texts);
    QCOMPARE(fragment->data.images.size(), 1);
}

void tst_TvxFragment::refused_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<DecodeFailure>("failure");

    const auto spoil = [](const char *key, const QCborValue &value) {
        QCborMap map = validMap();
        if (value.isUndefined())
            map.remove(QLatin1String(key));
        else
            map.insert(QLatin1String(key), value);
        return map.toCborValue().toCbor();
    };
    QTest::newRow("app in other case") << spoil("app", QStringLiteral("tavolix")) << DecodeFailure::OtherProgram;
    QTest::newRow("app missing") << spoil("app", QCborValue()) << DecodeFailure::OtherProgram;
    QTest::newRow("other program") << spoil("app", QStringLiteral("Other")) << DecodeFailure::OtherProgram;
    QTest::newRow("version 1") << spoil("v", 1) << DecodeFailure::OlderVersion;
    QTest::newRow("version as text") << spoil("v", QStringLiteral("2")) << DecodeFailure::OlderVersion;
    QTest::newRow("version missing") << spoil("v", QCborValue()) << DecodeFailure::OlderVersion;
    // Nothing sound is left of these.
    QCborMap image;
    image.insert(QStringLiteral("meta"), QByteArray("[1]"));
    QTest::newRow("only image's meta an array") << spoil("images", QCborArray{image}) << DecodeFailure::Malformed;
    QCborMap nothingSound = validMap();
    nothingSound.remove(QStringLiteral("images"));
    nothingSound.insert(QStringLiteral("texts"), QByteArray("[{"));
    QTest::newRow("only texts, not JSON") << nothingSound.toCborValue().toCbor() << DecodeFailure::Malformed;

    const QByteArray valid = validMap().toCborValue().toCbor();
    QTest::newRow("truncated") << valid.left(valid.size() - 7) << DecodeFailure::Malformed;
    QTest::newRow("cut in the header") << valid.left(3) << DecodeFailure::Malformed;
    QTest::newRow("empty") << QByteArray() << DecodeFailure::Malformed;
    QTest::newRow("not a map") << QCborValue(QCborArray{1, 2}).toCbor() << DecodeFailure::Malformed;
    QTest::newRow("garbage") << QByteArray("\xff\xfe\x00garbage", 10) << DecodeFailure::Malformed;
}

void tst_TvxFragment::soundPartsAreKept_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("images");
    QTest::addColumn<int>("texts");
    QTest::addColumn<int>("shapes");
    QTest::addColumn<QStringList>("told");

    const auto spoil = [](const char *key, const QCborValue &value) {
        QCborMap map = validMap();
        map.insert(QLatin1String(key), value);
        map.insert(QStringLiteral("shapes"), jsonText(QJsonArray{QJsonObject{{"uuid", "s"}}}));
        return map.toCborValue().toCbor();
    };
    const QStringList textsSkipped{QStringLiteral("The copied texts cannot be read - skipped.")};
    QTest::newRow("texts as text string") << spoil("texts", QStringLiteral("[]")) << 1 << 0 << 1 << textsSkipped;
    QTest::newRow("texts not JSON") << spoil("texts", QByteArray("[{")) << 1 << 0 << 1 << textsSkipped;
    QTest::newRow("texts an object") << spoil("texts", QByteArray("{}")) << 1 << 0 << 1 << textsSkipped;
    QTest::newRow("groups not JSON") << spoil("groups", QByteArray("[{\"uuid\":")) << 1 << 0 << 1
                                     << QStringList{QStringLiteral(
                                            "The copied groups cannot be read - their items were pasted ungrouped.")};

    // The second of three pictures has a record that is no object: the
    // first and the third are read.
    QCborMap map = validMap();
    QCborArray images = map.value(QStringLiteral("images")).toArray();
    QCborMap spoilt = images.at(0).toMap();
    spoilt.insert(QStringLiteral("meta"), QByteArray("[1]"));
    images.append(spoilt);
    images.append(images.at(0));
    map.insert(QStringLiteral("images"), images);
    map.insert(QStringLiteral("texts"), jsonText(QJsonArray{QJsonObject{}}));
    QTest::newRow("one picture's record an array")
        << map.toCborValue().toCbor() << 2 << 1 << 0
        << QStringList{QStringLiteral("Picture 2: its record cannot be read - skipped.")};
}

// One part or record that does not read costs only itself: the rest of the
// fragment is read, and what was left out is named.
void tst_TvxFragment::soundPartsAreKept()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, images);
    QFETCH(int, texts);
    QFETCH(int, shapes);
    QFETCH(QStringList, told);
    DecodeFailure failure = DecodeFailure::Malformed;
    const std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(bytes, &failure);
    QVERIFY(fragment);
    QCOMPARE(failure, DecodeFailure::None);
    QCOMPARE(fragment->data.images.size(), images);
    QCOMPARE(fragment->data.texts.size(), texts);
    QCOMPARE(fragment->center, QPointF(10.5, 20.25));
    QStringList notes;
    for (const TvxCodec::RecordNote &note : fragment->notes) {
        QVERIFY(note.skipped);
        notes << TvxCodec::describeNote(note);
    }
    QCOMPARE(notes, told);
    QCOMPARE(fragment->data.shapes.size(), shapes);
}

void tst_TvxFragment::refused()
{
    QFETCH(QByteArray, bytes);
    QFETCH(DecodeFailure, failure);
    DecodeFailure why = DecodeFailure::None;
    QVERIFY(!TvxFragment::decode(bytes, &why));
    QCOMPARE(why, failure);
}

void tst_TvxFragment::announcedLengthsBeyondTheBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");

    // {"v": 2, "app": "Tavolix", "images": <header>...}
    QByteArray prefix;
    prefix.append(char(0xa3));
    prefix.append(QCborValue(QStringLiteral("v")).toCbor());
    prefix.append(QCborValue(2).toCbor());
    prefix.append(QCborValue(QStringLiteral("app")).toCbor());
    prefix.append(QCborValue(QStringLiteral("Tavolix")).toCbor());
    prefix.append(QCborValue(QStringLiteral("images")).toCbor());

    QTest::newRow("byte string of 2 GiB") << prefix + byteStringHeader(quint64(2) << 30) + QByteArray(64, 'x');
    QTest::newRow("byte string of 2^63") << prefix + byteStringHeader(quint64(1) << 63) + QByteArray(64, 'x');
    QByteArray hugeArray = prefix;
    hugeArray.append(char(0x9b)); // array, 8-byte count
    for (int i = 0; i < 8; ++i)
        hugeArray.append(i == 4 ? char(0x80) : char(0));
    QTest::newRow("array of 2^31 entries") << hugeArray + QByteArray(16, char(0xa0));
    QByteArray hugeMap = prefix;
    hugeMap.append(char(0xba)); // map, 4-byte count
    hugeMap.append(QByteArray("\x7f\xff\xff\xff", 4));
    QTest::newRow("map of 2^31 pairs") << hugeMap + QByteArray(16, char(0x00));
    QByteArray over;
    over.resize(TvxFragment::kMaxBytes + 1);
    QTest::newRow("over the limit") << over;
}

void tst_TvxFragment::announcedLengthsBeyondTheBytes()
{
    QFETCH(QByteArray, bytes);
    DecodeFailure why = DecodeFailure::None;
    QVERIFY(!TvxFragment::decode(bytes, &why));
    QCOMPARE(why, DecodeFailure::TooLarge);
}

// A fragment's records are read as a board's are: a table over the cap is
// left out, a stroke of too many points is thinned, a number JSON cannot
// hold is read as its default, and the paste says which records changed.
void tst_TvxFragment::recordsAreRepairedAndCapped()
{
    QCborMap map = validMap();
    const QJsonArray tables{QJsonObject{{"rows", 3}, {"cols", 4}}, QJsonObject{{"rows", 100000}, {"cols", 100000}},
                            QJsonObject{{"rows", 1000}, {"cols", 101}}, QJsonObject{{"rows", 1001}, {"cols", 1}}};
    map.insert(QStringLiteral("tables"), jsonText(tables));
    const int points = TvxCodec::kMaxStrokePoints * 5 / 2;
    QByteArray strokes = R"([{"stroke_width":3,"pen_style":1,"cap_style":32,"points":[)";
    for (int i = 0; i < points; ++i)
        strokes += (i ? "," : "") + QByteArray("[") + QByteArray::number(i) + ",0]";
    strokes += "]}]";
    map.insert(QStringLiteral("strokes"), strokes);
    map.insert(QStringLiteral("shapes"), QByteArray(R"([{"type":0,"x":1e999,"y":7,"rect":[0,0,10,10]}])"));
    // A picture's record, and the fragment's own centre, with numbers that
    // are no numbers.
    QCborMap image = map.value(QStringLiteral("images")).toArray().at(0).toMap();
    image.insert(QStringLiteral("meta"), QByteArray(R"({"uuid":"a","x":-1e999,"y":3})"));
    map.insert(QStringLiteral("images"), QCborArray{image});
    map.insert(QStringLiteral("center"), QCborArray{std::numeric_limits<double>::quiet_NaN(), 20.25});

    const std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(map.toCborValue().toCbor());
    QVERIFY(fragment);
    QCOMPARE(fragment->center, QPointF(0, 20.25));
    ImageCanvas target;
    const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, fragment->data, {}, fragment->notes);
    int tableCount = 0;
    const DrawItem *stroke = nullptr;
    const AnnotationItem *shape = nullptr;
    const MovableImageItem *picture = nullptr;
    for (MovableImageItem *item : pasted.items) {
        if (!item->isTextItem() && !item->isDrawItem() && !item->isTableItem() && !item->isAnnotationItem())
            picture = item;
        if (auto *table = qgraphicsitem_cast<TableItem *>(item)) {
            ++tableCount;
            QCOMPARE(table->rowCount(), 3);
        }
        if (auto *draw = qgraphicsitem_cast<DrawItem *>(item))
            stroke = draw;
        if (auto *annotation = qgraphicsitem_cast<AnnotationItem *>(item))
            shape = annotation;
    }
    QCOMPARE(tableCount, 1);
    QVERIFY(stroke);
    QCOMPARE(int(stroke->points().size()), TvxCodec::kMaxStrokePoints);
    QCOMPARE(stroke->points().front(), QPointF(0, 0));
    QCOMPARE(stroke->points().back(), QPointF(points - 1, 0));
    QVERIFY(shape);
    QCOMPARE(shape->pos(), QPointF(0, 7));
    QVERIFY(picture);
    QCOMPARE(picture->pos(), QPointF(0, 3));

    QStringList described;
    int skipped = 0;
    for (const TvxCodec::RecordNote &note : pasted.notes) {
        described << TvxCodec::describeNote(note);
        skipped += note.skipped ? 1 : 0;
    }
    QCOMPARE(skipped, 3);
    QVERIFY2(described.filter(QStringLiteral("Stroke 1: has %1 points").arg(QLocale().toString(points))).size() == 1,
             qPrintable(described.join('\n')));
    QVERIFY2(described.filter(QStringLiteral("Shape 1: a number that cannot be stored (1e999) in \"x\"")).size() == 1,
             qPrintable(described.join('\n')));
    QVERIFY2(described.filter(QStringLiteral("Picture 1: a number that cannot be stored (-1e999) in \"x\"")).size()
                 == 1,
             qPrintable(described.join('\n')));
    QVERIFY2(described.filter(QStringLiteral("Table 2: has %1").arg(QLocale().toString(100000))).size() == 1,
             qPrintable(described.join('\n')));
}

// A pasted fragment's table cells and texts are read on worker threads, which
// end once idle: what they handed back is then drawn and edited, beside a
// part of the fragment that could not be read.
void tst_TvxFragment::pastedTablesAndTextsServeAfterTheReadersEnd()
{
    QCborMap map = validMap();
    QCborMap image = map.value(QStringLiteral("images")).toArray().at(0).toMap();
    image.insert(QStringLiteral("bytes"), QByteArray("not a picture"));
    map.insert(QStringLiteral("images"), QCborArray{image});
    QJsonArray cells;
    for (int r = 0; r < 6; ++r) {
        QJsonArray row;
        for (int c = 0; c < 4; ++c)
            row.append(QStringLiteral("<b>%1</b> <i>%2</i> words that wrap in the cell").arg(r).arg(c));
        cells.append(row);
    }
    map.insert(QStringLiteral("tables"), jsonText(QJsonArray{QJsonObject{{"rows", 6}, {"cols", 4}, {"cells", cells}}}));
    map.insert(QStringLiteral("texts"),
               jsonText(QJsonArray{QJsonObject{{"html", QStringLiteral("<p><b>pasted</b> <i>text</i></p>")}}}));
    const std::optional<TvxFragment::Fragment> fragment = TvxFragment::decode(map.toCborValue().toCbor());
    QVERIFY(fragment);
    ImageCanvas target;
    const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, fragment->data, {}, fragment->notes);
    QVERIFY(TestSupport::endPoolThreads(TableItem::cellReadingPool()));
    QVERIFY(TestSupport::endPoolThreads(QThreadPool::globalInstance()));
    TableItem *table = nullptr;
    MovableTextItem *text = nullptr;
    for (MovableImageItem *item : pasted.items) {
        if (auto *found = qgraphicsitem_cast<TableItem *>(item))
            table = found;
        if (auto *found = qgraphicsitem_cast<MovableTextItem *>(item))
            text = found;
    }
    QVERIFY(table);
    QVERIFY(text);
    QVERIFY(table->rowHeight(5) > TableItem::kDefaultRowHeight);
    QVERIFY(!table->renderToImage(1.0).isNull());
    table->setCellHtml(5, 3, table->cellHtml(5, 3) + QStringLiteral("<p>one more line</p>"));
    QVERIFY(table->cellPlainText(5, 3).endsWith(QStringLiteral("one more line")));
    QVERIFY(!table->renderToImage(1.0).isNull());
    QVERIFY(!text->renderToImage(1.0).isNull());
    text->setHtml(QStringLiteral("<p>edited</p>"));
    QCOMPARE(text->plainText(), QStringLiteral("edited"));
    QVERIFY(!text->renderToImage(1.0).isNull());
}

void tst_TvxFragment::picturesDecodedAheadAreTaken_data()
{
    QTest::addColumn<bool>("sameLimit");
    QTest::newRow("for this board") << true;
    QTest::newRow("for another limit") << false;
}

// A paste of another window's items decodes their pictures on the worker that
// read them; the board takes those pictures, after the worker's threads have
// ended, as long as they were decoded for its reduced-decoding limit (else it
// decodes the records itself). The ahead decode is told apart here by
// pictures that differ from the records'.
void tst_TvxFragment::picturesDecodedAheadAreTaken()
{
    QFETCH(bool, sameLimit);
    ImageCanvas target;
    const int limit = target.sourceCache() ? target.sourceCache()->bornColdMaxDim() : 0;
    QImage aheadPixels(48, 32, QImage::Format_RGB32);
    aheadPixels.fill(Qt::red);
    QImage recordPixels(48, 32, QImage::Format_RGB32);
    recordPixels.fill(Qt::blue);
    TvxSaveData ahead;
    TvxSaveData::ImageRec rec;
    rec.bytes = Fixtures::encoded(aheadPixels, "png");
    rec.format = QStringLiteral("png");
    rec.json = QJsonObject{{"uuid", "p"}, {"x", 0.0}, {"y", 0.0}};
    ahead.images = {rec};
    QThreadPool workers;
    QFuture<TvxFragment::DecodedPictures> decoding = QtConcurrent::run(&workers, [ahead, limit, sameLimit] {
        return TvxFragment::decodePictures(ahead, sameLimit ? limit : limit + 256);
    });
    decoding.waitForFinished();
    TvxFragment::DecodedPictures pictures = decoding.takeResult();
    QVERIFY(TestSupport::endPoolThreads(&workers));

    TvxSaveData content = ahead;
    content.images[0].bytes = Fixtures::encoded(recordPixels, "png");
    const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, content, {}, {}, std::move(pictures));
    QCOMPARE(pasted.items.size(), size_t(1));
    const QImage shown = pasted.items.front()->tiers().displayImage;
    QCOMPARE(shown.pixelColor(10, 10), sameLimit ? QColor(Qt::red) : QColor(Qt::blue));
}

void tst_TvxFragment::picturesDecodeWhileTheGlobalPoolIsBusy_data()
{
    QTest::addColumn<bool>("reduced");
    QTest::newRow("pictures kept whole") << false;
    QTest::newRow("reduced decoding") << true;
}

// A paste's pictures decode on a pool of the program's own: Qt's global pool
// is where the painter splits its fills and blends and waits for them, and a
// window drawing beside a paste must find its threads free. Here every one of
// them is held, and the paste's pictures still decode.
void tst_TvxFragment::picturesDecodeWhileTheGlobalPoolIsBusy()
{
    QFETCH(bool, reduced);
    TvxSaveData content;
    const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
    for (int i = 0; i < int(std::size(colours)); ++i) {
        QImage pixels(48 + i * 20, 32, QImage::Format_RGB32);
        pixels.fill(colours[i]);
        TvxSaveData::ImageRec rec;
        rec.bytes = Fixtures::encoded(pixels, "png");
        rec.format = QStringLiteral("png");
        rec.json = QJsonObject{{"uuid", QStringLiteral("p%1").arg(i)}, {"x", i * 100.0}, {"y", 0.0}};
        content.images.append(rec);
    }
    ImageCanvas target;
    const int limit = reduced ? 512 : 0;

    // Made first, so that it goes last: its thread waits for the decode.
    QThreadPool workers;
    QThreadPool *global = QThreadPool::globalInstance();
    QSemaphore held;
    QSemaphore gate;
    const int threads = global->maxThreadCount();
    for (int i = 0; i < threads; ++i) {
        global->start([&held, &gate] {
            held.release();
            gate.acquire();
        });
    }
    const auto release = qScopeGuard([&gate, threads, global] {
        gate.release(threads);
        global->waitForDone();
    });
    QVERIFY(held.tryAcquire(threads, TestSupport::deadline(10000)));

    QFuture<TvxFragment::DecodedPictures> decoding =
        QtConcurrent::run(&workers, [content, limit] { return TvxFragment::decodePictures(content, limit); });
    QTRY_VERIFY_WITH_TIMEOUT(decoding.isFinished(), TestSupport::deadline(10000));
    TvxFragment::DecodedPictures pictures = decoding.takeResult();
    QVERIFY(TestSupport::endPoolThreads(&workers));

    // The board takes them (or, decoded for another limit than its own,
    // decodes the records itself): either way the pictures are the records'.
    const TvxFragment::Pasted pasted = TvxFragment::materialize(&target, content, {}, {}, std::move(pictures));
    QCOMPARE(pasted.items.size(), std::size(colours));
    for (size_t i = 0; i < pasted.items.size(); ++i)
        QCOMPARE(pasted.items[i]->tiers().displayImage.pixelColor(5, 5), colours[i]);
}

TAVOLIX_TEST_MAIN(tst_TvxFragment)
#include "tst_tvxfragment.moc"
