#include "copy/OwnCopies.h"

#include <sys/stat.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvo::OwnCopies {

bool Found::shared() const
{
    for (const int s : sameAs)
        if (s >= 0) return true;
    return false;
}

namespace {

// Closes what `held` holds on its disk: a close is a call on the disk (its flush may hang as any
// call does), made through the disk's handle; where the door does not take it, by a thread of its
// own.
template <class T>
void closeOn(const DiskHandle& disk, std::shared_ptr<T> held)
{
    if (!held) return;
    auto box = std::make_shared<std::shared_ptr<T>>(std::move(held));
    try {
        disk.ask([box] { box->reset(); });
    } catch (...) {
    }
    if (*box) std::thread([box] { box->reset(); }).detach();
}

// One copy, opened through the card folder held (never by its path, which may lead elsewhere by
// now), with its identity and the one that lasts for its life.
struct OpenCopy {
    UniqueFd fd;
    std::optional<FileCalls::FileId> id;
    std::optional<FileCalls::FileId> lasting;
};

std::shared_ptr<OpenCopy> openCopy(const CardFolder& folder, const QString& relative)
{
    auto out = std::make_shared<OpenCopy>();
    if (folder.fd() < 0) return out;
    const FileCalls::CopyFd c = FileCalls::openCopyAt(folder.fd(), relative, false);
    out->fd = UniqueFd(c.file.fd);
    if (out->fd && c.refusal == FileCalls::CopyRefusal::none) {
        out->id = c.id;
        out->lasting = FileCalls::lastingId(out->fd.get());
    }
    return out;
}

} // namespace

Found of(const QList<std::optional<CardFolder>>& folders, const QList<DiskHandle>& disks, const QString& relative)
{
    if (disks.size() != folders.size()) throw std::logic_error("copies asked of folders without their disks");
    Found out;
    // Every copy stays open until all are compared: only then can equal numbers not come from a
    // file that was closed, forgotten and its number given to another.
    std::vector<std::shared_ptr<OpenCopy>> open;
    for (qsizetype d = 0; d < folders.size(); ++d) {
        const std::optional<CardFolder>& folder = folders[d];
        std::shared_ptr<OpenCopy> copy = std::make_shared<OpenCopy>();
        if (folder) {
            const CardFolder held = *folder;
            try {
                copy = disks[d].read<std::shared_ptr<OpenCopy>>([held, relative] { return openCopy(held, relative); });
            } catch (const DiskUnanswered&) {
            }
        }
        out.lasting.append(copy->lasting);
        int same = -1;
        for (size_t e = 0; copy->id && e < open.size() && same < 0; ++e)
            if (open[e]->id == copy->id) same = int(e);
        out.sameAs.append(same);
        open.push_back(std::move(copy));
    }
    for (qsizetype d = 0; d < folders.size(); ++d)
        if (folders[d]) closeOn(disks[d], std::move(open[size_t(d)]));
    return out;
}

namespace {

// One folder's copies of a stretch of files, opened through the folder held and kept open until
// every folder's are compared.
struct Opened {
    std::vector<UniqueFd> open;
    std::vector<std::optional<FileCalls::FileId>> ids;
};

Opened openCopies(const CardFolder& folder, const QStringList& relatives)
{
    Opened out;
    for (const QString& relative : relatives) {
        FileCalls::CopyFd c;
        if (folder.fd() >= 0) c = FileCalls::openCopyAt(folder.fd(), relative, false);
        UniqueFd fd(c.file.fd);
        out.ids.push_back(fd && c.refusal == FileCalls::CopyRefusal::none ? std::optional(c.id) : std::nullopt);
        out.open.push_back(std::move(fd));
    }
    return out;
}

} // namespace

QStringList sharedFiles(const QList<std::optional<CardFolder>>& folders, const QList<DiskHandle>& disks,
                        const QStringList& relatives)
{
    if (disks.size() != folders.size()) throw std::logic_error("copies asked of folders without their disks");
    QStringList out(folders.size());
    QList<std::optional<CardFolder>> asked = folders;
    constexpr qsizetype stretch = 256;
    for (qsizetype first = 0; first < relatives.size(); first += stretch) {
        const QStringList some = relatives.mid(first, stretch);
        std::vector<std::shared_ptr<Opened>> opened(size_t(asked.size()));
        for (qsizetype d = 0; d < asked.size(); ++d) {
            if (!asked[d]) continue;
            const CardFolder folder = *asked[d];
            try {
                opened[size_t(d)] = disks[d].read<std::shared_ptr<Opened>>(
                    [folder, some] { return std::make_shared<Opened>(openCopies(folder, some)); });
            } catch (const DiskUnanswered&) {
                asked[d].reset();
            }
        }
        for (qsizetype i = 0; i < some.size(); ++i) {
            for (size_t d = 0; d < opened.size(); ++d) {
                const auto& mine = opened[d];
                if (!mine || !mine->ids[size_t(i)] || !out[qsizetype(d)].isEmpty()) continue;
                for (size_t e = 0; e < d; ++e)
                    if (opened[e] && opened[e]->ids[size_t(i)] == mine->ids[size_t(i)]) {
                        out[qsizetype(d)] = some[i];
                        break;
                    }
            }
        }
        for (qsizetype d = 0; d < asked.size(); ++d)
            if (asked[d]) closeOn(disks[d], std::move(opened[size_t(d)]));
    }
    return out;
}

} // namespace tarvo::OwnCopies
