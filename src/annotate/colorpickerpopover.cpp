/*
 * Lets the user choose a colour through a square, strips, number fields, a hex field, swatches or
 * a screen sampler, all showing one shared state. That state is hue (0 to 359.999), saturation and
 * value (0 to 1) and alpha (0 to 255). An edit changes the state and calls applyChange(), which
 * rewrites the other controls through syncControls() and previews the colour. Closing in the
 * ordinary way commits in done(); Escape goes through revertAndClose(), which previews the opening
 * values again. closeState makes sure that only one of the two happens.
 */
#include "annotate/colorpickerpopover.h"

#include "annotate/colorpickerwidgets.h"
#include "annotate/customcolorstore.h"
#include "annotate/eyedroppersampler.h"
#include "settings/dragspinbox.h"
#include "widgets/dialogstyle.h"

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
#include <QStackedWidget>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kSwatchSlots = 8;
const char *const kGreyLabelStyle = "color: #808080; background: transparent;";
// The application's buttons have a minimum width and padding that the small
// square buttons of the pop-up must not get.
const char *const kCompactButtonStyle = "QPushButton { min-width: 0px; padding: 0px; }";
const char *const kCheckedToggleStyle = "QPushButton:checked { background: #6B3038; border-color: #96454E; }"
                                        "QPushButton:checked:hover { background: #7A3841; border-color: #A65058; }";

// The icon's shape comes from the file and its colour from the tint: SourceIn keeps the alpha
// already drawn and replaces the colour. If the file cannot be read the pixmap stays fully
// transparent.
QPixmap tintedIcon(const QString &path, const QColor &tint)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QSvgRenderer renderer(path);
    QPainter p(&pixmap);
    if (renderer.isValid())
        renderer.render(&p, QRectF(0, 0, 32, 32));
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(pixmap.rect(), tint);
    return pixmap;
}

// Opaque red gives #FF0000; with alpha 128 it gives #80FF0000, the alpha first.
QString upperName(const QColor &c)
{
    return (c.alpha() < 255 ? c.name(QColor::HexArgb) : c.name(QColor::HexRgb)).toUpper();
}

} // namespace

ColorPickerPopover::ColorPickerPopover(const ColorPickerConfig &cfg, QWidget *parent)
    : FramelessDialog(parent)
    , config(cfg)
{
    // A pop-up closes when the user clicks outside it.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
    // The opening values are kept apart from the working ones, as revertAndClose() compares with
    // them and puts them back.
    openingColor = config.initialColor;
    enabled = openingEnabled = config.initialEnabled;
    setFromColor(config.initialColor);
    // setFromColor() does not touch alpha, so it is set separately. An invalid colour counts as
    // opaque and leaves hue, saturation and value at their initial values.
    alpha = config.initialColor.isValid() ? config.initialColor.alpha() : 255;
    buildUi();
    // The controls are filled without applyChange(), so opening the pop-up previews nothing.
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

    svSquare = new SvSquare(this);
    svSquare->setFixedSize(232, 156);
    svSquare->setCursor(Qt::CrossCursor);
    connect(svSquare, &SvSquare::picked, this, &ColorPickerPopover::pickSquare);
    layout->addWidget(svSquare);

    hueStrip = new GradientStrip(GradientStrip::HueMode, this);
    hueStrip->setFixedSize(232, 14);
    connect(hueStrip, &GradientStrip::picked, this, &ColorPickerPopover::pickHue);
    layout->addWidget(hueStrip);

    // The strip is created even when alpha is not offered, only hidden, because syncControls()
    // writes to it in either case.
    alphaStrip = new GradientStrip(GradientStrip::AlphaMode, this);
    alphaStrip->setFixedSize(232, 14);
    alphaStrip->setVisible(config.showAlpha);
    connect(alphaStrip, &GradientStrip::picked, this, &ColorPickerPopover::pickAlpha);
    layout->addWidget(alphaStrip);

    auto *hexRow = new QHBoxLayout;
    hexRow->setSpacing(6);
    eyedropperButton = new QPushButton(this);
    eyedropperButton->setFixedSize(30, 26);
    eyedropperButton->setFocusPolicy(Qt::NoFocus);
    // Push buttons in a dialog are auto-default unless told otherwise, and Return in the hex field
    // would then press one of them.
    eyedropperButton->setAutoDefault(false);
    eyedropperButton->setStyleSheet(DialogStyle::secondaryButton() + QLatin1String(kCompactButtonStyle));
    eyedropperButton->setIcon(
        QIcon(tintedIcon(QStringLiteral(":/icons/phosphor/eyedropper-fill.svg"), QColor(0xDC, 0xDC, 0xDC))));
    eyedropperButton->setIconSize(QSize(16, 16));
    eyedropperButton->setToolTip(EyedropperSampler::screenSamplingAvailable()
                                     ? tr("Sample a colour from the screen")
                                     : tr("Sample a colour from the canvas (Wayland cannot sample outside the "
                                          "application)"));
    connect(eyedropperButton, &QPushButton::clicked, this, &ColorPickerPopover::startEyedropper);
    hexRow->addWidget(eyedropperButton);

    hexEdit = new QLineEdit(this);
    // Nine characters are just enough for #RRGGBBAA.
    hexEdit->setMaxLength(9);
    hexEdit->setPlaceholderText(QStringLiteral("#RRGGBB"));
    // The square sets the pop-up's width; the fields share what is left.
    hexEdit->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    connect(hexEdit, &QLineEdit::editingFinished, this, &ColorPickerPopover::commitHexText);
    hexRow->addWidget(hexEdit, 1);

    modeButton = new QPushButton(QStringLiteral("RGB"), this);
    modeButton->setFixedSize(52, 26);
    modeButton->setFocusPolicy(Qt::NoFocus);
    modeButton->setAutoDefault(false);
    modeButton->setToolTip(tr("Switch between RGB and HSB fields"));
    modeButton->setStyleSheet(DialogStyle::secondaryButton() + QLatin1String(kCompactButtonStyle));
    connect(modeButton, &QPushButton::clicked, this, &ColorPickerPopover::switchNumberMode);
    hexRow->addWidget(modeButton);
    layout->addLayout(hexRow);

    // This note is shown when typed text is refused. It sits in the layout while hidden, so
    // showHexRefusal() has to resize the pop-up when it appears or goes.
    hexNote = new QLabel(config.showAlpha ? tr("Not a colour: type #RGB, #RRGGBB or #RRGGBBAA")
                                          : tr("Not a colour: type #RGB or #RRGGBB"),
                         this);
    hexNote->setStyleSheet(QStringLiteral("color: #FF8A80; background: transparent;"));
    hexNote->setWordWrap(true);
    hexNote->hide();
    layout->addWidget(hexNote);

    layout->addWidget(buildNumericRows());
    layout->addWidget(buildSwatchSection());

    if (config.showToggle) {
        toggleButton = new QPushButton(config.toggleLabel, this);
        toggleButton->setCheckable(true);
        toggleButton->setAutoDefault(false);
        toggleButton->setFixedHeight(28);
        toggleButton->setFocusPolicy(Qt::NoFocus);
        toggleButton->setToolTip(tr("Toggle off/on. The current colour is remembered and restored when you "
                                    "switch it back on. Applied when the popover closes."));
        toggleButton->setStyleSheet(DialogStyle::secondaryButton() + QLatin1String(kCheckedToggleStyle));
        // Checked means the channel is off, the reverse of the enabled flag. The state is set
        // before the signal is connected, so the initial value is not reported as a change.
        toggleButton->setChecked(!enabled);
        connect(toggleButton, &QPushButton::toggled, this, &ColorPickerPopover::onToggled);
        layout->addWidget(toggleButton);
    }
}

// Builds the RGB page at index 0 and the HSB page at index 1; switchNumberMode() relies on that
// order. Each field is passed as the address of a member pointer, so makePage can create the spin
// box and store it in that member.
QWidget *ColorPickerPopover::buildNumericRows()
{
    numericStack = new QStackedWidget(this);
    const auto makePage = [this](const std::array<std::pair<QString, DragSpinBox **>, 3> &fields) {
        auto *page = new QWidget;
        auto *row = new QHBoxLayout(page);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (const auto &[label, spin] : fields) {
            auto *name = new QLabel(label, page);
            name->setStyleSheet(QLatin1String(kGreyLabelStyle));
            row->addWidget(name);
            *spin = new DragSpinBox(page);
            (*spin)->setLocale(QLocale::c());
            (*spin)->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
            row->addWidget(*spin, 1);
        }
        numericStack->addWidget(page);
    };
    makePage({{{QStringLiteral("R"), &redSpin}, {QStringLiteral("G"), &greenSpin}, {QStringLiteral("B"), &blueSpin}}});
    makePage({{{QStringLiteral("H"), &hueSpin}, {QStringLiteral("S"), &satSpin}, {QStringLiteral("B"), &brightSpin}}});
    // Ranges are set before the signals are connected, so a value adjusted to its range does not
    // count as an edit.
    for (DragSpinBox *spin : {redSpin, greenSpin, blueSpin}) {
        spin->setRange(0, 255);
        connect(spin, &QSpinBox::valueChanged, this, &ColorPickerPopover::onRgbEdited);
    }
    hueSpin->setRange(0, 359);
    // Hue is a circle: a step up from 359 goes to 0.
    hueSpin->setWrapping(true);
    satSpin->setRange(0, 100);
    brightSpin->setRange(0, 100);
    for (DragSpinBox *spin : {hueSpin, satSpin, brightSpin})
        connect(spin, &QSpinBox::valueChanged, this, &ColorPickerPopover::onHsbEdited);
    numericStack->setCurrentIndex(0);
    return numericStack;
}

// Both rows get the same number of cells, but they are wired differently. The recent colours are
// read once and their clicks carry a fixed colour; the palette cells carry only an index, so their
// meaning can change while the pop-up is open.
QWidget *ColorPickerPopover::buildSwatchSection()
{
    auto *section = new QWidget(this);
    auto *column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const auto addRow = [section, column](const QString &title, std::vector<SwatchSlot *> &cells) {
        auto *label = new QLabel(title, section);
        label->setStyleSheet(QLatin1String(kGreyLabelStyle));
        column->addWidget(label);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        for (int i = 0; i < kSwatchSlots; ++i) {
            auto *slot = new SwatchSlot(section);
            slot->setFixedSize(22, 22);
            slot->setAttribute(Qt::WA_Hover);
            cells.push_back(slot);
            row->addWidget(slot);
        }
        row->addStretch(1);
        column->addLayout(row);
    };

    addRow(tr("Recent"), recentSlots);
    const QList<QColor> recents = CustomColorStore::recentColors();
    for (int i = 0; i < kSwatchSlots; ++i) {
        SwatchSlot *slot = recentSlots[size_t(i)];
        if (i < recents.size()) {
            slot->state = SwatchSlot::Colour;
            slot->color = recents.at(i);
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(upperName(slot->color));
            // The colour is copied into the handler, so the click does not depend on the list or
            // the cell later.
            const QColor color = slot->color;
            connect(slot, &SwatchSlot::clicked, this, [this, color] { applySwatch(color); });
        } else {
            slot->setCursor(Qt::ArrowCursor);
        }
    }

    if (config.showDocumentPalette) {
        addRow(tr("Document"), paletteSlots);
        for (int i = 0; i < kSwatchSlots; ++i) {
            SwatchSlot *slot = paletteSlots[size_t(i)];
            // Connected once for all cells, whatever they show now: clickPaletteSlot() looks at
            // the palette at the time of the click, so refreshPaletteRow() never has to reconnect.
            connect(slot, &SwatchSlot::clicked, this, [this, i] { clickPaletteSlot(i); });
            connect(slot, &SwatchSlot::rightClicked, this,
                    [this, i](QPoint global) { showPaletteContextMenu(i, global); });
        }
        refreshPaletteRow();
    }
    return section;
}

// Indexes 0 to 2 are red, green and blue, 3 to 5 hue, saturation and brightness; anything else
// gives null.
DragSpinBox *ColorPickerPopover::numberField(int index) const
{
    const std::array<DragSpinBox *, 6> fields{redSpin, greenSpin, blueSpin, hueSpin, satSpin, brightSpin};
    return index >= 0 && index < 6 ? fields[size_t(index)] : nullptr;
}

int ColorPickerPopover::numberPage() const
{
    return numericStack->currentIndex();
}

SwatchSlot *ColorPickerPopover::recentSlot(int index) const
{
    return index >= 0 && index < int(recentSlots.size()) ? recentSlots[size_t(index)] : nullptr;
}

// Without a document palette the row was never filled, so every index gives null.
SwatchSlot *ColorPickerPopover::paletteSlot(int index) const
{
    return index >= 0 && index < int(paletteSlots.size()) ? paletteSlots[size_t(index)] : nullptr;
}

// Must run after every change to the palette. With three colours, cells 0 to 2 show them, cell 3
// offers to add one and the rest are empty; once the palette fills all cells there is no cell left
// for adding.
void ColorPickerPopover::refreshPaletteRow()
{
    const QList<QColor> &palette = CustomColorStore::documentPalette();
    const int n = int(palette.size());
    for (int i = 0; i < int(paletteSlots.size()); ++i) {
        SwatchSlot *slot = paletteSlots[size_t(i)];
        if (i < n) {
            slot->state = SwatchSlot::Colour;
            slot->color = palette.at(i);
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(upperName(slot->color));
        } else if (i == n) {
            slot->state = SwatchSlot::Add;
            slot->setCursor(Qt::PointingHandCursor);
            slot->setToolTip(tr("Add current colour"));
        } else {
            slot->state = SwatchSlot::Empty;
            slot->setCursor(Qt::ArrowCursor);
            slot->setToolTip(QString());
        }
        slot->update();
    }
}

// While syncControls() writes the fields their signals end here too, and the flag tells those from
// the user's edits. Alpha is not part of these fields and stays as it was.
void ColorPickerPopover::onRgbEdited()
{
    if (syncing)
        return;
    setFromColor(QColor(redSpin->value(), greenSpin->value(), blueSpin->value()));
    applyChange(Source::RgbFields);
}

void ColorPickerPopover::onHsbEdited()
{
    if (syncing)
        return;
    // The fields hold whole degrees and percent, so an edit here sets all three values to whole
    // steps: 50 in the saturation field becomes 0.5.
    hue = hueSpin->value();
    saturation = satSpin->value() / 100.0;
    value = brightSpin->value() / 100.0;
    applyChange(Source::HsbFields);
}

// Only the visible page and the button's text change; syncControls() keeps the fields of both
// pages up to date.
void ColorPickerPopover::switchNumberMode()
{
    if (numericStack->currentIndex() == 1) {
        numericStack->setCurrentIndex(0);
        modeButton->setText(QStringLiteral("RGB"));
    } else {
        numericStack->setCurrentIndex(1);
        modeButton->setText(QStringLiteral("HSB"));
    }
}

// Hides the pop-up while a colour is sampled and shows it again whether sampling succeeds or is
// cancelled. A second call during sampling does nothing.
void ColorPickerPopover::startEyedropper()
{
    if (sampler)
        return;
    // A configured widget comes first, then the window the pop-up belongs to; with neither, the
    // sampler gets a null target.
    QWidget *target = config.sampleWidget;
    if (!target && parentWidget())
        target = parentWidget()->window();
    sampler = new EyedropperSampler(target, this);
    connect(sampler, &EyedropperSampler::sampled, this, [this](const QColor &color) {
        // The sampler is still sending its signal here, so it may only be deleted later. Clearing
        // the pointer allows the next sampling to start.
        if (sampler)
            sampler->deleteLater();
        sampler = nullptr;
        show();
        // Only hue, saturation and value come from the sample; the alpha chosen before is kept.
        setFromColor(color);
        applyChange(Source::All);
    });
    connect(sampler, &EyedropperSampler::cancelled, this, [this] {
        if (sampler)
            sampler->deleteLater();
        sampler = nullptr;
        show();
    });
    // Hidden, not closed, so that the screens are frozen without it.
    hide();
    sampler->start();
}

// A cell showing a colour applies it, and the first free cell adds the current colour. With three
// colours in the palette, index 3 adds and index 4 does nothing.
void ColorPickerPopover::clickPaletteSlot(int index)
{
    if (index < 0 || index >= int(paletteSlots.size()))
        return;
    const QList<QColor> &palette = CustomColorStore::documentPalette();
    if (index < palette.size()) {
        applySwatch(palette.at(index));
    } else if (index == palette.size()) {
        CustomColorStore::appendPaletteColor(currentColor());
        // The offer to add moves on to the next cell, so the row is redrawn before the change is
        // announced.
        refreshPaletteRow();
        emit paletteEdited();
    }
}

void ColorPickerPopover::showPaletteContextMenu(int index, const QPoint &globalPos)
{
    QMenu menu(this);
    DialogStyle::styleMenu(&menu);
    QAction *replace = menu.addAction(tr("Replace with current colour"));
    QAction *clear = menu.addAction(tr("Clear slot"));
    QAction *chosen = menu.exec(globalPos);
    // A menu closed without a choice returns null: the palette stays as it is and no edit is
    // reported.
    if (!chosen)
        return;
    if (chosen == replace)
        CustomColorStore::replacePaletteColor(index, currentColor());
    else if (chosen == clear)
        CustomColorStore::removePaletteColor(index);
    refreshPaletteRow();
    emit paletteEdited();
}

// The colour as handed out, worked out afresh from the state at each call. The channels are
// rounded to whole steps from 0 to 255, so the preview, the hex text and the number fields agree.
// Where alpha is not offered the result is opaque, whatever the alpha member holds.
QColor ColorPickerPopover::currentColor() const
{
    const QColor hsv = QColor::fromHsvF(float(hue / 360.0), float(saturation), float(value), 1.0f).toRgb();
    QColor c(qRound(hsv.redF() * 255.0f), qRound(hsv.greenF() * 255.0f), qRound(hsv.blueF() * 255.0f));
    c.setAlpha(config.showAlpha ? alpha : 255);
    return c;
}

// Sets hue, saturation and value but not alpha, which a caller has to handle itself. An invalid
// colour changes nothing.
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

// Unlike a sampled colour, a swatch brings its own alpha along.
void ColorPickerPopover::applySwatch(const QColor &color)
{
    setFromColor(color);
    alpha = config.showAlpha ? color.alpha() : 255;
    applyChange(Source::All);
}

// Positions are clamped so that values beyond the edges of the square count as the edge.
void ColorPickerPopover::pickSquare(double sat, double val)
{
    saturation = std::clamp(sat, 0.0, 1.0);
    value = std::clamp(val, 0.0, 1.0);
    applyChange(Source::Square);
}

void ColorPickerPopover::pickHue(double position)
{
    // The far end of the strip stays at 359.999 and does not become 0, so the marker remains at
    // the end where the user put it.
    hue = std::min(360.0 * std::clamp(position, 0.0, 1.0), 359.999);
    applyChange(Source::HueStrip);
}

void ColorPickerPopover::pickAlpha(double position)
{
    // The middle of the strip, 0.5, gives 127.5 and is rounded to 128.
    alpha = int(std::lround(255.0 * std::clamp(position, 0.0, 1.0)));
    applyChange(Source::AlphaStrip);
}

// The one way from a user's edit to the outside. The source names the control that was edited, so
// that syncControls() does not overwrite it.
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

// Writes the state into the controls, apart from the group of fields the edit came from. Rewriting
// that group would replace the user's input with a rounded value while it is still being edited.
void ColorPickerPopover::syncControls(Source source)
{
    // Setting a spin box emits its change signal. Without this flag onRgbEdited() and
    // onHsbEdited() would take the rounded field values back into the state and start another
    // round.
    syncing = true;
    const QColor c = currentColor();
    // The square's picture depends only on the hue; the +1 keeps the fuzzy
    // comparison meaningful around 0.
    if (!qFuzzyCompare(svSquare->hue + 1.0, hue + 1.0))
        svSquare->cacheStale = true;
    svSquare->hue = hue;
    svSquare->sat = saturation;
    svSquare->val = value;
    svSquare->update();
    hueStrip->value = std::clamp(hue / 360.0, 0.0, 1.0);
    hueStrip->update();
    // The strip shows the colour without its alpha, so the base colour is made opaque before it is
    // compared.
    const QColor opaque(c.red(), c.green(), c.blue());
    if (alphaStrip->baseColor != opaque) {
        alphaStrip->baseColor = opaque;
        alphaStrip->update();
    }
    alphaStrip->value = std::clamp(alpha / 255.0, 0.0, 1.0);
    alphaStrip->update();
    bool writeHsb = true;
    // The hex text is left alone when it is the source; applyTypedHex() puts it into its normal
    // form afterwards.
    if (source == Source::HexField) {
        redSpin->setValue(c.red());
        greenSpin->setValue(c.green());
        blueSpin->setValue(c.blue());
    } else {
        // The text written here is remembered, so applyTypedHex() can tell whether the user has
        // typed something else since.
        lastHexText = normalizedHex();
        hexEdit->setText(lastHexText);
        showHexRefusal(false);
        if (source != Source::RgbFields) {
            redSpin->setValue(c.red());
            greenSpin->setValue(c.green());
            blueSpin->setValue(c.blue());
        }
        // The HSB fields are coarser than the state behind them: a saturation of 0.503 is shown as
        // 50.
        writeHsb = source != Source::HsbFields;
    }
    if (writeHsb) {
        // A hue that rounds to 360 is shown as 0.
        hueSpin->setValue(int(std::lround(hue)) % 360);
        satSpin->setValue(int(std::lround(100.0 * saturation)));
        brightSpin->setValue(int(std::lround(100.0 * value)));
    }
    syncing = false;
}

// Gives #RRGGBB, with the alpha added at the end only if it is offered and not 255. Red 255, green
// 128, blue 0 and alpha 128 give #FF800080. The padding to two digits keeps the length fixed for
// small values.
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
    applyTypedHex();
}

// Returns false only when the text is refused; unchanged, emptied and valid text all give true.
// done() uses the result to report a refused entry when the pop-up closes.
bool ColorPickerPopover::applyTypedHex()
{
    // Once closed (the field loses the keyboard after that) nothing more is
    // previewed: the colour was committed or put back.
    if (closeState != 0 || hexEdit->text() == lastHexText)
        return true;
    QString digits = hexEdit->text().trimmed();
    if (digits.startsWith(QLatin1Char('#')))
        digits.remove(0, 1);
    // An emptied field asks for nothing: it shows the colour again.
    bool ok = digits.isEmpty();
    if (digits.size() == 3 || digits.size() == 6 || digits.size() == 8) {
        // Signs and blanks parse as numbers too; only hex digits may pass.
        ok = std::all_of(digits.begin(), digits.end(),
                         [](QChar ch) { return ch.isDigit() || QStringLiteral("abcdefABCDEF").contains(ch); });
    }
    // Three digits are doubled one by one, so f80 becomes ff8800, that is 255, 136, 0. Six digits
    // leave the alpha as it is. Of eight digits the last two are the alpha, and they are ignored
    // where alpha is not offered.
    if (ok && !digits.isEmpty()) {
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
    if (!ok) {
        // The text stays for the user to mend; the colour is the one before.
        refusedText = hexEdit->text();
        showHexRefusal(true);
        hexEdit->selectAll();
        return false;
    }
    // Reached by valid and by emptied input: both end with the normal form of the current colour
    // in the field.
    lastHexText = normalizedHex();
    hexEdit->setText(lastHexText);
    showHexRefusal(false);
    return true;
}

// Hiding the note also forgets the refused text. The pop-up is resized only when the note's state
// changes and the pop-up is on screen; before that showAnchoredTo() sizes it.
void ColorPickerPopover::showHexRefusal(bool shown)
{
    if (!shown)
        refusedText.clear();
    if (hexNote->isHidden() != shown)
        return;
    hexNote->setVisible(shown);
    if (isVisible())
        adjustSize();
}

// The button is checked for off, so the flag is turned round. The colour is not touched, which is
// how it comes back when the channel is switched on again.
void ColorPickerPopover::onToggled(bool checked)
{
    if (syncing)
        return;
    enabled = !checked;
    if (config.onEnabledPreview)
        config.onEnabledPreview(enabled);
    emit enabledPreviewed(enabled);
}

// Takes the previews back and closes without a commit.
void ColorPickerPopover::revertAndClose()
{
    // Set first, so that done() skips its commit and applyTypedHex() ignores text still in the hex
    // field.
    closeState = 2;
    // The opening colour is sent again only if the current one differs, compared by the four 8-bit
    // channels. The enabled flag is handled in the same way.
    if (config.onPreview && currentColor().rgba() != openingColor.rgba())
        config.onPreview(openingColor);
    if (config.onEnabledPreview && enabled != openingEnabled)
        config.onEnabledPreview(openingEnabled);
    emit reverted();
    done(0);
}

// The result code plays no part in the decision: accepting and rejecting both commit unless
// revertAndClose() has run. A second call finds closeState set and goes straight to the base
// class.
void ColorPickerPopover::done(int result)
{
    if (closeState == 0) {
        // A value typed and not yet entered is the colour chosen.
        const bool typedApplies = applyTypedHex();
        // If the typed text was refused, the colour from before it is committed, and the refused
        // text is reported after that.
        const QString refused = refusedText;
        closeState = 1;
        const QColor c = currentColor();
        // An unchanged colour is not added to the recent ones, but it is still committed, since
        // the enabled flag may have changed.
        if (c.rgba() != openingColor.rgba())
            CustomColorStore::addRecentColor(c);
        emit committed(c, enabled);
        if (!typedApplies)
            emit typedHexRefused(refused);
    }
    FramelessDialog::done(result);
}

void ColorPickerPopover::keyPressEvent(QKeyEvent *event)
{
    // QDialog would answer Escape by rejecting, and that leads to done(), which commits. It is
    // therefore caught here first.
    if (event->key() == Qt::Key_Escape) {
        revertAndClose();
        return;
    }
    QDialog::keyPressEvent(event);
}

void ColorPickerPopover::showEvent(QShowEvent *event)
{
    // Not the frameless base's centring: the pop-up stays where it was placed.
    QDialog::showEvent(event);
}

// Finds the top left corner for a pop-up of the given size: below the anchor if there is room,
// otherwise above it, and moved aside if it would cover keepClear. An empty keepClear asks for no
// such move.
QPoint ColorPickerPopover::placementNear(const QRect &anchor, QSize size, const QRect &screen, const QRect &keepClear)
{
    const int w = size.width();
    const int h = size.height();
    const auto inside = [&](int x, int y) {
        // QRect::right() is the last pixel inside, hence the + 1: on a screen from 0 to 1919 a
        // pop-up 260 wide starts at 1660 at most. The left and top limits are applied last, so a
        // pop-up larger than the screen still shows its upper left corner.
        x = std::max(std::min(x, screen.right() - w + 1), screen.left());
        y = std::max(std::min(y, screen.bottom() - h + 1), screen.top());
        return QPoint(x, y);
    };
    int y = anchor.bottom() + 8;
    // With the anchor from 971 to 1000, a height of 300 and a screen ending at 1079, the pop-up
    // would reach down to 1307. It goes to 971 - 300 - 8 = 663 instead.
    if (y + h - 1 > screen.bottom())
        y = anchor.top() - h - 8;
    const QPoint near = inside(anchor.left(), y);
    if (keepClear.isEmpty() || !QRect(near, size).intersects(keepClear))
        return near;
    // Beside what is previewed, at the anchor's height, then above or below
    // it; where none of these fits the screen the pop-up stays at the anchor.
    const QPoint around[] = {inside(keepClear.right() + 9, near.y()), inside(keepClear.left() - w - 8, near.y()),
                             inside(near.x(), keepClear.top() - h - 8), inside(near.x(), keepClear.bottom() + 9)};
    for (const QPoint &candidate : around) {
        // Each candidate has been pushed inside the screen already, which may have moved it back
        // over the area to keep clear, so the overlap is tested again.
        if (!QRect(candidate, size).intersects(keepClear))
            return candidate;
    }
    return near;
}

// Sizes, places and then shows the pop-up, in that order, so it does not appear somewhere else
// first. Without an anchor it opens at its present position.
void ColorPickerPopover::showAnchoredTo(QWidget *anchor, const QRect &keepClear)
{
    // Style sheets change the sizes of the controls, so they must be applied before the pop-up is
    // measured.
    ensurePolished();
    adjustSize();
    QRect area;
    if (anchor) {
        const QRect r(anchor->mapToGlobal(QPoint(0, 0)), anchor->size());
        // The screen under the middle of the anchor counts, and the pop-up's own screen if there
        // is none. If that gives no usable area, the pop-up goes right below the anchor without
        // any check against the edges.
        QScreen *screen = QGuiApplication::screenAt(r.center());
        if (!screen)
            screen = this->screen();
        area = screen ? screen->availableGeometry() : QRect();
        if (area.isValid())
            move(placementNear(r, size(), area, keepClear));
        else
            move(r.bottomLeft() + QPoint(0, 8));
    }
    show();
    // Ready for a typed hex colour; Return applies it.
    hexEdit->setFocus(Qt::PopupFocusReason);
    // With everything selected, the first key typed replaces the old value.
    hexEdit->selectAll();
}
