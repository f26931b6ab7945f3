// The GPU view on real devices (Vulkan and OpenGL under Xvfb): a picture drawn
// from the thumbnail atlas lands with the right pixels at the right place on
// both back ends, and releasing and re-initialising the view leaks nothing.
#include "common/testmain.h"

#include <QSignalSpy>

#include "quadview.h"

#include <algorithm>

#include <memory>

#if defined(__SANITIZE_ADDRESS__) && __has_include(<sanitizer/lsan_interface.h>)
#include <sanitizer/lsan_interface.h>
#define TAVOLIX_LEAK_CHECKER 1
#endif

namespace {

// What is allocated while alive is left out of the process's own leak check
// (sanitizer builds): for an object left alive on purpose, and everything the
// driver allocates for it.
class IntendedLeak
{
public:
#ifdef TAVOLIX_LEAK_CHECKER
    IntendedLeak()
    {
        __lsan_disable();
    }
    ~IntendedLeak()
    {
        __lsan_enable();
    }
#else
    IntendedLeak() = default;
#endif
    IntendedLeak(const IntendedLeak &) = delete;
    IntendedLeak &operator=(const IntendedLeak &) = delete;
};

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Records every log message while alive.
class MessageRecorder
{
public:
    MessageRecorder()
    {
        g_messages.clear();
        g_previousHandler = qInstallMessageHandler(recordMessage);
    }
    ~MessageRecorder() { qInstallMessageHandler(g_previousHandler); }
    MessageRecorder(const MessageRecorder &) = delete;
    MessageRecorder &operator=(const MessageRecorder &) = delete;

    bool saw(const QString &text) const
    {
        return std::any_of(g_messages.cbegin(), g_messages.cend(),
                           [&text](const QString &message) { return message.contains(text); });
    }
};

const QString leakPattern = QStringLiteral("unreleased resources");

// A 64 x 32 picture in four quadrants: red, green / blue, white.
QImage quadrantPicture()
{
    QImage image(64, 32, QImage::Format_RGBA8888);
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 64; ++x) {
            const bool right = x >= 32;
            const bool bottom = y >= 16;
            QColor color = bottom ? (right ? Qt::white : Qt::blue) : (right ? Qt::green : Qt::red);
            image.setPixelColor(x, y, color);
        }
    }
    return image;
}

const QRectF quadRect(20, 10, 64, 32);

} // namespace

class tst_RhiViewportGpu : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void drawsAtlasQuad_data();
    void drawsAtlasQuad();
    void backEndsAgree();
    void grabKeepsItsPixels_data();
    void grabKeepsItsPixels();
    void windowShowsTheFrame_data();
    void windowShowsTheFrame();
    void colourAndGreyscale_data();
    void colourAndGreyscale();
    void releaseAndReinitialise_data();
    void releaseAndReinitialise();
    void emptiedPageGoes_data();
    void emptiedPageGoes();
    void leakCheckSeesALeak_data();
    void leakCheckSeesALeak();

private:
    struct Scene
    {
        std::unique_ptr<QWidget> window;
        QuadView *view = nullptr;
        std::unique_ptr<MovableImageItem> picture;
    };
    Scene makeScene(const QByteArray &api);
    static void waitForFrame(QuadView *view);
    static void verifyQuadPixels(const QImage &frame);

    QByteArray m_savedApi;
};

void tst_RhiViewportGpu::initTestCase()
{
    m_savedApi = qgetenv("TAVOLIX_RHI_API");
    // Release builds of Qt report resources still alive when a QRhi goes away
    // only when asked to.
    qputenv("QT_RHI_LEAK_CHECK", "1");
}

void tst_RhiViewportGpu::cleanup()
{
    qputenv("TAVOLIX_RHI_API", m_savedApi);
}

tst_RhiViewportGpu::Scene tst_RhiViewportGpu::makeScene(const QByteArray &api)
{
    qputenv("TAVOLIX_RHI_API", api);
    Scene scene;
    scene.window = std::make_unique<QWidget>();
    scene.window->resize(128, 64);
    scene.view = new QuadView;
    scene.view->setParent(scene.window.get());
    scene.view->setGeometry(0, 0, 128, 64);
    scene.picture = std::make_unique<MovableImageItem>(quadrantPicture());
    scene.view->picture = scene.picture.get();
    scene.view->quad = quadRect;
    scene.view->atlas.addItem(scene.picture.get());
    return scene;
}

void tst_RhiViewportGpu::waitForFrame(QuadView *view)
{
    QSignalSpy frames(view, &RhiWidget::frameSubmitted);
    view->update();
    QVERIFY(frames.wait(10000));
}

void tst_RhiViewportGpu::verifyQuadPixels(const QImage &frame)
{
    QCOMPARE(frame.size(), QSize(128, 64));
    const auto at = [&frame](int x, int y) { return frame.pixelColor(x, y).rgba(); };
    // Quadrant centres, the quad's corner pixels, and the cleared background.
    QCOMPARE(at(36, 18), QColor(Qt::red).rgba());
    QCOMPARE(at(68, 18), QColor(Qt::green).rgba());
    QCOMPARE(at(36, 34), QColor(Qt::blue).rgba());
    QCOMPARE(at(68, 34), QColor(Qt::white).rgba());
    QCOMPARE(at(20, 10), QColor(Qt::red).rgba());
    QCOMPARE(at(83, 10), QColor(Qt::green).rgba());
    QCOMPARE(at(20, 41), QColor(Qt::blue).rgba());
    QCOMPARE(at(83, 41), QColor(Qt::white).rgba());
    QCOMPARE(at(5, 5), QColor(Qt::black).rgba());
    QCOMPARE(at(19, 10), QColor(Qt::black).rgba());
    QCOMPARE(at(20, 42), QColor(Qt::black).rgba());
    QCOMPARE(at(120, 60), QColor(Qt::black).rgba());
}

void tst_RhiViewportGpu::drawsAtlasQuad_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<QString>("name");
    QTest::newRow("vulkan") << QByteArray("vulkan") << QStringLiteral("Vulkan");
    QTest::newRow("opengl") << QByteArray("opengl") << QStringLiteral("OpenGL");
}

void tst_RhiViewportGpu::drawsAtlasQuad()
{
    QFETCH(QByteArray, api);
    QFETCH(QString, name);
    Scene scene = makeScene(api);
    scene.window->show();
    waitForFrame(scene.view);
    QCOMPARE(scene.view->apiName(), name);
    QCOMPARE(scene.view->sampleCount(), 4);
    QVERIFY(!scene.view->gpuName().isEmpty());
    QVERIFY(scene.view->atlas.entries.contains(scene.picture.get()));
    // A software Vulkan device takes pages written directly in this
    // process's memory; the pixels below check them against the same frame
    // drawn from an uploaded page on OpenGL.
    const bool softwareVulkan = name == QLatin1String("Vulkan")
                                && scene.view->rhi()->driverInfo().deviceType == QRhiDriverInfo::CpuDevice;
    QCOMPARE(!scene.view->atlas.pages.empty() && scene.view->atlas.pages.front().pixels != nullptr, softwareVulkan);
    verifyQuadPixels(scene.view->grab());

    // Every pipeline of the view builds on this device: its shaders compile and
    // match the vertex inputs and bindings they are given.
    QuadView *view = scene.view;
    for (QRhiGraphicsPipeline *pipeline : {view->imagePipeline, view->premulPipeline, view->groupPipeline,
                                           view->pulsePipeline, view->gradientPipeline, view->gridPipeline}) {
        QVERIFY(pipeline);
        QVERIFY(pipeline->create());
    }
}

void tst_RhiViewportGpu::grabKeepsItsPixels_data()
{
    drawsAtlasQuad_data();
}

// A grabbed frame is the caller's own: the frames drawn after it (which may
// reuse the memory the view reads its frames into) leave it as it was.
void tst_RhiViewportGpu::grabKeepsItsPixels()
{
    QFETCH(QByteArray, api);
    Scene scene = makeScene(api);
    scene.window->show();
    waitForFrame(scene.view);
    const QImage grabbed = scene.view->grab();
    verifyQuadPixels(grabbed);
    scene.view->quad = quadRect.translated(30, 12);
    for (int i = 0; i < 3; ++i)
        waitForFrame(scene.view);
    QCOMPARE(scene.view->grab().pixelColor(36, 18), QColor(Qt::black));
    verifyQuadPixels(grabbed);
}

void tst_RhiViewportGpu::windowShowsTheFrame_data()
{
    drawsAtlasQuad_data();
}

// The window paints each frame as the device drew it, in its own colours,
// whatever order of bytes the view keeps its frames in.
void tst_RhiViewportGpu::windowShowsTheFrame()
{
    QFETCH(QByteArray, api);
    Scene scene = makeScene(api);
    scene.window->show();
    waitForFrame(scene.view);
    verifyQuadPixels(scene.window->grab().toImage());
}

void tst_RhiViewportGpu::colourAndGreyscale_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<float>("alpha");
    QTest::addColumn<float>("greyscale");
    QTest::addColumn<QColor>("red");
    QTest::addColumn<QColor>("white");

    for (const QByteArray &api : {QByteArray("vulkan"), QByteArray("opengl")}) {
        // Straight-alpha blending over the opaque black clear: colour times alpha.
        QTest::addRow("%s plain", api.constData()) << api << 1.f << 0.f << QColor(255, 0, 0) << QColor(255, 255, 255);
        QTest::addRow("%s half opacity", api.constData())
            << api << 0.5f << 0.f << QColor(128, 0, 0) << QColor(128, 128, 128);
        // Grey by luminance (0.299 for pure red), then modulated and blended.
        QTest::addRow("%s greyscale at half opacity", api.constData())
            << api << 0.5f << 1.f << QColor(38, 38, 38) << QColor(128, 128, 128);
    }
}

void tst_RhiViewportGpu::colourAndGreyscale()
{
    QFETCH(QByteArray, api);
    QFETCH(float, alpha);
    QFETCH(float, greyscale);
    QFETCH(QColor, red);
    QFETCH(QColor, white);
    Scene scene = makeScene(api);
    scene.view->colorAndEffect = {1, 1, 1, alpha, greyscale, 0, 0, 0};
    scene.window->show();
    waitForFrame(scene.view);
    const QImage frame = scene.view->grab();
    const auto near = [](const QColor &actual, const QColor &expected) {
        return std::abs(actual.red() - expected.red()) <= 1 && std::abs(actual.green() - expected.green()) <= 1
               && std::abs(actual.blue() - expected.blue()) <= 1 && actual.alpha() == 255;
    };
    QVERIFY2(near(frame.pixelColor(36, 18), red), qPrintable(frame.pixelColor(36, 18).name(QColor::HexArgb)));
    QVERIFY2(near(frame.pixelColor(68, 34), white), qPrintable(frame.pixelColor(68, 34).name(QColor::HexArgb)));
}

void tst_RhiViewportGpu::backEndsAgree()
{
    QImage frames[2];
    const QByteArray apis[2] = {"vulkan", "opengl"};
    for (int i = 0; i < 2; ++i) {
        Scene scene = makeScene(apis[i]);
        scene.window->show();
        waitForFrame(scene.view);
        frames[i] = scene.view->grab().convertToFormat(QImage::Format_RGBA8888);
    }
    QCOMPARE(frames[0].size(), frames[1].size());
    // Same picture, same place, same way up: every pixel agrees closely.
    int worst = 0;
    for (int y = 0; y < frames[0].height(); ++y) {
        for (int x = 0; x < frames[0].width(); ++x) {
            const QColor a = frames[0].pixelColor(x, y);
            const QColor b = frames[1].pixelColor(x, y);
            worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                              std::abs(a.blue() - b.blue()), std::abs(a.alpha() - b.alpha())});
        }
    }
    QVERIFY2(worst <= 2, qPrintable(QStringLiteral("largest channel difference %1").arg(worst)));
}

void tst_RhiViewportGpu::releaseAndReinitialise_data()
{
    drawsAtlasQuad_data();
}

void tst_RhiViewportGpu::releaseAndReinitialise()
{
    QFETCH(QByteArray, api);
    MessageRecorder recorder;
    {
        auto otherWindow = std::make_unique<QWidget>();
        otherWindow->resize(128, 64);
        Scene scene = makeScene(api);
        scene.window->show();
        waitForFrame(scene.view);
        verifyQuadPixels(scene.view->grab());

        for (int round = 0; round < 3; ++round) {
            QWidget *target = round % 2 == 0 ? otherWindow.get() : scene.window.get();
            scene.view->setParent(target);
            scene.view->setGeometry(0, 0, 128, 64);
            scene.view->show();
            target->show();
            // The move released the device's objects; the picture is added
            // again, as the canvas does, and drawn from a new page.
            scene.view->atlas.addItem(scene.picture.get());
            waitForFrame(scene.view);
            QVERIFY(scene.view->initialized);
            verifyQuadPixels(scene.view->grab());
        }
        scene.view->setParent(nullptr);
        delete scene.view;
    }
    QVERIFY2(!recorder.saw(leakPattern), qPrintable(g_messages.join(QLatin1Char('\n'))));
}

// The leak check above would notice: a resource left alive is reported when
// the device goes away.
void tst_RhiViewportGpu::emptiedPageGoes_data()
{
    drawsAtlasQuad_data();
}

// A page emptied by the last picture leaving is dropped while a frame is
// recorded; its memory goes once the device is done with it, and the view
// goes on drawing and leaves nothing behind.
void tst_RhiViewportGpu::emptiedPageGoes()
{
    QFETCH(QByteArray, api);
    MessageRecorder recorder;
    {
        Scene scene = makeScene(api);
        scene.window->show();
        waitForFrame(scene.view);
        QCOMPARE(scene.view->atlas.pages.size(), size_t(1));
        scene.view->atlas.removeItem(scene.picture.get());
        for (int i = 0; i < 2; ++i)
            waitForFrame(scene.view);
        QVERIFY(scene.view->atlas.pages.empty());
        QCOMPARE(scene.view->grab().pixelColor(36, 18), QColor(Qt::black));
        // Placed again, the picture gets a page of its own.
        scene.view->atlas.addItem(scene.picture.get());
        waitForFrame(scene.view);
        verifyQuadPixels(scene.view->grab());
        scene.view->setParent(nullptr);
        delete scene.view;
    }
    QVERIFY2(!recorder.saw(leakPattern), qPrintable(g_messages.join(QLatin1Char('\n'))));
}

void tst_RhiViewportGpu::leakCheckSeesALeak_data()
{
    drawsAtlasQuad_data();
}

void tst_RhiViewportGpu::leakCheckSeesALeak()
{
    QFETCH(QByteArray, api);
    MessageRecorder recorder;
    {
        Scene scene = makeScene(api);
        scene.window->show();
        waitForFrame(scene.view);
        // A texture owns a native object on every back end (OpenGL keeps
        // uniform buffers in plain memory, so they would not be reported).
        [[maybe_unused]] IntendedLeak intended;
        QRhiTexture *leaked = scene.view->rhi()->newTexture(QRhiTexture::RGBA8, QSize(16, 16));
        QVERIFY(leaked->create());
    }
    QVERIFY(recorder.saw(leakPattern));
}

TAVOLIX_TEST_MAIN(tst_RhiViewportGpu)
#include "tst_rhiviewportgpu.moc"
