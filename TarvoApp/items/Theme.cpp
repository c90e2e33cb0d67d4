/*
 * Reduces two inputs, the window's preference and the desktop's, to the one scheme that p() and
 * dark() answer from. Both setters store, choose and then emit changed(), which all the changeable
 * properties share. The button functions take the palette as an argument, so a QML binding that
 * passes Theme.p is evaluated again when the palette changes.
 */
#include "items/Theme.h"

#include "items/IconProvider.h"

namespace tarvoapp {

Theme::Theme(QObject* parent) : QObject(parent) { choose(); }

Palette::Scheme Theme::schemeFor(const QString& colorScheme, bool systemDark)
{
    if (colorScheme == QLatin1String("light")) return Palette::Scheme::light;
    if (colorScheme.isEmpty()) return systemDark ? Palette::Scheme::dark : Palette::Scheme::light;
    // Any other text ends here too, "Light" with a capital included.
    return Palette::Scheme::dark;
}

Palette* Theme::p() const
{
    // The palettes are immutable; QML only reads their constant properties.
    return const_cast<Palette*>(&Palette::of(scheme_));
}

void Theme::setColorScheme(const QString& colorScheme)
{
    if (colorScheme == colorScheme_) return;
    colorScheme_ = colorScheme;
    // Must come before changed(), as whoever receives the signal reads p() at once and would get
    // the old palette.
    choose();
    Q_EMIT changed();
}

void Theme::setSystemDark(bool dark)
{
    if (dark == systemDark_) return;
    // Stored even while a fixed preference hides it, so that it applies as soon as colorScheme
    // becomes empty.
    systemDark_ = dark;
    choose();
    Q_EMIT changed();
}

void Theme::choose() { scheme_ = schemeFor(colorScheme_, systemDark_); }

Theme::ButtonColors Theme::buttonColors(const Palette& p, const QString& kind, bool enabled, bool pressed)
{
    const QColor clear(Qt::transparent);
    if (kind == QLatin1String("primary")) {
        // Tested before pressed, so a disabled primary button shows no pressed look.
        if (!enabled) return {p.raised(), p.text3(), p.line()};
        return {pressed ? p.accentHover() : p.accent(), p.onAccent(), clear};
    }
    if (kind == QLatin1String("ghost")) return {pressed ? p.hoverBg() : clear, p.textSoft(), clear};
    if (kind == QLatin1String("danger")) return {pressed ? p.dangerBg() : clear, p.dangerText(), p.dangerBorder()};
    if (kind == QLatin1String("success")) {
        QColor fill = p.successFill();
        if (pressed) fill.setAlphaF(0.85f);
        return {fill, p.onSuccess(), clear};
    }
    if (kind == QLatin1String("successSoft"))
        return {pressed ? p.successLine() : p.successBtnBg(), p.text(), p.successBtnBorder()};
    if (kind == QLatin1String("warnSoft")) return {p.warnSoftBg(), p.warnSoftText(), p.warnSoftBorder()};
    // secondary, and any kind not known
    return {pressed ? p.hoverBg() : p.raised(), p.text(), p.lineStrong()};
}

QColor Theme::buttonFill(Palette* p, const QString& kind, bool enabled, bool pressed)
{
    // A binding may pass a null palette; the dark one then stands in.
    return buttonColors(p ? *p : Palette::dark(), kind, enabled, pressed).fill;
}

QColor Theme::buttonText(Palette* p, const QString& kind, bool enabled)
{
    // Text and border are the same pressed or not for each kind, so false serves here and in
    // buttonBorder().
    return buttonColors(p ? *p : Palette::dark(), kind, enabled, false).text;
}

QColor Theme::buttonBorder(Palette* p, const QString& kind, bool enabled)
{
    return buttonColors(p ? *p : Palette::dark(), kind, enabled, false).border;
}

QString Theme::icon(const QString& symbol, const QColor& color) const
{
    return IconProvider::url(symbol, color);
}

} // namespace tarvoapp
