// One background download of a web picture: an asynchronous curl process
// whose progress bar (on its error channel) becomes progress reports, and
// whose body arrives on its output. Exactly one outcome is reported per
// fetch, and none after a cancel. Only http and https are fetched, also
// across redirections, and a body over the download limit stops the fetch.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>

class WebImageFetcher final : public QObject
{
    Q_OBJECT

public:
    explicit WebImageFetcher(QObject *parent = nullptr);
    ~WebImageFetcher() override;

    // Starts the download; called once per fetcher.
    void start(const QString &address);
    // Nothing is reported after this; a running curl is killed.
    void cancel();
    const QString &address() const { return url; }

signals:
    void progress(int percent);
    void finished(const QByteArray &data);
    void failed(const QString &reason);

private:
    void onStderr();
    void onStdout();
    void onFinished(int exitCode, QProcess::ExitStatus status);
    void terminate(bool report, const QString &reason);

    QProcess *process = nullptr;
    QString url;
    bool done = false;
    int lastPercent = -1;
    QByteArray body;
};
