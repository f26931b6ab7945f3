#include "settings/jumpslider.h"

int JumpProxyStyle::styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                              QStyleHintReturn *returnData) const
{
    if (hint == QStyle::SH_Slider_AbsoluteSetButtons)
        return Qt::LeftButton;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}

JumpSlider::JumpSlider(QWidget *parent)
    : QSlider(parent)
{
    installJumpStyle();
}

JumpSlider::JumpSlider(Qt::Orientation orientation, QWidget *parent)
    : QSlider(orientation, parent)
{
    installJumpStyle();
}

void JumpSlider::installJumpStyle()
{
    // A proxy over the application's style, owned by the slider so that it
    // goes with it.
    auto *style = new JumpProxyStyle();
    style->setParent(this);
    setStyle(style);
}
