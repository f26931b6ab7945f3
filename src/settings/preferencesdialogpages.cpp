// The Appearance, Input and Shortcuts pages of the preferences dialog.
#include "annotate/colorpickerpopover.h"
#include "app/theme.h"
#include "canvas/imagecanvas.h"
#include "edit/preferencecolorcommand.h"
#include "items/groupitem.h"
#include "settings/dragspinbox.h"
#include "settings/preferencesdialog.h"
#include "settings/shortcutmanager.h"
#include "text/textpreferences.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QKeySequenceEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace {

using GroupEntries = std::vector<PreferenceColorCommand::GroupEntry>;

// Auto-default is off because a push button in a QDialog has it on by default, and Enter pressed
// in another field could then open a colour picker. The button comes back without a colour, signal
// or parent: the caller stores it in its member, connects it and calls the matching update method
// to paint it.
QPushButton *makeColorButton()
{
    auto *button = new QPushButton;
    button->setFixedSize(60, 24);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    return button;
}

// Writes the colour in style sheet form with alpha as an integer from 0 to 255, not as a fraction:
// QColor(10, 10, 10, 128) becomes "rgba(10,10,10,128)". The swatches whose colour can be
// translucent use it, while the opaque ones pass a plain hex name instead.
QString rgbaText(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// Replaces the whole style sheet of the button, so the border and radius have to be repeated with
// the colour. A null button is skipped, which lets the update methods run before their page has
// been built.
void setSwatch(QPushButton *button, const QString &color)
{
    if (button)
        button->setStyleSheet(
            QStringLiteral("background-color: %1; border: 1px solid #505050; border-radius: 4px;").arg(color));
}

// Takes a snapshot of the groups and their present colours. It has to run before a new colour is
// applied to the canvas, since the entries are the record of what the groups looked like before
// the change.
GroupEntries captureGroupColors(ImageCanvas *canvas)
{
    GroupEntries entries;
    for (GroupItem *group : canvas->sceneGroups())
        entries.push_back({group, group->backgroundColor()});
    return entries;
}

// Pushes one undo step for a finished colour change. Equal colours push nothing, so confirming the
// picker without a change, or resetting a colour that already is the default, leaves the undo
// stack alone. Two invalid colours are equal too, which covers resetting a grid dot colour that is
// already automatic.
void pushPrefColorCommand(ImageCanvas *canvas, PreferenceColorCommand::Which which, const QColor &oldColor,
                          const QColor &newColor, GroupEntries groups)
{
    if (oldColor == newColor)
        return;
    canvas->pushUndo(new PreferenceColorCommand(canvas, which, oldColor, newColor, std::move(groups)));
}

// Shows the first sequence, with chords as the registry writes them.
void setEditSequence(QKeySequenceEdit *edit, const QList<QKeySequence> &sequences)
{
    // An action without a shortcut yields an empty sequence, which clears the field.
    const QKeySequence sequence = sequences.isEmpty() ? QKeySequence() : sequences.first();
    edit->setKeySequence(sequence);
    // The order matters: setKeySequence writes Qt's own text into the inner line edit, so the
    // registry's wording has to be set after it. Only the shown text changes here; keySequence()
    // still returns the sequence set above.
    if (auto *line = edit->findChild<QLineEdit *>())
        line->setText(ShortcutManager::displayString(sequence));
}

} // namespace

void PreferencesDialog::updateCanvasColorButton()
{
    setSwatch(canvasColorButton, canvas->appearance().canvasColor.name(QColor::HexRgb));
}

void PreferencesDialog::updateGradientColorButtons()
{
    setSwatch(gradientColor1Button, canvas->appearance().gradientColor1.name(QColor::HexRgb));
    setSwatch(gradientColor2Button, canvas->appearance().gradientColor2.name(QColor::HexRgb));
}

void PreferencesDialog::updateGroupColorButton()
{
    setSwatch(groupColorButton, rgbaText(canvas->canvasSettings().groupColor));
}

void PreferencesDialog::updateColorButton()
{
    setSwatch(textBgColorButton, rgbaText(textPrefs->bgColor));
}

// Picks black or white dots by the brightness of the canvas colour. The weights add up to 1000, so
// the limit lies between grey 128 (128000, white dots) and grey 129 (129000, black dots). The
// default canvas grey 0x13 is 19, gives 19000 and so gets white. The dot is then made mostly
// transparent, with an alpha of about 61 out of 255.
QColor PreferencesDialog::automaticDotColor() const
{
    const QColor c = canvas->appearance().canvasColor;
    QColor dot = 299 * c.red() + 587 * c.green() + 114 * c.blue() > 128999 ? QColor(Qt::black) : QColor(Qt::white);
    dot.setAlphaF(0.24f);
    return dot;
}

// An invalid stored colour means automatic: the button then says "Auto" and shows the colour
// computed from the canvas, while a chosen colour shows as a plain swatch. It sets its own style
// sheet instead of calling setSwatch, because the text needs a colour and a size as well.
void PreferencesDialog::updateGridColorButton()
{
    if (!gridColorButton)
        return;
    const QColor dot = canvas->appearance().grid.dotColor;
    gridColorButton->setText(dot.isValid() ? QString() : tr("Auto"));
    gridColorButton->setStyleSheet(QStringLiteral("background-color: %1; border: 1px solid #505050; border-radius: "
                                                  "4px; color: #B0B0B0; font-size: 11px;")
                                       .arg(rgbaText(dot.isValid() ? dot : automaticDotColor())));
}

// Hands the colour to the board and asks for a redraw. An invalid colour is a legal argument and
// switches the dots back to automatic. No undo step is made here, so the picker can call it for
// every preview; the callers push the step once the choice is final.
void PreferencesDialog::setGridDotColor(const QColor &color)
{
    canvas->setGridDotColor(color);
    requestCanvasRender();
}

// Runs one picker session for a swatch. The caller supplies four actions: preview applies a colour
// to the board, refresh repaints the swatch, commit receives the opening and the confirmed colour,
// and extraRevert, which may be empty, restores what the opening colour alone cannot express.
void PreferencesDialog::openColorPicker(QPushButton *anchor, const QString &title, bool alpha, const QColor &initial,
                                        const std::function<void(const QColor &)> &preview,
                                        const std::function<void()> &refresh,
                                        const std::function<void(const QColor &, const QColor &)> &commit,
                                        const std::function<void()> &extraRevert)
{
    // Only one picker may be open at a time. colorPopover is a QPointer and the popover deletes
    // itself on close, so the pointer becomes null by itself and the next click can open a new
    // one.
    if (colorPopover)
        return;
    ColorPickerConfig config;
    config.caption = title;
    config.showAlpha = alpha;
    config.onPreview = preview;
    config.initialColor = initial;
    config.sampleWidget = canvas->viewport();
    auto *popover = new ColorPickerPopover(config, this);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    colorPopover = popover;
    // The confirmed colour is applied once more before the undo step is made, so the board holds
    // it whether or not a preview came first. commit gets the colour from the opening of the
    // picker, so a long row of previews ends up as a single step. The actions are captured by
    // value because they run long after openColorPicker has returned.
    connect(popover, &ColorPickerPopover::committed, this,
            [preview, refresh, commit, initial](const QColor &color, bool) {
                preview(color);
                refresh();
                commit(initial, color);
            });
    // extraRevert has to come before refresh, since refresh reads the colour back from the
    // settings and would otherwise paint the swatch with the value that is about to be replaced.
    connect(popover, &ColorPickerPopover::reverted, this, [extraRevert, refresh] {
        if (extraRevert)
            extraRevert();
        refresh();
    });
    popover->showAnchoredTo(anchor);
}

// Appearance page: the board's look. Colours are undo steps; the rest is
// previewed and put back by Cancel.
void PreferencesDialog::buildAppearanceSections(QVBoxLayout *layout)
{
    // The controls of this page get their starting values before their signals are connected, so
    // building the page writes nothing back to the board or the text settings. Keep that order
    // when adding a row. The reset actions mostly just set the control to its default and let the
    // connected signal do the rest.
    const QFont font = sectionFont();
    const CanvasAppearance &look = canvas->appearance();
    using Which = PreferenceColorCommand::Which;

    // A colour row: the picker on click, an undoable reset to the default.
    const auto colorRow = [this, layout](QPushButton *button, const QString &label, const QString &title, bool alpha,
                                         std::function<QColor()> current, std::function<void(const QColor &)> apply,
                                         std::function<void()> refresh, Which which, QColor fallback, bool groups,
                                         bool ready) -> QWidget * {
        // The group snapshot and the current colour are both taken at the click, before the picker
        // can preview anything. The copies captured by [=, this] are needed because the lambda
        // outlives the function that builds the page; a capture by reference would dangle.
        connect(button, &QPushButton::clicked, this, [=, this] {
            const GroupEntries entries = groups ? captureGroupColors(canvas) : GroupEntries{};
            openColorPicker(button, title, alpha, current(), apply, refresh,
                            [this, which, entries](const QColor &oldColor, const QColor &newColor) {
                                pushPrefColorCommand(canvas, which, oldColor, newColor, entries);
                            },
                            {});
        });
        // Works without the picker but keeps the same order: note the old state, apply the
        // default, repaint the swatch, then push the step. Reading current() after apply would
        // give the default twice, and no step would be pushed.
        const auto reset = [=, this] {
            const GroupEntries entries = groups ? captureGroupColors(canvas) : GroupEntries{};
            const QColor before = current();
            apply(fallback);
            refresh();
            pushPrefColorCommand(canvas, which, before, fallback, entries);
        };
        // With ready set, the form row is built and placed in the layout here, and the reset
        // button belongs to it, so addFilterRow gets the finished row and an empty reset action.
        // The two gradient colours take this path; the other colour rows leave the building to
        // addFilterRow.
        if (ready) {
            QWidget *row = makeFormRow(label, button, reset, 0);
            layout->addWidget(row);
            return addFilterRow(layout, appearanceSections.last(), label, button, row, {}, 0);
        }
        return addFilterRow(layout, appearanceSections.last(), label, button, nullptr, reset, 0);
    };

    addFilterSectionHeader(layout, appearanceSections, tr("Canvas"), font);
    canvasColorButton = makeColorButton();
    // The button has to exist before this call, because colorRow receives the pointer by value and
    // connects to it at once. The same holds for the other colour rows.
    colorRow(
        canvasColorButton, tr("Canvas Color"), tr("Canvas Color"), false,
        [this] { return canvas->appearance().canvasColor; }, [this](const QColor &c) { canvas->setCanvasColor(c); },
        [this] { updateCanvasColorButton(); }, PreferenceColorCommand::CanvasColor, QColor(0x13, 0x13, 0x13), false,
        false);
    updateCanvasColorButton();

    gradientCheck = new QCheckBox;
    gradientCheck->setChecked(look.gradientEnabled);
    // Besides switching the background, the toggle updates the two gradient colour rows, which
    // matter only while the gradient is on. The reset below goes through this signal too, so it
    // needs no code of its own for the rows.
    connect(gradientCheck, &QCheckBox::toggled, this, [this](bool on) {
        canvas->setGradientBackground(on);
        updateGradientWidgetVisibility();
    });
    addFilterRow(
        layout, appearanceSections.last(), tr("Gradient Background"), gradientCheck, nullptr,
        [this] { gradientCheck->setChecked(false); }, 0);

    gradientColor1Button = makeColorButton();
    gradientColor1Row = colorRow(
        gradientColor1Button, tr("Color 1 (Top)"), tr("Gradient Color 1 (Top)"), false,
        [this] { return canvas->appearance().gradientColor1; },
        [this](const QColor &c) { canvas->setGradientColor1(c); }, [this] { updateGradientColorButtons(); },
        PreferenceColorCommand::GradientColor1, QColor(0x13, 0x13, 0x13), false, true);
    gradientColor2Button = makeColorButton();
    gradientColor2Row = colorRow(
        gradientColor2Button, tr("Color 2 (Bottom)"), tr("Gradient Color 2 (Bottom)"), false,
        [this] { return canvas->appearance().gradientColor2; },
        [this](const QColor &c) { canvas->setGradientColor2(c); }, [this] { updateGradientColorButtons(); },
        PreferenceColorCommand::GradientColor2, QColor(0x28, 0x28, 0x28), false, true);
    // Both gradient swatches are painted together, once both buttons exist.
    updateGradientColorButtons();

    lockBadgeCheck = new QCheckBox;
    lockBadgeCheck->setChecked(canvas->canvasSettings().lockBadgeEnabled);
    connect(lockBadgeCheck, &QCheckBox::toggled, this, [this](bool on) { canvas->setLockBadgeVisible(on); });
    addFilterRow(
        layout, appearanceSections.last(), tr("Canvas Locked Icon"), lockBadgeCheck, nullptr,
        [this] { lockBadgeCheck->setChecked(true); }, 0);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, appearanceSections, tr("Grid"), font);
    gridColorButton = makeColorButton();
    // This row does not use colorRow because the stored colour may be invalid, meaning automatic,
    // while the picker needs a real colour to start from. The stored value is therefore kept in
    // opened, apart from the colour shown in the picker.
    connect(gridColorButton, &QPushButton::clicked, this, [this] {
        const QColor opened = canvas->appearance().grid.dotColor;
        // The commit action ignores the picker's opening colour and records opened instead. If the
        // dots were automatic on a dark canvas, the picker starts at translucent white, but the
        // undo step goes from the invalid colour to the new one, so the automatic state is not
        // lost. The last action does the same for a reverted picker: it stores opened again, even
        // when that is invalid.
        openColorPicker(
            gridColorButton, tr("Grid Dot Color"), true, opened.isValid() ? opened : automaticDotColor(),
            [this](const QColor &c) { setGridDotColor(c); }, [this] { updateGridColorButton(); },
            [this, opened](const QColor &, const QColor &newColor) {
                pushPrefColorCommand(canvas, PreferenceColorCommand::GridDotColor, opened, newColor, {});
            },
            [this, opened] { setGridDotColor(opened); });
    });
    // The default of this row is no fixed colour but the invalid one, so after a reset the dots
    // follow the canvas colour again.
    addFilterRow(
        layout, appearanceSections.last(), tr("Dot Color"), gridColorButton, nullptr,
        [this] {
            const QColor before = canvas->appearance().grid.dotColor;
            setGridDotColor(QColor());
            updateGridColorButton();
            pushPrefColorCommand(canvas, PreferenceColorCommand::GridDotColor, before, QColor(), {});
        },
        0);
    updateGridColorButton();

    gridDotSizeSpin = makeSpin(1, 20, look.grid.dotSize, QStringLiteral(" px"));
    // The grid is read afresh at each change, one field is altered and the whole is set again. A
    // copy taken when the page was built would bring back an old dot colour or spacing along with
    // the new size.
    connect(gridDotSizeSpin, &QSpinBox::valueChanged, this, [this](int v) {
        BackgroundGrid grid = canvas->appearance().grid;
        grid.dotSize = std::clamp(v, 1, 20);
        canvas->setGrid(grid);
        requestCanvasRender();
    });
    addFilterRow(
        layout, appearanceSections.last(), tr("Dot Size"), gridDotSizeSpin, nullptr,
        [this] { gridDotSizeSpin->setValue(1); }, 0);
    gridSpacingSpin = makeSpin(10, 1000, look.grid.spacing, QStringLiteral(" px"));
    // Works like the dot size: only the spacing changes, and the limits repeat those of the spin
    // box, 10 to 1000.
    connect(gridSpacingSpin, &QSpinBox::valueChanged, this, [this](int v) {
        BackgroundGrid grid = canvas->appearance().grid;
        grid.spacing = std::clamp(v, 10, 1000);
        canvas->setGrid(grid);
        requestCanvasRender();
    });
    addFilterRow(
        layout, appearanceSections.last(), tr("Grid Spacing"), gridSpacingSpin, nullptr,
        [this] { gridSpacingSpin->setValue(64); }, 0);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, appearanceSections, tr("Groups"), font);
    groupColorButton = makeColorButton();
    // The only colour row that passes true for groups, so its undo step also carries the colours
    // the groups had before the change. Alpha is offered because a group background may be
    // translucent.
    colorRow(
        groupColorButton, tr("Background Color"), tr("Group Background Color"), true,
        [this] { return canvas->canvasSettings().groupColor; }, [this](const QColor &c) { canvas->setGroupColor(c); },
        [this] { updateGroupColorButton(); }, PreferenceColorCommand::GroupColor, GroupItem::DEFAULT_BG_COLOR, true,
        false);
    updateGroupColorButton();
    groupCornerSpin = makeSpin(0, 40, canvas->canvasSettings().groupCornerRadius, QStringLiteral(" px"));
    connect(groupCornerSpin, &QSpinBox::valueChanged, this, [this](int v) { canvas->setGroupCornerRadius(v); });
    addFilterRow(
        layout, appearanceSections.last(), tr("Corner Roundness"), groupCornerSpin, nullptr,
        [this] { groupCornerSpin->setValue(30); }, 0);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, appearanceSections, tr("Text"), font);
    textBgColorButton = makeColorButton();
    // This colour lives in the text settings and not on the canvas, so both reading and applying
    // go through textPrefs. Its undo step still goes onto the board's stack like the others.
    colorRow(
        textBgColorButton, tr("Background Color"), tr("Text Background Color"), true,
        [this] { return textPrefs->bgColor; }, [this](const QColor &c) { textPrefs->setBgColor(c); },
        [this] { updateColorButton(); }, PreferenceColorCommand::TextBgColor, QColor(0x0a, 0x0a, 0x0a), false, false);
    updateColorButton();
    textCornerSpin = makeSpin(0, 16, textPrefs->cornerRadius, QString());
    connect(textCornerSpin, &QSpinBox::valueChanged, this, [this](int v) { textPrefs->setCornerRadius(v); });
    addFilterRow(
        layout, appearanceSections.last(), tr("Corner Roundness"), textCornerSpin, nullptr,
        [this] { textCornerSpin->setValue(5); }, 0);
    textPaddingSpin = makeSpin(0, 50, textPrefs->padding, QStringLiteral(" px"));
    connect(textPaddingSpin, &QSpinBox::valueChanged, this, [this](int v) { textPrefs->setPadding(v); });
    addFilterRow(
        layout, appearanceSections.last(), tr("Text Box Margin"), textPaddingSpin, nullptr,
        [this] { textPaddingSpin->setValue(3); }, 0);
    fontWeightCombo = makeCombo(150);
    const std::pair<QString, int> weights[] = {{tr("Light (300)"), 300},
                                               {tr("Semi-Light (325)"), 325},
                                               {tr("Book (350)"), 350},
                                               {tr("Semi-Normal (375)"), 375},
                                               {tr("Normal (400)"), 400}};
    for (const auto &[text, value] : weights)
        fontWeightCombo->addItem(text, value);
    // findData returns -1 for a stored weight that is not in the list, and the lower bound of 0
    // turns that into the first entry. A stored 375 selects index 3, while 380 would show Light
    // (300). The signal is connected only afterwards, so this choice does not overwrite the stored
    // weight.
    fontWeightCombo->setCurrentIndex(std::max(0, fontWeightCombo->findData(textPrefs->fontWeight)));
    connect(fontWeightCombo, &QComboBox::currentIndexChanged, this,
            [this] { textPrefs->setFontWeight(fontWeightCombo->currentData().toInt()); });
    addFilterRow(
        layout, appearanceSections.last(), tr("Font Weight"), fontWeightCombo, nullptr,
        [this] { fontWeightCombo->setCurrentIndex(fontWeightCombo->findData(375)); }, 0);
    trackingSpin = new DragDoubleSpinBox;
    // The range has to be set before the value: a QDoubleSpinBox starts with a maximum of 99.99
    // and would cut the usual 105.0 down to it.
    trackingSpin->setRange(90.0, 120.0);
    trackingSpin->setSingleStep(0.5);
    trackingSpin->setDecimals(1);
    trackingSpin->setSuffix(QStringLiteral(" %"));
    trackingSpin->setFixedWidth(100);
    trackingSpin->setValue(textPrefs->tracking);
    connect(trackingSpin, &QDoubleSpinBox::valueChanged, this, [this](double v) { textPrefs->setTracking(v); });
    addFilterRow(
        layout, appearanceSections.last(), tr("Character Spacing"), trackingSpin, nullptr,
        [this] { trackingSpin->setValue(105.0); }, 0);

    // Comes last because the gradient rows must exist by now. The check box got its state before
    // its signal was connected, so nothing else has set the first visibility of the rows.
    updateGradientWidgetVisibility();
}

// Input page: which drags pan and zoom, previewed on the board at once.
void PreferencesDialog::buildInputSections(QVBoxLayout *layout)
{
    addFilterSectionHeader(layout, inputSections, tr("Input"), sectionFont());

    navPresetCombo = makeCombo(215);
    const std::pair<QString, int> presets[] = {{tr("Maya (Alt + button)"), NavSettings::Maya},
                                               {tr("Blender (Ctrl + middle)"), NavSettings::Blender},
                                               {tr("Blender pen (Alt + tip)"), NavSettings::BlenderPen},
                                               {tr("ZBrush (Alt, release, drag)"), NavSettings::ZBrush},
                                               {tr("Custom"), NavSettings::Custom}};
    for (const auto &[text, value] : presets)
        navPresetCombo->addItem(text, value);
    // Connected only after the entries are in: adding the first entry to an empty combo box moves
    // its index from -1 to 0 and emits the signal. presetChosen would then read controls that are
    // not created until further down, through null pointers.
    connect(navPresetCombo, &QComboBox::currentIndexChanged, this, &PreferencesDialog::presetChosen);
    addFilterRow(
        layout, inputSections.last(), tr("Preset"), navPresetCombo, nullptr,
        [this] { navPresetCombo->setCurrentIndex(0); }, 215);

    // Builds one combo box and three check boxes for a mouse binding. The pointers are taken by
    // reference so that the lambda fills the dialog's members, which currentNav and
    // refreshNavControls read later. The entries carry the Qt button value as data, so their order
    // can change without touching the stored settings.
    const auto bindingControl = [this](NoWheelComboBox *&combo, QCheckBox *&ctrl, QCheckBox *&alt, QCheckBox *&shift) {
        auto *box = new QWidget;
        box->setStyleSheet(QStringLiteral("QComboBox { min-width: 20px; padding: 3px 5px; }QComboBox::drop-down { "
                                          "width: 14px; }QCheckBox { spacing: 4px; background: transparent; }"
                                          "QCheckBox::indicator { width: 14px; height: 14px; }"));
        auto *row = new QHBoxLayout(box);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(4);
        combo = makeCombo(70);
        combo->addItem(tr("Left"), int(Qt::LeftButton));
        combo->addItem(tr("Middle"), int(Qt::MiddleButton));
        combo->addItem(tr("Right"), int(Qt::RightButton));
        row->addWidget(combo);
        // As with the preset, the entries come before the connection, so filling the combo box
        // does not call navEdited while the page is half built.
        connect(combo, &QComboBox::currentIndexChanged, this, &PreferencesDialog::navEdited);
        ctrl = new QCheckBox(tr("Ctrl"));
        alt = new QCheckBox(tr("Alt"));
        shift = new QCheckBox(tr("Shift"));
        for (QCheckBox *check : {ctrl, alt, shift}) {
            row->addWidget(check);
            connect(check, &QCheckBox::toggled, this, &PreferencesDialog::navEdited);
        }
        row->addStretch();
        return box;
    };
    QWidget *zoomBox = bindingControl(zoomButtonCombo, zoomCtrlCheck, zoomAltCheck, zoomShiftCheck);
    // The reset replaces only the zoom binding and keeps the rest as shown. refreshNavControls
    // works silently, so navEdited has to be called by hand; it runs once with the complete
    // binding, not once per control. If the result no longer fits the selected preset, navEdited
    // switches it to Custom.
    addFilterRow(
        layout, inputSections.last(), tr("Zoom Drag"), zoomBox, nullptr,
        [this] {
            NavSettings nav = currentNav();
            nav.zoom = NavSettings::fromPreset(NavSettings::Maya).zoom;
            refreshNavControls(nav);
            navEdited();
        },
        215);
    QWidget *panBox = bindingControl(panButtonCombo, panCtrlCheck, panAltCheck, panShiftCheck);
    // The same steps as for the zoom drag, applied to the pan binding alone.
    addFilterRow(
        layout, inputSections.last(), tr("Pan Drag"), panBox, nullptr,
        [this] {
            NavSettings nav = currentNav();
            nav.pan = NavSettings::fromPreset(NavSettings::Maya).pan;
            refreshNavControls(nav);
            navEdited();
        },
        215);

    zbrushReleaseCheck = new QCheckBox(tr("Release the key, then drag"));
    zbrushReleaseCheck->setToolTip(tr("Hold the zoom key, press the pen down, let go of the key, then move to zoom. "
                                      "While the key is held the drag pans."));
    connect(zbrushReleaseCheck, &QCheckBox::toggled, this, &PreferencesDialog::navEdited);
    // A single check box needs no silent refresh: setChecked emits toggled when the state changes,
    // and navEdited passes the result on.
    addFilterRow(
        layout, inputSections.last(), tr("ZBrush Zoom"), zbrushReleaseCheck, nullptr,
        [this] { zbrushReleaseCheck->setChecked(NavSettings::fromPreset(NavSettings::Maya).zbrushRelease); }, 215);

    zoomAxisCombo = makeCombo(215);
    // The entry data is the value of zoomVertical itself, so currentNav can read it with toBool
    // and refreshNavControls can find the entry by it.
    zoomAxisCombo->addItem(tr("Horizontal (right = in)"), false);
    zoomAxisCombo->addItem(tr("Vertical (up = in)"), true);
    connect(zoomAxisCombo, &QComboBox::currentIndexChanged, this, &PreferencesDialog::navEdited);
    addFilterRow(
        layout, inputSections.last(), tr("Zoom Axis"), zoomAxisCombo, nullptr,
        [this] { zoomAxisCombo->setCurrentIndex(0); }, 215);

    invertZoomCheck = new QCheckBox;
    connect(invertZoomCheck, &QCheckBox::toggled, this, &PreferencesDialog::navEdited);
    addFilterRow(
        layout, inputSections.last(), tr("Invert Zoom"), invertZoomCheck, nullptr,
        [this] { invertZoomCheck->setChecked(false); }, 215);

    // Needs all the controls of the page, so it stays last. It shows the settings captured for
    // Cancel without emitting signals, so the board is not touched. captured.nav must be filled
    // before this page is built.
    refreshNavControls(captured.nav);
}

// Gathers the navigation settings from the controls; refreshNavControls is its counterpart in the
// other direction, and a field added to one needs adding to the other. All the controls of the
// Input page must exist, as none is checked for null.
NavSettings PreferencesDialog::currentNav() const
{
    NavSettings nav;
    nav.preset = NavSettings::Preset(navPresetCombo->currentData().toInt());
    // Joins the ticked keys into one bit mask: Ctrl and Alt together give 0x04000000 | 0x08000000
    // = 0x0C000000, and no tick gives 0. navEdited compares these masks as whole numbers.
    const auto mods = [](QCheckBox *ctrl, QCheckBox *alt, QCheckBox *shift) {
        int m = Qt::NoModifier;
        if (ctrl->isChecked())
            m |= Qt::ControlModifier;
        if (alt->isChecked())
            m |= Qt::AltModifier;
        if (shift->isChecked())
            m |= Qt::ShiftModifier;
        return m;
    };
    nav.zoom.button = zoomButtonCombo->currentData().toInt();
    nav.zoom.mods = mods(zoomCtrlCheck, zoomAltCheck, zoomShiftCheck);
    nav.pan.button = panButtonCombo->currentData().toInt();
    nav.pan.mods = mods(panCtrlCheck, panAltCheck, panShiftCheck);
    nav.zbrushRelease = zbrushReleaseCheck->isChecked();
    nav.zoomVertical = zoomAxisCombo->currentData().toBool();
    nav.zoomInverted = invertZoomCheck->isChecked();
    return nav;
}

// Shows the given settings without telling anyone. With the signals on, the first changed control
// would call navEdited while the others still held old values, and that mixture could turn the
// preset into Custom. The caller therefore has to pass the settings to the board itself if it
// wants them there.
void PreferencesDialog::refreshNavControls(const NavSettings &nav)
{
    const auto setCombo = [](QComboBox *combo, const QVariant &value) {
        const QSignalBlocker blocker(combo);
        // A value without an entry gives -1, and the combo box then keeps its present choice
        // instead of becoming empty.
        const int index = combo->findData(value);
        if (index >= 0)
            combo->setCurrentIndex(index);
    };
    const auto setCheck = [](QCheckBox *check, bool on) {
        const QSignalBlocker blocker(check);
        check->setChecked(on);
    };
    setCombo(navPresetCombo, int(nav.preset));
    setCombo(zoomButtonCombo, nav.zoom.button);
    setCheck(zoomCtrlCheck, nav.zoom.mods & Qt::ControlModifier);
    setCheck(zoomAltCheck, nav.zoom.mods & Qt::AltModifier);
    setCheck(zoomShiftCheck, nav.zoom.mods & Qt::ShiftModifier);
    setCombo(panButtonCombo, nav.pan.button);
    setCheck(panCtrlCheck, nav.pan.mods & Qt::ControlModifier);
    setCheck(panAltCheck, nav.pan.mods & Qt::AltModifier);
    setCheck(panShiftCheck, nav.pan.mods & Qt::ShiftModifier);
    setCheck(zbrushReleaseCheck, nav.zbrushRelease);
    setCombo(zoomAxisCombo, nav.zoomVertical);
    setCheck(invertZoomCheck, nav.zoomInverted);
}

// Runs when the user picks a preset. It takes over the preset's bindings, release behaviour and
// zoom axis but keeps the inversion the user has set. Custom has no values of its own, so the
// controls stay as they are and become the starting point for further edits.
void PreferencesDialog::presetChosen()
{
    NavSettings nav = currentNav();
    if (nav.preset != NavSettings::Custom) {
        const NavSettings preset = NavSettings::fromPreset(nav.preset);
        nav.zoom = preset.zoom;
        nav.pan = preset.pan;
        nav.zbrushRelease = preset.zbrushRelease;
        nav.zoomVertical = preset.zoomVertical;
    }
    // The refresh is silent, so the board gets the new settings exactly once, from the line below.
    refreshNavControls(nav);
    canvas->setNavSettings(nav);
}

// Runs after an edit of a single control. Under Blender, ticking Shift for the pan drag changes
// its key mask and turns the preset into Custom, while changing the zoom axis keeps Blender. It
// works in one direction only: bindings that come to match a preset again stay Custom until the
// user picks the preset.
void PreferencesDialog::navEdited()
{
    NavSettings nav = currentNav();
    if (nav.preset != NavSettings::Custom) {
        // The axis and the inversion are free under every preset; anything
        // else that differs makes the bindings the user's own.
        const NavSettings preset = NavSettings::fromPreset(nav.preset);
        const auto same = [](const NavBinding &a, const NavBinding &b) {
            return a.button == b.button && a.mods == b.mods;
        };
        if (!same(nav.zoom, preset.zoom) || !same(nav.pan, preset.pan) || nav.zbrushRelease != preset.zbrushRelease)
            nav.preset = NavSettings::Custom;
    }
    {
        // Moving the preset to Custom would otherwise call presetChosen, which would pass the
        // settings to the board a second time.
        const QSignalBlocker blocker(navPresetCombo);
        navPresetCombo->setCurrentIndex(navPresetCombo->findData(int(nav.preset)));
    }
    canvas->setNavSettings(nav);
}

QWidget *PreferencesDialog::buildShortcutsPage()
{
    QVBoxLayout *layout = nullptr;
    QWidget *pageWidget = makePageContent(&layout);
    buildShortcutsSection(layout);
    return pageWidget;
}

// Shortcuts page: every change goes to the registry at once; OK and Cancel
// leave the bindings as they are.
void PreferencesDialog::buildShortcutsSection(QVBoxLayout *layout)
{
    ShortcutManager *registry = ShortcutManager::instance();
    auto *title = new QLabel(tr("Keyboard Shortcuts"));
    QFont titleFont(QStringLiteral("Roboto"), 11);
    titleFont.setWeight(QFont::Normal);
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    layout->addWidget(title);
    // The title, the hint and the reset row at the bottom belong to no filter section and have no
    // search text, so they are listed separately.
    searchHiddenWidgets.append(title);
    auto *hint = new QLabel(tr("Click a field and press the desired key combination. Hold keys (V, C, X, Space) take "
                               "a single key; chords such as Flip Horizontal take two keys pressed one after the "
                               "other (e.g. Space+F)."));
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #808080; background: transparent; font-size: 11px;"));
    layout->addWidget(hint);
    searchHiddenWidgets.append(hint);

    const QList<ShortcutAction> records = registry->actions();
    for (const QString &category : registry->categories()) {
        // A category whose actions are all hidden gets no header, as nothing would stand below it.
        const bool any = std::any_of(records.begin(), records.end(),
                                     [&](const ShortcutAction &r) { return r.category == category && !r.hidden; });
        if (!any)
            continue;
        auto *header = new QLabel(category);
        QFont headerFont(QStringLiteral("Roboto"), 10);
        headerFont.setWeight(QFont::Normal);
        header->setFont(headerFont);
        header->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;padding-top: 6px;"));
        layout->addWidget(header);
        // The section is added before its rows, because the loop below appends to
        // shortcutsSections.last(). The gap members keep their empty defaults: the space above the
        // header comes from its style sheet, not from a spacer.
        shortcutsSections.append({header, category.toLower(), {}});
        for (const ShortcutAction &record : records) {
            if (record.category != category || record.hidden)
                continue;
            // The lambdas below keep their own copy of the id and look the action up again when
            // they run, because the records read here are gone once the page is built.
            const QString id = record.id;
            auto *row = new QWidget;
            row->setStyleSheet(QStringLiteral("background: transparent;"));
            auto *rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            auto *name = new QLabel(record.label);
            name->setMinimumWidth(180);
            name->setStyleSheet(QStringLiteral("background: transparent; color: #d0d0d0;"));
            auto *edit = new QKeySequenceEdit;
            edit->setFixedWidth(180);
            edit->setStyleSheet(QStringLiteral(
                "QKeySequenceEdit, QLineEdit { background-color: #1a1a1a; color: #ffffff; border: 1px solid #3a3a3a; "
                "border-radius: 4px; padding: 4px 8px; }QLineEdit:focus { border-color: #3888EE; }"
                "QLineEdit:disabled { color: #888888; background-color: #222222; }"));
            // The field is filled before editingFinished is connected. A locked action still shows
            // its keys, but the field and its reset button are disabled.
            setEditSequence(edit, record.current);
            edit->setEnabled(!record.locked);
            if (record.locked)
                edit->setToolTip(tr("This shortcut is locked because it matches a built-in canvas key."));
            shortcutEdits.insert(id, edit);
            connect(edit, &QKeySequenceEdit::editingFinished, this, [this, id, edit] { applyShortcutEdit(id, edit); });
            // The registry changes first, and the field is then read back from it, so it shows
            // what the registry really holds.
            QWidget *reset = makeResetButton([this, id] {
                ShortcutManager::instance()->resetToDefault(id);
                refreshShortcutEdit(id);
            });
            reset->setEnabled(!record.locked);
            // The field has room for one sequence, so the others go into a note beside it: an
            // action with Ctrl+D and Ctrl+J shows the first in the field and " (+ Ctrl+J)" in the
            // note. Editing the field leaves those others in place, see applyShortcutEdit.
            QStringList more;
            for (int i = 1; i < record.current.size(); ++i)
                more.append(ShortcutManager::displayString(record.current.at(i)));
            auto *note = new QLabel(more.isEmpty() ? QString() : QStringLiteral(" (+ %1)").arg(more.join(", ")));
            note->setStyleSheet(QStringLiteral("color: #808080; background: transparent; font-size: 10px;"));
            rowLayout->addWidget(name);
            rowLayout->addWidget(edit);
            rowLayout->addSpacing(30);
            rowLayout->addWidget(reset);
            rowLayout->addWidget(note, 1);
            layout->addWidget(row);
            // The search text holds the label, the current keys and the default keys, so an action
            // whose keys were changed can also be found by its default ones. Everything is in
            // lower case, as FilterSection requires.
            QStringList search{record.label.toLower()};
            for (const QKeySequence &s : record.current)
                search.append(ShortcutManager::displayString(s).toLower());
            for (const QKeySequence &s : record.defaults)
                search.append(ShortcutManager::displayString(s).toLower());
            shortcutsSections.last().rows.append({row, search.join(QLatin1Char(' '))});
        }
    }

    auto *resetAllRow = new QWidget;
    resetAllRow->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *resetAllLayout = new QHBoxLayout(resetAllRow);
    resetAllLayout->setContentsMargins(0, 6, 0, 0);
    resetAllLayout->addStretch();
    auto *resetAll = new QPushButton(tr("Reset All Shortcuts to Defaults"));
    resetAll->setStyleSheet(Theme::secondaryButtonStyle());
    resetAll->setFixedHeight(30);
    resetAll->setAutoDefault(false);
    // Anything but Yes, including closing the box, leaves the shortcuts alone. After the reset the
    // fields are read back one by one; refreshShortcutEdit only looks values up in the hash, so
    // the iterator stays valid.
    connect(resetAll, &QPushButton::clicked, this, [this] {
        if (question(QMessageBox::Question, tr("Reset Shortcuts"),
                     tr("Reset all customizable shortcuts to their defaults?"), QMessageBox::Yes | QMessageBox::No,
                     QMessageBox::NoButton)
            != QMessageBox::Yes)
            return;
        ShortcutManager::instance()->resetAll();
        for (auto it = shortcutEdits.cbegin(); it != shortcutEdits.cend(); ++it)
            refreshShortcutEdit(it.key());
    });
    resetAllLayout->addWidget(resetAll);
    layout->addWidget(resetAllRow);
    searchHiddenWidgets.append(resetAllRow);
}

// Puts the registry's first sequence back into the field, which is also how a refused edit is
// undone on screen. An id without a field or without an action is ignored. The signals of the
// field are blocked, so the refresh is not taken for an edit by the user.
void PreferencesDialog::refreshShortcutEdit(const QString &id)
{
    QKeySequenceEdit *edit = shortcutEdits.value(id);
    const ShortcutAction *record = ShortcutManager::instance()->find(id);
    if (!edit || !record)
        return;
    const QSignalBlocker blocker(edit);
    setEditSequence(edit, record->current);
}

// Takes an edited field to the registry in three stages: build the new list, refuse reserved keys,
// then settle conflicts with other actions. Where an edit is refused, the field goes back to the
// registry's value. Unknown and locked actions are left alone.
void PreferencesDialog::applyShortcutEdit(const QString &id, QKeySequenceEdit *edit)
{
    ShortcutManager *registry = ShortcutManager::instance();
    const ShortcutAction *record = registry->find(id);
    if (!record || record->locked)
        return;
    // Holds for the whole call, message boxes included, so nothing the field emits in the meantime
    // can start this method again.
    const QSignalBlocker blocker(edit);
    // The field stands for the first sequence only, and the rest are carried over from the
    // registry. With A and B assigned, typing C gives C and B; clearing the field gives just B,
    // which thereby becomes the first.
    QList<QKeySequence> sequences;
    if (!edit->keySequence().isEmpty())
        sequences.append(edit->keySequence());
    for (int i = 1; i < record->current.size(); ++i)
        sequences.append(record->current.at(i));

    // All sequences are checked for reserved keys before any conflict is settled, so a refusal
    // here comes before another action has lost a key. The field is put back before the message
    // appears.
    for (const QKeySequence &sequence : std::as_const(sequences)) {
        if (!sequence.isEmpty() && registry->isReservedKey(sequence)) {
            refreshShortcutEdit(id);
            question(QMessageBox::Warning, tr("Reserved Key"),
                     tr("\"%1\" is a built-in canvas shortcut and cannot be reassigned.")
                         .arg(ShortcutManager::displayString(sequence)),
                     QMessageBox::Ok, QMessageBox::Ok);
            return;
        }
    }
    for (const QKeySequence &sequence : std::as_const(sequences)) {
        if (sequence.isEmpty())
            continue;
        // The action's own id is passed along so that it does not count as a conflict with itself.
        // An empty result means that the sequence is free.
        const QString other = registry->conflictFor(sequence, id);
        if (other.isEmpty())
            continue;
        const ShortcutAction *owner = registry->find(other);
        // A locked action cannot give up its key, so the edit is dropped without a question.
        if (!owner || owner->locked) {
            refreshShortcutEdit(id);
            return;
        }
        const QString otherLabel = owner->label;
        const QString text = ShortcutManager::displayString(sequence);
        if (question(QMessageBox::Question, tr("Reassign Shortcut"),
                     tr("\"%1\" is currently assigned to \"%2\".\n\nReassign it? \"%2\" will have no shortcut.")
                         .arg(text, otherLabel),
                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
            != QMessageBox::Yes) {
            refreshShortcutEdit(id);
            return;
        }
        // The owner is looked up again after the question, so the list is the one in force when
        // the user answered. It loses the sequence before this action receives it, and its field
        // is refreshed, as it may be visible on the same page.
        QList<QKeySequence> remaining = registry->find(other)->current;
        remaining.removeAll(sequence);
        registry->setShortcuts(other, remaining);
        refreshShortcutEdit(other);
    }
    // The registry has the last word: if it does not accept the list, the field returns to the
    // keys still in force.
    if (!registry->setShortcuts(id, sequences))
        refreshShortcutEdit(id);
}
