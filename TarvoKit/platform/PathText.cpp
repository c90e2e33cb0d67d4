#include "platform/PathText.h"

namespace tarvo {

QString trimmingTrailingSlash(const QString& text)
{
    QString s = text;
    while (s.size() >= 2 && s.endsWith(QLatin1Char('/'))) s.chop(1);
    return s;
}

} // namespace tarvo
