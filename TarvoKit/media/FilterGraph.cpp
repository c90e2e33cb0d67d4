/*
 * Builds ffmpeg filter texts by joining strings. The thumbnail graph embeds the LUT chain, and
 * that chain embeds the escaped path, so a change to the LUT chain shows up in the thumbnails too.
 */
#include "media/FilterGraph.h"

#include <QStringList>

namespace tarvo::FilterGraph {

namespace {

QString backslashed(const QString& text, const QString& specials)
{
    QString out;
    out.reserve(text.size() * 2);
    for (const QChar c : text) {
        if (specials.contains(c)) out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

} // namespace

QString escapedPath(const QString& path)
{
    // The option pass has to come first, since the graph pass also escapes the backslashes it
    // added: "a:b" becomes "a\:b" and then "a\\:b".
    const QString option = backslashed(path, QStringLiteral("\\':="));
    return backslashed(option, QStringLiteral("\\'[],;"));
}

QString lut(const QString& file, bool premap)
{
    QString chain = QStringLiteral("format=rgb48le,");
    if (premap) {
        // Scaled to 10 bits, code 64 maps to 0 and 940 to 65535; the quotes keep the commas of
        // clip() from splitting the graph.
        const QString stretch = QStringLiteral("'clip((val*1023/65535-64)/876*65535,0,65535)'");
        chain += QStringLiteral("lutrgb=r=") + stretch + QStringLiteral(":g=") + stretch + QStringLiteral(":b=")
            + stretch + QLatin1Char(',');
    }
    return chain + QStringLiteral("lut3d=file=") + escapedPath(file) + QStringLiteral(":interp=tetrahedral");
}

QString thumbnail(const std::optional<QString>& lutFile, bool premap)
{
    QStringList filters{QStringLiteral("scale=-2:180:flags=bicubic")};
    if (lutFile) filters << lut(*lutFile, premap);
    filters << QStringLiteral("scale=out_color_matrix=bt601:out_range=pc") << QStringLiteral("format=yuvj420p");
    return filters.join(QLatin1Char(','));
}

} // namespace tarvo::FilterGraph
