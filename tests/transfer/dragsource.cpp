// A drag source in a process of its own, for the drop test under Xvfb: a
// small window at the given screen point that starts a real drag of one file
// when the mouse is pressed on it. Prints "ready" once shown and "done" with
// the drop action when the drag has ended; stays a while to hand the target
// its data.
#include <QApplication>
#include <QDrag>
#include <QMimeData>
#include <QMouseEvent>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <cstdio>

namespace {

class Source : public QWidget
{
public:
    explicit Source(const QString &path)
        : file(path)
    {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint);
    }

protected:
    void mousePressEvent(QMouseEvent *) override
    {
        auto *mime = new QMimeData;
        mime->setUrls({QUrl::fromLocalFile(file)});
        QDrag drag(this);
        drag.setMimeData(mime);
        const Qt::DropAction action = drag.exec(Qt::CopyAction);
        std::printf("done %d\n", int(action));
        std::fflush(stdout);
        // The target asks for the data after the drop: stay to answer.
        QTimer::singleShot(5000, qApp, &QCoreApplication::quit);
    }

private:
    QString file;
};

} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    if (argc < 4)
        return 2;
    Source source(QString::fromLocal8Bit(argv[1]));
    source.setGeometry(QString::fromLatin1(argv[2]).toInt(), QString::fromLatin1(argv[3]).toInt(), 120, 120);
    source.show();
    QTimer::singleShot(300, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    QTimer::singleShot(30000, &app, &QCoreApplication::quit);
    return app.exec();
}
