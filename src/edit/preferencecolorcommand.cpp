/*
 * Switches one preference colour on the board between an old and a new value. The enumerator picks
 * the step's text as well as the board setter and the settings key. Undo and redo share one apply
 * and differ only in the colour they pass and in whether the recorded groups get their own colours
 * back. Nothing is applied on construction, so the first redo must do its work.
 */
#include "edit/preferencecolorcommand.h"

#include "edit/boardhost.h"
#include "items/groupitem.h"
#include "text/textpreferences.h"

#include <QCoreApplication>
#include <QSettings>

namespace {

// Takes a plain int, so a value outside the enumerators ends in an empty text; apply changes no
// colour for such a value.
QString stepText(int which)
{
    switch (which) {
    case PreferenceColorCommand::CanvasColor:
        return QCoreApplication::translate("QObject", "Canvas Color");
    case PreferenceColorCommand::GradientColor1:
        return QCoreApplication::translate("QObject", "Gradient Color 1");
    case PreferenceColorCommand::GradientColor2:
        return QCoreApplication::translate("QObject", "Gradient Color 2");
    case PreferenceColorCommand::GroupColor:
        return QCoreApplication::translate("QObject", "Group Background Color");
    case PreferenceColorCommand::TextBgColor:
        return QCoreApplication::translate("QObject", "Text Background Color");
    case PreferenceColorCommand::GridDotColor:
        return QCoreApplication::translate("QObject", "Grid Dot Color");
    default:
        return QString();
    }
}

} // namespace

PreferenceColorCommand::PreferenceColorCommand(BoardHost *board, Which which, const QColor &oldColor,
                                               const QColor &newColor, std::vector<GroupEntry> groups,
                                               QUndoCommand *parent)
    : QUndoCommand(stepText(which), parent)
    , board(board)
    , which(which)
    , oldColor(oldColor)
    , newColor(newColor)
    , groups(std::move(groups))
{}

PreferenceColorCommand::~PreferenceColorCommand() = default;

void PreferenceColorCommand::undo()
{
    apply(oldColor, true);
}

void PreferenceColorCommand::redo()
{
    apply(newColor, false);
}

void PreferenceColorCommand::apply(const QColor &color, bool restoreGroups)
{
    QSettings settings;
    switch (which) {
    case CanvasColor:
        board->setCanvasColor(color);
        settings.setValue(QStringLiteral("canvas/bgColor"), color);
        break;
    case GradientColor1:
        board->setGradientColor1(color);
        settings.setValue(QStringLiteral("canvas/gradientColor1"), color);
        break;
    case GradientColor2:
        board->setGradientColor2(color);
        settings.setValue(QStringLiteral("canvas/gradientColor2"), color);
        break;
    case GroupColor:
        board->setGroupColor(color);
        // Has to follow setGroupColor, so that the recorded colours win over whatever that call
        // does to the groups.
        if (restoreGroups) {
            for (const GroupEntry &entry : groups) {
                // The QPointer is null once its group has been deleted; such an entry is skipped.
                if (entry.group)
                    entry.group->setBgColor(entry.color);
            }
        }
        settings.setValue(QStringLiteral("group/bgColor"), color);
        break;
    // Here the preferences object saves the key itself; when the board has none, neither colour
    // nor key changes.
    case TextBgColor:
        // Only this key: the other text values may still be under preview in
        // a dialog that can yet be cancelled.
        if (TextPreferences *prefs = board->textPreferences()) {
            prefs->setBgColor(color);
            prefs->saveBgColor();
        }
        break;
    // An invalid colour removes the key instead of being stored: if the old colour was invalid,
    // undo takes away the key that redo wrote.
    case GridDotColor:
        board->setGridDotColor(color);
        if (color.isValid())
            settings.setValue(QStringLiteral("grid/dotColor"), color);
        else
            settings.remove(QStringLiteral("grid/dotColor"));
        break;
    default:
        break;
    }
    board->renderNow();
}
