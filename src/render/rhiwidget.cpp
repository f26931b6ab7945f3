#include "render/rhiwidget.h"

#include "render/rhiincludes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QOffscreenSurface>
#include <QPaintEvent>
#include <QPainter>
#include <QSurfaceFormat>
#include <QSysInfo>
#include <QTimer>

#include <cstring>
#include <utility>
#if QT_CONFIG(vulkan)
#include <QVulkanInstance>
#endif

namespace {

const char *apiLabel(RhiWidget::Api api)
{
    switch (api) {
    case RhiWidget::Api::Vulkan:
        return "Vulkan";
    case RhiWidget::Api::OpenGL:
        return "OpenGL";
    case RhiWidget::Api::Null:
        return "Null";
    }
    return "Unknown";
}

// The frame image is kept in the raster engine's own premultiplied ARGB32:
// painting it into the window is then one straight blend. An RGBA image goes
// through Qt's generic blend, which splits the rows over its GUI thread pool
// and waits for those threads: on a machine whose cores are busy (pictures
// decoding on workers, a software GPU drawing) that wait held the window for
// tens of milliseconds per frame. Only on a little-endian machine is ARGB32
// the read bytes with red and blue swapped.
constexpr bool kFrameAsArgb = QSysInfo::ByteOrder == QSysInfo::LittleEndian;
constexpr QImage::Format kFrameFormat =
    kFrameAsArgb ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGBA8888_Premultiplied;

// Read RGBA pixels into the frame image's format; `to` may be `from`.
void copyFramePixels(uchar *to, const uchar *from, qsizetype pixels)
{
    if constexpr (!kFrameAsArgb) {
        if (to != from)
            std::memcpy(to, from, size_t(pixels) * 4);
        return;
    }
    for (qsizetype i = 0; i < pixels; ++i) {
        quint32 pixel;
        std::memcpy(&pixel, from + i * 4, 4);
        pixel = (pixel & 0xff00ff00u) | ((pixel & 0xffu) << 16) | ((pixel >> 16) & 0xffu);
        std::memcpy(to + i * 4, &pixel, 4);
    }
}

// Vulkan falls back to OpenGL, OpenGL to Null, so the program starts even on a
// machine without a working GPU driver.
std::vector<RhiWidget::Api> fallbackOrder(RhiWidget::Api wanted)
{
    switch (wanted) {
    case RhiWidget::Api::Vulkan:
        return {RhiWidget::Api::Vulkan, RhiWidget::Api::OpenGL, RhiWidget::Api::Null};
    case RhiWidget::Api::OpenGL:
        return {RhiWidget::Api::OpenGL, RhiWidget::Api::Null};
    case RhiWidget::Api::Null:
        break;
    }
    return {RhiWidget::Api::Null};
}

#if QT_CONFIG(vulkan)
// The one Vulkan instance every view's device is made on, alive while any
// of them is. Qt's Vulkan back end finds the functions its memory allocator
// calls through the instance of the device made last, whichever view that
// device belongs to: were each view to have an instance of its own, closing
// the view made last would leave every other one allocating and freeing
// through a destroyed instance.
std::shared_ptr<QVulkanInstance> sharedVulkanInstance()
{
    static std::weak_ptr<QVulkanInstance> shared;
    if (std::shared_ptr<QVulkanInstance> instance = shared.lock())
        return instance;
    auto instance = std::make_shared<QVulkanInstance>();
    instance->setExtensions(QRhiVulkanInitParams::preferredInstanceExtensions());
    if (!instance->create())
        return nullptr;
    shared = instance;
    return instance;
}
#endif

} // namespace

RhiWidget::RhiWidget(QWidget *parent)
    : QWidget(parent)
    , m_followUp(new QTimer(this))
{
    m_followUp->setSingleShot(true);
    m_followUp->setInterval(0);
    connect(m_followUp, &QTimer::timeout, this, [this] {
        m_loopTurned = true;
        releaseWindowPaint();
        if (std::exchange(m_frameWanted, false))
            update();
    });
}

RhiWidget::~RhiWidget()
{
    // A paint of the window held back is the window's only one to come.
    m_loopTurned = true;
    releaseWindowPaint();
    if (m_paintsHeldOn && m_paintsHeldOn != this)
        m_paintsHeldOn->removeEventFilter(this);
    // The subclass has released its own objects in its destructor by now.
    releaseRenderTarget();
    destroyRhi();
}

void RhiWidget::setApi(Api api)
{
    m_api = api;
}

void RhiWidget::setSampleCount(int count)
{
    m_requestedSampleCount = std::max(1, count);
    if (!m_rhi)
        m_effectiveSampleCount = m_requestedSampleCount;
}

int RhiWidget::sampleCount() const
{
    return m_rhi ? m_effectiveSampleCount : m_requestedSampleCount;
}

void RhiWidget::update()
{
    if (m_inFrame) {
        m_updateAfterFrame = true;
        return;
    }
    // Asked for now (the window's paint may still wait, see renderFrame).
    m_frameWanted = false;
    m_frameRequested = true;
    QWidget::update();
}

void RhiWidget::repaint()
{
    if (m_inFrame) {
        m_updateAfterFrame = true;
        return;
    }
    m_frameRequested = true;
    // Drawn now, asked for as such: the window's paint does not wait.
    m_repainting = true;
    QWidget::repaint();
    m_repainting = false;
}

QImage RhiWidget::grab()
{
    const QSize pixelSize = size() * devicePixelRatioF();
    if (m_lastFrame.isNull() || m_lastFrame.size() != pixelSize)
        renderFrame();
    // The frame image may show the read-back buffer itself, which a later
    // frame writes into: the caller gets pixels of its own.
    if (!m_frameBytes.isNull())
        return m_lastFrame.copy();
    return m_lastFrame;
}

void RhiWidget::initialize(QRhiCommandBuffer *) {}

void RhiWidget::beforeFrame() {}

bool RhiWidget::submitUploads(QRhiResourceUpdateBatch *batch)
{
    if (!batch)
        return false;
    QRhiCommandBuffer *cb = nullptr;
    if (!m_inBeforeFrame || !m_rhi || m_rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) {
        batch->release();
        return false;
    }
    cb->resourceUpdate(batch);
    return m_rhi->endOffscreenFrame() == QRhi::FrameOpSuccess;
}

void RhiWidget::releaseResources() {}

QByteArrayList RhiWidget::wantedDeviceExtensions(QVulkanInstance *) const
{
    return {};
}

void RhiWidget::paintEvent(QPaintEvent *)
{
    if (width() <= 0 || height() <= 0)
        return;
    const QSize pixelSize = size() * devicePixelRatioF();
    if (m_frameRequested || m_lastFrame.isNull() || m_lastFrame.size() != pixelSize)
        renderFrame();
    // A frame may be transparent (the view over another background), so it is
    // blended over what Qt painted behind the widget.
    if (!m_lastFrame.isNull()) {
        QElapsedTimer paintClock;
        paintClock.start();
        QPainter painter(this);
        painter.drawImage(rect(), m_lastFrame);
        painter.end();
        m_frameTimes.paintNs = paintClock.nsecsElapsed();
    }
}

bool RhiWidget::event(QEvent *event)
{
    if (event->type() == QEvent::ParentChange)
        followTopLevel();
    if (event->type() == QEvent::UpdateRequest && m_paintsHeldOn == this && holdWindowPaint())
        return true;
    return QWidget::event(event);
}

bool RhiWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::UpdateRequest && watched == m_paintsHeldOn && holdWindowPaint())
        return true;
    return QWidget::eventFilter(watched, event);
}

bool RhiWidget::holdWindowPaint()
{
    if (m_loopTurned || m_repainting)
        return false;
    m_windowPaintHeld = true;
    return true;
}

void RhiWidget::releaseWindowPaint()
{
    if (std::exchange(m_windowPaintHeld, false) && m_paintsHeldOn)
        QCoreApplication::postEvent(m_paintsHeldOn, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}

void RhiWidget::watchWindowPaints()
{
    QWidget *top = window();
    if (m_paintsHeldOn == top)
        return;
    if (m_paintsHeldOn && m_paintsHeldOn != this)
        m_paintsHeldOn->removeEventFilter(this);
    releaseWindowPaint();
    m_paintsHeldOn = top;
    if (top != this)
        top->installEventFilter(this);
}

void RhiWidget::followTopLevel()
{
    // Moving to another top-level window is when a real QRhiWidget loses its
    // device; behave the same, so subclasses see one life cycle whatever
    // widget they run in. A move of an ancestor is noticed at the next frame.
    if (m_topLevel == window())
        return;
    if (m_resourcesLive) {
        releaseResources();
        m_resourcesLive = false;
        releaseRenderTarget();
    }
    m_topLevel = window();
}

bool RhiWidget::createRhi(Api api)
{
    switch (api) {
    case Api::Vulkan: {
#if QT_CONFIG(vulkan)
        std::shared_ptr<QVulkanInstance> instance = sharedVulkanInstance();
        if (!instance)
            return false;
        QRhiVulkanInitParams params;
        params.inst = instance.get();
        params.deviceExtensions = wantedDeviceExtensions(instance.get());
        m_rhi.reset(QRhi::create(QRhi::Vulkan, &params));
        if (m_rhi)
            m_vulkanInstance = std::move(instance);
        return m_rhi != nullptr;
#else
        return false;
#endif
    }
    case Api::OpenGL: {
        std::unique_ptr<QOffscreenSurface> surface(QRhiGles2InitParams::newFallbackSurface());
        if (!surface || !surface->isValid())
            return false;
        QRhiGles2InitParams params;
        params.format = QSurfaceFormat::defaultFormat();
        params.fallbackSurface = surface.get();
        m_rhi.reset(QRhi::create(QRhi::OpenGLES2, &params));
        if (m_rhi)
            m_fallbackSurface = std::move(surface);
        return m_rhi != nullptr;
    }
    case Api::Null: {
        QRhiNullInitParams params;
        m_rhi.reset(QRhi::create(QRhi::Null, &params));
        return m_rhi != nullptr;
    }
    }
    return false;
}

bool RhiWidget::ensureRhi()
{
    if (m_rhi)
        return true;
    if (m_rhiFailed)
        return false;

    const std::vector<Api> order = fallbackOrder(m_api);
    for (size_t i = 0; i < order.size(); ++i) {
        if (createRhi(order[i]))
            break;
        if (i + 1 < order.size()) {
            qWarning("The %s graphics back end could not be created; falling back to %s.", apiLabel(order[i]),
                     apiLabel(order[i + 1]));
        }
    }
    if (!m_rhi) {
        qWarning("No graphics back end could be created; the view stays empty.");
        m_rhiFailed = true;
        return false;
    }

    m_effectiveSampleCount = m_requestedSampleCount;
    // The Null back end accepts any count; a real device must support it.
    if (m_rhi->backend() != QRhi::Null && m_requestedSampleCount > 1
        && !m_rhi->supportedSampleCounts().contains(m_requestedSampleCount)) {
        qWarning("The graphics device does not support %dx multisampling; drawing without it.", m_requestedSampleCount);
        m_effectiveSampleCount = 1;
    }
    return true;
}

bool RhiWidget::ensureRenderTarget(const QSize &pixelSize)
{
    if (m_renderTarget && m_colorTexture->pixelSize() == pixelSize)
        return true;

    // Resizing keeps the same objects (and so the same render pass descriptor,
    // which the subclass's pipelines were made with) and re-creates them.
    if (!m_colorTexture) {
        m_colorTexture = m_rhi->newTexture(QRhiTexture::RGBA8, pixelSize, 1,
                                           QRhiTexture::RenderTarget | QRhiTexture::UsedAsTransferSource);
        if (m_effectiveSampleCount > 1)
            m_msaaBuffer = m_rhi->newRenderBuffer(QRhiRenderBuffer::Color, pixelSize, m_effectiveSampleCount);
    } else {
        m_colorTexture->setPixelSize(pixelSize);
        if (m_msaaBuffer)
            m_msaaBuffer->setPixelSize(pixelSize);
    }
    bool ok = m_colorTexture->create();
    if (m_msaaBuffer)
        ok = m_msaaBuffer->create() && ok;

    if (!m_renderTarget) {
        QRhiColorAttachment color;
        if (m_msaaBuffer) {
            color.setRenderBuffer(m_msaaBuffer);
            color.setResolveTexture(m_colorTexture);
        } else {
            color.setTexture(m_colorTexture);
        }
        // No depth or stencil buffer: nothing drawn here tests either, and
        // a multisampled one the size of the view would be cleared with
        // every frame (on a software device a memset of 4 bytes per sample)
        // and first touched with the first one.
        QRhiTextureRenderTargetDescription desc(color);
        m_renderTarget = m_rhi->newTextureRenderTarget(desc);
        m_renderPass = m_renderTarget->newCompatibleRenderPassDescriptor();
        m_renderTarget->setRenderPassDescriptor(m_renderPass);
    }
    ok = m_renderTarget->create() && ok;
    if (!ok) {
        qWarning("The view's render target of %dx%d pixels could not be created.", pixelSize.width(),
                 pixelSize.height());
        releaseRenderTarget();
        return false;
    }
    m_initializePending = true;
    return true;
}

bool RhiWidget::renderFrame()
{
    const QSize pixelSize = size() * devicePixelRatioF();
    if (pixelSize.isEmpty() || m_inFrame)
        return false;

    followTopLevel();
    if (!ensureRhi() || !ensureRenderTarget(pixelSize))
        return false;

    QElapsedTimer phaseClock;
    phaseClock.start();
    // Requests made from here on are carried over to a fresh paint.
    const bool requested = m_frameRequested;
    m_inFrame = true;
    m_frameRequested = false;
    if (m_resourcesLive && !m_initializePending) {
        m_inBeforeFrame = true;
        beforeFrame();
        m_inBeforeFrame = false;
    }

    QRhiCommandBuffer *cb = nullptr;
    if (m_rhi->beginOffscreenFrame(&cb) != QRhi::FrameOpSuccess) {
        m_inFrame = false;
        m_frameRequested = requested || m_updateAfterFrame;
        m_updateAfterFrame = false;
        return false;
    }

    if (m_initializePending) {
        m_initializePending = false;
        m_resourcesLive = true;
        initialize(cb);
    }
    render(cb);

    if (!m_readback)
        m_readback = std::make_unique<QRhiReadbackResult>();
    QRhiResourceUpdateBatch *batch = m_rhi->nextResourceUpdateBatch();
    batch->readBackTexture(QRhiReadbackDescription(m_colorTexture), m_readback.get());
    cb->resourceUpdate(batch);
    const qint64 recordedNs = phaseClock.nsecsElapsed();
    // An offscreen frame waits for the device, so the read-back is complete.
    m_rhi->endOffscreenFrame();
    m_inFrame = false;
    const qint64 deviceDoneNs = phaseClock.nsecsElapsed();

    const QSize readSize = m_readback->pixelSize;
    const qsizetype rowBytes = qsizetype(readSize.width()) * 4;
    if (m_readback->data.size() >= rowBytes * readSize.height() && !readSize.isEmpty()) {
        if (!m_rhi->isYUpInFramebuffer()) {
            // Rows top first already: the frame image shows the read bytes
            // themselves. The two buffers take turns, so the next read-back
            // writes into the one read before and neither is fresh memory.
            std::swap(m_frameBytes, m_readback->data);
            auto *bytes = reinterpret_cast<uchar *>(m_frameBytes.data());
            copyFramePixels(bytes, bytes, qsizetype(readSize.width()) * readSize.height());
            m_lastFrame = QImage(bytes, readSize.width(), readSize.height(), rowBytes, kFrameFormat);
        } else {
            // OpenGL reads rows bottom-up; keep the image top row first everywhere.
            if (m_lastFrame.size() != readSize || m_lastFrame.format() != kFrameFormat || !m_frameBytes.isNull()) {
                m_frameBytes = QByteArray();
                m_lastFrame = QImage(readSize, kFrameFormat);
            }
            const auto *source = reinterpret_cast<const uchar *>(m_readback->data.constData());
            for (int y = 0; y < readSize.height(); ++y) {
                const int sourceRow = readSize.height() - 1 - y;
                copyFramePixels(m_lastFrame.scanLine(y), source + qsizetype(sourceRow) * rowBytes, readSize.width());
            }
        }
    } else {
        m_frameBytes = QByteArray();
        m_lastFrame = QImage(pixelSize, kFrameFormat);
        m_lastFrame.fill(Qt::transparent);
    }
    m_lastFrame.setDevicePixelRatio(devicePixelRatioF());
    m_frameTimes = FrameTimes{recordedNs, deviceDoneNs - recordedNs, phaseClock.nsecsElapsed() - deviceDoneNs, 0};

    emit frameSubmitted();

    // The window's next paint, and with it the next frame, whoever asks for
    // it (this one, for work left for later frames, or input delivered
    // meanwhile), waits for a timer: the event loop's timers that came due
    // while this frame was drawn run first. Each turn of the loop delivers
    // events before timers, so input that came during a frame would
    // otherwise draw the next one at once, and a run of frames would hold
    // the timers until its end. The whole window's paint waits, not the
    // frame alone, so that what is painted over the view (the text overlay)
    // stays in step with it and is painted with it in one pass.
    m_frameWanted = std::exchange(m_updateAfterFrame, false);
    watchWindowPaints();
    m_loopTurned = false;
    m_followUp->start();
    return true;
}

void RhiWidget::releaseRenderTarget()
{
    delete m_renderTarget;
    m_renderTarget = nullptr;
    delete m_renderPass;
    m_renderPass = nullptr;
    delete m_msaaBuffer;
    m_msaaBuffer = nullptr;
    delete m_colorTexture;
    m_colorTexture = nullptr;
    m_lastFrame = QImage();
    m_frameBytes = QByteArray();
    m_initializePending = true;
}

void RhiWidget::destroyRhi()
{
    // The QRhi goes before the Vulkan instance and the surface it was made with.
    m_rhi.reset();
    m_fallbackSurface.reset();
    m_vulkanInstance.reset();
}
