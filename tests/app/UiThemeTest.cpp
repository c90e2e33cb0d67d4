// The palette, the choice of palette by appearance, and the push buttons' colours.
#include "items/Palette.h"
#include "items/Theme.h"

#include <QVariant>
#include <gtest/gtest.h>

using tarvoapp::Palette;
using tarvoapp::Theme;

namespace {
// One line of the design table: a field name and its colour in each scheme, written in the form
// that parse() reads.
struct Row {
    const char* name;
    const char* dark;
    const char* light;
};
// The included text becomes the initialiser itself, so its lines must be valid Row entries. The
// compiler takes the array's length from them, which gives the size check below its meaning.
const Row designTable[] = {
#include "UiPaletteTable.inc"
};

QColor parse(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char('@'));
    QColor c(parts[0]);
    if (parts.size() == 2) c.setAlphaF(parts[1].toFloat());
    return c;
}

// Red, green and blue must match exactly, while alpha has a tolerance for rounding to 8 bits. An
// opacity of 0.5 stored as 128/255 is 0.502 and passes; the next step, 129/255, is 0.506 and
// fails.
bool sameColour(const QColor& a, const QColor& b)
{
    return a.red() == b.red() && a.green() == b.green() && a.blue() == b.blue()
           && std::abs(a.alphaF() - b.alphaF()) < 0.003;
}
} // namespace

// Ties the table, the list of field names, the lookup by name and the QML properties together.
// Adding, removing or moving a field means changing the table and the three counts here.
TEST(UiPalette, HasTheSixtyNineFieldsInOrderWithTheirColours)
{
    // Both sizes are asserted before the loop because it indexes the table and the name list up to
    // 68.
    ASSERT_EQ(std::size(designTable), 69u);
    ASSERT_EQ(Palette::fieldNames().size(), 69);
    for (int i = 0; i < 69; ++i) {
        const Row& r = designTable[i];
        SCOPED_TRACE(r.name);
        EXPECT_EQ(Palette::fieldNames()[i], QString::fromLatin1(r.name));
        EXPECT_TRUE(sameColour(Palette::dark().color(QString::fromLatin1(r.name)), parse(QString::fromLatin1(r.dark))))
            << Palette::dark().color(QString::fromLatin1(r.name)).name(QColor::HexArgb).toStdString();
        EXPECT_TRUE(sameColour(Palette::light().color(QString::fromLatin1(r.name)), parse(QString::fromLatin1(r.light))));
        // The property QML reads gives the same colour.
        EXPECT_EQ(Palette::dark().property(r.name).value<QColor>(), Palette::dark().color(QString::fromLatin1(r.name)));
        // property() gives an invalid QVariant for an unknown name, and that turns into an invalid
        // colour. A field that QML cannot read therefore fails here.
        EXPECT_EQ(Palette::light().property(r.name).value<QColor>(), Palette::light().color(QString::fromLatin1(r.name)));
    }
}

// Works in both directions: the two named fields must let something through, and the others must
// be fully opaque in both schemes.
TEST(UiPalette, OnlyShadeAndFrameLineAreTranslucent)
{
    for (const Palette* p : {&Palette::dark(), &Palette::light()})
        for (const QString& name : Palette::fieldNames()) {
            const bool translucent = name == QLatin1String("shade") || name == QLatin1String("frameLine");
            EXPECT_EQ(p->color(name).alpha() < 255, translucent) << name.toStdString();
        }
}

// A misspelt name must give an invalid colour, which a caller can tell from a real one such as
// black.
TEST(UiPalette, UnknownFieldIsInvalid) { EXPECT_FALSE(Palette::dark().color(QStringLiteral("nope")).isValid()); }

// An empty preference leaves the choice to the desktop, while "light" and "dark" win over it. Each
// of the three is tried with both desktop states.
TEST(UiTheme, PreferredSchemeChoosesThePalette)
{
    struct Case {
        const char* colorScheme;
        bool systemDark;
        Palette::Scheme expected;
    } cases[] = {
        {"", true, Palette::Scheme::dark},       {"", false, Palette::Scheme::light},
        {"light", true, Palette::Scheme::light}, {"light", false, Palette::Scheme::light},
        {"dark", false, Palette::Scheme::dark},  {"dark", true, Palette::Scheme::dark},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Theme::schemeFor(QString::fromLatin1(c.colorScheme), c.systemDark), c.expected)
            << c.colorScheme << " " << c.systemDark;
}

// Walks one theme through five setter calls and compares palette addresses, so p() must return the
// shared palette itself and not a copy.
TEST(UiTheme, FollowsTheDesktopLiveOnlyWithoutAPreference)
{
    Theme theme;
    int changes = 0;
    QObject::connect(&theme, &Theme::changed, [&] { ++changes; });
    EXPECT_EQ(theme.p(), &Palette::dark());  // a new settings record says "dark"
    theme.setColorScheme(QString());
    EXPECT_EQ(theme.p(), &Palette::light());  // nobody said the desktop is dark
    theme.setSystemDark(true);
    EXPECT_EQ(theme.p(), &Palette::dark());
    EXPECT_TRUE(theme.dark());
    theme.setColorScheme(QStringLiteral("light"));
    EXPECT_EQ(theme.p(), &Palette::light());
    theme.setSystemDark(false);
    theme.setSystemDark(true);
    EXPECT_EQ(theme.p(), &Palette::light());
    // All five setter calls bring a new value, and each is counted. That includes the last two,
    // which flip the desktop flag while the explicit "light" keeps the palette as it is.
    EXPECT_EQ(changes, 5);
}

// Lists fill, text and border by kind and state, for both palettes. A disabled primary button
// falls back to the raised fill and dim text, while a disabled secondary one keeps its colours.
TEST(UiTheme, ButtonColoursByKind)
{
    const QColor clear(Qt::transparent);
    for (const Palette* pp : {&Palette::dark(), &Palette::light()}) {
        const Palette& p = *pp;
        // The table is built inside the loop because its expected colours are taken from the
        // current palette.
        struct Case {
            const char* kind;
            bool enabled, pressed;
            QColor fill, text, border;
        } cases[] = {
            {"primary", true, false, p.accent(), p.onAccent(), clear},
            {"primary", true, true, p.accentHover(), p.onAccent(), clear},
            {"primary", false, false, p.raised(), p.text3(), p.line()},
            {"primary", false, true, p.raised(), p.text3(), p.line()},
            {"secondary", true, false, p.raised(), p.text(), p.lineStrong()},
            {"secondary", true, true, p.hoverBg(), p.text(), p.lineStrong()},
            {"secondary", false, false, p.raised(), p.text(), p.lineStrong()},
            {"ghost", true, false, clear, p.textSoft(), clear},
            {"ghost", true, true, p.hoverBg(), p.textSoft(), clear},
            {"danger", true, false, clear, p.dangerText(), p.dangerBorder()},
            {"danger", true, true, p.dangerBg(), p.dangerText(), p.dangerBorder()},
            {"success", true, false, p.successFill(), p.onSuccess(), clear},
            {"successSoft", true, false, p.successBtnBg(), p.text(), p.successBtnBorder()},
            {"successSoft", true, true, p.successLine(), p.text(), p.successBtnBorder()},
            {"warnSoft", true, false, p.warnSoftBg(), p.warnSoftText(), p.warnSoftBorder()},
            {"warnSoft", true, true, p.warnSoftBg(), p.warnSoftText(), p.warnSoftBorder()},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.kind) + (c.enabled ? " enabled" : " disabled") + (c.pressed ? " pressed" : ""));
            const auto got = Theme::buttonColors(p, QString::fromLatin1(c.kind), c.enabled, c.pressed);
            EXPECT_EQ(got.fill, c.fill);
            EXPECT_EQ(got.text, c.text);
            // Borders with alpha 0 are all replaced by the same clear colour first. An invisible
            // border may carry any red, green and blue, and the difference must not count.
            EXPECT_EQ(got.border.alpha() == 0 ? clear : got.border, c.border.alpha() == 0 ? clear : c.border);
        }
        // A pressed success button keeps its fill colour but at 0.85 opacity, which no palette
        // field holds, so it stands outside the table. rgb() leaves alpha out, and alpha is then
        // checked with room for rounding: 217/255 is 0.851.
        const auto pressedSuccess = Theme::buttonColors(p, QStringLiteral("success"), true, true);
        EXPECT_EQ(pressedSuccess.fill.rgb(), p.successFill().rgb());
        EXPECT_NEAR(pressedSuccess.fill.alphaF(), 0.85, 0.003);
    }
}
