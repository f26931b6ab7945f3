// The undo step of one colour of the preferences: canvas, gradient, group,
// text background or grid dots. Applied by its push; each apply also writes the
// colour's own settings key (and no other).
#pragma once

#include <QColor>
#include <QPointer>
#include <QUndoCommand>

#include <vector>

class BoardHost;
class GroupItem;

class PreferenceColorCommand final : public QUndoCommand
{
public:
    enum Which : int {
        CanvasColor = 0,
        GradientColor1 = 1,
        GradientColor2 = 2,
        GroupColor = 3,
        TextBgColor = 4,
        GridDotColor = 5,
    };

    // A group's own colour before a change of the default group colour.
    struct GroupEntry
    {
        QPointer<GroupItem> group;
        QColor color;
    };

    PreferenceColorCommand(BoardHost *board, Which which, const QColor &oldColor, const QColor &newColor,
                           std::vector<GroupEntry> groups, QUndoCommand *parent = nullptr);
    ~PreferenceColorCommand() override;

    void undo() override;
    void redo() override;
    // Sets the colour and writes its key; with `restoreGroups` the recorded
    // groups get their own colours back afterwards.
    void apply(const QColor &color, bool restoreGroups);

private:
    BoardHost *board;
    Which which;
    QColor oldColor;
    QColor newColor;
    std::vector<GroupEntry> groups;
};
