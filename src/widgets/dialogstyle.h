// The dark dialogs' button styles and the preparation a menu needs to show
// its rounded corners, for dialogs and menus of every floor.
#pragma once

#include <QString>

class QColor;
class QMenu;
class QPixmap;

namespace DialogStyle {

// The blue button of a dialog's main choice.
QString primaryButton();
// The grey button beside it.
QString secondaryButton();
// A plain dark button (Close, Back).
QString plainDarkButton();

// Frameless and translucent, so the style sheet's rounded corners show
// without a square window behind them. A null menu is ignored.
void styleMenu(QMenu *menu);

// The icon at `path` at its own size, every opaque pixel in `color` with its
// alpha kept; null when the file does not load.
QPixmap tintedIcon(const QString &path, const QColor &color);

} // namespace DialogStyle
