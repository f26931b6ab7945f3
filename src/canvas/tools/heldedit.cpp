#include "canvas/tools/heldedit.h"

#include "canvas/editwaithost.h"
#include "canvas/imagecanvas.h"
#include "canvas/viewchrome.h"
#include "edit/restorewait.h"
#include "items/movableimageitem.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFutureWatcher>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QThreadPool>
#include <QWheelEvent>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

namespace {

QString heldText(const char *text)
{
    return QCoreApplication::translate("HeldEdit", text);
}

// How long a notice that an edit did not happen stays over the board.
constexpr int kHeldNoticeMs = 4000;

// A copy of an input event that owns all it holds (the copies Qt's events
// make of themselves share their points with the original, which Qt goes
// on changing while it delivers it).
std::unique_ptr<QEvent> heldCopyOf(const QEvent *event)
{
    std::unique_ptr<QEvent> copy;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<const QMouseEvent *>(event);
        copy = std::make_unique<QMouseEvent>(mouse->type(), mouse->position(), mouse->scenePosition(),
                                             mouse->globalPosition(), mouse->button(), mouse->buttons(),
                                             mouse->modifiers(), mouse->pointingDevice());
        static_cast<QMouseEvent *>(copy.get())->setTimestamp(mouse->timestamp());
        break;
    }
    case QEvent::Wheel: {
        const auto *wheel = static_cast<const QWheelEvent *>(event);
        copy = std::make_unique<QWheelEvent>(wheel->position(), wheel->globalPosition(), wheel->pixelDelta(),
                                             wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                                             wheel->inverted(), wheel->source(), wheel->pointingDevice());
        static_cast<QWheelEvent *>(copy.get())->setTimestamp(wheel->timestamp());
        break;
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
        const auto *key = static_cast<const QKeyEvent *>(event);
        copy = std::make_unique<QKeyEvent>(key->type(), key->key(), key->modifiers(), key->nativeScanCode(),
                                           key->nativeVirtualKey(), key->nativeModifiers(), key->text(),
                                           key->isAutoRepeat(), key->count(), key->device());
        static_cast<QKeyEvent *>(copy.get())->setTimestamp(key->timestamp());
        break;
    }
    case QEvent::ContextMenu: {
        const auto *menu = static_cast<const QContextMenuEvent *>(event);
        copy = std::make_unique<QContextMenuEvent>(menu->reason(), menu->pos(), menu->globalPos(), menu->modifiers());
        break;
    }
    default:
        break;
    }
    return copy;
}

// The user's input to the board that waits while an edit does.
bool isHeldBoardInput(QEvent::Type type)
{
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ContextMenu:
        return true;
    default:
        return false;
    }
}

} // namespace

// One held input event and where it went, or a command kept in its turn.
struct HeldEdit::Held
{
    QPointer<QObject> receiver;
    std::unique_ptr<QEvent> event;
    std::function<void()> command;
    bool trigger = false; // the event that asked for the edit
};

// The pictures a worker makes new pixels for, and those pixels. The worker
// reads only `before` (copies of the pictures' pixels) and writes only the
// images in `after`, which are read here once it has finished.
struct HeldEdit::Work
{
    struct Picture
    {
        MovableImageItem *item = nullptr;
        quint64 generation = 0;
        bool gone = false; // left the board: never looked at again
    };
    std::vector<Picture> pictures;
    std::vector<QImage> before;
    std::shared_ptr<std::vector<QImage>> after;
};

HeldEdit::HeldEdit(ImageCanvas &canvas)
    : CanvasTool(canvas)
    , m_wait(new RestoreWait(this))
{
    connect(m_wait, &RestoreWait::finished, this, [this](RestoreWait::Outcome outcome) {
        switch (outcome) {
        case RestoreWait::Ready:
            ended(End::Made);
            break;
        case RestoreWait::Failed:
            ended(End::Failed);
            break;
        case RestoreWait::Gone:
            ended(End::Gone);
            break;
        case RestoreWait::Changed:
            ended(End::Changed);
            break;
        }
    });
}

HeldEdit::~HeldEdit()
{
    // The board goes first: nothing is given back to it.
    m_wait->cancel();
    m_input.clear();
}

void HeldEdit::prefetch(const std::vector<MovableImageItem *> &pictures)
{
    RestoreWait::prefetch(pictures);
}

bool HeldEdit::hold(const std::vector<MovableImageItem *> &pictures, const QString &what, const QEvent *trigger,
                    std::function<void()> apply, std::function<void()> cancelled)
{
    // One edit waits at a time; a tool never asks twice, as the board's
    // input is held meanwhile.
    if (m_state == State::Waiting || !m_wait->start(pictures))
        return false;
    keepWarm(pictures);
    beginHolding(what, heldText("%1: bringing back the picture's full pixels… (Escape cancels)").arg(what),
                 std::move(apply), std::move(cancelled));
    ImageCanvas &board = canvas();
    if (trigger) {
        const bool onBoard = trigger->type() == QEvent::KeyPress || trigger->type() == QEvent::KeyRelease;
        QObject *receiver = onBoard ? static_cast<QObject *>(&board) : static_cast<QObject *>(board.viewport());
        if (m_hostWaits > 0) {
            board.editWaitHost()->keepTrigger(receiver, trigger);
            return true;
        }
        Held first;
        first.receiver = receiver;
        first.event = heldCopyOf(trigger);
        first.trigger = true;
        // Input still going back from an earlier edit comes after this one.
        if (first.event)
            m_input.push_front(std::move(first));
    }
    return true;
}

void HeldEdit::beginHolding(const QString &what, const QString &text, std::function<void()> apply,
                            std::function<void()> cancelled)
{
    ImageCanvas &board = canvas();
    if (EditWaitHost *host = board.editWaitHost()) {
        // The window keeps everything the user gives it meanwhile, its
        // commands and its close too, and gives it back after the edit.
        ++m_hostWaits;
        host->beginEditWait([this] { ended(End::Escape); });
    } else if (m_state == State::Idle) {
        board.installEventFilter(this);
        board.viewport()->installEventFilter(this);
    }
    m_state = State::Waiting;
    m_what = what;
    m_apply = std::move(apply);
    m_cancelled = std::move(cancelled);

    // What is coming, and that the board is busy with it.
    QWidget *viewport = board.viewport();
    m_hadCursor = viewport->testAttribute(Qt::WA_SetCursor);
    m_cursor = viewport->cursor();
    viewport->setCursor(Qt::BusyCursor);
    const QLabel *hint = board.chrome().toolHintLabel();
    m_hintShown = hint && hint->isVisible();
    m_hint = hint ? hint->text() : QString();
    board.showToolHint(text, 0);
}

void HeldEdit::swapSoon(const std::vector<MovableImageItem *> &pictures, const QString &what, PixelWork compute,
                        std::function<void(std::vector<PixelEdit::SwapResult>)> done, std::function<void()> cancelled)
{
    auto work = std::make_shared<Work>();
    qint64 bytes = 0;
    for (MovableImageItem *item : pictures) {
        const QImage pixels = item->tiers().displayImage;
        work->pictures.push_back({item, item->pixelGeneration, false});
        work->before.push_back(pixels);
        bytes += pixels.sizeInBytes();
    }
    work->after = std::make_shared<std::vector<QImage>>(work->before.size());
    // Here, once the pixels are made: what the step records.
    const auto finish = [work, done = std::move(done)] {
        std::vector<PixelEdit::SwapResult> results;
        for (size_t i = 0; i < work->pictures.size(); ++i) {
            if ((*work->after)[i].isNull())
                continue;
            PixelEdit::SwapResult result;
            result.item = work->pictures[i].item;
            result.before = work->before[i];
            result.after = (*work->after)[i];
            result.beforeSource = PixelEdit::keptSourceOf(result.item, PixelEdit::StandIn::Keep);
            results.push_back(std::move(result));
        }
        done(std::move(results));
    };
    // Small pictures (or a second edit while one waits, which the held
    // input never lets happen) are worked on here.
    if (bytes <= workerBytes || m_state == State::Waiting) {
        for (size_t i = 0; i < work->before.size(); ++i) {
            if (!work->before[i].isNull())
                (*work->after)[i] = compute(i, work->before[i]);
        }
        finish();
        return;
    }
    keepWarm(pictures);
    beginHolding(what, heldText("%1: working on the picture's pixels… (Escape cancels)").arg(what), finish,
                 std::move(cancelled));
    m_work = work;
    m_workWatcher = new QFutureWatcher<void>(this);
    connect(m_workWatcher, &QFutureWatcherBase::finished, this, [this] { ended(judgeWork()); });
    m_workWatcher->setFuture(QtConcurrent::run(
        QThreadPool::globalInstance(), [before = work->before, after = work->after, compute = std::move(compute)] {
            for (size_t i = 0; i < before.size(); ++i) {
                if (!before[i].isNull())
                    (*after)[i] = compute(i, before[i]);
            }
        }));
}

HeldEdit::End HeldEdit::judgeWork() const
{
    for (const Work::Picture &picture : m_work->pictures) {
        if (picture.gone)
            return End::Gone;
        if (picture.item->pixelGeneration != picture.generation)
            return End::Changed;
    }
    return End::Made;
}

bool HeldEdit::keepFollowing(QObject *receiver, const QEvent *event)
{
    if (m_state != State::Waiting)
        return false;
    if (m_hostWaits > 0) {
        canvas().editWaitHost()->keepFollowing(receiver, event);
        return true;
    }
    Held entry;
    entry.receiver = receiver;
    entry.event = heldCopyOf(event);
    if (!entry.event)
        return false;
    auto at = m_input.begin();
    while (at != m_input.end() && at->trigger)
        ++at;
    m_input.insert(at, std::move(entry));
    return true;
}

bool HeldEdit::runAfter(std::function<void()> command)
{
    if (EditWaitHost *host = canvas().editWaitHost())
        return host->keepCommand(std::move(command));
    // Nothing held, or this is what is given back now: its turn has come.
    if (m_state == State::Idle || (m_givingBack && m_state == State::GivingBack))
        return false;
    Held entry;
    entry.command = std::move(command);
    m_input.push_back(std::move(entry));
    return true;
}

bool HeldEdit::eventFilter(QObject *watched, QEvent *event)
{
    // What goes back passes, and so does what it sets off.
    if (m_state == State::Idle || m_givingBack || !isHeldBoardInput(event->type()))
        return QObject::eventFilter(watched, event);
    if (m_state == State::Waiting && (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease)) {
        const auto *key = static_cast<const QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) {
            if (event->type() == QEvent::KeyPress && !key->isAutoRepeat())
                ended(End::Escape);
            event->accept();
            return true;
        }
    }
    // A pen's event, left unaccepted, comes again as the mouse's, which is
    // held (given back, a pen's event would not turn into one).
    if (event->type() == QEvent::TabletPress || event->type() == QEvent::TabletMove
        || event->type() == QEvent::TabletRelease) {
        event->ignore();
        return true;
    }
    Held entry;
    entry.receiver = watched;
    entry.event = heldCopyOf(event);
    if (entry.event)
        m_input.push_back(std::move(entry));
    event->accept();
    return true;
}

void HeldEdit::forgetItem(const QGraphicsItem *item)
{
    if (m_state != State::Waiting)
        return;
    if (m_work) {
        // Told once the worker has finished, as a restore's end is told.
        for (Work::Picture &picture : m_work->pictures) {
            if (picture.item == item)
                picture.gone = true;
        }
        return;
    }
    m_wait->forget(item);
}

void HeldEdit::reset()
{
    if (m_state == State::Waiting)
        ended(End::Reset);
    m_pins.clear();
    // Nothing held goes back to a board being emptied or locked.
    m_input.clear();
    stopHoldingInput();
}

void HeldEdit::commitPendingChange()
{
    if (m_hostWaits > 0) {
        // The command waits for the edit, with the window answering and
        // saying so, rather than drop what the user did; Escape ends the
        // wait, cancelling the edit, and the command goes on. What the user
        // gave meanwhile stays kept and comes after the command.
        const QPointer<HeldEdit> alive(this);
        while (alive && m_state == State::Waiting) {
            const bool ready = canvas().editWaitHost()->waitUntil(
                heldText("Waiting for the %1 to be made before going on… (Escape cancels it)").arg(m_what.toLower()),
                [this] { return m_state != State::Waiting; });
            if (alive && !ready)
                ended(End::Escape);
        }
        return;
    }
    // What the given-back input starts anew ends the same way; a few rounds
    // at most, as each needs a key or a click held behind the last.
    for (int round = 0; round < 8 && m_state != State::Idle; ++round) {
        if (m_state == State::Waiting && m_workWatcher) {
            // The worker reads and writes only its own pixels: its edit is
            // made once it has finished.
            m_workWatcher->waitForFinished();
            ended(judgeWork());
        } else if (m_state == State::Waiting) {
            ended(m_wait->ready() ? End::Made : End::Command);
        }
        giveBackAll();
    }
    if (m_state == State::Waiting)
        ended(End::Reset);
    m_input.clear();
    stopHoldingInput();
}

void HeldEdit::stopWaiting()
{
    m_state = State::GivingBack;
    m_wait->cancel();
    // A worker still running finishes for nobody.
    if (m_workWatcher) {
        m_workWatcher->disconnect(this);
        m_workWatcher->deleteLater();
        m_workWatcher = nullptr;
    }
    m_work.reset();
    ImageCanvas &board = canvas();
    if (m_hadCursor)
        board.viewport()->setCursor(m_cursor);
    else
        board.viewport()->unsetCursor();
    if (m_hintShown)
        board.showToolHint(m_hint, 0);
    else
        board.hideToolHint();
}

void HeldEdit::stopHoldingInput()
{
    if (m_state == State::Waiting)
        return;
    m_state = State::Idle;
    ImageCanvas &board = canvas();
    board.removeEventFilter(this);
    board.viewport()->removeEventFilter(this);
}

void HeldEdit::keepWarm(const std::vector<MovableImageItem *> &pictures)
{
    for (const MovableImageItem *item : pictures)
        m_pins.push_back(SourceCache::keepWarm(item));
}

void HeldEdit::ended(End how)
{
    if (m_state != State::Waiting)
        return;
    // Let go once the edit is made (or cancelled); one it starts in turn (a
    // worker's) keeps its own.
    const std::vector<SourceCache::WarmPin> pins = std::exchange(m_pins, {});
    std::function<void()> apply = std::exchange(m_apply, {});
    std::function<void()> cancelled = std::exchange(m_cancelled, {});
    stopWaiting();
    if (m_hostWaits > 0) {
        endForHost(how, std::move(apply), std::move(cancelled));
        return;
    }
    if (how == End::Made) {
        // The edit may ask a question, whose event loop may close the board.
        const QPointer<HeldEdit> alive(this);
        if (apply)
            apply();
        if (!alive)
            return;
    } else {
        // The event that asked for the edit is not given back: what it
        // asked for did not happen.
        if (!m_input.empty() && m_input.front().trigger)
            m_input.pop_front();
        if (cancelled)
            cancelled();
        canvas().showToolHint(noteFor(how), kHeldNoticeMs);
    }
    // The edit itself may have started another wait: nothing more then.
    if (m_state != State::GivingBack)
        return;
    if (m_input.empty())
        stopHoldingInput();
    else
        scheduleGiveBack();
}

void HeldEdit::endForHost(End how, std::function<void()> apply, std::function<void()> cancelled)
{
    // Nothing is held here: the window keeps the input and gives it back
    // once its last wait has ended.
    m_state = State::Idle;
    EditWaitHost *host = canvas().editWaitHost();
    if (how == End::Made) {
        // The edit may ask a question, whose event loop may close the board;
        // it may also wait again (for a worker), which the window's wait
        // then covers too.
        const QPointer<HeldEdit> alive(this);
        if (apply)
            apply();
        if (!alive)
            return;
    } else {
        if (host)
            host->dropTrigger();
        if (cancelled)
            cancelled();
        canvas().showToolHint(noteFor(how), kHeldNoticeMs);
    }
    --m_hostWaits;
    if (host)
        host->endEditWait();
}

void HeldEdit::scheduleGiveBack()
{
    if (m_giveBackQueued)
        return;
    m_giveBackQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_giveBackQueued = false;
            giveBackNext();
        },
        Qt::QueuedConnection);
}

void HeldEdit::giveBackNext()
{
    if (m_state != State::GivingBack)
        return;
    if (m_input.empty()) {
        stopHoldingInput();
        return;
    }
    Held entry = std::move(m_input.front());
    m_input.pop_front();
    m_givingBack = true;
    if (entry.command)
        entry.command();
    else if (entry.receiver && entry.event)
        QCoreApplication::sendEvent(entry.receiver, entry.event.get());
    m_givingBack = false;
    // What it gave back may have started a new wait: the rest waits behind it.
    if (m_state != State::GivingBack)
        return;
    if (m_input.empty())
        stopHoldingInput();
    else
        scheduleGiveBack();
}

void HeldEdit::giveBackAll()
{
    while (m_state == State::GivingBack && !m_input.empty())
        giveBackNext();
    if (m_state == State::GivingBack)
        stopHoldingInput();
}

QString HeldEdit::noteFor(End how) const
{
    switch (how) {
    case End::Failed:
        return heldText("%1 cancelled: the picture's full pixels could not be read back from its data.").arg(m_what);
    case End::Gone:
        return heldText("%1 cancelled: the picture left the board.").arg(m_what);
    case End::Changed:
        return heldText("%1 cancelled: the picture changed meanwhile.").arg(m_what);
    case End::Command:
        return heldText("%1 cancelled: the picture's full pixels were not back yet.").arg(m_what);
    case End::Made:
    case End::Escape:
    case End::Reset:
        break;
    }
    return heldText("%1 cancelled.").arg(m_what);
}
