// The checks before a new backup starts, in a fixed order, each refusal a TarvoError::preflight
// with its message and code; then the scan, the space check and the plan. Nothing is written to
// any disk here.

#include "copy/Engine.h"

#include "copy/Scanner.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/CardIdentity.h"
#include "platform/CardVolume.h"
#include "platform/ChildStat.h"
#include "platform/FileCalls.h"
#include "platform/Mounts.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace tarvo {

namespace {

[[noreturn]] void refuse(const QString& text, PreflightCode code)
{
    throw TarvoError::preflight(text, code);
}

// The drive behind a device number: the whole disk when sysfs knows it (two partitions of one
// disk are one drive), else the device number itself.
QString driveKey(dev_t dev)
{
    DeviceNumber number{major(dev), minor(dev)};
    if (number.major != 0) {
        if (auto disk = Mounts::wholeDisk(number)) return QStringLiteral("disk:") + disk->dev.text();
    }
    return QStringLiteral("dev:") + number.text();
}

QStringList topLevelNames(const QString& folder)
{
    QStringList names;
    // Listing the card must not write its access times either.
    const int fd = FileCalls::openFile(folder, O_RDONLY | O_DIRECTORY | O_NOATIME);
    if (fd < 0) return names;
    DIR* dir = fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = readdir(dir)) {
        const QByteArray n(e->d_name);
        if (n == "." || n == "..") continue;
        names.append(QFile::decodeName(n));
    }
    closedir(dir);
    return names;
}

} // namespace

QString TarvoEngine::normalizedRoot(const QString& path)
{
    QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty()) resolved = QDir::cleanPath(QDir::current().absoluteFilePath(path));
    while (resolved.size() >= 2 && resolved.endsWith(QLatin1Char('/'))) resolved.chop(1);
    // Letters as written: disks mounted as SSD and ssd are two disks; one folder named in two
    // cases on a case-insensitive disk is refused as one drive twice below.
    return resolved;
}

std::optional<QString> TarvoEngine::cardFingerprint(const QString& path)
{
    const std::optional<QString> identity = CardIdentity::of(path);
    if (!identity) return std::nullopt;
    if (auto volume = CardVolume::of(path))
        return *identity + QLatin1Char('|') + volume->fsSerial + QLatin1Char('|') + QString::number(volume->capacity);
    return identity;
}

TarvoPlan TarvoEngine::prepare(const QString& source, const QStringList& destRoots,
                               const std::optional<QString>& cardName, const std::optional<QString>& date,
                               const std::function<std::optional<SpaceExtra>(const SourceScan&)>& extra)
{
    // The order of the checks is part of the contract: a user sees the first that fails. Settings
    // come first, since nothing else is worth checking with a chunk size the disks cannot take.
    const int64_t chunk = options.chunkSize;
    if (chunk < 1 || chunk > 1073741824LL || chunk % 4096 != 0) refuse(Msg::chunkSize(chunk), PreflightCode::chunkSize);
    if (options.bufferCount < 2) refuse(Msg::bufferCount(options.bufferCount), PreflightCode::bufferCount);
    // A date that is not a plain day would make a folder name of whatever it holds.
    if (date) {
        static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}\\z"));
        if (!form.match(*date).hasMatch()) refuse(Msg::date(*date), PreflightCode::date);
    }
    if (!QFileInfo(source).isDir()) refuse(Msg::sourceNotFound(source), PreflightCode::sourceNotFound);
    // A card the user may not read is told apart from a missing one, with what to do about it.
    {
        const int fd = FileCalls::openFile(source, O_RDONLY | O_DIRECTORY | O_NOATIME);
        if (fd < 0 && (errno == EPERM || errno == EACCES))
            refuse(Msg::noReadAccess(source), PreflightCode::noReadAccess);
        if (fd >= 0) ::close(fd);
    }
    if (destRoots.isEmpty()) refuse(Msg::noDestination(), PreflightCode::noDestination);
    // Every destination is first asked from a child process: a disk that does not answer would hold
    // this thread in its first look at the root for as long as it does not. One that does not is
    // that destination's failure; the backup goes on to the others, and is refused only when no
    // destination answers.
    lookAtDestinations(destRoots);
    QStringList answering;
    for (const QString& root : destRoots)
        if (!isSilent(root)) answering.append(root);
    if (answering.isEmpty())
        refuse(Msg::diskNotAnswering(destRoots.constFirst(), ChildStat::answerLimit), PreflightCode::destinationUnreadable);
    // The same disk twice would be one copy counted as two (a root that does not answer is known by
    // its written path alone).
    {
        QStringList seen;
        for (const QString& root : destRoots) {
            const QString n = isSilent(root) ? QDir::cleanPath(QDir::current().absoluteFilePath(root)) : normalizedRoot(root);
            if (seen.contains(n)) refuse(Msg::duplicateDestination(root), PreflightCode::duplicateDestination);
            seen.append(n);
        }
    }
    // A backup folder offered as a card would be copied into itself, reports and all.
    {
        const QStringList entries = topLevelNames(source);
        for (const QString& reserved : {Layout::reportDirName, Layout::proxyDirName, Layout::mhlDirName}) {
            for (const QString& entry : entries) {
                if (entry.compare(reserved, Qt::CaseInsensitive) == 0
                    && QFileInfo(source + QLatin1Char('/') + entry).isDir())
                    refuse(Msg::sourceIsTarvo(), PreflightCode::sourceIsTarvo);
            }
        }
    }
    struct stat sourceStat {};
    if (::stat(FileCalls::encode(source).constData(), &sourceStat) != 0)
        refuse(Msg::sourceUnreadable(source), PreflightCode::sourceUnreadable);
    const QString sourceDrive = driveKey(sourceStat.st_dev);
    // Each destination must be there, writable, and on a drive of its own: two copies on one drive
    // are lost together, and a copy on the card itself is no copy.
    QStringList drives;
    for (const QString& root : answering) {
        if (!QFileInfo(root).isDir()) refuse(Msg::destinationNotFound(root), PreflightCode::destinationNotFound);
        if (::access(FileCalls::encode(root).constData(), W_OK) != 0)
            refuse(Msg::destinationNotWritable(root), PreflightCode::destinationNotWritable);
        struct stat st {};
        if (::stat(FileCalls::encode(root).constData(), &st) != 0)
            refuse(Msg::destinationUnreadable(root), PreflightCode::destinationUnreadable);
        const QString drive = driveKey(st.st_dev);
        if (!options.allowSourceVolume && drive == sourceDrive)
            refuse(Msg::sameVolumeAsSource(root), PreflightCode::sameVolumeAsSource);
        if (!options.allowSameDevice && drives.contains(drive))
            refuse(Msg::sharedVolume(root), PreflightCode::sharedVolume);
        drives.append(drive);
    }
    // Only now is the card read: everything that can be refused without reading it has been.
    const SourceScan scan = Scanner::scan(source, [] { return false; });
    if (scan.files.isEmpty()) refuse(Msg::emptySource(), PreflightCode::emptySource);
    // A card takes a while to list: the disks are asked again before their space is. Room for the
    // card on each destination that answers, its files rounded up to that disk's own blocks.
    lookAtDestinations(destRoots);
    answering.clear();
    QList<int64_t> need;
    for (const QString& root : destRoots) {
        if (isSilent(root)) continue;
        answering.append(root);
        need << SpaceEstimator::cardBytes(scan.totalBytes(), int64_t(scan.files.size()), blockSize(root));
    }
    if (answering.isEmpty())
        refuse(Msg::diskNotAnswering(destRoots.constFirst(), ChildStat::answerLimit), PreflightCode::destinationUnreadable);
    checkSpace(answering, need, extra ? extra(scan) : std::nullopt);
    // The name is only proposed here; the run claims it on every destination.
    const QString day = date.value_or(Layout::today());
    const QString base = cardName ? Layout::sanitize(*cardName) : Layout::defaultCardName(source);
    // Each disk is asked on a thread of its own within the bound of a look: one whose folder is
    // held by a call that never returns is given up, and the name is proposed on the others.
    const QString name = Layout::uniqueCardFolder(answering, day, base, [&](const std::vector<std::function<void()>>& steps) {
        return onEachDisk(answering, steps, ChildStat::answerLimit);
    });
    answering.removeIf([&](const QString& root) { return isSilent(root); });
    if (answering.isEmpty())
        refuse(silentWords(destRoots.constFirst()), PreflightCode::destinationUnreadable);
    TarvoPlan plan(source, scan, day, name, destRoots);
    plan.baseCardName = base;
    for (const QString& root : destRoots)
        plan.rootDisks.append(isSilent(root) ? std::nullopt : RootDisks::of(root));
    return plan;
}

void TarvoEngine::lookAtDestinations(const QStringList& destRoots)
{
    QList<ChildStat::ListAsk> asks;
    for (const QString& root : destRoots) {
        // A disk a call of this process still waits on (an earlier job left it there) is given
        // up at once: a look that answers from what the kernel keeps says nothing of that call,
        // and a new step there would only wait beside it.
        if (!isSilent(root) && DiskDoor::heldAt(root)) giveUpBeforeCopy(root, ChildStat::answerLimit, true);
        if (!isSilent(root)) asks.append(ChildStat::ListAsk{root, -1});
    }
    // Its file system's own facts only (statfs, and whether this user may write there): no names.
    QList<ChildStat::Listing> answers =
        asks.isEmpty() ? QList<ChildStat::Listing>() : ChildStat::lists(asks, ChildStat::answerLimit);
    // A root no child could be asked about was not asked at all: that says nothing of its disk. It
    // is asked once more, within a bound of its own (a launcher being made or stopped for a moment
    // may serve by then); still unasked, the backup stops in words that name the real cause, for
    // neither a disk's verdict nor a look from this thread at a disk that may hang can stand in.
    QList<qsizetype> unasked;
    QList<ChildStat::ListAsk> again;
    for (qsizetype i = 0; i < asks.size() && i < answers.size(); ++i)
        if (answers[i].reply == ChildStat::Reply::unasked) {
            unasked.append(i);
            again.append(asks[i]);
        }
    if (!again.isEmpty()) {
        const QList<ChildStat::Listing> second = ChildStat::lists(again, ChildStat::answerLimit);
        for (qsizetype k = 0; k < unasked.size() && k < second.size(); ++k) answers[unasked[k]] = second[k];
    }
    bool stillUnasked = false;
    {
        std::lock_guard<std::mutex> g(lock_);
        lookedRoots_ = destRoots;
        for (qsizetype i = 0; i < asks.size() && i < answers.size(); ++i) {
            if (answers[i].reply == ChildStat::Reply::unasked) stillUnasked = true;
            else if (!answers[i].answered && !silentRoots_.contains(asks[i].folder)) silentRoots_.append(asks[i].folder);
        }
    }
    if (stillUnasked) refuse(Msg::disksNotAsked(), PreflightCode::other);
}

bool TarvoEngine::isSilent(const QString& root) const
{
    std::lock_guard<std::mutex> g(lock_);
    return silentRoots_.contains(root);
}

QString TarvoEngine::silentText(const QString& root)
{
    return Msg::diskNotAnswering(root, ChildStat::answerLimit);
}

FreeSpace TarvoEngine::freeBytes(const QString& path) const
{
    if (faults_) {
        if (auto v = faults_->freeSpace(path)) return FreeSpace(*v);
    }
    // Asked from a child process first: a disk that hangs would hold this thread, and one given up
    // earlier (held in Unanswering, which the space of this process is never asked past) is known
    // again once it answers. One that does not answer has no free space known, not none; one that
    // could not be asked (no launcher serves) is not taken for one that does not answer.
    FreeSpace out;
    out.reply = ChildStat::replyOf(path, ChildStat::answerLimit);
    if (out.reply != ChildStat::Reply::answered) return out;
    const auto s = Mounts::space(path);
    out.bytes = s ? s->free : 0;
    return out;
}

int64_t TarvoEngine::blockSize(const QString& path) const
{
    if (faults_) {
        if (auto v = faults_->blockSize(path)) return *v;
    }
    if (auto s = Mounts::space(path)) return s->blockSize;
    return 0;
}

void TarvoEngine::checkSpace(const QStringList& destRoots, int64_t card, const std::optional<SpaceExtra>& extra)
{
    checkSpace(destRoots, QList<int64_t>(destRoots.size(), card), extra);
}

void TarvoEngine::checkSpace(const QStringList& destRoots, const QList<int64_t>& cardPerDestination,
                             const std::optional<SpaceExtra>& extra)
{
    QList<SpacePlace> places =
        SpacePlanner::places(destRoots, extra, 0, [](const QString& p) { return VolumeFacts::diskName(p); });
    for (qsizetype i = 0; i < destRoots.size() && i < places.size(); ++i)
        places[i].need.card = cardPerDestination.value(i, 0);
    const auto [problems, lines] =
        SpacePlanner::checkPlaces(places, [this](const QString& path) { return freeBytes(path); });
    {
        std::lock_guard<std::mutex> g(lock_);
        spaceLines_ = lines;
        spaceWarnings_.clear();
        for (const SpaceProblem& p : problems)
            if (p.severity == SpaceSeverity::warning) spaceWarnings_.append(p.text);
    }
    for (const SpaceProblem& p : problems)
        if (p.severity == SpaceSeverity::blocking)
            refuse(p.text, p.silent    ? PreflightCode::destinationUnreadable
                           : p.unasked ? PreflightCode::other
                                       : PreflightCode::noSpace);
}

} // namespace tarvo
