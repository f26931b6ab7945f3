// The widgets that float over the board: the debug HUD with its frame rate,
// the selection counts, the tool hint, the lock badge and the loading pill,
// and the hover cursor that tools show over all of them.
// They show the canvas's state and never change it. The counts and the loading
// pill are the shell's widgets, handed over through their display interfaces;
// a canvas without them shows neither.
#pragma once

#include "imaging/memoryledger.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class CountsDisplay;
class ImageCanvas;
class LoadProgressDisplay;
class QCursor;
class QLabel;

class ViewChrome final : public QObject
{
    Q_OBJECT

public:
    // Makes the debug HUD; the labels come with createLabels(), so that they
    // stack above what the canvas adds in between.
    explicit ViewChrome(ImageCanvas &canvas);
    void createLabels();

    // Debug HUD: frame rate, items, zoom, GPU, atlas, undo memory.
    void setHudVisible(bool visible);
    bool isHudVisible() const;
    void frameSubmitted();
    void refreshHudText();
    QLabel *hudLabel() const { return hud; }
    // The memory account of the canvas's board, its undo history and its
    // GPU view, as the debug HUD shows it.
    static MemoryLedger::Snapshot memorySnapshot(const ImageCanvas &canvas);

    // The item counts the shell hands over; placed at once. Not owned.
    void setInfoHud(CountsDisplay *display);
    CountsDisplay *infoHud() const;
    void setInfoHudVisible(bool visible);
    bool isInfoHudVisible() const;
    void updateInfoHud();

    void showToolHint(const QString &text, int ms);
    void hideToolHint();
    void repositionToolHint();
    // A bar the tool hint never sits under (the text format bar, which goes
    // to the top of the board over a text that reaches it): while the bar
    // covers the hint's place, the hint moves just below it. Not owned.
    void keepToolHintClearOf(QWidget *bar);
    static constexpr int toolHintTop = 20;
    static constexpr int toolHintGap = 8;
    QLabel *toolHintLabel() const { return toolHint; }

    // Shown while the canvas is locked and the preference allows it.
    void updateLockBadge(bool locked, bool enabled);
    QLabel *lockBadgeLabel() const { return lockBadge; }

    // The load progress the shell hands over; its cancel cancels the canvas's
    // load. Not owned.
    void setLoadingPill(LoadProgressDisplay *display);
    LoadProgressDisplay *loadingPill() const;
    // The progressive load's counts on the pill.
    void startLoading(int total);
    void setLoadingProgress(int done, int total);
    void finishLoading();
    // After the canvas was resized.
    void reposition(bool locked, bool lockBadgeEnabled);

    // An override cursor shown over every widget stacked on the canvas for
    // the rest of this pointer move; a move in which no tool sets it again
    // ends it.
    void setHoverCursor(const QCursor &cursor);
    void clearHoverCursor();
    void beginPointerMove() { hoverCursorSetThisMove = false; }
    void endPointerMove();

    // Bars that sit at the top centre of the board (the selection filter bar,
    // the group mode bar). Each places itself at the top; while more than one
    // shows, the one shown later goes below the one shown before, so they
    // never cover each other. Not owned.
    void stackTopBars(const QList<QWidget *> &bars);
    void placeTopBars();
    static constexpr int topBarMargin = 12;
    static constexpr int topBarGap = 6;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ImageCanvas &canvas;
    QLabel *hud = nullptr;
    QElapsedTimer hudClock;
    int hudFrameCount = 0;
    double hudFps = 0.0;
    CountsDisplay *counts = nullptr;
    QPointer<QWidget> countsWidget;
    QLabel *toolHint = nullptr;
    QTimer toolHintTimer;
    QLabel *lockBadge = nullptr;
    LoadProgressDisplay *pill = nullptr;
    QPointer<QWidget> pillWidget;
    bool hoverCursorSet = false;
    bool hoverCursorSetThisMove = false;
    // In the order they were last shown.
    QList<QPointer<QWidget>> topBars;
    bool placingTopBars = false;
    // Bars the tool hint keeps clear of, and the board width it was last
    // fitted to.
    QList<QPointer<QWidget>> hintClearOf;
    int fittedToWidth = -1;

    void fitToolHint();
};
