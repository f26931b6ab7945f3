#include "annotate/createtoolbar.h"

#include "annotate/annotationitem.h"
#include "annotate/colorpickerpopover.h"
#include "annotate/drawcontroller.h"
#include "annotate/drawitem.h"
#include "annotate/shapescontroller.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <cmath>

namespace {

const char *const kToolTexts[] = {"Select", "Draw", "Rectangle", "Ellipse", "Arrow"};

int screenWidth(double itemWidth, double viewScale)
{
    const double px = itemWidth * std::max(1e-4, viewScale);
    return std::isfinite(px) ? int(std::lround(std::clamp(px, 1.0, 100.0))) : 1;
}

} // namespace

CreateToolBar::CreateToolBar(QWidget *parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 6, 12, 6);
    row->setSpacing(4);
    tools = new QButtonGroup(this);
    tools->setExclusive(true);
    for (int i = 0; i < 5; ++i) {
        auto *button = new QPushButton(tr(kToolTexts[i]), this);
        button->setCheckable(true);
        button->setFocusPolicy(Qt::NoFocus);
        button->setToolTip(tr("%1 (%2)").arg(tr(kToolTexts[i])).arg(i + 1));
        tools->addButton(button, i);
        row->addWidget(button);
    }
    connect(tools, &QButtonGroup::idClicked, this, [this](int id) {
        if (loading)
            return;
        emit toolChanged(id);
    });
    widthBox = new QSpinBox(this);
    widthBox->setRange(1, 100);
    widthBox->setSuffix(tr(" px"));
    widthBox->setFocusPolicy(Qt::ClickFocus);
    widthBox->setToolTip(tr("Width"));
    row->addWidget(widthBox);
    connect(widthBox, &QSpinBox::valueChanged, this, [this](int value) {
        if (!loading)
            emit strokeWidthChanged(value);
    });
    strokeSwatch = new QPushButton(this);
    strokeSwatch->setFixedSize(26, 26);
    strokeSwatch->setFocusPolicy(Qt::NoFocus);
    strokeSwatch->setToolTip(tr("Color"));
    row->addWidget(strokeSwatch);
    connect(strokeSwatch, &QPushButton::clicked, this, [this] { openColorPicker(true); });
    fillSwatch = new QPushButton(this);
    fillSwatch->setFixedSize(26, 26);
    fillSwatch->setFocusPolicy(Qt::NoFocus);
    fillSwatch->setToolTip(tr("Fill"));
    row->addWidget(fillSwatch);
    connect(fillSwatch, &QPushButton::clicked, this, [this] { openColorPicker(false); });
    setTool(Draw);
    hide();
}

QAbstractButton *CreateToolBar::toolButton(CreateTool tool) const
{
    return tools->button(int(tool));
}

void CreateToolBar::setTool(CreateTool tool)
{
    current = tool;
    loading = true;
    if (QAbstractButton *button = tools->button(int(tool)))
        button->setChecked(true);
    loading = false;
    if (tool == Rectangle || tool == Ellipse || tool == Arrow)
        emit shapeTypeChanged(tool == Rectangle ? int(AnnotationItem::Rectangle)
                              : tool == Ellipse ? int(AnnotationItem::Ellipse)
                                                : int(AnnotationItem::Arrow));
}

void CreateToolBar::restoreFrom(const DrawController &draw)
{
    loading = true;
    binding = Binding::Tool;
    widthBox->setRange(1, 50);
    widthBox->setValue(int(std::lround(draw.strokeWidth())));
    strokeColor = draw.strokeColor();
    strokeOn = true;
    loading = false;
    showControls();
}

void CreateToolBar::restoreFrom(const ShapesController &shapes)
{
    loading = true;
    binding = Binding::Tool;
    widthBox->setRange(1, 100);
    widthBox->setValue(int(std::lround(std::max(1.0, shapes.strokeWidth()))));
    strokeColor = shapes.strokeColor();
    strokeOn = shapes.strokeEnabled();
    fillColor = shapes.fillColor();
    fillOn = shapes.fillEnabled();
    loading = false;
    showControls();
}

void CreateToolBar::restoreFromItem(const DrawItem *item, double viewScale)
{
    loading = true;
    binding = Binding::Stroke;
    widthBox->setRange(1, 100);
    widthBox->setValue(screenWidth(item->strokeWidth(), viewScale));
    strokeColor = item->strokeColor();
    strokeOn = true;
    loading = false;
    showControls();
}

void CreateToolBar::restoreFromItem(const AnnotationItem *item, double viewScale)
{
    loading = true;
    binding = Binding::Shape;
    widthBox->setRange(1, 100);
    widthBox->setValue(screenWidth(item->strokeWidth(), viewScale));
    strokeColor = item->strokeColor();
    strokeOn = item->strokeEnabled();
    fillColor = item->fillColor();
    fillOn = item->fillEnabled();
    loading = false;
    showControls();
}

void CreateToolBar::clearItemBinding()
{
    binding = Binding::None;
    showControls();
}

void CreateToolBar::showControls()
{
    const bool shapeControls =
        binding == Binding::Shape || (binding == Binding::Tool && current != Draw && current != Select);
    const bool anyControls = binding != Binding::None && !(binding == Binding::Tool && current == Select);
    widthBox->setVisible(anyControls);
    strokeSwatch->setVisible(anyControls);
    fillSwatch->setVisible(anyControls && shapeControls);
    paintSwatches();
    adjustSize();
    updatePosition();
}

void CreateToolBar::paintSwatches()
{
    const auto style = [](const QColor &color, bool on) {
        return QStringLiteral("QPushButton { background: %1; border: 2px solid %2; border-radius: 13px; }")
            .arg(color.name(QColor::HexArgb), on ? QStringLiteral("#dddddd") : QStringLiteral("#555555"));
    };
    strokeSwatch->setStyleSheet(style(strokeColor, strokeOn));
    fillSwatch->setStyleSheet(style(fillColor, fillOn));
}

void CreateToolBar::setDrawColor(const QColor &color)
{
    if (binding == Binding::Tool && current == Draw) {
        strokeColor = color;
        paintSwatches();
    }
}

void CreateToolBar::setStrokeWidth(int value)
{
    widthBox->setValue(std::clamp(value, widthBox->minimum(), widthBox->maximum()));
}

int CreateToolBar::strokeWidth() const
{
    return widthBox->value();
}

void CreateToolBar::showBar()
{
    updatePosition();
    show();
    raise();
}

void CreateToolBar::hideBar()
{
    if (picker)
        picker->close();
    hide();
}

void CreateToolBar::updatePosition()
{
    if (QWidget *owner = parentWidget())
        move((owner->width() - width()) / 2, owner->height() - height() - 16);
}

void CreateToolBar::openColorPicker(bool strokeChannel)
{
    if (picker)
        picker->close();
    // A stroke, and the Draw tool, have one colour; a shape has two channels.
    const bool channel = binding == Binding::Shape || (binding == Binding::Tool && current != Draw);
    const QColor opening = strokeChannel ? strokeColor : fillColor;
    const bool openingOn = strokeChannel ? strokeOn : fillOn;
    ColorPickerConfig config;
    config.caption = strokeChannel ? tr("Stroke") : tr("Fill");
    config.showToggle = channel;
    config.toggleLabel = strokeChannel ? tr("Outline") : tr("Fill");
    config.showDocumentPalette = true;
    config.initialColor = opening;
    config.initialEnabled = openingOn;
    config.sampleWidget = parentWidget();
    config.onPreview = [this, strokeChannel, channel](const QColor &color) {
        (strokeChannel ? strokeColor : fillColor) = color;
        paintSwatches();
        if (!channel)
            emit colorChanged(color);
        else if (strokeChannel)
            emit strokeColorChanged(color);
        else
            emit fillColorChanged(color);
    };
    config.onEnabledPreview = [this, strokeChannel](bool on) {
        (strokeChannel ? strokeOn : fillOn) = on;
        paintSwatches();
        if (strokeChannel)
            emit strokeEnabledChanged(on);
        else
            emit fillEnabledChanged(on);
    };
    if (channel)
        emit channelPickStarted(strokeChannel);
    auto *popover = new ColorPickerPopover(config, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    picker = popover;
    connect(popover, &ColorPickerPopover::committed, this, [this, strokeChannel, channel] {
        if (channel)
            emit channelPickFinished(strokeChannel, true);
    });
    connect(popover, &ColorPickerPopover::reverted, this, [this, strokeChannel, channel] {
        if (channel)
            emit channelPickFinished(strokeChannel, false);
    });
    popover->showAnchoredTo(strokeChannel ? strokeSwatch : fillSwatch);
}

void CreateToolBar::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(QColor(0x3c, 0x3c, 0x3c), 1));
    painter.setBrush(QColor(0x1f, 0x21, 0x25, 240));
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}
