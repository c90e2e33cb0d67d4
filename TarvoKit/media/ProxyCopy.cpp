#include "media/ProxyCopy.h"

#include "foundation/Errors.h"
#include "foundation/IO.h"
#include "foundation/RootDisks.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <QFileInfo>

#include <cerrno>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo::ProxyCopy {

namespace {

constexpr size_t kChunk = 4 * 1024 * 1024;

// The bytes of source into a new file at part, flushed to the disk.
void copyBytes(const QString& source, const QString& part)
{
    const int in = FileCalls::openForReading(source);
    if (in < 0) throw IOError(QStringLiteral("open"), source, errno);
    // In the proxy folder as it was checked, through the destination's folder held open.
    int out = -1;
    try {
        out = IO::openForWriting(part, O_WRONLY | O_CREAT | O_EXCL).release();
    } catch (const IOError& e) {
        FileCalls::closeFile(in);
        if (e.code == 0) throw;
        throw IOError(QStringLiteral("create"), part, e.code);
    }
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

void copyFile(const QString& source, const QString& target, bool replace)
{
    const QString folder = parentFolder(target);
    IO::mkdirs(folder);
    const QString part = folder + QStringLiteral("/.") + lastComponent(target) + QStringLiteral(".part");
    // A part file is removed only from the disk the backup started on (RootDisks::removeFile).
    RootDisks::removeFile(part);
    try {
        copyBytes(source, part);
        // The disk may have gone during the copy: the copy gets its name only on the disk the
        // backup started on.
        RootDisks::check(target, true);
        if (replace) {
            IO::renameReplacing(part, target);
        } else {
            IO::renameNoReplace(part, target);
        }
        FileCalls::syncParentFolder(target);
    } catch (...) {
        RootDisks::removeFile(part);
        throw;
    }
}

std::pair<std::optional<QString>, std::optional<QString>> toExtraFolder(const QString& source,
                                                                        const QString& extraFolder,
                                                                        const QString& date, const QString& cardName,
                                                                        const QString& fileName, int maxAttempts)
{
    if (!QFileInfo(extraFolder).isDir()) return {std::nullopt, QStringLiteral("folder is not available")};
    QString folder = extraFolder + QLatin1Char('/') + date + QLatin1Char('/') + cardName;
    QString name = fileName;
    const qsizetype slash = fileName.lastIndexOf(QLatin1Char('/'));
    if (slash >= 0) {
        folder += QLatin1Char('/') + fileName.left(slash);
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
        const QString target = folder + QLatin1Char('/') + candidate(n);
        if (FileCalls::existsNoFollow(target)) continue;
        try {
            copyFile(source, target, false);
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
