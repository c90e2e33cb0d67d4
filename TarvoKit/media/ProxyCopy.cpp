#include "media/ProxyCopy.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/DoorStep.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace tarvo::ProxyCopy {

namespace {

constexpr size_t kChunk = 4 * 1024 * 1024;

// What the steps of one copy share. Each step runs on the disk it asks (the source's or the
// target's) and may be left there at its bound, so the steps own it together. No descriptor is
// closed by its destructor: a close is a call on its disk (a FUSE disk's flush), made through that
// disk as any other; one whose disk no longer answers is left open rather than waited on.
struct Copying {
    CardFolder from;
    CardFolder folder;
    int in = -1;
    int out = -1;
    int at = -1;
    std::unique_ptr<char[]> buffer{new char[kChunk]};
    int64_t got = 0;
    Copying(const CardFolder& from, const CardFolder& into) : from(from), folder(into) {}
};

} // namespace

QString partOf(const QString& target)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    return target.left(slash + 1) + QLatin1Char('.') + target.mid(slash + 1) + QStringLiteral(".part");
}

void copyFile(const DiskHandle& from, const CardFolder& sourceFolder, const QString& source, const DiskHandle& into,
              const CardFolder& folder, const QString& target, bool replace)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : target.left(slash);
    const QString part = partOf(target);
    const QString partPath = folder.pathOf(part);
    const QByteArray partName = FileCalls::encode(lastComponent(part));
    const QString sourcePath = sourceFolder.pathOf(source);
    const auto c = std::make_shared<Copying>(sourceFolder, folder);
    // The source is read on its own disk, the part file written on the card folder's: each call
    // goes to the disk it touches, so that a disk that stops answering holds only its own calls.
    // It is opened below the folder held on its disk: a link or another disk put in the way of its
    // path by now is not read.
    from.ask([c, source] { c->in = IO::openForReading(c->from, source).release(); });
    const auto closeSource = [&] {
        try {
            from.ask([c] { FileCalls::closeFile(c->in); });
        } catch (const std::exception&) {
            // Left open on a disk that no longer answers rather than waited on.
        }
    };
    const auto removePart = [&] {
        try {
            into.ask([c, partName] {
                if (c->out >= 0) FileCalls::closeFile(c->out);
                if (c->at >= 0) {
                    ::unlinkat(c->at, partName.constData(), 0);
                    FileCalls::closeFile(c->at);
                }
            });
        } catch (const std::exception&) {
            // Its disk does not answer: the part file is hidden, and the next try removes it.
        }
    };
    try {
        into.ask([c, parent, part, partName] {
            IO::mkdirs(c->folder, parent);
            c->at = c->folder.openBelow(parent).release();
            // A part file left by an earlier try, removed from this very folder.
            ::unlinkat(c->at, partName.constData(), 0);
            c->out = IO::openForWriting(c->folder, part, O_WRONLY | O_CREAT | O_EXCL).release();
        });
        for (int64_t offset = 0;;) {
            from.ask([c, sourcePath, offset] {
                c->got = FileCalls::readAll(c->in, c->buffer.get(), kChunk, offset);
                if (c->got < 0) throw IOError(QStringLiteral("read"), sourcePath, errno);
            });
            if (c->got == 0) break;
            into.ask([c, partPath, offset] {
                if (const int err = FileCalls::writeAll(c->out, c->buffer.get(), size_t(c->got), offset))
                    throw IOError(QStringLiteral("write"), partPath, err);
            });
            offset += c->got;
        }
    } catch (...) {
        closeSource();
        removePart();
        throw;
    }
    closeSource();
    try {
        into.ask([c, part, partPath, target, replace] {
            if (const int err = FileCalls::syncFile(c->out)) throw IOError(QStringLiteral("sync"), partPath, err);
            const int out = c->out;
            c->out = -1;
            if (FileCalls::closeFile(out) != 0) throw IOError(QStringLiteral("close"), partPath, errno);
            if (replace) IO::renameReplacing(c->folder, part, target);
            else IO::renameNoReplace(c->folder, part, target);
            // A rename that came back after its job gave the disk up is the step's last call there.
            if (DoorStep::stillAsked()) FileCalls::syncFolderAt(c->at);
            FileCalls::closeFile(c->at);
            c->at = -1;
        });
    } catch (...) {
        removePart();
        throw;
    }
}

std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const DiskHandle& from,
                                                                        const CardFolder& sourceFolder,
                                                                        const QString& source,
                                                                        const DiskHandle& extra, const QString& date,
                                                                        const QString& cardName,
                                                                        const QString& fileName, int maxAttempts)
{
    // The extra folder may be a disk of its own: it is asked through its handle, as the
    // destinations are.
    const QString extraFolder = extra.path();
    try {
        // The extra folder itself is the root the card's folder is opened from: a missing one (its
        // disk not plugged in) is said so, never made.
        extra.ask([extraFolder] { CardFolder::open(extraFolder, extraFolder); });
    } catch (const IOError& e) {
        if (e.code == ENOENT || e.code == ENOTDIR) return {std::nullopt, QStringLiteral("folder is not available")};
        return {std::nullopt, e.description()};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
    // The card's folder in the extra folder, opened from it as a card folder is from its
    // destination root: no link on the way is followed and no other mount entered, and the copy
    // goes through the folder held open.
    std::optional<CardFolder> card;
    try {
        const QString path = extraFolder + QLatin1Char('/') + date + QLatin1Char('/') + cardName;
        card = extra.read<CardFolder>([extraFolder, path] { return CardFolder::open(extraFolder, path, true); });
    } catch (const IOError& e) {
        return {std::nullopt, e.description()};
    } catch (const std::exception& e) {
        return {std::nullopt, QString::fromUtf8(e.what())};
    }
    QString folder;
    QString name = fileName;
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        folder = fileName.left(slash);
        name = fileName.mid(slash + 1);
    }
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString base = dot < 0 ? name : name.left(dot);
    auto candidate = [&](int n) {
        if (n == 1) return name;
        const QString numbered = base + QLatin1Char('_') + QString::number(n);
        return dot < 0 ? numbered : numbered + name.mid(dot);
    };
    const int attempts = std::max(1, maxAttempts);
    for (int n = 1; n <= attempts; ++n) {
        const QString relative = (folder.isEmpty() ? QString() : folder + QLatin1Char('/')) + candidate(n);
        const QString target = card->pathOf(relative);
        try {
            // Anything at the name, a link too, takes it; looked at through the folder held.
            if (extra.read<bool>([folder = *card, relative] { return IO::fileFacts(folder, relative).has_value(); }))
                continue;
            copyFile(from, sourceFolder, source, extra, *card, relative, false);
            return {target, std::nullopt};
        } catch (const FileExists&) {
            continue;
        } catch (const IOError& e) {
            return {std::nullopt, e.description()};
        } catch (const std::exception& e) {
            return {std::nullopt, QString::fromUtf8(e.what())};
        }
    }
    return {std::nullopt, QStringLiteral("no free name (") + candidate(1) + QStringLiteral(" \u2026 ")
                              + candidate(attempts) + QStringLiteral(")")};
}

} // namespace tarvo::ProxyCopy
