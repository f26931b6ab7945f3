// The window in which the user edits the program's settings: five searchable
// pages (General, Appearance, Input, Files, Shortcuts) in one frameless,
// non-modal, resizable dialog. Most rows preview their value on the board at
// once; OK writes every setting, Cancel puts the previewed values back. Colours
// are the exception: each confirmed colour is an undo step on the board's undo
// stack, writes its own key and stays after Cancel. Shortcut edits go straight
// through the shortcut registry.
#pragma once

#include "canvas/navgesture.h"
#include "settings/jumpslider.h"

#include <QComboBox>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QMessageBox>
#include <QPoint>
#include <QPointer>

#include <functional>

class ColorPickerPopover;
class ImageCanvas;
class QCheckBox;
class QDoubleSpinBox;
class QKeySequenceEdit;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpacerItem;
class QSpinBox;
class QVBoxLayout;
class TextPreferences;
struct LayoutPreferences;

// A combo box that leaves the wheel to the page, so scrolling never changes it.
class NoWheelComboBox final : public QComboBox
{
    Q_OBJECT

public:
    explicit NoWheelComboBox(QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
};

// A slider with a tick under every step that leaves the wheel to the page.
class StepSlider final : public JumpSlider
{
    Q_OBJECT

public:
    explicit StepSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

protected:
    void wheelEvent(QWheelEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

class PreferencesDialog final : public QDialog
{
    Q_OBJECT

public:
    // One searchable section of a page.
    struct FilterSection
    {
        QLabel *header = nullptr;
        QString title;                         // lower case
        QList<QPair<QWidget *, QString>> rows; // row widget and its search text (lower case)
        // A text row that explains another row of the section, and that row:
        // a search shows both or neither.
        QList<QPair<QWidget *, QWidget *>> descriptions;
        // The gap above the header, closed while a search hides the section.
        QSpacerItem *gap = nullptr;
        int gapHeight = 0;
    };

    // Asks the user a question; tests answer it without a message box.
    using Asker = std::function<QMessageBox::StandardButton(QMessageBox::Icon icon, const QString &title,
                                                            const QString &text, QMessageBox::StandardButtons buttons,
                                                            QMessageBox::StandardButton defaultButton)>;

    PreferencesDialog(ImageCanvas *canvas, TextPreferences *textPrefs, LayoutPreferences *layoutPrefs,
                      QWidget *parent = nullptr);
    ~PreferencesDialog() override;

    void setAsker(Asker asker) { ask = std::move(asker); }

    // The rows and pages, for the keyboard-free paths of tests.
    QLineEdit *searchField() const { return searchEdit; }
    const QList<FilterSection> &sections(int page) const;
    QWidget *page(int index) const;
    QWidget *tabStrip() const { return tabBar; }
    void showPage(int index);
    void filterItems(const QString &text);
    void applyShortcutEdit(const QString &id, QKeySequenceEdit *edit);
    void refreshShortcutEdit(const QString &id);
    QKeySequenceEdit *shortcutEdit(const QString &id) const { return shortcutEdits.value(id); }
    // The row whose label (or search text) starts with the text, and its control.
    QWidget *findRow(const QString &label) const;

    NavSettings currentNav() const;

    void accept() override;
    void reject() override;

    // A setting differs from what the dialog opened with: a row previewed on
    // the board, or one that only OK writes. Colours and shortcuts, which
    // apply at once, do not count.
    bool hasUnappliedChanges() const;
    // Before the window closes under the dialog: with unapplied changes the
    // user chooses to apply them (OK), discard them (Cancel) or keep the
    // window open; false for the last. Without changes the dialog just goes.
    bool settleBeforeWindowCloses();

signals:
    void autoBackupSettingsChanged();
    void memorySettingsChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    using SectionBuilder = void (PreferencesDialog::*)(QVBoxLayout *);

    // The controls every page builds alike.
    static NoWheelComboBox *makeCombo(int width);
    static QSpinBox *makeSpin(int minimum, int maximum, int value, const QString &suffix);
    static QFont sectionFont();

    void setupUi();
    void fitMinimumWidth();
    QWidget *buildTabBar();
    QList<QWidget *> pageContents() const;
    QWidget *makePageContent(QVBoxLayout **layout);
    QWidget *buildOptionPage(SectionBuilder builder);
    void buildGeneralSections(QVBoxLayout *layout);
    void buildAppearanceSections(QVBoxLayout *layout);
    void buildInputSections(QVBoxLayout *layout);
    void buildFilesSections(QVBoxLayout *layout);
    QWidget *buildShortcutsPage();
    void buildShortcutsSection(QVBoxLayout *layout);

    QLabel *addFilterSectionHeader(QVBoxLayout *layout, QList<FilterSection> &sections, const QString &title,
                                   const QFont &font);
    QWidget *makeFormRow(const QString &label, QWidget *control, const std::function<void()> &reset, int controlWidth);
    QWidget *makeResetButton(const std::function<void()> &reset);
    QWidget *addFilterRow(QVBoxLayout *layout, FilterSection &section, const QString &label, QWidget *control,
                          QWidget *readyRow, const std::function<void()> &reset, int controlWidth);
    void refreshStripStyles();
    void requestCanvasRender();
    void updateGradientWidgetVisibility();

    // Appearance swatches and pickers.
    void updateCanvasColorButton();
    void updateGradientColorButtons();
    void updateGridColorButton();
    void updateGroupColorButton();
    void updateColorButton();
    QColor automaticDotColor() const;
    void setGridDotColor(const QColor &color);
    void openColorPicker(QPushButton *anchor, const QString &title, bool alpha, const QColor &initial,
                         const std::function<void(const QColor &)> &preview, const std::function<void()> &refresh,
                         const std::function<void(const QColor &, const QColor &)> &commit,
                         const std::function<void()> &extraRevert);

    // Input.
    void refreshNavControls(const NavSettings &nav);
    void navEdited();
    void presetChosen();

    void storeGeometry();
    int hitTest(const QPoint &pos) const;
    void dragTo(const QPoint &global);
    void updateHoverCursor(const QPoint &pos);
    QMessageBox::StandardButton question(QMessageBox::Icon icon, const QString &title, const QString &text,
                                         QMessageBox::StandardButtons buttons,
                                         QMessageBox::StandardButton defaultButton);

    ImageCanvas *canvas;
    TextPreferences *textPrefs;
    LayoutPreferences *layoutPrefs;
    Asker ask;

    QWidget *tabBar = nullptr;
    QScrollArea *scrollArea = nullptr;
    QWidget *generalPage = nullptr;
    QWidget *appearancePage = nullptr;
    QWidget *inputPage = nullptr;
    QWidget *filesPage = nullptr;
    QWidget *shortcutsPage = nullptr;
    int currentPage = 0;
    QList<QWidget *> searchHiddenWidgets;
    QLineEdit *searchEdit = nullptr;
    // Says so when a search finds no row on any page.
    QLabel *noMatchesLabel = nullptr;
    QString filterText;
    QList<FilterSection> generalSections;
    QList<FilterSection> appearanceSections;
    QList<FilterSection> inputSections;
    QList<FilterSection> filesSections;
    QList<FilterSection> shortcutsSections;

    QComboBox *exportFormatCombo = nullptr;
    QComboBox *exportPolicyCombo = nullptr;
    bool restoreLocationsRequested = false;
    QCheckBox *autoBackupCheck = nullptr;
    QSpinBox *autoBackupIntervalSpin = nullptr;
    QSpinBox *undoStepsSpin = nullptr;
    QSpinBox *undoBudgetSpin = nullptr;
    StepSlider *memoryLevelSlider = nullptr;
    NoWheelComboBox *drawingIconCombo = nullptr;
    NoWheelComboBox *cropShapesCombo = nullptr;
    QCheckBox *toolLabelsCheck = nullptr;
    QSpinBox *itemSpacingSpin = nullptr;

    QPushButton *canvasColorButton = nullptr;
    QCheckBox *gradientCheck = nullptr;
    QPushButton *gradientColor1Button = nullptr;
    QPushButton *gradientColor2Button = nullptr;
    QWidget *gradientColor1Row = nullptr;
    QWidget *gradientColor2Row = nullptr;
    QCheckBox *lockBadgeCheck = nullptr;
    QPushButton *gridColorButton = nullptr;
    QSpinBox *gridDotSizeSpin = nullptr;
    QSpinBox *gridSpacingSpin = nullptr;
    QPushButton *groupColorButton = nullptr;
    QSpinBox *groupCornerSpin = nullptr;
    QPushButton *textBgColorButton = nullptr;
    QSpinBox *textCornerSpin = nullptr;
    QSpinBox *textPaddingSpin = nullptr;
    NoWheelComboBox *fontWeightCombo = nullptr;
    QDoubleSpinBox *trackingSpin = nullptr;
    QPointer<ColorPickerPopover> colorPopover;

    NoWheelComboBox *navPresetCombo = nullptr;
    NoWheelComboBox *zoomButtonCombo = nullptr;
    QCheckBox *zoomCtrlCheck = nullptr;
    QCheckBox *zoomAltCheck = nullptr;
    QCheckBox *zoomShiftCheck = nullptr;
    NoWheelComboBox *panButtonCombo = nullptr;
    QCheckBox *panCtrlCheck = nullptr;
    QCheckBox *panAltCheck = nullptr;
    QCheckBox *panShiftCheck = nullptr;
    QCheckBox *zbrushReleaseCheck = nullptr;
    NoWheelComboBox *zoomAxisCombo = nullptr;
    QCheckBox *invertZoomCheck = nullptr;

    QHash<QString, QKeySequenceEdit *> shortcutEdits;

    int dragMode = 0; // 0 none, 1 move, 2..5 the corners top-left, top-right, bottom-left, bottom-right
    QPoint dragLastGlobal;

    // What Cancel returns to, and what OK compares against.
    struct Captured
    {
        bool leftHanded = false;
        bool toolLabels = true;
        bool lockBadge = true;
        bool smartSplit = true;
        int cropMode = 0;
        bool gradient = false;
        int groupCornerRadius = 30;
        int textCornerRadius = 5;
        int textFontWeight = 375;
        double textTracking = 105.0;
        int textPadding = 3;
        int itemSpacing = 1;
        int gridDotSize = 1;
        int gridSpacing = 64;
        NavSettings nav;
        bool autoBackupEnabled = true;
        int autoBackupInterval = 1;
        int undoSteps = 100;
        int undoBudget = 1024;
        int memoryLevel = 0;
        QString exportFormat;
        QString exportPolicy;
    } captured;
};
