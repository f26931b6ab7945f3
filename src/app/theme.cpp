/*
 * Supplies the application's dark look: one style sheet for all widgets, and button and menu
 * styles that are passed on from DialogStyle. The sheet is set on the application at start and
 * reaches widgets by their class. Menus are also styled one by one: styleMenuBarMenus goes through
 * the bar and hands each menu to a recursive walk, which calls styleMenu on it and on its
 * submenus. The walk sees only what is attached when it runs, so it belongs after the menus are
 * built.
 */
#include "app/theme.h"

#include "widgets/dialogstyle.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace {
// Styles a menu first and then whatever opens from it, to any depth. The menu must not be null,
// which both callers check. The recursion ends at menus without submenus, so a menu must not be
// reachable from itself.
void styleMenuRecursive(QMenu *menu)
{
    Theme::styleMenu(menu);
    // Held as a const list so that the range loop does not detach and copy it.
    const auto actions = menu->actions();
    for (QAction *action : actions) {
        // Separators and plain commands have no menu and are passed over.
        if (QMenu *sub = action->menu())
            styleMenuRecursive(sub);
    }
}
} // namespace

// The colours are written out in each rule, so a new accent in place of #0078d7 has to be entered
// at every use. The option rows in optionsmenuaction.cpp paint their hover with the same value and
// need the same change. The QFileDialog rules matter for Qt's own file dialog; a native one does
// not follow style sheets.
QString Theme::globalStylesheet()
{
    // Everything up to the closing delimiter goes to Qt as it stands, so a remark inside must use
    // the style sheet's own comment form. Among equally specific rules the later one wins: a
    // pressed button also matches :hover, and takes #141414 from the later :pressed rule but keeps
    // the hover's border and white text. Some sizes depend on each other: the slider handle is 16
    // pixels high on a groove of 6, hence the margin of -5 above and below, and the radio mark is
    // 14 plus two borders of 1, so a radius of 8 makes it round.
    return QStringLiteral(R"(
QMenuBar { background-color: #1e1e1e; color: #dcdcdc; border-bottom: 1px solid #3c3c3c; padding: 2px 0px; }
QMenuBar::item { background: transparent; padding: 6px 12px; border-radius: 4px; margin: 2px 2px; }
QMenuBar::item:selected, QMenuBar::item:pressed { background-color: #0078d7; color: #ffffff; }

QMenu { background-color: #1e1e1e; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 10px; padding: 6px 0px; }
QMenu::item { padding: 8px 20px; margin: 2px 6px; border-radius: 4px; }
QMenu::item:selected { background-color: #0078d7; color: #ffffff; }
QMenu::item:disabled { color: #808080; }
QMenu::separator { height: 1px; background: #3c3c3c; margin: 6px 10px; }
QMenu::indicator { width: 16px; height: 16px; margin-left: 6px; }
QMenu::indicator:checked, QMenu::indicator:exclusive:checked, QMenu::indicator:non-exclusive:checked { image: url(:/icons/phosphor/check.svg); }
QMenu::right-arrow { width: 12px; height: 12px; }

QDialog { background-color: #1e1e1e; color: #dcdcdc; font-family: 'Roboto', sans-serif; }
QMessageBox { background-color: #1e1e1e; }
QMessageBox QLabel { color: #dcdcdc; }

QGroupBox { background-color: #2d2d2d; border: 1px solid #3c3c3c; border-radius: 6px; margin-top: 12px; padding-top: 8px; font-weight: bold; color: #dcdcdc; }
QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; padding: 0px 6px; }

QPushButton { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 6px 16px; min-width: 60px; }
QPushButton:hover { background-color: #0078d7; border-color: #0078d7; color: #ffffff; }
QPushButton:pressed { background-color: #141414; }
QPushButton:disabled { color: #808080; background-color: #141414; }

QComboBox { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; min-width: 80px; }
QComboBox:hover { border-color: #0078d7; }
QComboBox::drop-down { border: none; width: 20px; }
QComboBox::down-arrow { image: url(:/icons/phosphor/caret-down.svg); width: 10px; height: 10px; }
QComboBox QAbstractItemView { background-color: #1e1e1e; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 10px; selection-background-color: #0078d7; selection-color: #ffffff; padding: 4px; }

QSpinBox, QDoubleSpinBox { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; }
QSpinBox:hover, QDoubleSpinBox:hover { border-color: #0078d7; }
QSpinBox:disabled, QDoubleSpinBox:disabled { color: #808080; background-color: #262626; border-color: #333333; }
QSpinBox::up-button, QDoubleSpinBox::up-button, QSpinBox::down-button, QDoubleSpinBox::down-button { background-color: #1e1e1e; border: none; width: 16px; }
QSpinBox::up-button:hover, QDoubleSpinBox::up-button:hover, QSpinBox::down-button:hover, QDoubleSpinBox::down-button:hover { background-color: #0078d7; }
QSpinBox::up-arrow, QDoubleSpinBox::up-arrow { image: url(:/icons/phosphor/caret-up.svg); width: 10px; height: 10px; }
QSpinBox::down-arrow, QDoubleSpinBox::down-arrow { image: url(:/icons/phosphor/caret-down.svg); width: 10px; height: 10px; }

QLineEdit { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; selection-background-color: #0078d7; selection-color: #ffffff; }
QLineEdit:hover, QLineEdit:focus { border-color: #0078d7; }
QAbstractItemView QLineEdit { padding: 0px 2px; border-radius: 0px; }

QLabel { background: transparent; color: #dcdcdc; }
QLabel:disabled { color: #808080; }

QSlider::groove:horizontal { height: 6px; background: #3a3a3a; border-radius: 3px; }
QSlider::handle:horizontal { width: 16px; height: 16px; margin: -5px 0px; background: #c0c0c0; border-radius: 8px; }
QSlider::handle:horizontal:hover, QSlider::handle:horizontal:pressed { background: #0078d7; }
QSlider::sub-page:horizontal { background: #0078d7; border-radius: 3px; }
QSlider::add-page:horizontal { background: #3a3a3a; border-radius: 3px; }

QCheckBox { color: #e0e0e0; spacing: 8px; }
QCheckBox::indicator { width: 16px; height: 16px; border: 1px solid #505050; border-radius: 3px; background-color: #3a3a3a; }
QCheckBox::indicator:checked { background-color: #0078d7; border-color: #0078d7; }
QCheckBox::indicator:hover { border-color: #4aa3ff; }

QRadioButton { color: #e0e0e0; spacing: 8px; background: transparent; }
QRadioButton::indicator { width: 14px; height: 14px; border: 1px solid #505050; border-radius: 8px; background-color: #3a3a3a; }
QRadioButton::indicator:checked { background-color: #0078d7; }
QRadioButton::indicator:hover { border-color: #4aa3ff; }

QScrollBar:vertical { background: #141414; width: 12px; margin: 0px; border-radius: 6px; }
QScrollBar:horizontal { background: #141414; height: 12px; margin: 0px; border-radius: 6px; }
QScrollBar::handle:vertical { background: #2d2d2d; min-height: 30px; border-radius: 6px; margin: 2px; }
QScrollBar::handle:horizontal { background: #2d2d2d; min-width: 30px; border-radius: 6px; margin: 2px; }
QScrollBar::handle:hover { background: #0078d7; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }

QToolTip { background-color: #2d2d2d; color: #dcdcdc; border: 1px solid #3c3c3c; border-radius: 4px; padding: 4px 8px; }

QFileDialog { background-color: #1e1e1e; }
QFileDialog QListView, QFileDialog QTreeView { background-color: #141414; color: #dcdcdc; border: 1px solid #3c3c3c; selection-background-color: #0078d7; selection-color: #ffffff; outline: none; }
QFileDialog QListView::item, QFileDialog QTreeView::item { padding: 2px; }
QFileDialog QListView::item:hover, QFileDialog QTreeView::item:hover { background-color: #2d2d2d; }
QFileDialog QListView::item:selected, QFileDialog QTreeView::item:selected,
QFileDialog QListView::item:selected:!active, QFileDialog QTreeView::item:selected:!active { background-color: #0078d7; color: #ffffff; }
QFileDialog QComboBox QAbstractItemView { background-color: #1e1e1e; }
QFileDialog QComboBox QAbstractItemView::item { padding: 0px; }
QFileDialog QHeaderView { background-color: #141414; }
QFileDialog QHeaderView::section { background-color: #2d2d2d; color: #dcdcdc; border: none; border-right: 1px solid #3c3c3c; border-bottom: 1px solid #3c3c3c; padding: 4px 8px; }
QFileDialog QToolButton { background: transparent; border: 1px solid transparent; border-radius: 4px; padding: 3px; }
QFileDialog QToolButton:hover { background-color: #2d2d2d; border-color: #3c3c3c; }
QFileDialog QToolButton:pressed { background-color: #141414; }
QFileDialog QToolButton:checked { background-color: #2d2d2d; border-color: #0078d7; }
QFileDialog QToolButton:disabled { color: #808080; }
QFileDialog QSplitter::handle { background-color: #1e1e1e; }

QGraphicsView { border: none; }
)");
}

// Callers need not know DialogStyle: a change to the button there reaches them through this call.
QString Theme::primaryButtonStyle()
{
    return DialogStyle::primaryButton();
}

// Forwards like primaryButtonStyle, for the button that is not the main choice.
QString Theme::secondaryButtonStyle()
{
    return DialogStyle::secondaryButton();
}

// Takes a single menu and does not look for submenus here; the descent is made by
// styleMenuRecursive, which calls this for each menu it meets.
void Theme::styleMenu(QMenu *menu)
{
    DialogStyle::styleMenu(menu);
}

// Starts the walk at each menu of the bar: for a bar entry that opens a menu with a submenu, the
// menu is styled first and the submenu after it. A menu added later needs another call or a
// styleMenu of its own.
void Theme::styleMenuBarMenus(QMenuBar *menuBar)
{
    // A null bar is accepted and leaves everything as it is.
    if (!menuBar)
        return;
    const auto actions = menuBar->actions();
    for (QAction *action : actions) {
        // An entry of the bar may be a plain command without a menu; it is skipped, which also
        // keeps null out of the recursion.
        if (QMenu *menu = action->menu())
            styleMenuRecursive(menu);
    }
}
