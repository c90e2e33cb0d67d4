#include "verify/CopyView.h"

#include "foundation/Errors.h"
#include "foundation/Messages.h"
#include "platform/FileCalls.h"

#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

namespace tarvo {

namespace {

// Opens one copy as the read-back does; throws what the read-back would fail it with.
UniqueFd openAsWritten(const BlockReads::CopyPlace& place)
{
    const FileCalls::CopyFd opened = BlockReads::openCopy(place, false);
    if (opened.refusal != FileCalls::CopyRefusal::none)
        throw IOError(Msg::copyNotAsWritten(place.path(), opened.refusal));
    if (opened.file.fd < 0) throw IOError(QStringLiteral("open"), place.path(), opened.error);
    return UniqueFd(opened.file.fd);
}

// The path of this process's open descriptor, which any other process of the user can open too
// (/proc/self/fd would be the tool's own descriptors).
QString procPathOf(int fd)
{
    return QStringLiteral("/proc/") + QString::number(::getpid()) + QStringLiteral("/fd/") + QString::number(fd);
}

bool staysBelow(const QString& relative)
{
    if (relative.isEmpty() || relative.startsWith(QLatin1Char('/'))) return false;
    for (const QString& part : relative.split(QLatin1Char('/')))
        if (part == QLatin1String("..") || part == QLatin1String(".")) return false;
    return true;
}

} // namespace

CopyView::CopyView(const QString& below, const QList<BlockReads::CopyPlace>& files,
                   const QList<BlockReads::CopyPlace>& extras)
{
    if (files.size() > mostHeldOpen) {
        // Checked one by one and let go: the tools read these by their names.
        for (const BlockReads::CopyPlace& place : files) openAsWritten(place);
        // The tools are handed the card folder held, not its path: the kernel leads
        // /proc/<pid>/fd/<n> to that very folder, whatever its path leads to by now.
        held_ = files.first().held;
        if (!held_ || held_->fd() < 0) throw IOError(QStringLiteral("open"), files.first().folder, EBADF);
        root_ = procPathOf(held_->fd());
        cardFolder_ = files.first().folder;
        return;
    }
    // A new folder of this process's own (mkdtemp: made afresh, never one that stood there).
    const QString base = below.isEmpty() ? QDir::tempPath() : below;
    QByteArray name = FileCalls::encode(base + QStringLiteral("/tarvo-copy-XXXXXX"));
    if (!::mkdtemp(name.data())) {
        const int err = errno;
        throw IOError(QStringLiteral("mkdir"), base, err);
    }
    made_ = QFile::decodeName(name);
    root_ = made_;
    cardFolder_ = files.isEmpty() ? QString() : files.first().folder;
    try {
        for (const BlockReads::CopyPlace& place : files) {
            UniqueFd fd = openAsWritten(place);
            show(place, fd.get());
            open_.push_back(std::move(fd));
        }
        for (const BlockReads::CopyPlace& place : extras) {
            try {
                UniqueFd fd = openAsWritten(place);
                show(place, fd.get());
                open_.push_back(std::move(fd));
            } catch (const std::exception&) {
                // A sidecar that is not as written is not read: the clip goes without it.
            }
        }
    } catch (...) {
        QDir(made_).removeRecursively();
        throw;
    }
}

CopyView::~CopyView()
{
    if (!made_.isEmpty()) QDir(made_).removeRecursively();
}

QString CopyView::inCardFolder(const QString& text) const
{
    if (root_.isEmpty() || cardFolder_.isEmpty()) return text;
    QString out = text;
    return out.replace(root_, cardFolder_);
}

void CopyView::show(const BlockReads::CopyPlace& place, int fd)
{
    if (!staysBelow(place.relative)) throw IOError(QStringLiteral("open"), place.path(), EXDEV);
    const QString entry = made_ + QLatin1Char('/') + place.relative;
    const QString folder = QFileInfo(entry).path();
    if (!QDir().mkpath(folder)) throw IOError(QStringLiteral("mkdir"), folder, EIO);
    const QString target = procPathOf(fd);
    if (::symlink(FileCalls::encode(target).constData(), FileCalls::encode(entry).constData()) != 0) {
        const int err = errno;
        throw IOError(QStringLiteral("symlink"), entry, err);
    }
}

} // namespace tarvo
