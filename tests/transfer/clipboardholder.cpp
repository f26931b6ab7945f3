// The other program of the clipboard tests under Xvfb, in a process of its
// own: holds a file's bytes on the X clipboard in one format until it is
// killed.
//
//   tavolix_clipboardholder MIME FILE
//
// Prints "ready" once it holds the clipboard.
#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QMimeData>
#include <QTimer>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc < 3)
        return 2;
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly))
        return 1;
    auto *mime = new QMimeData;
    mime->setData(QString::fromLocal8Bit(argv[1]), file.readAll());
    QGuiApplication::clipboard()->setMimeData(mime);
    // Said once the events that take the clipboard have gone out.
    QTimer::singleShot(0, [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    return app.exec();
}
