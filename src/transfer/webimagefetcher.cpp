#include "transfer/webimagefetcher.h"

#include "transfer/webdrophandler.h"

#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace {

const QString kMaxTimeSecs = QStringLiteral("60");

} // namespace

WebImageFetcher::WebImageFetcher(QObject *parent)
    : QObject(parent)
{}

WebImageFetcher::~WebImageFetcher()
{
    if (process && process->state() != QProcess::NotRunning) {
        process->disconnect(this);
        process->kill();
        process->waitForFinished(200);
    }
}

void WebImageFetcher::start(const QString &address)
{
    url = address;
    // A local file, a custom scheme or garbage is never handed to curl.
    if (!WebDropHandler::isValidHttpUrl(address)) {
        // Reported from the event loop, like every other outcome, so that the
        // caller has connected its handlers and counted the fetcher first.
        QTimer::singleShot(0, this, [this] { terminate(true, tr("network error")); });
        return;
    }
    process = new QProcess(this);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    connect(process, &QProcess::readyReadStandardError, this, &WebImageFetcher::onStderr);
    connect(process, &QProcess::readyReadStandardOutput, this, &WebImageFetcher::onStdout);
    connect(process, &QProcess::finished, this, &WebImageFetcher::onFinished);
    connect(process, &QProcess::errorOccurred, this, [this](QProcess::ProcessError error) {
        // A kill of our own (cancel, over the limit) has already ended the fetch.
        if (error == QProcess::Crashed && done)
            return;
        terminate(true, tr("download tool unavailable"));
    });
    const qint64 cap = WebDropHandler::maxDownloadBytes();
    // "-q" first: a user's curlrc could otherwise change what is fetched and
    // where the body goes.
    process->start(QStringLiteral("curl"),
                   {QStringLiteral("-q"),
                    QStringLiteral("-#"),
                    QStringLiteral("-f"),
                    QStringLiteral("-L"),
                    QStringLiteral("--max-redirs"),
                    QString::number(WebDropHandler::kMaxRedirects),
                    QStringLiteral("--max-time"),
                    kMaxTimeSecs,
                    QStringLiteral("--proto"),
                    QStringLiteral("=http,https"),
                    QStringLiteral("--proto-redir"),
                    QStringLiteral("=http,https"),
                    QStringLiteral("--max-filesize"),
                    QString::number(cap),
                    QStringLiteral("-A"),
                    QLatin1String(WebDropHandler::kUserAgent),
                    QStringLiteral("-e"),
                    WebDropHandler::refererFor(address),
                    QStringLiteral("--"),
                    address},
                   QIODevice::ReadOnly);
}

void WebImageFetcher::cancel()
{
    done = true;
    if (process && process->state() != QProcess::NotRunning)
        process->kill();
}

void WebImageFetcher::onStderr()
{
    if (done || !process)
        return;
    static const QRegularExpression percentPattern(QStringLiteral("([0-9]+(?:\\.[0-9]+)?)%"));
    const QString text = QString::fromLatin1(process->readAllStandardError());
    int value = -1;
    bool matched = false;
    QRegularExpressionMatchIterator it = percentPattern.globalMatch(text);
    while (it.hasNext()) {
        const double number = it.next().captured(1).toDouble();
        value = number >= 2147483647.0 ? 2147483647 : int(number);
        matched = true;
    }
    if (!matched || value < 0 || value == lastPercent)
        return;
    lastPercent = value;
    emit progress(std::clamp(value, 0, 100));
}

void WebImageFetcher::onStdout()
{
    if (done || !process)
        return;
    // Taken as it arrives: a server that sends more than the limit (or lies
    // about its length) is cut off before the body is all in memory.
    const QByteArray chunk = process->readAllStandardOutput();
    const qint64 cap = WebDropHandler::maxDownloadBytes();
    if (body.size() + chunk.size() > cap) {
        body = QByteArray();
        terminate(true, tr("network error"));
        process->kill();
        return;
    }
    // Grown by doubling as usual, but never past the limit: left to itself
    // the buffer would reserve up to twice the limit for a body just under it.
    const qsizetype needed = body.size() + chunk.size();
    if (needed > body.capacity())
        body.reserve(qsizetype(std::min<qint64>(cap, std::max<qint64>(needed, 2 * qint64(body.capacity())))));
    body.append(chunk);
}

void WebImageFetcher::onFinished(int exitCode, QProcess::ExitStatus status)
{
    if (done)
        return;
    if (exitCode != 0 || status != QProcess::NormalExit) {
        terminate(true, tr("network error"));
        return;
    }
    onStdout();
    if (done)
        return;
    if (body.isEmpty()) {
        terminate(true, tr("empty response"));
        return;
    }
    done = true;
    const QByteArray data = std::move(body);
    body = QByteArray();
    emit finished(data);
}

void WebImageFetcher::terminate(bool report, const QString &reason)
{
    if (done)
        return;
    done = true;
    if (report)
        emit failed(reason);
}
