// The board's document palette: colours the user collected for this board,
// saved with it and emptied whenever the board is cleared. One process holds
// one board, so the palette is one process-wide list.
#pragma once

#include <QColor>
#include <QJsonArray>
#include <QList>

class CustomColorStore final
{
public:
    CustomColorStore() = delete;

    static const QList<QColor> &documentPalette();
    static void clearDocumentPalette();

    // Colour names "#aarrggbb", in palette order.
    static QJsonArray paletteToJson();
    // Replaces the palette with the valid colours of the array, in order;
    // anything that does not name a colour is skipped.
    static void paletteFromJson(const QJsonArray &names);

    // Each ignores an invalid colour or an index outside the palette.
    static void appendPaletteColor(const QColor &color);
    static void replacePaletteColor(int index, const QColor &color);
    static void removePaletteColor(int index);
};
