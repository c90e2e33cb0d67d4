#include "foundation/SourceScan.h"

#include "platform/FileTimes.h"

#include <cmath>

namespace tarvo {

SourceFile SourceFile::fromModified(const QString& relPath, int64_t size, double t)
{
    int64_t sec = int64_t(std::floor(t));
    int64_t nsec = int64_t(std::llround((t - double(sec)) * 1e9));
    if (nsec >= 1000000000LL) {
        sec += 1;
        nsec -= 1000000000LL;
    }
    return SourceFile(relPath, size, sec, nsec);
}

SourceFile SourceFile::fromModified(const QString& relPath, int64_t size, const QDateTime& modified)
{
    return fromModified(relPath, size, double(modified.toMSecsSinceEpoch()) / 1000.0);
}

int64_t SourceFile::ticks() const
{
    return mtimeSec * FileTimes::perSecond + mtimeNsec / 100 + FileTimes::unixEpoch;
}

QDateTime SourceFile::modifiedUtc() const
{
    return QDateTime::fromMSecsSinceEpoch(mtimeSec * 1000 + mtimeNsec / 1000000, Qt::UTC);
}

int64_t SourceScan::totalBytes() const
{
    int64_t total = 0;
    for (const SourceFile& f : files) total += f.size;
    return total;
}

} // namespace tarvo
