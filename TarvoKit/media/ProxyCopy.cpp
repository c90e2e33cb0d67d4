#include "media/ProxyCopy.h"

#include "foundation/CardFolder.h"
#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <QFileInfo>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <unistd.h>
#include <sys/stat.h>

namespace tarvo::ProxyCopy {

namespace {

constexpr size_t kChunk = 4 * 1024 * 1024;

// The bytes of the open source into the open part file, flushed to the disk; both closed.
void streamInto(int in, const QString& source, int out, const QString& part)
{
    std::unique_ptr<char[]> buffer(new char[kChunk]);
    int64_t offset = 0;
    auto fail = [&](const QString& op, const QString& path, int err) {
        FileCalls::closeFile(in);
        FileCalls::closeFile(out);
        throw IOError(op, path, err);
    };
    for (;;) {
        const int64_t got = FileCalls::readAll(in, buffer.get(), kChunk, offset);
        if (got < 0) fail(QStringLiteral("read"), source, errno);
        if (got == 0) break;
        if (const int err = FileCalls::writeAll(out, buffer.get(), size_t(got), offset)) fail(QStringLiteral("write"), part, err);
        offset += got;
    }
    if (const int err = FileCalls::syncFile(out)) fail(QStringLiteral("sync"), part, err);
    FileCalls::closeFile(in);
    if (FileCalls::closeFile(out) != 0) throw IOError(QStringLiteral("close"), part, errno);
}

} // namespace

QString partOf(const QString& target)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    return target.left(slash + 1) + QLatin1Char('.') + target.mid(slash + 1) + QStringLiteral(".part");
}

void copyFile(const CardFolder& folder, const QString& source, const QString& target, bool replace)
{
    const qsizetype slash = target.lastIndexOf(QLatin1Char('/'));
    const QString parent = slash < 0 ? QString() : target.left(slash);
    const QString part = partOf(target);
    IO::mkdirs(folder, parent);
    const UniqueFd at = folder.openBelow(parent);
    const QByteArray partName = FileCalls::encode(lastComponent(part));
    // A part file left by an earlier try, removed from this very folder.
    ::unlinkat(at.get(), partName.constData(), 0);
    const int in = FileCalls::openForReading(source);
    if (in < 0) throw IOError(QStringLiteral("open"), source, errno);
    int out = -1;
    try {
        out = IO::openForWriting(folder, part, O_WRONLY | O_CREAT | O_EXCL).release();
    } catch (...) {
        FileCalls::closeFile(in);
        throw;
    }
    try {
        streamInto(in, source, out, folder.pathOf(part));
        if (replace) IO::renameReplacing(folder, part, target);
        else IO::renameNoReplace(folder, part, target);
        FileCalls::syncFolderAt(at.get());
    } catch (...) {
        ::unlinkat(at.get(), partName.constData(), 0);
        throw;
    }
}

std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const QString& source,
                                                                        const QString& extraFolder,
                                                                        const QString& date, const QString& cardName,
                                                                        const QString& fileName, int maxAttempts)
{
    if (!QFileInfo(extraFolder).isDir()) return {std::nullopt, QStringLiteral("folder is not available")};
    // The card's folder in the extra folder, opened from it as a card folder is from its
    // destination root: no link on the way is followed and no other mount entered, and the copy
    // goes through the folder held open.
    std::optional<CardFolder> card;
    try {
        card = CardFolder::open(extraFolder, extraFolder + QLatin1Char('/') + date + QLatin1Char('/') + cardName, true);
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
        if (FileCalls::existsNoFollow(target)) continue;
        try {
            copyFile(*card, source, relative, false);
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
