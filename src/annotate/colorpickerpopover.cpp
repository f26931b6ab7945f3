#include "annotate/colorpickerpopover.h"

#include "annotate/customcolorstore.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kPaletteSlots = 8;
const char *const kGreyLabelStyle = "color: #808080; background: transparent;";
const char *const kToggleButtonStyle = "QPushButton { background: #3a3a3a; color: #dcdcdc; border: 1px solid #505050;"
                                       " border-radius: 6px; padding: 4px 10px; }"
                                       "QPushButton:hover { background: #454545; }"
                                       "QPushButton:checked { background: #6B3038; border-color: #96454E; }"
                                       "QPushButton:checked:hover { background: #7A3841; border-color: #A65058; }";

void paintChecker(QPainter &p, const QRectF &area, int cell)
{
    p.save();
    p.setClipRect(area);
    for (int y = 0; y * cell < area.height(); ++y) {
        for (int x = 0; x * cell < area.width(); ++x) {
            p.fillRect(QRectF(area.left() + x * cell, area.top() + y * cell, cell, cell),
                       (x + y) % 2 ? QColor(120, 120, 120) : QColor(190, 190, 190));
        }
    }
    p.restore();
}

void paintMarker(QPainter &p, const QPointF &centre, double radius)
{
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(0, 0, 0, 160), 3));
    p.drawEllipse(centre, radius, radius);
    p.setPen(QPen(Qt::white, 1.5));
    p.drawEllipse(centre, radius, radius);
}

// Reports left-button presses and drags as positions between 0 and 1.
class PickArea : public QWidget
{
public:
    std::function<void(double, double)> picked;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton)
            report(event->position());
    }
    void mouseMoveEvent(QMouseEvent *event) override
    {
        if (event->buttons() & Qt::LeftButton)
            report(event->position());
    }

private:
    void report(const QPointF &pos)
    {
        if (!picked)
            return;
        const double x = std::clamp(pos.x() / std::max(1, width() - 1), 0.0, 1.0);
        const double y = std::clamp(pos.y() / std::max(1, height() - 1), 0.0, 1.0);
        picked(x, y);
    }
};

// Saturation from left to right, value from bottom to top, at one hue.
class SaturationValueArea final : public PickArea
{
public:
    double hue = 0.0;
    double sat = 0.0;
    double val = 1.0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        p.setClipPath(shape);
        QLinearGradient across(0, 0, width(), 0);
        across.setColorAt(0, Qt::white);
        across.setColorAt(1, QColor::fromHsvF(float(hue / 360.0), 1.0f, 1.0f));
        p.fillRect(rect(), across);
        QLinearGradient down(0, 0, 0, height());
        down.setColorAt(0, QColor(0, 0, 0, 0));
        down.setColorAt(1, QColor(0, 0, 0, 255));
        p.fillRect(rect(), down);
        p.setClipping(false);
        paintMarker(p, QPointF(sat * (width() - 1), (1.0 - val) * (height() - 1)), 6);
    }
};

// The hue spectrum, or the alpha ramp of the current colour.
class GradientArea final : public PickArea
{
public:
    bool alphaRamp = false;
    QColor base = Qt::white;
    double position = 0.0;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF bar = QRectF(rect()).adjusted(0, 2, 0, -2);
        QPainterPath shape;
        shape.addRoundedRect(bar, 4, 4);
        p.setClipPath(shape);
        QLinearGradient ramp(0, 0, width(), 0);
        if (alphaRamp) {
            paintChecker(p, bar, 5);
            QColor clear = base;
            clear.setAlpha(0);
            QColor solid = base;
            solid.setAlpha(255);
            ramp.setColorAt(0, clear);
            ramp.setColorAt(1, solid);
        } else {
            for (int i = 0; i <= 6; ++i)
                ramp.setColorAt(i / 6.0, QColor::fromHsvF(i == 6 ? 0.0f : float(i / 6.0), 1.0f, 1.0f));
        }
        p.fillRect(bar, ramp);
        p.setClipping(false);
        paintMarker(p, QPointF(std::clamp(position, 0.0, 1.0) * (width() - 1), height() / 2.0), height() / 2.0 - 1);
    }
};

// One cell of the palette row: a colour, the "add" cell, or nothing.
class PaletteSlot final : public QWidget
{
public:
    enum Kind { Empty, Colour, Add };
    Kind kind = Empty;
    QColor color;
    std::function<void()> clicked;
    std::function<void(const QPoint &)> contextRequested;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && kind != Empty && clicked)
            clicked();
        else if (event->button() == Qt::RightButton && kind == Colour && contextRequested)
            contextRequested(event->globalPosition().toPoint());
    }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(box, 4, 4);
        if (kind == Colour) {
            if (color.alpha() < 255) {
                p.save();
                p.setClipPath(shape);
                paintChecker(p, box, 6);
                p.restore();
            }
            p.fillPath(shape, color);
            p.setPen(QPen(QColor(255, 255, 255, 120), 1));
            p.drawPath(shape);
            return;
        }
        p.setPen(QPen(QColor(255, 255, 255, kind == Add ? 120 : 40), 1, kind == Add ? Qt::SolidLine : Qt::DotLine));
        p.drawPath(shape);
        if (kind == Add) {
            const QPointF c = box.center();
            p.drawLine(QPointF(c.x() - 5, c.y()), QPointF(c.x() + 5, c.y()));
            p.drawLine(QPointF(c.x(), c.y() - 5), QPointF(c.x(), c.y() + 5));
        }
    }
};

QString upperName(const QColor &c)
{
    return (c.alpha() < 255 ? c.name(QColor::HexArgb) : c.name(QColor::HexRgb)).toUpper();
}

} // namespace

ColorPickerPopover::ColorPickerPopover(const ColorPickerConfig &cfg, QWidget *parent)
    : QDialog(parent)
    , config(cfg)
{
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    openingColor = config.initialColor;
    enabled = openingEnabled = config.initialEnabled;
    setFromColor(config.initialColor);
    alpha = config.initialColor.isValid() ? config.initialColor.alpha() : 255;
    buildUi();
    syncControls(Source::All);
}

ColorPickerPopover::~ColorPickerPopover() = default;

void ColorPickerPopover::buildUi()
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 12, 14, 12);
    layout->setSpacing(8);

    if (!config.caption.isEmpty()) {
        auto *caption = new QLabel(config.caption, this);
        caption->setStyleSheet(QLatin1String(kGreyLabelStyle));
        layout->addWidget(caption);
    }

    auto *square = new SaturationValueArea;
    square->setFixedSize(232, 156);
    square->setCursor(Qt::CrossCursor);
    square->picked = [this](double x, double y) { pickSquare(x, 1.0 - y); };
    svSquare = square;
    layout->addWidget(square);

    auto *hues = new GradientArea;
    hues->setFixedSize(232, 14);
    hues->picked = [this](double x, double) { pickHue(x); };
    hueStrip = hues;
    layout->addWidget(hues);

    auto *alphas = new GradientArea;
    alphas->alphaRamp = true;
    alphas->setFixedSize(232, 14);
    alphas->picked = [this](double x, double) { pickAlpha(x); };
    alphas->setVisible(config.showAlpha);
    alphaStrip = alphas;
    layout->addWidget(alphas);

    hexEdit = new QLineEdit(this);
    hexEdit->setMaxLength(9);
    hexEdit->setPlaceholderText(QStringLiteral("#RRGGBB"));
    connect(hexEdit, &QLineEdit::editingFinished, this, &ColorPickerPopover::commitHexText);
    layout->addWidget(hexEdit);

    if (config.showDocumentPalette) {
        auto *label = new QLabel(tr("Document"), this);
        label->setStyleSheet(QLatin1String(kGreyLabelStyle));
        layout->addWidget(label);
        layout->addWidget(buildPaletteRow());
        refreshPaletteRow();
    }

    if (config.showToggle) {
        toggleButton = new QPushButton(config.toggleLabel, this);
        toggleButton->setCheckable(true);
        toggleButton->setAutoDefault(false);
        toggleButton->setFixedHeight(28);
        toggleButton->setFocusPolicy(Qt::NoFocus);
        toggleButton->setToolTip(tr("Toggle off/on. The current colour is remembered and restored when you "
                                    "switch it back on. Applied when the popover closes."));
        toggleButton->setStyleSheet(QLatin1String(kToggleButtonStyle));
        toggleButton->setChecked(!enabled);
        connect(toggleButton, &QPushButton::toggled, this, &ColorPickerPopover::onToggled);
        layout->addWidget(toggleButton);
    }
}

QWidget *ColorPickerPopover::buildPaletteRow()
{
    auto *row = new QWidget(this);
    auto *rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    for (int i = 0; i < kPaletteSlots; ++i) {
        auto *slot = new PaletteSlot;
        slot->setFixedSize(22, 22);
        slot->clicked = [this, i] { clickPaletteSlot(i); };
        slot->contextRequested = [this, i](const QPoint &global) { showPaletteContextMenu(i, global); };
        paletteSlots.push_back(slot);
        rowLayout->addWidget(slot);
    }
    rowLayout->addStretch(1);
    return row;
}

void ColorPickerPopover::refreshPaletteRow()
{
    const QList<QColor> &palette = CustomColorStore::documentPalette();
    const int n = int(palette.size());
    for (int i = 0; i < int(paletteSlots.size()); ++i) {
        auto *slot = static_cast<PaletteSlot *>(paletteSlots[size_t(i)]);
        if (i < n) {
            slot->kind = PaletteSlot::Colour;
            slot->color = palette.at(i);
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(upperName(slot->color));
        } else if (i == n) {
            slot->kind = PaletteSlot::Add;
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(tr("Add current colour"));
        } else {
            slot->kind = PaletteSlot::Empty;
            slot->setCursor(Qt::ArrowCursor);
            slot->setToolTip(QString());
        }
        slot->update();
    }
}

void ColorPickerPopover::clickPaletteSlot(int index)
{
    if (index < 0 || index >= int(paletteSlots.size()))
        return;
    const QList<QColor> &palette = CustomColorStore::documentPalette();
    if (index < palette.size()) {
        applySwatch(palette.at(index));
    } else if (index == palette.size()) {
        CustomColorStore::appendPaletteColor(currentColor());
        refreshPaletteRow();
        emit paletteEdited();
    }
}

void ColorPickerPopover::showPaletteContextMenu(int index, const QPoint &globalPos)
{
    QMenu menu(this);
    QAction *replace = menu.addAction(tr("Replace with current colour"));
    QAction *clear = menu.addAction(tr("Clear slot"));
    QAction *chosen = menu.exec(globalPos);
    if (!chosen)
        return;
    if (chosen == replace)
        CustomColorStore::replacePaletteColor(index, currentColor());
    else if (chosen == clear)
        CustomColorStore::removePaletteColor(index);
    refreshPaletteRow();
    emit paletteEdited();
}

QColor ColorPickerPopover::currentColor() const
{
    const QColor hsv = QColor::fromHsvF(float(hue / 360.0), float(saturation), float(value), 1.0f).toRgb();
    QColor c(qRound(hsv.redF() * 255.0f), qRound(hsv.greenF() * 255.0f), qRound(hsv.blueF() * 255.0f));
    c.setAlpha(config.showAlpha ? alpha : 255);
    return c;
}

void ColorPickerPopover::setFromColor(const QColor &color)
{
    if (!color.isValid())
        return;
    float h = 0, s = 0, v = 0;
    color.toRgb().getHsvF(&h, &s, &v);
    // A grey has no hue: keep the one we have, so the strip stays where it was.
    if (h >= 0)
        hue = std::min(double(h) * 360.0, 359.999);
    saturation = s;
    value = v;
}

void ColorPickerPopover::applySwatch(const QColor &color)
{
    setFromColor(color);
    alpha = config.showAlpha ? color.alpha() : 255;
    applyChange(Source::All);
}

void ColorPickerPopover::pickSquare(double sat, double val)
{
    saturation = std::clamp(sat, 0.0, 1.0);
    value = std::clamp(val, 0.0, 1.0);
    applyChange(Source::Square);
}

void ColorPickerPopover::pickHue(double position)
{
    hue = std::min(360.0 * std::clamp(position, 0.0, 1.0), 359.999);
    applyChange(Source::HueStrip);
}

void ColorPickerPopover::pickAlpha(double position)
{
    alpha = int(std::lround(255.0 * std::clamp(position, 0.0, 1.0)));
    applyChange(Source::AlphaStrip);
}

void ColorPickerPopover::applyChange(Source source)
{
    syncControls(source);
    // Choosing a colour for a channel that is switched off switches it on.
    if (toggleButton && toggleButton->isChecked())
        toggleButton->setChecked(false);
    const QColor c = currentColor();
    if (config.onPreview)
        config.onPreview(c);
    emit colorPreviewed(c);
}

void ColorPickerPopover::syncControls(Source source)
{
    syncing = true;
    const QColor c = currentColor();
    auto *square = static_cast<SaturationValueArea *>(svSquare);
    square->hue = hue;
    square->sat = saturation;
    square->val = value;
    square->update();
    auto *hues = static_cast<GradientArea *>(hueStrip);
    hues->position = std::clamp(hue / 360.0, 0.0, 1.0);
    hues->update();
    auto *alphas = static_cast<GradientArea *>(alphaStrip);
    alphas->base = QColor(c.red(), c.green(), c.blue());
    alphas->position = std::clamp(alpha / 255.0, 0.0, 1.0);
    alphas->update();
    if (source != Source::HexField) {
        lastHexText = normalizedHex();
        hexEdit->setText(lastHexText);
    }
    syncing = false;
}

QString ColorPickerPopover::normalizedHex() const
{
    const QColor c = currentColor();
    QString text = QStringLiteral("#%1%2%3")
                       .arg(c.red(), 2, 16, QLatin1Char('0'))
                       .arg(c.green(), 2, 16, QLatin1Char('0'))
                       .arg(c.blue(), 2, 16, QLatin1Char('0'));
    if (config.showAlpha && alpha != 255)
        text += QStringLiteral("%1").arg(alpha, 2, 16, QLatin1Char('0'));
    return text.toUpper();
}

void ColorPickerPopover::commitHexText()
{
    if (hexEdit->text() == lastHexText)
        return;
    QString digits = hexEdit->text().trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    bool ok = false;
    if (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) {
        // Signs and blanks parse as numbers too; only hex digits may pass.
        ok = std::all_of(digits.begin(), digits.end(),
                         [](QChar ch) { return ch.isDigit() || QStringLiteral("abcdefABCDEF").contains(ch); });
    }
    if (ok) {
        if (digits.size() == 3) {
            QString doubled;
            for (QChar ch : digits)
                doubled += QString(2, ch);
            digits = doubled;
        }
        const auto pair = [&digits](int at) { return digits.mid(at, 2).toInt(nullptr, 16); };
        setFromColor(QColor(pair(0), pair(2), pair(4)));
        if (digits.size() == 8 && config.showAlpha)
            alpha = pair(6);
        applyChange(Source::HexField);
    }
    lastHexText = normalizedHex();
    hexEdit->setText(lastHexText);
}

void ColorPickerPopover::onToggled(bool checked)
{
    if (syncing)
        return;
    enabled = !checked;
    if (config.onEnabledPreview)
        config.onEnabledPreview(enabled);
    emit enabledPreviewed(enabled);
}

void ColorPickerPopover::revertAndClose()
{
    closeState = 2;
    if (config.onPreview && currentColor().rgba() != openingColor.rgba())
        config.onPreview(openingColor);
    if (config.onEnabledPreview && enabled != openingEnabled)
        config.onEnabledPreview(openingEnabled);
    emit reverted();
    done(0);
}

void ColorPickerPopover::done(int result)
{
    if (closeState == 0) {
        closeState = 1;
        emit committed(currentColor(), enabled);
    }
    QDialog::done(result);
}

void ColorPickerPopover::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        revertAndClose();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ColorPickerPopover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0x3a, 0x3a, 0x3a), 1));
    p.setBrush(QColor(37, 37, 37, 245));
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

QPoint ColorPickerPopover::placementNear(const QRect &anchor, QSize size, const QRect &screen)
{
    const int w = size.width();
    const int h = size.height();
    int y = anchor.bottom() + 8;
    if (y + h - 1 > screen.bottom())
        y = anchor.top() - h - 8;
    int x = anchor.left();
    x = std::max(std::min(x, screen.right() - w + 1), screen.left());
    y = std::max(std::min(y, screen.bottom() - h + 1), screen.top());
    return {x, y};
}

void ColorPickerPopover::showAnchoredTo(QWidget *anchor)
{
    ensurePolished();
    adjustSize();
    QRect area;
    if (anchor) {
        const QRect r(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        QScreen *screen = QGuiApplication::screenAt(r.center());
        if (!screen)
            screen = this->screen();
        area = screen ? screen->availableGeometry() : QRect();
        if (area.isValid())
            move(placementNear(r, size(), area));
        else
            move(r.bottomLeft() + QPoint(0, 8));
    }
    show();
}
