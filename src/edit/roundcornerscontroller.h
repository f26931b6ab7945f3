// Rounding the corners of pictures: the corners outside a circular arc of
// the chosen radius become transparent, in the pictures' own pixels. The
// controller computes rounded copies and changes no item; the caller
// installs them and records one RoundCornersCommand. The radius is a setting
// ("roundCorners/radius", pixels of the picture) with its own dialog, which
// previews the radius live through a callback.
#pragma once

#include "edit/pixeledit.h"

#include <QImage>

#include <functional>
#include <vector>

class MovableImageItem;
class QGraphicsScene;
class QWidget;

class RoundCornersController final
{
public:
    // One rounded picture: its pixels before and the rounded copy after.
    using Result = PixelEdit::SwapResult;

    static constexpr int defaultRadius = 20;
    static constexpr int maxRadius = 9999;

    // A copy of the image, RGBA8888, transparent outside a rounded rectangle
    // whose corner radius is at most half the shorter side (and at least 1).
    static QImage roundCorners(const QImage &image, int radius);
    // The selected still pictures, in selection order.
    static std::vector<MovableImageItem *> selectedPictures(QGraphicsScene *scene);
    // Rounded copies of the pictures; empty for a radius of 0 or less.
    // Pictures whose detail was dropped are restored first.
    static std::vector<Result> applyTo(const std::vector<MovableImageItem *> &pictures, int radius);
    static std::vector<Result> applyToSelection(QGraphicsScene *scene, int radius);

    static int radius();
    static void setRadius(int radius);

    // The modal radius dialog. The preview callback (may be empty) gets the
    // stored radius on opening, every value set, and 0 after closing. True
    // when confirmed with OK; the radius is then stored.
    static bool openSettings(QWidget *parent, const std::function<void(int)> &preview);
};
