#include "widgets/dialogstyle.h"

#include <QColor>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace DialogStyle {

QPixmap tintedIcon(const QString &path, const QColor &color)
{
    const QPixmap source(path);
    if (source.isNull())
        return {};
    QPixmap out(source.size());
    out.fill(Qt::transparent);
    QPainter painter(&out);
    painter.drawPixmap(0, 0, source);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(out.rect(), color);
    painter.end();
    return out;
}

QString primaryButton()
{
    return QStringLiteral("QPushButton { background-color: #3888EE; color: #ffffff; font-weight: bold; border: none; "
                          "border-radius: 6px; }"
                          "QPushButton:hover { background-color: #5499F2; }"
                          "QPushButton:pressed { background-color: #2C73CC; }");
}

QString secondaryButton()
{
    return QStringLiteral("QPushButton { background-color: #3a3a3a; color: #ffffff; font-weight: bold; border: 1px "
                          "solid #505050; border-radius: 6px; }"
                          "QPushButton:hover { background-color: #454545; border-color: #606060; }"
                          "QPushButton:pressed { background-color: #515151; border-color: #6a6a6a; }");
}

QString plainDarkButton()
{
    return QStringLiteral("QPushButton { background-color: #252525; color: #e0e0e0; border: 1px solid #3a3a3a; "
                          "border-radius: 6px; padding: 6px 16px; }"
                          "QPushButton:hover { background-color: #303030; }");
}

void styleMenu(QMenu *menu)
{
    if (!menu)
        return;
    // A menu not shown yet has no native window to tell: setting the flag
    // the usual way would re-apply the style sheet to the menu and its
    // children, which for the window's menus costs a noticeable part of the
    // program's start.
    if (menu->testAttribute(Qt::WA_WState_Created))
        menu->setWindowFlag(Qt::FramelessWindowHint, true);
    else
        menu->overrideWindowFlags(menu->windowFlags() | Qt::FramelessWindowHint);
    menu->setAttribute(Qt::WA_TranslucentBackground, true);
}

} // namespace DialogStyle
