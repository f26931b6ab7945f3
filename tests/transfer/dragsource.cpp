// The other program of the drag-and-drop tests under Xvfb, in a process of
// its own: a small window at the given screen point.
//
//   tavolix_dragsource FILE X Y [prefer-move]
//                                  starts a real drag of FILE when the mouse is
//                                  pressed on the window (offering a move too,
//                                  as its preferred action, with prefer-move,
//                                  like a file manager); prints "done" with the
//                                  drop action when the drag has ended, then
//                                  stays to hand the target its data.
//   tavolix_dragsource --receive X Y
//                                  takes drops of files and prints "dropped"
//                                  with each local path, read during the drop.
//
// Both print "ready" once the window is on screen. With TAVOLIX_DRAG_MARK
// set to a path, both create that file once the two sides agree on the drop
// (the source: the target's acceptance has reached it; the receiver: its
// acceptance has gone out), so whoever drives the pointer lets go then: a
// release that comes before the source has the target's answer cancels the
// drag, and on a busy machine that answer can take seconds.
//
// The drag object lives on the heap on purpose: over X the target asks for
// the data only after the drop, when exec() has already returned, and the
// platform answers those requests from the drag object (and deletes it once
// the target has finished). A drag object on the stack is gone by then and
// the target gets every offered format empty.
#include <QApplication>
#include <QDrag>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

void say(const char *text)
{
    std::printf("%s\n", text);
    std::fflush(stdout);
}

// Marks the drop as agreed, once the events being handled now are done
// with: the answer to the other side goes out at the end of them.
void markAgreed()
{
    const QString mark = qEnvironmentVariable("TAVOLIX_DRAG_MARK");
    if (mark.isEmpty())
        return;
    QTimer::singleShot(0, [mark] {
        QFile file(mark);
        if (!file.exists() && file.open(QIODevice::WriteOnly))
            file.write("agreed\n");
    });
}

class Source : public QWidget
{
public:
    Source(const QString &path, bool preferMove)
        : file(path)
        , preferMove(preferMove)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!shown) {
            shown = true;
            say("ready");
        }
    }

    void mousePressEvent(QMouseEvent *) override
    {
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(file)});
        auto *drag = new QDrag(this);
        drag->setMimeData(mime);
        QObject::connect(drag, &QDrag::actionChanged, drag, [](Qt::DropAction action) {
            if (action != Qt::IgnoreAction)
                markAgreed();
        });
        const Qt::DropAction action =
            preferMove ? drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction) : drag->exec(Qt::CopyAction);
        std::printf("done %d\n", int(action));
        std::fflush(stdout);
    }

private:
    QString file;
    bool preferMove = false;
    bool shown = false;
};

class Receiver : public QWidget
{
public:
    Receiver()
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
        setAcceptDrops(true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!shown) {
            shown = true;
            say("ready");
        }
    }

    void dragEnterEvent(QDragEnterEvent *event) override
    {
        if (event->mimeData()->hasUrls())
            event->acceptProposedAction();
    }

    void dragMoveEvent(QDragMoveEvent *event) override
    {
        if (!event->mimeData()->hasUrls())
            return;
        event->acceptProposedAction();
        markAgreed();
    }

    void dropEvent(QDropEvent *event) override
    {
        const QList<QUrl> urls = event->mimeData()->urls();
        for (const QUrl &url : urls)
            std::printf("dropped %s\n", url.toLocalFile().toLocal8Bit().constData());
        std::printf("received %d\n", int(urls.size()));
        std::fflush(stdout);
        event->acceptProposedAction();
    }

private:
    bool shown = false;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    const QRect where(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt(), 120, 120);
    Source source(QString::fromLocal8Bit(argv[1]), argc > 4 && qstrcmp(argv[4], "prefer-move") == 0);
    Receiver receiver;
    QWidget &window = qstrcmp(argv[1], "--receive") == 0 ? static_cast<QWidget &>(receiver) : source;
    window.setGeometry(where);
    window.show();
    // The test ends this process; the limit only stops a forgotten one, so
    // it lies beyond any test's own time however busy the machine.
    QTimer::singleShot(600000, &app, &QCoreApplication::quit);
    return app.exec();
}
