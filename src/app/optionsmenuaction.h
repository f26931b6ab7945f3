// The row of every menu of the program: a widget action whose row shows an
// optional check column, the label, a key column that can follow the shortcut
// registry live, and an optional settings button that opens the row's settings
// without choosing the row. The menus' rows line up through
// alignLabelsInMenu, called once after a menu's last row.
#pragma once

#include <QString>
#include <QWidgetAction>

class QMenu;

class OptionsMenuAction final : public QWidgetAction
{
    Q_OBJECT

public:
    // text may hold "&" mnemonic markers; the row shows it without them.
    OptionsMenuAction(const QString &text, const QString &shortcutText, QObject *parent);

    // Read by the row widget when the action is added to a menu: set them first.
    void setHasSettings(bool on) { settingsButton = on; }
    bool hasSettings() const { return settingsButton; }
    void setSettingsToolTip(const QString &text) { settingsTip = text; }
    const QString &settingsToolTip() const { return settingsTip; }

    void setLabelMinWidth(int px);
    int labelMinWidth() const { return minLabelWidth; }
    void setShortcutText(const QString &text);
    const QString &shortcutText() const { return keyText; }
    void setReservesCheckmarkSlot(bool reserves);
    bool reservesCheckmarkSlot() const { return checkSlot; }
    const QString &plainLabel() const { return label; }
    // The row widgets of the menus that show this action.
    QList<QWidget *> rowWidgets() const { return createdWidgets(); }

    // The key column shows the current bindings of a registry id from now on.
    void trackShortcut(const QString &id);

    // Every row of the menu gets the widest label's width and, when one row is
    // checkable, the check column. Submenus are aligned by their own call.
    static void alignLabelsInMenu(QMenu *menu);

    // The label without mnemonic markers ("&&" gives one "&").
    static QString stripMnemonics(const QString &text);
    // The key text as the key column shows it: whole when it fits maxWidth,
    // otherwise shortened to end in "...".
    static QString fittedShortcutText(const QString &text, const QFontMetrics &metrics, int maxWidth = 180);

signals:
    // A click on the row, one of its keys, or trigger(). Connect to this.
    void activated();
    void settingsRequested();
    void labelMinWidthChanged(int px);
    void shortcutTextChanged(const QString &text);
    void reservesCheckmarkSlotChanged(bool reserves);

protected:
    QWidget *createWidget(QWidget *parent) override;

private:
    QString label;
    QString keyText;
    QString settingsTip;
    bool settingsButton = true;
    int minLabelWidth = 0;
    bool checkSlot = false;
};
