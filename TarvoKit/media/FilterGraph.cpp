#include "media/FilterGraph.h"

#include <QStringList>

namespace tarvo::FilterGraph {

QString lut(const QString& file, bool premap)
{
    QString chain = QStringLiteral("format=rgb48le,");
    if (premap) {
        const QString stretch = QStringLiteral("'clip((val*1023/65535-64)/876*65535,0,65535)'");
        chain += QStringLiteral("lutrgb=r=") + stretch + QStringLiteral(":g=") + stretch + QStringLiteral(":b=")
            + stretch + QLatin1Char(',');
    }
    return chain + QStringLiteral("lut3d=file=") + file + QStringLiteral(":interp=tetrahedral");
}

QString thumbnail(const std::optional<QString>& lutFile, bool premap)
{
    QStringList filters{QStringLiteral("scale=-2:180:flags=bicubic")};
    if (lutFile) filters << lut(*lutFile, premap);
    filters << QStringLiteral("scale=out_color_matrix=bt601:out_range=pc") << QStringLiteral("format=yuvj420p");
    return filters.join(QLatin1Char(','));
}

} // namespace tarvo::FilterGraph
