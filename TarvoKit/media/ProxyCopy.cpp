#include "media/ProxyCopy.h"

#include "foundation/IO.h"
#include "platform/FileCalls.h"

#include <cerrno>

namespace tarvo::ProxyCopy {

void renameNoReplace(const QString& source, const QString& target)
{
    // The exclusive rename, with the exists-test fallback where the file system lacks one.
    const int err = FileCalls::renameNoReplace(source, target);
    if (err == 0) return;
    if (err == EEXIST) throw Taken();
    throw IOError(QStringLiteral("rename"), target, err);
}

} // namespace tarvo::ProxyCopy
