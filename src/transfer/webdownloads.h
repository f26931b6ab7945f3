// The canvas's web downloads: one fetcher per dropped address, the pictures
// they bring placed where they were dropped, and the download pill that
// shows them once they take longer than a moment.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointF>
#include <QSet>
#include <QString>
#include <QTimer>

class DownloadPill;
class ImageCanvas;
class WebImageFetcher;

class WebDownloads final : public QObject
{
    Q_OBJECT

public:
    // Quick downloads never flash the pill.
    static constexpr int pillDelayMs = 500;

    explicit WebDownloads(ImageCanvas &canvas);
    ~WebDownloads() override;

    void start(const QString &url, QPointF scenePos);
    // Turns downloaded bytes into a board item at the scene point.
    void placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos);
    void refreshPill();
    // Stops every download; nothing is reported for them.
    void cancelAll();
    // After the canvas was resized.
    void reposition();

    int runningCount() const { return int(fetchers.size()); }
    DownloadPill *pill() const { return downloadPill; }

private:
    void showPillIfStillRunning();
    void forget(WebImageFetcher *fetcher);

    ImageCanvas &canvas;
    QSet<WebImageFetcher *> fetchers;
    DownloadPill *downloadPill = nullptr;
    QTimer pillTimer;
};
