#include "copy/CaseNames.h"

#include <QHash>

namespace tarvo::CaseNames {

std::optional<std::pair<QString, QString>> firstPair(const QList<SourceFile>& files, const QStringList& dirs, CaseFold fold)
{
    if (fold == CaseFold::none) return std::nullopt;
    QHash<QString, QString> seen; // the name as the disk compares it → the name as the card holds it
    std::optional<std::pair<QString, QString>> found;
    const auto meets = [&](const QString& name) {
        const QString folded = CaseFolds::key(name, fold);
        const auto it = seen.constFind(folded);
        if (it == seen.cend()) {
            seen.insert(folded, name);
            return false;
        }
        if (*it == name) return false;
        found = std::make_pair(*it, name);
        return true;
    };
    // Each folder on a path's way before the path itself.
    const auto walks = [&](const QString& path) {
        for (qsizetype slash = path.indexOf(QLatin1Char('/')); slash > 0;
             slash = path.indexOf(QLatin1Char('/'), slash + 1))
            if (meets(path.left(slash))) return true;
        return meets(path);
    };
    for (const SourceFile& f : files)
        if (walks(f.relPath)) return found;
    for (const QString& d : dirs)
        if (walks(d)) return found;
    return std::nullopt;
}

} // namespace tarvo::CaseNames
