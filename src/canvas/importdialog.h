// The Import command's file dialog: pictures, text files and BeeRef boards,
// and whole folders. A folder selected in the list is imported with the
// Import button (a double click or Return still opens it), so a folder of
// pictures needs no trip through a file manager.
#pragma once

#include "transfer/filedialogutil.h"

#include <QStringList>

class ImportDialog final : public FileDialogUtil::KeyboardFileDialog
{
    Q_OBJECT

public:
    ImportDialog(QWidget *parent, const QString &startFolder, const QString &filter);

    // The chosen files and folders, empty when cancelled.
    static QStringList choose(QWidget *parent, const QString &startFolder, const QString &filter);
    QStringList chosen() const { return picked; }

    void accept() override;

private:
    // The dialog relabels its button as it goes ("Open" for a folder); ours
    // always imports.
    void relabel();

    QStringList picked;
};
