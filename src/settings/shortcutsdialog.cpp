/*
 * Shows the shortcuts in a frameless window as cards of key caps that a search field narrows. The
 * card list has two parts in a fixed order: first the cards built from the registry, counted by
 * remappableCount, then the built-in ones with fixed text. A card keeps its full row list beside
 * its grid, so filtering rebuilds the grid and loses nothing. A change in the registry replaces
 * the first part, measures the minimum width again and reapplies the filter. With no title bar,
 * the mouse handlers do the moving and resizing, and the position is stored on closing.
 */
#include "settings/shortcutsdialog.h"

#include "settings/shortcutmanager.h"
#include "widgets/dialogstyle.h"

#include <QAbstractButton>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSettings>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace {

// Lies under the same "shortcuts/" prefix as the stored bindings, so no action may use the id
// "pos".
const QString kPosKey = QStringLiteral("shortcuts/pos");

// Draws its cross by hand, in white on a faint rounded patch under the mouse and in grey
// otherwise. Entering and leaving request a repaint because paintEvent reads the hover state
// afresh.
class ReferenceCloseButton final : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;
    ~ReferenceCloseButton() override = default;

protected:
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool hover = underMouse();
        if (hover) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(255, 255, 255, 25));
            painter.drawRoundedRect(QRectF(1, 1, width() - 2, height() - 2), 5, 5);
        }
        // The division is done in integers: a 28 pixel button gives 27 / 2 = 13, so the cross
        // spans x from 8 to 18.
        const double cx = (width() - 1) / 2;
        const double cy = (height() - 1) / 2;
        painter.setPen(
            QPen(hover ? QColor(Qt::white) : QColor(0xA0, 0xA0, 0xA0), 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.drawLine(QPointF(cx - 5, cy - 4.5), QPointF(cx + 5, cy + 4.5));
        painter.drawLine(QPointF(cx + 5, cy - 4.5), QPointF(cx - 5, cy + 4.5));
    }
};

QLabel *makeMutedLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setObjectName(QStringLiteral("sep"));
    return label;
}

// Hands the card's empty grid back through *grid. The frame has no parent until the caller adds it
// to a layout, and the grid is deleted along with the frame.
QFrame *makeCardFrame(const QString &title, const QString &tag, QGridLayout **grid)
{
    auto *frame = new QFrame;
    frame->setObjectName(QStringLiteral("shortcutCard"));
    auto *layout = new QVBoxLayout(frame);
    layout->setContentsMargins(12, 12, 12, 10);
    layout->setSpacing(6);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(8, 0, 8, 0);
    header->setSpacing(8);
    auto *titleLabel = new QLabel(title.toUpper());
    titleLabel->setObjectName(QStringLiteral("cardTitle"));
    QFont font(QStringLiteral("Roboto"), 9);
    font.setWeight(QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    titleLabel->setFont(font);
    header->addWidget(titleLabel);
    if (!tag.isEmpty()) {
        auto *tagLabel = new QLabel(tag);
        tagLabel->setObjectName(QStringLiteral("cardTag"));
        header->addWidget(tagLabel);
    }
    header->addStretch();
    layout->addLayout(header);
    auto *rows = new QGridLayout;
    rows->setHorizontalSpacing(12);
    rows->setVerticalSpacing(2);
    // Rows go into columns 0 and 2; column 1 stays empty as a gutter of at least 24 pixels and
    // takes little of the extra width.
    rows->setColumnStretch(0, 10);
    rows->setColumnStretch(2, 10);
    rows->setColumnStretch(1, 1);
    rows->setColumnMinimumWidth(1, 24);
    layout->addLayout(rows);
    *grid = rows;
    return frame;
}

// Set once on the scrolled content, so cards added later are styled as well. The first rule clears
// all backgrounds, and the rules with object names win over it by being more specific. The names
// must match those set in makeCardFrame, makeMutedLabel and populateGrid.
QString cardStyle()
{
    return QStringLiteral(
        "QWidget { background: transparent; }"
        "QFrame#shortcutCard { background-color: #23262A; border: 1px solid #262A2E; border-radius: 8px; }"
        "QLabel#cardTitle { color: #8FA3BD; }"
        "QLabel#cardTag { color: #9AA7B8; background-color: #2A2F36; border-radius: 8px; padding: 1px 8px; "
        "font-size: 8pt; }"
        "QWidget#shortcutRow { border-radius: 6px; }"
        "QWidget#shortcutRow:hover { background-color: rgba(255, 255, 255, 14); }"
        "QLabel#desc { color: #DCDCDC; font-size: 10.5pt; }"
        "QLabel#keycap { background-color: #2C3138; color: #E6EBF2; border: 1px solid #3A4048; border-bottom: 2px "
        "solid #15181C; border-radius: 5px; padding: 1px 7px; }"
        "QLabel#sep { color: #6F7A88; }");
}

} // namespace

ShortcutsDialog::ShortcutsDialog(QWidget *parent)
    : QDialog(parent)
{
    // Closing deletes the dialog, so a caller must not keep a plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    // Leaves the corners outside the rounded rectangle of paintEvent see-through.
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(QFont(QStringLiteral("Roboto"), 10));
    resize(880, 720);
    setMinimumSize(720, 480);
    // Move events are needed with no button held, to change the cursor near an edge.
    setMouseTracking(true);
    setupUi();
    fitMinimumWidth();
}

void ShortcutsDialog::fitMinimumWidth()
{
    // The smallest width shows every row whole, description and keys, in
    // the window's fonts.
    auto *scroll = findChild<QScrollArea *>();
    if (!scroll || !scroll->widget())
        return;
    // Fonts and style sheets must be applied before the size hints are read.
    ensurePolished();
    const QMargins margins = layout() ? layout()->contentsMargins() : QMargins();
    // Room for the scroll bar is counted even while it is not shown. With content of 700, margins
    // of 8 + 8 and a bar of 12 the need is 728, which replaces the 720 floor; content of 600
    // leaves 720.
    const int need = scroll->widget()->minimumSizeHint().width() + margins.left() + margins.right()
                     + scroll->verticalScrollBar()->sizeHint().width();
    setMinimumWidth(std::max(720, need));
}

ShortcutsDialog::~ShortcutsDialog() = default;

// Splits a row's key text into alternatives and those into keys, one per cap. "Ctrl+C / X" gives
// [Ctrl, C] and [X]. "Ctrl++" gives [Ctrl, +], since the second plus meets an empty key and is
// taken as text. A text that opens with a parenthesis is a remark, not a key, and gives no groups.
QList<QStringList> ShortcutsDialog::keycapGroups(const QString &keyText)
{
    if (keyText.startsWith(QLatin1Char('(')))
        return {};
    QList<QStringList> groups;
    const QStringList alternatives = keyText.split(QStringLiteral(" / "));
    for (const QString &alternative : alternatives) {
        QStringList keys;
        QString key;
        for (int i = 0; i < alternative.size(); ++i) {
            const QChar c = alternative.at(i);
            // A "+" ends a key unless it is the key itself: first, or last.
            if (c == QLatin1Char('+') && !key.isEmpty() && i != alternative.size() - 1) {
                keys.append(key);
                key.clear();
            } else {
                key.append(c);
            }
        }
        if (!key.isEmpty())
            keys.append(key);
        groups.append(keys);
    }
    return groups;
}

void ShortcutsDialog::setupUi()
{
    auto *outer = new QVBoxLayout(this);
    // The bare margin is what lets the dialog itself see the mouse near its edges: edgeAt reacts
    // within 8 pixels, and the child widgets begin 8 or 10 pixels in.
    outer->setContentsMargins(8, 10, 8, 10);
    outer->setSpacing(0);

    auto *header = new QWidget;
    header->setFixedHeight(60);
    header->setStyleSheet(
        QStringLiteral("background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    auto *icon = new QLabel;
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    const QPixmap tinted =
        DialogStyle::tintedIcon(QStringLiteral(":/icons/phosphor/keyboard.svg"), QColor(0xBD, 0xCD, 0xE2));
    if (!tinted.isNull())
        icon->setPixmap(QIcon(tinted).pixmap(24, 24));
    headerLayout->addWidget(icon);
    headerLayout->addSpacing(10);
    auto *title = new QLabel(tr("Shortcuts"));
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
    connect(searchEdit, &QLineEdit::textChanged, this, &ShortcutsDialog::filterShortcuts);
    headerLayout->addWidget(searchEdit);
    headerLayout->addSpacing(8);
    auto *close = new ReferenceCloseButton;
    close->setFixedSize(28, 28);
    close->setCursor(Qt::PointingHandCursor);
    close->setAttribute(Qt::WA_Hover);
    connect(close, &QAbstractButton::clicked, this, &QDialog::accept);
    headerLayout->addWidget(close);
    outer->addWidget(header);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral(
        "QScrollArea { background: transparent; border: none; }QScrollBar:vertical {  background: #1e232b; width: "
        "12px; margin: 0px; border-radius: 6px;}QScrollBar::handle:vertical {  background-color: #39414e; "
        "min-height: 30px;  border-radius: 4px; margin: 2px;}QScrollBar::handle:vertical:hover { background-color: "
        "#47536a; }QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical {  height: 0px;}"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {  background: transparent;}"));
    auto *content = new QWidget;
    content->setStyleSheet(cardStyle());
    cardsLayout = new QVBoxLayout(content);
    cardsLayout->setContentsMargins(20, 20, 20, 20);
    cardsLayout->setSpacing(16);
    rebuildRemappableCards();
    const QString builtIn = tr("Built-in");
    // A row is key text, then description; these texts are shown and bind nothing. Key text is cut
    // by keycapGroups after translation, so a translation has to keep "+" between keys and " / "
    // between alternatives.
    addCard(cardsLayout, tr("Selection & Movement"),
            {{tr("Click"), tr("Select item")},
             {tr("Shift+Click"), tr("Add/remove from selection")},
             {tr("Left-drag"), tr("Rubber band select")},
             {tr("Double-click"), tr("Edit text item")},
             {tr("Arrow keys"), tr("Nudge selection")},
             {tr("Shift+Arrow"), tr("Nudge 10x faster")},
             {tr("Ctrl+Alt+Drag"), tr("Scale selection (drag)")}},
            builtIn);
    addCard(cardsLayout, tr("Navigation"),
            {{tr("Scroll wheel"), tr("Zoom toward cursor")},
             {tr("Middle mouse"), tr("Pan canvas")},
             {tr("Right-drag"), tr("Move window (frameless)")}},
            builtIn);
    addCard(cardsLayout, tr("Modes"),
            {{QStringLiteral("Escape"), tr("Exit current tool / cancel")},
             {tr("Enter"), tr("Apply crop")},
             {tr("Hold Alt"), tr("Temporary eyedropper (draw mode)")},
             {tr("Alt + right-drag"), tr("Adjust stroke width (draw mode)")}},
            builtIn);
    addCard(cardsLayout, tr("Text Editing"),
            {{QStringLiteral("Return"), tr("Finish editing")},
             {QStringLiteral("Escape"), tr("Cancel editing")},
             {QStringLiteral("Shift+Return"), tr("New line")},
             {QStringLiteral("Ctrl+A"), tr("Select all text")},
             {QStringLiteral("Ctrl+B"), tr("Bold")},
             {QStringLiteral("Ctrl+I"), tr("Italic")},
             {QStringLiteral("Ctrl+U"), tr("Underline")},
             {QStringLiteral("Ctrl+Shift+S"), tr("Strikethrough")},
             {QStringLiteral("Ctrl+C / X"), tr("Copy / Cut text")},
             {QStringLiteral("Ctrl+V"), tr("Paste text")},
             {QStringLiteral("\u2190 / \u2192"), tr("Move cursor")},
             {QStringLiteral("Home / End"), tr("Line start / end")},
             {QStringLiteral("Bksp / Del"), tr("Delete characters")},
             {QStringLiteral("Shift+Arrows"), tr("Select text")}},
            tr("While editing text"));
    addCard(cardsLayout, tr("GIF Playback"),
            {{QStringLiteral("Space"), tr("Play / Pause")},
             {QStringLiteral("\u2190 / \u2192"), tr("Previous / Next frame")}},
            tr("Single GIF selected"));
    // Takes up the spare height, so the cards left by a filter stay at the top.
    cardsLayout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);
    // With this as the context, the connection ends with the dialog. Rebuilt cards show all their
    // rows, so the width is measured on them whole before a running filter is applied again.
    // Resetting all actions signals once per action, and the cards are rebuilt as often.
    connect(ShortcutManager::instance(), &ShortcutManager::changed, this, [this] {
        rebuildRemappableCards();
        fitMinimumWidth();
        if (!filterText.isEmpty())
            filterShortcuts(filterText);
    });

    auto *footer = new QWidget;
    footer->setFixedHeight(56);
    footer->setStyleSheet(
        QStringLiteral("background-color: #1F2125;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->addStretch();
    auto *closeButton = new QPushButton(tr("Close"));
    closeButton->setFixedSize(100, 32);
    // As an auto-default button it would be pressed by Return in the search field and close the
    // dialog.
    closeButton->setAutoDefault(false);
    closeButton->setStyleSheet(QStringLiteral(
        "QPushButton { background-color: #3888EE; color: white; border: none; border-radius: 6px; font-weight: "
        "bold; }QPushButton:hover { background-color: #5499F2; }QPushButton:pressed { background-color: #2C73CC; }"));
    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
    footerLayout->addWidget(closeButton);
    outer->addWidget(footer);
}

void ShortcutsDialog::rebuildRemappableCards()
{
    if (!cardsLayout)
        return;
    // The registry's cards are the first remappableCount entries, so taking that many from the
    // front leaves the built-in ones. A frame is hidden at once because deleteLater waits for the
    // event loop.
    for (int i = 0; i < remappableCount; ++i) {
        const CardData card = cards.takeFirst();
        cardsLayout->removeWidget(card.frame);
        card.frame->hide();
        card.frame->deleteLater();
    }
    remappableCount = 0;
    const ShortcutManager *registry = ShortcutManager::instance();
    const QList<ShortcutAction> &actions = registry->actions();
    for (const QString &category : registry->categories()) {
        QList<Row> rows;
        for (const ShortcutAction &action : actions) {
            if (action.category != category || action.hidden)
                continue;
            QString keys = ShortcutManager::displayString(action.current);
            // The opening parenthesis marks the text as a remark for populateGrid, so a
            // translation has to keep it.
            if (keys.isEmpty())
                keys = tr("(unassigned)");
            rows.append({keys, action.label});
        }
        if (rows.isEmpty())
            continue;
        QGridLayout *grid = nullptr;
        QFrame *frame = makeCardFrame(category, QString(), &grid);
        populateGrid(grid, rows);
        // Layout and list use the same index, ahead of the built-in cards: with two cards in place
        // the third goes to index 2, and the first built-in card moves on to 3.
        cardsLayout->insertWidget(remappableCount, frame);
        cards.insert(remappableCount, {frame, grid, category, rows});
        ++remappableCount;
    }
}

void ShortcutsDialog::addCard(QVBoxLayout *layout, const QString &title, const QList<Row> &rows, const QString &tag)
{
    QGridLayout *grid = nullptr;
    QFrame *frame = makeCardFrame(title, tag, &grid);
    populateGrid(grid, rows);
    layout->addWidget(frame);
    cards.append({frame, grid, title, rows});
}

void ShortcutsDialog::populateGrid(QGridLayout *grid, const QList<Row> &rows)
{
    // takeAt hands over the layout item, and deleting that does not delete its widget, so both are
    // deleted, the widget first while the item can still name it.
    while (QLayoutItem *item = grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < rows.size(); ++i) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("shortcutRow"));
        row->setAttribute(Qt::WA_StyledBackground);
        row->setFixedHeight(36);
        // A row is never narrower than its description and keys: the window's
        // smallest width comes from them, so no row is cut mid-word.
        row->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 0, 8, 0);
        layout->setSpacing(12);
        auto *desc = new QLabel(rows.at(i).second);
        desc->setObjectName(QStringLiteral("desc"));
        desc->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        layout->addWidget(desc, 1);
        auto *keys = new QWidget;
        auto *keysLayout = new QHBoxLayout(keys);
        keysLayout->setContentsMargins(0, 0, 0, 0);
        keysLayout->setSpacing(4);
        const QString &keyText = rows.at(i).first;
        if (keyText.startsWith(QLatin1Char('('))) {
            keysLayout->addWidget(makeMutedLabel(keyText));
        } else {
            QFont capFont(QStringLiteral("Roboto"), 9);
            capFont.setWeight(QFont::Medium);
            const QList<QStringList> groups = keycapGroups(keyText);
            for (int g = 0; g < groups.size(); ++g) {
                if (g > 0)
                    keysLayout->addWidget(makeMutedLabel(QStringLiteral("/")));
                for (int k = 0; k < groups.at(g).size(); ++k) {
                    if (k > 0)
                        keysLayout->addWidget(makeMutedLabel(QStringLiteral("+")));
                    auto *cap = new QLabel(groups.at(g).at(k));
                    cap->setObjectName(QStringLiteral("keycap"));
                    cap->setFont(capFont);
                    cap->setAlignment(Qt::AlignCenter);
                    keysLayout->addWidget(cap);
                }
            }
        }
        layout->addWidget(keys, 0, Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(row, i / 2, i % 2 == 0 ? 0 : 2);
    }
}

// A match in the title shows the whole card: "gif" brings up both rows of "GIF Playback".
// Otherwise a row stays if its key text or description contains the needle, ignoring case, and a
// card with no such row is hidden. Blank text matches everything.
void ShortcutsDialog::filterShortcuts(const QString &text)
{
    // Kept for the rebuild after a registry change. That caller passes filterText itself, and the
    // assignment then changes nothing.
    filterText = text;
    const QString needle = text.trimmed().toLower();
    for (const CardData &card : std::as_const(cards)) {
        if (needle.isEmpty() || card.title.toLower().contains(needle)) {
            populateGrid(card.grid, card.rows);
            card.frame->setVisible(true);
            continue;
        }
        QList<Row> kept;
        for (const Row &row : card.rows)
            if (row.first.toLower().contains(needle) || row.second.toLower().contains(needle))
                kept.append(row);
        populateGrid(card.grid, kept);
        card.frame->setVisible(!kept.isEmpty());
    }
}

void ShortcutsDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0x1F, 0x21, 0x25));
    painter.setPen(QPen(QColor(0x3C, 0x3C, 0x3C), 1));
    painter.drawRoundedRect(QRectF(0, 0, width() - 1, height() - 1), 10, 10);
}

void ShortcutsDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A missing value reads as (0, 0), which isNull takes for no stored place.
    const QPoint stored = QSettings().value(kPosKey).toPoint();
    if (!stored.isNull()) {
        // A frameless window has no title bar to drag it back: after a change
        // of screens the stored place is pulled onto the parent's screen.
        QPoint target = stored;
        const QScreen *screen = parentWidget() ? parentWidget()->screen() : this->screen();
        if (screen) {
            const QRect area = screen->availableGeometry();
            // QRect::right() is one less than left plus width, hence the + 1. On a screen from 0
            // to 1919 a dialog 880 wide has the limit 1920 - 880 = 1040, so a stored 2500 becomes
            // 1040. std::max keeps the upper bound from falling below the lower one, which
            // std::clamp requires, when the dialog is wider than the screen.
            target.setX(std::clamp(target.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
            target.setY(std::clamp(target.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
        }
        move(target);
    } else if (parentWidget()) {
        const QRect p = parentWidget()->geometry();
        // Centres on the parent: a parent at x 100 and 1200 wide puts a dialog of 880 at 100 + 160
        // = 260.
        move(p.x() + (p.width() - width()) / 2, p.y() + (p.height() - height()) / 2);
    }
}

void ShortcutsDialog::storePosition()
{
    QSettings().setValue(kPosKey, pos());
}

void ShortcutsDialog::closeEvent(QCloseEvent *event)
{
    storePosition();
    QDialog::closeEvent(event);
}

void ShortcutsDialog::done(int result)
{
    // The close buttons and Escape end here without a close event.
    storePosition();
    // Comes after the position is stored because it hides the dialog and lets WA_DeleteOnClose
    // delete it.
    QDialog::done(result);
}

// Names the window edges within 8 pixels of p, two of them in a corner: (3, 4) gives left and top.
// At a width of 880 the right band starts at x 872. The minimum size keeps opposite bands apart.
Qt::Edges ShortcutsDialog::edgeAt(const QPoint &p) const
{
    Qt::Edges edges;
    if (p.x() < 8)
        edges |= Qt::LeftEdge;
    if (p.y() < 8)
        edges |= Qt::TopEdge;
    if (p.x() >= width() - 8)
        edges |= Qt::RightEdge;
    if (p.y() >= height() - 8)
        edges |= Qt::BottomEdge;
    return edges;
}

void ShortcutsDialog::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const Qt::Edges edges = edgeAt(event->position().toPoint());
        // The window system takes over the resize, so dragging stays off and the press goes no
        // further. windowHandle is null until the native window exists.
        if (edges && windowHandle()) {
            windowHandle()->startSystemResize(edges);
            return;
        }
        dragging = true;
        // The grip point relative to the window corner. Pressed at (500, 300) with the window at
        // (400, 250) it is (100, 50), and a move to (520, 310) puts the window at (420, 260).
        dragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
    }
    QDialog::mousePressEvent(event);
}

void ShortcutsDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (!dragging) {
        const Qt::Edges e = edgeAt(event->position().toPoint());
        // Corners are compared as exact pairs of edges. With no edge near, the arrow is set back,
        // or a resize cursor would stay.
        if ((e == (Qt::TopEdge | Qt::LeftEdge)) || (e == (Qt::BottomEdge | Qt::RightEdge)))
            setCursor(Qt::SizeFDiagCursor);
        else if ((e == (Qt::TopEdge | Qt::RightEdge)) || (e == (Qt::BottomEdge | Qt::LeftEdge)))
            setCursor(Qt::SizeBDiagCursor);
        else if (e == Qt::LeftEdge || e == Qt::RightEdge)
            setCursor(Qt::SizeHorCursor);
        else if (e == Qt::TopEdge || e == Qt::BottomEdge)
            setCursor(Qt::SizeVerCursor);
        else
            setCursor(Qt::ArrowCursor);
    } else if (event->buttons() & Qt::LeftButton) {
        move(event->globalPosition().toPoint() - dragOffset);
    }
    QDialog::mouseMoveEvent(event);
}

void ShortcutsDialog::mouseReleaseEvent(QMouseEvent *event)
{
    // The release of whichever button ends the drag.
    dragging = false;
    QDialog::mouseReleaseEvent(event);
}
