/*
 * Keeps the look of texts in memory and mirrors it in QSettings. The constructor loads what is
 * stored, and a key that is absent leaves its member as it was. Most setters change only the
 * memory and emit changed(), so save(), or saveBgColor() for the background alone, has to follow
 * for a value to last. setTextColor() works the other way: it stores the colour at once and emits
 * nothing.
 */
#include "text/textpreferences.h"

#include <QSettings>

#include <algorithm>
#include <cmath>

namespace {

const QLatin1String kBgColor("text/bgColor");
const QLatin1String kTextColor("text/textColor");
const QLatin1String kCornerRadius("text/cornerRadius");
const QLatin1String kFontWeight("text/fontWeight");
const QLatin1String kTracking("text/tracking");
const QLatin1String kPadding("text/padding");

bool differs(double a, double b)
{
    // The tolerance is relative: 2.0 and 2.0 + 1e-13 give 0.1 against 2.0 and count as equal. Next
    // to zero the smaller side is 0, so any other value differs, while two zeros do not.
    return std::fabs(a - b) * 1e12 > std::min(std::fabs(a), std::fabs(b));
}

QString colorName(const QColor &color)
{
    // The form with alpha, as in #80ff0000; the plain name would drop the transparency.
    return color.name(QColor::HexArgb);
}

} // namespace

TextPreferences::TextPreferences(QObject *parent)
    : QObject(parent)
{
    // Loading writes the members directly, so it emits no changed().
    load();
}

void TextPreferences::setBgColor(const QColor &color)
{
    if (color == bgColor)
        return;
    bgColor = color;
    emit changed();
}

void TextPreferences::setCornerRadius(int radius)
{
    if (radius == cornerRadius)
        return;
    cornerRadius = radius;
    emit changed();
}

void TextPreferences::setFontWeight(int weight)
{
    if (weight == fontWeight)
        return;
    fontWeight = weight;
    emit changed();
}

void TextPreferences::setTracking(double percent)
{
    if (!differs(percent, tracking))
        return;
    tracking = percent;
    emit changed();
}

void TextPreferences::setPadding(int value)
{
    if (value == padding)
        return;
    padding = value;
    emit changed();
}

void TextPreferences::setTextColor(const QColor &color)
{
    if (color == textColor)
        return;
    textColor = color;
    QSettings().setValue(kTextColor, colorName(textColor));
}

void TextPreferences::save() const
{
    QSettings settings;
    settings.setValue(kBgColor, colorName(bgColor));
    settings.setValue(kTextColor, colorName(textColor));
    settings.setValue(kCornerRadius, cornerRadius);
    settings.setValue(kFontWeight, fontWeight);
    settings.setValue(kTracking, tracking);
    settings.setValue(kPadding, padding);
}

void TextPreferences::saveBgColor() const
{
    QSettings().setValue(kBgColor, colorName(bgColor));
}

void TextPreferences::load()
{
    const QSettings settings;
    if (settings.contains(kBgColor))
        bgColor = QColor(settings.value(kBgColor).toString());
    if (settings.contains(kTextColor))
        textColor = QColor(settings.value(kTextColor).toString());
    if (settings.contains(kCornerRadius))
        cornerRadius = settings.value(kCornerRadius).toInt();
    if (settings.contains(kFontWeight))
        fontWeight = settings.value(kFontWeight).toInt();
    if (settings.contains(kTracking))
        tracking = settings.value(kTracking).toDouble();
    if (settings.contains(kPadding))
        padding = settings.value(kPadding).toInt();
}
