#include "transfer/webdownloads.h"

#include "canvas/imagecanvas.h"
#include "canvas/importroad.h"
#include "imaging/imagedecoder.h"
#include "items/animatedimageitem.h"
#include "transfer/contentplacement.h"
#include "transfer/downloadpill.h"
#include "transfer/mimeimage.h"
#include "transfer/webdrophandler.h"
#include "transfer/webimagefetcher.h"

#include <QUrl>

#include <utility>

namespace {

constexpr int kFailureHintMs = 4000;
constexpr int kDownloadRefusalHintMs = 5000;

} // namespace

WebDownloads::WebDownloads(ImageCanvas &canvas)
    : QObject(&canvas)
    , canvas(canvas)
{
    downloadPill = new DownloadPill(&canvas);
    pillTimer.setSingleShot(true);
    pillTimer.setInterval(pillDelayMs);
    connect(&pillTimer, &QTimer::timeout, this, &WebDownloads::showPillIfStillRunning);
    connect(downloadPill, &DownloadPill::cancelRequested, this, &WebDownloads::cancelAll);
}

WebDownloads::~WebDownloads()
{
    // The fetchers are our children and end their curl processes as they go.
    for (WebImageFetcher *fetcher : std::as_const(fetchers))
        fetcher->cancel();
}

void WebDownloads::start(const QString &url, QPointF scenePos)
{
    auto *fetcher = new WebImageFetcher(this);
    fetchers.insert(fetcher);
    connect(fetcher, &WebImageFetcher::progress, this, [this](int percent) {
        if (downloadPill->isVisible())
            downloadPill->setPercent(fetchers.size() == 1 ? percent : -1);
    });
    connect(fetcher, &WebImageFetcher::finished, this, [this, fetcher, url, scenePos](const QByteArray &bytes) {
        forget(fetcher);
        placeDownloadedImage(bytes, url, scenePos);
        refreshPill();
    });
    connect(fetcher, &WebImageFetcher::failed, this, [this, fetcher, url](const QString &reason) {
        forget(fetcher);
        const QString host = QUrl(url, QUrl::TolerantMode).host(QUrl::FullyDecoded);
        canvas.showToolHint(host.isEmpty() ? tr("Couldn't download image (%1)").arg(reason)
                                           : tr("Couldn't download image from %1 (%2)").arg(host, reason),
                            kFailureHintMs);
        refreshPill();
    });
    fetcher->start(url);
    if (downloadPill->isVisible())
        downloadPill->setActiveCount(int(fetchers.size()));
    else if (!pillTimer.isActive())
        pillTimer.start();
}

void WebDownloads::forget(WebImageFetcher *fetcher)
{
    fetchers.remove(fetcher);
    fetcher->deleteLater();
}

void WebDownloads::showPillIfStillRunning()
{
    if (!fetchers.isEmpty())
        downloadPill->start(int(fetchers.size()));
}

void WebDownloads::refreshPill()
{
    if (fetchers.isEmpty()) {
        pillTimer.stop();
        downloadPill->finish();
        return;
    }
    if (!downloadPill->isVisible())
        return;
    downloadPill->setActiveCount(int(fetchers.size()));
    if (fetchers.size() > 1)
        downloadPill->setPercent(-1);
}

void WebDownloads::cancelAll()
{
    pillTimer.stop();
    const QSet<WebImageFetcher *> running = std::exchange(fetchers, {});
    for (WebImageFetcher *fetcher : running) {
        fetcher->cancel();
        fetcher->deleteLater();
    }
    downloadPill->finish();
}

void WebDownloads::reposition()
{
    downloadPill->reposition();
}

void WebDownloads::placeDownloadedImage(const QByteArray &bytes, const QString &url, QPointF scenePos)
{
    if (canvas.isReadOnly()) {
        canvas.readOnlyBlocked();
        return;
    }
    if (bytes.isEmpty())
        return;
    if (MimeImage::isAnimatedImageData(bytes)) {
        // The headers' size and frame count decide before any frame is decoded.
        const MimeImage::AnimationProbe probe = MimeImage::probeAnimation(bytes);
        if (!canvas.importRoad().isAnimatedImportWithinLimits(probe.size, probe.frames))
            return;
        auto *item = new AnimatedImageItem(bytes);
        if (item->tiers().sourceSize.isEmpty()) {
            delete item;
            canvas.showToolHint(tr("Unsupported image format"), kFailureHintMs);
            return;
        }
        item->sourcePath = url;
        ContentPlacement::placeCentred(canvas, item, scenePos, ContentPlacement::Step::Import);
        return;
    }
    ImageDecoder::Refusal refusal = ImageDecoder::Refusal::None;
    const QImage image = WebDropHandler::decodeBytes(bytes, &refusal);
    if (refusal != ImageDecoder::Refusal::None) {
        canvas.showToolHint(ImageDecoder::reasonText(refusal), kDownloadRefusalHintMs);
        return;
    }
    if (image.isNull()) {
        canvas.showToolHint(tr("Unsupported image format"), kFailureHintMs);
        return;
    }
    canvas.addWebImage(image, url, scenePos);
}
