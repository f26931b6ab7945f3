/*
 * Freezes the screens, or one widget, into pictures and lets the user pick a pixel from them.
 * EyedropperSampler takes the pictures, has ScreenGrabs lay them out in overlay coordinates and
 * opens a SamplerOverlay, which reads colours from the frozen pictures and feeds the loupe. The
 * overlay only reports a pick or a cancel; the sampler then tears it down and emits its own
 * signal. While the overlay is up it holds the mouse, the keyboard and an override cursor, all of
 * which teardown has to give back.
 */
#include "annotate/eyedroppersampler.h"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QSvgRenderer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

// Odd, so that the pixel under the pointer has a middle cell, with 5 cells on either side.
constexpr int kLoupeCells = 11;

// Built at the first call and then kept, because a QPixmap needs the running application. The hot
// spot (6, 26) lies near the lower left corner of the 32-px picture.
const QCursor &samplerCursor()
{
    static const QCursor cursor = [] {
        QPixmap pixmap(32, 32);
        pixmap.fill(Qt::transparent);
        QSvgRenderer renderer(QStringLiteral(":/icons/phosphor/eyedropper-fill.svg"));
        QPainter p(&pixmap);
        if (renderer.isValid())
            renderer.render(&p, QRectF(0, 0, 32, 32));
        // White, keeping the icon's shape.
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(pixmap.rect(), Qt::white);
        p.end();
        pixmap.setDevicePixelRatio(1.0);
        return QCursor(pixmap, 6, 26);
    }();
    return cursor;
}

QList<ScreenShot> grabRealScreens()
{
    QList<ScreenShot> shots;
    for (QScreen *screen : QGuiApplication::screens())
        shots.append({screen->geometry(), screen->devicePixelRatio(), screen->grabWindow(0).toImage()});
    return shots;
}

QRect realVirtualDesktop()
{
    QScreen *primary = QGuiApplication::primaryScreen();
    return primary ? primary->virtualGeometry() : QRect(0, 0, 0, 0);
}

} // namespace

// A picture matches its screen when both sides are within 2 pixels of the logical size times the
// ratio, which leaves room for rounding: 1280 x 720 at 1.5 expects 1920 x 1080, and 1919 x 1080
// still passes. Null pictures are left out, so the result can be empty.
QList<ScreenGrab> ScreenGrabs::arrange(const QList<ScreenShot> &shots, const QRect &desktop)
{
    QList<ScreenGrab> grabs;
    for (const ScreenShot &shot : shots) {
        if (shot.image.isNull())
            continue;
        const double d = shot.ratio;
        const bool matches = std::abs(shot.image.width() - std::lround(shot.geometry.width() * d)) <= 2
            && std::abs(shot.image.height() - std::lround(shot.geometry.height() * d)) <= 2;
        if (matches) {
            // Moves the desktop's corner to (0, 0), the overlay's own origin: with a desktop
            // starting at x -1920, the screen at -1920 lands at 0.
            grabs.append({shot.geometry.translated(-desktop.topLeft()), shot.image, d});
            continue;
        }
        // Some platforms hand back the whole desktop for any screen.
        const double ratio = desktop.width() > 0 ? double(shot.image.width()) / desktop.width() : 1.0;
        // The assignment drops the grabs gathered so far. The ratio comes from the widths, so a
        // picture 3840 wide over a desktop 1920 wide gives 2.0.
        grabs = {{QRect(0, 0, desktop.width(), desktop.height()), shot.image, ratio}};
        break;
    }
    return grabs;
}

int ScreenGrabs::indexAt(const QList<ScreenGrab> &grabs, QPoint pos)
{
    for (int i = 0; i < grabs.size(); ++i) {
        if (grabs.at(i).rect.contains(pos))
            return i;
    }
    return grabs.isEmpty() ? -1 : 0;
}

// Example: in a grab at x 1920 with ratio 1.5, position 1923 is 3 logical pixels in, 4.5 device
// pixels, so column 4. An empty picture gives (0, 0), which is no valid pixel; callers check for a
// null image first.
QPoint ScreenGrabs::pixelOf(const ScreenGrab &grab, QPoint pos)
{
    const double x = std::trunc((pos.x() - grab.rect.x()) * grab.ratio);
    const double y = std::trunc((pos.y() - grab.rect.y()) * grab.ratio);
    const int maxX = std::max(0, grab.image.width() - 1);
    const int maxY = std::max(0, grab.image.height() - 1);
    return {int(std::clamp(x, 0.0, double(maxX))), int(std::clamp(y, 0.0, double(maxY)))};
}

QColor ScreenGrabs::colorAt(const QList<ScreenGrab> &grabs, QPoint pos)
{
    const int index = indexAt(grabs, pos);
    if (index < 0 || grabs.at(index).image.isNull())
        return Qt::black;
    const ScreenGrab &grab = grabs.at(index);
    return grab.image.pixelColor(pixelOf(grab, pos));
}

LoupeWidget::LoupeWidget(QWidget *parent)
    : QWidget(parent)
{
}

void LoupeWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0x1F, 0x21, 0x25));
    if (!pixels.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        // 11 cells of 12 px each fill the 132 px inside the border; without smoothing they stay
        // hard-edged squares. The grid lines below start at 13 = 1 + 12 and follow the same step.
        p.drawImage(QRect(1, 1, 132, 132), pixels);
    }
    p.setPen(QColor(0, 0, 0, 60));
    for (int k = 13; k <= 121; k += 12) {
        p.drawLine(k, 1, k, 132);
        p.drawLine(1, k, 132, k);
    }
    p.setPen(QPen(QColor(0, 0, 0, 200), 1));
    // The middle cell starts at 1 + 5 * 12 = 61 and ends at 72. The dark frame runs along its
    // inside and the white one just around it, so one of them shows on any colour.
    p.drawRect(61, 61, 11, 11);
    p.setPen(QPen(Qt::white, 1));
    p.drawRect(60, 60, 13, 13);
    p.fillRect(QRect(QPoint(1, 133), QPoint(width() - 2, 154)), QColor(0x1F, 0x21, 0x25));
    p.fillRect(QRect(QPoint(6, 138), QPoint(17, 149)), color);
    p.setPen(QPen(QColor(0x3C, 0x3C, 0x3C), 1));
    p.drawRect(6, 138, 11, 11);
    p.setPen(QColor(0xDC, 0xDC, 0xDC));
    p.drawText(QRect(QPoint(25, 133), QPoint(width() - 5, 154)), Qt::AlignLeft | Qt::AlignVCenter,
               color.name(QColor::HexRgb).toUpper());
    p.setPen(QPen(QColor(0x3C, 0x3C, 0x3C), 1));
    p.drawRect(0, 0, width() - 1, height() - 1);
}

SamplerOverlay::SamplerOverlay(const QList<ScreenGrab> &frozenGrabs, QWidget *parent)
    : QWidget(parent)
    , grabs(frozenGrabs)
{
    loupe = new LoupeWidget(this);
    loupe->setFixedSize(134, 156);
    // Lets the mouse through to the overlay when the pointer runs into the loupe.
    loupe->setAttribute(Qt::WA_TransparentForMouseEvents);
    loupe->hide();
    // Without tracking, move events would arrive only while a button is held and the loupe would
    // stand still.
    setAttribute(Qt::WA_MouseTracking);
    setFocusPolicy(Qt::StrongFocus);
}

void SamplerOverlay::updateLoupe(const QPoint &pos)
{
    QImage cells(kLoupeCells, kLoupeCells, QImage::Format_RGB32);
    cells.fill(Qt::black);
    QColor color = Qt::black;
    const int index = ScreenGrabs::indexAt(grabs, pos);
    if (index >= 0 && !grabs.at(index).image.isNull()) {
        const ScreenGrab &grab = grabs.at(index);
        const QPoint centre = ScreenGrabs::pixelOf(grab, pos);
        const int maxX = grab.image.width() - 1;
        const int maxY = grab.image.height() - 1;
        for (int j = 0; j < kLoupeCells; ++j) {
            for (int i = 0; i < kLoupeCells; ++i) {
                // The edge pixels repeat at the border of a screen.
                const int x = std::clamp(centre.x() + i - kLoupeCells / 2, 0, maxX);
                // With the pointer on column or row 0, cells 0 to 5 repeat it and cell 6 shows the
                // next one.
                const int y = std::clamp(centre.y() + j - kLoupeCells / 2, 0, maxY);
                cells.setPixel(i, j, grab.image.pixel(x, y));
            }
        }
        color = grab.image.pixelColor(centre);
    }
    loupe->pixels = cells;
    loupe->color = color;
    loupe->update();
    // The loupe goes below and right of the pointer and changes sides where it would not fit: in
    // an overlay 1920 wide, x 1800 would end at 1958, so it moves to 1800 - 134 - 24 = 1642.
    int x = pos.x() + 24;
    if (x + loupe->width() > width())
        x = pos.x() - loupe->width() - 24;
    int y = pos.y() + 24;
    if (y + loupe->height() > height())
        y = pos.y() - loupe->height() - 24;
    loupe->move(x, y);
    if (!loupe->isVisible())
        loupe->show();
}

void SamplerOverlay::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        emit cancelRequested();
        return;
    }
    // Read from the frozen picture, so neither the loupe nor the cursor can get into the colour.
    emit sampledColor(ScreenGrabs::colorAt(grabs, event->position().toPoint()));
}

void SamplerOverlay::mouseMoveEvent(QMouseEvent *event)
{
    updateLoupe(event->position().toPoint());
}

void SamplerOverlay::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        emit cancelRequested();
}

void SamplerOverlay::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // Black stays visible where no screen covers the desktop's bounding rectangle.
    p.fillRect(rect(), Qt::black);
    for (const ScreenGrab &grab : grabs)
        p.drawImage(QRectF(grab.rect), grab.image, QRectF(grab.image.rect()));
}

EyedropperSampler::EyedropperSampler(QWidget *widget, QObject *parent)
    : QObject(parent)
    , grabScreens(grabRealScreens)
    , virtualDesktop(realVirtualDesktop)
    , sampleWidget(widget)
{
}

// A full-screen overlay has no parent to delete it, and the grabs and the cursor would outlive the
// sampler.
EyedropperSampler::~EyedropperSampler()
{
    teardown();
}

bool EyedropperSampler::screenSamplingAvailable()
{
    return QGuiApplication::platformName() != QLatin1String("wayland");
}

void EyedropperSampler::start()
{
    QTimer::singleShot(80, this, &EyedropperSampler::beginCapture);
}

void EyedropperSampler::beginCapture()
{
    // One capture at a time: when start is called twice, the second timer finds the overlay and
    // does nothing.
    if (overlay)
        return;
    QList<ScreenGrab> grabs;
    QWidget *overlayParent = nullptr;
    QRect geometry;
    if (screenSamplingAvailable()) {
        geometry = virtualDesktop();
        // The same rectangle places the pictures and the overlay, so overlay positions match
        // picture positions.
        grabs = ScreenGrabs::arrange(grabScreens(), geometry);
    } else if (sampleWidget) {
        // Only our own content can be read here: the widget under the overlay.
        grabs = {{QRect(0, 0, sampleWidget->width(), sampleWidget->height()), sampleWidget->grab().toImage(),
                  sampleWidget->devicePixelRatioF()}};
        overlayParent = sampleWidget->window();
        // The overlay becomes a child of the window and covers just the widget, so its (0, 0) is
        // the widget's, as in the grab above.
        geometry = QRect(sampleWidget->mapTo(overlayParent, QPoint(0, 0)), sampleWidget->size());
    }
    if (grabs.isEmpty() || grabs.first().image.isNull()) {
        emit cancelled();
        return;
    }

    overlay = new SamplerOverlay(grabs, overlayParent);
    if (!overlayParent) {
        overlay->setWindowFlags(Qt::Tool | Qt::X11BypassWindowManagerHint | Qt::FramelessWindowHint
                                | Qt::WindowStaysOnTopHint);
    }
    // Teardown comes before the signal, so a receiver finds the cursor and grabs released and can
    // start another capture at once.
    connect(overlay, &SamplerOverlay::sampledColor, this, [this](const QColor &color) {
        teardown();
        emit sampled(color);
    });
    connect(overlay, &SamplerOverlay::cancelRequested, this, [this] {
        teardown();
        emit cancelled();
    });
    overlay->setGeometry(geometry);
    overlay->show();
    overlay->raise();
    if (!overlayParent)
        overlay->activateWindow();
    overlay->setFocus(Qt::OtherFocusReason);
    QGuiApplication::setOverrideCursor(samplerCursor());
    cursorOverridden = true;
    // A widget must be visible to grab the mouse, so this follows show.
    overlay->grabMouse();
    overlay->grabKeyboard();
    // Shows the loupe at once instead of at the first mouse move.
    overlay->updateLoupe(overlay->mapFromGlobal(QCursor::pos()));
}

void EyedropperSampler::teardown()
{
    // Kept apart from the overlay's cleanup: its parent window may already have deleted the
    // overlay, and the cursor must still be restored. The flag pairs one restore with one set, so
    // a repeated call does nothing.
    if (cursorOverridden) {
        QGuiApplication::restoreOverrideCursor();
        cursorOverridden = false;
    }
    if (overlay) {
        overlay->releaseMouse();
        overlay->releaseKeyboard();
        overlay->hide();
        // Deleted later because teardown can run inside a signal that the overlay itself is
        // emitting.
        overlay->deleteLater();
        overlay = nullptr;
    }
}
