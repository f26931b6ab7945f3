// What the board adds to animated pictures for the selection: the floating
// controls while only animations are selected, playing, pausing, stepping and
// synchronising them, one frame strip per selected animation, and extracting
// their frames into pictures. The widgets hold item pointers; the glue drops
// them as soon as the scene registry says an item leaves the board.
#pragma once

#include <QList>
#include <QObject>

class AnimatedImageItem;
class FilmstripBar;
class GifControls;
class ImageCanvas;
class QGraphicsItem;

class AnimationGlue final : public QObject
{
    Q_OBJECT

public:
    explicit AnimationGlue(ImageCanvas &canvas);
    ~AnimationGlue() override;

    GifControls *controls() const { return gifControls; }

    QList<AnimatedImageItem *> selectedAnimations() const;
    // Not empty and animations only.
    bool canExtractGifFrames() const;
    // More than one animation selected.
    bool canSyncAnimations() const;

    // Playback is no edit: these work while the board is locked.
    void toggleSelectedAnimationsPlayback();
    void stepSelectedAnimations(int direction);
    // Refused while locked: one phase origin for all, playing when most play.
    void syncSelectedAnimations();
    void extractGifFrames();

    void toggleFilmstrip();
    void exitFilmstrip();
    bool isFilmstripActive() const;
    FilmstripBar *filmstripAt(int index);
    int filmstripCount() const { return int(filmstrips.size()); }
    void onFilmstripFrameClicked(FilmstripBar *strip, int index);

    void updateGifControls();
    // Places the controls and the strips below the animations again.
    void reposition();
    void updateFilmstripPosition();

    // Keys: Left and Right step while the controls show; Space toggles.
    bool stepByKey(int direction);
    void afterPlayPauseKey();

protected:
    // The bars stay inside a viewport that changes size.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void itemLeaving(const QGraphicsItem *item);

    ImageCanvas &canvas;
    GifControls *gifControls = nullptr;
    QList<FilmstripBar *> filmstrips;
};
