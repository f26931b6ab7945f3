// The question a crop asks when its rectangle meets shapes or strokes: a crop
// can only cut pixels, so either the shapes become cropped pictures, or a
// cropped picture is added beside each and the shapes are hidden, or the
// whole crop is abandoned. "Don't ask again" keeps the answer.
#pragma once

#include "widgets/framelessdialog.h"

class QCheckBox;

class CropVectorDialog final : public FramelessDialog
{
    Q_OBJECT

public:
    // The answers; also the stored "crop/vectorMode" ("ask", "convert", "copy").
    enum Choice { Cancel = 0, ConvertToPixels = 1, MakePixelCopy = 2 };

    explicit CropVectorDialog(QWidget *parent);
    ~CropVectorDialog() override;

    // Asks modally. dontAskAgain receives the box's state when a choice was
    // made and false on cancel.
    static int ask(QWidget *parent, bool *dontAskAgain = nullptr);

    // The value "crop/vectorMode" stores for an answer, and back (anything
    // unknown asks).
    static QString settingFor(int choice);
    static int choiceForSetting(const QString &value);

protected:
    void showEvent(QShowEvent *event) override;

private:
    int choice = Cancel;
    QCheckBox *dontAskBox = nullptr;
};
