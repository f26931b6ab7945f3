// A small HTTP/1.1 server on 127.0.0.1 for the download tests: each path
// answers with a fixed status, headers and body, optionally after a delay,
// only once the test lets it (held), or in chunks without a length. Nothing
// leaves the machine.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <utility>

class LocalHttpServer : public QObject
{
public:
    struct Route
    {
        int status = 200;
        QByteArray body;
        QByteArray extraHeaders; // complete header lines, each ending in "\r\n"
        int delayMs = 0;
        bool chunked = false; // no Content-Length: the body comes in pieces
        bool held = false;    // answered at releaseHeld(), not before
    };

    LocalHttpServer()
        : server(this)
    {
        connect(&server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *socket = server.nextPendingConnection())
                serve(socket);
        });
        server.listen(QHostAddress::LocalHost, 0);
    }

    void route(const QByteArray &path, const Route &r) { routes.insert(path, r); }
    QString url(const QByteArray &path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(server.serverPort()).arg(QString::fromLatin1(path));
    }
    int requests() const
    {
        QMutexLocker lock(&mutex);
        return requestCount;
    }
    QByteArray lastRequest() const
    {
        QMutexLocker lock(&mutex);
        return last;
    }
    // Requests of held routes waiting for their answer.
    int heldCount() const
    {
        QMutexLocker lock(&mutex);
        return int(heldAnswers.size());
    }
    // Answers every held request whose client is still connected.
    void releaseHeld()
    {
        QList<std::pair<QPointer<QTcpSocket>, Route>> due;
        {
            QMutexLocker lock(&mutex);
            due.swap(heldAnswers);
        }
        for (const auto &[socket, r] : due) {
            if (socket)
                respond(socket, r);
        }
    }
    // Clients connected now.
    int openConnections() const
    {
        QMutexLocker lock(&mutex);
        return connections;
    }
    // Serves from a thread of its own, for callers that block the thread
    // they run on while they wait for an answer. Routes are set before.
    void runInOwnThread()
    {
        moveToThread(&ownThread);
        ownThread.start();
    }
    ~LocalHttpServer() override
    {
        if (ownThread.isRunning()) {
            ownThread.quit();
            ownThread.wait();
        }
    }

private:
    void serve(QTcpSocket *socket)
    {
        auto *buffer = new QByteArray;
        {
            QMutexLocker lock(&mutex);
            ++connections;
        }
        connect(socket, &QTcpSocket::disconnected, socket, [this, socket, buffer] {
            {
                QMutexLocker lock(&mutex);
                --connections;
            }
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            const QByteArray request = buffer->left(end);
            buffer->clear();
            {
                QMutexLocker lock(&mutex);
                ++requestCount;
                last = request;
            }
            const QList<QByteArray> words = request.split('\n').value(0).trimmed().split(' ');
            const QByteArray path = words.value(1);
            const Route r = routes.value(path, Route{404, "not found", {}, 0, false});
            QPointer<QTcpSocket> guard(socket);
            if (r.held) {
                QMutexLocker lock(&mutex);
                heldAnswers.append({guard, r});
                return;
            }
            QTimer::singleShot(r.delayMs, this, [this, guard, r] {
                if (guard)
                    respond(guard, r);
            });
        });
    }

    void respond(QTcpSocket *socket, const Route &r)
    {
        QByteArray head = "HTTP/1.1 " + QByteArray::number(r.status) + " X\r\n" + r.extraHeaders;
        head += "Connection: close\r\n";
        if (r.chunked) {
            head += "Transfer-Encoding: chunked\r\n\r\n";
            socket->write(head);
            constexpr qsizetype piece = 64 * 1024;
            for (qsizetype at = 0; at < r.body.size(); at += piece) {
                const QByteArray part = r.body.mid(at, piece);
                socket->write(QByteArray::number(part.size(), 16) + "\r\n" + part + "\r\n");
            }
            socket->write("0\r\n\r\n");
        } else {
            head += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n\r\n";
            socket->write(head + r.body);
        }
        socket->disconnectFromHost();
    }

    QTcpServer server;
    QThread ownThread;
    mutable QMutex mutex;
    QHash<QByteArray, Route> routes;
    int requestCount = 0;
    int connections = 0;
    QByteArray last;
    QList<std::pair<QPointer<QTcpSocket>, Route>> heldAnswers;
};
