/*
 * Builds a modal question with three answers about cropping shapes, runs it, and converts the
 * answer to and from the text under which it can be remembered. The buttons record a choice and
 * close the dialog; ask() runs it on the stack and reads the choice and the checkbox before it
 * goes. settingFor() and choiceForSetting() are inverses for the two accepting answers, while
 * everything else falls back to "ask" and Cancel. Nothing here stores the setting: the caller gets
 * the answer and the tick and acts on them.
 */
#include "edit/cropvectordialog.h"
#include "widgets/dialogstyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace {

// The dialogs' button looks, as the window's theme draws them.
const char *const primaryStyle =
    "QPushButton { background-color: #3888EE; color: #ffffff; font-weight: bold; border: none; "
    "border-radius: 6px; padding: 0 14px; }"
    "QPushButton:hover { background-color: #5499F2; }"
    "QPushButton:pressed { background-color: #2C73CC; }";
const char *const secondaryStyle =
    "QPushButton { background-color: #3a3a3a; color: #ffffff; font-weight: bold; border: 1px "
    "solid #505050; border-radius: 6px; padding: 0 14px; }"
    "QPushButton:hover { background-color: #454545; border-color: #606060; }"
    "QPushButton:pressed { background-color: #515151; border-color: #6a6a6a; }";

// The 60-px header strip with an icon and a title at the left.
QWidget *headerBar(const QString &iconPath, const QString &title, const QFont &titleFont)
{
    const QColor ink(0xBD, 0xCD, 0xE2);
    // Made without a parent; adding it to the dialog's layout gives it one, which then owns and
    // deletes it.
    auto *header = new QWidget;
    header->setFixedHeight(60);
    header->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-top-left-radius: 10px;border-top-right-radius: 10px;"));
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(20, 0, 20, 0);
    auto *icon = new QLabel(header);
    icon->setFixedSize(24, 24);
    icon->setStyleSheet(QStringLiteral("background: transparent;"));
    // With a null pixmap the label stays blank but keeps its fixed 24 by 24 size, so the title
    // does not shift.
    const QPixmap pixmap = DialogStyle::tintedIcon(iconPath, ink);
    if (!pixmap.isNull())
        icon->setPixmap(pixmap.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    layout->addWidget(icon);
    layout->addSpacing(10);
    auto *label = new QLabel(title, header);
    label->setFont(titleFont);
    label->setStyleSheet(QStringLiteral("color: #BDCDE2; background: transparent;"));
    layout->addWidget(label);
    layout->addStretch();
    return header;
}

} // namespace

CropVectorDialog::CropVectorDialog(QWidget *parent)
    : FramelessDialog(parent)
{
    setWindowTitle(tr("Crop Shapes"));
    setModal(true);
    setMinimumWidth(460);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 10, 0, 10);
    main->setSpacing(0);
    main->addWidget(headerBar(QStringLiteral(":/icons/phosphor/crop.svg"), tr("Crop Shapes"), robotoFont(16)));

    auto *body = new QWidget(this);
    body->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(20, 12, 20, 12);
    dontAskBox = new QCheckBox(tr("Don't ask again"), body);
    dontAskBox->setToolTip(tr("Change this later in Preferences ▸ General"));
    dontAskBox->setStyleSheet(QStringLiteral("color: #ffffff;"));
    bodyLayout->addWidget(dontAskBox);
    // The stretch factor gives spare height to the body, as the strips above and below have fixed
    // heights.
    main->addWidget(body, 1);

    auto *footer = new QWidget(this);
    footer->setFixedHeight(56);
    footer->setStyleSheet(QStringLiteral(
        "background-color: #1F2125;border-bottom-left-radius: 10px;border-bottom-right-radius: 10px;"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(20, 0, 20, 0);
    footerLayout->setSpacing(8);
    footerLayout->addStretch();
    const auto button = [footer, footerLayout](const QString &text, const char *style) {
        auto *b = new QPushButton(text, footer);
        b->setFixedHeight(32);
        // Push buttons in a dialog are auto-default unless told otherwise, and one with focus
        // would take over the default role from the convert button.
        b->setAutoDefault(false);
        b->setStyleSheet(QLatin1String(style));
        footerLayout->addWidget(b);
        return b;
    };
    QPushButton *cancel = button(tr("Cancel"), secondaryStyle);
    cancel->setObjectName(QStringLiteral("cancel"));
    QPushButton *copy = button(tr("Make Pixel Copy"), secondaryStyle);
    copy->setObjectName(QStringLiteral("copy"));
    copy->setToolTip(tr("Crop a pixel copy and hide the original shapes"));
    QPushButton *convert = button(tr("Convert to Pixels"), primaryStyle);
    convert->setObjectName(QStringLiteral("convert"));
    convert->setToolTip(tr("Replace the shapes with cropped images"));
    convert->setDefault(true);
    main->addWidget(footer);

    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The choice is set before accept(), so whatever reacts to the dialog's finishing already
    // finds it in place.
    connect(copy, &QPushButton::clicked, this, [this] {
        choice = MakePixelCopy;
        accept();
    });
    connect(convert, &QPushButton::clicked, this, [this] {
        choice = ConvertToPixels;
        accept();
    });
}

CropVectorDialog::~CropVectorDialog() = default;

int CropVectorDialog::ask(QWidget *parent, bool *dontAskAgain)
{
    CropVectorDialog dialog(parent);
    const bool accepted = dialog.exec() == QDialog::Accepted && dialog.choice != Cancel;
    // Written on every path when the pointer is given. Ticking the box and then cancelling yields
    // false, so a cancelled question is never reported as an answer to remember.
    if (dontAskAgain)
        *dontAskAgain = accepted && dialog.dontAskBox->isChecked();
    return accepted ? dialog.choice : int(Cancel);
}

QString CropVectorDialog::settingFor(int choice)
{
    switch (choice) {
    case ConvertToPixels:
        return QStringLiteral("convert");
    case MakePixelCopy:
        return QStringLiteral("copy");
    default:
        return QStringLiteral("ask");
    }
}

// The match is exact and case-sensitive. "ask", an empty string and unknown text all give Cancel,
// which here means that no answer is remembered.
int CropVectorDialog::choiceForSetting(const QString &value)
{
    if (value == QLatin1String("convert"))
        return ConvertToPixels;
    if (value == QLatin1String("copy"))
        return MakePixelCopy;
    return Cancel;
}

void CropVectorDialog::showEvent(QShowEvent *event)
{
    FramelessDialog::showEvent(event);
    // Centred over the window it asks for, else on its screen.
    QRect area;
    // The owner may be a nested widget whose geometry is relative to its parent; its top-level
    // window's geometry is in screen coordinates, as move() needs here.
    if (QWidget *owner = parentWidget())
        area = owner->window()->geometry();
    else if (QScreen *shown = screen())
        area = shown->availableGeometry();
    // With neither owner nor screen the rectangle stays invalid and the position is left alone.
    // For an area at x 100, 1460 wide, a 460 wide dialog goes to 100 + 1000 / 2 = 600.
    if (area.isValid())
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
}
