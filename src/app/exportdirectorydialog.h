// The interactive side of the image export: the folder dialog with its
// optional name field, the questions about files that exist already, and the
// whole export as the File menu runs it.
#pragma once

#include "imaging/imageexport.h"
#include "transfer/filedialogutil.h"

class QGraphicsScene;
class QLineEdit;
class QWidget;

// A folder dialog that also accepts when a file is picked (its folder is meant).
class ExportDirectoryDialog final : public FileDialogUtil::KeyboardFileDialog
{
    Q_OBJECT

public:
    ExportDirectoryDialog(QWidget *parent, const QString &startFolder);

    // The name field's text; empty when the dialog has no name field.
    QString nameText() const;
    QLineEdit *nameField() const { return nameEdit; }

    // The chosen folder as an absolute path.
    QString chosenFolder() const;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void installNameField();
    void enableAccept();
    bool currentFolderWritable() const;
    // Reads the folder field: false (after saying so) when it names nothing.
    bool takeTypedFolder();

    QLineEdit *nameEdit = nullptr;
    // A folder typed in the folder field and accepted without opening it.
    QString typedFolder;
    // The folder field whose Return exports (see eventFilter).
    QLineEdit *folderField = nullptr;
};

namespace ImageExport {

// The whole interactive export of the scene's selected pictures, or of all of
// them when nothing is selected.
ExportResult exportImages(QGraphicsScene *scene, QWidget *parent);

// The question asked when planned files exist: on first use it asks for a
// lasting policy; with the policy "ask" it asks for this export only.
ConflictHandler conflictQuestion(QWidget *parent);

// The per-export confirmation: 1 overwrite, 2 rename, 0 cancelled.
int askPerExportAction(QWidget *parent, const QStringList &conflicts);

// The box that lists the files an export could not write, and why.
void showExportErrors(QWidget *parent, const ExportResult &result);

} // namespace ImageExport
