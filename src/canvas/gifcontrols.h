// The floating pill under the selected animations: step back, play/pause,
// step forward, the frame strips and frame extraction. It knows the items it
// is shown for, never the board: its buttons only emit requests, which the
// animation glue carries out.
#pragma once

#include <QIcon>
#include <QList>
#include <QWidget>

class AnimatedImageItem;
class QGraphicsItem;
class QToolButton;
class QTransform;

class GifControls final : public QWidget
{
    Q_OBJECT

public:
    explicit GifControls(QWidget *parent);

    void showForItems(const QList<AnimatedImageItem *> &items);
    void hideControls();
    const QList<AnimatedImageItem *> &items() const { return targets; }
    // An item leaves the board: the bar forgets it (and hides without items).
    void forgetItem(const QGraphicsItem *item);

    // Below the targets' bottom centre, inside a viewport of the given size.
    void updatePosition(const QTransform &sceneToViewport, const QSize &viewportSize);
    void setFilmstripActive(bool on);
    void syncPlayPauseIcon();

    // Feedback for the keys that do what the buttons do.
    void flashPrev();
    void flashPlayPause();
    void flashNext();

    QToolButton *prevButton() const { return prev; }
    QToolButton *playPauseButton() const { return playPause; }
    QToolButton *nextButton() const { return next; }
    QToolButton *filmstripButton() const { return filmstrip; }
    QToolButton *extractButton() const { return extract; }
    bool showsPauseIcon() const { return pauseShown; }

    static QString normalStyle();
    static QString flashStyle();
    static QString activeStyle();

signals:
    void stepRequested(int direction);
    void playPauseRequested();
    void filmstripRequested();
    void extractRequested();

protected:
    void paintEvent(QPaintEvent *event) override;
    // The wheel over the controls stops at them: it never zooms the board under them.
    void wheelEvent(QWheelEvent *event) override;

private:
    QToolButton *makeButton(const QIcon &icon);
    void flashButton(QToolButton *button);
    void disconnectTargets();

    QList<AnimatedImageItem *> targets;
    QToolButton *prev = nullptr;
    QToolButton *playPause = nullptr;
    QToolButton *next = nullptr;
    QToolButton *filmstrip = nullptr;
    QToolButton *extract = nullptr;
    QIcon playIcon;
    QIcon pauseIcon;
    bool pauseShown = false;
};
