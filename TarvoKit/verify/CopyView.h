#pragma once
// The copies of one clip's files on one destination, for the tools that read a clip by its path
// (ffprobe, ffmpeg, the RAW decoders, the sidecar readers). Each file is opened as the read-back
// opens it (FileCalls::openCopy: no link followed, a regular file on its folder's own disk, in the
// folder the copy was written into, that very file where its identity is known), and shown under
// its own name in a private folder whose entries lead to the open files (/proc/<pid>/fd/<n>): a
// tool handed that folder reads the copies that were written and nothing a name leads to now,
// while the names keep what the tools go by (extensions, sidecars beside the clip).

#include "verify/BlockReads.h"

#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo {

class CopyView {
public:
    // A clip with more files than this (a sequence of frames) is not held open: each of its
    // copies is checked the same way, and the tools read them by their names in the card folder
    // held open (/proc/<pid>/fd/<its descriptor>), never walked again from its path.
    static constexpr int mostHeldOpen = 256;

    // Opens every copy of `files` (the clip's own, in reading order) and of `extras` (files the
    // tools may read beside it, such as a sidecar; left out when they cannot be opened as
    // written) in a new folder below `below`. Throws IOError: Msg::copyNotAsWritten for a copy of
    // the clip that is not the one written, "open" for one that cannot be opened.
    CopyView(const QString& below, const QList<BlockReads::CopyPlace>& files,
             const QList<BlockReads::CopyPlace>& extras = {});
    ~CopyView();
    CopyView(const CopyView&) = delete;
    CopyView& operator=(const CopyView&) = delete;

    // The folder to hand the tools in place of the card folder's path.
    const QString& root() const { return root_; }
    // A tool's message about what it read here, with the private folder named as the card folder
    // on the disk it stands for: the user knows that one, the private folder is gone by then.
    QString inCardFolder(const QString& text) const;

private:
    void show(const BlockReads::CopyPlace& place, int fd);

    QString root_;
    QString made_; // the private folder, removed with the view; empty when none was made
    QString cardFolder_; // the card folder on the disk whose copies the private folder shows
    std::optional<CardFolder> held_; // the card folder the tools read a long clip in
    std::vector<UniqueFd> open_;
};

} // namespace tarvo
