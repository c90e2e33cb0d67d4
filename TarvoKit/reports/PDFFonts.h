#pragma once
// The fonts the printer writes its own pages with (the list of a card of many files), taken from
// the fonts this computer has. The print style asks for faces that are not on Linux
// (-apple-system, Menlo) and for generic ones (sans-serif, monospace) that are not families a font
// can be made of; the printer's fonts for the names of other scripts (Noto's CJK, its colour emoji)
// may be missing too (a user may remove them, another distribution may lack them). A family that
// is not there must never become the face of the text: asked for first, the next family asked for
// would draw every letter it has, digits from the emoji font as colour pictures among them.

#include <QRawFont>
#include <QString>
#include <QStringList>

namespace tarvo {
namespace PDFFonts {

// The families of a text of the list, the face first: the face the computer gives for the generic
// family (sans-serif or monospace, as the web engine prints the page), then those of the printer's
// fonts for other scripts and emoji that the computer has. Worked out once per process; the first
// call says in the system log, once, each of the printer's fonts that is not on the computer.
// Needs the application (a QGuiApplication); any thread.
QStringList sans();
QStringList mono();

// What a font of a run of glyphs draws with.
enum class Drawing {
    // Outlines, written into the PDF as a font.
    outlines,
    // Pictures (colour emoji): the writer embeds no outline for them.
    pictures,
    // Nothing: no font of the computer has these letters, Qt stands in an empty box for each.
    none,
};
Drawing drawingOf(const QRawFont& font);

// Says in the system log, once per process, that no font of the computer draws some letters of
// `text` (they print as boxes, the text of the name is kept).
void noFontFor(const QString& text);

} // namespace PDFFonts
} // namespace tarvo
