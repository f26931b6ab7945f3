/*
 * Builds the annotation bar near the bottom edge of the canvas and keeps its controls in step with
 * the tool, the option set and the styles being edited. A click or spin change updates the bar's
 * own fields, redraws the icons affected and goes out as a signal. The restore methods run the
 * other way: they load the fields from a controller or an item with the spin boxes' signals
 * blocked, so the values do not echo back as edits. `current` holds the tool and `optionSet` the
 * visible controls; the two can differ after restoring from an item. One width spin box serves
 * both the draw and the shape width, so syncWidthSpin has to follow a change of either number or
 * of the set.
 */
#include "annotate/createtoolbar.h"

#include "annotate/drawcontroller.h"
#include "annotate/drawitem.h"
#include "annotate/shapescontroller.h"
#include "settings/dragspinbox.h"

#include <QButtonGroup>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QSvgRenderer>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace {

// The fill is needed because a new QPixmap starts with undefined contents; the icons painted on
// top rely on clear pixels around their strokes.
QPixmap blankIcon()
{
    QPixmap pixmap(18, 18);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// A disabled swatch button still shows its colour unchanged.
QIcon swatchIconOf(const QPixmap &pixmap)
{
    QIcon icon(pixmap);
    // Without its own Disabled pixmap the icon would let the style derive a greyed one from the
    // normal pixmap.
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

// Uses the SVG as a stencil: SourceIn keeps the alpha already painted and replaces the colour, so
// the file's own colours do not matter. If the file cannot be loaded nothing is rendered, the tint
// finds no alpha to fill, and the icon stays fully transparent.
QIcon svgIcon(const QString &path)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    QSvgRenderer renderer(path);
    if (renderer.isValid())
        renderer.render(&p, QRectF(0, 0, 18, 18));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), QColor(230, 233, 239));
    return QIcon(pixmap);
}

// Drawn here where the icon set has no picture: the pointer of Select and
// the diagonal arrow of Arrow.
QIcon pointerIcon()
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(230, 233, 239), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolygon(QPolygonF({QPointF(4.5, 3), QPointF(13.5, 10), QPointF(9.5, 10.5), QPointF(11.5, 15),
                             QPointF(9.5, 16), QPointF(7.5, 11.5), QPointF(4.5, 14)}));
    return QIcon(pixmap);
}

QIcon diagonalArrowIcon()
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(230, 233, 239), 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(4, 14), QPointF(13.5, 4.5));
    p.drawPolyline(QPolygonF({QPointF(6.5, 4.5), QPointF(13.5, 4.5), QPointF(13.5, 11.5)}));
    return QIcon(pixmap);
}

// Types other than Rectangle and Ellipse yield a blank icon; Arrow has its own drawing above.
QIcon shapeIcon(AnnotationItem::ShapeType type)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF box(2.5, 2.5, 13, 13);
    if (type == AnnotationItem::Rectangle)
        p.drawRect(box);
    else if (type == AnnotationItem::Ellipse)
        p.drawEllipse(box);
    return QIcon(pixmap);
}

// Scales the alpha instead of setting it, so a translucent colour still looks fainter than an
// opaque one when switched off: 255 becomes 114 and 128 becomes 57.
QColor faded(const QColor &color)
{
    QColor c = color;
    c.setAlpha(color.alpha() * 45 / 100);
    return c;
}

// Paints the checkerboard that shows through translucent colours. Cells start inside `extent` but
// may run past it, so callers clip to their shape first. `cell` must be above zero, since
// otherwise neither loop would reach its end.
void paintCells(QPainter &p, int cell, int extent)
{
    for (int row = 0; row * cell < extent; ++row) {
        for (int col = 0; col * cell < extent; ++col)
            p.fillRect(QRect(col * cell, row * cell, cell, cell),
                       (row + col) % 2 ? QColor(120, 120, 120) : QColor(190, 190, 190));
    }
}

// The flat swatch of the Draw colour and the fill.
QPixmap swatchPixmap(const QColor &color, int size, bool enabled)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath frame;
    // The half-pixel inset puts the 1 px outline exactly on the outer pixel row and column instead
    // of smearing it over two.
    frame.addRoundedRect(QRectF(0.5, 0.5, size - 1, size - 1), 3, 3);
    if (color.alpha() < 255) {
        p.save();
        p.setClipPath(frame);
        // A size of 18 gives 6 px cells, three to a side. For tiny swatches the cell is pinned to
        // 1, because size / 3 would be 0 below a size of 3 and paintCells would loop forever.
        paintCells(p, size <= 5 ? 1 : size / 3, size);
        p.restore();
    }
    p.fillPath(frame, enabled ? color : faded(color));
    p.setPen(QPen(QColor(255, 255, 255, enabled ? 120 : 60), 1));
    p.drawPath(frame);
    if (!enabled) {
        p.setPen(QPen(QColor(232, 66, 66), 1.6));
        p.drawPath(frame);
        p.drawLine(QPointF(size - 3, 3), QPointF(3, size - 3));
    }
    return pixmap;
}

// The stroke swatch: a square ring.
QPixmap ringSwatchPixmap(const QColor &color, bool enabled)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath outer;
    outer.addRoundedRect(QRectF(0.5, 0.5, 17, 17), 3.5, 3.5);
    QPainterPath inner;
    inner.addRoundedRect(QRectF(4.1, 4.1, 9.8, 9.8), 1.5, 1.5);
    // Subtracting the inner path leaves a real hole, so neither the cells nor the fill touch the
    // middle and the button's background shows there. The band is 3.6 px wide, from 0.5 to 4.1.
    const QPainterPath ring = outer.subtracted(inner);
    const QColor fill = enabled ? color : faded(color);
    // Tests the colour after fading, so a disabled ring always gets the checkerboard: even an
    // opaque colour has dropped to an alpha of 114 by then.
    if (fill.alpha() < 255) {
        p.save();
        p.setClipPath(ring);
        // Five 4 px cells cover 20 px, slightly more than the 18 px pixmap; the clip to the ring
        // cuts off the excess.
        paintCells(p, 4, 20);
        p.restore();
    }
    p.fillPath(ring, fill);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, enabled ? 110 : 60), 1));
    p.drawPath(ring);
    if (!enabled) {
        p.setPen(QPen(QColor(232, 66, 66), 1.6));
        p.drawPath(outer);
        p.drawLine(QPointF(15, 3), QPointF(3, 15));
    }
    return pixmap;
}

QIcon channelOffIcon()
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The coordinates below are laid out on a 24-unit grid, which 0.75 maps onto the 18 px pixmap.
    // Pen widths shrink with it, so 2.2 draws as about 1.65 px.
    p.scale(0.75, 0.75);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(255, 255, 255, 115), 1.7));
    p.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2.5, 2.5);
    p.setPen(QPen(QColor(232, 66, 66), 2.2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.6, 18.4), QPointF(18.4, 5.6));
    return QIcon(pixmap);
}

// The line stops 2 px short of both edges, which leaves room for the round caps that stick out 1
// px beyond its ends.
QIcon penStyleIcon(Qt::PenStyle style)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 2, style, Qt::RoundCap));
    p.drawLine(QPointF(2, 9), QPointF(16, 9));
    return QIcon(pixmap);
}

// Draws one very thick stroke whose left end lies at or beyond the pixmap edge, so just the right
// end shows its cap. The round cap adds half the pen width, 6 px, and reaches from 9 to 15; a flat
// cap ends exactly at 12.
QIcon capIcon(Qt::PenCapStyle cap)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(Qt::white, 12, Qt::SolidLine, cap));
    if (cap == Qt::RoundCap)
        p.drawLine(QPointF(-4, 9), QPointF(9, 9));
    else
        p.drawLine(QPointF(0, 9), QPointF(12, 9));
    return QIcon(pixmap);
}

// Mirrors the picture by moving the tip: x is 15 for the end arrow and 3 for the start arrow,
// while the wings stay at x 9 in both. None is drawn with fainter ink and a slanted bar across the
// tip in place of a head.
QIcon arrowheadIcon(AnnotationItem::ArrowheadStyle style, bool end)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(255, 255, 255, style == AnnotationItem::None ? 100 : 230);
    p.setPen(QPen(ink, 1.4, Qt::SolidLine, Qt::FlatCap));
    p.setBrush(Qt::NoBrush);
    const QPointF tip(end ? 15 : 3, 9);
    p.drawLine(QPointF(end ? 3 : 15, 9), tip);
    if (style == AnnotationItem::None) {
        p.drawLine(QPointF(tip.x() - 2, 5), QPointF(tip.x() + 2, 13));
        return QIcon(pixmap);
    }
    const QPolygonF head({QPointF(9, 6), tip, QPointF(9, 12)});
    if (style == AnnotationItem::Filled) {
        p.setPen(Qt::NoPen);
        p.setBrush(ink);
        p.drawPolygon(head);
    } else {
        p.drawPolyline(head);
    }
    return QIcon(pixmap);
}

// Draws the label picture of the corner spin box when `corner` is true and that of the arrowhead
// roundness otherwise, on the same 24-unit grid as channelOffIcon.
QPixmap glyph(bool corner)
{
    QPixmap pixmap = blankIcon();
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(0.75, 0.75);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor(230, 233, 239, 235), corner ? 1.9 : 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    QPainterPath path;
    if (corner) {
        path.moveTo(4.5, 20);
        path.lineTo(4.5, 11);
        // The arc starts at the left middle of its box, (4.5, 11), where the line above ended, and
        // turns 90 degrees clockwise to (11, 4.5). Changing the box means moving the line's end as
        // well, or a connecting segment appears.
        path.arcTo(QRectF(4.5, 4.5, 13, 13), 180, -90);
        path.lineTo(20, 4.5);
    } else {
        p.drawLine(QPointF(4, 12), QPointF(17, 12));
        path.moveTo(12.5, 7);
        path.quadTo(QPointF(18.5, 7.6), QPointF(18.5, 12));
        path.quadTo(QPointF(18.5, 16.4), QPointF(12.5, 17));
    }
    p.drawPath(path);
    return pixmap;
}

} // namespace

// Creates the controls in layout order, then connects them, then fills in icons and sizes. The
// spin boxes get their first values before their signals are connected, so construction does not
// look like an edit. measureWidths needs all groups in the layout, so it comes after them.
CreateToolBar::CreateToolBar(QWidget *viewport)
    : CapsuleBar(viewport, viewport)
{
    selectButton = makeButton(pointerIcon(), true);
    selectButton->setToolTip(tr("Select (1)"));
    drawButton = makeButton(svgIcon(QStringLiteral(":/icons/phosphor/pencil-simple.svg")), true);
    drawButton->setToolTip(tr("Draw (2)"));
    rectangleButton = makeButton(shapeIcon(AnnotationItem::Rectangle), true);
    rectangleButton->setToolTip(tr("Rectangle (3) — hold Shift for square"));
    ellipseButton = makeButton(shapeIcon(AnnotationItem::Ellipse), true);
    ellipseButton->setToolTip(tr("Ellipse (4) — hold Shift for circle"));
    arrowButton = makeButton(diagonalArrowIcon(), true);
    arrowButton->setToolTip(tr("Arrow / Line (5) — hold Shift to snap 0/45/90°"));
    toolButtonGroup = new QButtonGroup(this);
    toolButtonGroup->setExclusive(true);
    // The position in this list becomes the button's id, and onToolClicked casts that id to
    // CreateTool. The order must therefore match the enum's values; a new tool needs its button at
    // the matching place.
    const QList<QWidget *> toolButtons{selectButton, drawButton, rectangleButton, ellipseButton, arrowButton};
    for (int i = 0; i < toolButtons.size(); ++i) {
        toolButtonGroup->addButton(static_cast<QToolButton *>(toolButtons.at(i)), i);
        layout->addWidget(toolButtons.at(i));
    }
    toolGroup.widgets = toolButtons;
    addGroup(toolButtons, tr("Tool"));

    optionSpacer = new QWidget(this);
    optionSpacer->setFixedSize(1, 1);
    // The spacer and the group gaps let the mouse through, so they do not swallow presses meant
    // for the bar behind them.
    optionSpacer->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(optionSpacer);

    // Created without an icon; the refresh calls at the end of the constructor paint it from the
    // current fields, as they do for the other buttons made with an empty QIcon.
    drawColorButton = makeButton(QIcon(), false);
    drawColorButton->setToolTip(tr("Stroke Color"));
    addControlGroup(colorGroup, {drawColorButton}, tr("Color"));

    strokeColorButton = makeButton(QIcon(), false);
    strokeColorButton->setToolTip(tr("Stroke Color"));
    strokeOffButton = makeButton(channelOffIcon(), true);
    strokeOffButton->setToolTip(tr("No Stroke"));
    addControlGroup(strokeGroup, {strokeColorButton, strokeOffButton}, tr("Stroke"));

    brushPreview = new QLabel(this);
    brushPreview->setFixedSize(30, 30);
    brushPreview->setAlignment(Qt::AlignCenter);
    // The lower limit follows from the upper one: the width box, with its maximum of 50, starts at
    // 1 because a stroke needs some width, while corner radius and roundness may be 0. Another box
    // with a maximum of 50 would also start at 1.
    const auto makeSpin = [this](int maximum, const QString &suffix, int value, const QString &tip) {
        auto *spin = new DragSpinBox(this);
        spin->setRange(maximum == 50 ? 1 : 0, maximum);
        spin->setSuffix(suffix);
        spin->setValue(value);
        spin->setFixedSize(58, 30);
        spin->setStyleSheet(QLatin1String(SPIN_STYLE));
        spin->setToolTip(tip);
        return spin;
    };
    widthSpin = makeSpin(50, tr("px"), drawWidth, tr("Stroke Width"));
    addControlGroup(widthGroup, {brushPreview, widthSpin}, tr("Width"));

    styleButton = makeButton(QIcon(), false);
    addControlGroup(styleGroup, {styleButton}, tr("Style"));
    capButton = makeButton(QIcon(), false);
    addControlGroup(capGroup, {capButton}, tr("Cap"));

    fillColorButton = makeButton(QIcon(), false);
    fillColorButton->setToolTip(tr("Fill Color"));
    fillOffButton = makeButton(channelOffIcon(), true);
    fillOffButton->setToolTip(tr("No Fill"));
    addControlGroup(fillGroup, {fillColorButton, fillOffButton}, tr("Fill"));

    arrowStartButton = makeButton(QIcon(), false);
    arrowStartButton->setToolTip(tr("Start arrowhead (cycle None / Open / Filled)"));
    arrowEndButton = makeButton(QIcon(), false);
    arrowEndButton->setToolTip(tr("End arrowhead (cycle None / Open / Filled)"));
    addControlGroup(endsGroup, {arrowStartButton, arrowEndButton}, tr("Ends"));

    cornerGlyph = new QLabel(this);
    cornerGlyph->setFixedSize(18, 30);
    cornerGlyph->setAlignment(Qt::AlignCenter);
    cornerGlyph->setPixmap(glyph(true));
    cornerGlyph->setToolTip(tr("Corner Radius"));
    cornerSpin = makeSpin(500, tr("px"), 0, tr("Corner Radius"));
    addControlGroup(cornersGroup, {cornerGlyph, cornerSpin}, tr("Corners"));

    roundnessGlyph = new QLabel(this);
    roundnessGlyph->setFixedSize(18, 30);
    roundnessGlyph->setAlignment(Qt::AlignCenter);
    roundnessGlyph->setPixmap(glyph(false));
    roundnessGlyph->setToolTip(tr("Arrowhead Roundness"));
    roundnessSpin = makeSpin(100, tr("%"), 0, tr("Arrowhead Roundness"));
    addControlGroup(roundnessGroup, {roundnessGlyph, roundnessSpin}, tr("Roundness"));

    // idClicked fires for clicks but not for setChecked, so refreshToolButtons can set the checked
    // state without coming back through onToolClicked.
    connect(toolButtonGroup, &QButtonGroup::idClicked, this, &CreateToolBar::onToolClicked);
    connect(drawColorButton, &QToolButton::clicked, this, &CreateToolBar::openDrawColorPicker);
    connect(strokeColorButton, &QToolButton::clicked, this, [this] { openChannelPicker(true); });
    connect(fillColorButton, &QToolButton::clicked, this, [this] { openChannelPicker(false); });
    connect(strokeOffButton, &QToolButton::clicked, this, [this] { toggleChannel(true); });
    connect(fillOffButton, &QToolButton::clicked, this, [this] { toggleChannel(false); });
    connect(widthSpin, &QSpinBox::valueChanged, this, &CreateToolBar::onWidthChanged);
    connect(styleButton, &QToolButton::clicked, this, &CreateToolBar::cyclePenStyle);
    connect(capButton, &QToolButton::clicked, this, &CreateToolBar::cycleCapStyle);
    connect(arrowStartButton, &QToolButton::clicked, this, [this] { cycleArrowhead(StartEnd); });
    connect(arrowEndButton, &QToolButton::clicked, this, [this] { cycleArrowhead(EndEnd); });
    // Forwarded directly, since the bar keeps no field for the corner radius; the spin box itself
    // holds the value.
    connect(cornerSpin, &QSpinBox::valueChanged, this, &CreateToolBar::cornerRadiusChanged);
    connect(roundnessSpin, &QSpinBox::valueChanged, this, [this](int percent) {
        roundnessPercent = percent;
        emit arrowRoundnessChanged(percent);
    });

    // Only one of the last three is visible at a time, so exactly one
    // divider follows the tool buttons.
    addDivider(selectButton, drawButton);
    addDivider(arrowButton, drawColorButton);
    addDivider(arrowButton, strokeColorButton);
    addDivider(arrowButton, optionSpacer);

    refreshSwatches();
    updateChannelToggles();
    refreshStyleButtons();
    refreshArrowButtons();
    refreshToolButtons();
    // Comes after the controls are complete and before the first positioning, because
    // updatePosition centres the bar by the widest set measured here.
    measureWidths();
    applyGroupVisibility(optionSet);
    syncWidthSpin();
    adjustSize();
    hide();
}

// Appends a gap and then the widgets to the end of the layout, so the order of the calls is the
// order on screen. The gap belongs to the group and is hidden along with it; otherwise hidden
// groups would leave empty space behind.
void CreateToolBar::addControlGroup(ControlGroup &group, const QList<QWidget *> &widgets, const QString &caption)
{
    group.gap = new QWidget(this);
    group.gap->setFixedSize(6, 1);
    group.gap->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(group.gap);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    group.widgets = widgets;
    addGroup(widgets, caption);
}

// Shows the controls of `set` without storing it or resizing the bar, which lets measureWidths try
// out sets. updateGroupVisibility does the layout work that a real change needs.
void CreateToolBar::applyGroupVisibility(int set)
{
    const auto show = [](ControlGroup &group, bool visible) {
        if (group.gap)
            group.gap->setVisible(visible);
        for (QWidget *widget : std::as_const(group.widgets))
            widget->setVisible(visible);
    };
    // Relies on the shape sets being numbered from RectangleOptions upward; a set for something
    // other than a shape must get a lower number.
    const bool shape = set >= RectangleOptions;
    optionSpacer->setVisible(set == NoOptions);
    show(colorGroup, set == DrawOptions);
    show(strokeGroup, shape);
    show(widthGroup, set != NoOptions);
    // Has to follow the line above: the preview is part of the width group, which has just been
    // shown whole, and shapes want the spin box without the preview.
    brushPreview->setVisible(set == DrawOptions);
    show(styleGroup, set == DrawOptions);
    show(capGroup, set == DrawOptions);
    show(fillGroup, set == RectangleOptions || set == EllipseOptions);
    show(endsGroup, set == ArrowOptions);
    show(cornersGroup, set == RectangleOptions);
    show(roundnessGroup, set == ArrowOptions);
}

// Tries each option set in turn to find the widest, then sizes the spacer and puts the current set
// back. updatePosition uses the result to keep the tool buttons in one place.
void CreateToolBar::measureWidths()
{
    const int kept = optionSet;
    widestWidth = 0;
    for (int set = DrawOptions; set <= ArrowOptions; ++set) {
        applyGroupVisibility(set);
        // The layout caches its size hint, so it is told to forget it after each change of
        // visibility.
        layout->invalidate();
        widestWidth = std::max(widestWidth, layout->sizeHint().width());
    }
    applyGroupVisibility(NoOptions);
    layout->invalidate();
    // The bare width already includes the spacer at 1 px, hence the + 1 below. With a bare width
    // of 300 and a widest set of 700 the spacer becomes 401, and 299 + 401 gives 700. This holds
    // as long as the spacer is still 1 px wide when measured, as the constructor leaves it.
    const int bare = layout->sizeHint().width();
    // With nothing but the tool buttons the spacer fills the bar out to the
    // widest set, so the buttons never move.
    optionSpacer->setFixedSize(std::max(1, widestWidth - bare + 1), 1);
    applyGroupVisibility(kept);
    layout->invalidate();
}

// Does nothing when the set is unchanged, not even a sync of the width box. Callers that have also
// loaded a new width therefore call syncWidthSpin themselves.
void CreateToolBar::setOptionSet(int set)
{
    if (set == optionSet)
        return;
    optionSet = set;
    updateGroupVisibility();
}

// The order matters: visibility decides the size hint, adjustSize turns that into the bar's width,
// and the captions and updatePosition read the finished geometry.
void CreateToolBar::updateGroupVisibility()
{
    applyGroupVisibility(optionSet);
    syncWidthSpin();
    layout->invalidate();
    adjustSize();
    // Place the controls for the new width now, not at the next event loop
    // pass, so the captions and the position follow them at once.
    layout->setGeometry(rect());
    relayoutCaptions();
    updatePosition();
    update();
}

// Loads the width that belongs to the current option set into the shared spin box, with its range
// and enabled state. Sets other than DrawOptions, NoOptions included, use the shape stroke width.
void CreateToolBar::syncWidthSpin()
{
    // Changing the range can change the value by itself. Going from a shape at 80 to Draw,
    // setRange(1, 50) clamps the box to 50; unblocked, onWidthChanged would store that 50 in
    // drawWidth before the real width is loaded, and would announce it as an edit.
    const QSignalBlocker blocker(widthSpin);
    if (optionSet == DrawOptions) {
        widthSpin->setRange(1, 50);
        widthSpin->setValue(drawWidth);
        widthSpin->setEnabled(true);
        refreshBrushPreview();
    } else {
        widthSpin->setRange(1, 100);
        widthSpin->setValue(shapeStrokeWidth);
        widthSpin->setEnabled(strokeEnabled);
    }
}

// Stores an edit in the field that the option set points to, so the draw and shape widths stay
// independent. The signal carries just the number, not which of the two it was.
void CreateToolBar::onWidthChanged(int value)
{
    if (optionSet == DrawOptions) {
        drawWidth = value;
        refreshBrushPreview();
    } else {
        shapeStrokeWidth = value;
    }
    emit strokeWidthChanged(value);
}

// Tools that are not shapes, Select and Draw, fall through to Rectangle, so the result means
// something just for the shape tools.
AnnotationItem::ShapeType CreateToolBar::shapeTypeFor(CreateTool tool)
{
    if (tool == Ellipse)
        return AnnotationItem::Ellipse;
    if (tool == Arrow)
        return AnnotationItem::Arrow;
    return AnnotationItem::Rectangle;
}

int CreateToolBar::screenPixels(double value, double viewScale, int minimum)
{
    // Board files can hold any number; cap in double before converting.
    const double px = value * viewScale;
    // NaN would pass through std::clamp unchanged, and converting it to int is undefined, so it is
    // caught first; infinities take the same way out.
    if (!std::isfinite(px))
        return minimum;
    return std::max(minimum, int(std::trunc(std::clamp(px, -1e6, 1e6))));
}

// Selects a tool from code: toolChanged is not emitted here, though switching to a shape tool
// still announces the shape type. The comparison must come before `current` is overwritten.
void CreateToolBar::setTool(CreateTool tool)
{
    const bool changed = tool != current;
    current = tool;
    applyToolState(changed);
}

// Brings the buttons, the option set and the arrow defaults in line with `current`. The first two
// are refreshed even for an unchanged tool, because restoring from an item or clearing the binding
// may have left another option set showing.
void CreateToolBar::applyToolState(bool changed)
{
    refreshToolButtons();
    // Tool numbers double as option set numbers, so both enums must keep the same order.
    setOptionSet(int(current));
    // Keeps the signals below to real switches to a shape tool. Setting Arrow again while it is
    // current therefore does not bring back heads the user has cycled away.
    if (!changed || (current != Rectangle && current != Ellipse && current != Arrow))
        return;
    emit shapeTypeChanged(int(shapeType()));
    // A new arrow without heads would be a plain line: give it one.
    if (current == Arrow && arrowStart == AnnotationItem::None && arrowEnd == AnnotationItem::None) {
        arrowEnd = AnnotationItem::Filled;
        refreshArrowButtons();
        emit arrowEndChanged(int(arrowEnd));
    }
}

// Handles clicks by the user. A click on the current tool just restores the button's look and
// emits nothing. Otherwise the bar is updated first, so listeners to toolChanged find the new tool
// and its options in place, with any shape type signal already sent.
void CreateToolBar::onToolClicked(int id)
{
    if (id == int(current)) {
        refreshToolButtons();
        return;
    }
    setTool(CreateTool(id));
    emit toolChanged(id);
}

// Derives the look of the buttons from `current` rather than from what was clicked, which also
// covers tool changes made from code. The style sheet is switched together with the checked state,
// so both must be set here.
void CreateToolBar::refreshToolButtons()
{
    for (QAbstractButton *button : toolButtonGroup->buttons()) {
        const bool on = toolButtonGroup->id(button) == int(current);
        button->setChecked(on);
        button->setStyleSheet(QLatin1String(on ? BTN_STYLE_CHECKED : BTN_STYLE_NORMAL));
    }
}

// Returns null if the group has no button with that id.
QAbstractButton *CreateToolBar::toolButton(CreateTool tool) const
{
    return toolButtonGroup->button(int(tool));
}

// Steps from solid to dashed to dotted and back to solid. A style outside these three, which a
// restore may bring in, goes to solid on the next click.
void CreateToolBar::cyclePenStyle()
{
    penStyle = penStyle == Qt::SolidLine ? Qt::DashLine : penStyle == Qt::DashLine ? Qt::DotLine : Qt::SolidLine;
    refreshStyleButtons();
    emit penStyleChanged(penStyle);
}

// Switches between round and flat; any cap other than round becomes round.
void CreateToolBar::cycleCapStyle()
{
    capStyle = capStyle == Qt::RoundCap ? Qt::FlatCap : Qt::RoundCap;
    refreshStyleButtons();
    emit capStyleChanged(capStyle);
}

void CreateToolBar::cycleArrowhead(ArrowEnd end)
{
    // A reference, so the step below writes straight into arrowStart or arrowEnd. Both ends may
    // reach None this way, which leaves a plain line; just a switch to the Arrow tool adds a head
    // again.
    AnnotationItem::ArrowheadStyle &style = end == StartEnd ? arrowStart : arrowEnd;
    style = style == AnnotationItem::None   ? AnnotationItem::Open
        : style == AnnotationItem::Open ? AnnotationItem::Filled
                                        : AnnotationItem::None;
    refreshArrowButtons();
    if (end == StartEnd)
        emit arrowStartChanged(int(style));
    else
        emit arrowEndChanged(int(style));
}

// Flips stroke or fill with one click. The change is wrapped in the same started and finished
// signals as a session in the channel picker, so listeners can treat both as one edit.
void CreateToolBar::toggleChannel(bool stroke)
{
    emit channelPickStarted(stroke);
    bool &on = stroke ? strokeEnabled : fillEnabled;
    on = !on;
    refreshSwatches();
    updateChannelToggles();
    // The width box is shared, so switching the stroke off must not disable it while it is showing
    // the draw width.
    if (stroke)
        widthSpin->setEnabled(optionSet == DrawOptions || strokeEnabled);
    if (stroke)
        emit strokeEnabledChanged(on);
    else
        emit fillEnabledChanged(on);
    emit channelPickFinished(stroke, true);
}

// The buttons mean "off", so they are checked when the channel is disabled. Setting the state here
// also overrides whatever the click itself did to a checkable button.
void CreateToolBar::updateChannelToggles()
{
    strokeOffButton->setChecked(!strokeEnabled);
    strokeOffButton->setStyleSheet(QLatin1String(strokeEnabled ? BTN_STYLE_NORMAL : BTN_STYLE_CHECKED));
    fillOffButton->setChecked(!fillEnabled);
    fillOffButton->setStyleSheet(QLatin1String(fillEnabled ? BTN_STYLE_NORMAL : BTN_STYLE_CHECKED));
}

// Repaints all three swatches whichever colour changed, and the brush preview too, since it is
// filled with the draw colour.
void CreateToolBar::refreshSwatches()
{
    drawColorButton->setIcon(swatchIconOf(swatchPixmap(drawColor, 18, true)));
    strokeColorButton->setIcon(swatchIconOf(ringSwatchPixmap(strokeColor, strokeEnabled)));
    fillColorButton->setIcon(swatchIconOf(swatchPixmap(fillColor, 18, fillEnabled)));
    refreshBrushPreview();
}

// Styles other than solid and dashed are labelled dotted, and caps other than round are labelled
// sharp, while the icons are drawn with the actual value.
void CreateToolBar::refreshStyleButtons()
{
    styleButton->setIcon(penStyleIcon(penStyle));
    const QString styleName = penStyle == Qt::SolidLine ? tr("Continuous")
        : penStyle == Qt::DashLine                      ? tr("Dashed")
                                                        : tr("Dotted");
    styleButton->setToolTip(tr("Line style: %1 — click to cycle").arg(styleName));
    capButton->setIcon(capIcon(capStyle));
    capButton->setToolTip(tr("Cap: %1 — click to cycle").arg(capStyle == Qt::RoundCap ? tr("Round") : tr("Sharp")));
}

void CreateToolBar::refreshArrowButtons()
{
    arrowStartButton->setIcon(arrowheadIcon(arrowStart, false));
    arrowEndButton->setIcon(arrowheadIcon(arrowEnd, true));
}

// Maps widths of 1 to 50 onto a dot of at most 26 px, which leaves a 2 px margin in the 30 px
// label. A width of 10 gives 5; a width of 1 would give 0 and is raised to 2 so the dot stays
// visible; larger widths stop at 26.
int CreateToolBar::brushPreviewDiameter(int width)
{
    return std::clamp(width * 26 / 50, 2, 26);
}

void CreateToolBar::refreshBrushPreview()
{
    QPixmap pixmap(30, 30);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = brushPreviewDiameter(drawWidth);
    const int o = (30 - d) / 2;
    p.setBrush(drawColor);
    p.setPen(QPen(QColor(255, 255, 255, 80), 1));
    p.drawEllipse(QRect(o, o, d, d));
    // Painting ends before the pixmap is handed over, because a pixmap should not be copied while
    // a painter is still active on it.
    p.end();
    brushPreview->setPixmap(pixmap);
}

// Loads the draw defaults. The width is used unscaled, unlike an item's width below, and the
// option set is left as it is.
void CreateToolBar::restoreFrom(const DrawController &draw)
{
    drawColor = draw.strokeColor();
    drawWidth = screenPixels(draw.strokeWidth(), 1.0, 1);
    penStyle = draw.penStyle();
    capStyle = draw.capStyle();
    refreshSwatches();
    refreshStyleButtons();
    syncWidthSpin();
}

// Shows the style of an existing drawing and switches to the draw options without changing the
// tool. The item's width is multiplied by the view scale, so the box shows its size on screen.
// Null leaves the bar untouched.
void CreateToolBar::restoreFromItem(const DrawItem *item, double viewScale)
{
    if (!item)
        return;
    drawColor = item->strokeColor();
    // The floor keeps the factor positive when the view scale is zero or negative; the width then
    // ends up at the minimum of 1.
    drawWidth = screenPixels(item->strokeWidth(), std::max(1e-4, viewScale), 1);
    penStyle = item->penStyle();
    capStyle = item->capStyle();
    refreshSwatches();
    refreshStyleButtons();
    setOptionSet(DrawOptions);
    // Needed although setOptionSet syncs too: with the draw options already showing it returns
    // early, and the box would keep the previous item's width.
    syncWidthSpin();
}

// Loads the shape defaults, again unscaled and without touching the option set. A roundness of
// 0.25 becomes 25 in the percent box.
void CreateToolBar::restoreFrom(const ShapesController &shapes)
{
    strokeEnabled = shapes.strokeEnabled();
    strokeColor = shapes.strokeColor();
    shapeStrokeWidth = screenPixels(shapes.strokeWidth(), 1.0, 1);
    fillEnabled = shapes.fillEnabled();
    fillColor = shapes.fillColor();
    arrowStart = shapes.arrowStart();
    arrowEnd = shapes.arrowEnd();
    roundnessPercent = int(std::lround(std::clamp(shapes.arrowRoundness(), 0.0, 1.0) * 100.0));
    {
        // Blocks both boxes just while they are loaded; otherwise each changed value would go out
        // as a radius or roundness edit. The inner scope ends the block before the refresh calls.
        const QSignalBlocker corner(cornerSpin);
        const QSignalBlocker round(roundnessSpin);
        cornerSpin->setValue(screenPixels(shapes.cornerRadius(), 1.0, 0));
        roundnessSpin->setValue(roundnessPercent);
    }
    refreshSwatches();
    updateChannelToggles();
    refreshArrowButtons();
    syncWidthSpin();
}

// The shape counterpart of the DrawItem version: lengths are scaled to the screen, roundness is a
// ratio and is not, and the option set follows the item's type while the tool stays as it is.
void CreateToolBar::restoreFromItem(const AnnotationItem *item, double viewScale)
{
    if (!item)
        return;
    strokeEnabled = item->strokeEnabled();
    strokeColor = item->strokeColor();
    shapeStrokeWidth = screenPixels(item->strokeWidth(), viewScale, 1);
    fillEnabled = item->fillEnabled();
    fillColor = item->fillColor();
    arrowStart = item->arrowStart();
    arrowEnd = item->arrowEnd();
    // Clamping does not remove NaN, and rounding it to an integer has no meaningful result, so a
    // non-finite roundness counts as 0 before the clamp.
    const double roundness = std::isfinite(item->arrowRoundness()) ? item->arrowRoundness() : 0.0;
    roundnessPercent = int(std::lround(std::clamp(roundness, 0.0, 1.0) * 100.0));
    {
        const QSignalBlocker corner(cornerSpin);
        const QSignalBlocker round(roundnessSpin);
        cornerSpin->setValue(screenPixels(item->cornerRadius(), viewScale, 0));
        roundnessSpin->setValue(roundnessPercent);
    }
    refreshSwatches();
    updateChannelToggles();
    refreshArrowButtons();
    const AnnotationItem::ShapeType type = item->shapeType();
    // Types other than Ellipse and Arrow get the rectangle options, the set that includes corner
    // radius.
    setOptionSet(type == AnnotationItem::Ellipse ? EllipseOptions
                 : type == AnnotationItem::Arrow ? ArrowOptions
                                                 : RectangleOptions);
    syncWidthSpin();
}

// Hides the options but leaves `current` and the loaded styles alone; the next setTool brings the
// tool's own set back.
void CreateToolBar::clearItemBinding()
{
    setOptionSet(NoOptions);
}

// Updates the display without emitting colorChanged, so a listener can pass a colour back without
// starting a loop.
void CreateToolBar::setDrawColor(const QColor &color)
{
    drawColor = color;
    refreshSwatches();
}

// Goes through the spin box with its signals on: the value is clamped to the current range, and a
// real change runs onWidthChanged, which stores it and emits strokeWidthChanged. Setting the value
// already shown does nothing.
void CreateToolBar::setStrokeWidth(int value)
{
    widthSpin->setValue(value);
}

int CreateToolBar::strokeWidth() const
{
    return widthSpin->value();
}

void CreateToolBar::hideBar()
{
    // The popover is closed before the bar, which is its parent and holds the button it is
    // anchored to, disappears.
    if (picker)
        picker->close();
    CapsuleBar::hideBar();
}

// Places the bar 16 px above the canvas's lower edge, or at the top if the canvas is too low for
// that. It reads the bar's current size, so adjustSize has to come first.
void CreateToolBar::updatePosition()
{
    if (!canvas)
        return;
    const int vw = canvas->width();
    const int vh = canvas->height();
    const int bw = width();
    const int bh = height();
    // Where the widest set would start when centred, so the tool buttons
    // stay put while the options change.
    const int widest = std::max(bw, widestWidth);
    // With a canvas of 1000, a widest set of 600 and a bar of 500, the bar starts at 500 - 300 =
    // 200, where the widest set would start too. The clamp then keeps the right end on the canvas.
    // A bar as wide as the canvas or wider starts at 0, which also spares std::clamp an upper
    // limit below its lower one.
    int x = vw / 2 - widest / 2;
    x = bw >= vw ? 0 : std::clamp(x, 0, vw - bw);
    move(x, std::max(0, vh - bh - 16));
}

void CreateToolBar::openDrawColorPicker()
{
    // The draw, stroke and fill pickers share this pointer, so a second one does not open while
    // the first is up.
    if (picker)
        return;
    const QColor opening = drawColor;
    ColorPickerConfig config;
    config.caption = tr("Stroke Color");
    config.showAlpha = true;
    config.showDocumentPalette = true;
    config.initialColor = opening;
    config.sampleWidget = canvas;
    // Runs while the user is still choosing. The swatch follows at once, but colorChanged goes out
    // just when the preview counts as live: the drawPreviewLive callback decides if it is set,
    // otherwise the Draw tool must be current.
    config.onPreview = [this](const QColor &color) {
        drawColor = color;
        refreshSwatches();
        const bool live = drawPreviewLive ? drawPreviewLive() : current == Draw;
        if (live)
            emit colorChanged(color);
    };
    auto *popover = new ColorPickerPopover(config, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    picker = popover;
    // `opening` is captured by value because the commit arrives after this method has returned.
    // Committing the colour the picker opened with updates the swatch but emits nothing.
    connect(popover, &ColorPickerPopover::committed, this, [this, opening](const QColor &color) {
        drawColor = color;
        refreshSwatches();
        if (color != opening)
            emit colorChanged(color);
    });
    // Passes the popover's signal on to the bar's callback of the same name, which may be unset.
    connect(popover, &ColorPickerPopover::paletteEdited, this, [this] {
        if (paletteEdited)
            paletteEdited();
    });
    popover->showAnchoredTo(drawColorButton, selectionOnScreen());
}

// Gives the visible part of the selection in global coordinates, which the pickers receive along
// with their anchor button. The result is an empty rectangle when the canvas does not belong to a
// graphics view, nothing with an area is selected, or the selection is scrolled out of sight.
QRect CreateToolBar::selectionOnScreen() const
{
    auto *view = canvas ? qobject_cast<QGraphicsView *>(canvas->parentWidget()) : nullptr;
    if (!view || !view->scene())
        return {};
    QRectF united;
    const QList<QGraphicsItem *> selected = view->scene()->selectedItems();
    for (const QGraphicsItem *item : selected)
        united |= item->sceneBoundingRect();
    if (united.isEmpty())
        return {};
    // Mapping gives a polygon, since the view may be rotated, so its bounding box is taken and cut
    // to the canvas. On an 800 by 600 canvas, a box at (-50, 100) sized 200 by 80 becomes (0, 100)
    // sized 150 by 80.
    const QRect shown = view->mapFromScene(united).boundingRect() & canvas->rect();
    if (shown.isEmpty())
        return {};
    return {canvas->mapToGlobal(shown.topLeft()), shown.size()};
}

// Opens the picker for the stroke or the fill, with a switch for turning the channel off.
// Listeners see channelPickStarted, then any previews, then channelPickFinished with true for a
// commit or false for a revert.
void CreateToolBar::openChannelPicker(bool stroke)
{
    if (picker)
        return;
    const QColor opening = stroke ? strokeColor : fillColor;
    const bool openingOn = stroke ? strokeEnabled : fillEnabled;
    ColorPickerConfig config;
    config.caption = stroke ? tr("Stroke Color") : tr("Fill Color");
    config.showAlpha = true;
    config.showToggle = true;
    config.toggleLabel = stroke ? tr("No Stroke") : tr("No Fill");
    config.showDocumentPalette = true;
    config.initialColor = opening;
    config.initialEnabled = openingOn;
    config.sampleWidget = canvas;
    // Writes the previewed colour into the field and emits it each time, without the live check
    // that the draw colour has.
    config.onPreview = [this, stroke](const QColor &color) {
        (stroke ? strokeColor : fillColor) = color;
        refreshSwatches();
        if (stroke)
            emit strokeColorChanged(color);
        else
            emit fillColorChanged(color);
    };
    // The part that preview and commit share: it updates the field and the controls but emits
    // nothing, so each caller decides whether the change needs a signal.
    const auto applyState = [this, stroke](bool on) {
        (stroke ? strokeEnabled : fillEnabled) = on;
        refreshSwatches();
        updateChannelToggles();
        if (stroke)
            widthSpin->setEnabled(optionSet == DrawOptions || strokeEnabled);
    };
    config.onEnabledPreview = [this, stroke, applyState](bool on) {
        applyState(on);
        if (stroke)
            emit strokeEnabledChanged(on);
        else
            emit fillEnabledChanged(on);
    };
    auto *popover = new ColorPickerPopover(config, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    picker = popover;
    // Sent before the popover is shown, so listeners can note the state from before the first
    // preview.
    emit channelPickStarted(stroke);
    connect(popover, &ColorPickerPopover::committed, this,
            [this, stroke, opening, openingOn, applyState](const QColor &color, bool on) {
                (stroke ? strokeColor : fillColor) = color;
                applyState(on);
                // Compares with the state at opening, not with the last preview, so a commit that
                // changes nothing sends just the finished signal. The enabled state goes out
                // before the colour, and finished comes last so that listeners have both by then.
                if (on != openingOn) {
                    if (stroke)
                        emit strokeEnabledChanged(on);
                    else
                        emit fillEnabledChanged(on);
                }
                if (color != opening) {
                    if (stroke)
                        emit strokeColorChanged(color);
                    else
                        emit fillColorChanged(color);
                }
                emit channelPickFinished(stroke, true);
            });
    connect(popover, &ColorPickerPopover::reverted, this, [this, stroke] { emit channelPickFinished(stroke, false); });
    connect(popover, &ColorPickerPopover::paletteEdited, this, [this] {
        if (paletteEdited)
            paletteEdited();
    });
    popover->showAnchoredTo(stroke ? strokeColorButton : fillColorButton, selectionOnScreen());
}
