// Holding the X clipboard from a thread of its own (under Xvfb): what is
// offered is read whole, at once or in pieces, while the thread that offered
// it is blocked; another program taking the clipboard is reported, and a
// later form of the same copy does not take it back; a reader that stops
// taking its pieces is reported. The clipboard service holds its copies this
// way and drops them when another program copies. At its end the server
// hands its copy to a clipboard manager.
#include "clipboardholderprocess.h"
#include "common/deadline.h"
#include "common/testmain.h"

#include "canvas/clipboardoperations.h"
#include "canvas/imagecanvas.h"
#include "items/movableimageitem.h"
#include "transfer/clipboardservice.h"
#include "transfer/selectionreader.h"
#include "transfer/selectionserver.h"
#include "transfer/tvxfragment.h"
#include "transfer/webdownloads.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGraphicsScene>
#include <QMimeData>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

using TestSupport::deadline;

namespace {

QByteArray randomBytes(qsizetype size, quint32 seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator rng(seed);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(rng.generate() & 0xff);
    return bytes;
}

// The formats the clipboard offers now, as another program reads them.
QStringList offeredNow()
{
    SelectionReader::Session session;
    QStringList formats;
    session.formats(formats);
    return formats;
}

// A reader that asks for a format and then takes none of its pieces.
class StuckReader
{
public:
    // Whether the owner began to hand `format` over in pieces.
    bool ask(const QByteArray &format)
    {
        c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c))
            return false;
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, 0, nullptr);
        const xcb_atom_t clipboard = atom("CLIPBOARD");
        const xcb_atom_t property = atom("STUCK_READER");
        xcb_convert_selection(c, window, clipboard, atom(format), property, XCB_CURRENT_TIME);
        xcb_flush(c);
        QElapsedTimer clock;
        clock.start();
        while (!clock.hasExpired(deadline(10000))) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
            if (!event) {
                QTest::qWait(10);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY)
                continue;
            std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> head(
                xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                                       nullptr),
                &std::free);
            return head && head->type == atom("INCR");
        }
        return false;
    }
    ~StuckReader()
    {
        if (c)
            xcb_disconnect(c);
    }

private:
    xcb_atom_t atom(const QByteArray &name)
    {
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr),
            &std::free);
        return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    }

    xcb_connection_t *c = nullptr;
    xcb_window_t window = XCB_NONE;
};

// A clipboard manager, on a thread of its own: holds the manager's
// selection and, when asked to save the clipboard, reads one format of it
// before it says it is done.
class Manager
{
public:
    explicit Manager(const QString &format)
        : format(format)
    {
        thread = std::thread([this] { run(); });
    }
    ~Manager()
    {
        stop = true;
        thread.join();
    }
    std::atomic<bool> ready{false};
    std::atomic<bool> saved{false};
    QByteArray kept;

private:
    void run()
    {
        xcb_connection_t *c = xcb_connect(nullptr, nullptr);
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                          screen->root_visual, 0, nullptr);
        const QByteArray name("CLIPBOARD_MANAGER");
        std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr),
            &std::free);
        xcb_set_selection_owner(c, window, atom->atom, XCB_CURRENT_TIME);
        // Ready once the server has made it the manager.
        std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
            xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &std::free);
        ready = owner && owner->owner == window;
        while (!stop) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(xcb_poll_for_event(c), &std::free);
            if (!event) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_SELECTION_REQUEST)
                continue;
            const auto *request = reinterpret_cast<const xcb_selection_request_event_t *>(event.get());
            SelectionReader::Session session;
            session.read(format, qint64(64) << 20, kept);
            saved = true;
            xcb_selection_notify_event_t notify{};
            notify.response_type = XCB_SELECTION_NOTIFY;
            notify.time = request->time;
            notify.requestor = request->requestor;
            notify.selection = request->selection;
            notify.target = request->target;
            notify.property = request->property;
            xcb_send_event(c, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&notify));
            xcb_flush(c);
            break;
        }
        xcb_disconnect(c);
    }

    QString format;
    std::atomic<bool> stop{false};
    std::thread thread;
};

} // namespace

class tst_SelectionServer final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void offerIsReadWholeWhileItsThreadWaits_data();
    void offerIsReadWholeWhileItsThreadWaits();
    void anotherOwnerIsReportedAndNotOverwritten();
    void readerThatStopsTakingIsReported();
    void clipboardManagerTakesTheCopyAtTheEnd();
    void serviceDropsItsCopyWhenAnotherProgramCopies();
    void ownCopyPastesOnceItsBoardIsCleared();
};

void tst_SelectionServer::initTestCase()
{
    if (!SelectionServer::available())
        QSKIP("needs an X server");
}

void tst_SelectionServer::offerIsReadWholeWhileItsThreadWaits_data()
{
    QTest::addColumn<qsizetype>("size");
    QTest::newRow("at once") << qsizetype(1000);
    // Three pieces, the last a short one.
    QTest::newRow("in pieces") << qsizetype(9 * 1024 * 1024 + 7);
}

// The reads run on this thread, the one that made the offer: it is blocked
// for as long as they take, and the server answers from its own.
void tst_SelectionServer::offerIsReadWholeWhileItsThreadWaits()
{
    QFETCH(qsizetype, size);
    SelectionServer server({});
    const QByteArray items = randomBytes(size, 1);
    const QByteArray picture = randomBytes(size / 2 + 1, 2);
    QVERIFY(
        server.offer({{QLatin1String(TvxFragment::kMimeType), items}, {QStringLiteral("image/png"), picture}}, false));
    QTRY_VERIFY_WITH_TIMEOUT(offeredNow().contains(QStringLiteral("image/png")), deadline(10000));
    QVERIFY(server.holds());

    SelectionReader::Session session;
    QStringList formats;
    QCOMPARE(session.formats(formats), SelectionReader::Outcome::Read);
    QCOMPARE(formats.size(), 2);
    QVERIFY(formats.contains(QLatin1String(TvxFragment::kMimeType)));
    QByteArray read;
    QCOMPARE(session.read(QLatin1String(TvxFragment::kMimeType), size, read), SelectionReader::Outcome::Read);
    QVERIFY(read == items);
    QCOMPARE(session.read(QStringLiteral("image/png"), size, read), SelectionReader::Outcome::Read);
    QVERIFY(read == picture);
}

// Another program takes the clipboard: the loss is reported once; a later
// form of the copy leaves the other program's content alone, and only a new
// copy takes the clipboard back.
void tst_SelectionServer::anotherOwnerIsReportedAndNotOverwritten()
{
    int lost = 0;
    SelectionServer::Reports reports;
    reports.lost = [&lost] { ++lost; };
    SelectionServer server(reports);
    QVERIFY(server.offer({{QStringLiteral("image/png"), QByteArray("first")}}, false));
    QTRY_VERIFY_WITH_TIMEOUT(offeredNow().contains(QStringLiteral("image/png")), deadline(10000));

    ClipboardHolderProcess other;
    QVERIFY(other.start(QStringLiteral("text/x-held"), "held elsewhere"));
    QTRY_COMPARE_WITH_TIMEOUT(lost, 1, deadline(10000));
    QVERIFY(!server.holds());

    QVERIFY(server.offer({{QStringLiteral("image/png"), QByteArray("later form")}}, true));
    QTRY_COMPARE_WITH_TIMEOUT(lost, 2, deadline(10000));
    QVERIFY(!server.holds());
    QVERIFY(offeredNow().contains(QStringLiteral("text/x-held")));

    QVERIFY(server.offer({{QStringLiteral("image/png"), QByteArray("new copy")}}, false));
    QTRY_VERIFY_WITH_TIMEOUT(offeredNow().contains(QStringLiteral("image/png")), deadline(10000));
    QVERIFY(server.holds());
    QCOMPARE(SelectionReader::read(QStringLiteral("image/png"), 100), QByteArray("new copy"));
    QCOMPARE(lost, 2);
}

// A reader that takes no piece of a large format for the silence allowed
// ends its transfer, and that is reported with the format.
void tst_SelectionServer::readerThatStopsTakingIsReported()
{
    QStringList stopped;
    SelectionServer::Reports reports;
    reports.stopped = [&stopped](const QString &format) { stopped << format; };
    SelectionServer server(reports, 500);
    QVERIFY(server.offer({{QStringLiteral("image/png"), randomBytes(9 * 1024 * 1024, 3)}}, false));
    QTRY_VERIFY_WITH_TIMEOUT(offeredNow().contains(QStringLiteral("image/png")), deadline(10000));

    StuckReader reader;
    QVERIFY(reader.ask("image/png"));
    QTRY_COMPARE_WITH_TIMEOUT(stopped, QStringList{QStringLiteral("image/png")}, deadline(10000));
}

// At its end the server hands what it holds to a clipboard manager, so
// that the copy outlives the window, and waits for the manager to take it.
void tst_SelectionServer::clipboardManagerTakesTheCopyAtTheEnd()
{
    const QByteArray picture = randomBytes(9 * 1024 * 1024, 4);
    auto server = std::make_unique<SelectionServer>(SelectionServer::Reports{});
    QVERIFY(server->offer({{QStringLiteral("image/png"), picture}}, false));
    QTRY_VERIFY_WITH_TIMEOUT(offeredNow().contains(QStringLiteral("image/png")), deadline(10000));
    Manager manager(QStringLiteral("image/png"));
    QTRY_VERIFY_WITH_TIMEOUT(manager.ready.load(), deadline(10000));
    server.reset();
    QVERIFY(manager.saved.load());
    QVERIFY(manager.kept == picture);
}

// The service's copy is held by its server; another program's copy drops
// the copied items (a paste then reads the other program's), and the
// picture of the copy finishing later does not take the clipboard back.
void tst_SelectionServer::serviceDropsItsCopyWhenAnotherProgramCopies()
{
    ClipboardService *service = ClipboardService::instance();
    QGraphicsScene scene;
    QImage pixels(40, 30, QImage::Format_RGBA8888);
    pixels.fill(Qt::red);
    auto *item = new MovableImageItem(pixels);
    scene.addItem(item);
    // The news of the owners of the cases before may still come in and
    // drop a copy made too soon: it is made again then.
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!service->hasPrototypes())
                service->copy({}, {item}, nullptr);
            return offeredNow().contains(QLatin1String(TvxFragment::kMimeType));
        },
        deadline(10000)));
    QTRY_COMPARE_WITH_TIMEOUT(service->pendingPublications(), 0, deadline(10000));
    QVERIFY(service->hasPrototypes());
    const qint64 generation = service->currentGeneration();

    ClipboardHolderProcess other;
    QVERIFY(other.start(QStringLiteral("text/x-held"), "held elsewhere"));
    QTRY_VERIFY_WITH_TIMEOUT(!service->hasPrototypes(), deadline(10000));
    const qint64 afterLoss = service->currentGeneration();
    QVERIFY(afterLoss > generation);

    // Refused by the server, which the service hears as the clipboard being
    // someone else's still.
    auto *later = new QMimeData;
    later->setData(QStringLiteral("image/png"), QByteArray("late picture"));
    service->publish(later, true);
    QTRY_VERIFY_WITH_TIMEOUT(service->currentGeneration() > afterLoss, deadline(10000));
    const QStringList offered = offeredNow();
    QVERIFY2(offered.contains(QStringLiteral("text/x-held")) && !offered.contains(QStringLiteral("image/png")),
             qPrintable(offered.join(QLatin1Char(' '))));
}

// A window's own copy, its in-memory copies gone with its board, is read
// from its own server like another window's, on a worker, and pasted.
void tst_SelectionServer::ownCopyPastesOnceItsBoardIsCleared()
{
    ImageCanvas canvas;
    QImage pixels(40, 30, QImage::Format_RGBA8888);
    pixels.fill(Qt::blue);
    auto *item = new MovableImageItem(pixels);
    canvas.addItemToScene(item);
    item->setSelected(true);
    ClipboardService *service = ClipboardService::instance();
    QVERIFY(QTest::qWaitFor(
        [&] {
            if (!service->hasPrototypes())
                canvas.copySelected();
            return service->pendingPublications() == 0 && offeredNow().contains(QLatin1String(TvxFragment::kMimeType));
        },
        deadline(10000)));
    canvas.clearCanvas();
    QVERIFY(!service->hasPrototypes());

    ClipboardOperations::pasteAt(canvas, {0, 0});
    QTRY_VERIFY_WITH_TIMEOUT(canvas.webDownloads().runningCount() == 0, deadline(20000));
    const QList<QGraphicsItem *> pasted = canvas.scene()->selectedItems();
    QCOMPARE(pasted.size(), 1);
    const auto *picture = qgraphicsitem_cast<const MovableImageItem *>(pasted.front());
    QVERIFY(picture);
    QCOMPARE(picture->tiers().sourceSize, pixels.size());
    QCOMPARE(picture->tiers().displayImage.convertToFormat(QImage::Format_RGBA8888), pixels);
}

TAVOLIX_TEST_MAIN(tst_SelectionServer)
#include "tst_selectionserver.moc"
