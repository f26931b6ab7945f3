// The base of the floating pill-shaped bars over the board: one row of
// controls, kept as groups that may carry a small upper-case caption under
// them, thin dividers between chosen neighbours, and a place centred near the
// bottom of the board's viewport.
#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

class QHBoxLayout;
class QIcon;
class QLabel;
class QToolButton;

class CapsuleBar : public QWidget
{
    Q_OBJECT

public:
    static const char *const BTN_STYLE_NORMAL;
    static const char *const BTN_STYLE_CHECKED;
    static const char *const CAPTION_STYLE;
    static const char *const SPIN_STYLE;

    // viewport: the board widget the bar is placed over (its parent).
    CapsuleBar(QWidget *viewport, QWidget *parent);

    void setLabelsVisible(bool visible);
    bool labelsShown() const { return labelsVisible; }
    int radius() const { return capsuleRadius; }

    virtual void showBar();
    virtual void hideBar();
    virtual void updatePosition();

protected:
    struct Group
    {
        QList<QWidget *> widgets;
        QLabel *captionLabel = nullptr;
    };
    struct Divider
    {
        QWidget *left = nullptr;
        QWidget *right = nullptr;
    };

    QToolButton *makeButton(const QIcon &icon, bool checkable);
    void addGroup(const QList<QWidget *> &widgets, const QString &caption);
    void addDivider(QWidget *left, QWidget *right);
    void applyLabelMetrics();
    void relayoutCaptions();

    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // The wheel over the bar stops at it: it never zooms the board under it.
    void wheelEvent(QWheelEvent *event) override;

    QPointer<QWidget> canvas;
    QHBoxLayout *layout = nullptr;
    QList<Group> groups;
    QList<Divider> dividers;
    bool labelsVisible = true;
    int capsuleRadius = 29;
    int topMargin = 8;
};
