// The small floating bar at the top centre of the board that sets the
// selection filter: one button for all kinds and one per kind. It reports
// every click with the new mask; the canvas applies it.
#pragma once

#include "edit/selectionfilter.h"

#include <QWidget>

class QGraphicsView;
class QToolButton;

class SelectionFilterBar final : public QWidget
{
    Q_OBJECT

public:
    SelectionFilterBar(QGraphicsView *canvas, QWidget *parent);

    SelectionTypes mask() const { return types; }
    // Centred over the canvas's viewport (never left of it), 12 px from its top.
    void updatePosition();
    void syncButtonStyles();

signals:
    // After every click, also when the mask stayed the same.
    void filterChanged(SelectionTypes mask);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void allClicked();
    void kindClicked(SelectionType kind);

    QGraphicsView *canvas = nullptr;
    QToolButton *allButton = nullptr;
    QToolButton *imagesButton = nullptr;
    QToolButton *textButton = nullptr;
    QToolButton *strokesButton = nullptr;
    SelectionTypes types = SelectionTypes::fromInt(SelectionFilter::AllTypes);
};
