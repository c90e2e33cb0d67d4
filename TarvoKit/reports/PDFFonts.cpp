#include "reports/PDFFonts.h"

#include "platform/SystemLog.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include <atomic>

namespace tarvo {
namespace PDFFonts {

namespace {

// The printer's fonts for the scripts people name folders in (install-deps brings them): Chinese,
// Japanese and Korean from Noto's CJK, colour emoji from Noto's (which keeps a skin-tone modifier
// with its emoji); the scripts none of these has (Thai, Devanagari, Arabic…) come from the
// computer's fallback for each script.
const QString kCjkSans = QStringLiteral("Noto Sans CJK JP");
const QString kCjkMono = QStringLiteral("Noto Sans Mono CJK JP");
const QString kEmoji = QStringLiteral("Noto Color Emoji");

// The face the computer gives for a generic family, by its real name.
QString faceOf(const QString& generic, QFont::StyleHint hint)
{
    QFont font(generic);
    font.setStyleHint(hint);
    return QFontInfo(font).family();
}

struct Families {
    QStringList sans;
    QStringList mono;
};

Families resolved()
{
    Families families;
    families.sans << faceOf(QStringLiteral("sans-serif"), QFont::SansSerif);
    families.mono << faceOf(QStringLiteral("monospace"), QFont::TypeWriter);
    QStringList missing;
    for (const QString& cjk : {kCjkSans, kCjkMono}) {
        if (!QFontDatabase::hasFamily(cjk)) missing << cjk;
    }
    if (QFontDatabase::hasFamily(kCjkSans)) families.sans << kCjkSans;
    if (QFontDatabase::hasFamily(kCjkMono)) families.mono << kCjkMono;
    if (QFontDatabase::hasFamily(kEmoji)) {
        families.sans << kEmoji;
        families.mono << kEmoji;
    } else {
        missing << kEmoji;
    }
    if (!missing.isEmpty())
        systemLog(QStringLiteral("PDF printer: ") + (missing.size() == 1 ? QStringLiteral("the font \"") : QStringLiteral("the fonts \""))
                  + missing.join(QStringLiteral("\", \"")) + (missing.size() == 1 ? QStringLiteral("\" is") : QStringLiteral("\" are"))
                  + QStringLiteral(" not on this computer: the card PDF's file list is printed with the fonts it has (")
                  + families.mono.join(QStringLiteral(", ")) + QStringLiteral(")"));
    return families;
}

const Families& families()
{
    static const Families once = resolved();
    return once;
}

} // namespace

QStringList sans()
{
    return families().sans;
}

QStringList mono()
{
    return families().mono;
}

Drawing drawingOf(const QRawFont& font)
{
    // A font of the computer is a font file, with its header; the box Qt stands in for letters no
    // font has is none (and has no family name to ask: asking it crashes).
    if (!font.isValid() || font.fontTable("head").isEmpty()) return Drawing::none;
    if (!font.fontTable("CBDT").isEmpty() || !font.fontTable("sbix").isEmpty() || !font.fontTable("COLR").isEmpty())
        return Drawing::pictures;
    return Drawing::outlines;
}

void noFontFor(const QString& text)
{
    static std::atomic<bool> said{false};
    if (said.exchange(true)) return;
    systemLog(QStringLiteral("PDF printer: no font on this computer draws some letters of \"") + text
              + QStringLiteral("\": they are printed as boxes, the name's text is kept in the PDF"));
}

} // namespace PDFFonts
} // namespace tarvo
