/*
 * Shows a floating capsule bar over the canvas with the eraser's brush size, smoothing and size
 * unit. A change made by the user updates the bar's own picture of it first and then goes out as a
 * signal; the controller is only read, in restoreFrom. The smoothing flag and the size mode are
 * kept here as copies, and the update methods derive the buttons' looks from them, so they must
 * run after each change of a copy. The bar starts hidden, and showBar places it before it appears.
 */
#include "annotate/erasetoolbar.h"

#include "settings/dragspinbox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

namespace {

const char *const kPlainButtonStyle = "QToolButton { background: transparent; border: none; border-radius: 4px; }"
                                      "QToolButton:hover   { background: rgba(255, 255, 255, 30); }"
                                      "QToolButton:pressed { background: rgba(255, 255, 255, 50); }";
const char *const kOnButtonStyle = "QToolButton { background: rgba(0, 120, 215, 180); border: none; border-radius: "
                                   "4px; }QToolButton:hover { background: rgba(0, 120, 215, 220); }";
// The up and down buttons get no size, which leaves the narrow field's whole width to the number
// and its suffix.
const char *const kSpinStyle = "QSpinBox {  background: rgba(255, 255, 255, 20);  color: white;  border: none;  "
                               "border-radius: 4px;  padding: 2px 4px;  font-size: 12px;}QSpinBox::up-button, "
                               "QSpinBox::down-button { width: 0; height: 0; }";

QPixmap blank18()
{
    // A new pixmap's pixels are undefined until filled, so the icons need this clear before they
    // draw.
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

QIcon smoothingIcon()
{
    QPixmap pixmap = blank18();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path(QPointF(2, 9));
    path.cubicTo(QPointF(5.4, 4.5), QPointF(9, 13.5), QPointF(12.6, 9));
    path.cubicTo(QPointF(15.3, 6.3), QPointF(16, 10.35), QPointF(16, 9));
    p.drawPath(path);
    return QIcon(pixmap);
}

// The ring in the middle is common to both icons; a picture frame surrounds it for image pixels, a
// pair of brackets for screen pixels.
QIcon sizeModeIcon(bool imagePixels)
{
    QPixmap pixmap = blank18();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    if (imagePixels) {
        p.drawRect(QRectF(2.5, 4.5, 13, 9));
        p.drawLine(QPointF(3.5, 12.5), QPointF(5.5, 10.5));
    } else {
        p.drawLine(QPointF(2, 4), QPointF(4, 4));
        p.drawLine(QPointF(2, 4), QPointF(2, 14));
        p.drawLine(QPointF(2, 14), QPointF(4, 14));
        p.drawLine(QPointF(16, 4), QPointF(14, 4));
        p.drawLine(QPointF(16, 4), QPointF(16, 14));
        p.drawLine(QPointF(16, 14), QPointF(14, 14));
    }
    p.setPen(QPen(Qt::white, 1.5, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
    p.drawEllipse(QRectF(6, 6, 6, 6));
    return QIcon(pixmap);
}

} // namespace

EraseToolBar::EraseToolBar(QWidget *viewport)
    : QWidget(viewport)
    , canvas(viewport)
{
    // Leaves the corners outside the painted capsule see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    setFixedHeight(50);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(4);

    brushPreview = new QLabel(this);
    brushPreview->setFixedSize(30, 30);
    brushPreview->setAlignment(Qt::AlignCenter);
    row->addWidget(brushPreview);

    sizeSpin = new DragSpinBox(this);
    sizeSpin->setRange(1, 200);
    sizeSpin->setValue(30);
    sizeSpin->setSuffix(tr("px"));
    sizeSpin->setFixedSize(62, 30);
    sizeSpin->setToolTip(tr("Eraser Size"));
    sizeSpin->setStyleSheet(QLatin1String(kSpinStyle));
    row->addWidget(sizeSpin);
    // Connected after the first setValue, so building the bar emits nothing and the preview has to
    // be drawn by hand below. Later every change of value comes through here, whether typed or set
    // by code.
    connect(sizeSpin, &QSpinBox::valueChanged, this, [this](int size) {
        updateBrushPreview(size);
        emit brushSizeChanged(size);
    });

    smoothButton = makeButton(smoothingIcon(), true);
    smoothButton->setToolTip(tr("Stroke Smoothing"));
    smoothButton->setChecked(smoothingEnabled);
    row->addWidget(smoothButton);
    // Clicked, unlike toggled, is not emitted by setChecked, so only a real click reports a
    // change.
    connect(smoothButton, &QToolButton::clicked, this, [this] {
        smoothingEnabled = smoothButton->isChecked();
        updateSmoothButtonStyle();
        emit smoothingChanged(smoothingEnabled);
    });

    sizeModeButton = makeButton(QIcon(), true);
    sizeModeButton->setChecked(true);
    row->addWidget(sizeModeButton);
    connect(sizeModeButton, &QToolButton::clicked, this, [this] {
        sizeMode = sizeModeButton->isChecked() ? EraseController::ImagePixels : EraseController::ScreenPixels;
        updateSizeModeButton();
        emit sizeModeChanged(sizeMode);
    });

    updateBrushPreview(30);
    updateSmoothButtonStyle();
    updateSizeModeButton();
    adjustSize();
    hide();
}

QToolButton *EraseToolBar::makeButton(const QIcon &icon, bool checkable)
{
    auto *button = new QToolButton(this);
    button->setFixedSize(30, 30);
    button->setIcon(icon);
    button->setIconSize(QSize(18, 18));
    button->setCursor(Qt::PointingHandCursor);
    button->setCheckable(checkable);
    // A click on a button leaves the keyboard focus where it was.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QLatin1String(kPlainButtonStyle));
    return button;
}

// Scales 1 to 200 onto at most 26 px in whole numbers: 200 gives 26, 30 gives 3, and all below 16
// would fall under 2 and are held there so the dot stays visible.
int EraseToolBar::previewDiameter(int size)
{
    return std::clamp(size * 26 / 200, 2, 26);
}

void EraseToolBar::updateBrushPreview(int size)
{
    QPixmap pixmap(30, 30);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = previewDiameter(size);
    const int o = (30 - d) / 2;
    p.setBrush(QColor(255, 255, 255, 220));
    p.setPen(QPen(QColor(255, 255, 255, 80), 1));
    p.drawEllipse(QRect(o, o, d, d));
    p.end();
    brushPreview->setPixmap(pixmap);
}

void EraseToolBar::updateSmoothButtonStyle()
{
    smoothButton->setStyleSheet(QLatin1String(smoothingEnabled ? kOnButtonStyle : kPlainButtonStyle));
}

void EraseToolBar::updateSizeModeButton()
{
    const bool image = sizeMode == EraseController::ImagePixels;
    // Needed when the mode comes from restoreFrom rather than a click; after a click it changes
    // nothing.
    sizeModeButton->setChecked(image);
    sizeModeButton->setStyleSheet(QLatin1String(image ? kOnButtonStyle : kPlainButtonStyle));
    sizeModeButton->setIcon(sizeModeIcon(image));
    sizeModeButton->setToolTip(image ? tr("Brush size follows image pixels (unchanged by zoom)")
                                     : tr("Brush size follows screen pixels (scales with zoom)"));
}

void EraseToolBar::showBar()
{
    updatePosition();
    show();
    raise();
}

void EraseToolBar::hideBar()
{
    hide();
}

void EraseToolBar::updatePosition()
{
    if (!canvas)
        return;
    // Centred, 16 px above the bottom edge: a canvas 600 high puts the 50 high bar at y 534. A
    // canvas too small for it pins the bar to 0 instead of a negative place. Computed from the
    // present size, so a resize needs a new call.
    move(std::max(0, (canvas->width() - width()) / 2), std::max(0, canvas->height() - height() - 16));
}

int EraseToolBar::brushSize() const
{
    return sizeSpin->value();
}

void EraseToolBar::setBrushSize(int size)
{
    // Emits brushSizeChanged when the value differs; the spin box clamps it to 1 to 200.
    sizeSpin->setValue(size);
}

void EraseToolBar::restoreFrom(const EraseController &eraser)
{
    {
        // With signals blocked, loading the controller's values does not send them back out as
        // user changes.
        const QSignalBlocker spin(sizeSpin);
        const QSignalBlocker smooth(smoothButton);
        const QSignalBlocker unit(sizeModeButton);
        sizeSpin->setValue(eraser.brushSize());
        smoothingEnabled = eraser.smoothingEnabled();
        smoothButton->setChecked(smoothingEnabled);
        sizeMode = eraser.sizeMode();
        updateSizeModeButton();
    }
    // The blocked valueChanged did not redraw the preview, so it is done here, from the value the
    // spin box accepted.
    updateBrushPreview(sizeSpin->value());
    updateSmoothButtonStyle();
}

void EraseToolBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    capsule.addRoundedRect(QRectF(rect()), 25, 25);
    p.fillPath(capsule, QColor(42, 42, 42, 230));
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // Must list the controls in layout order, since each separator stands halfway between the
    // facing edges of two neighbours: edges at 43 and 48 give x 45.
    const QWidget *order[] = {brushPreview, sizeSpin, smoothButton, sizeModeButton};
    for (int i = 0; i + 1 < 4; ++i) {
        const int x = (order[i]->geometry().right() + order[i + 1]->geometry().left()) / 2;
        p.drawLine(x, 14, x, height() - 14);
    }
}

void EraseToolBar::wheelEvent(QWheelEvent *event)
{
    // Accepted so that a wheel turn over the bar does not go on to the canvas beneath.
    event->accept();
}
