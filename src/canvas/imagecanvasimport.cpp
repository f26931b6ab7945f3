// The canvas's side of the import road (the road itself is ImportRoad), the
// import dialog, picture metadata and new text items.
#include "canvas/imagecanvasprivate.h"
#include "canvas/importdialog.h"
#include "canvas/importroad.h"
#include "imaging/metadataextractor.h"
#include "imaging/rambudget.h"
#include "items/movableimageitem.h"
#include "text/movabletextitem.h"

#include <QFileInfo>
#include <QSettings>
#include <QUrl>

bool ImageCanvas::imageWithinRamBudget(QSize size, int frames)
{
    return ::imageWithinRamBudget(size, frames);
}

void ImageCanvas::recordItemMetadata(MovableImageItem *item)
{
    if (!item->hasPixels())
        return;
    const QString key = item->uuid.toString(QUuid::WithoutBraces);
    // A picture registered again (redo, a group added back) keeps its record.
    if (d->metadata.getImage(key))
        return;
    d->metadata.addImage(MetadataExtractor::extract(item));
}

double ImageCanvas::textScreenScale() const
{
    return 24.0 / (14.0 * transform().m11());
}

MovableTextItem *ImageCanvas::addTextItem(const QString &text, QPointF scenePos)
{
    auto *item = new MovableTextItem(QString());
    item->setTextPreferences(textPreferences());
    item->setZValue(nextTopZValue());
    const double s = textScreenScale();
    item->setScale(s);
    // Wrapped before it is set, the text is laid out once.
    item->autoWrapLongLines(text);
    item->setText(text);
    const QRectF bounds = item->boundingRect();
    item->setPos(scenePos - QPointF(s * bounds.width() / 2.0, s * bounds.height() / 2.0));
    addItemToScene(item);
    // The board's fonts and preferences reach the text as it joins the
    // scene, which can change its box: keep it centred on the point.
    item->setPos(item->pos() + (scenePos - item->sceneBoundingRect().center()));
    return item;
}

void ImageCanvas::importPaths(const QList<QUrl> &urls, QPointF scenePos)
{
    d->importer->importPaths(urls, scenePos);
}

ImportRoad &ImageCanvas::importRoad() const
{
    return *d->importer;
}

ProgressOverlay *ImageCanvas::progressOverlay() const
{
    return d->importer ? d->importer->progressOverlay() : nullptr;
}

void ImageCanvas::importImages()
{
    if (readOnlyBlocked())
        return;
    const QString startFolder = QSettings().value(QStringLiteral("lastImportDir")).toString();
    // Folders can be chosen too: their pictures are imported.
    const QStringList chosen = ImportDialog::choose(
        this, startFolder,
        QStringLiteral("*.png *.jpg *.jpeg *.jfif *.bmp *.gif *.webp *.tif *.tiff *.tga *.avif *.psd *.hdr *.exr "
                       "*.ico *.svg *.svgz *.bee *.txt *.md *.log;;All Files (*)"));
    if (chosen.isEmpty())
        return;
    QSettings().setValue(QStringLiteral("lastImportDir"), QFileInfo(chosen.front()).absolutePath());
    QList<QUrl> urls;
    for (const QString &path : chosen) {
        // Boards of the other program are merged at once, each on its own.
        if (path.endsWith(QLatin1String(".bee"), Qt::CaseInsensitive))
            importBoardMerge(path);
        else
            urls << QUrl::fromLocalFile(path);
    }
    if (!urls.isEmpty())
        importPaths(urls, mapToScene(viewport()->rect().center()));
}
