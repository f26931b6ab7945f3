// Typing on the board of a real window with a real X server (runs under
// Xvfb), driven by xdotool so the program sees real X events, without a
// window manager and under openbox (when installed): what is being typed
// into a table cell or a text marks the board changed, is in the file that
// Ctrl+S writes (read back on a second board) and is asked about when the
// window closes; every menu of the bar, opened with the mouse or with
// Alt+letter, leaves the edit going on, and keys typed while a save runs
// reach it after the save; the view follows the caret; Escape ends a cell
// edit; a cell typed over whole keeps its colour; a text at the top of the
// view is edited by a double-click though the format bar shows; and the
// wheel over the create bar neither takes the keyboard nor zooms.
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"

#include "annotate/createtoolbar.h"
#include "app/inputgate.h"
#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/toastnotification.h"
#include "app/windowactions.h"
#include "board/tvxformat.h"
#include "canvas/imagecanvas.h"
#include "canvas/renamecontroller.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/createtool.h"
#include "canvas/tools/tableedittool.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "settings/dragspinbox.h"
#include "settings/shortcutmanager.h"
#include "text/findcontroller.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "text/textformatbar.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFont>
#include <QGraphicsScene>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QUndoStack>

#include <functional>
#include <memory>
#include <string_view>

namespace {

using RealInput::xdo;
using TestSupport::deadline;

QStringList at(QPointF global)
{
    return RealInput::at(global.toPoint());
}

using RealInput::key;
using RealInput::type;

QPointF globalOf(const ImageCanvas *canvas, const QGraphicsItem *item, QPointF itemPoint)
{
    return canvas->viewport()->mapToGlobal(canvas->mapFromScene(item->mapToScene(itemPoint)));
}

template<typename Item>
Item *firstOf(const QGraphicsScene *scene)
{
    for (QGraphicsItem *item : scene->items()) {
        if (auto *found = qgraphicsitem_cast<Item *>(item))
            return found;
    }
    return nullptr;
}

MovableTextItem *textHolding(const QGraphicsScene *scene, const QString &part)
{
    for (QGraphicsItem *item : scene->items()) {
        auto *text = qgraphicsitem_cast<MovableTextItem *>(item);
        if (text && text->plainText().contains(part))
            return text;
    }
    return nullptr;
}

// A board with a 3 × 3 table and one text, both in the middle of a
// 1000 × 700 view.
bool writeBoard(const QString &path)
{
    ImageCanvas canvas;
    canvas.resize(1000, 700);
    auto *table = new TableItem(3, 3);
    table->setScale(2.0);
    table->setPos(-250, -60);
    canvas.addItemToScene(table);
    auto *text = new MovableTextItem(QStringLiteral("old"));
    text->setScale(2.0);
    text->setPos(150, -30);
    canvas.addItemToScene(text);
    return TvxFormat::save(path, &canvas, {}, nullptr);
}

// The board of writeBoard() with, beside it, a 300 × 200 picture that has
// the title "caption" above it.
bool writeBoardWithTitle(const QString &path)
{
    if (!writeBoard(path))
        return false;
    ImageCanvas canvas;
    canvas.resize(1000, 700);
    if (!TvxFormat::load(path, &canvas, {}, nullptr))
        return false;
    QImage pixels(300, 200, QImage::Format_RGBA8888);
    pixels.fill(QColor(40, 120, 60));
    auto *picture = new MovableImageItem(pixels);
    picture->setPos(600, 200);
    canvas.addItemToScene(picture);
    auto *title = new MovableTextItem(QStringLiteral("caption"));
    canvas.addItemToScene(title);
    title->setTitleParent(picture);
    title->repositionTitle();
    return TvxFormat::save(path, &canvas, {}, nullptr);
}

// Scrolls the view so that `item` is in the middle across and its top `y`
// pixels below the top of the view.
void putTopAt(ImageCanvas *canvas, const QGraphicsItem *item, int y)
{
    const double top = item->sceneBoundingRect().top();
    canvas->centerOn(item->sceneBoundingRect().center());
    const QPointF centre = canvas->mapToScene(canvas->viewport()->rect().center());
    canvas->centerOn(centre + QPointF(0, top - canvas->mapToScene(QPoint(0, y)).y()));
}

// The caret of a text or a cell in viewport coordinates.
QPointF caretInView(const ImageCanvas *canvas, const QGraphicsItem *item, const QTextDocument *doc, int pos,
                    QPointF origin)
{
    const QTextBlock block = doc->findBlock(pos);
    const QTextLine line = block.layout()->lineForTextPosition(pos - block.position());
    const QPointF inItem =
        origin + QPointF(line.cursorToX(pos - block.position()), block.layout()->position().y() + line.y());
    return canvas->mapFromScene(item->mapToScene(inItem));
}

// The top-level menu of the window's menu bar titled `title` ("&File").
QMenu *barMenu(MainWindow *window, const QString &title)
{
    for (QAction *action : window->menuBar()->actions()) {
        if (action->menu() && action->text() == title)
            return action->menu();
    }
    return nullptr;
}

QPoint titleOnBar(MainWindow *window, QMenu *menu)
{
    QMenuBar *bar = window->menuBar();
    return bar->mapToGlobal(bar->actionGeometry(menu->menuAction()).center());
}

// The global centre of a row of an open menu.
QPoint rowOf(QMenu *menu, QAction *row)
{
    return menu->mapToGlobal(menu->actionGeometry(row).center());
}

// Whether no key of the board ran: no interaction mode started (R rotates,
// E samples colours) and every item is still shown (H hides the selection).
bool noBoardKeyRan(ImageCanvas *canvas)
{
    if (canvas->interactionMode() != 0)
        return false;
    for (QGraphicsItem *item : canvas->scene()->items()) {
        if (!item->isVisible() && item->parentItem() == nullptr)
            return false;
    }
    return true;
}

// Presses the window's save key and types keys from inside the save it
// starts: once the save has begun, from one of its progress reports (which
// let events through), and once the save key has been let go of, a shell
// line of xdotool commands is run, and the save is held there until the
// application has the release of every letter key of it, so each key comes
// while the save runs, however fast the save and however slow the machine.
// The xdotool that presses Ctrl+S lets go of Ctrl only after the save has
// begun; on a busy machine that can come after the first letters, which are
// then Ctrl and a letter (Ctrl+A selects the whole cell, the next letter
// types over it), as they would be for a user still holding Ctrl.
class TypedDuringSave final : public QObject
{
public:
    TypedDuringSave(MainWindow *window, const QString &saveKey, const QString &xdotoolScript, int letterKeys)
        : window(window)
        , script(xdotoolScript)
        , letters(letterKeys)
    {
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [this] {
            if (!this->window->isFileOperationActive())
                return;
            poll.stop();
            // Installed after the window's own filter, so it sees each key
            // first.
            qApp->installEventFilter(this);
            // Its whole chord is with the X server once the tool has ended,
            // so the letters typed after it come after the release of Ctrl.
            saveKeyLetGo = QTest::qWaitFor([this] { return press.state() == QProcess::NotRunning; }, deadline(20000))
                           && press.exitStatus() == QProcess::NormalExit && press.exitCode() == 0;
            if (saveKeyLetGo) {
                tool.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
                allArrived = QTest::qWaitFor([this] { return released >= letters; }, deadline(20000));
            }
            savingThroughout = this->window->isFileOperationActive();
            if (ToastNotification *toast = this->window->toastNotification())
                notice = toast->text();
            qApp->removeEventFilter(this);
            finished = true;
        });
        poll.start();
        press.start(QStringLiteral("xdotool"),
                    {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("40"), saveKey});
    }
    ~TypedDuringSave() override
    {
        qApp->removeEventFilter(this);
        press.waitForFinished(deadline(10000));
        tool.waitForFinished(deadline(10000));
    }

    bool finished = false; // the save came and was held for the keys
    bool saveKeyLetGo = false;
    bool allArrived = false;
    bool savingThroughout = false;
    QString notice;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Once per key: where it first comes in, at the window.
        if (event->type() == QEvent::KeyRelease && watched->isWindowType()) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            if (key >= Qt::Key_A && key <= Qt::Key_Z)
                ++released;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    MainWindow *window;
    QString script;
    int letters;
    int released = 0;
    QTimer poll;
    RealInput::NoKeyRepeat noRepeat;
    QProcess press;
    QProcess tool;
};

// A user who goes on at once: once `ready` holds (checked from whatever
// loop runs, a dialog's included), a shell line of xdotool commands is run
// that gives a command's last key or click and then, without a pause, what
// the user does next. When `slowAt` is set, the window is slow to answer
// that last input, as a busy machine is: when the first event it picks
// reaches the program, the program waits, handling nothing, until the whole
// line has gone to the X server, so everything typed and clicked right after
// waits in the program's queue behind that input.
class GoesOnAtOnce final : public QObject
{
public:
    using EventTest = std::function<bool(QObject *, QEvent *)>;
    GoesOnAtOnce(std::function<bool()> ready, std::function<QString()> script, EventTest slowAt)
        : ready(std::move(ready))
        , script(std::move(script))
        , slowAt(std::move(slowAt))
    {
        poll.setInterval(20);
        connect(&poll, &QTimer::timeout, this, [this] {
            if (!this->ready())
                return;
            poll.stop();
            if (this->slowAt)
                qApp->installEventFilter(this);
            tool.start(QStringLiteral("sh"), {QStringLiteral("-c"), this->script()});
            started = true;
        });
        poll.start();
    }
    ~GoesOnAtOnce() override
    {
        qApp->removeEventFilter(this);
        tool.waitForFinished(deadline(20000));
    }

    bool finished() const { return started && tool.state() == QProcess::NotRunning; }
    bool succeeded() const { return finished() && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0; }
    // Where it is, for a wait that fails.
    QByteArray state() const
    {
        if (!started)
            return "the window never got ready for the user's line (its dialog did not show or take the keyboard)";
        if (!finished())
            return "xdotool's line is still running";
        return "xdotool's line ended with " + QByteArray::number(tool.exitCode()) + ": "
               + const_cast<QProcess &>(tool).readAllStandardError();
    }
    bool answeredSlowly = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!answeredSlowly && (watched->isWindowType() || event->type() == QEvent::ShortcutOverride)
            && slowAt(watched, event)) {
            answeredSlowly = true;
            qApp->removeEventFilter(this);
            tool.waitForFinished(deadline(30000));
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<bool()> ready;
    std::function<QString()> script;
    EventTest slowAt;
    RealInput::NoKeyRepeat noRepeat;
    QTimer poll;
    QProcess tool;
    bool started = false;
};

// A save that takes a moment, as one of a big board does: once the window's
// save has begun, it is held in one of its progress reports (which let
// events through) until the first key typed after it, or the end of the
// first click or drag, has come in; or, given `until`, the input it names.
class SaveTakesAMoment final : public QObject
{
public:
    using EventTest = std::function<bool(QEvent *)>;
    explicit SaveTakesAMoment(MainWindow *window, EventTest until = nullptr)
        : until(std::move(until))
    {
        poll.setInterval(0);
        connect(&poll, &QTimer::timeout, this, [this, window] {
            if (!window->isFileOperationActive())
                return;
            poll.stop();
            // A window that reads its input late may have read what came
            // next before this timer's turn, and kept it behind the save:
            // it came while the save ran, and waiting for it here, inside
            // the save, would wait for what the save's end gives back.
            if (window->inputGate().hasKept()) {
                held = true;
                return;
            }
            // Installed after the window's own filter, so it sees the key first.
            qApp->installEventFilter(this);
            held = QTest::qWaitFor([this] { return keyCame; }, deadline(20000));
            qApp->removeEventFilter(this);
        });
        poll.start();
    }
    bool held = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!watched->isWindowType())
            return QObject::eventFilter(watched, event);
        if (until ? until(event) : (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonRelease))
            keyCame = true;
        return QObject::eventFilter(watched, event);
    }

private:
    EventTest until;
    QTimer poll;
    bool keyCame = false;
};

// Whether a menu titled `title` has been shown while it lives.
class MenuShown final : public QObject
{
public:
    explicit MenuShown(const QString &title)
        : title(title)
    {
        qApp->installEventFilter(this);
    }
    ~MenuShown() override { qApp->removeEventFilter(this); }
    bool shown = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Show) {
            if (auto *menu = qobject_cast<QMenu *>(watched); menu && menu->title() == title)
                shown = true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QString title;
};

// Whether a Return has reached a pop-up list (a field's completions) while
// it lives.
class ReturnOnAList final : public QObject
{
public:
    ReturnOnAList() { qApp->installEventFilter(this); }
    ~ReturnOnAList() override { qApp->removeEventFilter(this); }
    bool seen = false;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Return) {
            auto *list = qobject_cast<QAbstractItemView *>(watched);
            if (list && list->windowType() == Qt::Popup)
                seen = true;
        }
        return QObject::eventFilter(watched, event);
    }
};

// Answers the next modal box that asks about unsaved changes with Cancel
// and remembers that it was asked.
class QuestionWatch final : public QObject
{
public:
    QuestionWatch()
    {
        connect(&poll, &QTimer::timeout, this, [this] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box)
                return;
            title = box->windowTitle();
            if (QAbstractButton *cancel = box->button(QMessageBox::Cancel))
                cancel->click();
            else
                box->reject();
        });
        poll.start(50);
    }
    QString title;

private:
    QTimer poll;
};

} // namespace

class tst_WindowTyping final : public QObject
{
    Q_OBJECT

private:
    RealInput::WindowManager manager;
    QTemporaryDir home;
    std::unique_ptr<RealInput::UnexpectedBoxes> boxes;
    bool managerMissing = false;

    // A window holding the board of writeBoard(), loaded and given the
    // keyboard the way a user does: a click on an empty spot of the board.
    std::unique_ptr<MainWindow> openedWindow(const QString &path)
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1000, 760);
        window->show();
        if (!RealInput::shownAndPlaced(window.get()))
            return nullptr;
        window->openFilePath(path);
        ImageCanvas *canvas = window->imageCanvas();
        if (!QTest::qWaitFor([canvas] { return !canvas->activeLoadSession(); }, deadline(20000)))
            return nullptr;
        if (!firstOf<TableItem>(canvas->scene()) || !textHolding(canvas->scene(), QStringLiteral("old")))
            return nullptr;
        canvas->centerOn(0, 0);
        const QPoint empty = canvas->viewport()->mapToGlobal(QPoint(60, 60));
        if (!xdo(at(empty) << QStringLiteral("click") << QStringLiteral("1")))
            return nullptr;
        if (!QTest::qWaitFor([&window] { return window->isActiveWindow(); }, deadline(5000)))
            return nullptr;
        return window;
    }

    // A window command given by the road named, and right after it `next`
    // (an xdotool line), with no pause: the command's keys or clicks, and
    // in one go with its last one `next`. With `slow` the window answers
    // that last key or click only once the whole line has reached the X
    // server, as on a busy machine. Ctrl+Q's save is made to take a moment
    // when not slow, so that `next` comes while it runs.
    // A road whose window falls behind the typing of the name (see
    // startCommand()): a slow window of its own.
    static bool fallsBehind(const QString &command) { return command.endsWith(QLatin1String(", window behind")); }
    // A road given to a window that works while the user's line comes in
    // (held to one core beside busy loops, see RealInput::BusyCore): it
    // reads the line in pieces, late, as on a loaded machine.
    static bool busyWindow(const QString &command) { return command.endsWith(QLatin1String(", busy window")); }

    struct CommandRoad
    {
        std::unique_ptr<QProcess> opener;
        std::unique_ptr<SaveTakesAMoment> moment;
        std::unique_ptr<RealInput::SendWhen> naming;
        std::unique_ptr<GoesOnAtOnce> user;
    };
    static void startCommand(MainWindow *window, const QString &command, const QString &target, const QString &next,
                             bool slow, CommandRoad &road)
    {
        QMenu *file = barMenu(window, QStringLiteral("&File"));
        QVERIFY(file);
        const auto clickOn = [](const QWidget *widget) {
            const QPoint centre = widget->mapToGlobal(widget->rect().center());
            return QStringLiteral("xdotool mousemove %1 %2 click 1").arg(centre.x()).arg(centre.y());
        };
        const auto pressOf = [](Qt::Key pressed) -> GoesOnAtOnce::EventTest {
            return [pressed](QObject *, QEvent *event) {
                const QEvent::Type type = event->type();
                return (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)
                       && static_cast<QKeyEvent *>(event)->key() == pressed;
            };
        };
        const GoesOnAtOnce::EventTest release = [](QObject *, QEvent *event) {
            return event->type() == QEvent::MouseButtonRelease;
        };
        const auto modalReady = [](const QString &title) {
            return [title] {
                return RealInput::modalTitled(title)() && RealInput::holdsXFocus(QApplication::activeModalWidget());
            };
        };
        const auto always = [] { return true; };
        // The name's last letter, typed into a field that holds the rest.
        const GoesOnAtOnce::EventTest lastLetter = [target](QObject *, QEvent *event) {
            const auto *field = qobject_cast<const QLineEdit *>(QApplication::focusWidget());
            return event->type() == QEvent::KeyPress && field && field->text() == target.chopped(1);
        };
        // A path typed into the file dialog that shows, then Return. The
        // window that falls behind reads the name's last letter late, and
        // the Return and what comes next in one go with it.
        const bool behind = fallsBehind(command);
        const auto typedPath = [&](const QString &opening, const QString &title,
                                   std::function<bool()> ready = nullptr) {
            road.opener = RealInput::typeAlong(opening, 30000);
            road.user = std::make_unique<GoesOnAtOnce>(
                ready ? ready : modalReady(title),
                [target, next] {
                    return QString(QStringLiteral("xdotool type --delay 10 '%1' && xdotool key Return && ").arg(target)
                                   + next);
                },
                behind ? lastLetter
                : slow ? pressOf(Qt::Key_Return)
                       : nullptr);
        };
        const auto openFileMenu = [&] {
            if (!xdo(at(titleOnBar(window, file)) << QStringLiteral("click") << QStringLiteral("1")))
                return false;
            return QTest::qWaitFor([file] { return QApplication::activePopupWidget() == file; }, deadline(5000));
        };
        if (command == QLatin1String("Ctrl+S")) {
            road.user = std::make_unique<GoesOnAtOnce>(
                always, [next] { return QString(QStringLiteral("xdotool key ctrl+s && ") + next); },
                slow ? pressOf(Qt::Key_S) : nullptr);
        } else if (command == QLatin1String("File, Save by mouse")) {
            QVERIFY(openFileMenu());
            const QPoint row = rowOf(file, window->windowActions().action(ActionId::FileSave));
            road.user = std::make_unique<GoesOnAtOnce>(
                always,
                [row, next] {
                    return QString(QStringLiteral("xdotool mousemove %1 %2 click 1 && ").arg(row.x()).arg(row.y())
                                   + next);
                },
                slow ? release : nullptr);
        } else if (command == QLatin1String("Save As by keys")
                   || command == QLatin1String("Save As by keys, window behind")) {
            typedPath(QStringLiteral("xdotool key ctrl+shift+s"), QStringLiteral("Save Project As"));
        } else if (command == QLatin1String("Save As by keys, busy window")) {
            // The save lasts until the line's last key or release has come
            // in, as one of a big board does on a loaded machine.
            const bool deletes = next.endsWith(QLatin1String("key Delete"));
            road.moment = std::make_unique<SaveTakesAMoment>(window, [deletes](QEvent *event) {
                return deletes ? event->type() == QEvent::KeyPress
                                     && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Delete
                               : event->type() == QEvent::MouseButtonRelease;
            });
            typedPath(QStringLiteral("xdotool key ctrl+shift+s"), QStringLiteral("Save Project As"));
        } else if (command == QLatin1String("Save As by keys over its completion list")) {
            // The dialog has read the folder, where a board's name begins
            // with the one typed: its completion list is open at Return.
            const QString title = QStringLiteral("Save Project As");
            const QString listed = target + QStringLiteral("-older.tvx");
            typedPath(QStringLiteral("xdotool key ctrl+shift+s"), title, [modalReady, title, listed] {
                if (!modalReady(title)())
                    return false;
                const auto *model = QApplication::activeModalWidget()->findChild<QFileSystemModel *>(
                    QStringLiteral("qt_filesystem_model"));
                return model && model->index(listed).isValid();
            });
        } else if (command == QLatin1String("Export by keys")) {
            typedPath(QStringLiteral("xdotool key ctrl+shift+e"), QStringLiteral("Select Export Directory"));
        } else if (command == QLatin1String("Save As by mouse")) {
            QVERIFY(openFileMenu());
            const QPoint row = rowOf(file, window->windowActions().action(ActionId::FileSaveAs));
            road.opener = RealInput::typeAlong(
                QStringLiteral("xdotool mousemove %1 %2 click 1").arg(row.x()).arg(row.y()), 30000);
            // The name is typed first; the dialog's Save button is clicked
            // once it is on.
            road.naming = std::make_unique<RealInput::SendWhen>(
                modalReady(QStringLiteral("Save Project As")),
                QStringLiteral("xdotool type --delay 10 '%1'").arg(target));
            const auto saveButton = [] {
                QWidget *dialog = QApplication::activeModalWidget();
                auto *buttons = dialog ? dialog->findChild<QDialogButtonBox *>() : nullptr;
                return buttons ? buttons->button(QDialogButtonBox::Save) : nullptr;
            };
            RealInput::SendWhen *naming = road.naming.get();
            road.user = std::make_unique<GoesOnAtOnce>(
                [naming, saveButton] {
                    const QPushButton *save = saveButton();
                    return naming->succeeded() && save && save->isEnabled();
                },
                [next, clickOn, saveButton] { return QString(clickOn(saveButton()) + QStringLiteral(" && ") + next); },
                slow ? release : nullptr);
        } else if (command == QLatin1String("Ctrl+Q, Save")) {
            // What comes next comes while the save runs, not after the
            // window would have closed.
            if (!slow)
                road.moment = std::make_unique<SaveTakesAMoment>(window);
            road.opener = RealInput::typeAlong(QStringLiteral("xdotool key ctrl+q"), 30000);
            road.user = std::make_unique<GoesOnAtOnce>(
                modalReady(QStringLiteral("Unsaved Changes")),
                [next, clickOn] {
                    auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
                    QAbstractButton *save = box ? box->button(QMessageBox::Save) : nullptr;
                    return save ? QString(clickOn(save) + QStringLiteral(" && ") + next) : QStringLiteral("false");
                },
                slow ? release : nullptr);
        } else if (command == QLatin1String("Preferences, Escape")) {
            road.opener = RealInput::typeAlong(QStringLiteral("xdotool key ctrl+k"), 30000);
            road.user = std::make_unique<GoesOnAtOnce>(
                [] {
                    QWidget *shown = QApplication::activeWindow();
                    return shown && shown->inherits("PreferencesDialog") && RealInput::holdsXFocus(shown);
                },
                [next] { return QString(QStringLiteral("xdotool key Escape && ") + next); },
                slow ? pressOf(Qt::Key_Escape) : nullptr);
        } else {
            QFAIL(qPrintable(QStringLiteral("no road for %1").arg(command)));
        }
    }

    // The command by its road and `next` after it, until the user's line
    // has reached the X server whole (and, for Ctrl+Q's save, the save is
    // held a moment), as startCommand() has them.
    static void giveCommand(MainWindow *window, const QString &command, const QString &target, const QString &next,
                            bool slow, CommandRoad &road)
    {
        startCommand(window, command, target, next, slow, road);
        if (QTest::currentTestFailed())
            return;
        QTRY_VERIFY2_WITH_TIMEOUT(road.user->finished(), road.user->state().constData(), deadline(40000));
        QVERIFY2(road.user->succeeded(), road.user->state().constData());
        QCOMPARE(road.user->answeredSlowly, slow || fallsBehind(command));
        if (road.moment)
            QTRY_VERIFY_WITH_TIMEOUT(road.moment->held, deadline(20000));
    }

    // Starts typing "typed" where the row says: into the first cell of the
    // table (double-click), into a new text (the text key over the board),
    // after the end of the existing text (double-click, End) or into the
    // rename box of the picture of writeBoardWithTitle() (picked, F2).
    bool typeInto(MainWindow *window, const QString &where)
    {
        ImageCanvas *canvas = window->imageCanvas();
        if (where == QLatin1String("rename box")) {
            MovableImageItem *picture = firstOf<MovableImageItem>(canvas->scene());
            if (!picture)
                return false;
            canvas->scene()->clearSelection();
            picture->setSelected(true);
            if (!key(QStringLiteral("F2")))
                return false;
            if (!QTest::qWaitFor([canvas] { return canvas->renameController().isActive(); }, deadline(5000)))
                return false;
        } else if (where == QLatin1String("cell")) {
            TableItem *table = firstOf<TableItem>(canvas->scene());
            const QPointF cell = globalOf(canvas, table, table->cellRect(0, 0).center());
            if (!RealInput::doubleClick(cell.toPoint()))
                return false;
            if (!QTest::qWaitFor([canvas] { return canvas->tools().tableEdit().editingTable() != nullptr; },
                                 deadline(5000)))
                return false;
        } else if (where == QLatin1String("new text")) {
            if (!xdo(at(canvas->viewport()->mapToGlobal(QPoint(500, 500)))) || !key(QStringLiteral("t")))
                return false;
            if (!QTest::qWaitFor([canvas] { return canvas->editingTextItem() != nullptr; }, deadline(5000)))
                return false;
        } else {
            MovableTextItem *text = textHolding(canvas->scene(), QStringLiteral("old"));
            const QPointF inside = globalOf(canvas, text, text->boundingRect().center());
            if (!RealInput::doubleClick(inside.toPoint()))
                return false;
            if (!QTest::qWaitFor([canvas] { return canvas->editingTextItem() != nullptr; }, deadline(5000)))
                return false;
            if (!key(QStringLiteral("End")))
                return false;
        }
        return type(QStringLiteral("typed"));
    }

    static bool typedArrived(ImageCanvas *canvas, const QString &where)
    {
        if (where == QLatin1String("rename box"))
            return editedText(canvas, where) == QLatin1String("typed");
        if (where == QLatin1String("cell")) {
            TableItem *table = firstOf<TableItem>(canvas->scene());
            return table && table->cellPlainText(0, 0) == QLatin1String("typed");
        }
        return textHolding(canvas->scene(), QStringLiteral("typed")) != nullptr;
    }

    // What the row's edit holds: the first cell, or the text holding "typed".
    static QString editedText(ImageCanvas *canvas, const QString &where)
    {
        // The name in the box while it is open, else the picture's name
        // without its running number.
        if (where == QLatin1String("rename box")) {
            if (canvas->renameController().isActive())
                return canvas->renameController().typedName();
            const MovableImageItem *picture = firstOf<MovableImageItem>(canvas->scene());
            QString name = picture ? picture->exportName : QString();
            name.remove(QRegularExpression(QStringLiteral("_01$")));
            return name;
        }
        if (where == QLatin1String("cell")) {
            TableItem *table = firstOf<TableItem>(canvas->scene());
            return table ? table->cellPlainText(0, 0) : QString();
        }
        const MovableTextItem *text = textHolding(canvas->scene(), QStringLiteral("typed"));
        return text ? text->plainText() : QString();
    }

    // Whether the edit of the row is still going on, in the same item.
    static bool stillEditing(ImageCanvas *canvas, const QString &where, const QGraphicsItem *item)
    {
        if (where == QLatin1String("rename box"))
            return canvas->renameController().isActive() && item == firstOf<MovableImageItem>(canvas->scene());
        if (where == QLatin1String("cell")) {
            const TableItem *table = canvas->tools().tableEdit().editingTable();
            return table && table == item && table->isEditing();
        }
        const MovableTextItem *text = canvas->editingTextItem();
        return text && text == item && text->isEditing();
    }

    static QGraphicsItem *editedItem(ImageCanvas *canvas, const QString &where)
    {
        if (where == QLatin1String("rename box"))
            return firstOf<MovableImageItem>(canvas->scene());
        if (where == QLatin1String("cell"))
            return canvas->tools().tableEdit().editingTable();
        return canvas->editingTextItem();
    }

    static void editRows()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            for (const char *where : {"cell", "new text", "existing text"}) {
                const QString tag = QStringLiteral("%1, %2").arg(
                    QLatin1String(where), withManager ? QStringLiteral("openbox") : QStringLiteral("bare X"));
                QTest::newRow(qPrintable(tag)) << QString::fromLatin1(where) << withManager;
            }
        }
    }

private slots:
    void initTestCase()
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
    }

    void init()
    {
        QSettings().clear();
        boxes = std::make_unique<RealInput::UnexpectedBoxes>();
    }

    void cleanup() { boxes.reset(); }

    void cleanupTestCase() { manager.stop(); }

    // Ctrl+S while typing writes what was typed (the board reopened on a
    // second canvas holds it), and the typing showed the board changed.
    void ctrlSSavesTheTyping_data() { editRows(); }
    void ctrlSSavesTheTyping()
    {
        QFETCH(QString, where);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("saved-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(!window->windowTitle().endsWith(QLatin1Char('*')));

        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")),
                                  qPrintable(window->windowTitle()), deadline(5000));

        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY2_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), qPrintable(window->windowTitle()),
                                  deadline(10000));
        QVERIFY(canvas->undoStack()->isClean());

        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        QVERIFY2(typedArrived(&reopened, where), "the file does not hold the typed text");
    }

    // Every menu of the bar, opened while typing with a click on its title
    // or with Alt and its letter and left again (File by choosing Save, by a
    // click or by its letter, the others with Escape), leaves the edit going
    // on: no letter of Alt+letter is typed, and the letters typed after the
    // menu reach the text or cell, none of them running a key of the board.
    void menusLeaveTheEditGoing_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("menu");
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<bool>("withManager");
        const auto add = [](const QString &where, const QString &menu, bool byKeys, bool withManager) {
            const QString tag = QStringLiteral("%1, %2 by %3, %4")
                                    .arg(where, QString(menu).remove(QLatin1Char('&')),
                                         byKeys ? QStringLiteral("Alt+letter") : QStringLiteral("mouse"),
                                         withManager ? QStringLiteral("openbox") : QStringLiteral("bare X"));
            QTest::newRow(qPrintable(tag)) << where << menu << byKeys << withManager;
        };
        for (const char *where : {"cell", "existing text"}) {
            for (const char *menu : {"&File", "&Edit", "&Transform", "&Image", "&Tools", "&View", "&Help"}) {
                for (const bool byKeys : {false, true})
                    add(QLatin1String(where), QLatin1String(menu), byKeys, false);
            }
        }
        for (const char *where : {"cell", "new text", "existing text"}) {
            for (const bool byKeys : {false, true})
                add(QLatin1String(where), QStringLiteral("&File"), byKeys, true);
        }
    }
    void menusLeaveTheEditGoing()
    {
        QFETCH(QString, where);
        QFETCH(QString, menu);
        QFETCH(bool, byKeys);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("menu-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
        const QString before = editedText(canvas, where);
        QGraphicsItem *item = editedItem(canvas, where);
        QVERIFY(item);

        QMenu *opened = barMenu(window.get(), menu);
        QVERIFY(opened);
        const QChar letter = menu.at(menu.indexOf(QLatin1Char('&')) + 1).toLower();
        if (byKeys) {
            QVERIFY(key(QStringLiteral("alt+%1").arg(letter)));
            // Two menus share the T: Alt+T opens one of them, and again the
            // other.
            if (letter == QLatin1Char('t')) {
                QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), deadline(5000));
                if (QApplication::activePopupWidget() != opened) {
                    QVERIFY(key(QStringLiteral("Escape")));
                    QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), deadline(5000));
                    QCOMPARE(editedText(canvas, where), before);
                    QVERIFY(key(QStringLiteral("alt+%1").arg(letter)));
                }
            }
        } else {
            QVERIFY(xdo(at(titleOnBar(window.get(), opened)) << QStringLiteral("click") << QStringLiteral("1")));
        }
        QTRY_VERIFY2_WITH_TIMEOUT(
            QApplication::activePopupWidget() == opened,
            qPrintable(QStringLiteral("menu open: %1, edit holds: %2")
                           .arg(QApplication::activePopupWidget() ? QStringLiteral("another") : QStringLiteral("none"),
                                editedText(canvas, where))),
            deadline(5000));
        // The user reads the menu a moment; the letter of Alt+letter went
        // to the menu bar, not into the text.
        QTest::qWait(300);
        QCOMPARE(editedText(canvas, where), before);

        const bool saves = menu == QLatin1String("&File");
        if (saves) {
            // Save: its row's letter after Alt+F, a click after a click.
            if (byKeys) {
                QVERIFY(key(QStringLiteral("s")));
            } else {
                QAction *save = window->windowActions().action(ActionId::FileSave);
                QVERIFY(xdo(at(rowOf(opened, save)) << QStringLiteral("click") << QStringLiteral("1")));
            }
            QTRY_VERIFY2_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')),
                                      qPrintable(window->windowTitle()), deadline(10000));
        } else {
            QVERIFY(key(QStringLiteral("Escape")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), deadline(5000));
        QVERIFY2(stillEditing(canvas, where, item), "the edit ended with the menu");

        // H hides the selection and E samples colours on the board.
        QVERIFY(type(QStringLiteral("home")));
        QTRY_COMPARE_WITH_TIMEOUT(editedText(canvas, where), before + QStringLiteral("home"), deadline(5000));
        QVERIFY(stillEditing(canvas, where, item));
        QVERIFY(noBoardKeyRan(canvas));
        if (saves) {
            QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")), deadline(5000));
            ImageCanvas reopened;
            reopened.resize(800, 600);
            QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
            QCOMPARE(editedText(&reopened, where), before);
        }
    }

    // The window's keys that typing has no use for act while a text, a cell
    // or the rename box is typed in, as their menu rows say: Ctrl+K opens
    // Preferences (the key rebound to F6 too), and Shift+F1 the shortcuts.
    // The edit goes on behind them: once the window closes with Escape, the
    // next letters reach it, none running a key of the board.
    void windowKeysWhileTyping_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("keys");
        // The class of the window the key opens.
        QTest::addColumn<QString>("opens");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            for (const char *where : {"cell", "new text", "existing text", "rename box"}) {
                QTest::addRow("%s, Ctrl+K, %s", where, withManager ? "openbox" : "bare X")
                    << QString::fromLatin1(where) << QStringLiteral("ctrl+k") << QStringLiteral("PreferencesDialog")
                    << withManager;
            }
        }
        QTest::newRow("existing text, Preferences on F6, bare X")
            << QStringLiteral("existing text") << QStringLiteral("F6") << QStringLiteral("PreferencesDialog") << false;
        QTest::newRow("rename box, Shift+F1, bare X")
            << QStringLiteral("rename box") << QStringLiteral("shift+F1") << QStringLiteral("ShortcutsDialog")
            << false;
    }
    void windowKeysWhileTyping()
    {
        QFETCH(QString, where);
        QFETCH(QString, keys);
        QFETCH(QString, opens);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString prefsId = QString::fromLatin1(ActionId::EditPreferences);
        const auto rebound = qScopeGuard([prefsId] { ShortcutManager::instance()->resetToDefault(prefsId); });
        if (keys == QLatin1String("F6"))
            QVERIFY(ShortcutManager::instance()->setShortcuts(prefsId, {QKeySequence(keys)}));
        const QString path = home.filePath(QStringLiteral("winkeys-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(where == QLatin1String("rename box") ? writeBoardWithTitle(path) : writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
        const QString before = editedText(canvas, where);
        QGraphicsItem *item = editedItem(canvas, where);
        QVERIFY(item);

        QVERIFY(key(keys));
        QPointer<QWidget> shown;
        QTRY_VERIFY2_WITH_TIMEOUT(
            (shown = QApplication::activeWindow()) && shown->inherits(qPrintable(opens)),
            qPrintable(QStringLiteral("the active window is %1")
                           .arg(QApplication::activeWindow()
                                    ? QString::fromLatin1(QApplication::activeWindow()->metaObject()->className())
                                    : QStringLiteral("none"))),
            deadline(10000));
        QCOMPARE(editedText(canvas, where), before);
        QVERIFY2(stillEditing(canvas, where, item), "the edit ended with the key");
        QTRY_VERIFY_WITH_TIMEOUT(RealInput::holdsXFocus(shown), deadline(5000));
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!shown || !shown->isVisible(), deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(window->isActiveWindow() && RealInput::holdsXFocus(window.get()), deadline(5000));
        QVERIFY(type(QStringLiteral("bhd")));
        QTRY_COMPARE_WITH_TIMEOUT(editedText(canvas, where), before + QStringLiteral("bhd"), deadline(5000));
        QVERIFY(stillEditing(canvas, where, item));
        QVERIFY(noBoardKeyRan(canvas));
    }

    // The rename box keeps the keys it types with, whatever window command
    // they are bound to (Save on J types a "j", as in a text), and Return
    // with Alt (Image Properties) is not Return: the name stays as typed,
    // and the letters after it go into the box, none running a key of the
    // board.
    void renameBoxKeepsItsKeys_data()
    {
        QTest::addColumn<QString>("keys");
        QTest::addColumn<QString>("types");
        QTest::addColumn<bool>("withManager");
        QTest::newRow("Save on J, bare X") << QStringLiteral("j") << QStringLiteral("j") << false;
        QTest::newRow("Save on J, openbox") << QStringLiteral("j") << QStringLiteral("j") << true;
        QTest::newRow("Alt+Return, bare X") << QStringLiteral("alt+Return") << QString() << false;
        QTest::newRow("Alt+Return, openbox") << QStringLiteral("alt+Return") << QString() << true;
    }
    void renameBoxKeepsItsKeys()
    {
        QFETCH(QString, keys);
        QFETCH(QString, types);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString where = QStringLiteral("rename box");
        const QString path = home.filePath(QStringLiteral("boxkeys-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoardWithTitle(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        const QString saveId = QString::fromLatin1(ActionId::FileSave);
        const auto rebound = qScopeGuard([saveId] { ShortcutManager::instance()->resetToDefault(saveId); });
        QVERIFY(ShortcutManager::instance()->setShortcuts(
            saveId, {QKeySequence(QStringLiteral("Ctrl+S")), QKeySequence(QStringLiteral("J"))}));
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
        const QString before = editedText(canvas, where);
        QGraphicsItem *item = editedItem(canvas, where);
        QVERIFY(item);

        QVERIFY(key(keys));
        QVERIFY(type(QStringLiteral("bhd")));
        QTRY_COMPARE_WITH_TIMEOUT(editedText(canvas, where), before + types + QStringLiteral("bhd"), deadline(5000));
        QVERIFY2(stillEditing(canvas, where, item), "the rename ended with the key");
        QVERIFY(noBoardKeyRan(canvas));
        // Nothing was saved: the names typed are a change still.
        QVERIFY2(window->windowTitle().endsWith(QLatin1String(" *")), qPrintable(window->windowTitle()));
        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        QVERIFY(editedText(&reopened, where) != before + types + QStringLiteral("bhd"));
    }

    // Keys typed while a save runs (Ctrl+S, or the key Save is rebound to)
    // reach the text or cell after it, in their order: the file holds the
    // board from before them and the title says the board changed since.
    // A window command typed meanwhile (Ctrl+S again) does not run behind
    // the save: a notice says it was refused.
    void keysTypedDuringASaveFollowIt_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("saveKey");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("arrives");
        QTest::addColumn<bool>("withManager");
        // How many letter keys the save waits for; all of them when 0.
        QTest::addColumn<int>("heldFor");
        const QString letters = QStringLiteral("xdotool type --delay 30 abcdefghij");
        const QString amid =
            QStringLiteral("xdotool type --delay 30 abc && xdotool key ctrl+s && xdotool type --delay 30 def");
        QTest::newRow("cell, Ctrl+S, bare X") << QStringLiteral("cell") << QStringLiteral("ctrl+s") << letters
                                              << QStringLiteral("abcdefghij") << false << 0;
        QTest::newRow("existing text, Ctrl+S, bare X") << QStringLiteral("existing text") << QStringLiteral("ctrl+s")
                                                       << letters << QStringLiteral("abcdefghij") << false << 0;
        QTest::newRow("cell, Save on F6, bare X")
            << QStringLiteral("cell") << QStringLiteral("F6") << letters << QStringLiteral("abcdefghij") << false << 0;
        QTest::newRow("new text, Save on F6, bare X") << QStringLiteral("new text") << QStringLiteral("F6") << letters
                                                      << QStringLiteral("abcdefghij") << false << 0;
        QTest::newRow("existing text, Ctrl+S, openbox") << QStringLiteral("existing text") << QStringLiteral("ctrl+s")
                                                        << letters << QStringLiteral("abcdefghij") << true << 0;
        QTest::newRow("cell, Ctrl+S typed again amid, bare X")
            << QStringLiteral("cell") << QStringLiteral("ctrl+s") << amid << QStringLiteral("abcdef") << false << 0;
        QTest::newRow("existing text, Ctrl+S typed again amid, openbox")
            << QStringLiteral("existing text") << QStringLiteral("ctrl+s") << amid << QStringLiteral("abcdef") << true
            << 0;
        // The save ends while the letters still come: those typed after it
        // follow the kept ones.
        QTest::newRow("cell, Ctrl+S, typing on past its end, bare X")
            << QStringLiteral("cell") << QStringLiteral("ctrl+s") << letters << QStringLiteral("abcdefghij") << false
            << 4;
    }
    void keysTypedDuringASaveFollowIt()
    {
        QFETCH(QString, where);
        QFETCH(QString, saveKey);
        QFETCH(QString, typed);
        QFETCH(QString, arrives);
        QFETCH(bool, withManager);
        QFETCH(int, heldFor);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("during-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        const QString saveId = QString::fromLatin1(ActionId::FileSave);
        const auto rebound = qScopeGuard([saveId] { ShortcutManager::instance()->resetToDefault(saveId); });
        if (saveKey != QLatin1String("ctrl+s"))
            QVERIFY(ShortcutManager::instance()->setShortcuts(saveId, {QKeySequence(saveKey)}));
        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
        const QString before = editedText(canvas, where);
        QGraphicsItem *item = editedItem(canvas, where);
        QVERIFY(item);

        // The letters, and the S of a Ctrl+S typed amid them.
        const int letterKeys = int(arrives.size()) + (typed.contains(QLatin1String("ctrl+s")) ? 1 : 0);
        TypedDuringSave user(window.get(), saveKey, typed, heldFor > 0 ? heldFor : letterKeys);
        QTRY_VERIFY_WITH_TIMEOUT(user.finished, deadline(60000));
        QVERIFY2(user.saveKeyLetGo, "the save key was not pressed and let go of");
        QVERIFY2(user.allArrived, "not every typed key came");
        QVERIFY2(user.savingThroughout, "the save had ended before the keys came");
        if (typed.contains(QLatin1String("ctrl+s")))
            QCOMPARE(user.notice, QStringLiteral("Wait for the current operation to finish"));

        QTRY_COMPARE_WITH_TIMEOUT(editedText(canvas, where), before + arrives, deadline(5000));
        QVERIFY(stillEditing(canvas, where, item));
        QVERIFY(noBoardKeyRan(canvas));
        // Saved once, before the keys: they are changes since.
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")),
                                  qPrintable(window->windowTitle()), deadline(5000));
        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        QCOMPARE(editedText(&reopened, where), before);
    }

    // Keys typed and a click on the menu bar right after the command that
    // saves (Ctrl+S, Save chosen by mouse, Save As by keys or by mouse,
    // Ctrl+Q answered with Save; for the rename box also Export by keys) are
    // neither lost nor dropped: every letter reaches the text, the cell or
    // the name in its order, after what the file holds, and
    // the click opens its menu; the window stays. On a busy machine the
    // window answers the command's last key or click late, and what the
    // user typed and clicked meanwhile waits in its queue ("slow" rows).
    void inputRightAfterASaveLands_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            for (const bool slow : {false, true}) {
                for (const char *command : {"Ctrl+S", "File, Save by mouse", "Save As by keys", "Save As by mouse",
                                            "Ctrl+Q, Save", "Export by keys"}) {
                    for (const char *where : {"cell", "existing text", "rename box"}) {
                        // The export is asked only of the rename box, whose
                        // names it writes.
                        if (command == std::string_view("Export by keys") && where != std::string_view("rename box"))
                            continue;
                        QTest::addRow("%s, %s%s, %s", where, command, slow ? ", slow" : "",
                                      withManager ? "openbox" : "bare X")
                            << QString::fromLatin1(where) << QString::fromLatin1(command) << slow << withManager;
                    }
                }
                // The name typed whole and Return while the file dialog's
                // completion list still offers a longer name.
                const char *command = "Save As by keys over its completion list";
                QTest::addRow("existing text, %s%s, %s", command, slow ? ", slow" : "",
                              withManager ? "openbox" : "bare X")
                    << QStringLiteral("existing text") << QString::fromLatin1(command) << slow << withManager;
            }
        }
    }
    void inputRightAfterASaveLands()
    {
        QFETCH(QString, where);
        QFETCH(QString, command);
        QFETCH(bool, slow);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString name = QString::fromLatin1(QTest::currentDataTag())
                                 .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        const QString path = home.filePath(QStringLiteral("after-%1.tvx").arg(name));
        const bool savesAs = command.startsWith(QLatin1String("Save As"));
        const bool exports = command.startsWith(QLatin1String("Export"));
        const bool overCompletions = command.endsWith(QLatin1String("completion list"));
        const QString target = savesAs ? home.filePath(QStringLiteral("after-%1-as.tvx").arg(name))
                               : exports ? home.filePath(QStringLiteral("after-%1-out").arg(name))
                                         : path;
        if (exports) {
            QVERIFY(QDir().mkpath(target));
            QSettings().setValue(QStringLiteral("lastExportDir"), home.path());
        }
        QVERIFY(where == QLatin1String("rename box") ? writeBoardWithTitle(path) : writeBoard(path));
        // Typed without its suffix, which the dialog adds; a board whose
        // name goes on from it keeps the completion list open.
        const QString typed = overCompletions ? target.chopped(4) : target;
        if (overCompletions)
            QVERIFY(QFile::copy(path, typed + QStringLiteral("-older.tvx")));
        ReturnOnAList returnOnList;
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
        const QString before = editedText(canvas, where);
        QGraphicsItem *item = editedItem(canvas, where);
        QVERIFY(item);

        QMenu *help = barMenu(window.get(), QStringLiteral("&Help"));
        QVERIFY(help);
        const QPoint helpTitle = titleOnBar(window.get(), help);
        const QString letters = QStringLiteral("abcdefghij");
        const QString next = QStringLiteral("xdotool type --delay 30 %1 && xdotool mousemove %2 %3 click 1")
                                 .arg(letters)
                                 .arg(helpTitle.x())
                                 .arg(helpTitle.y());
        MenuShown helpShown(help->title());
        CommandRoad road;
        giveCommand(window.get(), command, typed, next, slow, road);
        if (QTest::currentTestFailed())
            return;
        if (overCompletions)
            QVERIFY2(returnOnList.seen, "the completion list was not open at Return");

        // Saved, with the board from before the letters.
        const auto written = [exports, target] {
            return exports ? QDir(target).entryList(QDir::Files) : QStringList{QFileInfo(target).fileName()};
        };
        QTRY_VERIFY_WITH_TIMEOUT(exports ? !written().isEmpty() : QFileInfo::exists(target), deadline(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFileOperationActive(), deadline(20000));
        // Every letter in its order, and the click opened its menu.
        QTRY_COMPARE_WITH_TIMEOUT(editedText(canvas, where), before + letters, deadline(10000));
        QTRY_VERIFY_WITH_TIMEOUT(helpShown.shown, deadline(10000));
        QVERIFY(window->isVisible());
        if (QApplication::activePopupWidget()) {
            QVERIFY(key(QStringLiteral("Escape")));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), deadline(5000));
        }
        QVERIFY2(stillEditing(canvas, where, item), "the edit ended");
        QVERIFY(noBoardKeyRan(canvas));
        QCOMPARE(window->currentFilePath(), exports ? path : target);
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")),
                                  qPrintable(window->windowTitle()), deadline(5000));
        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(exports || TvxFormat::load(target, &reopened, {}, nullptr));
        // The file holds the text from before the letters, or with the first
        // of them when the window took them in before the save began (on a
        // busy machine a letter can wait in the queue behind the dialog's
        // Return and reach the edit while the dialog closes); never a letter
        // out of its order or one without those before it.
        // An export writes the picture under its name.
        const QString saved =
            exports ? QFileInfo(written().value(0)).completeBaseName().remove(QRegularExpression(QStringLiteral("_01$")))
                    : editedText(&reopened, where);
        QVERIFY2(saved.startsWith(before) && QString(before + letters).startsWith(saved)
                     && saved != QString(before + letters),
                 qPrintable(saved));
    }

    // A click or a drag given at once after a dialog or a menu closes
    // (Save As ended with Return, Save chosen from the File menu, Quit
    // answered with Save, Preferences left with Escape, and the other saves
    // from the rename box) lands whole on the picture under the pointer
    // while a text or the rename box is typed in: the click ends the typing
    // and picks the picture, so Delete then removes the picture and no
    // letter; a drag of 150 px moves it 150 px. What was typed is kept. On
    // a busy machine the window answers the command's last key or click
    // late, and the click or drag waits in its queue meanwhile ("slow" rows);
    // or it falls behind the typing of the name and reads its end, the
    // Return and the click in one go, sent while the dialog still covered
    // the picture ("window behind" rows). With only an item picked (no
    // typing), the window reads the line in pieces while it works ("busy
    // window" rows): Delete after the click is no command given during the
    // save, but the user's next step.
    void pointerRightAfterADialogLands_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("command");
        QTest::addColumn<bool>("drag");
        QTest::addColumn<bool>("slow");
        QTest::addColumn<bool>("withManager");
        const QList<std::pair<const char *, QList<const char *>>> roads{
            {"existing text",
             {"Save As by keys", "Save As by keys, window behind", "File, Save by mouse", "Ctrl+Q, Save",
              "Preferences, Escape"}},
            {"rename box",
             {"Ctrl+S", "File, Save by mouse", "Save As by keys", "Save As by keys, window behind", "Save As by mouse",
              "Ctrl+Q, Save", "Export by keys"}},
            {"picked table", {"Save As by keys, busy window"}},
        };
        for (const bool withManager : {false, true}) {
            for (const bool slow : {false, true}) {
                for (const auto &[where, commands] : roads) {
                    for (const char *command : commands) {
                        if (slow
                            && (fallsBehind(QString::fromLatin1(command)) || busyWindow(QString::fromLatin1(command))))
                            continue;
                        for (const bool drag : {false, true}) {
                            QTest::addRow("%s, %s, %s%s, %s", where, command, drag ? "drag" : "click, Delete",
                                          slow ? ", slow" : "", withManager ? "openbox" : "bare X")
                                << QString::fromLatin1(where) << QString::fromLatin1(command) << drag << slow
                                << withManager;
                        }
                    }
                }
            }
        }
    }
    void pointerRightAfterADialogLands()
    {
        QFETCH(QString, where);
        QFETCH(QString, command);
        QFETCH(bool, drag);
        QFETCH(bool, slow);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString name = QString::fromLatin1(QTest::currentDataTag())
                                 .replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9]+")), QStringLiteral("-"));
        const QString path = home.filePath(QStringLiteral("pointer-%1.tvx").arg(name));
        const bool exports = command.startsWith(QLatin1String("Export"));
        const QString target = command.startsWith(QLatin1String("Save As"))
                                   ? home.filePath(QStringLiteral("pointer-%1-as.tvx").arg(name))
                               : exports ? home.filePath(QStringLiteral("pointer-%1-out").arg(name))
                                         : path;
        if (exports) {
            QVERIFY(QDir().mkpath(target));
            QSettings().setValue(QStringLiteral("lastExportDir"), home.path());
        }
        QVERIFY(writeBoardWithTitle(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        MovableImageItem *picture = firstOf<MovableImageItem>(canvas->scene());
        QVERIFY(picture);
        // Below the text, in the view the window opened with. With no window
        // manager, where the dialogs show: a click there right after one
        // closes is sent to the dialog, which still covers the spot. Under a
        // window manager, left of them: a click on a window goes first to the
        // manager (its click to focus), which drops it when the window has
        // closed by the time it looks, as a busy manager may; the program
        // never gets that click.
        picture->setScale(0.5);
        picture->setPos(withManager ? -500 : 150, 100);
        // A deleted picture is kept by the undo stack, out of the scene.
        const auto onScreen = [canvas, picture] { return canvas->mapFromScene(picture->scenePos()); };
        const bool picked = where == QLatin1String("picked table");
        TableItem *table = firstOf<TableItem>(canvas->scene());
        QVERIFY(table);
        QString before;
        if (picked) {
            table->setSelected(true);
        } else {
            QVERIFY(typeInto(window.get(), where));
            QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));
            before = editedText(canvas, where);
        }

        // The picture's middle, and 150 px to the right of it, both on the
        // board in view and clear of the text.
        const QPoint grip = globalOf(canvas, picture, picture->boundingRect().center()).toPoint();
        const QPoint startInView = canvas->viewport()->mapFromGlobal(grip);
        QVERIFY2(canvas->viewport()->rect().adjusted(0, 0, -160, 0).contains(startInView),
                 "the picture is not in view");
        const QPoint startOnScreen = onScreen();
        const QString next =
            drag ? QStringLiteral("xdotool mousemove %1 %2 mousedown 1 mousemove %3 %2 mousemove %4 %2 "
                                  "mousemove %5 %2 mouseup 1")
                       .arg(grip.x())
                       .arg(grip.y())
                       .arg(grip.x() + 50)
                       .arg(grip.x() + 100)
                       .arg(grip.x() + 150)
                 : QStringLiteral("xdotool mousemove %1 %2 click 1 && xdotool key Delete").arg(grip.x()).arg(grip.y());
        // Held from the command until the window has acted on the line.
        std::unique_ptr<RealInput::BusyCore> busy;
        if (busyWindow(command)) {
            busy = std::make_unique<RealInput::BusyCore>();
            QVERIFY(busy->holds());
        }
        CommandRoad road;
        giveCommand(window.get(), command, target, next, slow, road);
        if (QTest::currentTestFailed())
            return;
        if (exports)
            QTRY_VERIFY_WITH_TIMEOUT(!QDir(target).entryList(QDir::Files).isEmpty(), deadline(20000));
        else if (command != QLatin1String("Preferences, Escape"))
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target), deadline(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!window->isFileOperationActive(), deadline(20000));
        QVERIFY(window->isVisible());

        if (drag) {
            QTRY_COMPARE_WITH_TIMEOUT(onScreen() - startOnScreen, QPoint(150, 0), deadline(10000));
            // The release lands too (it may still be on its way).
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::mouseButtons(), deadline(5000));
            QCOMPARE(onScreen() - startOnScreen, QPoint(150, 0));
        } else {
            QTRY_VERIFY2_WITH_TIMEOUT(!picture->scene(), "the picture clicked was not deleted", deadline(10000));
        }
        busy.reset();
        if (picked) {
            // The item picked before stays; the file holds the board the
            // dialog saved, the picture with it.
            QCOMPARE(table->scene(), canvas->scene());
            ImageCanvas reopened;
            reopened.resize(800, 600);
            QVERIFY(TvxFormat::load(target, &reopened, {}, nullptr));
            QVERIFY(firstOf<MovableImageItem>(reopened.scene()));
            QVERIFY(firstOf<TableItem>(reopened.scene()));
            return;
        }
        // The typing ended with the click, and kept every letter.
        if (where == QLatin1String("rename box")) {
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->renameController().isActive(), deadline(5000));
            QString named = picture->exportName;
            QCOMPARE(named.remove(QRegularExpression(QStringLiteral("_01$"))), before);
        } else {
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->editingTextItem(), deadline(5000));
            MovableTextItem *text = textHolding(canvas->scene(), QStringLiteral("typed"));
            QVERIFY(text);
            QCOMPARE(text->plainText(), before);
        }
    }

    // Rows picked by dragging across the cells of a table being edited stay
    // picked through a menu of the bar, opened with Alt and its letter as
    // with a click on its title, and left with Escape: Delete then removes
    // those rows.
    void stripStaysThroughAMenu_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::addColumn<bool>("byKeys");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            const char *where = withManager ? "openbox" : "bare X";
            for (const char *menu : {"&Edit", "&View"})
                QTest::addRow("%s by Alt+letter, %s", menu + 1, where)
                    << QString::fromLatin1(menu) << true << withManager;
            QTest::addRow("Edit by mouse, %s", where) << QStringLiteral("&Edit") << false << withManager;
        }
    }
    void stripStaysThroughAMenu()
    {
        QFETCH(QString, menu);
        QFETCH(bool, byKeys);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("strip-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), QStringLiteral("cell")));
        TableItem *table = canvas->tools().tableEdit().editingTable();
        QVERIFY(table);
        QCOMPARE(table->rowCount(), 3);
        const QPointF first = globalOf(canvas, table, table->cellRect(0, 0).center());
        const QPointF second = globalOf(canvas, table, table->cellRect(1, 0).center());
        QVERIFY(xdo(at(first) << QStringLiteral("mousedown") << QStringLiteral("1") << at(second)
                              << QStringLiteral("mouseup") << QStringLiteral("1")));
        QTRY_COMPARE_WITH_TIMEOUT(table->stripSelectionKind(), int(TableItem::RowStrip), deadline(5000));

        QMenu *opened = barMenu(window.get(), menu);
        QVERIFY(opened);
        if (byKeys)
            QVERIFY(key(QStringLiteral("alt+%1").arg(menu.at(1).toLower())));
        else
            QVERIFY(xdo(at(titleOnBar(window.get(), opened)) << QStringLiteral("click") << QStringLiteral("1")));
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget() == opened, deadline(5000));
        QCOMPARE(table->stripSelectionKind(), int(TableItem::RowStrip));
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), deadline(5000));
        QVERIFY2(table->stripSelectionKind() == TableItem::RowStrip, "the menu dropped the picked rows");
        QVERIFY(key(QStringLiteral("Delete")));
        QTRY_COMPARE_WITH_TIMEOUT(table->rowCount(), 1, deadline(5000));
    }

    // Closing the window while typing (Ctrl+Q; under openbox also the
    // manager's close, Alt+F4) asks about the unsaved changes; Cancel keeps
    // the window with what was typed.
    void closingWhileTypingAsks_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<bool>("withManager");
        QTest::addColumn<QString>("closeKeys");
        QTest::newRow("cell, Ctrl+Q, bare X") << QStringLiteral("cell") << false << QStringLiteral("ctrl+q");
        QTest::newRow("new text, Ctrl+Q, bare X") << QStringLiteral("new text") << false << QStringLiteral("ctrl+q");
        QTest::newRow("cell, Alt+F4, openbox") << QStringLiteral("cell") << true << QStringLiteral("alt+F4");
        QTest::newRow("existing text, Alt+F4, openbox")
            << QStringLiteral("existing text") << true << QStringLiteral("alt+F4");
        QTest::newRow("new text, Ctrl+Q, openbox") << QStringLiteral("new text") << true << QStringLiteral("ctrl+q");
    }
    void closingWhileTypingAsks()
    {
        QFETCH(QString, where);
        QFETCH(bool, withManager);
        QFETCH(QString, closeKeys);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("closed-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), where));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, where), deadline(5000));

        QuestionWatch watch;
        QVERIFY(key(closeKeys));
        QTRY_COMPARE_WITH_TIMEOUT(watch.title, QStringLiteral("Unsaved Changes"), deadline(10000));
        QTest::qWait(200);
        QVERIFY(window->isVisible());
        QVERIFY(typedArrived(canvas, where));
        QVERIFY(!canvas->undoStack()->isClean());
    }

    // Typing near the right edge of the view (a text) or below its bottom
    // edge (the lines of a cell) keeps the caret in the view.
    void viewFollowsTheCaret_data()
    {
        QTest::addColumn<QString>("where");
        QTest::newRow("text at the right edge") << QStringLiteral("text");
        QTest::newRow("cell at the bottom edge") << QStringLiteral("cell");
    }
    void viewFollowsTheCaret()
    {
        QFETCH(QString, where);
        QVERIFY(manager.use(false));
        const QString path = home.filePath(QStringLiteral("follow-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        const QRect view = canvas->viewport()->rect();
        if (where == QLatin1String("text")) {
            QVERIFY(xdo(at(canvas->viewport()->mapToGlobal(QPoint(view.width() - 60, view.height() / 2)))));
            QVERIFY(key(QStringLiteral("t")));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->editingTextItem(), deadline(5000));
            QVERIFY(type(QStringLiteral("a line typed on and on past the right edge of the window")));
            MovableTextItem *text = canvas->editingTextItem();
            QVERIFY(text);
            QTRY_VERIFY_WITH_TIMEOUT(text->plainText().endsWith(QLatin1String("window")), deadline(5000));
            const QPointF caret = caretInView(canvas, text, text->document(), text->cursorPosition(), QPointF());
            QVERIFY2(view.contains(caret.toPoint()),
                     qPrintable(QStringLiteral("caret at %1, %2").arg(caret.x()).arg(caret.y())));
        } else {
            TableItem *table = firstOf<TableItem>(canvas->scene());
            // The table's last row just above the bottom of the view.
            const QPointF lastCell = table->mapToScene(table->cellRect(2, 0).center());
            canvas->centerOn(canvas->mapToScene(canvas->viewport()->rect().center())
                             + QPointF(0, lastCell.y() - canvas->mapToScene(QPoint(0, view.height() - 40)).y()));
            QTest::qWait(200);
            const QPointF cell = globalOf(canvas, table, table->cellRect(2, 0).center());
            QVERIFY(RealInput::doubleClick(cell.toPoint()));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->tools().tableEdit().editingTable() == table, deadline(5000));
            for (int line = 0; line < 8; ++line) {
                QVERIFY(type(QStringLiteral("line")));
                QVERIFY(key(QStringLiteral("Return")));
            }
            QVERIFY(type(QStringLiteral("last")));
            QTRY_VERIFY_WITH_TIMEOUT(table->cellPlainText(2, 0).endsWith(QLatin1String("last")), deadline(5000));
            const QPointF caret = caretInView(canvas, table, table->cellDocument(2, 0), table->cursorPosition(),
                                              table->cellInnerRect(2, 0).topLeft());
            QVERIFY2(view.contains(caret.toPoint()),
                     qPrintable(QStringLiteral("caret at %1, %2").arg(caret.x()).arg(caret.y())));
        }
    }

    // Save As while typing into a cell: its dialog comes, and the board it
    // writes holds what was typed.
    void saveAsWhileTyping()
    {
        QVERIFY(manager.use(false));
        const QString path = home.filePath(QStringLiteral("before-save-as.tvx"));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        QVERIFY(typeInto(window.get(), QStringLiteral("cell")));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(window->imageCanvas(), QStringLiteral("cell")), deadline(5000));
        const QString target = home.filePath(QStringLiteral("after-save-as"));
        // A dialog still open later is closed, so a lost key fails the test
        // instead of hanging it. The name is typed once the dialog holds the
        // keyboard.
        auto tool = RealInput::typeAlong(QStringLiteral("xdotool key ctrl+shift+s"), 20000);
        RealInput::SendWhen typer(RealInput::modalTitled(QStringLiteral("Save Project As")),
                                  QStringLiteral("xdotool type --delay 10 '%1' && xdotool key Return").arg(target));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target + QStringLiteral(".tvx")), deadline(25000));
        QTRY_VERIFY_WITH_TIMEOUT(typer.finished(), deadline(10000));
        QVERIFY(typer.succeeded());
        QTRY_COMPARE_WITH_TIMEOUT(tool->state(), QProcess::NotRunning, deadline(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), deadline(10000));
        ImageCanvas reopened;
        QVERIFY(TvxFormat::load(target + QStringLiteral(".tvx"), &reopened, {}, nullptr));
        QVERIFY(typedArrived(&reopened, QStringLiteral("cell")));
    }

    // Ctrl+Shift+S with a selection in a text strikes it out, as the text
    // editing keys say; nothing is saved.
    void strikeOutKeepsItsKey()
    {
        QVERIFY(manager.use(false));
        const QString path = home.filePath(QStringLiteral("strike.tvx"));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), QStringLiteral("existing text")));
        MovableTextItem *text = canvas->editingTextItem();
        QVERIFY(text);
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QTRY_VERIFY_WITH_TIMEOUT(text->hasSelection(), deadline(5000));
        QVERIFY(key(QStringLiteral("ctrl+shift+s")));
        QTRY_VERIFY_WITH_TIMEOUT(text->currentFormat().strikethrough, deadline(5000));
        QTest::qWait(500);
        QVERIFY(!QApplication::activeModalWidget());
        QCOMPARE(canvas->editingTextItem(), text);
    }

    // Escape ends the edit of a cell, also while the find bar is open: no
    // caret is left in it, and what was typed is one undo step.
    void escapeEndsTheCellEdit_data()
    {
        QTest::addColumn<bool>("findBarOpen");
        QTest::newRow("plain") << false;
        QTest::newRow("find bar open") << true;
    }
    void escapeEndsTheCellEdit()
    {
        QFETCH(bool, findBarOpen);
        QVERIFY(manager.use(false));
        const QString path = home.filePath(QStringLiteral("escape-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        if (findBarOpen) {
            QVERIFY(key(QStringLiteral("shift+f")));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->findController().isActive(), deadline(5000));
            QVERIFY(type(QStringLiteral("old")));
        }
        QVERIFY(typeInto(window.get(), QStringLiteral("cell")));
        TableItem *table = firstOf<TableItem>(canvas->scene());
        QTRY_COMPARE_WITH_TIMEOUT(table->cellPlainText(0, 0), QStringLiteral("typed"), deadline(5000));
        const int steps = canvas->undoStack()->count();
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->tools().tableEdit().editingTable(), deadline(5000));
        QVERIFY(!table->isEditing());
        QVERIFY(!table->isCaretVisible());
        QCOMPARE(canvas->undoStack()->count(), steps + 1);
        // The caret does not come back with the blink.
        QTest::qWait(1200);
        QVERIFY(!table->isCaretVisible());
        QVERIFY(!table->isEditing());
        // A second Escape closes the find bar.
        if (findBarOpen) {
            QVERIFY(canvas->findController().isActive());
            QVERIFY(key(QStringLiteral("Escape")));
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->findController().isActive(), deadline(5000));
        }
    }

    // Typed over the whole of a cell that came from the file (saved and
    // opened again) or from a paste, a word keeps the cells' colour: on the
    // board and in the file Ctrl+S writes.
    void retypedCellKeepsItsColour_data()
    {
        QTest::addColumn<QString>("road");
        QTest::newRow("saved and opened again") << QStringLiteral("reopened");
        QTest::newRow("copied and pasted") << QStringLiteral("pasted");
    }
    void retypedCellKeepsItsColour()
    {
        QFETCH(QString, road);
        QVERIFY(manager.use(false));
        const QString path = home.filePath(QStringLiteral("retyped-%1.tvx").arg(road));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(window.get(), QStringLiteral("cell")));
        QTRY_VERIFY_WITH_TIMEOUT(typedArrived(canvas, QStringLiteral("cell")), deadline(5000));
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->tools().tableEdit().editingTable(), deadline(5000));

        TableItem *table = nullptr;
        if (road == QLatin1String("reopened")) {
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), deadline(10000));
            window->openFilePath(path);
            QTRY_VERIFY_WITH_TIMEOUT(!canvas->activeLoadSession() && firstOf<TableItem>(canvas->scene()),
                                     deadline(20000));
            canvas->centerOn(0, 0);
            table = firstOf<TableItem>(canvas->scene());
        } else {
            // Selected by a click on its edge, copied, and pasted under the
            // pointer below the board's other items.
            TableItem *source = firstOf<TableItem>(canvas->scene());
            QVERIFY(xdo(at(globalOf(canvas, source, source->cellRect(1, 1).center()))
                        << QStringLiteral("click") << QStringLiteral("1")));
            QTRY_VERIFY_WITH_TIMEOUT(source->isSelected(), deadline(5000));
            QVERIFY(key(QStringLiteral("ctrl+c")));
            QVERIFY(xdo(at(canvas->viewport()->mapToGlobal(QPoint(300, 560)))));
            QVERIFY(key(QStringLiteral("ctrl+v")));
            const auto pasted = [canvas, source]() -> TableItem * {
                for (QGraphicsItem *item : canvas->scene()->items()) {
                    auto *found = qgraphicsitem_cast<TableItem *>(item);
                    if (found && found != source)
                        return found;
                }
                return nullptr;
            };
            QTRY_VERIFY_WITH_TIMEOUT(pasted(), deadline(10000));
            table = pasted();
        }
        QVERIFY(table);
        QCOMPARE(table->cellPlainText(0, 0), QStringLiteral("typed"));

        QVERIFY(RealInput::doubleClick(globalOf(canvas, table, table->cellRect(0, 0).center()).toPoint()));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->tools().tableEdit().editingTable() == table, deadline(5000));
        QVERIFY(key(QStringLiteral("ctrl+a")));
        QVERIFY(type(QStringLiteral("word")));
        QTRY_COMPARE_WITH_TIMEOUT(table->cellPlainText(0, 0), QStringLiteral("word"), deadline(5000));
        QVERIFY(key(QStringLiteral("Escape")));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->tools().tableEdit().editingTable(), deadline(5000));

        // Every letter is drawn in the cells' colour ...
        const auto lettersInCellColour = [](const QTextDocument *doc) {
            for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
                for (auto it = block.begin(); !it.atEnd(); ++it) {
                    const QTextCharFormat format = it.fragment().charFormat();
                    if (!format.hasProperty(QTextFormat::ForegroundBrush)
                        || format.foreground().color() != TableItem::cellTextColor())
                        return false;
                }
            }
            return true;
        };
        QVERIFY2(lettersInCellColour(table->cellDocument(0, 0)),
                 qPrintable(table->cellHtml(0, 0).section(QLatin1String("<body"), 1)));
        // ... and saved in it.
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(!window->windowTitle().endsWith(QLatin1Char('*')), deadline(10000));
        ImageCanvas reopened;
        reopened.resize(800, 600);
        QVERIFY(TvxFormat::load(path, &reopened, {}, nullptr));
        TableItem *saved = nullptr;
        for (QGraphicsItem *item : reopened.scene()->items()) {
            auto *found = qgraphicsitem_cast<TableItem *>(item);
            if (found && found->cellPlainText(0, 0) == QLatin1String("word"))
                saved = found;
        }
        QVERIFY2(saved, "the file does not hold the retyped cell");
        QVERIFY2(saved->cellHtml(0, 0).contains(QLatin1String("color:#dcdcdc")), qPrintable(saved->cellHtml(0, 0)));
        QVERIFY(lettersInCellColour(saved->cellDocument(0, 0)));
    }

    // A text at the very top of the view, the title of a picture or a free
    // text: a click selects it and shows the format bar, which must not
    // come over it, so that a double-click there starts its edit and the
    // letters typed next go into it (none runs a board key: "r" would
    // rotate it), without a format the bar would have toggled.
    void doubleClickEditsATextAtTheTop_data()
    {
        QTest::addColumn<QString>("which");
        QTest::addColumn<bool>("withManager");
        for (const bool withManager : {false, true}) {
            const QString wm = withManager ? QStringLiteral("openbox") : QStringLiteral("bare X");
            QTest::addRow("title, %s", qPrintable(wm)) << QStringLiteral("title") << withManager;
            QTest::addRow("free text, %s", qPrintable(wm)) << QStringLiteral("free text") << withManager;
        }
    }
    void doubleClickEditsATextAtTheTop()
    {
        QFETCH(QString, which);
        QFETCH(bool, withManager);
        if (!manager.use(withManager))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QString path = home.filePath(QStringLiteral("top-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoardWithTitle(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        MovableTextItem *text = textHolding(canvas->scene(), which == QLatin1String("title") ? QStringLiteral("caption")
                                                                                             : QStringLiteral("old"));
        QVERIFY(text);
        QCOMPARE(text->isTitle(), which == QLatin1String("title"));
        putTopAt(canvas, text, 2);
        QVERIFY(qAbs(canvas->mapFromScene(text->sceneBoundingRect().topLeft()).y() - 2) <= 2);
        const double rotation = text->rotation();
        const QPointF spot = globalOf(canvas, text, text->boundingRect().center());

        QVERIFY(xdo(at(spot) << QStringLiteral("click") << QStringLiteral("1")));
        QTRY_VERIFY_WITH_TIMEOUT(text->isSelected(), deadline(5000));
        QWidget *bar = canvas->findChild<TextFormatBar *>();
        QVERIFY(bar);
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), deadline(5000));
        // Let a second click come as a second click, not a double-click.
        QTest::qWait(QApplication::doubleClickInterval() + 100);
        QVERIFY(RealInput::doubleClick(spot.toPoint()));
        QTRY_VERIFY2_WITH_TIMEOUT(
            canvas->editingTextItem() == text,
            qPrintable(QStringLiteral("the bar is at %1, %2 over the text from %3 to %4")
                           .arg(bar->x())
                           .arg(bar->y())
                           .arg(canvas->mapFromScene(text->sceneBoundingRect().topLeft()).y())
                           .arg(canvas->mapFromScene(text->sceneBoundingRect().bottomLeft()).y())),
            deadline(5000));
        QVERIFY(key(QStringLiteral("End")));
        QVERIFY(type(QStringLiteral("rx")));
        QTRY_VERIFY_WITH_TIMEOUT(text->plainText().endsWith(QLatin1String("rx")), deadline(5000));
        QCOMPARE(text->rotation(), rotation);
        QCOMPARE(canvas->editingTextItem(), text);
        // The text's look is as it was: no button of the bar was pressed.
        for (QTextBlock block = text->document()->begin(); block.isValid(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                const QTextCharFormat format = it.fragment().charFormat();
                QVERIFY(!format.fontStrikeOut() && !format.fontUnderline() && !format.fontItalic());
                QVERIFY(format.fontWeight() < QFont::DemiBold);
            }
        }
        const QRect textInView = canvas->mapFromScene(text->sceneBoundingRect()).boundingRect();
        QVERIFY2(!bar->geometry().intersects(textInView),
                 qPrintable(QStringLiteral("the bar at %1, %2 covers the text").arg(bar->x()).arg(bar->y())));
    }

    // One wheel notch over the width field, the bar's background or a
    // colour swatch of the create bar: the keyboard stays on the board (the
    // next tool key picks its tool), the field keeps its value and the
    // board keeps its zoom.
    void wheelOverTheCreateBar_data()
    {
        QTest::addColumn<QString>("spot");
        QTest::newRow("width field") << QStringLiteral("width");
        QTest::newRow("bar background") << QStringLiteral("background");
        QTest::newRow("colour swatch") << QStringLiteral("swatch");
    }
    void wheelOverTheCreateBar()
    {
        QFETCH(QString, spot);
        QVERIFY(manager.use(false));
        const QString path = home.filePath(QStringLiteral("wheel-%1.tvx").arg(QTest::currentDataTag()));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(xdo(at(canvas->viewport()->mapToGlobal(QPoint(500, 300)))));
        QVERIFY(key(QStringLiteral("d")));
        CreateToolBar *bar = canvas->tools().create().bar();
        QTRY_VERIFY_WITH_TIMEOUT(bar->isVisible(), deadline(5000));
        QTest::qWait(200);
        QCOMPARE(canvas->tools().create().createTool(), 1);
        DragSpinBox *width = bar->widthField();
        const int value = width->value();
        const QString shown = width->text();
        const double zoom = canvas->transform().m11();

        QPoint global;
        if (spot == QLatin1String("width"))
            global = width->mapToGlobal(width->rect().center());
        else if (spot == QLatin1String("swatch"))
            global = bar->colorButton()->mapToGlobal(bar->colorButton()->rect().center());
        else
            global = bar->mapToGlobal(QPoint(6, bar->height() / 2));
        QCOMPARE(bar->childAt(bar->mapFromGlobal(global)) == nullptr, spot == QLatin1String("background"));
        QVERIFY(xdo(at(global) << QStringLiteral("click") << QStringLiteral("4")));
        QTest::qWait(300);
        QCOMPARE(canvas->transform().m11(), zoom);
        QCOMPARE(width->value(), value);
        QVERIFY(!width->isEditing());
        QVERIFY(!width->hasFocus());

        // The tool keys reach the board, and the pen's width is still the
        // one it had.
        QVERIFY(key(QStringLiteral("3")));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->tools().create().createTool(), 2, deadline(5000));
        QVERIFY(key(QStringLiteral("2")));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->tools().create().createTool(), 1, deadline(5000));
        QCOMPARE(width->text(), shown);
        QCOMPARE(width->value(), value);
    }
};

TAVOLIX_TEST_MAIN(tst_WindowTyping)
#include "tst_windowtyping.moc"
