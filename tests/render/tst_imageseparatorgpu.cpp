// The GPU labelling of a picture's parts against the processor's, on the
// software renderers (Vulkan and OpenGL) under a virtual X server: the same
// parts in the same order, a two-dimensional dispatch for pictures beyond
// one row of work groups, and the silent fall-back where the GPU cannot help.
#include "common/testmain.h"

#include "canvas/imagecanvas.h"
#include "edit/imageseparator.h"
#include "render/imageseparatorgpu.h"
#include "render/rhiincludes.h"
#include "render/rhiviewport.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QRandomGenerator>

#include <memory>

namespace {

using Parts = std::vector<ImageSeparator::SeparatedImage>;

// Scattered blobs of random sizes, a soft edge included, on transparency.
QImage scattered(QSize size, int blobs, quint32 seed)
{
    // Both sides of the size must exceed 42, the largest blob, or the range for a position would
    // be empty. Alpha runs from 1 to 255, so no blob is fully transparent, while a threshold of 8
    // turns the faintest into background. Blobs may overlap and so join into one part. The same
    // seed gives the same picture, which lets both back ends be tested on equal input.
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QRandomGenerator random(seed);
    QPainter painter(&image);
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < blobs; ++i) {
        const int w = 3 + random.bounded(40);
        const int h = 3 + random.bounded(40);
        const QRect r(random.bounded(size.width() - w), random.bounded(size.height() - h), w, h);
        painter.setBrush(
            QColor(random.bounded(256), random.bounded(256), random.bounded(256), 1 + random.bounded(255)));
        if (i % 3 == 0)
            painter.drawEllipse(r);
        else
            painter.drawRect(r);
    }
    return image;
}

// Square rings two pixels apart: nested parts.
QImage rings(int count)
{
    // This side leaves a 3 × 3 square for the last step. With count 5 the side is 19, and the
    // fills are 19, 15, 11, 7 and 3 wide; the blue ones leave two rings and a centre square, three
    // parts in all.
    const int side = count * 4 - 1;
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // Source mode replaces pixels. With the default mode, painting a transparent colour would
    // change nothing and the blue square would stay solid.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (int i = 0; i < count; ++i)
        painter.fillRect(QRect(i * 2, i * 2, side - i * 4, side - i * 4),
                         i % 2 == 0 ? QColor(Qt::blue) : QColor(Qt::transparent));
    return image;
}

// A one-pixel path winding inwards: one long part.
QImage spiral(int side)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    image.fill(Qt::transparent);
    int left = 0, top = 0, right = side - 1, bottom = side - 1;
    while (left <= right && top <= bottom) {
        for (int x = left; x <= right; ++x)
            image.setPixelColor(x, top, Qt::black);
        for (int y = top; y <= bottom; ++y)
            image.setPixelColor(right, y, Qt::black);
        if (top + 2 <= bottom)
            for (int x = left; x <= right; ++x)
                image.setPixelColor(x, bottom, Qt::black);
        // The column starts two rows below the top, leaving a gap so that the turn does not close
        // into a ring.
        if (left + 2 <= right && top + 4 <= bottom)
            for (int y = top + 2; y <= bottom; ++y)
                image.setPixelColor(left, y, Qt::black);
        left += 2;
        top += 2;
        right -= 2;
        bottom -= 2;
        // Joins this turn to the next one. On a side of 201 the first left column ends at (0, 2)
        // and the next turn starts at (2, 2); the pixel at (1, 2) links them. Without it the turns
        // would be separate parts.
        if (left <= right)
            image.setPixelColor(left - 1, top, Qt::black);
    }
    return image;
}

// Parts are compared by index, so a different order fails too. A wrong count returns before the
// loop, which keeps gpu[i] in range. A failed comparison leaves only this helper: the test is
// marked as failed, but the caller carries on.
void compareParts(const Parts &gpu, const Parts &cpu)
{
    QCOMPARE(int(gpu.size()), int(cpu.size()));
    for (size_t i = 0; i < cpu.size(); ++i) {
        QCOMPARE(gpu[i].offset, cpu[i].offset);
        QCOMPARE(gpu[i].image, cpu[i].image);
    }
}

} // namespace

class tst_ImageSeparatorGpu final : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void iterations_data();
    void iterations();
    void nullBackEndIsUnavailable();
    void gpuPartsEqualProcessorParts_data();
    void gpuPartsEqualProcessorParts();
    void pastOneRowOfWorkGroups_data();
    void pastOneRowOfWorkGroups();
    void processorWhereTheGpuCannotGain_data();
    void processorWhereTheGpuCannotGain();

private:
    QRhi *viewRhi(const QByteArray &api);
    // Keeps the view behind the pointer from viewRhi alive until cleanup or the next viewRhi call.
    std::unique_ptr<ImageCanvas> canvas;
    QByteArray savedApi;
};

void tst_ImageSeparatorGpu::initTestCase()
{
    savedApi = qgetenv("TAVOLIX_RHI_API");
}

void tst_ImageSeparatorGpu::cleanup()
{
    // Runs after each data row, when the test's own ImageSeparatorGpu has already gone out of
    // scope, so the separator never outlives the canvas whose QRhi it was given.
    canvas.reset();
    qputenv("TAVOLIX_RHI_API", savedApi);
}

// The variable is set before the canvas is made, so the new view can pick it up. Returns null if
// the window is not exposed or no QRhi appears in time, which callers must check. The pointer is
// only good while canvas holds this view.
QRhi *tst_ImageSeparatorGpu::viewRhi(const QByteArray &api)
{
    qputenv("TAVOLIX_RHI_API", api);
    canvas = std::make_unique<ImageCanvas>();
    canvas->resize(320, 240);
    canvas->show();
    if (!QTest::qWaitForWindowExposed(canvas.get()))
        return nullptr;
    QElapsedTimer waited;
    waited.start();
    // qWait keeps the event loop running, which the view needs to set itself up. The limit of five
    // seconds stops a missing back end from hanging the test.
    while (!(canvas->rhiViewport() && canvas->rhiViewport()->rhi()) && waited.elapsed() < 5000)
        QTest::qWait(20);
    return canvas->rhiViewport() ? canvas->rhiViewport()->rhi() : nullptr;
}

void tst_ImageSeparatorGpu::iterations_data()
{
    QTest::addColumn<int>("side");
    QTest::addColumn<int>("iterations");
    // The rows fit a base-two logarithm rounded up, with a floor of 4: 4096 is exactly 2 to the
    // power of 12, while 5000 needs 13.
    QTest::newRow("1 px") << 1 << 4;
    QTest::newRow("3 px") << 3 << 4;
    QTest::newRow("5000 px") << 5000 << 13;
    QTest::newRow("4096 px") << 4096 << 12;
}

void tst_ImageSeparatorGpu::iterations()
{
    QFETCH(int, side);
    QFETCH(int, iterations);
    QCOMPARE(ImageSeparatorGpu::iterationsFor(side), iterations);
}

void tst_ImageSeparatorGpu::nullBackEndIsUnavailable()
{
    QRhiNullInitParams params;
    std::unique_ptr<QRhi> rhi(QRhi::create(QRhi::Null, &params));
    QVERIFY(rhi);
    const ImageSeparatorGpu gpu(rhi.get());
    QVERIFY(!gpu.isAvailable());
    QVERIFY(ImageSeparatorGpu::isSoftwareDevice(rhi.get()));
    const QImage image = rings(5);
    // Without compute, separate still has to deliver the processor's parts, and lastRunOnGpu tells
    // that it did so.
    compareParts(gpu.separate(image, 0, 1), ImageSeparator::separate(image, 0, 1));
    QVERIFY(!gpu.lastRunOnGpu());
    // A null QRhi is accepted at construction and simply counts as unavailable.
    QVERIFY(!ImageSeparatorGpu(nullptr).isAvailable());
}

void tst_ImageSeparatorGpu::gpuPartsEqualProcessorParts_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("threshold");
    QTest::addColumn<bool>("mustRunOnGpu");
    for (const QByteArray &api : {QByteArray("vulkan"), QByteArray("opengl")}) {
        QTest::addRow("%s scattered", api.constData()) << api << scattered({700, 500}, 300, 7) << 0 << true;
        QTest::addRow("%s scattered threshold 8", api.constData())
            << api << scattered({300, 900}, 200, 11) << 8 << true;
        QTest::addRow("%s rings", api.constData()) << api << rings(41) << 0 << true;
        // Labels along a long winding path may not settle in the bounded
        // rounds: then the processor answers, with the same parts.
        QTest::addRow("%s spiral", api.constData()) << api << spiral(201) << 0 << false;
    }
}

void tst_ImageSeparatorGpu::gpuPartsEqualProcessorParts()
{
    QFETCH(QByteArray, api);
    QFETCH(QImage, image);
    QFETCH(int, threshold);
    QFETCH(bool, mustRunOnGpu);
    QRhi *rhi = viewRhi(api);
    QVERIFY(rhi);
    ImageSeparatorGpu gpu(rhi);
    // Without this the software renderers would be turned down and the comparison would set the
    // processor against itself.
    gpu.setSoftwareDeviceAllowed(true);
    if (!gpu.isAvailable())
        QSKIP("This back end offers no compute here");
    const Parts cpu = ImageSeparator::separate(image, threshold, 4);
    compareParts(gpu.separate(image, threshold, 4), cpu);
    // For the spiral either path may answer, so only the parts are compared there.
    if (mustRunOnGpu)
        QVERIFY(gpu.lastRunOnGpu());
    // Two empty results would also compare equal, so this makes sure there was something to
    // compare.
    QVERIFY(cpu.size() > 0);
}

void tst_ImageSeparatorGpu::pastOneRowOfWorkGroups_data()
{
    QTest::addColumn<QByteArray>("api");
    QTest::newRow("vulkan") << QByteArray("vulkan");
    QTest::newRow("opengl") << QByteArray("opengl");
}

void tst_ImageSeparatorGpu::pastOneRowOfWorkGroups()
{
    QFETCH(QByteArray, api);
    QRhi *rhi = viewRhi(api);
    QVERIFY(rhi);
    ImageSeparatorGpu gpu(rhi);
    gpu.setSoftwareDeviceAllowed(true);
    if (!gpu.isAvailable())
        QSKIP("This back end offers no compute here");
    // 4,200 × 4,100 pixels need 67,266 groups of 256: more than the 65,535
    // one dimension is sure to take. Blobs near the end check the last rows.
    QImage image(4200, 4100, QImage::Format_RGBA8888);
    // In row order, 65,535 groups of 256 cover 16,776,960 pixels, which ends in row 3994. The
    // green and blue blobs start at rows 4050 and 4090, so both lie beyond that.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.fillRect(10, 10, 30, 30, Qt::red);
    painter.fillRect(4000, 4050, 150, 40, Qt::green);
    painter.fillRect(4190, 4090, 10, 10, Qt::blue);
    // The painter has to finish with the image before its pixels are read.
    painter.end();
    const ImageSeparator::Labelling labelling = gpu.label(image, 0, 4);
    QVERIFY(gpu.lastRunOnGpu());
    QCOMPARE(int(labelling.components.size()), 3);
    // The blue blob starts lowest, so it is expected last. It touches the last column and the last
    // row, so its full size shows that neither was cut off.
    QCOMPARE(labelling.components.back().rect, QRect(4190, 4090, 10, 10));
}

void tst_ImageSeparatorGpu::processorWhereTheGpuCannotGain_data()
{
    pastOneRowOfWorkGroups_data();
}

// A software renderer computes on the processor, several times slower than
// the processor path; a picture without background is one part whatever the
// labelling. Both go to the processor, with its parts.
void tst_ImageSeparatorGpu::processorWhereTheGpuCannotGain()
{
    QFETCH(QByteArray, api);
    QRhi *rhi = viewRhi(api);
    QVERIFY(rhi);
    ImageSeparatorGpu gpu(rhi);
    if (!gpu.isAvailable())
        QSKIP("This back end offers no compute here");
    // The virtual X server's renderers are software ones.
    QVERIFY2(ImageSeparatorGpu::isSoftwareDevice(rhi), rhi->driverInfo().deviceName.constData());
    const QImage sheet = scattered({400, 300}, 60, 5);
    // The sheet has a background and would qualify; only the software device rules it out. The
    // same sheet pays further down, once that is allowed.
    QVERIFY(!gpu.pays(sheet, 0));
    compareParts(gpu.separate(sheet, 0, 4), ImageSeparator::separate(sheet, 0, 4));
    QVERIFY(!gpu.lastRunOnGpu());

    gpu.setSoftwareDeviceAllowed(true);
    QVERIFY(gpu.pays(sheet, 0));
    gpu.label(sheet, 0, 4);
    QVERIFY(gpu.lastRunOnGpu());

    // Opaque, or with nothing at or below the threshold: no background.
    QImage opaque(400, 300, QImage::Format_RGBA8888);
    opaque.fill(QColor(10, 200, 30));
    QImage faint = opaque;
    faint.fill(QColor(10, 200, 30, 9));
    // At threshold 8 the three pictures have no background for different reasons: full alpha,
    // alpha 9 just above the limit, and a format without alpha.
    for (const QImage &picture : {opaque, faint, opaque.convertToFormat(QImage::Format_RGB32)}) {
        QVERIFY(!gpu.pays(picture, 8));
        QCOMPARE(int(gpu.label(picture, 8, 4).components.size()), 1);
        QVERIFY(!gpu.lastRunOnGpu());
    }
    // One pixel with alpha 8 is background at threshold 8 but not at 7. It sits in the last
    // corner, so a scan that stops early would miss it.
    faint.setPixelColor(399, 299, QColor(0, 0, 0, 8));
    QVERIFY(gpu.pays(faint, 8));
    QVERIFY(!gpu.pays(faint, 7));
}

TAVOLIX_TEST_MAIN(tst_ImageSeparatorGpu)
#include "tst_imageseparatorgpu.moc"
