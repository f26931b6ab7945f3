/*
 * Builds menu rows out of widgets and keeps them in step with the action behind them. A menu that
 * takes the action gets its row from createWidget; the row reads the label, keys and column
 * settings when it is built and then follows changes through the action's signals. A click on the
 * row's content closes the open menus and then triggers the action, while the settings button
 * closes them and emits settingsRequested instead. alignLabelsInMenu measures a menu's rows and
 * hands them one common label width and check column, so it has to run after the last row is
 * added.
 */
#include "app/optionsmenuaction.h"

#include "settings/shortcutmanager.h"
#include "widgets/dialogstyle.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QToolButton>

namespace {

// Set on the row and its parts so that the fill drawn in paintEvent shows through behind them.
const QString kTransparent = QStringLiteral("background: transparent;");
const QString kKeyIdle = QStringLiteral("background: transparent; color: #808080;");
const QString kKeyHover = QStringLiteral("background: transparent; color: #dcdcdc;");
// With the check column reserved the label starts 16 + 8 = 24 pixels further right; without it
// both widths are 0.
constexpr int kCheckWidth = 16;
constexpr int kCheckGap = 8;

// Every opaque pixel takes the tint and keeps its alpha.
QIcon tintedIcon(const QString &path, const QColor &tint)
{
    const QPixmap tinted = DialogStyle::tintedIcon(path, tint);
    return tinted.isNull() ? QIcon() : QIcon(tinted);
}

// Built once per process: two shapes in the enabled and the disabled tint.
const QIcon &menuIcon(bool check, bool enabled)
{
    // Loaded on the first call, which must come after the application object exists because
    // pixmaps need it.
    static const QIcon icons[4] = {
        tintedIcon(QStringLiteral(":/icons/phosphor/square.svg"), QColor(0x80, 0x80, 0x80)),
        tintedIcon(QStringLiteral(":/icons/phosphor/square.svg"), QColor(0xdc, 0xdc, 0xdc)),
        tintedIcon(QStringLiteral(":/icons/phosphor/check.svg"), QColor(0x80, 0x80, 0x80)),
        tintedIcon(QStringLiteral(":/icons/phosphor/check.svg"), QColor(0xdc, 0xdc, 0xdc)),
    };
    // The sum follows the order of the table: an enabled check mark is 2 + 1 = 3, the light check,
    // and a disabled square is 0, the grey one.
    return icons[(check ? 2 : 0) + (enabled ? 1 : 0)];
}

// The search starts at the parent, so a menu passed in is not its own result. Gives nullptr for a
// null widget or when no ancestor is a menu.
QMenu *enclosingMenu(QWidget *widget)
{
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *menu = qobject_cast<QMenu *>(w))
            return menu;
    }
    return nullptr;
}

// Closes the row's menu and the menus it was opened from, as choosing an
// ordinary menu item does: a row chosen in a submenu must not leave its
// parent menu open (a context menu's exec would not return).
void closeMenus(QWidget *row)
{
    if (QMenu *menu = enclosingMenu(row))
        menu->close();
    // Each closed menu uncovers the popup below it, so the loop works down the stack. It ends when
    // no popup is left or the active one is not a menu; the limit of 16 keeps it finite should a
    // menu stay open.
    for (int guard = 0; guard < 16; ++guard) {
        auto *open = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        if (!open)
            break;
        open->close();
    }
}

// The row as a menu shows it. It draws its own hover fill, so the menu's
// style draws nothing for it; it holds only a guarded reference to its action.
class OptionsMenuWidget final : public QWidget
{
public:
    // Lays the row out from left to right and ties it to its action. The row is the context object
    // of the connections, so they end when it is destroyed.
    OptionsMenuWidget(OptionsMenuAction *owner, QWidget *parent)
        : QWidget(parent)
        , action(owner)
    {
        // Moves without a pressed button arrive only with tracking on, and mouseMoveEvent needs
        // them to follow the pointer.
        setMouseTracking(true);
        setAttribute(Qt::WA_Hover);
        setStyleSheet(kTransparent);
        auto *outer = new QHBoxLayout(this);
        outer->setContentsMargins(6, 2, 6, 2);
        outer->setSpacing(0);
        contentArea = new QWidget(this);
        // Mouse events pass through the content and its labels to the row, whose handlers test the
        // content's geometry themselves.
        contentArea->setAttribute(Qt::WA_TransparentForMouseEvents);
        contentArea->setStyleSheet(kTransparent);
        auto *inner = new QHBoxLayout(contentArea);
        inner->setContentsMargins(20, 8, 8, 8);
        inner->setSpacing(0);
        checkLabel = new QLabel(contentArea);
        checkLabel->setAlignment(Qt::AlignCenter);
        checkLabel->setStyleSheet(kTransparent);
        checkLabel->setFixedHeight(16);
        checkSpacer = new QWidget(contentArea);
        checkSpacer->setAttribute(Qt::WA_TransparentForMouseEvents);
        checkSpacer->setFixedHeight(1);
        textLabel = new QLabel(owner->plainLabel(), contentArea);
        textLabel->setObjectName(QStringLiteral("rowLabel"));
        // 0 means that no width was set yet; the label then keeps its natural size until
        // labelMinWidthChanged brings one.
        if (owner->labelMinWidth() > 0)
            textLabel->setFixedWidth(owner->labelMinWidth());
        shortcutLabel = new QLabel(contentArea);
        shortcutLabel->setObjectName(QStringLiteral("rowKeys"));
        shortcutLabel->setStyleSheet(kKeyIdle);
        inner->addWidget(checkLabel);
        inner->addWidget(checkSpacer);
        inner->addWidget(textLabel);
        inner->addSpacing(20);
        inner->addWidget(shortcutLabel);
        inner->addStretch(1);
        applyShortcutText(owner->shortcutText());
        outer->addWidget(contentArea, 1);
        if (owner->hasSettings()) {
            outer->addSpacing(1);
            settingsButton = new QToolButton(this);
            settingsButton->setObjectName(QStringLiteral("rowSettings"));
            settingsButton->setFixedSize(30, 30);
            settingsButton->setIconSize(QSize(16, 16));
            settingsButton->setCursor(Qt::PointingHandCursor);
            settingsButton->setToolTip(owner->settingsToolTip());
            settingsButton->setStyleSheet(QStringLiteral(
                "QToolButton { background-color: transparent; border: 1px solid transparent; border-radius: 4px; "
                "padding: 5px; }"
                "QToolButton:hover { background-color: #0078d7; border-color: #0078d7; }"
                "QToolButton:pressed { background-color: #005a9e; border-color: #005a9e; }"));
            // The pointer entering the button is reported to the button and not to the row, so the
            // row listens in through eventFilter.
            settingsButton->installEventFilter(this);
            outer->addWidget(settingsButton);
            QObject::connect(settingsButton, &QToolButton::clicked, this, [this] {
                // A local copy, because closing the menus can take the row and its action with it;
                // the member is not touched after closeMenus.
                QPointer<OptionsMenuAction> guard = action;
                closeMenus(this);
                if (guard)
                    emit guard->settingsRequested();
            });
        } else {
            // 1 pixel of spacing plus the 30 pixel button make 31, so the content ends at the same
            // place in rows with and without a button.
            outer->addSpacing(31);
        }
        // These two calls show the action's present state; the connections below only report later
        // changes.
        applyCheckSlot(owner->reservesCheckmarkSlot());
        updateActionVisual();
        // Keyboard navigation moves the menu's current row; the row shows it
        // like a hover. The pointer's own hover keeps its stricter rule.
        if (auto *menu = qobject_cast<QMenu *>(parent)) {
            QObject::connect(menu, &QMenu::hovered, this, [this](QAction *current) {
                // While the pointer is over the row the mouse handlers decide, so the fill stays
                // off over the settings button although the menu counts the row as current.
                if (!underMouse())
                    setHovered(current == action && action && action->isEnabled());
            });
        }
        // QAction reports a new enabled, checkable or checked state through this one signal, so a
        // single refresh covers colours, icon and mark.
        QObject::connect(owner, &QAction::changed, this, [this] { updateActionVisual(); });
        QObject::connect(owner, &OptionsMenuAction::labelMinWidthChanged, this, [this](int px) {
            if (px > 0)
                textLabel->setFixedWidth(px);
        });
        QObject::connect(owner, &OptionsMenuAction::shortcutTextChanged, this,
                         [this](const QString &text) { applyShortcutText(text); });
        QObject::connect(owner, &OptionsMenuAction::reservesCheckmarkSlotChanged, this,
                         [this](bool reserves) { applyCheckSlot(reserves); });
    }

protected:
    // Drops the row's fill when the pointer moves onto the settings button. The row gets no leave
    // event then, since the button is its child. The event is passed on, so the button still shows
    // its own hover.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == settingsButton && event->type() == QEvent::Enter)
            setHovered(false);
        return QWidget::eventFilter(watched, event);
    }

    void mousePressEvent(QMouseEvent *event) override
    {
        if (event->button() == Qt::LeftButton && action && action->isEnabled()) {
            event->accept(); // neither closes the menu nor triggers on the press
            return;
        }
        // Other buttons and disabled rows end here; QWidget ignores the press, which lets it go on
        // to the parent.
        QWidget::mousePressEvent(event);
    }

    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (event->button() != Qt::LeftButton || !action || !action->isEnabled()) {
            QWidget::mouseReleaseEvent(event);
            return;
        }
        // Accepted before the position is tested: a release on the row's margin triggers nothing
        // and does not reach the menu either, which stays open.
        event->accept();
        if (!contentArea->geometry().contains(event->position().toPoint()))
            return;
        // Keeps the row from coming back still lit when the menu is opened again.
        setHovered(false);
        // The menu closes first, so a command that opens a dialog or runs a
        // nested loop does not find the menu still grabbing the pointer.
        QPointer<OptionsMenuAction> guard = action;
        closeMenus(this);
        // Only the local guard is used from here on, as the row may be gone; it is null if the
        // action went too.
        if (guard)
            guard->activate(QAction::Trigger);
    }

    void mouseMoveEvent(QMouseEvent *event) override
    {
        // Only the content area lights up; over the margins the fill goes off again.
        setHovered(action && action->isEnabled() && contentArea->geometry().contains(event->position().toPoint()));
        QWidget::mouseMoveEvent(event);
    }

    void leaveEvent(QEvent *event) override
    {
        setHovered(false);
        QWidget::leaveEvent(event);
    }

    void paintEvent(QPaintEvent *event) override
    {
        QWidget::paintEvent(event);
        if (!hovered)
            return;
        // A parent is painted before its children, so the fill lies behind the labels. It covers
        // the same rectangle that mouseReleaseEvent tests: what is lit is what a click triggers.
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0x00, 0x78, 0xd7));
        painter.drawRoundedRect(contentArea->geometry(), 4, 4);
    }

private:
    // The early return spares a style sheet change and a repaint on every mouse move within the
    // content.
    void setHovered(bool on)
    {
        if (hovered == on)
            return;
        hovered = on;
        shortcutLabel->setStyleSheet(on ? kKeyHover : kKeyIdle);
        update();
    }

    void updateActionVisual()
    {
        // An action that no longer exists counts as disabled, which turns the row grey.
        const bool enabled = action && action->isEnabled();
        textLabel->setStyleSheet(QStringLiteral("background: transparent; color: %1;")
                                     .arg(enabled ? QStringLiteral("#dcdcdc") : QStringLiteral("#808080")));
        if (settingsButton) {
            settingsButton->setIcon(menuIcon(false, enabled));
            settingsButton->setEnabled(enabled);
        }
        // A row disabled while lit has to lose its fill here, without waiting for the pointer to
        // move.
        if (!enabled)
            setHovered(false);
        updateCheckmarkPixmap();
    }

    void applyShortcutText(const QString &text)
    {
        const QString shown = OptionsMenuAction::fittedShortcutText(text, shortcutLabel->fontMetrics());
        shortcutLabel->setText(shown);
        shortcutLabel->setToolTip(shown == text ? QString() : text);
    }

    void applyCheckSlot(bool reserves)
    {
        // The slot shrinks to nothing instead of leaving the layout, so it can be switched at any
        // time. A reserved slot stays empty on unchecked rows and keeps their labels in line.
        checkLabel->setFixedWidth(reserves ? kCheckWidth : 0);
        checkSpacer->setFixedWidth(reserves ? kCheckGap : 0);
        updateCheckmarkPixmap();
    }

    void updateCheckmarkPixmap()
    {
        if (action && action->isCheckable() && action->isChecked())
            checkLabel->setPixmap(menuIcon(true, action->isEnabled()).pixmap(16, 16));
        else
            checkLabel->setPixmap(QPixmap());
    }

    // Becomes null when the action is destroyed, so test it before use.
    QPointer<OptionsMenuAction> action;
    bool hovered = false;
    QWidget *contentArea = nullptr;
    QLabel *checkLabel = nullptr;
    QWidget *checkSpacer = nullptr;
    QLabel *textLabel = nullptr;
    QLabel *shortcutLabel = nullptr;
    // Stays null when the action has no settings.
    QToolButton *settingsButton = nullptr;
};

} // namespace

OptionsMenuAction::OptionsMenuAction(const QString &text, const QString &shortcutText, QObject *parent)
    : QWidgetAction(parent)
    , label(stripMnemonics(text))
    , keyText(shortcutText)
    , settingsTip(tr("Options"))
{
    // The action keeps the text with its markers; label holds the stripped form that the row shows
    // and alignLabelsInMenu measures.
    setText(text);
    // The checked flag of triggered is dropped, as activated takes no argument.
    connect(this, &QAction::triggered, this, &OptionsMenuAction::activated);
}

// Copies the text character by character: "&Save && Close" becomes "Save & Close". A single "&" at
// the very end is dropped.
QString OptionsMenuAction::stripMnemonics(const QString &text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != QLatin1Char('&')) {
            plain.append(text.at(i));
            continue;
        }
        if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('&')) {
            plain.append(QLatin1Char('&'));
            ++i;
        }
        // A lone "&" marks the next character, which is copied next round.
    }
    return plain;
}

// Cuts from the end until text and dots fit together. If each letter took 10 pixels and the dots
// 12, a text of 20 letters (200) would keep 16 of them, 172 pixels against a limit of 180. When
// not even the dots fit, they are returned alone.
QString OptionsMenuAction::fittedShortcutText(const QString &text, const QFontMetrics &metrics, int maxWidth)
{
    if (metrics.horizontalAdvance(text) <= maxWidth)
        return text;
    const QString dots = QStringLiteral("...");
    QString cut = text;
    while (!cut.isEmpty() && metrics.horizontalAdvance(cut + dots) > maxWidth)
        cut.chop(1);
    return cut + dots;
}

void OptionsMenuAction::setLabelMinWidth(int px)
{
    if (px == minLabelWidth)
        return;
    // Stored before the signal, so a slot that calls the getter sees the new value; rows built
    // later read it in their constructor.
    minLabelWidth = px;
    emit labelMinWidthChanged(px);
}

void OptionsMenuAction::setShortcutText(const QString &text)
{
    if (text == keyText)
        return;
    keyText = text;
    emit shortcutTextChanged(text);
}

void OptionsMenuAction::setReservesCheckmarkSlot(bool reserves)
{
    if (reserves == checkSlot)
        return;
    checkSlot = reserves;
    emit reservesCheckmarkSlotChanged(reserves);
}

void OptionsMenuAction::trackShortcut(const QString &id)
{
    ShortcutManager *registry = ShortcutManager::instance();
    // Shows the present binding at once, since the signal only tells of later changes.
    setShortcutText(registry->currentDisplayString(id));
    // The action is the context object: the connection ends with it, however long the registry
    // lives.
    connect(registry, &ShortcutManager::changed, this, [this, id](const QString &changed) {
        if (changed == id)
            setShortcutText(ShortcutManager::instance()->currentDisplayString(id));
    });
}

void OptionsMenuAction::alignLabelsInMenu(QMenu *menu)
{
    if (!menu)
        return;
    // The common width is right only while the row labels use the menu's font.
    const QFontMetrics metrics(menu->font());
    QList<OptionsMenuAction *> rows;
    int widest = 0;
    bool checkable = false;
    const QList<QAction *> actions = menu->actions();
    for (QAction *action : actions) {
        // Separators and ordinary actions give null and take no part.
        auto *row = qobject_cast<OptionsMenuAction *>(action);
        if (!row)
            continue;
        rows.append(row);
        widest = std::max(widest, metrics.horizontalAdvance(row->plainLabel()));
        checkable = checkable || row->isCheckable();
    }
    // A second pass, because the widest label is known only after all rows were measured: widths
    // of 80, 120 and 95 give every row 120.
    for (OptionsMenuAction *row : rows) {
        row->setLabelMinWidth(widest);
        row->setReservesCheckmarkSlot(checkable);
    }
}

// Called by QWidgetAction for each container the action is added to, so one action can have
// several rows.
QWidget *OptionsMenuAction::createWidget(QWidget *parent)
{
    return new OptionsMenuWidget(this, parent);
}
