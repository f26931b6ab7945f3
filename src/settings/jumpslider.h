// A slider whose left click jumps straight to the clicked value instead of
// paging towards it, for the small numeric dialogs and bars.
#pragma once

#include <QProxyStyle>
#include <QSlider>

class JumpProxyStyle final : public QProxyStyle
{
    Q_OBJECT

public:
    using QProxyStyle::QProxyStyle;

    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
                  QStyleHintReturn *returnData = nullptr) const override;
};

class JumpSlider : public QSlider
{
    Q_OBJECT

public:
    explicit JumpSlider(QWidget *parent = nullptr);
    explicit JumpSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

private:
    void installJumpStyle();
};
