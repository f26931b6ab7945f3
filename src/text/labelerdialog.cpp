/*
 * Edits the step and the first number of numbered labels and keeps them in QSettings. The
 * constructor loads the stored values, builds the fields from them and then shows the page, in
 * that order. The fields hold the user's changes until OK copies them into the members, saves them
 * and accepts. Cancel and the close button both reject, which leaves members and settings as they
 * were. Other code can read the stored numbers through the static functions without opening the
 * dialog.
 */
#include "text/labelerdialog.h"

#include "settings/dragspinbox.h"

#include <QAbstractButton>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString CountByKey = QStringLiteral("labeler/countBy");
const QString StartAtKey = QStringLiteral("labeler/startAt");

// Dragged or typed like every number field, showing the labels' own
// number form (no trailing zeros).
class LabelerSpinBox final : public DragDoubleSpinBox
{
public:
    using DragDoubleSpinBox::DragDoubleSpinBox;

protected:
    QString textFromValue(double value) const override { return LabelerDialog::formatValue(value); }
};

} // namespace

LabelerDialog::LabelerDialog(QWidget *parent)
    : FramelessDialog(parent, QColor(30, 30, 30))
{
    setWindowTitle(tr("Labeler"));
    setModal(true);
    setMinimumWidth(420);
    // setupUi() fills the fields from the loaded members, and showSettingsPage() uses the widgets
    // setupUi() makes, so these three calls keep their order.
    loadSettings();
    setupUi();
    showSettingsPage();
}

double LabelerDialog::persistedCountBy()
{
    return QSettings().value(CountByKey, 1.0).toDouble();
}

double LabelerDialog::persistedStartAt()
{
    return QSettings().value(StartAtKey, 1.0).toDouble();
}

QString LabelerDialog::formatValue(double value)
{
    // Twelve significant digits hide the tail of a binary fraction. The fields need at most nine,
    // as in 999998.125, and their smallest step, 0.001, is still above the size where the 'g' form
    // turns to exponents.
    return QString::number(value, 'g', 12);
}

void LabelerDialog::loadSettings()
{
    countByValue = persistedCountBy();
    startAtValue = persistedStartAt();
}

void LabelerDialog::saveSettings()
{
    QSettings settings;
    settings.setValue(CountByKey, countByValue);
    settings.setValue(StartAtKey, startAtValue);
}

void LabelerDialog::setupUi()
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *header = new QWidget(this);
    header->setFixedHeight(60);
    header->setStyleSheet(QStringLiteral("background-color: #252525;border-top-left-radius: "
                                         "10px;border-top-right-radius: 10px;"));
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(20, 0, 20, 0);
    auto *title = new QLabel(tr("Labeler"), header);
    title->setFont(robotoFont(18, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    QAbstractButton *close = makeCloseButton(header);
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    headerLayout->addWidget(close);
    outer->addWidget(header);

    settingsPage = new QWidget(this);
    settingsPage->setStyleSheet(QStringLiteral("background: transparent;"));
    auto *page = new QVBoxLayout(settingsPage);
    page->setContentsMargins(24, 24, 24, 24);
    page->setSpacing(16);
    auto *heading = new QLabel(tr("Label Settings"), settingsPage);
    heading->setFont(robotoFont(12, QFont::Bold));
    heading->setStyleSheet(QStringLiteral("color: #0078D7; background: transparent;"));
    page->addWidget(heading);

    const QString spinStyle =
        QStringLiteral("QDoubleSpinBox { background: #2a2a2a; color: #ffffff; border: 1px solid #505050; "
                       "border-radius: 4px; padding: 4px 8px; } QDoubleSpinBox:focus { border-color: #0078D7; }");
    // Both helpers capture by reference and are used only while setupUi() runs; neither may be
    // kept for a later call.
    const auto addRow = [&](const QString &label, QDoubleSpinBox *spin) {
        auto *row = new QHBoxLayout;
        auto *name = new QLabel(label, settingsPage);
        name->setFixedWidth(100);
        name->setStyleSheet(QStringLiteral("color: #aaaaaa; background: transparent;"));
        row->addWidget(name);
        row->addWidget(spin);
        page->addLayout(row);
    };
    const auto makeSpin = [&](double low, double value) {
        auto *spin = new LabelerSpinBox(settingsPage);
        // formatValue() writes a decimal point whatever the system's language, so the field must
        // also read a point and not a comma.
        spin->setLocale(QLocale::c());
        // Decimals come before the range and the range before the value. With the default two
        // decimals a minimum of 0.001 would round to 0, and with the default maximum of 99.99 a
        // stored 250 would be cut down.
        spin->setDecimals(3);
        spin->setFixedHeight(30);
        spin->setRange(low, 999999);
        spin->setValue(value);
        spin->setStyleSheet(spinStyle);
        return spin;
    };
    countSpin = makeSpin(0.001, countByValue);
    startSpin = makeSpin(0, startAtValue);
    addRow(tr("Count By:"), countSpin);
    addRow(tr("Start At:"), startSpin);
    page->addStretch();

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto *cancel = new QPushButton(tr("Cancel"), settingsPage);
    auto *ok = new QPushButton(tr("OK"), settingsPage);
    cancel->setFixedHeight(36);
    ok->setFixedHeight(36);
    ok->setDefault(true);
    cancel->setStyleSheet(
        QStringLiteral("QPushButton { background: #3a3a3a; color: #ffffff; border: 1px solid #505050; "
                       "border-radius: 6px; font-weight: bold; padding: 8px 20px; } "
                       "QPushButton:hover { background: #454545; border-color: #606060; }"));
    ok->setStyleSheet(
        QStringLiteral("QPushButton { background: #0078D7; color: white; border: none; border-radius: 6px; "
                       "font-weight: bold; padding: 8px 20px; } QPushButton:hover { background: #1a8aee; } "
                       "QPushButton:pressed { background: #0066bb; }"));
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    page->addLayout(buttons);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(ok, &QPushButton::clicked, this, [this] {
        // The single place where edits reach the members. They are copied before saveSettings(),
        // which writes the members and not the fields.
        countByValue = countSpin->value();
        startAtValue = startSpin->value();
        saveSettings();
        accept();
    });
    outer->addWidget(settingsPage);
}

void LabelerDialog::showSettingsPage()
{
    settingsPage->show();
    countSpin->setFocus(Qt::OtherFocusReason);
    resize(420, 280);
}
