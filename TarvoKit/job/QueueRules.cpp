#include "job/QueueRules.h"

#include "platform/FileCalls.h"
#include "platform/PathText.h"

namespace tarvo {

namespace QueueRules {

QString trimmed(const QString& path)
{
    return trimmingTrailingSlash(path);
}

std::optional<QString> ejectProblem(const std::optional<QString>& copied, const std::optional<QString>& current,
                                    bool cardInUse)
{
    if (!current) return QStringLiteral("card is not connected");
    if (!copied || copied->compare(*current, Qt::CaseInsensitive) != 0) return otherCardText;
    if (cardInUse) return inUseText;
    return std::nullopt;
}

QString reportPath(const QString& cardPath, const QString& cardName)
{
    return cardPath + QStringLiteral("/_REPORT/") + cardName + QStringLiteral("_report.html");
}

std::optional<QString> firstReport(const QStringList& cardPaths, const QString& cardName)
{
    for (const QString& p : cardPaths) {
        const QString r = reportPath(p, cardName);
        if (FileCalls::exists(r)) return r;
    }
    return std::nullopt;
}

} // namespace QueueRules

} // namespace tarvo
