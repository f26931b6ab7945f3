/*
 * Builds a frameless settings window over a live board and decides what happens to its values on
 * OK, Cancel or when the main window closes. The constructor copies the starting values into
 * captured, builds the pages and then measures them. Many controls act on the canvas, text or
 * layout objects as soon as they move, while others are read only by accept. accept writes to
 * QSettings, reject hands the captured values back, and hasUnappliedChanges compares both kinds
 * with captured. Option rows are also entered in per-page section lists, which drive the search,
 * the page display and the rounded card look. The frame is moved and resized by hand through
 * hitTest and dragTo.
 */
#include "settings/preferencesdialog.h"

#include "app/theme.h"
#include "canvas/imagecanvas.h"
#include "imaging/imageexport.h"
#include "imaging/sourcecache.h"
#include "render/rhiviewport.h"
#include "settings/dragspinbox.h"
#include "settings/shortcutmanager.h"
#include "settings/windowcommandkeys.h"
#include "text/textpreferences.h"
#include "transfer/filedialogutil.h"

#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QStyledItemDelegate>
#include <QUndoStack>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A row's label: the labels line up in one column, and one longer than the
// column (beside a wide control, translated, in a larger font) takes the
// room its text needs instead of being cut.
class ColumnLabel final : public QLabel
{
public:
    // The column width is a lower limit in pixels, so a short label is padded out to it and a long
    // one passes it.
    ColumnLabel(const QString &text, int columnWidth)
        : QLabel(text)
        , column(columnWidth)
    {
        // With a fixed horizontal policy the layout gives the label exactly its size hint. The
        // controls of rows with the same column width therefore start at the same x as long as
        // their texts fit.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override { return wider(QLabel::sizeHint()); }
    // The minimum is the full hint as well, so a narrow window cannot squeeze the text.
    // fitMinimumWidth relies on this when it asks the pages for their minimum width.
    QSize minimumSizeHint() const override { return wider(QLabel::sizeHint()); }

private:
    // With a column of 140, a text that needs 90 pixels gives 140 and one that needs 170 gives
    // 170; the height stays as it was.
    QSize wider(QSize size) const
    {
        size.setWidth(std::max(size.width(), column));
        return size;
    }

    int column;
};

constexpr int kGrip = 14; // the corner squares that resize the frameless window

// Styles the drop-down list and its container; the closed box has no rule here. The item rules for
// padding and height count on the styled delegate that makeCombo installs.
QString comboStyle()
{
    return QStringLiteral(
        "QComboBoxPrivateContainer { background-color: #23262A;  border: 1px solid #3A3F45; border-radius: 0px; "
        "padding: 0px; }QAbstractItemView { background-color: #23262A; color: #ffffff;  border: none; "
        "border-radius: 0px; padding: 2px; outline: 0;  selection-background-color: #3888EE; selection-color: "
        "#ffffff; }QAbstractItemView::item { padding: 4px 8px; min-height: 18px; }QAbstractItemView::item:hover,"
        "QAbstractItemView::item:selected { background-color: #3888EE;  color: #ffffff; }");
}

// Repaints a one-colour icon in another colour by using its shape as a mask. The result is an
// empty icon when the path yields no picture.
QIcon tinted(const QString &path, const QColor &color, QSize size)
{
    QPixmap source = QIcon(path).pixmap(size);
    if (source.isNull())
        return {};
    // The copy takes the size of the pixmap actually delivered, because an icon may return another
    // size than the one asked for.
    QPixmap result(source.size());
    // A new pixmap has undefined contents. The transparent fill matters because the next steps
    // keep whatever alpha is already there.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.drawPixmap(0, 0, source);
    // SourceIn paints the colour with the alpha already in the picture: opaque pixels become the
    // full colour, half-transparent edges stay half-transparent, and empty ones stay empty.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(result.rect(), color);
    // Painting has to end before the pixmap is handed to the icon.
    painter.end();
    return QIcon(result);
}

// Returns the stored number as it is, and the fallback when the key is missing. Text that is no
// number becomes 0 through toInt. No limits are applied here; the range of the spin box that shows
// the value does that.
int clampedSetting(const char *key, int fallback)
{
    return QSettings().value(QLatin1String(key), fallback).toInt();
}

} // namespace

NoWheelComboBox::NoWheelComboBox(QWidget *parent)
    : QComboBox(parent)
{}

void NoWheelComboBox::wheelEvent(QWheelEvent *event)
{
    // An ignored wheel event goes on to the parent, so the page scrolls even with the pointer over
    // the box, and the choice stays as it was.
    event->ignore();
}

StepSlider::StepSlider(Qt::Orientation orientation, QWidget *parent)
    : JumpSlider(orientation, parent)
{}

void StepSlider::wheelEvent(QWheelEvent *event)
{
    // Ignored for the same reason as in the combo box: scrolling the page must not move the
    // slider.
    event->ignore();
}

// Lets the base class draw the slider first and then adds tick marks of its own along the bottom
// edge.
void StepSlider::paintEvent(QPaintEvent *event)
{
    JumpSlider::paintEvent(event);
    QPainter painter(this);
    painter.setPen(QColor(isEnabled() ? 0x808080 : 0x505050));
    // An interval of 0 is Qt's value for an automatic one. It is replaced by 1, because a step of
    // 0 would keep the loop below from ending.
    const int step = tickInterval() > 0 ? tickInterval() : 1;
    for (int v = minimum(); v <= maximum(); v += step) {
        // The marks span the width less 8 pixels at either end. A slider 200 wide with the range 0
        // to 4 has a span of 184, so the marks stand at x 8, 54, 100, 146 and 192.
        const int p = QStyle::sliderPositionFromValue(minimum(), maximum(), v, width() - 16);
        painter.drawLine(p + 8, height() - 3, p + 8, height() - 1);
    }
}

// Makes a combo box without a parent; the layout it is put into takes ownership. A width of 0 or
// less leaves the box at its natural size.
NoWheelComboBox *PreferencesDialog::makeCombo(int width)
{
    auto *combo = new NoWheelComboBox;
    // The plain combo box delegate may pass over the item rules of the style sheet. This one
    // follows them, and it belongs to the combo box and goes with it.
    combo->setItemDelegate(new QStyledItemDelegate(combo));
    combo->setStyleSheet(comboStyle());
    if (width > 0)
        combo->setFixedWidth(width);
    return combo;
}

QSpinBox *PreferencesDialog::makeSpin(int minimum, int maximum, int value, const QString &suffix)
{
    // Numbers can be dragged as in the tool bars, or typed.
    auto *spin = new DragSpinBox;
    // The range must come before the value. A new spin box allows 0 to 99, so a value of 1024 set
    // first would be cut to 99. A stored value outside the range ends at the nearer limit: 2 undo
    // steps become 5.
    spin->setRange(minimum, maximum);
    spin->setValue(value);
    spin->setSuffix(suffix);
    spin->setFixedWidth(100);
    return spin;
}

QFont PreferencesDialog::sectionFont()
{
    QFont font(QStringLiteral("Roboto"), 11);
    font.setWeight(QFont::Weight(400));
    return font;
}

// Keeps plain pointers to the canvas and the two preference objects and does not own them. They
// are used right up to accept or reject, so they have to outlive the dialog.
PreferencesDialog::PreferencesDialog(ImageCanvas *canvasArg, TextPreferences *textPrefsArg,
                                     LayoutPreferences *layoutPrefsArg, QWidget *parent)
    : QDialog(parent)
    , canvas(canvasArg)
    , textPrefs(textPrefsArg)
    , layoutPrefs(layoutPrefsArg)
{
    const CanvasSettings &prefs = canvas->canvasSettings();
    const CanvasAppearance &look = canvas->appearance();
    // This snapshot must be complete before setupUi, which takes several starting values from it
    // and connects controls that change the live objects.
    captured.leftHanded = prefs.leftHanded;
    captured.toolLabels = prefs.toolLabelsVisible;
    captured.lockBadge = prefs.lockBadgeEnabled;
    captured.smartSplit = prefs.smartPasteSplit;
    captured.cropMode = prefs.cropVectorMode;
    captured.gradient = look.gradientEnabled;
    captured.groupCornerRadius = prefs.groupCornerRadius;
    captured.textCornerRadius = textPrefs->cornerRadius;
    captured.textFontWeight = textPrefs->fontWeight;
    captured.textTracking = textPrefs->tracking;
    captured.textPadding = textPrefs->padding;
    captured.itemSpacing = layoutPrefs->spacing;
    captured.gridDotSize = look.grid.dotSize;
    captured.gridSpacing = look.grid.spacing;
    captured.nav = canvas->navSettings();
    captured.autoBackupEnabled = QSettings().value(QStringLiteral("autobackup/enabled"), true).toBool();
    captured.autoBackupInterval = clampedSetting("autobackup/interval", 1);
    captured.undoSteps = clampedSetting("undo/maxSteps", 100);
    captured.undoBudget = clampedSetting("undo/memoryBudgetMB", 1024);
    // Taken from the cache itself and not from the settings, so it is the level in force while the
    // dialog opens.
    captured.memoryLevel = SourceCache::memoryLevel();

    setWindowTitle(tr("Preferences"));
    setMinimumSize(560, 420);
    resize(720, 720);
    // Without tracking, moves would arrive only while a button is held, and the resize cursor
    // could not appear over the corners.
    setMouseTracking(true);
    setModal(false);
    // Closing through accept or reject also deletes the dialog. It must live on the heap, and a
    // pointer to it must not be used after it has closed.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Makes the area outside the rounded rectangle of paintEvent see-through, so the window has
    // round corners.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(QFont(QStringLiteral("Roboto"), 10));

    setupUi();
    // Must follow setupUi, because it measures the tab strip, the finished pages and the scroll
    // bar.
    fitMinimumWidth();
    // The export choices are captured from the combo boxes, which exist only now. An unknown
    // stored value shows as the first entry, and that entry then counts as the starting point, so
    // it is not reported as a change.
    captured.exportFormat = exportFormatCombo->currentData().toString();
    captured.exportPolicy = exportPolicyCombo->currentData().toString();

    // Undo and redo of the board keep working while the dialog has the focus,
    // so a colour just chosen here can be taken back at once.
    for (const char *id : {"edit.undo", "edit.redo"}) {
        // The lookup can come back empty, or the record can be without an action; the shortcut is
        // then simply not available in this dialog. Adding the action to the dialog does not
        // change who owns it.
        const ShortcutAction *record = ShortcutManager::instance()->find(QLatin1String(id));
        if (record && record->action)
            addAction(record->action);
    }
    // So do the window's file commands; Quit asks about what is not applied.
    WindowCommandKeys::lendFileCommands(this, parentWidget());
    // Undo and redo can change colours behind the dialog's back, so the colour buttons are
    // refreshed whenever the stack index moves. With the dialog as context the connection ends
    // when it is deleted.
    connect(canvas->undoStack(), &QUndoStack::indexChanged, this, [this] {
        updateCanvasColorButton();
        updateGradientColorButtons();
        updateGroupColorButton();
        updateColorButton();
        updateGridColorButton();
    });
}

PreferencesDialog::~PreferencesDialog() = default;

// The one place where the dialog puts a question. If ask is set, it answers instead of a message
// box, so the callers work the same without a window on screen.
QMessageBox::StandardButton PreferencesDialog::question(QMessageBox::Icon icon, const QString &title,
                                                        const QString &text, QMessageBox::StandardButtons buttons,
                                                        QMessageBox::StandardButton defaultButton)
{
    if (ask)
        return ask(icon, title, text, buttons, defaultButton);
    QMessageBox box(icon, title, text, buttons, this);
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    // exec blocks until the box is closed and returns the chosen standard button as an int.
    return QMessageBox::StandardButton(box.exec());
}

// The order matters: the tab strip and the pages come first, then their first styling, then the
// column that holds the pages, and showPage last, since it does nothing while a page is missing.
void PreferencesDialog::setupUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 10, 0, 10);
    outer->setSpacing(0);

    auto *header = new QWidget;
    header->setFixedHeight(60);
    header->setMouseTracking(true);
    // The header covers the two upper corners of the dialog and gets the mouse there first. The
    // filter translates those events so that the corners still resize the window; the footer does
    // the same below.
    header->installEventFilter(this);
    header->setStyleSheet(
        QStringLiteral("background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    auto *icon = new QLabel;
    icon->setPixmap(
        tinted(QStringLiteral(":/icons/phosphor/gear-six.svg"), QColor(0xBD, 0xCD, 0xE2), {24, 24}).pixmap(24, 24));
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    headerLayout->addWidget(icon);
    headerLayout->addSpacing(10);
    auto *title = new QLabel(tr("Preferences"));
    QFont titleFont(QStringLiteral("Roboto"), 16);
    titleFont.setWeight(QFont::Weight(400));
    title->setFont(titleFont);
    title->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    searchEdit = new QLineEdit;
    searchEdit->setPlaceholderText(tr("Search..."));
    searchEdit->setClearButtonEnabled(true);
    searchEdit->setFixedWidth(220);
    searchEdit->setStyleSheet(QStringLiteral(
        "QLineEdit {  background-color: #1a1a1a; color: #ffffff;  border: 1px solid #3a3a3a; border-radius: 6px;  "
        "padding: 6px 10px; font-size: 13px;}QLineEdit:focus { border-color: #3888EE; }"));
    connect(searchEdit, &QLineEdit::textChanged, this, &PreferencesDialog::filterItems);
    headerLayout->addWidget(searchEdit);
    outer->addWidget(header);

    auto *body = new QWidget;
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(buildTabBar());

    // Each builder fills the section list of its page and sets the control members that accept and
    // hasUnappliedChanges read later, so these pages have to be built even if the user never opens
    // them.
    generalPage = buildOptionPage(&PreferencesDialog::buildGeneralSections);
    appearancePage = buildOptionPage(&PreferencesDialog::buildAppearanceSections);
    inputPage = buildOptionPage(&PreferencesDialog::buildInputSections);
    filesPage = buildOptionPage(&PreferencesDialog::buildFilesSections);
    shortcutsPage = buildShortcutsPage();
    // The first pass rounds the cards. It can run only once the rows are in their section lists.
    refreshStripStyles();

    auto *content = new QWidget;
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    noMatchesLabel = new QLabel(tr("No matches"));
    noMatchesLabel->setAlignment(Qt::AlignCenter);
    noMatchesLabel->setContentsMargins(20, 40, 20, 20);
    noMatchesLabel->setStyleSheet(QStringLiteral("color: #808080; background: transparent;"));
    noMatchesLabel->hide();
    contentLayout->addWidget(noMatchesLabel);
    // The pages stand one below the other in a single column and are switched by visibility. That
    // lets a search show matches from several pages together.
    for (QWidget *page : pageContents())
        contentLayout->addWidget(page);
    // Takes up the spare height, so a short page stays at the top.
    contentLayout->addStretch();
    showPage(currentPage);

    auto *scroll = new QScrollArea;
    scrollArea = scroll;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }QScrollBar:vertical {  background: #1e232b; width: "
        "12px; margin: 0px; border-radius: 6px;}QScrollBar::handle:vertical {  background-color: #39414e; "
        "min-height: 30px;  border-radius: 4px; margin: 2px;}QScrollBar::handle:vertical:hover { background-color: "
        "#47536a; }QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {  height: 0px;}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {  background: transparent;}"));
    scroll->setWidget(content);
    bodyLayout->addWidget(scroll, 1);
    outer->addWidget(body, 1);

    auto *footer = new QWidget;
    footer->setFixedHeight(56);
    footer->setMouseTracking(true);
    footer->installEventFilter(this);
    footer->setStyleSheet(
        QStringLiteral("background-color: #1F2125;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->addStretch();
    auto *cancel = new QPushButton(tr("Cancel"));
    cancel->setFixedSize(80, 32);
    cancel->setStyleSheet(Theme::secondaryButtonStyle());
    // Buttons in a dialog are auto-default, and Enter in a number or search field could press one.
    // Switching this off keeps Enter from closing the dialog by way of Cancel or OK.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &PreferencesDialog::reject);
    footerLayout->addWidget(cancel);
    footerLayout->addSpacing(8);
    auto *ok = new QPushButton(tr("OK"));
    ok->setFixedSize(80, 32);
    ok->setStyleSheet(Theme::primaryButtonStyle());
    ok->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &PreferencesDialog::accept);
    footerLayout->addWidget(ok);
    outer->addWidget(footer);
}

void PreferencesDialog::fitMinimumWidth()
{
    // At its smallest the dialog still shows every row whole, reset button
    // included, beside the tab strip: the width comes from the rows and their
    // fonts, not from a fixed figure.
    ensurePolished();
    // The tab strip is as wide as its widest tab in the bold face of the
    // chosen tab: border, padding, icon and its gap, the name, and the same
    // padding again on the right.
    int stripWidth = 140;
    // The buttons are direct finds below the tab strip, so a tab added in buildTabBar is measured
    // here without further work.
    const auto tabs = tabBar->findChildren<QPushButton *>();
    for (QPushButton *tab : tabs) {
        QFont chosen = tab->font();
        chosen.setBold(true);
        // A name 70 pixels wide in bold needs 3 + 16 + 18 + 4 + 70 + 16 + 2 = 129, so the strip
        // stays at 140; one of 90 pixels needs 149 and widens it.
        stripWidth = std::max(stripWidth, 3 + 16 + tab->iconSize().width() + 4
                                              + QFontMetrics(chosen).horizontalAdvance(tab->text()) + 16 + 2);
    }
    tabBar->setFixedWidth(stripWidth);
    int widest = 0;
    // Pages that are not showing are measured too, so changing the tab does not call for a wider
    // window.
    for (QWidget *pageWidget : pageContents())
        widest = std::max(widest, pageWidget->minimumSizeHint().width());
    // Room for the scroll bar is counted even while none shows; otherwise it would cover part of
    // the rows as soon as it appeared.
    const int scrollBar = scrollArea->verticalScrollBar()->sizeHint().width();
    int need = tabBar->minimumWidth() + widest + scrollBar;
    // The outer layout also covers the header and footer, which may need more than the strip and
    // the pages together.
    if (layout())
        need = std::max(need, layout()->minimumSize().width());
    setMinimumWidth(std::max(560, need));
}

// Makes the strip with one button per page. The position of a button in the table is the page
// index used by pageContents, sections and showPage, so the three must keep the same order.
QWidget *PreferencesDialog::buildTabBar()
{
    tabBar = new QWidget;
    tabBar->setObjectName(QStringLiteral("prefsTabBar"));
    tabBar->setFixedWidth(140); // widened to its names once they are polished (fitMinimumWidth)
    tabBar->setStyleSheet(
        QStringLiteral("QWidget#prefsTabBar { background-color: #1F2125; border-right: 1px solid #1a1a1a; }"));
    auto *layout = new QVBoxLayout(tabBar);
    layout->setContentsMargins(0, 12, 0, 12);
    layout->setSpacing(2);
    const std::pair<QString, QString> tabs[] = {{tr("General"), QStringLiteral("sliders-horizontal.svg")},
                                                {tr("Appearance"), QStringLiteral("palette.svg")},
                                                {tr("Input"), QStringLiteral("mouse.svg")},
                                                {tr("Files"), QStringLiteral("folder-open.svg")},
                                                {tr("Shortcuts"), QStringLiteral("keyboard.svg")}};
    for (int index = 0; index < 5; ++index) {
        auto *button = new QPushButton(tabs[index].first);
        button->setCheckable(true);
        // Buttons with the same parent release each other, so no button group is needed to keep
        // one tab chosen.
        button->setAutoExclusive(true);
        button->setFixedHeight(40);
        button->setCursor(Qt::PointingHandCursor);
        button->setAutoDefault(false);
        button->setIconSize({18, 18});
        button->setStyleSheet(QStringLiteral(
            "QPushButton { background: transparent; color: #c0c0c0; border: none; border-left: 3px solid "
            "transparent; text-align: left; padding-left: 16px; font-size: 13px; }"
            "QPushButton:hover { background: #2A2C30; color: #ffffff; }"
            "QPushButton:checked { background: #2A2C30; color: #ffffff; border-left: 3px solid #3888EE; "
            "font-weight: bold; }"));
        const QString path = QStringLiteral(":/icons/phosphor/") + tabs[index].second;
        const QIcon grey = tinted(path, QColor(0xC0, 0xC0, 0xC0), {18, 18});
        const QIcon white = tinted(path, QColor(0xFF, 0xFF, 0xFF), {18, 18});
        // The first tab gets its icon by hand, because setChecked runs before the toggled signal
        // is connected and would not change the picture.
        button->setIcon(index == 0 ? white : grey);
        button->setChecked(index == 0);
        connect(button, &QPushButton::toggled, button,
                [button, grey, white](bool on) { button->setIcon(on ? white : grey); });
        // While a search is running the click only records the page. filterItems shows that page
        // once the search text is cleared.
        connect(button, &QPushButton::clicked, this, [this, index] {
            currentPage = index;
            if (filterText.trimmed().isEmpty())
                showPage(index);
        });
        layout->addWidget(button);
    }
    layout->addStretch();
    return tabBar;
}

// The order is the page index. While setupUi is still building, entries can be null, so callers
// that may run that early have to check for it.
QList<QWidget *> PreferencesDialog::pageContents() const
{
    return {generalPage, appearancePage, inputPage, filesPage, shortcutsPage};
}

// Gives null for an index outside the list instead of failing.
QWidget *PreferencesDialog::page(int index) const
{
    const QList<QWidget *> pages = pageContents();
    return index >= 0 && index < pages.size() ? pages.at(index) : nullptr;
}

// Any index other than 0 to 3 gives the sections of the shortcuts page, so this function does not
// report a wrong index.
const QList<PreferencesDialog::FilterSection> &PreferencesDialog::sections(int pageIndex) const
{
    switch (pageIndex) {
    case 0:
        return generalSections;
    case 1:
        return appearanceSections;
    case 2:
        return inputSections;
    case 3:
        return filesSections;
    default:
        return shortcutsSections;
    }
}

// Shows the page with this index and hides the others; a negative index shows them all.
void PreferencesDialog::showPage(int index)
{
    const QList<QWidget *> pages = pageContents();
    // Until the last page is built the call has no effect, which lets it run during construction
    // without touching a null page.
    if (std::any_of(pages.begin(), pages.end(), [](QWidget *p) { return p == nullptr; }))
        return;
    for (int i = 0; i < pages.size(); ++i)
        pages.at(i)->setVisible(index < 0 || index == i);
}

// Returns the page and passes its layout out through the pointer, which must not be null. The page
// has no parent until a layout takes it.
QWidget *PreferencesDialog::makePageContent(QVBoxLayout **layout)
{
    auto *pageWidget = new QWidget;
    pageWidget->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *pageLayout = new QVBoxLayout(pageWidget);
    pageLayout->setContentsMargins(20, 20, 20, 20);
    pageLayout->setSpacing(12);
    *layout = pageLayout;
    return pageWidget;
}

QWidget *PreferencesDialog::buildOptionPage(SectionBuilder builder)
{
    QVBoxLayout *layout = nullptr;
    QWidget *pageWidget = makePageContent(&layout);
    // Without spacing the rows touch and look like one card. The gaps between sections are
    // separate spacers that filterItems can close.
    layout->setSpacing(0);
    layout->setContentsMargins(20, 20, 5, 20);
    (this->*builder)(layout);
    return pageWidget;
}

// Starts a new section and appends it to the list, so the rows that follow are entered through
// last(). The header has to be added before its rows.
QLabel *PreferencesDialog::addFilterSectionHeader(QVBoxLayout *layout, QList<FilterSection> &sectionList,
                                                  const QString &title, const QFont &font)
{
    auto *label = new QLabel(title);
    label->setFont(font);
    label->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    label->setContentsMargins(0, 6, 0, 6);
    FilterSection section{label, title.toLower(), {}};
    // If the item just above is a spacer, it is the gap in front of this header. Its height, for
    // example 8, is kept so that a search can set the gap to 0 and bring it back later. The first
    // section of a page has no gap.
    if (layout->count() > 0) {
        if (QSpacerItem *gap = layout->itemAt(layout->count() - 1)->spacerItem()) {
            section.gap = gap;
            section.gapHeight = gap->sizeHint().height();
        }
    }
    layout->addWidget(label);
    sectionList.append(section);
    return label;
}

// Builds label, control and optional reset button in one line. The row is not entered in a section
// and not put into a page layout; addFilterRow or the caller does that.
QWidget *PreferencesDialog::makeFormRow(const QString &label, QWidget *control, const std::function<void()> &reset,
                                        int controlWidth)
{
    auto *row = new QWidget;
    // The card style in refreshStripStyles selects rows by this name, so a row without it would
    // get no background or border.
    row->setObjectName(QStringLiteral("prefOptionRow"));
    row->setFixedHeight(36);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 0, 0, 0);
    if (controlWidth <= 0)
        controlWidth = 160;
    // Label and control share 300 pixels: a control of 160 leaves 140 for the label, 215 leaves 85
    // and 260 leaves 40. The reset buttons therefore line up, except where a label needs more than
    // its share.
    auto *text = new ColumnLabel(label, 300 - controlWidth);
    text->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    layout->addWidget(text);
    layout->addSpacing(30);
    auto *box = new QWidget;
    box->setFixedWidth(controlWidth);
    box->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(0);
    boxLayout->addWidget(control);
    boxLayout->addStretch();
    layout->addWidget(box);
    // An empty function means there is nothing to reset, and the row gets no button.
    if (reset) {
        layout->addSpacing(20);
        layout->addWidget(makeResetButton(reset));
    }
    layout->addStretch();
    return row;
}

QWidget *PreferencesDialog::makeResetButton(const std::function<void()> &reset)
{
    auto *button = new QPushButton;
    const QString path = QStringLiteral(":/icons/phosphor/arrow-counter-clockwise.svg");
    QIcon icon;
    const QIcon normal = tinted(path, QColor(0x88, 0x88, 0x88), {16, 16});
    const QIcon disabled = tinted(path, QColor(0x44, 0x44, 0x44), {16, 16});
    // Both states get a picture of their own, so a disabled row shows the darker arrow chosen here
    // and not one that Qt derives.
    icon.addPixmap(normal.pixmap(16, 16), QIcon::Normal);
    icon.addPixmap(disabled.pixmap(16, 16), QIcon::Disabled);
    button->setIcon(icon);
    button->setIconSize({16, 16});
    button->setToolTip(tr("Reset to default"));
    button->setFixedSize(42, 28);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: transparent; border: 1px solid #3a3a3a; border-radius: 4px; padding: 0px; "
        "min-width: 42px; }QPushButton:hover:enabled { border-color: #3888EE; }"
        "QPushButton:disabled { border-color: #2a2a2a; }"));
    // The function is copied into the connection, so the caller's copy may go. Whatever it
    // captured must still exist when the button is clicked.
    connect(button, &QPushButton::clicked, this, [reset] { reset(); });
    return button;
}

// Enters a row in a section under its lower-cased label, which is what the search compares. With a
// ready row the caller has already placed it in the layout; control, reset and width are then not
// used, and the label is search text only.
QWidget *PreferencesDialog::addFilterRow(QVBoxLayout *layout, FilterSection &section, const QString &label,
                                         QWidget *control, QWidget *readyRow, const std::function<void()> &reset,
                                         int controlWidth)
{
    QWidget *row = readyRow;
    if (!row) {
        row = makeFormRow(label, control, reset, controlWidth);
        layout->addWidget(row);
    }
    section.rows.append({row, label.toLower()});
    return row;
}

// Finds a row by the start of its label, ignoring case. The first match in page order wins, null
// means none, and an empty label matches the first row there is.
QWidget *PreferencesDialog::findRow(const QString &label) const
{
    const QString needle = label.toLower();
    for (int p = 0; p < 5; ++p)
        for (const FilterSection &section : sections(p))
            for (const auto &row : section.rows)
                if (row.second.startsWith(needle))
                    return row.first;
    return nullptr;
}

// Joins the visible rows of a section into one card. It has to run again after rows are shown or
// hidden, since the first and last visible rows carry the round corners.
void PreferencesDialog::refreshStripStyles()
{
    for (const QList<FilterSection> *list : {&generalSections, &appearanceSections, &inputSections, &filesSections}) {
        for (const FilterSection &section : *list) {
            // isHidden asks about the row itself. isVisible would also be false for a row whose
            // page is not showing, and such pages would lose their styling.
            QList<QWidget *> shown;
            for (const auto &row : section.rows)
                if (!row.first->isHidden())
                    shown.append(row.first);
            for (int i = 0; i < shown.size(); ++i) {
                // Of three rows the first gets radii of 6 above and 0 below, the middle one none,
                // the last 0 above and 6 below; a single row gets 6 on both sides. Only the first
                // draws a top border, because the bottom border of the row above already makes the
                // line.
                const bool first = i == 0;
                const bool last = i == shown.size() - 1;
                const QString style =
                    QStringLiteral("QWidget#prefOptionRow {  background-color: #23262A;  border-left: 1px solid "
                                   "#262A2E;  border-right: 1px solid #262A2E;  border-bottom: 1px solid #262A2E;  "
                                   "border-top: %1;  border-top-left-radius: %2px;  border-top-right-radius: %2px;  "
                                   "border-bottom-left-radius: %3px;  border-bottom-right-radius: %3px;}")
                        .arg(first ? QStringLiteral("1px solid #262A2E") : QStringLiteral("0px solid #262A2E"))
                        .arg(first ? 6 : 0)
                        .arg(last ? 6 : 0);
                // Restyling re-polishes the whole row: only rows whose place
                // in the card changed pay for it, so typing stays quick.
                if (shown.at(i)->styleSheet() != style)
                    shown.at(i)->setStyleSheet(style);
            }
        }
    }
}

// Decides the visibility of rows, headers, gaps, tabs and pages from the search text. An empty
// text, or one of spaces only, brings back the normal view with the chosen tab.
void PreferencesDialog::filterItems(const QString &text)
{
    filterText = text;
    const QString needle = text.trimmed().toLower();
    // The check box may not exist yet when this runs during construction; the gradient then counts
    // as off.
    const bool gradientOn = gradientCheck && gradientCheck->isChecked();
    for (const QList<FilterSection> *list :
         {&generalSections, &appearanceSections, &inputSections, &filesSections, &shortcutsSections}) {
        for (const FilterSection &section : *list) {
            // If the section title matches, its rows are shown even if their own labels do not
            // contain the text.
            const bool sectionMatches = !needle.isEmpty() && section.title.contains(needle);
            // The rows to show are collected first and applied in one go, because the description
            // pairs below can still add a row that was passed over.
            QSet<QWidget *> shown;
            for (const auto &row : section.rows) {
                bool visible = needle.isEmpty() || sectionMatches || row.second.contains(needle);
                // The two colour rows need the gradient to be on as well, with or without a
                // search.
                if (row.first == gradientColor1Row || row.first == gradientColor2Row)
                    visible = visible && gradientOn;
                if (visible)
                    shown.insert(row.first);
            }
            // A description without its row (or a row without its
            // description) would leave the match half shown.
            for (const auto &pair : section.descriptions)
                if (shown.contains(pair.first) || shown.contains(pair.second)) {
                    shown.insert(pair.first);
                    shown.insert(pair.second);
                }
            for (const auto &row : section.rows)
                row.first->setVisible(shown.contains(row.first));
            const bool anyVisible = !shown.isEmpty();
            // Without a search the header stays, even if no row is showing; during one it needs at
            // least one visible row.
            const bool headerShown = needle.isEmpty() || anyVisible;
            section.header->setVisible(headerShown);
            // A hidden section leaves no gap behind: the matches stand together.
            if (section.gap)
                section.gap->changeSize(0, headerShown ? section.gapHeight : 0, QSizePolicy::Minimum,
                                        QSizePolicy::Fixed);
        }
    }
    // A search runs across the pages, so the tab strip is hidden while it lasts.
    tabBar->setVisible(needle.isEmpty());
    for (QWidget *widget : std::as_const(searchHiddenWidgets))
        widget->setVisible(needle.isEmpty());
    bool anyPage = false;
    if (needle.isEmpty()) {
        showPage(currentPage);
    } else {
        // Only pages with a match show, so no empty page margins stand above them.
        const QList<QWidget *> pages = pageContents();
        for (int i = 0; i < pages.size(); ++i) {
            bool any = false;
            // The headers were set just above, so a page has a match if one of them is not hidden.
            // As with the rows, isVisible would not do here, because the page itself may still be
            // hidden.
            for (const FilterSection &section : sections(i))
                any = any || !section.header->isHidden();
            if (pages.at(i))
                pages.at(i)->setVisible(any);
            anyPage = anyPage || any;
        }
    }
    if (noMatchesLabel) // the pages are built before it
        noMatchesLabel->setVisible(!needle.isEmpty() && !anyPage);
    // Changing the size of a spacer does not tell the layout. Without invalidating it the old gaps
    // could stay on screen.
    for (QWidget *pageWidget : pageContents())
        if (pageWidget && pageWidget->layout())
            pageWidget->layout()->invalidate();
    // Runs last because it reads the row visibility that was just set.
    refreshStripStyles();
}

void PreferencesDialog::requestCanvasRender()
{
    // The canvas may have no viewport to redraw; the call then does nothing.
    if (RhiViewport *view = canvas->rhiViewport())
        view->update();
}

void PreferencesDialog::updateGradientWidgetVisibility()
{
    // Repeating the current search is enough, since filterItems also checks the gradient switch.
    // The search text stays in force.
    filterItems(filterText);
}

// General page: what the board does with drawing, pasting and arranging, and
// the undo and memory limits, which only OK applies.
void PreferencesDialog::buildGeneralSections(QVBoxLayout *layout)
{
    const QFont font = sectionFont();
    const CanvasSettings &prefs = canvas->canvasSettings();

    addFilterSectionHeader(layout, generalSections, tr("Drawing"), font);
    drawingIconCombo = makeCombo(150);
    drawingIconCombo->addItem(tr("Right Handed"), false);
    drawingIconCombo->addItem(tr("Left Handed"), true);
    // The starting entry is set before the signal is connected, so building the page does not
    // write back to the canvas. The other previewed controls keep the same order.
    drawingIconCombo->setCurrentIndex(prefs.leftHanded ? 1 : 0);
    connect(drawingIconCombo, &QComboBox::currentIndexChanged, this,
            [this] { canvas->setLeftHandedCursor(drawingIconCombo->currentData().toBool()); });
    // The reset moves the control and not the canvas, so the change takes the same signal path as
    // one made by the user. The width 0 stands for the usual 160.
    addFilterRow(
        layout, generalSections.last(), tr("Drawing Icon"), drawingIconCombo, nullptr,
        [this] { drawingIconCombo->setCurrentIndex(0); }, 0);

    toolLabelsCheck = new QCheckBox;
    toolLabelsCheck->setChecked(prefs.toolLabelsVisible);
    connect(toolLabelsCheck, &QCheckBox::toggled, this, [this](bool on) { canvas->setToolLabelsVisible(on); });
    addFilterRow(
        layout, generalSections.last(), tr("Tool Labels"), toolLabelsCheck, nullptr,
        [this] { toolLabelsCheck->setChecked(true); }, 0);

    cropShapesCombo = makeCombo(150);
    cropShapesCombo->addItem(tr("Ask each time"), 0);
    cropShapesCombo->addItem(tr("Convert to pixels"), 1);
    cropShapesCombo->addItem(tr("Make pixel copy"), 2);
    // findData returns -1 for a mode that is not in the list, and max turns that into 0, so an
    // unknown mode shows as asking each time.
    cropShapesCombo->setCurrentIndex(std::max(0, cropShapesCombo->findData(prefs.cropVectorMode)));
    connect(cropShapesCombo, &QComboBox::currentIndexChanged, this,
            [this] { canvas->setCropVectorMode(cropShapesCombo->currentData().toInt()); });
    addFilterRow(
        layout, generalSections.last(), tr("Cropping Shapes"), cropShapesCombo, nullptr,
        [this] { cropShapesCombo->setCurrentIndex(0); }, 0);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, generalSections, tr("Clipboard"), font);
    auto *smartPaste = new QCheckBox(tr("Split at transparent gaps"));
    smartPaste->setToolTip(tr("Images copied together from another reference board program or another Tavolix "
                              "window arrive as one picture; paste them back as separate items."));
    smartPaste->setChecked(captured.smartSplit);
    connect(smartPaste, &QCheckBox::toggled, this, [this](bool on) { canvas->setSmartPasteSplit(on); });
    // The check box carries a text of its own and gets 215 pixels, which leaves 85 for the label.
    addFilterRow(
        layout, generalSections.last(), tr("Smart Paste"), smartPaste, nullptr,
        [smartPaste] { smartPaste->setChecked(true); }, 215);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, generalSections, tr("Layout"), font);
    itemSpacingSpin = makeSpin(0, 1000, layoutPrefs->spacing, QStringLiteral(" px"));
    // Writes straight into the shared layout preferences. accept saves that value and reject puts
    // the captured one back.
    connect(itemSpacingSpin, &QSpinBox::valueChanged, this, [this](int v) { layoutPrefs->spacing = v; });
    addFilterRow(
        layout, generalSections.last(), tr("Item Spacing"), itemSpacingSpin, nullptr,
        [this] { itemSpacingSpin->setValue(1); }, 0);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, generalSections, tr("Undo"), font);
    // No signal is connected here or for the budget below: the numbers stay in the controls until
    // accept reads them.
    undoStepsSpin = makeSpin(5, 1000, captured.undoSteps, QStringLiteral(" steps"));
    undoStepsSpin->setToolTip(tr("Maximum number of undo steps kept in memory. Lower values use less RAM. Applied at "
                                 "next launch."));
    addFilterRow(
        layout, generalSections.last(), tr("Maximum undo steps"), undoStepsSpin, nullptr,
        [this] { undoStepsSpin->setValue(100); }, 0);
    undoBudgetSpin = makeSpin(64, 16384, captured.undoBudget, QStringLiteral(" MB"));
    undoBudgetSpin->setToolTip(tr("RAM budget for undo history. When exceeded, the oldest heavy operations (crop, "
                                  "erase, background remove, round corners) are released first. Applied "
                                  "immediately."));
    addFilterRow(
        layout, generalSections.last(), tr("Undo memory budget"), undoBudgetSpin, nullptr,
        [this] { undoBudgetSpin->setValue(1024); }, 0);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, generalSections, tr("Memory"), font);
    const QString memoryTip = tr("Left (Less memory): frees memory sooner. When you zoom in, an image may look soft "
                                 "for a moment.\nRight end (Faster zooming): every image keeps its full detail. "
                                 "Zooming is fastest, but it uses the most memory.");
    memoryLevelSlider = new StepSlider(Qt::Horizontal);
    // The range comes before setValue further down, so a captured level outside 0 to 4 is limited
    // to it.
    memoryLevelSlider->setRange(0, 4);
    memoryLevelSlider->setSingleStep(1);
    memoryLevelSlider->setPageStep(1);
    memoryLevelSlider->setTickInterval(1);
    memoryLevelSlider->setTickPosition(QSlider::TicksBelow);
    memoryLevelSlider->setFixedSize(200, 22);
    memoryLevelSlider->setCursor(Qt::PointingHandCursor);
    memoryLevelSlider->setToolTip(memoryTip);
    memoryLevelSlider->setValue(captured.memoryLevel);
    auto *memoryBox = new QWidget;
    memoryBox->setObjectName(QStringLiteral("prefMemoryLevel"));
    memoryBox->setToolTip(memoryTip);
    // The rules are bound to object names, so they reach this box and its two end labels but not
    // the slider between them.
    memoryBox->setStyleSheet(QStringLiteral("QWidget#prefMemoryLevel { background: transparent; }QLabel#prefMemoryEnd "
                                            "{ color: #a0a0a0; font-size: 10px; }"));
    memoryBox->setFixedWidth(200);
    auto *memoryLayout = new QVBoxLayout(memoryBox);
    memoryLayout->setContentsMargins(0, 0, 0, 0);
    memoryLayout->setSpacing(0);
    memoryLayout->addWidget(memoryLevelSlider);
    auto *ends = new QHBoxLayout;
    ends->setContentsMargins(0, 0, 0, 0);
    auto *less = new QLabel(tr("Less memory"));
    less->setObjectName(QStringLiteral("prefMemoryEnd"));
    auto *faster = new QLabel(tr("Faster zooming"));
    faster->setObjectName(QStringLiteral("prefMemoryEnd"));
    ends->addWidget(less);
    ends->addStretch();
    ends->addWidget(faster);
    memoryLayout->addLayout(ends);
    // The row is made here and not by addFilterRow, so that it can be found by more words than it
    // shows and be paired with the hint below.
    QWidget *memoryRow = makeFormRow(
        tr("Memory level"), memoryBox, [this] { memoryLevelSlider->setValue(0); }, 215);
    layout->addWidget(memoryRow);
    // The search text joins two phrases, so typing either the visible label or the name of the
    // mode finds this row.
    addFilterRow(layout, generalSections.last(), tr("Memory level") + QLatin1Char(' ') + tr("Low memory mode"),
                 memoryBox, memoryRow, {}, 215);

    auto *hintRow = new QWidget;
    hintRow->setObjectName(QStringLiteral("prefOptionRow"));
    // A minimum height and not a fixed one, because the wrapped text may need several lines in a
    // narrow window or a longer translation.
    hintRow->setMinimumHeight(36);
    auto *hintLayout = new QHBoxLayout(hintRow);
    hintLayout->setContentsMargins(10, 6, 10, 6);
    const QString hintText = tr("Low memory mode saves memory on large boards. Images you are not looking at use a "
                                "smaller copy until you zoom in. Move the slider to the right end to turn it off.");
    auto *hint = new QLabel(hintText);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #808080; background: transparent; font-size: 11px;"));
    hintLayout->addWidget(hint);
    layout->addWidget(hintRow);
    addFilterRow(layout, generalSections.last(), hintText, hint, hintRow, {}, 0);
    // Ties the hint to the slider row. If a word occurs only in the hint, filterItems shows the
    // slider as well, and the other way round.
    generalSections.last().descriptions.append(QPair<QWidget *, QWidget *>(hintRow, memoryRow));
}

// Files page: nothing here applies before OK.
void PreferencesDialog::buildFilesSections(QVBoxLayout *layout)
{
    const QFont font = sectionFont();
    addFilterSectionHeader(layout, filesSections, tr("Export"), font);
    // The local pointer is for the reset function, while the member lets accept and
    // hasUnappliedChanges read the choice.
    auto *format = makeCombo(150);
    exportFormatCombo = format;
    format->addItem(tr("JPG + PNG (auto)"), QStringLiteral("auto"));
    format->addItem(tr("PNG only"), QStringLiteral("png"));
    const QString storedFormat = QSettings().value(QStringLiteral("export/format"), QStringLiteral("auto")).toString();
    // Only the exact text png picks the second entry; anything else that is stored shows as
    // automatic.
    format->setCurrentIndex(storedFormat == QLatin1String("png") ? 1 : 0);
    addFilterRow(
        layout, filesSections.last(), tr("Image Format"), format, nullptr, [format] { format->setCurrentIndex(0); }, 0);

    // The policy texts are long: the row gives the combo box a wider control
    // box and the label the rest.
    auto *policy = makeCombo(260);
    exportPolicyCombo = policy;
    using ImageExport::OverwritePolicy;
    // The entries carry the stored form of the policy as data, so the translated texts can change
    // without touching the settings.
    policy->addItem(tr("Always Ask Before Overwriting"), ImageExport::policyToString(OverwritePolicy::Ask));
    policy->addItem(tr("Always Overwrite"), ImageExport::policyToString(OverwritePolicy::Overwrite));
    policy->addItem(tr("Auto Rename Exports"), ImageExport::policyToString(OverwritePolicy::Rename));
    // A policy that is not found gives -1, which max turns into the first entry, the one that
    // asks.
    policy->setCurrentIndex(std::max(0, policy->findData(ImageExport::policyToString(ImageExport::loadPolicy()),
                                                         Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive)));
    addFilterRow(
        layout, filesSections.last(), tr("Name Conflicts"), policy, nullptr, [policy] { policy->setCurrentIndex(0); },
        260);

    layout->addSpacing(8);
    addFilterSectionHeader(layout, filesSections, tr("File Dialogs"), font);
    auto *restoreRow = new QWidget;
    restoreRow->setObjectName(QStringLiteral("prefOptionRow"));
    restoreRow->setFixedHeight(36);
    auto *restoreLayout = new QHBoxLayout(restoreRow);
    restoreLayout->setContentsMargins(10, 0, 0, 0);
    auto *restore = new QPushButton(tr("Restore Default Folder Locations"));
    restore->setStyleSheet(Theme::secondaryButtonStyle());
    restore->setFixedHeight(28);
    restore->setAutoDefault(false);
    restore->setToolTip(tr("Show the built-in locations again in file dialogs"));
    restore->setEnabled(FileDialogUtil::hasHiddenDefaultLocations());
    // The click only makes a note of the wish and greys the button out. The locations come back in
    // accept, so Cancel leaves them as they were.
    connect(restore, &QPushButton::clicked, this, [this, restore] {
        restoreLocationsRequested = true;
        restore->setEnabled(false);
    });
    restoreLayout->addWidget(restore);
    restoreLayout->addStretch();
    layout->addWidget(restoreRow);
    // This row has no label or control box, so it is entered directly, with the button text as its
    // search text.
    filesSections.last().rows.append({restoreRow, restore->text().toLower()});

    layout->addSpacing(8);
    addFilterSectionHeader(layout, filesSections, tr("Auto-Backup"), font);
    autoBackupCheck = new QCheckBox;
    autoBackupCheck->setChecked(captured.autoBackupEnabled);
    addFilterRow(
        layout, filesSections.last(), tr("Enable Auto-Backup"), autoBackupCheck, nullptr,
        [this] { autoBackupCheck->setChecked(true); }, 0);
    autoBackupIntervalSpin = makeSpin(1, 120, captured.autoBackupInterval, QStringLiteral(" min"));
    // Made by hand because its pointer is needed below, where the check box switches the whole
    // row, reset button included, on and off.
    QWidget *intervalRow = makeFormRow(
        tr("Auto-backup every"), autoBackupIntervalSpin, [this] { autoBackupIntervalSpin->setValue(1); }, 0);
    layout->addWidget(intervalRow);
    addFilterRow(layout, filesSections.last(), tr("Auto-backup every"), autoBackupIntervalSpin, intervalRow, {}, 0);
    // toggled reports changes only, so the starting state has to be set here.
    intervalRow->setEnabled(captured.autoBackupEnabled);
    connect(autoBackupCheck, &QCheckBox::toggled, intervalRow, &QWidget::setEnabled);
}

// Called from both accept and reject, so the window comes back in the same place and size even
// after Cancel.
void PreferencesDialog::storeGeometry()
{
    QSettings settings;
    settings.setValue(QStringLiteral("prefs/dialogPos"), pos());
    settings.setValue(QStringLiteral("prefs/dialogSize"), size());
}

// Stores the values. What was previewed is read from the canvas, text and layout objects, where it
// already applies; the rest comes from the controls. The base call must stay last, because it
// closes the dialog and leads to its deletion.
void PreferencesDialog::accept()
{
    storeGeometry();
    {
        const CanvasAppearance &look = canvas->appearance();
        const CanvasSettings &prefs = canvas->canvasSettings();
        QSettings settings;
        settings.setValue(QStringLiteral("canvas/bgColor"), look.canvasColor);
        settings.setValue(QStringLiteral("canvas/gradientBg"), look.gradientEnabled);
        settings.setValue(QStringLiteral("canvas/gradientColor1"), look.gradientColor1);
        settings.setValue(QStringLiteral("canvas/gradientColor2"), look.gradientColor2);
        settings.setValue(QStringLiteral("draw/leftHanded"), prefs.leftHanded);
        settings.setValue(QStringLiteral("ui/toolLabels"), prefs.toolLabelsVisible);
        settings.setValue(QStringLiteral("ui/lockBadge"), prefs.lockBadgeEnabled);
        settings.setValue(QStringLiteral("paste/smartSplit"), prefs.smartPasteSplit);
        // The mode is a number in memory and a word in the settings: 1 is stored as convert, 2 as
        // copy, and 0 or any other value as ask.
        settings.setValue(QStringLiteral("crop/vectorMode"), prefs.cropVectorMode == 1   ? QStringLiteral("convert")
                                                             : prefs.cropVectorMode == 2 ? QStringLiteral("copy")
                                                                                         : QStringLiteral("ask"));
    }
    {
        QSettings settings;
        canvas->navSettings().save(settings);
    }
    {
        QSettings settings;
        settings.setValue(QStringLiteral("group/bgColor"), canvas->canvasSettings().groupColor);
        settings.setValue(QStringLiteral("group/cornerRadius"), canvas->canvasSettings().groupCornerRadius);
    }
    textPrefs->save();
    QSettings().setValue(QStringLiteral("layout/spacing"), layoutPrefs->spacing);
    {
        const BackgroundGrid &grid = canvas->appearance().grid;
        QSettings settings;
        settings.setValue(QStringLiteral("grid/dotSize"), grid.dotSize);
        settings.setValue(QStringLiteral("grid/spacing"), grid.spacing);
        // An invalid colour means that none was chosen. Removing the key keeps that state, where a
        // written value would look like a choice.
        if (grid.dotColor.isValid())
            settings.setValue(QStringLiteral("grid/dotColor"), grid.dotColor);
        else
            settings.remove(QStringLiteral("grid/dotColor"));
    }
    QSettings().setValue(QStringLiteral("export/format"), exportFormatCombo->currentData().toString());
    ImageExport::savePolicy(ImageExport::policyFromString(exportPolicyCombo->currentData().toString()));
    if (restoreLocationsRequested)
        FileDialogUtil::restoreDefaultLocations();

    const bool backupOn = autoBackupCheck->isChecked();
    const int backupInterval = autoBackupIntervalSpin->value();
    {
        QSettings settings;
        settings.setValue(QStringLiteral("autobackup/enabled"), backupOn);
        settings.setValue(QStringLiteral("autobackup/interval"), backupInterval);
    }
    // Compared with the captured values, so an OK without changes here sends nothing. The settings
    // are already written when the signal goes out, so a receiver can read the new ones.
    if (backupOn != captured.autoBackupEnabled || backupInterval != captured.autoBackupInterval)
        emit autoBackupSettingsChanged();

    // The number is stored in any case. The running stack takes it over at once only if it is
    // empty; otherwise it keeps its present limit.
    QSettings().setValue(QStringLiteral("undo/maxSteps"), undoStepsSpin->value());
    // The stack cannot shrink its limit while it holds steps.
    if (canvas->undoStack()->count() == 0)
        canvas->undoStack()->setUndoLimit(undoStepsSpin->value());

    QSettings().setValue(QStringLiteral("undo/memoryBudgetMB"), undoBudgetSpin->value());
    // The new budget is stored one line earlier, so a reload from the settings finds it. An
    // unchanged budget causes no reload.
    if (undoBudgetSpin->value() != captured.undoBudget)
        canvas->reloadUndoBudgetFromSettings();

    // Stored before the signal for the same reason as the backup settings.
    QSettings().setValue(QStringLiteral("memory/level"), memoryLevelSlider->value());
    if (memoryLevelSlider->value() != captured.memoryLevel)
        emit memorySettingsChanged();

    QDialog::accept();
}

// Takes the previews back through the same setters that the controls use, so the board follows at
// once. Values that only accept reads need no step here, because they never left their controls.
void PreferencesDialog::reject()
{
    storeGeometry();
    canvas->setLeftHandedCursor(captured.leftHanded);
    canvas->setToolLabelsVisible(captured.toolLabels);
    canvas->setLockBadgeVisible(captured.lockBadge);
    canvas->setSmartPasteSplit(captured.smartSplit);
    canvas->setCropVectorMode(captured.cropMode);
    canvas->setNavSettings(captured.nav);
    canvas->setGradientBackground(captured.gradient);
    canvas->setGroupCornerRadius(captured.groupCornerRadius);
    textPrefs->setCornerRadius(captured.textCornerRadius);
    textPrefs->setFontWeight(captured.textFontWeight);
    textPrefs->setTracking(captured.textTracking);
    textPrefs->setPadding(captured.textPadding);
    layoutPrefs->spacing = std::clamp(captured.itemSpacing, 0, 1000);
    // Starts from the grid as it is now and replaces two fields, so the dot colour is kept. The
    // clamps hold the limits even if the captured numbers were outside them: a dot size of 0 comes
    // back as 1.
    BackgroundGrid grid = canvas->appearance().grid;
    grid.dotSize = std::clamp(captured.gridDotSize, 1, 20);
    grid.spacing = std::clamp(captured.gridSpacing, 10, 1000);
    canvas->setGrid(grid);
    requestCanvasRender();
    QDialog::reject();
}

// Compares values and not events, so a setting that was changed and then put back does not count
// as a change.
bool PreferencesDialog::hasUnappliedChanges() const
{
    // A number typed and not yet entered counts as typed.
    if (auto *spin = qobject_cast<QAbstractSpinBox *>(focusWidget()))
        spin->interpretText();
    const CanvasSettings &prefs = canvas->canvasSettings();
    const CanvasAppearance &look = canvas->appearance();
    const NavSettings nav = canvas->navSettings();
    // Two bindings are the same if both button and modifiers agree; a change in either one counts.
    const auto sameBinding = [](const NavBinding &a, const NavBinding &b) {
        return a.button == b.button && a.mods == b.mods;
    };
    const bool navSame = nav.preset == captured.nav.preset && sameBinding(nav.zoom, captured.nav.zoom)
                         && sameBinding(nav.pan, captured.nav.pan) && nav.zbrushRelease == captured.nav.zbrushRelease
                         && nav.zoomVertical == captured.nav.zoomVertical
                         && nav.zoomInverted == captured.nav.zoomInverted;
    // The live objects are compared here, since these controls have already passed their values
    // on. Tracking is a fractional number and is compared with a tolerance.
    const bool previewedSame =
        prefs.leftHanded == captured.leftHanded && prefs.toolLabelsVisible == captured.toolLabels
        && prefs.lockBadgeEnabled == captured.lockBadge && prefs.smartPasteSplit == captured.smartSplit
        && prefs.cropVectorMode == captured.cropMode && look.gradientEnabled == captured.gradient
        && prefs.groupCornerRadius == captured.groupCornerRadius && textPrefs->cornerRadius == captured.textCornerRadius
        && textPrefs->fontWeight == captured.textFontWeight && qFuzzyCompare(textPrefs->tracking, captured.textTracking)
        && textPrefs->padding == captured.textPadding && layoutPrefs->spacing == captured.itemSpacing
        && look.grid.dotSize == captured.gridDotSize && look.grid.spacing == captured.gridSpacing && navSame;
    // These values exist only in the controls until OK. The request to restore locations has no
    // captured value, so the flag itself counts as a change.
    const bool okOnlySame =
        autoBackupCheck->isChecked() == captured.autoBackupEnabled
        && autoBackupIntervalSpin->value() == captured.autoBackupInterval
        && undoStepsSpin->value() == captured.undoSteps && undoBudgetSpin->value() == captured.undoBudget
        && memoryLevelSlider->value() == captured.memoryLevel
        && exportFormatCombo->currentData().toString() == captured.exportFormat
        && exportPolicyCombo->currentData().toString() == captured.exportPolicy && !restoreLocationsRequested;
    return !(previewedSame && okOnlySame);
}

// Returns true if the main window may go on closing. The dialog has then been closed through
// accept or reject, so the caller must not use it further. False leaves it open as it was.
bool PreferencesDialog::settleBeforeWindowCloses()
{
    if (!hasUnappliedChanges()) {
        reject();
        return true;
    }
    // Brings the dialog to the front first, so the user can see which settings the question is
    // about.
    raise();
    activateWindow();
    const QMessageBox::StandardButton answer =
        question(QMessageBox::Warning, tr("Unapplied Preferences"),
                 tr("Some preferences have been changed but not applied.\nDo you want to apply them?"),
                 QMessageBox::Apply | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Apply);
    if (answer == QMessageBox::Apply) {
        accept();
        return true;
    }
    if (answer == QMessageBox::Discard) {
        reject();
        return true;
    }
    // Reached by Cancel, and also by closing the box with Escape, which Qt reports as Cancel.
    return false;
}

// The window is translucent and has no background of its own, so the dark rounded panel is painted
// here.
void PreferencesDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1F, 0x21, 0x25));
    painter.setPen(QPen(QColor(0x3C, 0x3C, 0x3C), 1));
    // One pixel less in width and height keeps the right and bottom border lines inside the
    // window.
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 10, 10);
}

void PreferencesDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    QSettings settings;
    // A missing key gives an invalid size of -1 by -1, which the next test turns away, and the
    // size from the constructor stays.
    const QSize stored = settings.value(QStringLiteral("prefs/dialogSize")).toSize();
    // The stored size may be below the minimum worked out for the present font and language. With
    // a minimum of 560 by 420, a stored 400 by 900 becomes 560 by 900. The size is settled before
    // the position, which depends on it.
    if (stored.width() > 0 && stored.height() > 0)
        resize(std::max(stored.width(), minimumWidth()), std::max(stored.height(), minimumHeight()));
    const QPoint storedPos = settings.value(QStringLiteral("prefs/dialogPos")).toPoint();
    // A missing key reads as the point 0,0, so that point stands for no stored position and leads
    // to centring over the parent window.
    if (!storedPos.isNull()) {
        QPoint target = storedPos;
        if (parentWidget() && parentWidget()->screen()) {
            const QRect area = parentWidget()->screen()->availableGeometry();
            // Keeps the window on the parent's screen. With an area from 0 to 1919 and a width of
            // 720, a stored x of 1500 becomes 1200. The inner max covers a window wider than the
            // screen: the upper limit would fall below the lower one, which clamp does not allow.
            target.setX(std::clamp(target.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
            target.setY(std::clamp(target.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
        }
        move(target);
    } else if (parentWidget()) {
        const QRect parentRect = parentWidget()->window()->geometry();
        move(parentRect.center() - QPoint(width() / 2, height() / 2));
    }
}

// Gives 2 for the top left corner, 3 for top right, 4 for bottom left, 5 for bottom right and 1
// for the rest. It never returns 0, which dragMode uses for no drag. In a window 720 wide, x from
// 0 to 13 is left and from 706 to 719 is right.
int PreferencesDialog::hitTest(const QPoint &p) const
{
    const bool left = p.x() <= kGrip - 1;
    const bool right = p.x() >= width() - kGrip;
    const bool top = p.y() <= kGrip - 1;
    const bool bottom = p.y() >= height() - kGrip;
    if (top && left)
        return 2;
    if (top && right)
        return 3;
    if (bottom && left)
        return 4;
    if (bottom && right)
        return 5;
    return 1;
}

void PreferencesDialog::dragTo(const QPoint &g)
{
    // The step since the last event and not since the press. Global coordinates are needed because
    // the window itself moves under the pointer.
    const QPoint delta = g - dragLastGlobal;
    if (dragMode == 1) {
        move(pos() + delta);
    } else if (dragMode >= 2) {
        // Moving one edge of the rectangle leaves the opposite one in place, so the corner across
        // from the pointer stays still.
        QRect r = geometry();
        if (dragMode == 2 || dragMode == 3)
            r.setTop(r.top() + delta.y());
        if (dragMode == 4 || dragMode == 5)
            r.setBottom(r.bottom() + delta.y());
        if (dragMode == 2 || dragMode == 4)
            r.setLeft(r.left() + delta.x());
        if (dragMode == 3 || dragMode == 5)
            r.setRight(r.right() + delta.x());
        // If either side would fall below its minimum, the whole step is dropped, so the window is
        // not pushed along by a corner that cannot shrink further.
        if (r.width() >= minimumWidth() && r.height() >= minimumHeight())
            setGeometry(r);
    }
    // Moves on even if the size was refused, so the next step holds only the new movement.
    dragLastGlobal = g;
}

void PreferencesDialog::updateHoverCursor(const QPoint &p)
{
    const int zone = hitTest(p);
    // Opposite corners share a cursor: 2 and 5 lie on the falling diagonal, 3 and 4 on the rising
    // one.
    if (zone == 2 || zone == 5)
        setCursor(Qt::SizeFDiagCursor);
    else if (zone == 3 || zone == 4)
        setCursor(Qt::SizeBDiagCursor);
    else
        unsetCursor();
}

void PreferencesDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        // A press that reaches the dialog itself starts a resize in a corner and a move anywhere
        // else.
        dragMode = hitTest(event->position().toPoint());
        dragLastGlobal = event->globalPosition().toPoint();
    }
    QDialog::mousePressEvent(event);
}

void PreferencesDialog::mouseMoveEvent(QMouseEvent *event)
{
    // With the left button down the event belongs to the drag; dragTo changes no geometry while
    // dragMode is 0.
    if (event->buttons() & Qt::LeftButton)
        dragTo(event->globalPosition().toPoint());
    else
        updateHoverCursor(event->position().toPoint());
    QDialog::mouseMoveEvent(event);
}

void PreferencesDialog::mouseReleaseEvent(QMouseEvent *event)
{
    dragMode = 0;
    QDialog::mouseReleaseEvent(event);
}

// Serves the header and footer, which lie over the corners. Only corner drags are handled and
// swallowed here; the rest goes its usual way.
bool PreferencesDialog::eventFilter(QObject *watched, QEvent *event)
{
    auto *widget = qobject_cast<QWidget *>(watched);
    if (widget
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseMove
            || event->type() == QEvent::MouseButtonRelease)) {
        auto *mouse = static_cast<QMouseEvent *>(event);
        // The position is relative to the header or footer, while hitTest expects dialog
        // coordinates.
        const QPoint p = widget->mapTo(this, mouse->position().toPoint());
        if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton) {
            const int zone = hitTest(p);
            // A press outside the corners is let through. A plain widget does not accept it, so it
            // travels up to mousePressEvent, which starts moving the window.
            if (zone >= 2) {
                dragMode = zone;
                dragLastGlobal = mouse->globalPosition().toPoint();
                return true;
            }
        } else if (event->type() == QEvent::MouseMove) {
            if (dragMode >= 2) {
                dragTo(mouse->globalPosition().toPoint());
                // Swallowed so that mouseMoveEvent of the dialog does not also work on the same
                // movement.
                return true;
            }
            updateHoverCursor(p);
        } else if (event->type() == QEvent::MouseButtonRelease && dragMode >= 2) {
            // The drag has to end here, because the swallowed release does not reach
            // mouseReleaseEvent. A window move is not ended here but there.
            dragMode = 0;
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
