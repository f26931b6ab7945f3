/*
 * Creates one action per table row, found by id or in table order, and keeps the commands apart
 * from them in a map under the same ids. Whether a row is built, enabled or checked is read from
 * that map, so a feature can register its command after the actions exist. Commands have to be set
 * before fillMenu() and finish(), because both pick their rows by the commands present at that
 * moment. The connected lambdas capture this object, so it must outlive the actions and menus that
 * can still signal.
 */
#include "app/windowactions.h"

#include "app/optionsmenuaction.h"
#include "settings/shortcutmanager.h"

#include <QCoreApplication>
#include <QMenu>
#include <QWidget>

namespace {

QString translated(const char *text)
{
    // The context has to match the one in the translation files; without a match Qt returns the
    // source text unchanged.
    return QCoreApplication::translate("MainWindow", text);
}

} // namespace

WindowActions::WindowActions(QWidget *window)
{
    ShortcutManager *registry = ShortcutManager::instance();
    for (const ActionTable::Row &row : ActionTable::rows()) {
        const QString id = QLatin1String(row.id);
        auto *action =
            new OptionsMenuAction(rowText(row.text), row.keyText ? translated(row.keyText) : QString(), window);
        action->setObjectName(id);
        action->setCheckable(row.checkable);
        if (row.registered) {
            registry->registerAction(id, translated(row.category), translated(row.label), action, row.defaults,
                                     row.locked, row.hidden);
        }
        // Canvas keys are in the registry before this constructor runs, so these rows can follow
        // them at once; the registered rows wait for finish().
        if (row.canvasKey)
            action->trackShortcut(id);
        byId.insert(id, action);
        ordered.append(action);
    }
}

QString WindowActions::rowText(const char *text)
{
    QString shown = translated(text);
    // QString::arg() warns when the text has no place marker, so only texts with %1 go through it.
    if (shown.contains(QLatin1String("%1")))
        shown = shown.arg(QStringLiteral("Tavolix"));
    return shown;
}

OptionsMenuAction *WindowActions::action(const char *id) const
{
    return byId.value(QLatin1String(id), nullptr);
}

void WindowActions::setCommand(const char *id, Command command)
{
    OptionsMenuAction *row = action(id);
    Q_ASSERT_X(row, "WindowActions::setCommand", id);
    // The assertion is gone in release builds, where an unknown id is ignored and leaves no
    // command behind. Every key in the map therefore has an action.
    if (!row)
        return;
    const QString key = QLatin1String(id);
    // Has to be read before the insert, which would make it false every time. A second command for
    // an id only replaces the stored one; connecting again would run it twice per activation.
    const bool first = !commands.contains(key);
    commands.insert(key, std::move(command));
    if (first) {
        // Looked up at each activation, so a command can be replaced.
        QObject::connect(row, &OptionsMenuAction::activated, row, [this, key] {
            const auto it = commands.constFind(key);
            if (it != commands.constEnd() && it->run)
                it->run();
        });
    }
}

bool WindowActions::isBuilt(const char *id) const
{
    return id && commands.contains(QLatin1String(id));
}

bool WindowActions::run(const char *id) const
{
    const auto it = commands.constFind(QLatin1String(id));
    // A command with an empty run function still counts as built, but reports false here.
    if (it == commands.constEnd() || !it->run)
        return false;
    it->run();
    return true;
}

bool WindowActions::isEnabled(const ActionTable::MenuEntry &entry, const std::function<bool(int)> &flagsHold) const
{
    if (!flagsHold(entry.enable))
        return false;
    // Submenus, separators and the like have no command of their own, so the flags alone decide
    // for them.
    if (entry.kind != ActionTable::MenuEntry::Row && entry.kind != ActionTable::MenuEntry::HeadRow)
        return true;
    const auto it = commands.constFind(QLatin1String(entry.id));
    return it != commands.constEnd() && (!it->enabled || it->enabled());
}

bool WindowActions::isChecked(const char *id) const
{
    const auto it = commands.constFind(QLatin1String(id));
    return it != commands.constEnd() && it->checked && it->checked();
}

QList<ActionTable::MenuEntry> WindowActions::shownEntries(const QList<ActionTable::MenuEntry> &entries) const
{
    using Entry = ActionTable::MenuEntry;
    QList<Entry> shown;
    for (const Entry &entry : entries) {
        switch (entry.kind) {
        case Entry::Row:
        case Entry::HeadRow:
            // With A and C built and B not, the layout A, separator, B, separator, C becomes A,
            // separator, C: B is skipped, and the second separator is dropped because the list
            // already ends in one.
            if (isBuilt(entry.id))
                shown.append(entry);
            break;
        case Entry::Submenu: {
            // Works on a copy, so the table's layout keeps its full list of children for the next
            // call.
            Entry kept = entry;
            kept.children = shownEntries(entry.children);
            if (!kept.children.isEmpty())
                shown.append(kept);
            break;
        }
        case Entry::RecentFiles:
        case Entry::ViewSubmenu:
            shown.append(entry);
            break;
        case Entry::Separator:
            if (!shown.isEmpty() && shown.constLast().kind != Entry::Separator)
                shown.append(entry);
            break;
        }
    }
    // Doubled separators are never appended, so at most one can be left at the end and a single
    // removal is enough.
    if (!shown.isEmpty() && shown.constLast().kind == Entry::Separator)
        shown.removeLast();
    return shown;
}

void WindowActions::prepareSettingsButton(OptionsMenuAction *row, const ActionTable::Row &data) const
{
    // The widget reads these when the row is added to a menu.
    const bool settings = data.settingsId && isBuilt(data.settingsId);
    row->setHasSettings(settings);
    if (settings && data.settingsTip)
        row->setSettingsToolTip(translated(data.settingsTip));
}

void WindowActions::fillMenu(QMenu *menu, const QList<ActionTable::MenuEntry> &entries,
                             const std::function<void(QMenu *)> &recentFiles) const
{
    using Entry = ActionTable::MenuEntry;
    // Each recursive call has its own list, so a submenu refreshes its own rows when it opens.
    QList<OptionsMenuAction *> checkable;
    for (const Entry &entry : shownEntries(entries)) {
        switch (entry.kind) {
        case Entry::Row:
        case Entry::HeadRow: {
            // Never null: shownEntries() lets through only rows with a command, and setCommand()
            // stores commands only for existing actions.
            OptionsMenuAction *row = action(entry.id);
            const ActionTable::Row *data = ActionTable::find(entry.id);
            prepareSettingsButton(row, *data);
            // The same action can be put in several menus, and the property keeps a later fill
            // from connecting it again, which would run the settings command more than once per
            // click.
            if (data->settingsId && isBuilt(data->settingsId) && !row->property("settingsConnected").toBool()) {
                const QByteArray settingsId(data->settingsId);
                QObject::connect(row, &OptionsMenuAction::settingsRequested, row,
                                 [this, settingsId] { run(settingsId.constData()); });
                row->setProperty("settingsConnected", true);
            }
            menu->addAction(row);
            if (row->isCheckable())
                checkable.append(row);
            break;
        }
        case Entry::Submenu: {
            QMenu *sub = menu->addMenu(translated(entry.id));
            fillMenu(sub, entry.children, recentFiles);
            break;
        }
        case Entry::ViewSubmenu: {
            QMenu *sub = menu->addMenu(translated(entry.id));
            // The rows come from the table's View layout; the entry's own children are not used.
            fillMenu(sub, ActionTable::menu(ActionTable::Menu::View), recentFiles);
            break;
        }
        case Entry::RecentFiles: {
            QMenu *sub = menu->addMenu(translated(entry.id));
            if (recentFiles)
                recentFiles(sub);
            break;
        }
        case Entry::Separator:
            menu->addSeparator();
            break;
        }
    }
    OptionsMenuAction::alignLabelsInMenu(menu);
    // Keys and other windows' actions change what these rows show between
    // openings; the rows catch up when their menu opens.
    if (!checkable.isEmpty()) {
        QObject::connect(menu, &QMenu::aboutToShow, menu, [this, checkable] {
            for (OptionsMenuAction *row : checkable) {
                // A row whose command has no checked function keeps its present state; isChecked()
                // would answer false and clear it.
                if (commands.value(row->objectName()).checked)
                    row->setChecked(isChecked(row->objectName().toLatin1().constData()));
            }
        });
    }
}

OptionsMenuAction *WindowActions::makeRow(const char *id, const char *text, QObject *parent) const
{
    const ActionTable::Row *data = ActionTable::find(id);
    Q_ASSERT_X(data, "WindowActions::makeRow", id);
    QString keys;
    // A fixed key text wins over the registry. Otherwise the binding is read once, which is enough
    // for a row made for one opening.
    if (data->keyText)
        keys = translated(data->keyText);
    else if (data->registered || data->canvasKey)
        keys = ShortcutManager::instance()->currentDisplayString(QLatin1String(id));
    auto *row = new OptionsMenuAction(text ? translated(text) : rowText(data->text), keys, parent);
    row->setObjectName(QLatin1String(id));
    prepareSettingsButton(row, *data);
    if (data->checkable) {
        row->setCheckable(true);
        row->setChecked(isChecked(id));
    }
    // The lambda runs later, so it holds its own copy of the id and does not depend on the
    // caller's pointer.
    const QByteArray key(id);
    QObject::connect(row, &OptionsMenuAction::activated, row, [this, key] { run(key.constData()); });
    // The row is new, so this needs no settingsConnected mark as in fillMenu().
    if (data->settingsId && isBuilt(data->settingsId)) {
        const QByteArray settingsId(data->settingsId);
        QObject::connect(row, &OptionsMenuAction::settingsRequested, row,
                         [this, settingsId] { run(settingsId.constData()); });
    }
    return row;
}

void WindowActions::finish(QWidget *window)
{
    for (const ActionTable::Row &row : ActionTable::rows()) {
        OptionsMenuAction *item = action(row.id);
        if (row.registered)
            item->trackShortcut(QLatin1String(row.id));
        // A command registered after this point does not put its row on the window, whereas key
        // tracking above covers registered rows whether built or not.
        if (isBuilt(row.id))
            window->addAction(item);
    }
}
