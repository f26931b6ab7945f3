// The colours the picker offers beside its fields. The board's document
// palette: colours the user collected for this board, saved with it and
// emptied whenever the board is cleared; one process holds one board, so the
// palette is one process-wide list. The recent colours: the last colours
// committed in a picker, newest first, kept in the settings across boards.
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

    // The legacy colour list older boards carry: its valid colours (at most
    // the first kLegacyColorLimit) replace the settings' older custom colour
    // list, which seeds the recent colours once. A list without a valid colour
    // changes nothing. The palette is not touched.
    static void fromJson(const QJsonArray &names);
    static constexpr int kLegacyColorLimit = 64;

    static constexpr int kRecentLimit = 8;
    // Newest first.
    static QList<QColor> recentColors();
    // Puts a valid colour at the front; an equal older entry goes.
    static void addRecentColor(const QColor &color);
};
