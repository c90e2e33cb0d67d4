#include "platform/SystemLog.h"

#include <cstdio>
#include <mutex>
#include <syslog.h>

namespace tarvo {

void systemLog(const QString& line)
{
    const QByteArray bytes = line.toUtf8();
    // The line is data, never a format.
    ::syslog(LOG_NOTICE, "%s", bytes.constData());
    static std::mutex stderrLock; // keeps lines of different threads whole
    std::lock_guard<std::mutex> guard(stderrLock);
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

} // namespace tarvo
