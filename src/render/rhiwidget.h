// A widget that draws through Qt's rendering hardware interface.
//
// Qt 6.4 has no QRhiWidget, so this stands in for it: a plain, non-native
// widget that owns its own QRhi, renders every frame into an offscreen,
// multisampled texture render target, reads the resolved texture back and
// paints that image. Staying non-native matters: a native child window would
// cover the widgets stacked above the view and swallow their mouse events.
#pragma once

#include <QByteArrayList>
#include <QImage>
#include <QPointer>
#include <QWidget>

#include <memory>

class QOffscreenSurface;
class QRhi;
class QRhiCommandBuffer;
struct QRhiReadbackResult;
class QRhiRenderBuffer;
class QRhiRenderPassDescriptor;
class QRhiResourceUpdateBatch;
class QRhiTexture;
class QRhiTextureRenderTarget;
class QTimer;
class QVulkanInstance;

class RhiWidget : public QWidget
{
    Q_OBJECT

public:
    // The graphics back ends this program can ask for on Linux.
    enum class Api { Vulkan, OpenGL, Null };

    explicit RhiWidget(QWidget *parent = nullptr);
    ~RhiWidget() override;

    // The wanted back end; takes effect when the device is first created.
    void setApi(Api api);
    Api api() const { return m_api; }

    // Multisample count of the render target. Once the device exists this is
    // the count really in use (1 when the device cannot do the asked one).
    void setSampleCount(int count);
    int sampleCount() const;

    QRhi *rhi() const { return m_rhi.get(); }
    // The Vulkan instance the device was made with; null on other back ends.
    QVulkanInstance *vulkanInstance() const { return m_rhi ? m_vulkanInstance.get() : nullptr; }
    QRhiTextureRenderTarget *renderTarget() const { return m_renderTarget; }
    QRhiTexture *colorTexture() const { return m_colorTexture; }

    // Requests a new frame. Safe to call from render(): the request is then
    // carried over to a fresh paint once the current frame is finished.
    // Paints that nobody asked a frame for (a translucent widget above being
    // repainted, an expose) show the last frame again instead of rendering:
    // on a software driver a frame costs tens of milliseconds.
    void update();
    // Renders a frame now and paints it before returning.
    void repaint();

    // The last frame drawn; renders one first when none matches the widget's
    // current size yet. Premultiplied ARGB32 (the raster engine's own format),
    // top row first on every back end.
    QImage grab();
    // Whether a frame was ever drawn: before the first one the device and its
    // pipelines do not exist yet, and the first frame makes them.
    bool hasDrawnFrame() const { return !m_lastFrame.isNull(); }

    // Where the time of the last frame went, in nanoseconds: recording it
    // (with the uploads before it), the device drawing it and reading it back
    // (one wait), copying the read pixels into the frame image, and painting
    // that image into the window.
    struct FrameTimes
    {
        qint64 recordNs = 0;
        qint64 deviceNs = 0;
        qint64 copyNs = 0;
        qint64 paintNs = 0;
    };
    FrameTimes lastFrameTimes() const { return m_frameTimes; }

signals:
    // Emitted after every frame once its pixels have been read back.
    void frameSubmitted();

protected:
    // Called before the first frame and again whenever the render target was
    // created anew or resized; the device and render target exist by then.
    virtual void initialize(QRhiCommandBuffer *cb);
    // Records one frame into renderTarget(); the subclass begins and ends the pass.
    virtual void render(QRhiCommandBuffer *cb) = 0;
    // Called at the start of every frame, before the frame itself begins:
    // the one place where submitUploads() may run.
    virtual void beforeFrame();
    // Submits a batch of uploads in a device frame of its own, which has
    // finished when this returns, so the staging memory it took is free for
    // the next one (large uploads split this way never need their staging
    // all at once). Only from beforeFrame(); elsewhere the batch is released
    // unsubmitted and false returned.
    bool submitUploads(QRhiResourceUpdateBatch *batch);
    // Vulkan device extensions to make the device with, where the device
    // the instance offers has them.
    virtual QByteArrayList wantedDeviceExtensions(QVulkanInstance *instance) const;
    // Called when the GPU objects made for this widget must go, for example
    // when the widget moves to another top-level window; a later frame calls
    // initialize() again. Subclasses also call it from their own destructor.
    virtual void releaseResources();

    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool ensureRhi();
    bool ensureRenderTarget(const QSize &pixelSize);
    bool renderFrame();
    void followTopLevel();
    // Holds an update request of the window, when a frame was drawn since
    // the timers last ran (true: held), and lets it go.
    bool holdWindowPaint();
    void releaseWindowPaint();
    // Watches the window's update requests from now on.
    void watchWindowPaints();
    void releaseRenderTarget();
    void destroyRhi();
    bool createRhi(Api api);

    Api m_api = Api::Vulkan;
    int m_requestedSampleCount = 1;
    int m_effectiveSampleCount = 1;
    bool m_rhiFailed = false;

    // Declared before m_rhi so they outlive it: the QRhi must go first.
    // Shared with every other view's device (see sharedVulkanInstance()).
    std::shared_ptr<QVulkanInstance> m_vulkanInstance;
    std::unique_ptr<QOffscreenSurface> m_fallbackSurface;
    std::unique_ptr<QRhi> m_rhi;

    QRhiTexture *m_colorTexture = nullptr;
    QRhiRenderBuffer *m_msaaBuffer = nullptr;
    QRhiTextureRenderTarget *m_renderTarget = nullptr;
    QRhiRenderPassDescriptor *m_renderPass = nullptr;
    bool m_initializePending = true;
    bool m_resourcesLive = false;

    QPointer<QWidget> m_topLevel;
    bool m_inFrame = false;
    bool m_inBeforeFrame = false;
    bool m_updateAfterFrame = false;
    // Runs once the event loop's timers have had their turn after a frame:
    // lets the window's paint held meanwhile go, and asks for the frame
    // wanted meanwhile (see renderFrame).
    QTimer *m_followUp = nullptr;
    bool m_loopTurned = true;
    bool m_frameWanted = false;
    // The window whose paints wait for the timers after a frame (this
    // widget when it is a window itself), and whether one waits.
    QPointer<QWidget> m_paintsHeldOn;
    bool m_windowPaintHeld = false;
    bool m_repainting = false; // repaint() draws now
    bool m_frameRequested = true;
    // Kept across frames so the read-back and the frame image reuse their
    // memory: fresh 8 MB buffers per frame cost a page fault per 4 KB.
    std::unique_ptr<QRhiReadbackResult> m_readback;
    // The bytes of the last frame when m_lastFrame shows them in place.
    QByteArray m_frameBytes;
    QImage m_lastFrame;
    FrameTimes m_frameTimes;
};
