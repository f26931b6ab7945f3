// The About box of Help > About: a frameless dark panel with the about page
// (logo, name, maker, version, build) and the licences page of what the
// program ships and links. It closes by itself when it loses activation,
// except for the one deactivation that opening the credit link causes.
#pragma once

#include <QDialog>

class QStackedWidget;
class QVBoxLayout;

class AboutDialog final : public QDialog
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget *parent);

    QStackedWidget *pages() const { return stack; }

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setupAboutPage();
    void setupLicensesPage();
    void addLicenseEntry(QVBoxLayout *layout, const QString &name, const QString &text);

    QStackedWidget *stack = nullptr;
    bool ignoreDeactivate = false;
};
