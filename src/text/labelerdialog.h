// The small frameless dialog that sets the series of numbered labels: the
// step ("labeler/countBy") and the first number ("labeler/startAt"). Only OK
// stores them.
#pragma once

#include "widgets/framelessdialog.h"

class QDoubleSpinBox;

class LabelerDialog final : public FramelessDialog
{
    Q_OBJECT

public:
    explicit LabelerDialog(QWidget *parent = nullptr);

    // The stored step and first number; 1 when none is stored.
    static double persistedCountBy();
    static double persistedStartAt();
    // Whole numbers without a decimal point, and sums such as 0.1 + 0.2 as 0.3.
    static QString formatValue(double value);

    QDoubleSpinBox *countBySpin() const { return countSpin; }
    QDoubleSpinBox *startAtSpin() const { return startSpin; }

private:
    void loadSettings();
    void saveSettings();
    void setupUi();
    void showSettingsPage();

    QWidget *settingsPage = nullptr;
    QDoubleSpinBox *countSpin = nullptr;
    QDoubleSpinBox *startSpin = nullptr;
    double countByValue = 1.0;
    double startAtValue = 1.0;
};
