/*
 * Keeps two lists of colours in different ways. The document palette lives in one list in memory
 * and is only turned into names, or read back from them, when a caller asks for JSON. The recent
 * colours are held in the settings alone: each read or addition loads them anew, and each addition
 * writes the whole list back. Both use "#aarrggbb" names, so alpha survives the round trip.
 */
#include "annotate/customcolorstore.h"

#include <QJsonValue>
#include <QSettings>
#include <QStringList>

#include <unordered_set>

namespace {

const QString kRecentKey = QStringLiteral("recentColors");
const QString kCustomKey = QStringLiteral("customColors");

// Names that do not parse are dropped, so a damaged settings entry costs only itself and the rest
// keep their order.
QList<QColor> colorsFromNames(const QStringList &names)
{
    QList<QColor> colors;
    for (const QString &name : names) {
        const QColor color = QColor::fromString(name);
        if (color.isValid())
            colors.append(color);
    }
    return colors;
}

QStringList namesFromColors(const QList<QColor> &colors)
{
    QStringList names;
    for (const QColor &color : colors)
        names.append(color.name(QColor::HexArgb));
    return names;
}

// Two colours are the same when their 8-bit values are; the first stays.
QList<QColor> dedupColors(const QList<QColor> &colors)
{
    QList<QColor> kept;
    std::unordered_set<QRgb> seen;
    for (const QColor &color : colors) {
        // insert() reports false for a value already seen. Comparing rgba() rather than the QColor
        // itself makes an HSV and an RGB colour with equal 8-bit values count as one.
        if (seen.insert(color.rgba()).second)
            kept.append(color);
    }
    return kept;
}

QList<QColor> loadRecents()
{
    QSettings settings;
    if (settings.contains(kRecentKey))
        return dedupColors(colorsFromNames(settings.value(kRecentKey).toStringList()));
    // The first read seeds the recent colours once from the older list.
    QList<QColor> seeded = dedupColors(colorsFromNames(settings.value(kCustomKey).toStringList()));
    if (seeded.size() > CustomColorStore::kRecentLimit)
        seeded.resize(CustomColorStore::kRecentLimit);
    // Written even when the seed is empty: from then on the key exists, and the older list is not
    // consulted again.
    settings.setValue(kRecentKey, namesFromColors(seeded));
    return seeded;
}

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
    // Cleared before reading, so an empty array leaves an empty palette.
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

void CustomColorStore::fromJson(const QJsonArray &names)
{
    QStringList valid;
    for (const QJsonValue &value : names) {
        // Counts accepted colours, not entries read, so invalid names do not use up the limit.
        if (valid.size() >= kLegacyColorLimit)
            break;
        const QColor color = QColor::fromString(value.toString());
        if (color.isValid())
            valid.append(color.name(QColor::HexArgb));
    }
    if (valid.isEmpty())
        return;
    QSettings settings;
    settings.setValue(kCustomKey, valid);
}

QList<QColor> CustomColorStore::recentColors()
{
    return loadRecents();
}

void CustomColorStore::addRecentColor(const QColor &color)
{
    if (!color.isValid())
        return;
    QList<QColor> colors = loadRecents();
    // The new colour goes in first because the deduplication keeps the first of equals: adding C
    // to A, B, C gives C, A, B, C and then C, A, B. Trimming comes last, so the oldest colour
    // drops out only when the added one is really new.
    colors.prepend(color.toRgb());
    colors = dedupColors(colors);
    if (colors.size() > kRecentLimit)
        colors.resize(kRecentLimit);
    QSettings settings;
    settings.setValue(kRecentKey, namesFromColors(colors));
}
