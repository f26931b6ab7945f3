/*
 * Builds the properties window from the metadata, places it beside its anchor and handles Ctrl+W
 * for all such windows together. Each window enters a shared list when constructed and leaves it
 * when destroyed; the first installs an application-wide key filter and the last removes it. A
 * Ctrl+W press travels from that filter to closeOneAndActivateNext(), which accepts one window and
 * brings another forward. Accepting also deletes the window, as it is set to delete on close, so
 * the list and the delayed activation hold guarded pointers.
 */
#include "widgets/imagepropertiesdialog.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Every properties window, oldest first.
QList<QPointer<ImagePropertiesDialog>> &openDialogs()
{
    // Windows are appended as they are constructed, so a search from the back finds the newest
    // first. An entry can turn null, so readers test it before use.
    static QList<QPointer<ImagePropertiesDialog>> dialogs;
    return dialogs;
}

// Ctrl+W for the properties windows, seen before any shortcut of the
// application; exists while at least one properties window does.
class CtrlWCloseFilter final : public QObject
{
public:
    using QObject::QObject;

protected:
    // Installed on the application, so it sees events for all its objects. Returning true swallows
    // the key; every other path hands the event on untouched.
    bool eventFilter(QObject *object, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // A key event also passes through the native window object before it reaches a widget.
        // Looking at widgets alone keeps one press from being handled twice.
        if (!object->isWidgetType()
            || (type != QEvent::KeyPress && type != QEvent::KeyRelease && type != QEvent::ShortcutOverride))
            return QObject::eventFilter(object, event);
        auto *key = static_cast<QKeyEvent *>(event);
        if (type == QEvent::KeyRelease) {
            // Some platforms send a release with every auto-repeat. Those are skipped, or holding
            // would end between two repeats; a real release of either key ends it.
            if (!key->isAutoRepeat() && (key->key() == Qt::Key_Control || key->key() == Qt::Key_W))
                m_holding = false;
            return QObject::eventFilter(object, event);
        }
        // The keypad flag is masked out before the comparison, which is exact otherwise:
        // Ctrl+Shift+W does not match.
        if (key->key() != Qt::Key_W || (key->modifiers() & ~Qt::KeypadModifier) != Qt::ControlModifier)
            return QObject::eventFilter(object, event);

        auto *target = qobject_cast<ImagePropertiesDialog *>(QApplication::activeWindow());
        // Holding goes on even when the main window became active meanwhile.
        const bool holding = m_holding && key->isAutoRepeat() && m_lastClose.isValid() && m_lastClose.elapsed() < 1000;
        // With another window active, a fresh Ctrl+W is left to the rest of the application. A
        // repeat less than 1000 ms after the last close still counts as holding, and then `target`
        // may be null.
        if (!holding && !target)
            return QObject::eventFilter(object, event);
        // Accepting the override makes Qt deliver the key as an ordinary press instead of
        // triggering a shortcut. Nothing is closed here, because the press that follows does it;
        // closing in both would take two windows per keystroke.
        if (type == QEvent::ShortcutOverride) {
            event->accept();
            return true;
        }
        // A null target means the newest visible window. False means none was left, which ends the
        // holding, yet the key is still swallowed so that this repeat does not reach the main
        // window's shortcuts.
        if (ImagePropertiesDialog::closeOneAndActivateNext(target)) {
            m_holding = true;
            m_lastClose.restart();
        } else {
            m_holding = false;
        }
        return true;
    }

private:
    bool m_holding = false;
    QElapsedTimer m_lastClose;
};

// Null while no filter exists, which is how the constructor knows that it has to install one.
QPointer<CtrlWCloseFilter> &closeFilter()
{
    static QPointer<CtrlWCloseFilter> filter;
    return filter;
}

void bringForward(QWidget *window)
{
    window->raise();
    window->activateWindow();
    window->setFocus(Qt::ActiveWindowFocusReason);
}

const char *const kPrimaryButton =
    "QPushButton { background-color: #0078D7; color: #ffffff; font-weight: bold; border: none; border-radius: 6px; }"
    "QPushButton:hover { background-color: #1a8aee; }"
    "QPushButton:pressed { background-color: #0066bb; }";

const char *const kReloadButton =
    "QPushButton {  background-color: #333333;  color: #cccccc;  border: 1px solid #555555;  border-radius: 5px;  "
    "padding: 0 12px;  font-size: 11px;}"
    "QPushButton:hover {  background-color: #444444;  color: #ffffff;  border-color: #0078D7;}"
    "QPushButton:pressed {  background-color: #0078D7;  color: #ffffff;}";

} // namespace

ImagePropertiesDialog::ImagePropertiesDialog(const ImageMetadata &metadata, QPoint anchor, QWidget *parent, bool isText,
                                             QSize pixelSize)
    : FramelessDialog(parent, QColor(0x1e, 0x1e, 0x1e))
    , m_metadata(metadata)
    , m_isText(isText)
    , m_anchor(anchor)
    , m_pixelSize(pixelSize)
{
    // Accepting or closing the window deletes it, so it has to be created with new, and a pointer
    // kept across a close needs a guard.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setMinimumWidth(420);
    // Needs the metadata, the text flag and the pixel size already stored, since the rows are
    // built from them once and not refreshed later.
    setupUi();

    openDialogs().append(this);
    if (!closeFilter()) {
        closeFilter() = new CtrlWCloseFilter(qApp);
        qApp->installEventFilter(closeFilter());
    }
}

ImagePropertiesDialog::~ImagePropertiesDialog()
{
    QList<QPointer<ImagePropertiesDialog>> &dialogs = openDialogs();
    // The guarded pointer to this window is not cleared yet, since that happens in the base
    // destructors; its entry has to be found by comparison.
    dialogs.removeIf([this](const QPointer<ImagePropertiesDialog> &entry) { return !entry || entry == this; });
    if (dialogs.isEmpty() && closeFilter()) {
        qApp->removeEventFilter(closeFilter());
        // Deleting later lets a filter call still in progress finish. Clearing the pointer at once
        // makes a window opened in the meantime install a new filter instead of relying on the one
        // about to go.
        closeFilter()->deleteLater();
        closeFilter() = nullptr;
    }
}

// Stacks a header, a content area that takes the spare height and a footer. Both close buttons
// call accept(), the same way out that Ctrl+W uses. A text item gets no image section.
void ImagePropertiesDialog::setupUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(60);
    header->setStyleSheet(
        QStringLiteral("background-color: #252525;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    auto *title = new QLabel(m_isText ? tr("Text Properties") : tr("Image Properties"), header);
    title->setFont(robotoFont(18, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    QAbstractButton *cross = makeCloseButton(header);
    cross->setToolTip(tr("Close (Ctrl+W)"));
    connect(cross, &QAbstractButton::clicked, this, &QDialog::accept);
    headerLayout->addWidget(cross);
    outer->addWidget(header);

    auto *content = new QWidget(this);
    content->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(20, 20, 20, 20);
    contentLayout->setSpacing(8);
    const auto section = [content, contentLayout](const QString &text) {
        auto *label = new QLabel(text, content);
        label->setFont(robotoFont(12, QFont::Bold));
        label->setStyleSheet(QStringLiteral("color: #0078D7; background: transparent;"));
        contentLayout->addWidget(label);
    };
    section(tr("File Information"));
    addFileInfo(contentLayout);
    if (!m_isText) {
        contentLayout->addSpacing(8);
        section(tr("Image Information"));
        addImageInfo(contentLayout);
    }
    contentLayout->addStretch();
    outer->addWidget(content, 1);

    auto *footer = new QWidget(this);
    footer->setFixedHeight(56);
    footer->setStyleSheet(
        QStringLiteral("background-color: #252525;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->addStretch();
    auto *close = new QPushButton(tr("Close"), footer);
    close->setFixedSize(80, 32);
    // Push buttons in a dialog are auto-default otherwise, and Enter could press this one.
    close->setAutoDefault(false);
    close->setToolTip(tr("Close (Ctrl+W, hold to close all)"));
    close->setStyleSheet(QLatin1String(kPrimaryButton));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    footerLayout->addWidget(close);
    outer->addWidget(footer);
}

void ImagePropertiesDialog::addRow(QVBoxLayout *layout, const QString &label, const QString &value)
{
    // An empty value adds no row, so a caller can pass a field that may be missing. The labels
    // start without a parent and get one when the row joins the content's layout.
    if (value.isEmpty())
        return;
    auto *row = new QHBoxLayout;
    auto *name = new QLabel(label);
    name->setFixedWidth(140);
    name->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent;"));
    auto *text = new QLabel(value);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    row->addWidget(name, 0);
    row->addWidget(text, 1);
    layout->addLayout(row);
}

void ImagePropertiesDialog::addLinkRow(QVBoxLayout *layout, const QString &label, const QString &text, const QUrl &url)
{
    if (text.isEmpty())
        return;
    auto *row = new QHBoxLayout;
    auto *name = new QLabel(label);
    name->setFixedWidth(140);
    name->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent;"));
    // Both texts are escaped, so an ampersand or angle bracket in a file name shows as typed. One
    // arg() call fills both places in a single pass; chained calls could take the %20 of an
    // encoded address for a place marker.
    auto *link = new QLabel(QStringLiteral("<a href=\"%1\" style=\"color:#4da6ff;\">%2</a>")
                                .arg(url.toString().toHtmlEscaped(), text.toHtmlEscaped()));
    link->setTextFormat(Qt::RichText);
    link->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                  | Qt::LinksAccessibleByKeyboard);
    // If the label opened links itself, it would not emit linkActivated and the handler below
    // would not run.
    link->setOpenExternalLinks(false);
    link->setWordWrap(true);
    link->setStyleSheet(QStringLiteral("background: transparent;"));
    // The given target opens, whatever the link text says.
    connect(link, &QLabel::linkActivated, this, [url] { QDesktopServices::openUrl(url); });
    row->addWidget(name, 0);
    row->addWidget(link, 1);
    layout->addLayout(row);
}

void ImagePropertiesDialog::addFileInfo(QVBoxLayout *layout)
{
    const QString &path = m_metadata.source_path;
    if (!path.isEmpty()) {
        if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
            addLinkRow(layout, tr("Source URL"), path, QUrl(path));
        } else {
            const QFileInfo info(path);
            addRow(layout, tr("Filename"), info.fileName());
            // The link opens the folder that holds the file.
            addLinkRow(layout, tr("Source Path"), path, QUrl::fromLocalFile(info.absolutePath()));
            // Checked once, while the window is built: a file that disappears later leaves the
            // button in place. The empty 140 px label lines the button up with the value column.
            if (info.exists()) {
                auto *row = new QHBoxLayout;
                auto *gap = new QLabel;
                gap->setFixedWidth(140);
                gap->setStyleSheet(QStringLiteral("background: transparent;"));
                auto *reload = new QPushButton(tr("Reload from Source"));
                reload->setFixedHeight(28);
                reload->setCursor(Qt::PointingHandCursor);
                reload->setStyleSheet(QLatin1String(kReloadButton));
                connect(reload, &QPushButton::clicked, this, &ImagePropertiesDialog::reloadRequested);
                row->addWidget(gap);
                row->addWidget(reload, 0);
                row->addStretch();
                layout->addLayout(row);
            }
        }
    }
    if (m_metadata.original_file_size > 0)
        addRow(layout, tr("File Size"), formatFileSize(m_metadata.original_file_size));
    if (!m_metadata.original_format.isEmpty())
        addRow(layout, tr("Format"), m_metadata.original_format.toUpper());
    if (!m_metadata.addition_date.isEmpty())
        addRow(layout, tr("Added"), m_metadata.addition_date);
}

void ImagePropertiesDialog::addImageInfo(QVBoxLayout *layout)
{
    // The size the picture has now; the one it came in with beside it when
    // an edit changed it.
    const QSize original(m_metadata.original_width, m_metadata.original_height);
    // An unset size and one with a zero side both count as empty and fall back to the size at
    // import. A picture added at 800 x 600 and cropped to 400 x 300 reads "400 x 300 pixels (800 x
    // 600 when added)"; if both sizes are empty, the row is left out.
    const QSize now = m_pixelSize.isEmpty() ? original : m_pixelSize;
    if (!now.isEmpty()) {
        QString text = tr("%1 x %2 pixels").arg(now.width()).arg(now.height());
        if (!original.isEmpty() && original != now)
            text += tr(" (%1 x %2 when added)").arg(original.width()).arg(original.height());
        addRow(layout, tr("Dimensions"), text);
    }
    if (m_metadata.original_bit_depth > 0)
        addRow(layout, tr("Bit Depth"), tr("%1-bit per channel").arg(m_metadata.original_bit_depth));
    if (!m_metadata.color_space.isEmpty())
        addRow(layout, tr("Color Space"), m_metadata.color_space);
    if (m_metadata.frame_count > 1)
        addRow(layout, tr("Frames"), QString::number(m_metadata.frame_count));
}

QString ImagePropertiesDialog::formatFileSize(qint64 bytes)
{
    if (bytes < 1024)
        return QStringLiteral("%1 B").arg(bytes);
    double x = double(bytes) / 1024.0;
    // Each step divides by 1024 until the number drops below it: 1536 bytes give 1.5 KB, and
    // 1048576 bytes are 1024 KB, hence 1.0 MB. What is still too large after GB is shown in TB,
    // however big.
    for (const char *unit : {"KB", "MB", "GB"}) {
        if (x < 1024.0)
            return QStringLiteral("%1 %2").arg(x, 0, 'f', 1).arg(QLatin1String(unit));
        x /= 1024.0;
    }
    return QStringLiteral("%1 TB").arg(x, 0, 'f', 1);
}

bool ImagePropertiesDialog::closeOneAndActivateNext(ImagePropertiesDialog *dialog)
{
    // Works on a copy, so windows that come or go while one is being closed cannot disturb the
    // search.
    const QList<QPointer<ImagePropertiesDialog>> dialogs = openDialogs();
    const auto newestVisible = [&dialogs](const ImagePropertiesDialog *except) -> ImagePropertiesDialog * {
        for (auto it = dialogs.crbegin(); it != dialogs.crend(); ++it) {
            if (*it && (*it)->isVisible() && *it != except)
                return *it;
        }
        return nullptr;
    };
    // With A, B and C opened in that order and B active, the first call closes B and raises C, the
    // next closes C and raises A, and the last closes A and still returns true.
    ImagePropertiesDialog *target = dialog && dialog->isVisible() ? dialog : newestVisible(nullptr);
    if (!target)
        return false;
    const QPointer<ImagePropertiesDialog> next = newestVisible(target);
    target->accept();
    // Tested again because code reacting to the close may have hidden or deleted the chosen
    // window.
    if (next && next->isVisible()) {
        bringForward(next);
        // The window system may activate another window in between.
        QTimer::singleShot(0, next.data(), [next] {
            if (next && next->isVisible())
                bringForward(next);
        });
    }
    return true;
}

void ImagePropertiesDialog::showEvent(QShowEvent *event)
{
    // Skips the FramelessDialog handler on purpose of placement: its centring over the parent
    // would only be replaced below. With neither anchor nor owner, the window stays where QDialog
    // put it.
    QDialog::showEvent(event);
    const int w = width();
    const int h = height();
    QWidget *owner = parentWidget();
    if (!m_anchor.isNull()) {
        int x = m_anchor.x() + 12;
        int y = m_anchor.y() - h / 2;
        if (owner && owner->screen()) {
            const QRect available = owner->screen()->availableGeometry();
            // For a 420 px wide window anchored at x = 500 the left edge is 512. If the screen
            // ends at 900, 512 + 420 = 932 does not fit, and it flips to 500 - 420 - 12 = 68.
            if (x + w > available.right())
                x = m_anchor.x() - w - 12;
            // The top limit comes second and so wins: a window taller than the screen keeps its
            // header visible.
            y = std::min(y, available.bottom() - h);
            y = std::max(y, available.top());
        }
        // Beside an item near the top of the window (or reaching above it)
        // the dialog would cover the window's title bar: it opens in the
        // middle of the window instead, below the window's top.
        const QRect window = owner ? owner->window()->geometry() : QRect();
        if (owner && y < window.top()) {
            x = window.left() + (window.width() - w) / 2;
            y = std::max(window.top() + (window.height() - h) / 2, window.top());
        }
        move(x, y);
    } else if (owner) {
        // Mapping the owner's corner to the screen also works for an owner that is a child widget,
        // whose geometry() is relative to its parent.
        const QRect area(owner->mapToGlobal(QPoint(0, 0)), owner->size());
        move(area.left() + (area.width() - w) / 2, area.top() + (area.height() - h) / 2);
    }
    // The window opened with a key takes the keyboard, so that Ctrl+W and
    // Escape close it at once; without a window manager nobody else gives it
    // to a new window. (The window system is asked once the window is on the
    // screen.)
    activateWindow();
}
