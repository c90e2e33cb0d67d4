// The checks before a new backup starts, in a fixed order, each refusal a TarvoError::preflight
// with its message and code; then the scan, the space check and the plan. Nothing is written to
// any disk here.

#include "copy/Engine.h"

#include "copy/Scanner.h"
#include "foundation/AppSupport.h"
#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/MadeFolders.h"
#include "foundation/Messages.h"
#include "foundation/RootDisks.h"
#include "platform/CardIdentity.h"
#include "platform/CardVolume.h"
#include "platform/ChildStat.h"
#include "platform/DoorStep.h"
#include "platform/FileCalls.h"
#include "platform/Mounts.h"
#include "platform/PathText.h"
#include "platform/Unanswering.h"
#include "platform/VolumeFacts.h"

#include <QDir>
#include <QHash>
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

// The names at the top of the card (the run's source).
QStringList topLevelNames(const QString& source)
{
    QStringList names;
    // Listing the card must not write its access times either.
    const int fd = FileCalls::openFile(source, O_RDONLY | O_DIRECTORY | O_NOATIME);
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
    {
        struct stat card {};
        if (::stat(FileCalls::encode(source).constData(), &card) != 0 || !S_ISDIR(card.st_mode))
            refuse(Msg::sourceNotFound(source), PreflightCode::sourceNotFound);
    }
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
        refuse(Msg::diskNotAnswering(destRoots.constFirst(), options.stallTimeout), PreflightCode::destinationUnreadable);
    // Each answering root is looked at through its disk's door, within the job's bound, in one step
    // of several calls (its real path, whether it is a folder, whether this user may write there,
    // its device, the disk it is on): a disk that answered the child's look and then holds is that
    // destination's failure, and the others go on. Nothing of the root is asked on this thread.
    struct RootLook {
        QString real;
        bool folder = false;
        bool writable = false;
        bool statted = false;
        struct stat st {};
        std::optional<RootDisks::Disk> disk;
    };
    QHash<QString, std::shared_ptr<RootLook>> looks;
    {
        std::vector<std::function<void()>> steps;
        for (const QString& root : answering) {
            auto look = std::make_shared<RootLook>();
            looks.insert(root, look);
            steps.push_back([look, root] {
                // The root is reached once, following a link to it (a mount point reached through
                // /media), and the rest is asked of that folder held: a disk mounted there, or a
                // link or folder put in its place meanwhile, cannot answer some of the look.
                std::optional<CardFolder> held;
                try {
                    held = CardFolder::open(root, root);
                } catch (const std::exception&) {
                    // Known by its written path made absolute, for the test of a root named twice.
                    look->real = QDir::cleanPath(QDir::current().absoluteFilePath(root));
                    return;
                }
                const int at = held->fd();
                // Its real path as the kernel knows the folder held, letters as they are: disks
                // mounted as SSD and ssd are two disks; one folder named in two cases on a
                // case-insensitive disk is refused as one drive twice below.
                look->real = trimmingTrailingSlash(Mounts::pathOfHeld(at));
                if (look->real.isEmpty()) look->real = held->path();
                look->folder = true;
                if (!DoorStep::stillAsked()) return;
                look->writable = ::faccessat(at, ".", W_OK, 0) == 0;
                if (!look->writable || !DoorStep::stillAsked()) return;
                look->statted = ::fstat(at, &look->st) == 0;
                if (!look->statted || !DoorStep::stillAsked()) return;
                look->disk = FileCalls::mountedIdOf(held->fd());
            });
        }
        onEachDisk(answering, steps);
        answering.removeIf([&](const QString& root) { return isSilent(root); });
        if (answering.isEmpty())
            refuse(silentWords(destRoots.constFirst()), PreflightCode::destinationUnreadable);
    }
    // The same disk twice would be one copy counted as two (a root that does not answer is known by
    // its written path alone).
    {
        QStringList seen;
        for (const QString& root : destRoots) {
            const QString n = isSilent(root) ? pathAlone(root) : looks.value(root)->real;
            if (seen.contains(n)) refuse(Msg::duplicateDestination(root), PreflightCode::duplicateDestination);
            seen.append(n);
        }
    }
    // A backup folder offered as a card would be copied into itself, reports and all.
    {
        const QStringList entries = topLevelNames(source);
        for (const QString& reserved : {Layout::reportDirName, Layout::proxyDirName, Layout::mhlDirName}) {
            for (const QString& entry : entries) {
                struct stat st {};
                if (entry.compare(reserved, Qt::CaseInsensitive) == 0
                    && ::stat(FileCalls::encode(source + QLatin1Char('/') + entry).constData(), &st) == 0
                    && S_ISDIR(st.st_mode))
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
        const RootLook& look = *looks.value(root);
        if (!look.folder) refuse(Msg::destinationNotFound(root), PreflightCode::destinationNotFound);
        if (!look.writable) refuse(Msg::destinationNotWritable(root), PreflightCode::destinationNotWritable);
        if (!look.statted) refuse(Msg::destinationUnreadable(root), PreflightCode::destinationUnreadable);
        const QString drive = driveKey(look.st.st_dev);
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
    for (const QString& root : destRoots)
        if (!isSilent(root)) answering.append(root);
    // Each disk's block size through its door, as every other question of it.
    auto blocks = std::make_shared<std::vector<int64_t>>(size_t(answering.size()), 0);
    {
        std::vector<std::function<void()>> steps;
        for (qsizetype i = 0; i < answering.size(); ++i)
            steps.push_back([this, blocks, i, root = answering[i]] { (*blocks)[size_t(i)] = blockSize(root); });
        onEachDisk(answering, steps);
    }
    QList<int64_t> need;
    QStringList spaced;
    for (qsizetype i = 0; i < answering.size(); ++i) {
        if (isSilent(answering[i])) continue;
        spaced.append(answering[i]);
        need << SpaceEstimator::cardBytes(scan.totalBytes(), int64_t(scan.files.size()), (*blocks)[size_t(i)]);
    }
    answering = spaced;
    if (answering.isEmpty())
        refuse(silentWords(destRoots.constFirst()), PreflightCode::destinationUnreadable);
    checkSpace(answering, need, extra ? extra(scan) : std::nullopt);
    answering.removeIf([&](const QString& root) { return isSilent(root); });
    // Empty folders an earlier run of the program made on a disk it gave up, and could not take
    // back before it ended (it quit while that disk held a call), are taken back first, so that
    // the card's name is proposed again rather than the next one.
    {
        const QString records = AppSupport::folder();
        std::vector<std::function<void()>> steps(size_t(answering.size()));
        bool any = false;
        for (qsizetype i = 0; i < answering.size(); ++i) {
            const QList<MadeFolders::Left> left = MadeFolders::leftAt(records, answering[i]);
            if (left.isEmpty()) continue;
            any = true;
            steps[size_t(i)] = [left] {
                for (const MadeFolders::Left& l : left) MadeFolders::takeBackLeft(l);
            };
        }
        if (any) onEachDisk(answering, steps);
        answering.removeIf([&](const QString& root) { return isSilent(root); });
    }
    // The name is only proposed here; the run claims it on every destination.
    const QString day = date.value_or(Layout::today());
    const QString base = cardName ? Layout::sanitize(*cardName) : Layout::defaultCardName(source);
    // Each disk is asked through its door within the job's bound: one whose folder is held by a
    // call that never returns is given up, and the name is proposed on the others.
    const QString name = Layout::uniqueCardFolder(answering, day, base, [&](const std::vector<std::function<void()>>& steps) {
        return onEachDisk(answering, steps);
    });
    answering.removeIf([&](const QString& root) { return isSilent(root); });
    if (answering.isEmpty())
        refuse(silentWords(destRoots.constFirst()), PreflightCode::destinationUnreadable);
    TarvoPlan plan(source, scan, day, name, destRoots);
    plan.baseCardName = base;
    for (const QString& root : destRoots)
        plan.rootDisks.append(isSilent(root) || !looks.contains(root) ? std::nullopt : looks.value(root)->disk);
    return plan;
}

void TarvoEngine::lookAtDestinations(const QStringList& destRoots)
{
    QList<ChildStat::ListAsk> asks;
    // A disk a call of this process still waits on (another caller's, left behind at its own
    // bound) is looked at as any other: the job's steps there wait behind that call within the
    // job's own bound, and the disk is given up only when one of them does not come back in it.
    for (const QString& root : destRoots)
        if (!isSilent(root)) asks.append(ChildStat::ListAsk{root, -1});
    const double bound = options.stallTimeout;
    // The look is a step on each disk like those after it: while a disk keeps it waiting, the
    // running card names that disk and the wait, not only the verdict at the end.
    // The look's waits are its own: they go when it is back, and no other step's with them.
    const auto back = std::make_shared<std::atomic<bool>>(false);
    {
        std::lock_guard<std::mutex> g(lock_);
        lookedRoots_ = destRoots;
        const auto since = std::chrono::steady_clock::now();
        for (const ChildStat::ListAsk& a : asks) stepWaits_.push_back({a.folder, since, bound, back});
    }
    // Its file system's own facts only (statfs, and whether this user may write there): no names.
    QList<ChildStat::Listing> answers =
        asks.isEmpty() ? QList<ChildStat::Listing>() : ChildStat::lists(asks, bound);
    {
        std::lock_guard<std::mutex> g(lock_);
        stepWaits_.erase(std::remove_if(stepWaits_.begin(), stepWaits_.end(),
                                        [&](const StepWait& w) { return w.back == back; }),
                         stepWaits_.end());
    }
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
        const QList<ChildStat::Listing> second = ChildStat::lists(again, bound);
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

QString TarvoEngine::silentText(const QString& root, double bound)
{
    return Msg::diskNotAnswering(root, bound);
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
    // A disk a call of another caller still waits on is asked as any other: the job's own bound
    // decides, not that caller's.
    FreeSpace out;
    out.reply = ChildStat::replyOf(path, options.stallTimeout);
    if (out.reply == ChildStat::Reply::silent) noteSpaceSilent(path);
    if (out.reply != ChildStat::Reply::answered) return out;
    // The space itself through the disk's door, within the job's bound.
    auto space = std::make_shared<std::optional<int64_t>>();
    const DoorOutcome asked = askShown({diskOfRoot(path)}, {[space, path] {
                                                 const auto s = Mounts::space(path);
                                                 *space = s ? s->free : 0;
                                             }})
                                        .front();
    if (!asked.answered()) {
        out.reply = ChildStat::Reply::silent;
        noteSpaceSilent(path);
        return out;
    }
    out.bytes = space->value_or(0);
    return out;
}

int64_t TarvoEngine::blockSize(const QString& path) const
{
    if (faults_) {
        if (auto v = faults_->blockSize(path)) return *v;
    }
    // Through the disk's door, within the job's bound: 0 when it does not answer.
    auto block = std::make_shared<int64_t>(0);
    askShown({diskOfRoot(path)}, {[block, path] {
                 if (auto s = Mounts::space(path)) *block = s->blockSize;
             }});
    return *block;
}

QString TarvoEngine::diskName(const QString& root) const
{
    if (isSilent(root)) return VolumeFacts::diskNameFromPath(root);
    return DiskHandle::reach(root, options.stallTimeout, ticket_)
        .answer<QString>([root] { return VolumeFacts::diskName(root); })
        .value_or(VolumeFacts::diskNameFromPath(root));
}

QList<SpacePlace> TarvoEngine::spacePlaces(const QStringList& paths, const std::optional<SpaceExtra>& extra) const
{
    // One step on each disk names the place (its real path and label) and tells its volume.
    struct Facts {
        QString name;
        QString volume;
        bool folder = false;
    };
    QHash<QString, Facts> facts;
    const auto ask = [&](const QString& p) -> const Facts& {
        if (const auto it = facts.constFind(p); it != facts.constEnd()) return *it;
        auto told = std::make_shared<Facts>();
        const DoorOutcome asked = askShown({diskOfRoot(p)}, {[told, p] {
                                                     told->name = VolumeFacts::diskName(p);
                                                     if (DoorStep::stillAsked()) told->volume = SpacePlanner::volumeKey(p);
                                                     if (!DoorStep::stillAsked()) return;
                                                     try {
                                                         CardFolder::open(p, p);
                                                         told->folder = true;
                                                     } catch (const std::exception&) {
                                                     }
                                                 }})
                                            .front();
        Facts f;
        if (asked.answered() && !asked.error && !told->volume.isEmpty()) f = *told;
        else f = {VolumeFacts::diskNameFromPath(p), pathAlone(p), false};
        return *facts.insert(p, f);
    };
    // The extra proxy folder is asked whether it is a folder on its own disk's door too: a disk
    // that does not answer holds that question, not the engine.
    return SpacePlanner::places(
        paths, extra, 0, [&](const QString& p) { return ask(p).folder; }, [&](const QString& p) { return ask(p).name; },
        [&](const QString& p) { return ask(p).volume; });
}

void TarvoEngine::noteSpaceSilent(const QString& path) const
{
    std::lock_guard<std::mutex> g(lock_);
    spaceSilent_.append(QDir::cleanPath(path));
}

void TarvoEngine::checkSpace(const QStringList& destRoots, int64_t card, const std::optional<SpaceExtra>& extra)
{
    checkSpace(destRoots, QList<int64_t>(destRoots.size(), card), extra);
}

void TarvoEngine::checkSpace(const QStringList& destRoots, const QList<int64_t>& cardPerDestination,
                             const std::optional<SpaceExtra>& extra)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        spaceSilent_.clear();
    }
    QList<SpacePlace> places = spacePlaces(destRoots, extra);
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
    // A destination whose disk did not answer the question for its space is that destination's
    // failure, given up as one that did not answer its look: the others are checked again without
    // it, and the backup goes on to them.
    QStringList silent;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const QString& root : destRoots)
            for (const QString& path : std::as_const(spaceSilent_))
                if (path == root || path.startsWith(root + QLatin1Char('/'))) silent.append(root);
    }
    silent.removeDuplicates();
    if (!silent.isEmpty() && silent.size() < destRoots.size()) {
        QStringList rest;
        QList<int64_t> restCard;
        for (qsizetype i = 0; i < destRoots.size(); ++i) {
            if (silent.contains(destRoots[i])) {
                giveUpBeforeCopy(destRoots[i], options.stallTimeout);
                continue;
            }
            rest.append(destRoots[i]);
            restCard.append(cardPerDestination.value(i, 0));
        }
        checkSpace(rest, restCard, extra);
        return;
    }
    for (const SpaceProblem& p : problems)
        if (p.severity == SpaceSeverity::blocking)
            refuse(p.text, p.silent    ? PreflightCode::destinationUnreadable
                           : p.unasked ? PreflightCode::other
                                       : PreflightCode::noSpace);
}

} // namespace tarvo
