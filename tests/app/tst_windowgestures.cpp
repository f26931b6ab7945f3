// The window's commands in the middle of an edit, in a real window with a
// real X server (runs under Xvfb), driven by xdotool so the program sees the
// presses, moves, keys and late releases a user's mouse and keyboard give
// it: Ctrl+S with a mouse button held writes the board with the gesture
// ended as one step (the file, read back on a second board, is the board on
// screen, and undo shows the board changed); Ctrl+Q, Ctrl+O, New, Save As,
// Export, Ctrl+Z and Ctrl+Shift+Z in the middle of a gesture end it whole
// as one step first (undo then takes exactly that step back, also when the
// history was empty, and the rest of the press changes nothing), and the
// title says whether the board differs from its file; so do the modes the
// keyboard runs (rotate, scale, opacity); a save
// while typing keeps the edit going; closing while Separate Images or a
// download runs asks first; the automatic backup never holds half a gesture.
#include "common/deadline.h"
#include "common/realinput.h"
#include "common/testmain.h"
#include "transfer/localhttpserver.h"

#include "app/mainwindow.h"
#include "app/optionsmenuaction.h"
#include "app/windowactions.h"
#include "board/crashrecovery.h"
#include "board/tvxformat.h"
#include "canvas/canvaskeyhandler.h"
#include "canvas/imagecanvas.h"
#include "canvas/separatemergeoperations.h"
#include "canvas/separationrun.h"
#include "canvas/tools/canvastools.h"
#include "canvas/tools/tableedittool.h"
#include "edit/transformgizmo.h"
#include "items/movableimageitem.h"
#include "settings/actionids.h"
#include "text/movabletextitem.h"
#include "text/tableitem.h"
#include "transfer/webdownloads.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGraphicsScene>
#include <QGuiApplication>
#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QSemaphore>
#include <QSettings>
#include <QShortcutEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QUndoStack>
#include <QWindow>
#include <QtMath>

#include <atomic>
#include <cmath>
#include <functional>
#include <memory>

namespace {

using RealInput::xdo;

const QString kUnsavedQuestion = QStringLiteral("Unsaved Changes");

using RealInput::key;
using RealInput::type;

QPoint globalOf(const ImageCanvas *canvas, QPointF scenePoint)
{
    return canvas->viewport()->mapToGlobal(canvas->mapFromScene(scenePoint));
}

// The gestures a command can come in the middle of.
const char *const kGestures[] = {"drag", "scale handle", "rotate handle", "crop", "stroke", "shape", "eraser"};

// The modes of the keyboard a command can come in the middle of: each
// changes the selected picture as the pointer moves, with no button held.
const char *const kKeyModes[] = {"rotate mode", "scale mode", "opacity"};

// Where the board's picture lies: 360 × 260 scene units.
const QRectF kPicture(-420, -200, 360, 260);

QImage pictureImage()
{
    QImage image(int(kPicture.width()), int(kPicture.height()), QImage::Format_RGBA8888);
    image.fill(QColor(40, 120, 200));
    QPainter painter(&image);
    painter.fillRect(20, 20, 120, 80, QColor(220, 180, 40));
    return image;
}

// Three separate squares on a transparent sheet: Separate Images makes three parts of it.
QImage blobs()
{
    QImage image(3 * 40, 36, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    for (int i = 0; i < 3; ++i)
        painter.fillRect(i * 40 + 4, 4, 28, 28, QColor::fromHsv(i * 60, 200, 220));
    return image;
}

// The board of every case: the picture, a 3 × 3 table and a text, apart
// from each other in the middle of the view; `sheet` adds the blobs.
bool writeBoard(const QString &path, bool sheet = false)
{
    ImageCanvas canvas;
    canvas.resize(1000, 700);
    auto *picture = new MovableImageItem(pictureImage());
    picture->setPos(kPicture.topLeft());
    canvas.addItemToScene(picture);
    auto *table = new TableItem(3, 3);
    table->setScale(2.0);
    table->setPos(40, -200);
    canvas.addItemToScene(table);
    auto *text = new MovableTextItem(QStringLiteral("old"));
    text->setScale(2.0);
    text->setPos(80, 150);
    canvas.addItemToScene(text);
    if (sheet) {
        auto *blobSheet = new MovableImageItem(blobs());
        blobSheet->setPos(-400, 120);
        canvas.addItemToScene(blobSheet);
    }
    return TvxFormat::save(path, &canvas, {}, nullptr);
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

MovableImageItem *pictureOn(const QGraphicsScene *scene, QSize size)
{
    for (QGraphicsItem *item : scene->items()) {
        auto *picture = qgraphicsitem_cast<MovableImageItem *>(item);
        if (picture && picture->isStillPicture() && picture->tiers().sourceSize == size)
            return picture;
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

QString number(double value)
{
    return QString::number(std::abs(value) < 0.005 ? 0.0 : value, 'f', 2);
}

// What a file must keep of the board, one line per item, in an order of
// their own: kind, place, turn, size and fading, a picture's size and its cleared
// pixels, the texts of texts and cells, the extent of strokes and shapes.
QStringList describe(const QGraphicsScene *scene)
{
    QStringList lines;
    for (QGraphicsItem *candidate : scene->items()) {
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (!item)
            continue;
        QString line = QStringLiteral("%1 at %2,%3 turned %4 scaled %5")
                           .arg(item->type())
                           .arg(number(item->scenePos().x()), number(item->scenePos().y()), number(item->rotation()),
                                number(item->scale()));
        // A faded item says how far; most are opaque and say nothing.
        if (item->opacity() < 0.995)
            line += QStringLiteral(" opacity %1").arg(number(item->opacity()));
        if (auto *text = qgraphicsitem_cast<MovableTextItem *>(item)) {
            line += QStringLiteral(" text \"%1\"").arg(text->plainText());
        } else if (auto *table = qgraphicsitem_cast<TableItem *>(item)) {
            for (int row = 0; row < table->rowCount(); ++row) {
                for (int column = 0; column < table->columnCount(); ++column)
                    line += QLatin1Char('|') + table->cellPlainText(row, column);
            }
        } else if (item->isStillPicture()) {
            const QImage pixels = item->currentFrameImage().convertToFormat(QImage::Format_RGBA8888);
            int cleared = 0;
            for (int y = 0; y < pixels.height(); ++y) {
                const uchar *row = pixels.constScanLine(y);
                for (int x = 0; x < pixels.width(); ++x)
                    cleared += row[4 * x + 3] < 128 ? 1 : 0;
            }
            line += QStringLiteral(" picture %1x%2 cleared %3")
                        .arg(item->tiers().sourceSize.width())
                        .arg(item->tiers().sourceSize.height())
                        .arg(cleared);
        } else {
            const QRectF box = item->sceneBoundingRect();
            line += QStringLiteral(" extent %1x%2").arg(std::lround(box.width())).arg(std::lround(box.height()));
        }
        lines << line;
    }
    lines.sort();
    return lines;
}

QStringList describeFile(const QString &path)
{
    ImageCanvas reopened;
    reopened.resize(800, 600);
    if (!TvxFormat::load(path, &reopened, {}, nullptr))
        return {QStringLiteral("(the file does not open)")};
    return describe(reopened.scene());
}

// Answers the window's modal boxes as they come: each box gets the button
// whose text is next in the list (Cancel once the list is used up), a
// file dialog is closed unless a name is typed into it. Remembers the titles.
class ModalAnswers final : public QObject
{
public:
    enum FileDialogs { CloseFileDialogs, LeaveFileDialogs };
    explicit ModalAnswers(QStringList answers = {}, FileDialogs fileDialogs = CloseFileDialogs)
        : answers(std::move(answers))
        , fileDialogs(fileDialogs)
    {
        connect(&poll, &QTimer::timeout, this, [this] { answer(); });
        poll.start(50);
    }
    QStringList titles;

private:
    void answer()
    {
        QWidget *modal = QApplication::activeModalWidget();
        if (!modal || modal == lastAnswered)
            return;
        lastAnswered = modal;
        titles << modal->windowTitle();
        if (auto *box = qobject_cast<QMessageBox *>(modal)) {
            const QString wanted = answers.isEmpty() ? QStringLiteral("Cancel") : answers.takeFirst();
            for (QAbstractButton *button : box->buttons()) {
                if (button->text().remove(QLatin1Char('&')) == wanted) {
                    button->click();
                    return;
                }
            }
            box->reject();
        } else if (auto *dialog = qobject_cast<QDialog *>(modal)) {
            if (fileDialogs == CloseFileDialogs || !qobject_cast<QFileDialog *>(modal))
                dialog->reject();
        }
    }

    QStringList answers;
    FileDialogs fileDialogs;
    QPointer<QWidget> lastAnswered;
    QTimer poll;
};

// Holds each separation's work until released.
struct HeldSeparation
{
    HeldSeparation()
    {
        SeparationRun::setWorkWrapper([this](const std::function<void()> &work) {
            inside.fetch_add(1);
            entered.release();
            gate.acquire();
            work();
            left.release();
        });
    }
    // A worker let go here is still inside this object's semaphores: it is
    // waited for before they go.
    ~HeldSeparation()
    {
        gate.release(100);
        left.acquire(inside.load());
        SeparationRun::setWorkWrapper({});
    }
    QSemaphore entered;
    QSemaphore gate;
    QSemaphore left;
    std::atomic<int> inside{0};
};

// Ctrl+Shift+S, and the path typed into the dialog as a user does.
bool buttonsUp()
{
    return QGuiApplication::mouseButtons() == Qt::NoButton;
}

} // namespace

class tst_WindowGestures final : public QObject
{
    Q_OBJECT

private:
    QTemporaryDir home;
    int files = 0;
    // Started by the cases that run under a window manager, stopped after each.
    RealInput::WindowManager manager;
    std::unique_ptr<RealInput::UnexpectedBoxes> boxes;

    // A new board file name for each case.
    QString boardFile(const char *what)
    {
        return home.filePath(QStringLiteral("%1-%2.tvx").arg(QLatin1String(what)).arg(++files));
    }

    std::unique_ptr<MainWindow> openedWindow(const QString &path)
    {
        auto window = std::make_unique<MainWindow>();
        window->resize(1000, 760);
        window->show();
        if (!RealInput::shownAndPlaced(window.get()))
            return nullptr;
        window->openFilePath(path);
        ImageCanvas *canvas = window->imageCanvas();
        if (!QTest::qWaitFor([canvas] { return !canvas->activeLoadSession(); }, TestSupport::deadline(20000)))
            return nullptr;
        if (!pictureOn(canvas->scene(), kPicture.size().toSize()))
            return nullptr;
        canvas->centerOn(0, 0);
        QTest::qWait(300);
        // The keyboard goes to the board the way a user gives it: a click on an empty spot.
        if (!RealInput::click(canvas->viewport()->mapToGlobal(QPoint(40, 40))))
            return nullptr;
        if (!QTest::qWaitFor([canvas] { return canvas->hasFocus() && !canvas->hasSelection(); },
                             TestSupport::deadline(5000)))
            return nullptr;
        return window;
    }

    // Sets the board up for the gesture of the row and returns where the
    // button goes down and the points the pointer then moves through.
    static bool prepareGesture(ImageCanvas *canvas, const QString &gesture, QPoint *from, QList<QPoint> *path)
    {
        const QPointF centre = kPicture.center();
        const auto select = [canvas] {
            MovableImageItem *picture = pictureOn(canvas->scene(), kPicture.size().toSize());
            picture->setSelected(true);
            canvas->updateGizmo();
            return canvas->gizmo().valid;
        };
        const auto line = [path](QPoint start, QPoint end) {
            for (int i = 1; i <= 5; ++i)
                *path << start + (end - start) * i / 5;
        };
        if (gesture == QLatin1String("drag")) {
            *from = globalOf(canvas, centre);
            line(*from, *from + QPoint(120, 60));
            return true;
        }
        if (gesture == QLatin1String("scale handle") || gesture == QLatin1String("rotate handle")) {
            if (!select())
                return false;
            const auto wanted = gesture == QLatin1String("scale handle") ? TransformGizmo::BottomRight
                                                                         : TransformGizmo::RotateBottomRight;
            const QPoint corner = canvas->mapFromScene(kPicture.bottomRight());
            for (int dy = -30; dy <= 30; ++dy) {
                for (int dx = -30; dx <= 30; ++dx) {
                    const QPoint at = corner + QPoint(dx, dy);
                    if (canvas->gizmo().hitTest(at, canvas->viewportTransform(), false) != wanted)
                        continue;
                    *from = canvas->viewport()->mapToGlobal(at);
                    line(*from, *from + (wanted == TransformGizmo::BottomRight ? QPoint(80, 50) : QPoint(-60, 90)));
                    return true;
                }
            }
            return false;
        }
        if (gesture == QLatin1String("crop") || gesture == QLatin1String("crop, C held")) {
            if (!select())
                return false;
            // Held, the crop key keeps the mode while the rectangle is drawn.
            if (gesture == QLatin1String("crop"))
                canvas->enterCropModeAction();
            else if (!xdo({QStringLiteral("keydown"), QStringLiteral("c")}))
                return false;
            if (!QTest::qWaitFor([canvas] { return canvas->interactionMode() == ImageCanvas::Crop; },
                                 TestSupport::deadline(5000)))
                return false;
            *from = globalOf(canvas, kPicture.topLeft() + QPointF(40, 30));
            line(*from, globalOf(canvas, kPicture.center() + QPointF(60, 40)));
            return true;
        }
        if (gesture == QLatin1String("stroke") || gesture == QLatin1String("shape")) {
            canvas->setCreateTool(gesture == QLatin1String("stroke") ? 1 : 2);
            if (canvas->interactionMode() != ImageCanvas::Create)
                return false;
            *from = globalOf(canvas, QPointF(-400, 110));
            line(*from, globalOf(canvas, QPointF(-150, 260)));
            return true;
        }
        if (gesture == QLatin1String("eraser")) {
            if (!select())
                return false;
            canvas->toggleEraseMode();
            if (canvas->interactionMode() != ImageCanvas::Erase)
                return false;
            *from = globalOf(canvas, kPicture.center() - QPointF(120, 0));
            line(*from, globalOf(canvas, kPicture.center() + QPointF(120, 20)));
            return true;
        }
        if (gesture == QLatin1String("edge extension")) {
            // Shift on the right side handle: the picture grows to the right.
            if (!select())
                return false;
            const QPoint side = canvas->mapFromScene(QPointF(kPicture.right(), kPicture.center().y()));
            for (int dx = -12; dx <= 12; ++dx) {
                const QPoint at = side + QPoint(dx, 0);
                if (canvas->gizmo().hitTest(at, canvas->viewportTransform(), false) != TransformGizmo::Right)
                    continue;
                *from = canvas->viewport()->mapToGlobal(at);
                line(*from, *from + QPoint(90, 10));
                return true;
            }
            return false;
        }
        if (gesture == QLatin1String("table")) {
            canvas->createTableMode();
            if (canvas->interactionMode() != ImageCanvas::TableCreate)
                return false;
            *from = globalOf(canvas, QPointF(-400, 110));
            line(*from, *from + QPoint(160, 90));
            return true;
        }
        return false;
    }

    // Presses the left button where the gesture begins and moves along its
    // path; true once the board has seen the moves (it changed).
    static bool pressAndMove(ImageCanvas *canvas, QPoint from, const QList<QPoint> &path, const QStringList &before,
                             const QString &gesture)
    {
        // The edge extension wants Shift at the press only.
        const bool shifted = gesture == QLatin1String("edge extension");
        QStringList steps = RealInput::at(from);
        if (shifted)
            steps << QStringLiteral("keydown") << QStringLiteral("shift");
        steps << QStringLiteral("mousedown") << QStringLiteral("1");
        if (shifted)
            steps << QStringLiteral("keyup") << QStringLiteral("shift");
        for (const QPoint &point : path)
            steps << QStringLiteral("sleep") << QStringLiteral("0.05") << RealInput::at(point);
        if (!xdo(steps))
            return false;
        // A crop, a stroke, a shape and the eraser show on the board only
        // when they end; the others move the board at once.
        const bool showsAtOnce = gesture == QLatin1String("drag") || gesture.endsWith(QLatin1String("handle"));
        return QTest::qWaitFor(
            [&] {
                const QPoint last = canvas->viewport()->mapFromGlobal(path.last());
                return canvas->hasGestureInProgress() && (!showsAtOnce || describe(canvas->scene()) != before)
                       && canvas->viewport()->mapFromGlobal(QCursor::pos()) == last;
            },
            // A handle's first drag on a loaded machine draws the picture
            // anew at each step: seconds, beside a build.
            TestSupport::deadline(15000));
    }

    // The board a gesture leaves when the button is let go where its path
    // ends, found once for each gesture in a window of its own: a command
    // that ends the gesture must leave exactly this board, not a part of it.
    QHash<QString, QStringList> finishedBoards;
    const QStringList &wholeGesture(const QString &gesture)
    {
        // The crop key held or not, the same rectangle cuts the same.
        if (gesture == QLatin1String("crop, C held"))
            return wholeGesture(QStringLiteral("crop"));
        auto found = finishedBoards.constFind(gesture);
        if (found != finishedBoards.constEnd())
            return *found;
        static const QStringList failed{QStringLiteral("(the gesture could not be made)")};
        const QString path = boardFile("whole");
        if (!writeBoard(path))
            return failed;
        std::unique_ptr<MainWindow> window = openedWindow(path);
        if (!window)
            return failed;
        ImageCanvas *canvas = window->imageCanvas();
        QPoint from;
        QList<QPoint> path2;
        if (!prepareGesture(canvas, gesture, &from, &path2))
            return failed;
        const QStringList before = describe(canvas->scene());
        const int steps = canvas->undoStack()->count();
        if (!pressAndMove(canvas, from, path2, before, gesture)
            || !xdo({QStringLiteral("mouseup"), QStringLiteral("1")})
            || !QTest::qWaitFor(
                [&] {
                    return buttonsUp() && !canvas->hasGestureInProgress() && canvas->undoStack()->count() == steps + 1;
                },
                TestSupport::deadline(5000)))
            return failed;
        return *finishedBoards.insert(gesture, describe(canvas->scene()));
    }

    // The lines of `to` that `from` lacks (+) and those it lost (-).
    // Two descriptions of boards alike, a picture's cleared pixels within 15%
    // of each other: the eraser's stroke covers slightly different pixels
    // when a busy machine merges some of its pointer moves. A gesture cut
    // short clears far fewer.
    static bool alike(const QStringList &a, const QStringList &b)
    {
        if (a.size() != b.size())
            return false;
        static const QRegularExpression cleared(QStringLiteral(" cleared (\\d+)$"));
        for (qsizetype i = 0; i < a.size(); ++i) {
            const QRegularExpressionMatch first = cleared.match(a.at(i));
            const QRegularExpressionMatch second = cleared.match(b.at(i));
            if (!first.hasMatch() || !second.hasMatch()) {
                if (a.at(i) != b.at(i))
                    return false;
                continue;
            }
            if (a.at(i).left(first.capturedStart()) != b.at(i).left(second.capturedStart()))
                return false;
            const int x = first.captured(1).toInt();
            const int y = second.captured(1).toInt();
            if (std::abs(x - y) > std::max(20, std::max(x, y) * 15 / 100))
                return false;
        }
        return true;
    }
    static QByteArray both(const QStringList &a, const QStringList &b)
    {
        return (a.join(QLatin1Char('\n')) + QStringLiteral("\n  against\n") + b.join(QLatin1Char('\n'))).toLocal8Bit();
    }

    static QStringList changes(const QStringList &from, const QStringList &to)
    {
        QStringList lines;
        for (const QString &line : to) {
            if (!from.contains(line))
                lines << QLatin1Char('+') + line;
        }
        for (const QString &line : from) {
            if (!to.contains(line))
                lines << QLatin1Char('-') + line;
        }
        return lines;
    }

    // Whether the title's " *" says what is so: the board differs from its
    // file (a new board from the empty board).
    static bool titleTellsTheTruth(const MainWindow *window)
    {
        const QStringList board = describe(window->imageCanvas()->scene());
        const QString file = window->currentFilePath();
        const bool differs = file.isEmpty() ? !board.isEmpty() : board != describeFile(file);
        return window->windowTitle().endsWith(QLatin1String(" *")) == differs;
    }

    // The pointer input the window has handled: the last move, in global
    // pixels, and how many button releases came.
    class InputSeen final : public QObject
    {
    public:
        explicit InputSeen(QWindow *window) { window->installEventFilter(this); }
        QPoint last;
        int releases = 0;

    protected:
        bool eventFilter(QObject *watched, QEvent *event) override
        {
            if (event->type() == QEvent::MouseMove)
                last = static_cast<QMouseEvent *>(event)->globalPosition().toPoint();
            else if (event->type() == QEvent::MouseButtonRelease)
                ++releases;
            return QObject::eventFilter(watched, event);
        }
    };

    // The rest of the press: a move further on and the release; true once
    // the window has had the release.
    static bool releaseFurtherOn(MainWindow *window, QPoint last)
    {
        InputSeen seen(window->windowHandle());
        return xdo(RealInput::at(last + QPoint(40, 30)) << QStringLiteral("sleep") << QStringLiteral("0.1")
                                                        << QStringLiteral("mouseup") << QStringLiteral("1"))
               && QTest::qWaitFor([&seen] { return buttonsUp() && seen.releases > 0; }, TestSupport::deadline(5000));
    }

    // A held key let go: true once the board has acted on its release
    // (which waits a moment for the press of an auto-repeat).
    static bool letGoOfHeldKey(ImageCanvas *canvas, const QString &key)
    {
        return xdo({QStringLiteral("keyup"), key})
               && QTest::qWaitFor(
                   [canvas] { return canvas->keys().heldKeys().isEmpty() && !canvas->keys().hasPendingRelease(); },
                   TestSupport::deadline(5000));
    }

    static void gestureRows()
    {
        QTest::addColumn<QString>("gesture");
        for (const char *gesture : kGestures)
            QTest::newRow(gesture) << QString::fromLatin1(gesture);
    }

    // Starts typing "typed" into the first cell of the table (double-click)
    // or after the end of the text (double-click, End).
    static bool typeInto(ImageCanvas *canvas, const QString &where)
    {
        QGraphicsItem *item = where == QLatin1String("cell")
                                  ? static_cast<QGraphicsItem *>(firstOf<TableItem>(canvas->scene()))
                                  : textHolding(canvas->scene(), QStringLiteral("old"));
        if (!item)
            return false;
        QPointF inside = item->boundingRect().center();
        if (auto *table = qgraphicsitem_cast<TableItem *>(item))
            inside = table->cellRect(0, 0).center();
        const QPoint global = globalOf(canvas, item->mapToScene(inside));
        if (!xdo(RealInput::at(global) << QStringLiteral("click") << QStringLiteral("--repeat") << QStringLiteral("2")
                                       << QStringLiteral("--delay") << QStringLiteral("60") << QStringLiteral("1")))
            return false;
        const bool editing = QTest::qWaitFor(
            [&] {
                return where == QLatin1String("cell") ? canvas->tools().tableEdit().editingTable() != nullptr
                                                      : canvas->editingTextItem() != nullptr;
            },
            TestSupport::deadline(5000));
        if (!editing || (where != QLatin1String("cell") && !key(QStringLiteral("End"))))
            return false;
        return type(QStringLiteral("typed"));
    }

    static QString typedText(ImageCanvas *canvas, const QString &where)
    {
        if (where == QLatin1String("cell")) {
            TableItem *table = firstOf<TableItem>(canvas->scene());
            return table ? table->cellPlainText(0, 0) : QString();
        }
        MovableTextItem *text = textHolding(canvas->scene(), QStringLiteral("old"));
        return text ? text->plainText() : QString();
    }

    static bool stillEditing(ImageCanvas *canvas, const QString &where)
    {
        return where == QLatin1String("cell") ? canvas->tools().tableEdit().editingTable() != nullptr
                                              : canvas->editingTextItem() != nullptr;
    }

    // Selects the picture and gives where the pointer rests when the mode's
    // key goes down and the points it then moves through: around the
    // picture's centre for the rotation, away from it for the scale, to the
    // left (fainter) for the opacity.
    static bool prepareKeyMode(ImageCanvas *canvas, const QString &mode, QPoint *from, QList<QPoint> *path)
    {
        MovableImageItem *picture = pictureOn(canvas->scene(), kPicture.size().toSize());
        if (!picture)
            return false;
        picture->setSelected(true);
        canvas->updateGizmo();
        const QPointF centre = kPicture.center();
        QList<QPointF> points;
        for (int i = 0; i <= 5; ++i) {
            if (mode == QLatin1String("rotate mode")) {
                const double angle = qDegreesToRadians(12.0 * i);
                points << centre + 150.0 * QPointF(std::cos(angle), std::sin(angle));
            } else if (mode == QLatin1String("scale mode")) {
                points << centre + QPointF(100, 60) * (1.0 + 0.12 * i);
            } else if (mode == QLatin1String("opacity")) {
                points << centre - QPointF(30.0 * i, 0);
            } else {
                return false;
            }
        }
        *from = globalOf(canvas, points.takeFirst());
        for (const QPointF &point : std::as_const(points))
            *path << globalOf(canvas, point);
        return true;
    }

    static int keyModeOf(const QString &mode)
    {
        return mode == QLatin1String("rotate mode")  ? ImageCanvas::RotateMode
               : mode == QLatin1String("scale mode") ? ImageCanvas::ScaleMode
                                                     : ImageCanvas::Opacity;
    }

    // Rests the pointer at `from`, starts the mode by its key (R and S are
    // pressed, V is held down) and moves along the path; true once the
    // board follows the pointer. The moves wait for the mode: it measures
    // from where the pointer is when the key is handled.
    static bool startKeyMode(ImageCanvas *canvas, const QString &mode, QPoint from, const QList<QPoint> &path,
                             const QStringList &before)
    {
        const QStringList press = mode == QLatin1String("opacity")
                                      ? QStringList{QStringLiteral("keydown"), QStringLiteral("v")}
                                      : QStringList{QStringLiteral("key"), mode.left(1)};
        if (!xdo(RealInput::at(from)) || !xdo(press)
            || !QTest::qWaitFor([&] { return canvas->interactionMode() == keyModeOf(mode); },
                                TestSupport::deadline(5000))) {
            qWarning("the %s did not start: mode %d", qPrintable(mode), int(canvas->interactionMode()));
            return false;
        }
        QStringList steps;
        for (const QPoint &point : path)
            steps << QStringLiteral("sleep") << QStringLiteral("0.05") << RealInput::at(point);
        if (!xdo(steps))
            return false;
        const QPoint last = canvas->viewport()->mapFromGlobal(path.last());
        const bool reached = QTest::qWaitFor(
            [&] {
                return canvas->hasGestureInProgress() && describe(canvas->scene()) != before
                       && canvas->viewport()->mapFromGlobal(QCursor::pos()) == last;
            },
            TestSupport::deadline(5000));
        if (!reached) {
            const QPoint pointer = canvas->viewport()->mapFromGlobal(QCursor::pos());
            qWarning("the %s did not go on: in progress %d, mode %d, board changed %d, pointer (%d, %d) for (%d, %d)",
                     qPrintable(mode), int(canvas->hasGestureInProgress()), int(canvas->interactionMode()),
                     int(describe(canvas->scene()) != before), pointer.x(), pointer.y(), last.x(), last.y());
        }
        return reached;
    }

    // The user's end of the mode: R or S again, or V let go.
    static bool endKeyMode(const QString &mode)
    {
        return mode == QLatin1String("opacity") ? xdo({QStringLiteral("keyup"), QStringLiteral("v")})
                                                : key(mode.left(1));
    }

    // The board a keyboard mode leaves when the user ends it where its path
    // ends, found once for each mode in a window of its own.
    const QStringList &wholeKeyMode(const QString &mode)
    {
        const QString name = QStringLiteral("key ") + mode;
        auto found = finishedBoards.constFind(name);
        if (found != finishedBoards.constEnd())
            return *found;
        static const QStringList failed{QStringLiteral("(the mode could not be run)")};
        const QString file = boardFile("whole-mode");
        if (!writeBoard(file))
            return failed;
        std::unique_ptr<MainWindow> window = openedWindow(file);
        if (!window)
            return failed;
        ImageCanvas *canvas = window->imageCanvas();
        QPoint from;
        QList<QPoint> path;
        if (!prepareKeyMode(canvas, mode, &from, &path))
            return failed;
        const int steps = canvas->undoStack()->count();
        if (!startKeyMode(canvas, mode, from, path, describe(canvas->scene())) || !endKeyMode(mode)
            || !QTest::qWaitFor(
                [&] { return !canvas->hasGestureInProgress() && canvas->undoStack()->count() == steps + 1; },
                TestSupport::deadline(5000)))
            return failed;
        return *finishedBoards.insert(name, describe(canvas->scene()));
    }

    // The rest of the mode after a command: V let go if it was held, and
    // the pointer moved on; true once the window has had the move.
    static bool moveOnAfterKeyMode(MainWindow *window, const QString &mode, QPoint last)
    {
        InputSeen seen(window->windowHandle());
        const QPoint further = last + QPoint(40, 30);
        QStringList steps;
        if (mode == QLatin1String("opacity"))
            steps << QStringLiteral("keyup") << QStringLiteral("v") << QStringLiteral("sleep")
                  << QStringLiteral("0.05");
        steps << RealInput::at(further + QPoint(-10, 0)) << QStringLiteral("sleep") << QStringLiteral("0.05")
              << RealInput::at(further);
        // The board acts on a held key's release a moment after it comes.
        ImageCanvas *canvas = window->imageCanvas();
        return xdo(steps)
               && QTest::qWaitFor(
                   [&] {
                       return seen.last == further && canvas->keys().heldKeys().isEmpty()
                              && !canvas->keys().hasPendingRelease();
                   },
                   TestSupport::deadline(5000));
    }

    // File > New picked with the mouse (the keys of the menu bar are the
    // text's while it is typed in), once `looked` holds with the menu open.
    static bool newFromTheFileMenu(MainWindow *window, const std::function<bool()> &looked)
    {
        QMenuBar *bar = window->menuBar();
        QMenu *file = nullptr;
        for (QAction *entry : bar->actions()) {
            if (entry->menu() && entry->text().remove(QLatin1Char('&')) == QLatin1String("File"))
                file = entry->menu();
        }
        if (!file || !RealInput::click(bar, bar->actionGeometry(file->menuAction()).center())
            || !QTest::qWaitFor([&] { return QApplication::activePopupWidget() == file && looked(); },
                                TestSupport::deadline(5000)))
            return false;
        for (QAction *entry : file->actions()) {
            if (entry->objectName() == QLatin1String(ActionId::FileNew))
                return RealInput::click(file, file->actionGeometry(entry).center());
        }
        return false;
    }

    // A held V is let go however the case ends.
    // The columns of a table of window commands given in the middle of an
    // edit, the edit's own column named `editColumn`.
    static void commandColumns(const char *editColumn)
    {
        QTest::addColumn<QString>(editColumn);
        QTest::addColumn<QString>("keys");
        // A name typed into the file dialog and Return; else it is closed.
        QTest::addColumn<bool>("named");
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QStringList>("dialogs");
        // kept: the board holds the edit, its file does not; saved: the file
        // holds it too; saved as: the file named holds it; new board: the
        // file holds it and the board is a new one; closed: the file holds
        // it and the window is gone.
        QTest::addColumn<QString>("outcome");
    }
    // The rows of the commands that open a dialog, for the edit `edit`.
    static void dialogCommandRows(const char *edit)
    {
        const QString name = QString::fromLatin1(edit);
        QTest::addRow("%s, Save As", edit)
            << name << QStringLiteral("ctrl+shift+s") << true << QStringList()
            << QStringList{QStringLiteral("Save Project As")} << QStringLiteral("saved as");
        // New has no key of its own: the File menu by the keyboard.
        QTest::addRow("%s, New, Save", edit)
            << name << QStringLiteral("alt+f n") << false << QStringList{QStringLiteral("Save")}
            << QStringList{kUnsavedQuestion} << QStringLiteral("new board");
        QTest::addRow("%s, Open, Discard", edit)
            << name << QStringLiteral("ctrl+o") << false << QStringList{QStringLiteral("Discard")}
            << QStringList{kUnsavedQuestion, QStringLiteral("Open Project")} << QStringLiteral("kept");
        QTest::addRow("%s, Export", edit)
            << name << QStringLiteral("ctrl+shift+e") << false << QStringList()
            << QStringList{QStringLiteral("Select Export Directory")} << QStringLiteral("kept");
    }

    // A key held down by a case is let go however the case ends.
    struct LetGoOf
    {
        QString key;
        ~LetGoOf() { xdo({QStringLiteral("keyup"), key}); }
    };
    struct LetGoOfV : LetGoOf
    {
        LetGoOfV()
            : LetGoOf{QStringLiteral("v")}
        {}
    };

    // The columns of a table of Ctrl+Z and Ctrl+Shift+Z given in the middle
    // of an edit, the edit's own column named `editColumn`; the history
    // column says what the history holds when the edit begins (see
    // makeHistory).
    static void historyColumns(const char *editColumn)
    {
        QTest::addColumn<QString>(editColumn);
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("history");
        QTest::addColumn<bool>("openbox");
    }
    // Each edit on a bare X server with Ctrl+Z after an earlier step and as
    // the first step, and Ctrl+Shift+Z as the first step; under openbox
    // Ctrl+Z as the first step.
    static void historyRows(const QStringList &edits)
    {
        for (const QString &edit : edits) {
            const QByteArray name = edit.toLocal8Bit();
            QTest::addRow("%s, Ctrl+Z, first step", name.constData())
                << edit << QStringLiteral("ctrl+z") << QStringLiteral("none") << false;
            QTest::addRow("%s, Ctrl+Z, earlier step", name.constData())
                << edit << QStringLiteral("ctrl+z") << QStringLiteral("earlier") << false;
            QTest::addRow("%s, Ctrl+Shift+Z, first step", name.constData())
                << edit << QStringLiteral("ctrl+shift+z") << QStringLiteral("none") << false;
            QTest::addRow("%s, Ctrl+Z, first step, openbox", name.constData())
                << edit << QStringLiteral("ctrl+z") << QStringLiteral("none") << true;
        }
    }
    static void historyRow(const char *edit, const char *command, const char *history, bool openbox)
    {
        QTest::addRow("%s, %s, %s%s", edit, command,
                      history == QByteArray("saved")    ? "earlier step saved"
                      : history == QByteArray("undone") ? "earlier step undone"
                                                        : "earlier step",
                      openbox ? ", openbox" : "")
            << QString::fromLatin1(edit)
            << (command == QByteArray("Ctrl+Z") ? QStringLiteral("ctrl+z") : QStringLiteral("ctrl+shift+z"))
            << QString::fromLatin1(history) << openbox;
    }
    // The history before the edit: "none" (Undo and Redo are off),
    // "earlier" (one step: the table nudged by an arrow key), "saved" (that
    // step saved) or "undone" (that step undone: Redo is on).
    static bool makeHistory(ImageCanvas *canvas, const QString &history)
    {
        if (history == QLatin1String("none"))
            return true;
        QUndoStack *stack = canvas->undoStack();
        firstOf<TableItem>(canvas->scene())->setSelected(true);
        const bool nudged = key(QStringLiteral("Right"))
                            && QTest::qWaitFor([stack] { return stack->canUndo(); }, TestSupport::deadline(5000));
        canvas->scene()->clearSelection();
        if (!nudged)
            return false;
        if (history == QLatin1String("saved"))
            return key(QStringLiteral("ctrl+s"))
                   && QTest::qWaitFor([stack] { return stack->isClean(); }, TestSupport::deadline(10000));
        if (history == QLatin1String("undone"))
            return key(QStringLiteral("ctrl+z"))
                   && QTest::qWaitFor([stack] { return stack->canRedo() && !stack->canUndo(); },
                                      TestSupport::deadline(5000));
        return history == QLatin1String("earlier");
    }

    // `command` (Ctrl+Z or Ctrl+Shift+Z) given in the middle of an edit of
    // the board `before` whose whole makes the changes `made`, then `rest`,
    // the rest of the press or the mode. The edit ends as one step at the
    // command: undo takes it back at once, redo finds nothing left to redo
    // (the step is the newest). The rest changes nothing. Redo then brings
    // back exactly the edit, after an undo where the command was a redo.
    // The title's " *" says all along whether the board differs from its
    // file, and a save writes the board as it shows.
    static void historyCommandInTheMiddle(MainWindow *window, const QString &path, const QString &command,
                                          const QStringList &before, const QStringList &made,
                                          const std::function<bool()> &rest)
    {
        ImageCanvas *canvas = window->imageCanvas();
        QUndoStack *stack = canvas->undoStack();
        const int steps = stack->index();
        const bool undo = command == QLatin1String("ctrl+z");
        const auto madeAgain = [&] { return alike(changes(before, describe(canvas->scene())), made); };
        const auto told = [&] { return both(changes(before, describe(canvas->scene())), made); };

        // The edit ends as its step and the command acts on it: an edit
        // that shows only once it ends leaves the board as it was until
        // then, and one whose pixels are made on a worker keeps the command
        // waiting until they are there.
        QVERIFY(key(command));
        if (undo)
            QTRY_VERIFY2_WITH_TIMEOUT(stack->count() == steps + 1 && stack->index() == steps
                                          && describe(canvas->scene()) == before,
                                      both(describe(canvas->scene()), before).constData(), TestSupport::deadline(5000));
        else
            QTRY_VERIFY2_WITH_TIMEOUT(madeAgain() && stack->index() == steps + 1, told().constData(),
                                      TestSupport::deadline(5000));
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->index(), undo ? steps : steps + 1);
        QVERIFY(!canvas->hasGestureInProgress());
        QVERIFY2(titleTellsTheTruth(window), qPrintable(window->windowTitle()));

        const QStringList ended = describe(canvas->scene());
        QVERIFY(rest());
        QCOMPARE(describe(canvas->scene()), ended);
        QCOMPARE(stack->count(), steps + 1);
        QCOMPARE(stack->index(), undo ? steps : steps + 1);
        QVERIFY2(titleTellsTheTruth(window), qPrintable(window->windowTitle()));

        if (!undo) {
            QVERIFY(key(QStringLiteral("ctrl+z")));
            QTRY_VERIFY2_WITH_TIMEOUT(stack->index() == steps && describe(canvas->scene()) == before,
                                      both(describe(canvas->scene()), before).constData(), TestSupport::deadline(5000));
            QVERIFY2(titleTellsTheTruth(window), qPrintable(window->windowTitle()));
        }
        QVERIFY(key(QStringLiteral("ctrl+shift+z")));
        QTRY_VERIFY2_WITH_TIMEOUT(stack->index() == steps + 1 && madeAgain(), told().constData(),
                                  TestSupport::deadline(5000));
        QCOMPARE(stack->count(), steps + 1);
        QVERIFY2(window->windowTitle().endsWith(QLatin1String(" *")), qPrintable(window->windowTitle()));
        QVERIFY2(titleTellsTheTruth(window), qPrintable(window->windowTitle()));

        const QStringList shown = describe(canvas->scene());
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(stack->isClean(), TestSupport::deadline(10000));
        QCOMPARE(describeFile(path), shown);
        QVERIFY2(!window->windowTitle().endsWith(QLatin1Char('*')), qPrintable(window->windowTitle()));
    }

private slots:
    void initTestCase()
    {
        if (!RealInput::available())
            QSKIP("xdotool is not installed (scripts/deps.sh installs it)");
        qputenv("TAVOLIX_RHI_API", "null");
        // The windows closed by the cases do not end the test program.
        QApplication::setQuitOnLastWindowClosed(false);
    }

    void init()
    {
        QSettings().clear();
        boxes = std::make_unique<RealInput::UnexpectedBoxes>();
    }

    void cleanup()
    {
        boxes.reset();
        // A case that failed half way leaves no button down for the next.
        xdo({QStringLiteral("mouseup"), QStringLiteral("1")});
        (void)QTest::qWaitFor(buttonsUp, TestSupport::deadline(2000));
        manager.stop();
    }

    // Ctrl+S with the button held: the file gets the board with the gesture
    // ended as one step; the rest of the press (more moves, the release)
    // changes nothing; the title stays clean while the board is the file's,
    // and one undo shows it changed.
    void saveInTheMiddleOfAGesture_data() { gestureRows(); }
    void saveInTheMiddleOfAGesture()
    {
        QFETCH(QString, gesture);
        const QString path = boardFile("save");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QUndoStack *stack = canvas->undoStack();
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareGesture(canvas, gesture, &from, &path2));
        const QStringList before = describe(canvas->scene());
        const int steps = stack->count();

        QVERIFY(pressAndMove(canvas, from, path2, before, gesture));
        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(stack->count() == steps + 1 && stack->isClean(), TestSupport::deadline(10000));
        const QStringList saved = describe(canvas->scene());
        QVERIFY2(saved != before, "the gesture did not reach the board");
        QCOMPARE(describeFile(path), saved);

        // The rest of the press: more moves and the release.
        QVERIFY(xdo(RealInput::at(path2.last() + QPoint(40, 30)) << QStringLiteral("sleep") << QStringLiteral("0.1")
                                                                 << QStringLiteral("mouseup") << QStringLiteral("1")));
        QTRY_VERIFY_WITH_TIMEOUT(buttonsUp(), TestSupport::deadline(5000));
        QTest::qWait(200);
        QCOMPARE(describe(canvas->scene()), saved);
        QCOMPARE(stack->count(), steps + 1);
        QVERIFY(stack->isClean());
        QVERIFY2(!window->windowTitle().endsWith(QLatin1Char('*')), qPrintable(window->windowTitle()));

        // Undo takes the gesture back, and the title says the board differs.
        canvas->exitInteractionMode();
        QVERIFY(key(QStringLiteral("ctrl+z")));
        QTRY_VERIFY2_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")),
                                  qPrintable(window->windowTitle()), TestSupport::deadline(5000));
        QCOMPARE(describe(canvas->scene()), before);
    }

    // Ctrl+Q in the middle of a gesture on a board with no other change:
    // the gesture is one step and the question comes; Cancel keeps the
    // window and the gesture's work.
    void quitInTheMiddleOfAGesture_data() { gestureRows(); }
    void quitInTheMiddleOfAGesture()
    {
        QFETCH(QString, gesture);
        const QString path = boardFile("quit");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareGesture(canvas, gesture, &from, &path2));
        const QStringList before = describe(canvas->scene());
        const int steps = canvas->undoStack()->count();
        QVERIFY(pressAndMove(canvas, from, path2, before, gesture));

        ModalAnswers answers;
        QVERIFY(key(QStringLiteral("ctrl+q")));
        QTRY_COMPARE_WITH_TIMEOUT(answers.titles, QStringList{QStringLiteral("Unsaved Changes")},
                                  TestSupport::deadline(10000));
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(buttonsUp(), TestSupport::deadline(5000));
        QTest::qWait(200);
        QVERIFY(window->isVisible());
        QCOMPARE(canvas->undoStack()->count(), steps + 1);
        QVERIFY(describe(canvas->scene()) != before);
        QVERIFY(window->windowTitle().endsWith(QLatin1String(" *")));
    }

    // Ctrl+Z and Ctrl+Shift+Z with the button held, whatever the history
    // holds before (with nothing in it the window's Undo and Redo are off):
    // the gesture ends as one step, undo takes it back at once and redo
    // brings it back; the rest of the press changes nothing. Besides the
    // gestures of the other commands: Shift on a side handle, a table drawn
    // out, and the crop drawn while its key is held.
    void undoInTheMiddleOfAGesture_data()
    {
        historyColumns("gesture");
        QStringList gestures;
        for (const char *gesture : kGestures)
            gestures << QString::fromLatin1(gesture);
        gestures << QStringLiteral("edge extension") << QStringLiteral("table") << QStringLiteral("crop, C held");
        historyRows(gestures);
        for (const char *gesture : {"drag", "stroke"})
            historyRow(gesture, "Ctrl+Z", "saved", false);
        historyRow("drag", "Ctrl+Shift+Z", "undone", false);
        for (const char *gesture : {"drag", "scale handle"})
            historyRow(gesture, "Ctrl+Z", "earlier", true);
    }
    void undoInTheMiddleOfAGesture()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, command);
        QFETCH(QString, history);
        QFETCH(bool, openbox);
        if (!manager.use(openbox))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QStringList whole = wholeGesture(gesture);
        const QString path = boardFile("undo");
        QVERIFY(writeBoard(path));
        const QStringList opened = describeFile(path);
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        const bool cropKey = gesture == QLatin1String("crop, C held");
        std::unique_ptr<LetGoOf> letGo(cropKey ? new LetGoOf{QStringLiteral("c")} : nullptr);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(makeHistory(canvas, history));
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareGesture(canvas, gesture, &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(pressAndMove(canvas, from, path2, before, gesture));
        historyCommandInTheMiddle(window.get(), path, command, before, changes(opened, whole), [&] {
            return releaseFurtherOn(window.get(), path2.last())
                   && (!cropKey || letGoOfHeldKey(canvas, QStringLiteral("c")));
        });
    }

    // A command of the window that shows a dialog, given with the button
    // held: the gesture ends as one step, whole, before the dialog shows.
    // The board then holds the whole gesture (or is the new board), each
    // file written holds what the board held, and the title's " *" says
    // whether the board differs from its file; the rest of the press
    // changes none of it.
    void dialogInTheMiddleOfAGesture_data()
    {
        commandColumns("gesture");
        const QString saveAs = QStringLiteral("Save Project As");
        QTest::newRow("drag, Open, Cancel") << QStringLiteral("drag") << QStringLiteral("ctrl+o") << false
                                            << QStringList() << QStringList{kUnsavedQuestion} << QStringLiteral("kept");
        QTest::newRow("drag, Save As cancelled") << QStringLiteral("drag") << QStringLiteral("ctrl+shift+s") << false
                                                 << QStringList() << QStringList{saveAs} << QStringLiteral("kept");
        QTest::newRow("stroke, Save As cancelled")
            << QStringLiteral("stroke") << QStringLiteral("ctrl+shift+s") << false << QStringList()
            << QStringList{saveAs} << QStringLiteral("kept");
        for (const char *gesture : kGestures)
            dialogCommandRows(gesture);
    }
    void dialogInTheMiddleOfAGesture()
    {
        QFETCH(QString, gesture);
        QFETCH(QString, keys);
        QFETCH(bool, named);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, dialogs);
        QFETCH(QString, outcome);
        const QStringList whole = wholeGesture(gesture);
        const QString path = boardFile("dialog");
        const QString target = boardFile("dialog-saved-as");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QUndoStack *stack = canvas->undoStack();
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareGesture(canvas, gesture, &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(whole != before);
        const int steps = stack->count();
        QVERIFY(pressAndMove(canvas, from, path2, before, gesture));

        {
            ModalAnswers answering(answers, named ? ModalAnswers::LeaveFileDialogs : ModalAnswers::CloseFileDialogs);
            // The name is typed once the dialog holds the keyboard.
            std::unique_ptr<RealInput::SendWhen> typist;
            if (named)
                typist = std::make_unique<RealInput::SendWhen>(
                    RealInput::modalTitled(dialogs.first()),
                    QStringLiteral("xdotool type --delay 10 '%1' && xdotool key Return").arg(target));
            QVERIFY(key(keys));
            QTRY_COMPARE_WITH_TIMEOUT(answering.titles, dialogs, TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
            if (typist)
                QTRY_VERIFY_WITH_TIMEOUT(typist->finished(), TestSupport::deadline(10000));
        }

        const bool newBoard = outcome == QLatin1String("new board");
        const QStringList shown = newBoard ? QStringList() : whole;
        QTRY_VERIFY2_WITH_TIMEOUT(alike(describe(canvas->scene()), shown),
                                  both(describe(canvas->scene()), shown).constData(), TestSupport::deadline(5000));
        QCOMPARE(stack->count(), newBoard ? 0 : steps + 1);
        QCOMPARE(stack->index(), stack->count());
        if (outcome == QLatin1String("saved as")) {
            QCOMPARE(window->currentFilePath(), target);
            QVERIFY2(alike(describeFile(target), whole), both(describeFile(target), whole).constData());
            QCOMPARE(describeFile(path), before);
        } else {
            QCOMPARE(window->currentFilePath(), newBoard ? QString() : path);
            const QStringList expected = outcome == QLatin1String("kept") ? before : whole;
            QVERIFY2(alike(describeFile(path), expected), both(describeFile(path), expected).constData());
        }
        QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
        QCOMPARE(window->windowTitle().endsWith(QLatin1String(" *")), outcome == QLatin1String("kept"));

        QVERIFY(releaseFurtherOn(window.get(), path2.last()));
        QVERIFY2(alike(describe(canvas->scene()), shown), both(describe(canvas->scene()), shown).constData());
        QCOMPARE(stack->count(), newBoard ? 0 : steps + 1);
        QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
    }

    // A window command while a mode of the keyboard runs (rotate by R,
    // scale by S, opacity while V is held) and the pointer has moved: the
    // mode ends as one step, whole, before any question or dialog. The
    // board then holds the whole edit (or is the new board), each file
    // written holds what the board held, and the title's " *" says whether
    // the board differs from its file; the rest of the mode (V let go, the
    // pointer moved on) changes none of it.
    void commandInTheMiddleOfAKeyMode_data()
    {
        commandColumns("mode");
        for (const char *mode : kKeyModes) {
            const QString name = QString::fromLatin1(mode);
            QTest::addRow("%s, Ctrl+S", mode) << name << QStringLiteral("ctrl+s") << false << QStringList()
                                              << QStringList() << QStringLiteral("saved");
            QTest::addRow("%s, Quit, Cancel", mode) << name << QStringLiteral("ctrl+q") << false << QStringList()
                                                    << QStringList{kUnsavedQuestion} << QStringLiteral("kept");
            QTest::addRow("%s, Quit, Save", mode)
                << name << QStringLiteral("ctrl+q") << false << QStringList{QStringLiteral("Save")}
                << QStringList{kUnsavedQuestion} << QStringLiteral("closed");
            dialogCommandRows(mode);
        }
    }
    void commandInTheMiddleOfAKeyMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, keys);
        QFETCH(bool, named);
        QFETCH(QStringList, answers);
        QFETCH(QStringList, dialogs);
        QFETCH(QString, outcome);
        const QStringList whole = wholeKeyMode(mode);
        const QString path = boardFile("mode");
        const QString target = boardFile("mode-saved-as");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        LetGoOfV letGo;
        ImageCanvas *canvas = window->imageCanvas();
        QUndoStack *stack = canvas->undoStack();
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareKeyMode(canvas, mode, &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(whole != before);
        const int steps = stack->count();
        QVERIFY(startKeyMode(canvas, mode, from, path2, before));

        {
            ModalAnswers answering(answers, named ? ModalAnswers::LeaveFileDialogs : ModalAnswers::CloseFileDialogs);
            // The name is typed once the dialog holds the keyboard; a held V
            // is let go first, as it would repeat into the name.
            std::unique_ptr<RealInput::SendWhen> typist;
            if (named)
                typist = std::make_unique<RealInput::SendWhen>(
                    RealInput::modalTitled(dialogs.first()),
                    QStringLiteral("xdotool keyup v && xdotool type --delay 10 '%1' && xdotool key Return")
                        .arg(target));
            QVERIFY(key(keys));
            QTRY_COMPARE_WITH_TIMEOUT(answering.titles, dialogs, TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
            if (typist)
                QTRY_VERIFY_WITH_TIMEOUT(typist->finished(), TestSupport::deadline(10000));
        }
        const bool kept = outcome == QLatin1String("kept");
        QTRY_VERIFY_WITH_TIMEOUT(stack->isClean() != kept, TestSupport::deadline(10000));
        if (outcome == QLatin1String("closed"))
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), TestSupport::deadline(5000));
        else
            QVERIFY(window->isVisible());

        const bool newBoard = outcome == QLatin1String("new board");
        const QStringList shown = newBoard ? QStringList() : whole;
        QTRY_VERIFY2_WITH_TIMEOUT(alike(describe(canvas->scene()), shown),
                                  both(describe(canvas->scene()), shown).constData(), TestSupport::deadline(5000));
        QVERIFY(!canvas->hasGestureInProgress());
        QCOMPARE(stack->count(), newBoard ? 0 : steps + 1);
        QCOMPARE(stack->index(), stack->count());
        if (outcome == QLatin1String("saved as")) {
            QCOMPARE(window->currentFilePath(), target);
            QVERIFY2(alike(describeFile(target), whole), both(describeFile(target), whole).constData());
            QCOMPARE(describeFile(path), before);
        } else {
            QCOMPARE(window->currentFilePath(), newBoard ? QString() : path);
            const QStringList expected = kept ? before : whole;
            QVERIFY2(alike(describeFile(path), expected), both(describeFile(path), expected).constData());
        }
        QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
        QCOMPARE(window->windowTitle().endsWith(QLatin1String(" *")), kept);
        if (outcome == QLatin1String("closed"))
            return;

        QVERIFY(moveOnAfterKeyMode(window.get(), mode, path2.last()));
        QVERIFY2(alike(describe(canvas->scene()), shown), both(describe(canvas->scene()), shown).constData());
        QCOMPARE(stack->count(), newBoard ? 0 : steps + 1);
        QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
    }

    // X goes on repeating a held key (V for the opacity) while the user
    // presses a modifier for a command. Those repeats are no chord the user
    // typed: with V held, Alt then F opens the File menu, not the View menu
    // (Alt+V), and Ctrl held a while pastes nothing (Ctrl+V).
    void heldKeyRepeatsRunNoChord_data()
    {
        QTest::addColumn<QString>("modifier");
        QTest::addColumn<int>("modifierFlag");
        QTest::newRow("Alt, then F") << QStringLiteral("alt") << int(Qt::AltModifier);
        QTest::newRow("Ctrl") << QStringLiteral("ctrl") << int(Qt::ControlModifier);
    }
    void heldKeyRepeatsRunNoChord()
    {
        QFETCH(QString, modifier);
        QFETCH(int, modifierFlag);
        const QString path = boardFile("held");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        LetGoOfV letGo;
        LetGoOf letGoOfModifier{modifier};
        ImageCanvas *canvas = window->imageCanvas();
        // Something to paste, so a Ctrl+V would have a picture to bring.
        QGuiApplication::clipboard()->setImage(pictureImage());
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareKeyMode(canvas, QStringLiteral("opacity"), &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(startKeyMode(canvas, QStringLiteral("opacity"), from, path2, before));

        // The repeats of V that come with the modifier down, and every
        // shortcut run meanwhile.
        struct Watch final : QObject
        {
            int flag = 0;
            int repeats = 0;
            QStringList shortcuts;
            bool eventFilter(QObject *watched, QEvent *event) override
            {
                if (event->type() == QEvent::ShortcutOverride) {
                    const auto *key = static_cast<const QKeyEvent *>(event);
                    if (key->key() == Qt::Key_V && key->isAutoRepeat() && (int(key->modifiers()) & flag)
                        && watched == QApplication::focusWidget())
                        ++repeats;
                } else if (event->type() == QEvent::Shortcut) {
                    shortcuts << static_cast<const QShortcutEvent *>(event)->key().toString();
                }
                return false;
            }
        } watch;
        watch.flag = modifierFlag;
        qApp->installEventFilter(&watch);
        QVERIFY(xdo({QStringLiteral("keydown"), modifier}));
        QTRY_VERIFY_WITH_TIMEOUT(watch.repeats >= 3, TestSupport::deadline(10000));
        if (modifier == QLatin1String("alt")) {
            QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("f")}));
            QTRY_VERIFY_WITH_TIMEOUT(QApplication::activePopupWidget(), TestSupport::deadline(5000));
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            QVERIFY(menu);
            QCOMPARE(menu->title(), QStringLiteral("&File"));
            QVERIFY(xdo({QStringLiteral("keyup"), modifier}));
            QVERIFY(xdo({QStringLiteral("key"), QStringLiteral("Escape")}));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activePopupWidget(), TestSupport::deadline(5000));
        } else {
            QVERIFY(xdo({QStringLiteral("keyup"), modifier}));
        }
        QVERIFY(xdo({QStringLiteral("keyup"), QStringLiteral("v")}));
        // The menu took the keyboard and with it the hold of V: a click
        // confirms the fade, as after a fade begun from a menu.
        if (modifier == QLatin1String("alt"))
            QVERIFY(xdo({QStringLiteral("click"), QStringLiteral("1")}));
        qApp->removeEventFilter(&watch);
        QVERIFY2(!watch.shortcuts.join(QLatin1Char(' ')).contains(QLatin1Char('V')),
                 qPrintable(watch.shortcuts.join(QLatin1String(", "))));
        // The fade is one step, and nothing was pasted.
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->hasGestureInProgress(), TestSupport::deadline(5000));
        QCOMPARE(describe(canvas->scene()).size(), before.size());
    }

    // Ctrl+Z and Ctrl+Shift+Z while a mode of the keyboard runs, whatever
    // the history holds before: the mode ends as one step, undo takes it
    // back at once and redo brings back the whole edit; the rest of the
    // mode (V let go, the pointer moved on) changes nothing.
    void undoInTheMiddleOfAKeyMode_data()
    {
        historyColumns("mode");
        QStringList modes;
        for (const char *mode : kKeyModes)
            modes << QString::fromLatin1(mode);
        historyRows(modes);
        historyRow("opacity", "Ctrl+Z", "saved", false);
        historyRow("rotate mode", "Ctrl+Shift+Z", "undone", false);
        historyRow("opacity", "Ctrl+Z", "earlier", true);
    }
    void undoInTheMiddleOfAKeyMode()
    {
        QFETCH(QString, mode);
        QFETCH(QString, command);
        QFETCH(QString, history);
        QFETCH(bool, openbox);
        if (!manager.use(openbox))
            QSKIP("openbox is not installed (scripts/deps.sh installs it)");
        const QStringList whole = wholeKeyMode(mode);
        const QString path = boardFile("mode-undo");
        QVERIFY(writeBoard(path));
        const QStringList opened = describeFile(path);
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        LetGoOfV letGo;
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(makeHistory(canvas, history));
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareKeyMode(canvas, mode, &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(startKeyMode(canvas, mode, from, path2, before));
        historyCommandInTheMiddle(window.get(), path, command, before, changes(opened, whole),
                                  [&] { return moveOnAfterKeyMode(window.get(), mode, path2.last()); });
    }

    // Undo is offered wherever its key acts: in the middle of a mode of the
    // keyboard, with an empty history, the Undo row of the Edit menu (opened
    // with Alt+E) and of the board's right-click menu is on, and choosing it
    // ends the mode as one step and takes it back; the rest of the mode
    // changes nothing. Once the menu is closed, the row follows the history
    // again.
    void undoRowInTheMiddleOfAKeyMode_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<bool>("contextMenu");
        for (const char *mode : kKeyModes) {
            QTest::addRow("%s, Edit menu", mode) << QString::fromLatin1(mode) << false;
            QTest::addRow("%s, right-click menu", mode) << QString::fromLatin1(mode) << true;
        }
    }
    void undoRowInTheMiddleOfAKeyMode()
    {
        QFETCH(QString, mode);
        QFETCH(bool, contextMenu);
        const QString path = boardFile("undo-row");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        LetGoOfV letGo;
        ImageCanvas *canvas = window->imageCanvas();
        QUndoStack *stack = canvas->undoStack();
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareKeyMode(canvas, mode, &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(startKeyMode(canvas, mode, from, path2, before));
        QVERIFY(!stack->canUndo());

        // The right-click menu runs a loop of its own until it closes: the
        // menu is looked at, and its row chosen, from that loop.
        bool undoOn = false;
        bool looked = false;
        QString opened;
        QPointer<QMenu> shown;
        int ticks = 0;
        std::unique_ptr<QProcess> choice;
        QTimer look;
        look.setInterval(20);
        connect(&look, &QTimer::timeout, this, [&] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || looked)
                return;
            // Read once it has been on the screen a moment, where it stays.
            if (menu != shown) {
                shown = menu;
                ticks = 0;
                return;
            }
            if (++ticks < 3)
                return;
            looked = true;
            opened = menu->title();
            QAction *undo = nullptr;
            for (QAction *row : menu->actions()) {
                if (row->objectName() == QLatin1String(ActionId::EditUndo))
                    undo = row;
            }
            undoOn = undo && undo->isEnabled() && canvas->hasGestureInProgress();
            if (!undoOn) {
                menu->close();
                return;
            }
            const QPoint row = menu->mapToGlobal(menu->actionGeometry(undo).center());
            choice = RealInput::typeAlong(QStringLiteral("xdotool mousemove %1 %2 click 1").arg(row.x()).arg(row.y()));
        });
        look.start();
        auto opener = RealInput::typeAlong(contextMenu ? QStringLiteral("xdotool click 3")
                                                       : QStringLiteral("xdotool key --delay 40 alt+e"));
        QTRY_VERIFY2_WITH_TIMEOUT(looked && !QApplication::activePopupWidget(),
                                  qPrintable(QStringLiteral("menu seen: %1, open now: %2, mode %3, in progress %4")
                                                 .arg(looked ? opened : QStringLiteral("none"))
                                                 .arg(QApplication::activePopupWidget() != nullptr)
                                                 .arg(canvas->interactionMode())
                                                 .arg(canvas->hasGestureInProgress())),
                                  TestSupport::deadline(10000));
        look.stop();
        if (!contextMenu)
            QCOMPARE(opened, QStringLiteral("&Edit"));
        QVERIFY2(undoOn, "Undo is off in the middle of the mode");
        QTRY_COMPARE_WITH_TIMEOUT(describe(canvas->scene()), before, TestSupport::deadline(5000));
        QVERIFY(!canvas->hasGestureInProgress());
        QCOMPARE(stack->count(), 1);
        QCOMPARE(stack->index(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!window->windowActions().action(ActionId::EditUndo)->isEnabled(),
                                 TestSupport::deadline(5000));
        QVERIFY(moveOnAfterKeyMode(window.get(), mode, path2.last()));
        QCOMPARE(describe(canvas->scene()), before);
        QCOMPARE(stack->count(), 1);
    }

    // Save As in the middle of a stroke writes the stroke, and so does the
    // next save: it is not dropped once the button is up.
    void strokeSavedAsStaysInTheNextSave()
    {
        const QString path = home.filePath(QStringLiteral("stroke-source.tvx"));
        const QString target = home.filePath(QStringLiteral("stroke-target.tvx"));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareGesture(canvas, QStringLiteral("stroke"), &from, &path2));
        const QStringList before = describe(canvas->scene());
        QVERIFY(pressAndMove(canvas, from, path2, before, QStringLiteral("stroke")));
        {
            auto user = RealInput::saveAsByKeys(target);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target), TestSupport::deadline(40000));
            QTRY_VERIFY_WITH_TIMEOUT(user->finished(), TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
        }
        QTRY_COMPARE_WITH_TIMEOUT(window->currentFilePath(), target, TestSupport::deadline(5000));
        const QStringList drawn = describe(canvas->scene());
        QCOMPARE(drawn.size(), before.size() + 1);
        QCOMPARE(describeFile(target), drawn);
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(buttonsUp(), TestSupport::deadline(5000));
        QTest::qWait(200);
        QVERIFY(!window->windowTitle().endsWith(QLatin1Char('*')));

        QVERIFY(key(QStringLiteral("ctrl+s")));
        QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack()->isClean(), TestSupport::deadline(10000));
        QCOMPARE(describeFile(target), drawn);
    }

    // A save while typing records what was typed and lets the edit go on
    // where it was: the next keys are typed on, not taken as board keys.
    void typingGoesOnAfterTheCommand_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("command");
        for (const char *where : {"text", "cell"}) {
            for (const char *command : {"Ctrl+S", "Save As", "Cancel in the question"})
                QTest::newRow(qPrintable(QStringLiteral("%1, %2").arg(QLatin1String(where), QLatin1String(command))))
                    << QString::fromLatin1(where) << QString::fromLatin1(command);
        }
    }
    void typingGoesOnAfterTheCommand()
    {
        QFETCH(QString, where);
        QFETCH(QString, command);
        const QString path = boardFile("typing");
        const QString target = boardFile("typing-saved-as");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(canvas, where));
        const QString typed = where == QLatin1String("cell") ? QStringLiteral("typed") : QStringLiteral("oldtyped");
        QTRY_COMPARE_WITH_TIMEOUT(typedText(canvas, where), typed, TestSupport::deadline(5000));
        const int items = describe(canvas->scene()).size();

        if (command == QLatin1String("Ctrl+S")) {
            QVERIFY(key(QStringLiteral("ctrl+s")));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack()->isClean() && !canvas->hasUnrecordedTyping(),
                                     TestSupport::deadline(10000));
            QVERIFY(describeFile(path).join(QLatin1Char('\n')).contains(typed));
        } else if (command == QLatin1String("Save As")) {
            auto user = RealInput::saveAsByKeys(target);
            QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(target), TestSupport::deadline(40000));
            QTRY_VERIFY_WITH_TIMEOUT(user->finished(), TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(canvas->undoStack()->isClean(), TestSupport::deadline(10000));
            QVERIFY(describeFile(target).join(QLatin1Char('\n')).contains(typed));
        } else {
            ModalAnswers answers;
            QVERIFY(key(QStringLiteral("ctrl+q")));
            QTRY_COMPARE_WITH_TIMEOUT(answers.titles, QStringList{QStringLiteral("Unsaved Changes")},
                                      TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
            QVERIFY(window->isVisible());
        }
        QVERIFY(stillEditing(canvas, where));
        QVERIFY(!window->windowTitle().endsWith(QLatin1Char('*')) || command.startsWith(QLatin1String("Cancel")));

        // "h" would hide the item, "e" start the sampler, "t" make a text.
        QVERIFY(type(QStringLiteral("hello tail")));
        QTRY_COMPARE_WITH_TIMEOUT(typedText(canvas, where), typed + QStringLiteral("hello tail"),
                                  TestSupport::deadline(5000));
        QVERIFY(stillEditing(canvas, where));
        QCOMPARE(describe(canvas->scene()).size(), items);
        QVERIFY(canvas->interactionMode() == ImageCanvas::None);
        QTRY_VERIFY_WITH_TIMEOUT(window->windowTitle().endsWith(QLatin1String(" *")), TestSupport::deadline(5000));
    }

    // Ctrl+O while typing asks about the typed change like any other
    // change; after Discard the open dialog comes; after Cancel the typing
    // goes on.
    void openWhileTyping_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("answer");
        QTest::newRow("text, Cancel") << QStringLiteral("text") << QStringLiteral("Cancel");
        QTest::newRow("cell, Discard") << QStringLiteral("cell") << QStringLiteral("Discard");
    }
    void openWhileTyping()
    {
        QFETCH(QString, where);
        QFETCH(QString, answer);
        const QString path = boardFile("open");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QVERIFY(typeInto(canvas, where));
        QTRY_VERIFY_WITH_TIMEOUT(typedText(canvas, where).endsWith(QLatin1String("typed")),
                                 TestSupport::deadline(5000));

        ModalAnswers answers({answer});
        QVERIFY(key(QStringLiteral("ctrl+o")));
        const QStringList expected =
            answer == QLatin1String("Discard")
                ? QStringList{QStringLiteral("Unsaved Changes"), QStringLiteral("Open Project")}
                : QStringList{QStringLiteral("Unsaved Changes")};
        QTRY_COMPARE_WITH_TIMEOUT(answers.titles, expected, TestSupport::deadline(10000));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
        QVERIFY(stillEditing(canvas, where));
        QVERIFY(type(QStringLiteral("more")));
        QTRY_VERIFY_WITH_TIMEOUT(typedText(canvas, where).endsWith(QLatin1String("typedmore")),
                                 TestSupport::deadline(5000));
    }

    // New (from the File menu), Export and Ctrl+Z while typing in a text or
    // a cell. Opening the menu leaves the edit going on; New records what is
    // typed so far as one step and asks about it like any other change:
    // Cancel keeps it on the board and the typing goes on, Save writes it
    // before the board goes. Export records what is
    // typed so far and the typing goes on once its dialog closes. Ctrl+Z,
    // after an earlier step, takes a text's typing back as one step and
    // redo brings it back; in a cell it is the cell's own undo, and the
    // typing goes on. The title's " *" says whether the board differs from
    // its file throughout.
    void typingMeetsTheOtherCommands_data()
    {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("command");
        for (const char *where : {"text", "cell"}) {
            for (const char *command : {"New, Cancel", "New, Save", "Export", "Ctrl+Z"})
                QTest::addRow("%s, %s", where, command) << QString::fromLatin1(where) << QString::fromLatin1(command);
        }
    }
    void typingMeetsTheOtherCommands()
    {
        QFETCH(QString, where);
        QFETCH(QString, command);
        const QString path = boardFile("typing-other");
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        QUndoStack *stack = canvas->undoStack();
        const bool cell = where == QLatin1String("cell");
        if (command == QLatin1String("Ctrl+Z")) {
            // The earlier step (undo is off without one): the picture nudged.
            pictureOn(canvas->scene(), kPicture.size().toSize())->setSelected(true);
            QVERIFY(key(QStringLiteral("Right")));
            QTRY_VERIFY_WITH_TIMEOUT(stack->canUndo(), TestSupport::deadline(5000));
            canvas->scene()->clearSelection();
        }
        const QStringList before = describe(canvas->scene());
        const QStringList saved = describeFile(path);
        const int steps = stack->count();
        QVERIFY(typeInto(canvas, where));
        const QString typed = cell ? QStringLiteral("typed") : QStringLiteral("oldtyped");
        QTRY_COMPARE_WITH_TIMEOUT(typedText(canvas, where), typed, TestSupport::deadline(5000));
        const QStringList typedBoard = describe(canvas->scene());
        QVERIFY(typedBoard != before);

        if (command == QLatin1String("Ctrl+Z")) {
            QVERIFY(key(QStringLiteral("ctrl+z")));
            QTRY_COMPARE_WITH_TIMEOUT(describe(canvas->scene()), before, TestSupport::deadline(5000));
            QCOMPARE(stack->count(), cell ? steps : steps + 1);
            QCOMPARE(stack->index(), steps);
            QCOMPARE(stillEditing(canvas, where), cell);
            QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
            QVERIFY(key(QStringLiteral("ctrl+shift+z")));
            QTRY_COMPARE_WITH_TIMEOUT(describe(canvas->scene()), typedBoard, TestSupport::deadline(5000));
            QCOMPARE(stack->index(), cell ? steps : steps + 1);
            QCOMPARE(stillEditing(canvas, where), cell);
            QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
            if (!cell)
                return;
        } else if (command == QLatin1String("Export")) {
            // The text or the table edited is the selection: Export finds
            // no picture in it and says so.
            ModalAnswers answers;
            QVERIFY(key(QStringLiteral("ctrl+shift+e")));
            QTRY_COMPARE_WITH_TIMEOUT(answers.titles, QStringList{QStringLiteral("Export Images")},
                                      TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
            QCOMPARE(describe(canvas->scene()), typedBoard);
            QCOMPARE(stack->count(), steps + 1);
            QVERIFY(!canvas->hasUnrecordedTyping());
            QCOMPARE(describeFile(path), saved);
            QVERIFY(stillEditing(canvas, where));
            QVERIFY2(window->windowTitle().endsWith(QLatin1String(" *")), qPrintable(window->windowTitle()));
        } else {
            const bool save = command == QLatin1String("New, Save");
            ModalAnswers answers({save ? QStringLiteral("Save") : QStringLiteral("Cancel")});
            QVERIFY(newFromTheFileMenu(window.get(), [&] { return stillEditing(canvas, where); }));
            QTRY_COMPARE_WITH_TIMEOUT(answers.titles, QStringList{QStringLiteral("Unsaved Changes")},
                                      TestSupport::deadline(10000));
            QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
            QCOMPARE(stillEditing(canvas, where), !save);
            QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
            if (save) {
                QTRY_VERIFY_WITH_TIMEOUT(canvas->scene()->items().isEmpty(), TestSupport::deadline(5000));
                QCOMPARE(describeFile(path), typedBoard);
                QCOMPARE(window->currentFilePath(), QString());
                QCOMPARE(stack->count(), 0);
                QVERIFY2(!window->windowTitle().endsWith(QLatin1Char('*')), qPrintable(window->windowTitle()));
            } else {
                QCOMPARE(describe(canvas->scene()), typedBoard);
                QCOMPARE(stack->count(), steps + 1);
                QCOMPARE(window->currentFilePath(), path);
                QCOMPARE(describeFile(path), saved);
                QVERIFY2(window->windowTitle().endsWith(QLatin1String(" *")), qPrintable(window->windowTitle()));
                // The typing goes on where it was; "h" would hide the item.
                QVERIFY(type(QStringLiteral("home")));
                QTRY_COMPARE_WITH_TIMEOUT(typedText(canvas, where), typed + QStringLiteral("home"),
                                          TestSupport::deadline(5000));
                QVERIFY(canvas->interactionMode() == ImageCanvas::None);
            }
            return;
        }

        // "h" would hide the item, "e" start the sampler, "t" make a text.
        QVERIFY(type(QStringLiteral("hello tail")));
        QTRY_COMPARE_WITH_TIMEOUT(typedText(canvas, where), typed + QStringLiteral("hello tail"),
                                  TestSupport::deadline(5000));
        QVERIFY(stillEditing(canvas, where));
        QCOMPARE(describe(canvas->scene()).size(), typedBoard.size());
        QVERIFY(canvas->interactionMode() == ImageCanvas::None);
        QVERIFY2(titleTellsTheTruth(window.get()), qPrintable(window->windowTitle()));
    }

    // Closing while Separate Images or a download runs asks first; Cancel
    // keeps the window and the work, which then arrives; Quit Anyway closes.
    void closingWhileWorkRuns_data()
    {
        QTest::addColumn<QString>("work");
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("answer");
        const QString quit = QStringLiteral("ctrl+q");
        // File > New has no key of its own: it runs as the menu row does.
        const QString fresh = QStringLiteral("new");
        for (const char *work : {"separation", "download"}) {
            const QString name = QString::fromLatin1(work);
            QTest::addRow("%s, quit, Cancel", work) << name << quit << QStringLiteral("Cancel");
            QTest::addRow("%s, quit, Quit Anyway", work) << name << quit << QStringLiteral("Quit Anyway");
            QTest::addRow("%s, new board, Cancel", work) << name << fresh << QStringLiteral("Cancel");
            QTest::addRow("%s, new board, New Board Anyway", work)
                << name << fresh << QStringLiteral("New Board Anyway");
        }
    }
    void closingWhileWorkRuns()
    {
        QFETCH(QString, work);
        QFETCH(QString, command);
        QFETCH(QString, answer);
        const QString path = boardFile("work");
        QVERIFY(writeBoard(path, true));
        LocalHttpServer server;
        QImage still(64, 48, QImage::Format_RGB32);
        still.fill(Qt::darkCyan);
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            still.save(&buffer, "PNG");
        }
        server.route("/slow.png", {200, png, "Content-Type: image/png\r\n", 3000, false});
        HeldSeparation held;
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        const int steps = canvas->undoStack()->count();
        if (work == QLatin1String("separation")) {
            MovableImageItem *sheet = pictureOn(canvas->scene(), blobs().size());
            QVERIFY(sheet);
            sheet->setSelected(true);
            SeparateMergeOperations::separateSelectedImages(*canvas);
            QVERIFY(SeparationRun::running(*canvas));
            QVERIFY(held.entered.tryAcquire(1, 10000));
        } else {
            canvas->startWebImageDownload(server.url("/slow.png"), QPointF(300, -300));
            QVERIFY(canvas->webDownloads().runningCount() > 0);
        }

        ModalAnswers answers({answer});
        if (command == QLatin1String("new"))
            QTimer::singleShot(0, window.get(), &MainWindow::newFileAction);
        else
            QVERIFY(key(command));
        QTRY_VERIFY_WITH_TIMEOUT(!answers.titles.isEmpty(), TestSupport::deadline(10000));
        QCOMPARE(answers.titles.first(), QStringLiteral("Work Still Running"));
        QTRY_VERIFY_WITH_TIMEOUT(!QApplication::activeModalWidget(), TestSupport::deadline(10000));
        if (answer == QLatin1String("Quit Anyway")) {
            QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), TestSupport::deadline(5000));
            QCOMPARE(canvas->webDownloads().runningCount(), 0);
            return;
        }
        if (answer == QLatin1String("New Board Anyway")) {
            // The work is stopped: nothing of it lands on the new board.
            QTRY_VERIFY_WITH_TIMEOUT(canvas->scene()->items().isEmpty(), TestSupport::deadline(5000));
            QCOMPARE(canvas->webDownloads().runningCount(), 0);
            held.gate.release();
            QTRY_VERIFY_WITH_TIMEOUT(!SeparationRun::running(*canvas), TestSupport::deadline(10000));
            QCOMPARE(canvas->undoStack()->count(), 0);
            QVERIFY(canvas->scene()->items().isEmpty());
            return;
        }
        QVERIFY(window->isVisible());
        // The work goes on and arrives as one step.
        held.gate.release();
        QTRY_COMPARE_WITH_TIMEOUT(canvas->webDownloads().runningCount(), 0, TestSupport::deadline(15000));
        QTRY_COMPARE_WITH_TIMEOUT(canvas->undoStack()->count(), steps + 1, TestSupport::deadline(10000));
    }

    // The automatic backup never writes a gesture half done: while the
    // button is held it waits, and after the release it writes the board.
    void backupWaitsForTheGesture()
    {
        const QString path = home.filePath(QStringLiteral("backup.tvx"));
        QVERIFY(writeBoard(path));
        std::unique_ptr<MainWindow> window = openedWindow(path);
        QVERIFY(window);
        ImageCanvas *canvas = window->imageCanvas();
        const QString backup = window->recoverySession()->autoBackupPathFor(path);
        QFile::remove(backup);
        QPoint from;
        QList<QPoint> path2;
        QVERIFY(prepareGesture(canvas, QStringLiteral("drag"), &from, &path2));
        // A first drag, let go: the board has a change to back up.
        QStringList before = describe(canvas->scene());
        QVERIFY(pressAndMove(canvas, from, path2, before, QStringLiteral("drag")));
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->undoStack()->isClean() && buttonsUp(), TestSupport::deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->hasGestureInProgress(), TestSupport::deadline(5000));
        // The second one is under way when the backup is due.
        before = describe(canvas->scene());
        from = path2.last();
        for (QPoint &point : path2)
            point += QPoint(0, 80);
        QVERIFY(pressAndMove(canvas, from, path2, before, QStringLiteral("drag")));

        window->autoBackup();
        QVERIFY(!window->isBackupInFlight());
        QVERIFY(xdo({QStringLiteral("mouseup"), QStringLiteral("1")}));
        QTRY_VERIFY_WITH_TIMEOUT(buttonsUp(), TestSupport::deadline(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!canvas->hasGestureInProgress(), TestSupport::deadline(5000));
        QVERIFY(!canvas->undoStack()->isClean());
        // The backup that waited is taken shortly after the release.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(backup) && !window->isBackupInFlight(),
                                 TestSupport::deadline(15000));
        QCOMPARE(describeFile(backup), describe(canvas->scene()));
    }
};

TAVOLIX_TEST_MAIN(tst_WindowGestures)
#include "tst_windowgestures.moc"
