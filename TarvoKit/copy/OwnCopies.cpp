#include "copy/OwnCopies.h"

#include <sys/stat.h>

#include <vector>

namespace tarvo::OwnCopies {

bool Found::shared() const
{
    for (const int s : sameAs)
        if (s >= 0) return true;
    return false;
}

Found of(const QList<std::optional<CardFolder>>& folders, const QString& relative)
{
    Found out;
    // Every copy stays open until all are compared: only then can equal numbers not come from a
    // file that was closed, forgotten and its number given to another.
    std::vector<UniqueFd> open;
    std::vector<std::optional<FileCalls::FileId>> ids;
    for (const std::optional<CardFolder>& folder : folders) {
        // Through the card folder held, never by its path, which may lead elsewhere by now.
        FileCalls::CopyFd c;
        if (folder && folder->fd() >= 0) c = FileCalls::openCopyAt(folder->fd(), relative, false);
        UniqueFd fd(c.file.fd);
        std::optional<FileCalls::FileId> id;
        if (fd && c.refusal == FileCalls::CopyRefusal::none) id = c.id;
        out.lasting.append(fd && id ? FileCalls::lastingId(fd.get()) : std::nullopt);
        int same = -1;
        for (size_t e = 0; id && e < ids.size() && same < 0; ++e)
            if (ids[e] == id) same = int(e);
        out.sameAs.append(same);
        ids.push_back(id);
        open.push_back(std::move(fd));
    }
    return out;
}

QStringList sharedFiles(const QList<std::optional<CardFolder>>& folders, const QStringList& relatives)
{
    QStringList out(folders.size());
    for (const QString& relative : relatives) {
        const Found found = of(folders, relative);
        for (qsizetype d = 0; d < found.sameAs.size(); ++d)
            if (found.sameAs[d] >= 0 && out[d].isEmpty()) out[d] = relative;
    }
    return out;
}

} // namespace tarvo::OwnCopies
