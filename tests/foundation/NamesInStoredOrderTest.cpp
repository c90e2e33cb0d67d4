// A name drawn in a human-read text reads in the order it is stored: each direction control in it
// is closed (or opened) by its counterpart right beside it, so that it acts on nothing, and every
// character of the name stays.

#include "foundation/Texts.h"

#include <gtest/gtest.h>

using namespace tarvo;

namespace {

QString u(std::u16string_view s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

} // namespace

TEST(NamesInStoredOrder, EveryDirectionControlActsOnNothing)
{
    struct Case {
        const char* name;
        QString stored;
        QString drawn;
    };
    const Case cases[] = {
        {"plain letters", u(u"A001C001.MOV"), u(u"A001C001.MOV")},
        {"right-to-left letters read right to left as ever", u(u"DCIM/שלום.MOV"), u(u"DCIM/שלום.MOV")},
        {"a right-to-left override", u(u"A001\u202Evom.exe"), u(u"A001\u202E\u202Cvom.exe")},
        {"a left-to-right override", u(u"A\u202DB"), u(u"A\u202D\u202CB")},
        {"a right-to-left embedding", u(u"A\u202BB"), u(u"A\u202B\u202CB")},
        {"a left-to-right embedding", u(u"A\u202AB"), u(u"A\u202A\u202CB")},
        {"a right-to-left isolate", u(u"A\u2067B"), u(u"A\u2067\u2069B")},
        {"a left-to-right isolate", u(u"A\u2066B"), u(u"A\u2066\u2069B")},
        {"a first strong isolate", u(u"A\u2068B"), u(u"A\u2068\u2069B")},
        // A lone closing control would close what the text around the name opened.
        {"a lone pop of an isolate", u(u"A\u2069\u202EB"), u(u"A\u2066\u2069\u202E\u202CB")},
        {"a lone pop of an embedding", u(u"A\u202CB"), u(u"A\u202A\u202CB")},
        {"two overrides in a row", u(u"\u202E\u202EAB"), u(u"\u202E\u202C\u202E\u202CAB")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts::inStoredOrder(c.stored), c.drawn);
        EXPECT_EQ(Texts::isolated(c.stored), QChar(0x2068) + c.drawn + QChar(0x2069));
    }
}

// A control character of a name is drawn as its picture (the C1 controls, which have none, as the
// replacement mark), so that two names that differ only by one print apart; tab, line feed and
// carriage return stay white space for a page's own text, and are pictures on a line that must
// stay one line.
TEST(NamesInStoredOrder, ControlCharactersAreDrawnAsTheirPictures)
{
    struct Case {
        const char* name;
        QString text;
        QString kept;
        QString drawn;
    };
    const QChar replacement(0xfffd);
    const Case cases[] = {
        {"plain letters", u(u"A001C001.MOV"), u(u"A001C001.MOV"), u(u"A001C001.MOV")},
        {"NUL", QString("a") + QChar(0) + "b", u(u"a\u2400b"), u(u"a\u2400b")},
        {"an escape sequence", QString(QChar(1)) + QChar(2) + QChar(0x1b) + "[31m", u(u"\u2401\u2402\u241b[31m"),
         u(u"\u2401\u2402\u241b[31m")},
        {"unit separator and DEL", QString(QChar(0x1f)) + QChar(0x7f), u(u"\u241f\u2421"), u(u"\u241f\u2421")},
        {"C1 controls, then a no-break space", QString(QChar(0x85)) + QChar(0x9b) + QChar(0xa0),
         QString(replacement) + replacement + QChar(0xa0), QString(replacement) + replacement + QChar(0xa0)},
        {"tab, line feed, carriage return", u(u"a\tb\nc\r"), u(u"a\tb\nc\r"), u(u"a\u2409b\u240ac\u240d")},
        {"letters of other scripts and emoji", u(u"101_東京_🎬/한국어_👍🏽"), u(u"101_東京_🎬/한국어_👍🏽"),
         u(u"101_東京_🎬/한국어_👍🏽")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Texts::withControlsDrawn(c.text), c.kept);
        EXPECT_EQ(Texts::withControlsDrawn(c.text, Texts::Breaks::drawn), c.drawn);
        // One picture for one control: a column of names keeps its width.
        EXPECT_EQ(Texts::withControlsDrawn(c.text, Texts::Breaks::drawn).size(), c.text.size());
    }
}
