#include "cards/HistoryText.h"

#include "cards/Volume.h"
#include "platform/FileCalls.h"

namespace tarvo::HistoryText {

QString diskName(const QString& path, const SystemRoots& roots)
{
    const QString t = trimmingTrailingSlash(path);
    QString last;
    if (t == QStringLiteral("/")) last = t;
    else last = t.mid(t.lastIndexOf('/') + 1);

    // A removable volume's folder names the volume even when it is not mounted now.
    const auto split = Mounts::splitUnderBase(t, roots);
    std::optional<QString> volume;
    if (split) volume = split->volumeName;

    const bool exists = !t.isEmpty() && FileCalls::exists(t);
    if (exists)
        if (auto name = VolumeFacts::volumeName(t, roots)) volume = name;

    bool isRoot = false;
    if (split && split->rest.split('/', Qt::SkipEmptyParts).isEmpty()) {
        isRoot = true;
    } else if (exists) {
        if (const auto m = VolumeFacts::mount(t, roots))
            isRoot = trimmingTrailingSlash(m->mountPoint) ==
                     trimmingTrailingSlash(VolumeFacts::realPath(t));
    }
    if (isRoot) return volume.value_or(last);

    if (volume && !last.isEmpty() && last != *volume) return last + " (" + *volume + ")";
    if (!last.isEmpty()) return last;
    if (volume) return *volume;
    return path;
}

} // namespace tarvo::HistoryText
