// The facts of one picture (or of a text item that came from a file) in a
// small frameless window beside the item: file, source path or web address
// with links, size, format, date, and for pictures dimensions, bit depth,
// colour space and frames. Not modal; deleted when closed. Ctrl+W closes the
// active one and brings the most recent other one forward; holding it closes
// them all, one per auto-repeat.
#pragma once

#include "imaging/imagemetadata.h"
#include "widgets/framelessdialog.h"

#include <QPoint>
#include <QSize>

class QUrl;
class QVBoxLayout;

class ImagePropertiesDialog final : public FramelessDialog
{
    Q_OBJECT

public:
    // anchor: the global point the window opens beside; (0, 0) for none.
    // pixelSize: the picture's size on the board now (a crop or an edge
    // change makes it differ from the size it came in with); invalid for
    // the size it came in with.
    ImagePropertiesDialog(const ImageMetadata &metadata, QPoint anchor, QWidget *parent, bool isText,
                          QSize pixelSize = QSize());
    ~ImagePropertiesDialog() override;

    // Closes the dialog (or, when it is null or hidden, the newest visible
    // properties window) and activates the next newest; false when no
    // properties window is visible.
    static bool closeOneAndActivateNext(ImagePropertiesDialog *dialog);

    static QString formatFileSize(qint64 bytes);

signals:
    // "Reload from Source" was pressed; the window stays open.
    void reloadRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setupUi();
    void addFileInfo(QVBoxLayout *layout);
    void addImageInfo(QVBoxLayout *layout);
    void addRow(QVBoxLayout *layout, const QString &label, const QString &value);
    void addLinkRow(QVBoxLayout *layout, const QString &label, const QString &text, const QUrl &url);

    ImageMetadata m_metadata;
    bool m_isText = false;
    QPoint m_anchor;
    QSize m_pixelSize;
};
