/*
 * Turns a selection and a radius into rounded copies, and keeps the radius in QSettings. The
 * selection is narrowed to still pictures, each is brought back to full detail if it is cold, and
 * its display image is redrawn through a rounded clip. The pairs of old and new pixels go back to
 * the caller. The dialog keeps a slider and a spin box in step and stores the radius only on OK.
 */
#include "edit/roundcornerscontroller.h"

#include "items/movableimageitem.h"
#include "settings/jumpslider.h"

#include <QDialog>
#include <QGraphicsScene>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace {

const QString radiusKey = QStringLiteral("roundCorners/radius");

} // namespace

QImage RoundCornersController::roundCorners(const QImage &image, int radius)
{
    if (image.isNull())
        return {};
    const int w = image.width();
    const int h = image.height();
    // A radius of 50 on a 100 by 40 picture becomes 20. A picture one pixel wide gives 1 / 2 = 0,
    // which is raised to 1.
    int r = std::min(radius, std::min(w, h) / 2);
    if (r <= 0)
        r = 1;
    QImage result(w, h, QImage::Format_RGBA8888);
    // A new QImage holds uninitialised memory, and the clip leaves the corners unpainted, so they
    // must be cleared first.
    result.fill(Qt::transparent);
    QPainter painter(&result);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(0, 0, w, h), r, r, Qt::AbsoluteSize);
    painter.setClipPath(path, Qt::ReplaceClip);
    painter.drawImage(0, 0, image);
    painter.end();
    return result;
}

std::vector<MovableImageItem *> RoundCornersController::selectedPictures(QGraphicsScene *scene)
{
    std::vector<MovableImageItem *> pictures;
    if (!scene)
        return pictures;
    const QList<QGraphicsItem *> selected = scene->selectedItems();
    for (QGraphicsItem *candidate : selected) {
        // Only still pictures have pixels to round: animations, texts,
        // tables, shapes and strokes are left alone.
        auto *item = qgraphicsitem_cast<MovableImageItem *>(candidate);
        if (item && item->isStillPicture() && !item->isTextItem())
            pictures.push_back(item);
    }
    return pictures;
}

std::vector<RoundCornersController::Result> RoundCornersController::applyToSelection(QGraphicsScene *scene, int radius)
{
    return applyTo(selectedPictures(scene), radius);
}

std::vector<RoundCornersController::Result>
RoundCornersController::applyTo(const std::vector<MovableImageItem *> &pictures, int radius)
{
    std::vector<Result> results;
    if (radius <= 0)
        return results;
    for (MovableImageItem *item : pictures) {
        // Has to come before displayImage is read, or the copy would be made without the full
        // detail.
        if (item->tiers().cold)
            item->rehydrateNow();
        const QImage before = item->tiers().displayImage;
        // Pictures without an image are left out, so the results can be fewer than the pictures:
        // match them by item, not by index.
        if (before.isNull())
            continue;
        Result result;
        result.item = item;
        result.before = before;
        result.after = roundCorners(before, radius);
        result.beforeSource = PixelEdit::keptSourceOf(item, PixelEdit::StandIn::Keep);
        results.push_back(std::move(result));
    }
    return results;
}

int RoundCornersController::radius()
{
    return QSettings().value(radiusKey, defaultRadius).toInt();
}

void RoundCornersController::setRadius(int radius)
{
    // Stores 0 to 9999. A stored 0 is valid and makes applyTo() return nothing.
    QSettings().setValue(radiusKey, std::clamp(radius, 0, maxRadius));
}

bool RoundCornersController::openSettings(QWidget *parent, const std::function<void(int)> &preview)
{
    QDialog dialog(parent);
    dialog.setWindowTitle(QObject::tr("Round Corners — Radius"));
    dialog.setFixedWidth(320);
    auto *layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(QObject::tr("Corner radius (pixels):"), &dialog));

    const int r0 = radius();
    auto *row = new QHBoxLayout;
    auto *slider = new JumpSlider(Qt::Horizontal, &dialog);
    // A stored radius of 20 gives a slider up to 100, one of 500 a slider up to 500, so the stored
    // value can be shown.
    slider->setRange(0, std::max(100, std::min(r0, maxRadius)));
    auto *spin = new QSpinBox(&dialog);
    spin->setRange(0, maxRadius);
    row->addWidget(slider, 1);
    row->addWidget(spin);
    layout->addLayout(row);

    // The two set each other without looping, as valueChanged is not emitted when the value stays
    // the same.
    QObject::connect(slider, &QSlider::valueChanged, spin, &QSpinBox::setValue);
    QObject::connect(spin, &QSpinBox::valueChanged, slider, [slider](int value) {
        // A typed value beyond the slider's end widens it.
        if (value > slider->maximum())
            slider->setMaximum(std::min(value, maxRadius));
        // Comes after the widening: a slider capped at 100 would turn a typed 150 into 100 and
        // pull the spin box back with it.
        slider->setValue(value);
    });
    // Listening to the spin box is enough, since slider moves arrive there too. The reference to
    // preview holds because the dialog ends within this call.
    if (preview)
        QObject::connect(spin, &QSpinBox::valueChanged, &dialog, [&preview](int value) { preview(value); });
    slider->setValue(r0);
    spin->setValue(r0);
    // A stored 0 equals the widgets' starting value and emits no signal, so the first preview is
    // called directly.
    if (preview)
        preview(r0);

    auto *buttons = new QHBoxLayout;
    auto *ok = new QPushButton(QObject::tr("OK"), &dialog);
    auto *cancel = new QPushButton(QObject::tr("Cancel"), &dialog);
    ok->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    QObject::connect(ok, &QPushButton::clicked, &dialog, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);

    const bool accepted = dialog.exec() == QDialog::Accepted;
    // Runs after OK and Cancel alike, so the caller gets the 0 either way.
    if (preview)
        preview(0);
    if (accepted)
        setRadius(spin->value());
    return accepted;
}
