// The GPU view's set-up on the offscreen platform: back-end choice, the
// objects made once per device, their release, the statistics and the atlas
// work it does per frame. Drawing itself needs a real device (see the GPU test).
#include "common/testmain.h"

#include <QSignalSpy>

#include "quadview.h"

#include <QFile>
#include <QThread>
#include <algorithm>

#include <memory>

namespace {

QStringList g_messages;
QtMessageHandler g_previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    g_messages.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

bool logged(const QString &text)
{
    return std::any_of(g_messages.cbegin(), g_messages.cend(),
                       [&text](const QString &message) { return message.contains(text); });
}

} // namespace

class tst_RhiViewport : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void apiFromEnvironment_data();
    void apiFromEnvironment();
    void tilePoolThreads_data();
    void tilePoolThreads();
    void shaderPackages_data();
    void shaderPackages();
    void beforeFirstFrame();
    void createsOnNull();
    void initializeTwiceCreatesNothing();
    void paintsWithoutARequestReuseTheLastFrame();
    void releaseAndReinitialise();
    void textureMemoryStats();
    void atlasWorkAndFirstReadyFrame_data();
    void atlasWorkAndFirstReadyFrame();
    void fallsBackWhenBackEndIsMissing();

private:
    std::unique_ptr<QuadView> showView();

    QByteArray m_savedApi;
};

void tst_RhiViewport::init()
{
    m_savedApi = qgetenv("TAVOLIX_RHI_API");
    qputenv("TAVOLIX_RHI_API", "null");
}

void tst_RhiViewport::cleanup()
{
    qputenv("TAVOLIX_RHI_API", m_savedApi);
}

std::unique_ptr<QuadView> tst_RhiViewport::showView()
{
    auto view = std::make_unique<QuadView>();
    view->resize(64, 48);
    QSignalSpy frames(view.get(), &RhiWidget::frameSubmitted);
    view->show();
    [&] { QVERIFY(frames.wait(5000) || frames.count() > 0); }();
    return view;
}

void tst_RhiViewport::apiFromEnvironment_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<int>("api");

    const int vulkan = int(RhiWidget::Api::Vulkan);
    QTest::newRow("opengl") << QByteArray("opengl") << int(RhiWidget::Api::OpenGL);
    QTest::newRow("capitals") << QByteArray("OpenGL") << int(RhiWidget::Api::OpenGL);
    QTest::newRow("null") << QByteArray("null") << int(RhiWidget::Api::Null);
    QTest::newRow("vulkan") << QByteArray("vulkan") << vulkan;
    QTest::newRow("empty") << QByteArray("") << vulkan;
    QTest::newRow("abbreviation") << QByteArray("gl") << vulkan;
    QTest::newRow("other platform's back end") << QByteArray("d3d12") << vulkan;
    QTest::newRow("padded") << QByteArray(" opengl") << vulkan;
}

void tst_RhiViewport::apiFromEnvironment()
{
    QFETCH(QByteArray, value);
    QFETCH(int, api);
    qputenv("TAVOLIX_RHI_API", value);
    QuadView view;
    QCOMPARE(int(view.api()), api);
    QCOMPARE(view.sampleCount(), 4);
    QVERIFY(view.testAttribute(Qt::WA_TransparentForMouseEvents));
}

void tst_RhiViewport::tilePoolThreads_data()
{
    QTest::addColumn<int>("ideal");
    QTest::addColumn<int>("threads");
    QTest::newRow("16") << 16 << 2;
    QTest::newRow("12") << 12 << 2;
    QTest::newRow("11") << 11 << 2;
    QTest::newRow("8") << 8 << 2;
    QTest::newRow("7") << 7 << 1;
    QTest::newRow("3") << 3 << 1;
    QTest::newRow("1") << 1 << 1;
}

void tst_RhiViewport::tilePoolThreads()
{
    QFETCH(int, ideal);
    QFETCH(int, threads);
    QCOMPARE(RhiViewport::tilePoolThreadCount(ideal), threads);
    QuadView view;
    QCOMPARE(view.tilePool.maxThreadCount(), RhiViewport::tilePoolThreadCount(QThread::idealThreadCount()));
}

void tst_RhiViewport::shaderPackages_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("stage");
    const int vertex = int(QShader::VertexStage);
    const int fragment = int(QShader::FragmentStage);
    QTest::newRow("atlas.vert") << "atlas.vert" << vertex;
    QTest::newRow("atlas.frag") << "atlas.frag" << fragment;
    QTest::newRow("grid.vert") << "grid.vert" << vertex;
    QTest::newRow("gradient.vert") << "gradient.vert" << vertex;
    QTest::newRow("gradient.frag") << "gradient.frag" << fragment;
    QTest::newRow("group.vert") << "group.vert" << vertex;
    QTest::newRow("group.frag") << "group.frag" << fragment;
    QTest::newRow("spawnpulse.vert") << "spawnpulse.vert" << vertex;
    QTest::newRow("spawnpulse.frag") << "spawnpulse.frag" << fragment;
}

// Every package is in the resources and carries a variant for each back end
// the view can choose.
void tst_RhiViewport::shaderPackages()
{
    QFETCH(QString, name);
    QFETCH(int, stage);
    QFile file(QStringLiteral(":/shaders/src/shaders/%1.qsb").arg(name));
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
    const QShader shader = QShader::fromSerialized(file.readAll());
    QVERIFY(shader.isValid());
    QCOMPARE(int(shader.stage()), stage);
    QVERIFY(!shader.shader({QShader::SpirvShader, QShaderVersion(100)}).shader().isEmpty());
    QVERIFY(!shader.shader({QShader::GlslShader, QShaderVersion(100, QShaderVersion::GlslEs)}).shader().isEmpty());
    QVERIFY(!shader.shader({QShader::GlslShader, QShaderVersion(120)}).shader().isEmpty());
    QVERIFY(!shader.shader({QShader::GlslShader, QShaderVersion(150)}).shader().isEmpty());

    // One uniform block "buf" at binding 0 whose first member is the projection.
    const QShaderDescription desc = shader.description();
    QCOMPARE(desc.uniformBlocks().size(), 1);
    const QShaderDescription::UniformBlock block = desc.uniformBlocks().constFirst();
    QCOMPARE(block.blockName, QByteArray("buf"));
    QCOMPARE(block.binding, 0);
    QCOMPARE(block.members.constFirst().name, QByteArray("uProjection"));
    const int expectedSize = name.startsWith(QLatin1String("group")) ? 128 : 96;
    QCOMPARE(block.size, expectedSize);
}

void tst_RhiViewport::beforeFirstFrame()
{
    QuadView view;
    QCOMPARE(view.apiName(), QStringLiteral("N/A"));
    QCOMPARE(view.gpuName(), QStringLiteral("Unknown"));
    QCOMPARE(view.gpuMemStats().maxTextureSize, 0);
    QVERIFY(!view.initialized);
    QVERIFY(!view.hasPendingAtlasWork());
}

void tst_RhiViewport::createsOnNull()
{
    std::unique_ptr<QuadView> view = showView();
    QVERIFY(view);
    QCOMPARE(view->apiName(), QStringLiteral("Null"));
    QVERIFY(view->initialized);
    QCOMPARE(view->sampleCount(), 4);
    QCOMPARE(view->uniformStride, view->rhi()->ubufAligned(96));
    QCOMPARE(view->groupUniformStride, view->rhi()->ubufAligned(128));
    QCOMPARE(view->pulseUniformStride, view->rhi()->ubufAligned(96));
    QCOMPARE(view->gridDotVertexCount, 36);
    QVERIFY(view->imagePipeline && view->premulPipeline && view->groupPipeline && view->pulsePipeline
            && view->gradientPipeline && view->gridPipeline);
    QVERIFY(view->sampler && view->vertexBuffer && view->uniformBuffer && view->whiteTexture && view->defaultBindings);
    QCOMPARE(view->uniformBuffer->size(), quint32(10 * view->uniformStride));
    QCOMPARE(view->vertexBuffer->size(), quint32(65536));
    QCOMPARE(view->gpuMemStats().maxTextureSize, view->rhi()->resourceLimit(QRhi::TextureSizeMax));

    // The widget's own frame: the read-back image has the widget's size.
    const QImage frame = view->grab();
    QCOMPARE(frame.size(), QSize(64, 48) * view->devicePixelRatioF());
}

void tst_RhiViewport::initializeTwiceCreatesNothing()
{
    std::unique_ptr<QuadView> view = showView();
    QVERIFY(view);
    QRhiGraphicsPipeline *pipeline = view->imagePipeline;
    QRhiBuffer *uniforms = view->uniformBuffer;
    const int frames = view->framesDrawn;

    // A resize makes the widget initialise again with its new render target.
    view->resize(100, 70);
    QTRY_VERIFY(view->framesDrawn > frames);
    QCOMPARE(view->grab().size(), QSize(100, 70) * view->devicePixelRatioF());
    QCOMPARE(view->imagePipeline, pipeline);
    QCOMPARE(view->uniformBuffer, uniforms);
}

void tst_RhiViewport::paintsWithoutARequestReuseTheLastFrame()
{
    std::unique_ptr<QuadView> view = showView();
    QVERIFY(view);
    QTest::qWait(50);
    QSignalSpy frames(view.get(), &RhiWidget::frameSubmitted);

    // A translucent widget above the view repaints what lies beneath it; that
    // must show the last frame again, not render a new one.
    QWidget *base = view.get();
    base->QWidget::repaint();
    QCOMPARE(frames.count(), 0);

    view->repaint();
    QCOMPARE(frames.count(), 1);
    view->update();
    QTRY_COMPARE(frames.count(), 2);

    // Requests within one pass of the event loop give one frame; a frame
    // drawn at once takes the requests made before it along.
    frames.clear();
    view->update();
    view->update();
    view->update();
    QVERIFY(frames.wait(1000));
    QVERIFY(!frames.wait(100));
    QCOMPARE(frames.count(), 1);
    frames.clear();
    view->update();
    view->repaint();
    QCOMPARE(frames.count(), 1);
    QVERIFY(!frames.wait(100));
}

void tst_RhiViewport::releaseAndReinitialise()
{
    // Declared first so it outlives the view that is moved into it.
    QWidget otherWindow;
    otherWindow.resize(64, 48);
    std::unique_ptr<QuadView> view = showView();
    QVERIFY(view);
    QImage image(200, 100, QImage::Format_RGBA8888);
    image.fill(Qt::red);
    MovableImageItem item(image);
    view->atlas.addItem(&item);
    view->atlasRebuildPending = true;
    view->update();
    QTRY_VERIFY(view->atlas.entries.contains(&item));
    view->gridDotSize = 3.f;

    // Moving the view into another window releases its GPU objects...
    view->setParent(&otherWindow);
    view->show();
    QSignalSpy frames(view.get(), &RhiWidget::frameSubmitted);
    otherWindow.show();
    QVERIFY(frames.wait(5000));
    // ...and the next frame creates them anew.
    QVERIFY(view->initialized);
    QVERIFY(view->imagePipeline && view->defaultBindings && view->whiteTexture);
    QCOMPARE(view->gridDotSize, 0.f);
    // Pages went with the device, but the pictures that had a place are
    // queued again and placed by the following frames.
    QTRY_VERIFY(view->atlas.entries.contains(&item));
    QCOMPARE(view->atlas.pages.size(), size_t(1));
    QVERIFY(view->atlas.pending.empty());
    QCOMPARE(view->atlas.pages.front().liveCount, 1);
}

void tst_RhiViewport::textureMemoryStats()
{
    std::unique_ptr<QuadView> view = showView();
    QVERIFY(view);
    QRhi *rhi = view->rhi();
    QImage image(10, 10, QImage::Format_RGBA8888);
    MovableImageItem a(image);
    MovableImageItem b(image);

    RhiViewport::ItemTexEntry plain;
    plain.texture = rhi->newTexture(QRhiTexture::RGBA8, QSize(1000, 500));
    QVERIFY(plain.texture->create());
    view->itemTextures.insert(&a, plain);
    view->itemTextures.insert(&b, RhiViewport::ItemTexEntry()); // no texture: not counted

    RhiViewport::TiledItemEntry tiled;
    RhiViewport::ItemTile tile;
    tile.texture = rhi->newTexture(QRhiTexture::RGBA8, QSize(4096, 4096), 1, QRhiTexture::MipMapped);
    QVERIFY(tile.texture->create());
    tiled.tiles.push_back(tile);
    tiled.tiles.push_back(RhiViewport::ItemTile());
    view->tiledItems.insert(&a, tiled);

    const RhiViewport::TextureMemStats stats = view->textureMemStats();
    QCOMPARE(stats.itemTexBytes, qint64(2000000));
    QCOMPARE(stats.itemTexCount, 1);
    QCOMPARE(stats.tileBytes, qint64(89478485));
    QCOMPARE(stats.tileCount, 1);
    // The view deletes these textures when it releases its resources.
}

void tst_RhiViewport::atlasWorkAndFirstReadyFrame_data()
{
    QTest::addColumn<int>("budgetMs");
    QTest::addColumn<int>("frames");
    // More pictures than one rebuild places: within the frame's time for
    // them, the rebuilds before one frame place them all, so a load queueing
    // pictures by the hundred does not pay a frame of the whole board for
    // every rebuild.
    // (A budget far beyond what they take, so a machine busy enough to
    // leave this test waiting for seconds, or a sanitizer build, places them
    // in one frame too.)
    QTest::newRow("within the frame's time") << 60000 << 1;
    // Without time for a second rebuild, one runs per frame and the view
    // asks for the next frame itself.
    QTest::newRow("one rebuild a frame") << 0 << 2;
}

void tst_RhiViewport::atlasWorkAndFirstReadyFrame()
{
    QFETCH(int, budgetMs);
    QFETCH(int, frames);
    std::unique_ptr<QuadView> view = showView();
    QVERIFY(view);
    view->atlasFrameBudgetMs = budgetMs;
    QImage image(80, 80, QImage::Format_RGBA8888);
    image.fill(Qt::blue);
    std::vector<std::unique_ptr<MovableImageItem>> items;
    const int count = RhiRenderer::maxItemsPerRebuild + 44;
    for (int i = 0; i < count; ++i) {
        items.push_back(std::make_unique<MovableImageItem>(image));
        view->atlas.addItem(items.back().get());
    }
    view->atlasRebuildPending = true;
    QVERIFY(view->hasPendingAtlasWork());

    QSignalSpy ready(view.get(), &RhiViewport::firstReadyFrameRendered);
    QSignalSpy rendered(view.get(), &RhiViewport::frameRendered);
    view->armFirstReadySignal();
    view->update();
    QVERIFY(ready.wait(5000));
    QCOMPARE(ready.count(), 1);
    QCOMPARE(rendered.count(), frames);
    QCOMPARE(rendered.constLast().at(0).toBool(), false);
    QVERIFY(!view->hasPendingAtlasWork());
    QCOMPARE(view->atlas.entries.size(), count);
    // The rest filled the free space of the first page.
    QCOMPARE(view->gpuMemStats().pageCount, 1);

    // Disarmed once emitted.
    view->update();
    QVERIFY(rendered.wait(5000));
    QCOMPARE(ready.count(), 1);

    // A removal that empties a page is compacted by the next frame.
    for (const std::unique_ptr<MovableImageItem> &item : items)
        view->atlas.removeItem(item.get());
    QVERIFY(view->hasPendingAtlasWork());
    view->update();
    QTRY_VERIFY(!view->hasPendingAtlasWork());
    QCOMPARE(view->gpuMemStats().pageCount, 0);
}

void tst_RhiViewport::fallsBackWhenBackEndIsMissing()
{
    // The offscreen platform offers no Vulkan, so asking for it must still
    // give a working view on the next back end that can be created.
    qputenv("TAVOLIX_RHI_API", "vulkan");
    g_messages.clear();
    g_previousHandler = qInstallMessageHandler(recordMessage);
    std::unique_ptr<QuadView> view = showView();
    qInstallMessageHandler(g_previousHandler);
    QVERIFY(view);
    QVERIFY(view->initialized);
    const QString api = view->apiName();
    QVERIFY2(api == QLatin1String("OpenGL") || api == QLatin1String("Null") || api == QLatin1String("Vulkan"),
             qPrintable(api));
    if (api != QLatin1String("Vulkan")) {
        QVERIFY(logged(QStringLiteral("The Vulkan graphics back end could not be created; falling back to OpenGL.")));
    }
    if (api == QLatin1String("Null")) {
        QVERIFY(logged(QStringLiteral("The OpenGL graphics back end could not be created; falling back to Null.")));
    }
}

TAVOLIX_TEST_MAIN(tst_RhiViewport)
#include "tst_rhiviewport.moc"
