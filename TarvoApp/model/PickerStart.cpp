#include "model/PickerStart.h"

#include <QFileInfo>

namespace tarvoapp::PickerStart {

bool prefersMedia(PickerKind kind) { return kind == PickerKind::source; }

QString folder(const std::optional<QString>& last, bool preferMedia, const QStringList& mediaBases, const QString& home,
               const std::function<bool(const QString&)>& isFolder,
               const std::function<bool(const QString&)>& holdsEntries)
{
    if (last && !last->isEmpty() && isFolder(*last)) return *last;
    if (preferMedia)
        for (const QString& base : mediaBases) {
            QString b = base;
            while (b.size() > 1 && b.endsWith(QLatin1Char('/'))) b.chop(1);
            if (!b.isEmpty() && holdsEntries(b)) return b;
        }
    return home;
}

QString rememberedFolder(const QString& picked, bool pickedFile)
{
    // Text only: the picker has just shown the path, there is nothing to ask the disk.
    return pickedFile ? QFileInfo(picked).absolutePath() : picked;
}

} // namespace tarvoapp::PickerStart
