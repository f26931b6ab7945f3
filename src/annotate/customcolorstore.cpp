#include "annotate/customcolorstore.h"

#include <QJsonValue>

namespace {

QList<QColor> &palette()
{
    static QList<QColor> colors;
    return colors;
}

} // namespace

const QList<QColor> &CustomColorStore::documentPalette()
{
    return palette();
}

void CustomColorStore::clearDocumentPalette()
{
    palette().clear();
}

QJsonArray CustomColorStore::paletteToJson()
{
    QJsonArray names;
    for (const QColor &color : palette())
        names.append(color.name(QColor::HexArgb));
    return names;
}

void CustomColorStore::paletteFromJson(const QJsonArray &names)
{
    QList<QColor> &colors = palette();
    colors.clear();
    for (const QJsonValue &value : names) {
        if (!value.isString())
            continue;
        const QColor color = QColor::fromString(value.toString());
        if (color.isValid())
            colors.append(color);
    }
}

void CustomColorStore::appendPaletteColor(const QColor &color)
{
    if (color.isValid())
        palette().append(color);
}

void CustomColorStore::replacePaletteColor(int index, const QColor &color)
{
    QList<QColor> &colors = palette();
    if (color.isValid() && index >= 0 && index < colors.size())
        colors[index] = color;
}

void CustomColorStore::removePaletteColor(int index)
{
    QList<QColor> &colors = palette();
    if (index >= 0 && index < colors.size())
        colors.removeAt(index);
}
