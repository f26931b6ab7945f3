/*
 * Builds the bar's two rows of buttons, turns clicks and colour picks into signals, and places and
 * paints the rounded panel behind them. The state to show comes in through updateFormatState() and
 * showAlignment(), while textColor and bgColor are shared by the swatches, the picker's previews
 * and its final choice. An open picker is bracketed by two calls to the host: focus tracking is
 * paused before the picker is made and resumed when it finishes. The height follows from whether
 * the alignment row is hidden, so positionAbove() has to come after showAlignment() to place the
 * bar by its right size.
 */
#include "text/textformatbar.h"

#include "annotate/colorpickerpopover.h"
#include "settings/windowcommandkeys.h"
#include "text/textformatbarhost.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace {

// A 30 px button with the row's margins of 10 above and below fills this exactly; a change to one
// needs the others.
constexpr int kRowHeight = 50;
// Between the bar and the item it serves.
constexpr int kGap = 8;
// makeSwatchIcon() lays out its outline and its 6 px squares for this size, so they change
// together.
constexpr int kIconSize = 18;
const char *const kButtonStyle = "QToolButton {  background: transparent;  border: none;  border-radius: 4px;}"
                                 "QToolButton:hover {  background: rgba(255, 255, 255, 30);}"
                                 "QToolButton:pressed {  background: rgba(255, 255, 255, 50);}"
                                 "QToolButton:checked {  background: rgba(0, 120, 215, 180);}";
const char *const kTipStyle = "QLabel { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; "
                              "border-radius: 8px; padding: 2px 6px; }";
// The key under which attachTip() leaves a button's tip and showButtonTip() finds it again.
const char *const kTipProperty = "tipText";

QWidget *makeRow(QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setFixedHeight(kRowHeight);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(4);
    return row;
}

} // namespace

TextFormatBar::TextFormatBar(TextFormatBarHost *host, QWidget *parent)
    : QWidget(parent)
    , canvas(host)
{
    // The panel is rounded and slightly see-through, so the widget brings no background of its own
    // that would fill the corners.
    setAttribute(Qt::WA_TranslucentBackground);
    // A child widget with no cursor of its own shows its parent's; the bar keeps the arrow
    // whatever the board has set.
    setCursor(Qt::ArrowCursor);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    alignRow = makeRow(this);
    alignLeftButton =
        makeButton(loadWhiteSvgIcon(QStringLiteral(":/icons/phosphor/text-align-left.svg")), true, tr("Align left"));
    alignCenterButton = makeButton(loadWhiteSvgIcon(QStringLiteral(":/icons/phosphor/text-align-center.svg")), true,
                                   tr("Align center"));
    alignRightButton =
        makeButton(loadWhiteSvgIcon(QStringLiteral(":/icons/phosphor/text-align-right.svg")), true, tr("Align right"));
    // These names are what button() looks up; a renamed one is no longer found there.
    alignLeftButton->setObjectName(QStringLiteral("alignLeft"));
    alignCenterButton->setObjectName(QStringLiteral("alignCenter"));
    alignRightButton->setObjectName(QStringLiteral("alignRight"));
    // makeButton() gives each button the bar as its parent; adding it to the row's layout moves it
    // into the row, so hiding the row hides its buttons too.
    for (QToolButton *b : {alignLeftButton, alignCenterButton, alignRightButton})
        alignRow->layout()->addWidget(b);
    alignRow->hide();
    layout->addWidget(alignRow);

    formatRow = makeRow(this);
    boldButton = makeButton(QIcon(QStringLiteral(":/icons/phosphor/text-b.svg")), true, tr("Bold"));
    italicButton = makeButton(QIcon(QStringLiteral(":/icons/phosphor/text-italic.svg")), true, tr("Italic"));
    underlineButton = makeButton(QIcon(QStringLiteral(":/icons/phosphor/text-underline.svg")), true, tr("Underline"));
    strikeButton =
        makeButton(QIcon(QStringLiteral(":/icons/phosphor/text-strikethrough.svg")), true, tr("Strikethrough"));
    // Clearing is an action with no state to show, so this one is not checkable.
    clearButton = makeButton(QIcon(QStringLiteral(":/icons/phosphor/text-t.svg")), false, tr("Clear formatting"));
    boldButton->setObjectName(QStringLiteral("bold"));
    italicButton->setObjectName(QStringLiteral("italic"));
    underlineButton->setObjectName(QStringLiteral("underline"));
    strikeButton->setObjectName(QStringLiteral("strike"));
    clearButton->setObjectName(QStringLiteral("clear"));

    // The swatches keep the default focus policy: they open a picker that
    // takes the keyboard anyway.
    const auto makeSwatch = [this](const QString &tip, const QString &name) {
        auto *swatch = new QToolButton(this);
        swatch->setObjectName(name);
        swatch->setFixedSize(30, 30);
        swatch->setIconSize(QSize(kIconSize, kIconSize));
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setStyleSheet(QLatin1String(kButtonStyle));
        attachTip(swatch, tip);
        return swatch;
    };
    colorButton = makeSwatch(tr("Text color"), QStringLiteral("color"));
    bgColorButton = makeSwatch(tr("Background color (this item)"), QStringLiteral("bgColor"));
    for (QToolButton *b :
         {boldButton, italicButton, underlineButton, strikeButton, clearButton, colorButton, bgColorButton})
        formatRow->layout()->addWidget(b);
    layout->addWidget(formatRow);

    tipLabel = new QLabel(this);
    // As a window of its own the tip can reach past the bar's edges, while the bar still owns it.
    tipLabel->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    tipLabel->setAttribute(Qt::WA_TranslucentBackground);
    tipLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    tipLabel->setStyleSheet(QLatin1String(kTipStyle));
    tipLabel->hide();
    tipTimer.setSingleShot(true);
    tipTimer.setInterval(500);
    connect(&tipTimer, &QTimer::timeout, this, &TextFormatBar::showButtonTip);

    connect(alignLeftButton, &QToolButton::clicked, this, [this] { onAlignClicked(QStringLiteral("left")); });
    connect(alignCenterButton, &QToolButton::clicked, this, [this] { onAlignClicked(QStringLiteral("center")); });
    connect(alignRightButton, &QToolButton::clicked, this, [this] { onAlignClicked(QStringLiteral("right")); });
    // A checkable button flips before it emits clicked(bool), so these four signals pass on the
    // state the user has just chosen. The bar does not wait for the host to confirm it.
    connect(boldButton, &QToolButton::clicked, this, &TextFormatBar::boldToggled);
    connect(italicButton, &QToolButton::clicked, this, &TextFormatBar::italicToggled);
    connect(underlineButton, &QToolButton::clicked, this, &TextFormatBar::underlineToggled);
    connect(strikeButton, &QToolButton::clicked, this, &TextFormatBar::strikethroughToggled);
    connect(clearButton, &QToolButton::clicked, this, &TextFormatBar::normalClicked);
    connect(colorButton, &QToolButton::clicked, this, &TextFormatBar::onColorClicked);
    connect(bgColorButton, &QToolButton::clicked, this, &TextFormatBar::onBgColorClicked);

    // These come after all the building: the swatches need their buttons, and updateHeight() needs
    // both rows.
    updateColorSwatch();
    updateBgColorSwatch();
    updateHeight();
    hide();
}

TextFormatBar::~TextFormatBar() = default;

ColorPickerPopover *TextFormatBar::openPicker() const
{
    // The picker is deleted when it closes and the QPointer then turns null by itself, so nothing
    // has to reset it.
    return popover;
}

QToolButton *TextFormatBar::makeButton(const QIcon &icon, bool checkable, const QString &tip)
{
    auto *button = new QToolButton(this);
    button->setIcon(icon);
    button->setIconSize(QSize(kIconSize, kIconSize));
    button->setFixedSize(30, 30);
    button->setCheckable(checkable);
    button->setCursor(Qt::PointingHandCursor);
    // Clicking the bar must not take the keyboard from the text being edited.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QLatin1String(kButtonStyle));
    attachTip(button, tip);
    return button;
}

void TextFormatBar::attachTip(QToolButton *button, const QString &tip)
{
    // A button without a tip gets neither the property nor the filter, so the pointer over it
    // never starts the timer.
    if (tip.isEmpty())
        return;
    button->setProperty(kTipProperty, tip);
    button->installEventFilter(this);
}

bool TextFormatBar::eventFilter(QObject *watched, QEvent *event)
{
    if (auto *button = qobject_cast<QToolButton *>(watched)) {
        switch (event->type()) {
        case QEvent::Enter:
            tipButton = button;
            // start() on a running timer begins the 500 ms anew, so moving along the row shows a
            // tip only where the pointer rests.
            tipTimer.start();
            break;
        // After a press the tip stays away until the pointer leaves the button and enters it
        // again.
        case QEvent::MouseButtonPress:
        case QEvent::Leave:
        // A button can vanish under the pointer when its row is hidden; its tip goes with it.
        case QEvent::Hide:
            hideButtonTip();
            break;
        default:
            break;
        }
    }
    // The filter only watches: the base returns false, so the button still handles the event
    // itself.
    return QWidget::eventFilter(watched, event);
}

void TextFormatBar::showButtonTip()
{
    if (!tipButton)
        return;
    tipLabel->setText(tipButton->property(kTipProperty).toString());
    // The size must fit the new text first, since the position below is worked out from it.
    tipLabel->adjustSize();
    // Global coordinates, because the tip is a window. With a button 30 px wide at x 100 and a tip
    // 60 wide, the middle is 115 and the tip starts at 85, its bottom 6 px above the button.
    const QPoint g = tipButton->mapToGlobal(QPoint(tipButton->width() / 2, 0));
    tipLabel->move(g.x() - tipLabel->width() / 2, g.y() - tipLabel->height() - 6);
    tipLabel->show();
}

void TextFormatBar::hideButtonTip()
{
    // Stopping the timer together with clearing the button keeps a tip still waiting from
    // appearing for a button already left.
    tipTimer.stop();
    tipButton = nullptr;
    tipLabel->hide();
}

void TextFormatBar::hideEvent(QHideEvent *event)
{
    // Hiding a widget does not hide the windows it owns, so the tip would be left on the screen
    // without the bar.
    hideButtonTip();
    QWidget::hideEvent(event);
}

bool TextFormatBar::isAlignmentRowShown() const
{
    // isHidden() tells whether the row itself was hidden. isVisible() would also be false while
    // only the bar is hidden, and the height is worked out before the bar is shown.
    return !alignRow->isHidden();
}

QToolButton *TextFormatBar::button(const QString &name) const
{
    // The search goes down through the rows, where the layouts have put the buttons; an unknown
    // name gives null.
    return findChild<QToolButton *>(name);
}

void TextFormatBar::updateHeight()
{
    // The format row always counts, so the bar is 50 px high, or 100 with the alignment row.
    const int rows = (alignRow->isHidden() ? 0 : 1) + 1;
    setFixedHeight(kRowHeight * rows);
    // With the height fixed, this fits the width to the rows.
    adjustSize();
}

void TextFormatBar::showAlignment(bool show, const QString &alignment)
{
    alignRow->setVisible(show);
    if (show) {
        // An alignment that is none of the three leaves all the buttons unchecked. When the row is
        // being hidden, the old marks are left as they are.
        alignLeftButton->setChecked(alignment == QLatin1String("left"));
        alignCenterButton->setChecked(alignment == QLatin1String("center"));
        alignRightButton->setChecked(alignment == QLatin1String("right"));
    }
    updateHeight();
}

void TextFormatBar::onAlignClicked(const QString &alignment)
{
    // The click has already flipped the button, so a click on the checked one would leave none
    // checked. Setting all three makes them exclusive again, and the signal goes out even when the
    // alignment is the same as before.
    alignLeftButton->setChecked(alignment == QLatin1String("left"));
    alignCenterButton->setChecked(alignment == QLatin1String("center"));
    alignRightButton->setChecked(alignment == QLatin1String("right"));
    emit alignmentChanged(alignment);
}

void TextFormatBar::positionAbove(const QRectF &sceneRect)
{
    const QWidget *view = canvas->boardViewport();
    // In 64 bits: a text far off the board maps to points at the edge of
    // int's range, and the bar's size would step past them.
    qint64 left = std::numeric_limits<qint64>::max();
    qint64 top = left;
    qint64 right = std::numeric_limits<qint64>::min();
    qint64 bottom = right;
    // All four corners are mapped and their bounding box taken, so the result holds even if the
    // view turns or mirrors the scene.
    for (const QPointF &corner :
         {sceneRect.topLeft(), sceneRect.topRight(), sceneRect.bottomLeft(), sceneRect.bottomRight()}) {
        const QPoint p = canvas->sceneToViewport(corner);
        left = std::min(left, qint64(p.x()));
        right = std::max(right, qint64(p.x()));
        top = std::min(top, qint64(p.y()));
        bottom = std::max(bottom, qint64(p.y()));
    }
    const qint64 viewWidth = view ? view->width() : 0;
    const qint64 viewHeight = view ? view->height() : 0;
    const qint64 w = width();
    const qint64 h = height();
    // For an item from 700 to 780 and a bar 300 wide this is 740 - 150 = 590; in a view 800 wide
    // the clamp below then brings it back to 500, the last place where the whole bar fits.
    const qint64 centred = (left + right) / 2 - w / 2;
    const qint64 m = viewWidth - w;
    // std::clamp needs its lower bound not above its upper one, so a bar as wide as the view or
    // wider is set at the left edge without it.
    qint64 x = m < 1 ? 0 : std::clamp(centred, qint64(0), m);
    // An item whose top is at 40 gives a bar of 50 the value 40 - 50 - 8 = -18: no room above, so
    // the other places are tried.
    qint64 y = top - h - kGap;
    // The bar never lies over the item it serves: a press meant for the
    // item (the second click of a double-click that starts an edit) would
    // land on a button. Above it; else below it; else beside it; only an
    // item that fills the view is covered, by the bar at the view's top.
    if (y < 0) {
        // An item wholly above the view has a negative bottom edge; the bar then stays at the
        // view's top.
        const qint64 below = std::max(qint64(0), bottom + kGap);
        if (below + h <= viewHeight) {
            y = below;
        } else {
            // Beside the item the bar starts level with the item's top, moved as far as needed to
            // stay in the view. The inner maximum keeps the clamp's bounds in order when the bar
            // is higher than the view. The right side is tried before the left; if neither has
            // room, x keeps its centred value.
            y = std::clamp(top, qint64(0), std::max(qint64(0), viewHeight - h));
            if (right + kGap + w <= viewWidth)
                x = right + kGap;
            else if (left - kGap - w >= 0)
                x = left - kGap - w;
            else
                y = 0;
        }
    }
    // An item below the view would take the bar far down with it; the cap leaves the bar just past
    // the view's bottom edge.
    move(int(x), int(std::min(y, viewHeight)));
}

void TextFormatBar::updateFormatState(bool bold, bool italic, bool underline, bool strikethrough, const QColor &text,
                                      const QColor &background)
{
    // Setting the checked state does not emit clicked(): the bar reports users only.
    boldButton->setChecked(bold);
    italicButton->setChecked(italic);
    underlineButton->setChecked(underline);
    strikeButton->setChecked(strikethrough);
    // Kept besides being painted, since the next picker opens with these colours.
    textColor = text;
    bgColor = background;
    updateColorSwatch();
    updateBgColorSwatch();
}

void TextFormatBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    // The radius is half of one row's height, so a bar of one row has fully round ends.
    panel.addRoundedRect(QRectF(0, 0, width(), height()), 25, 25);
    p.fillPath(panel, QColor(42, 42, 42, 230));
    if (formatRow->isHidden())
        return;
    p.setPen(QPen(QColor(255, 255, 255, 40), 1));
    // The lines run from 14 to 36 of the row's 50 px, which centres them on the buttons.
    const int top = formatRow->y() + 14;
    const int bottom = formatRow->y() + 36;
    const auto separator = [&](const QWidget *left, const QWidget *right) {
        // QRect::right() is the last pixel inside, hence the 1: a button at 10 and 30 wide has
        // right() 39 and its edge at 40, and with the next one at 44 the line falls on 42. The
        // values are the row's own, but the row starts at the bar's left edge, so they hold for
        // the bar too.
        const double x = (left->geometry().right() + 1 + right->geometry().left()) / 2.0;
        p.drawLine(QPointF(x, top), QPointF(x, bottom));
    };
    separator(strikeButton, clearButton);
    separator(clearButton, colorButton);
    if (!alignRow->isHidden()) {
        // The alignment row covers 0 to 49, so this is 50, the border between the two rows.
        const double y = alignRow->geometry().bottom() + 1;
        p.drawLine(QPointF(18, y), QPointF(width() - 18, y));
    }
}

QPixmap TextFormatBar::makeSwatchIcon(const QColor &c)
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The half pixel leaves room for the 1 px outline, which lies half on each side of the path:
    // from 0.5 to 17.5 it fills 0 to 18 and is not cut off.
    shape.addRoundedRect(QRectF(0.5, 0.5, 17, 17), 3, 3);
    if (c.alpha() < 255) {
        p.save();
        // The squares are clipped to the rounded shape so that the corners of the icon stay
        // transparent.
        p.setClipPath(shape);
        // Three rows of three 6 px squares cover the 18 px; neighbours differ because row + col
        // changes between even and odd.
        for (int row = 0; row * 6 < kIconSize; ++row) {
            for (int col = 0; col * 6 < kIconSize; ++col)
                p.fillRect(col * 6, row * 6, 6, 6, (row + col) % 2 ? QColor(120, 120, 120) : QColor(190, 190, 190));
        }
        // The clip has to go before the outline is drawn, or its outer half would be lost.
        p.restore();
    }
    // A colour with alpha blends with the squares already drawn, which shows how transparent it
    // is.
    p.setBrush(c);
    p.setPen(QPen(QColor(255, 255, 255, 120), 1));
    p.drawPath(shape);
    return pixmap;
}

void TextFormatBar::updateColorSwatch()
{
    colorButton->setIcon(QIcon(makeSwatchIcon(textColor)));
    colorButton->setIconSize(QSize(kIconSize, kIconSize));
}

void TextFormatBar::updateBgColorSwatch()
{
    bgColorButton->setIcon(QIcon(makeSwatchIcon(bgColor)));
    bgColorButton->setIconSize(QSize(kIconSize, kIconSize));
}

QIcon TextFormatBar::loadWhiteSvgIcon(const QString &path)
{
    QPixmap pixmap(kIconSize, kIconSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    QSvgRenderer renderer(path);
    renderer.render(&p, QRectF(0, 0, kIconSize, kIconSize));
    // SourceIn keeps the alpha of what is already drawn and takes the colour of the fill, so the
    // icon turns white with its smooth edges kept, whatever colour the SVG has.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), Qt::white);
    // The painter lets go of the pixmap before the icon takes it.
    p.end();
    return QIcon(pixmap);
}

void TextFormatBar::onColorClicked()
{
    openPickerFor(false);
}

void TextFormatBar::onBgColorClicked()
{
    openPickerFor(true);
}

void TextFormatBar::openPickerFor(bool background)
{
    // One picker at a time: a further click on either swatch does nothing, which also keeps the
    // pause and resume calls in pairs.
    if (popover)
        return;
    // This must come before the picker is shown, since showing it takes the focus from the edited
    // text.
    canvas->pauseTextFocusTracking();

    // A copy, because previews overwrite bgColor and textColor while the picker is open; both
    // endings below need the colour it began with.
    const QColor opening = background ? bgColor : textColor;
    ColorPickerConfig config;
    config.caption = background ? tr("Background Color") : tr("Text Color");
    config.showAlpha = background;
    config.showToggle = false;
    config.showDocumentPalette = true;
    // A preview changes the swatch and is reported at once, under a signal of its own so that the
    // host can tell it from a final choice.
    config.onPreview = [this, background](const QColor &c) {
        if (background) {
            bgColor = c;
            updateBgColorSwatch();
            emit bgColorPreviewed(c);
        } else {
            textColor = c;
            updateColorSwatch();
            emit colorPreviewed(c);
        }
    };
    config.initialColor = opening;
    config.initialEnabled = true;
    config.sampleWidget = canvas->boardViewport();

    auto *picker = new ColorPickerPopover(config, this);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    popover = picker;

    connect(picker, &ColorPickerPopover::committed, this, [this, background, opening](const QColor &c, bool) {
        // Ending on the colour it opened with counts as a cancel, so no selection is reported.
        // rgba() compares 8-bit channels, so the same colour given in another QColor form still
        // matches.
        if (c.rgba() == opening.rgba()) {
            emit background ? bgColorPickCancelled() : colorPickCancelled();
            return;
        }
        if (background) {
            bgColor = c;
            updateBgColorSwatch();
            emit bgColorSelected(c);
        } else {
            textColor = c;
            updateColorSwatch();
            emit colorSelected(c);
        }
    });
    connect(picker, &ColorPickerPopover::reverted, this, [this, background, opening] {
        if (background) {
            bgColor = opening;
            updateBgColorSwatch();
            emit bgColorPickCancelled();
        } else {
            emit colorPickCancelled();
        }
    });
    connect(picker, &ColorPickerPopover::typedHexRefused, this, [this](const QString &text) {
        emit colorRefused(tr("\u201c%1\u201d is not a colour: the colour shown before it was kept.").arg(text));
    });
    // This does not depend on how the picker ends: a changed palette is reported even when the
    // colour is cancelled.
    connect(picker, &ColorPickerPopover::paletteEdited, this, [this] { canvas->markBoardModified(); });
    // QDialog emits finished() for an accepted and a rejected picker alike, so one connection
    // undoes the pause in both cases.
    connect(picker, &QDialog::finished, this, [this] { canvas->resumeTextFocusTracking(); });
    // The pop-up holds the keyboard while it is open: the window's file
    // commands still reach the window from it, and settle it first.
    WindowCommandKeys::lendFileCommands(picker, this);
    // Shown last, when all its signals are connected, next to the swatch that opened it.
    picker->showAnchoredTo(background ? bgColorButton : colorButton);
}

void TextFormatBar::settlePicker()
{
    // Text in the hex field that is no colour stays there with its note, and
    // the pop-up with it, for the user to mend or leave.
    if (popover && popover->applyTypedHex())
        popover->done(QDialog::Accepted);
}
