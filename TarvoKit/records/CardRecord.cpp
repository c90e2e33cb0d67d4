#include "records/CardRecord.h"

#include "foundation/CardFolder.h"
#include "foundation/DiskHandle.h"
#include "foundation/IO.h"
#include "foundation/Layout.h"
#include "foundation/SourceScan.h"
#include "media/ClipDetector.h"
#include "platform/ChildStat.h"
#include "platform/DoorStep.h"
#include "platform/Unanswering.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"
#include "records/CardRecordPlace.h"
#include "records/RecordFiles.h"

#include <QDir>
#include <QHash>
#include <QSet>

#include <algorithm>

namespace tarvo {

namespace {

const QString verifiedState = QStringLiteral("verified");
const QString writtenState = QStringLiteral("written");
const QString pendingState = QStringLiteral("pending");

QString describe(const std::exception& e)
{
    if (auto io = dynamic_cast<const IOError*>(&e)) return io->description();
    return QString::fromUtf8(e.what());
}

// Checks one report as read; throws with the text that the record keeps.
TarvoReport checkedReport(TarvoReport report)
{
    if (!report.destinations.isEmpty()) {
        for (const TarvoReport::FileEntry& f : report.files) {
            if (f.destinations.isEmpty())
                throw RecordDecodeError(QStringLiteral("the list of files or destinations is missing"));
        }
    }
    return report;
}

// A card folder's reports read through the card folder held (a destination), where no link on
// the way or at a name is followed and no other mount entered.
class HeldPlace final : public CardRecordPlace::Place {
public:
    explicit HeldPlace(const CardFolder& card) : Place(card.path()), card_(card) {}

    bool reportDirIsLink() const override
    {
        const std::optional<IO::FileFacts> facts = IO::fileFacts(card_, Layout::reportDirName);
        return facts && facts->kind == IO::FileFacts::Kind::link;
    }
    bool has(const QString& name) const override { return IO::fileFacts(card_, inReports(name)).has_value(); }
    QStringList names() const override { return IO::listFolder(card_, Layout::reportDirName); }
    TarvoReport read(const QString& name) const override { return TarvoReport::read(card_, inReports(name)); }
    std::optional<QString> volumeSerial() const override { return VolumeFacts::volumeSerialTextOf(card_.fd()); }
    std::optional<QString> underRoot() const override { return VolumeFacts::underRootOf(card_.fd()); }

private:
    static QString inReports(const QString& name) { return Layout::reportDirName + QLatin1Char('/') + name; }

    CardFolder card_;
};

bool isSpaceOrTab(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

QString trimSpaces(const QString& text)
{
    int b = 0, e = int(text.size());
    while (b < e && isSpaceOrTab(text.at(b))) ++b;
    while (e > b && isSpaceOrTab(text.at(e - 1))) --e;
    return text.mid(b, e - b);
}

QString stateAt(const TarvoReport::FileEntry& entry, int i)
{
    return (i >= 0 && i < entry.destinations.size()) ? entry.destinations[i] : pendingState;
}

// Merges clips by path as written, keeping first-appearance order.
void mergeClips(QList<ClipEntry>& clips, QHash<QString, int>& index, const QList<ClipEntry>& add,
                bool fromReport)
{
    for (const ClipEntry& c : add) {
        const QString& key = c.clip.path;
        const auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, int(clips.size()));
            clips.append(c);
        } else if (fromReport || !clips[*it].info) {
            clips[*it] = c;
        }
    }
}

} // namespace

// One compiled copy per thread: card records are loaded from several threads at once.
const QRegularExpression& CardRecord::appendReport()
{
    thread_local const QRegularExpression re(QStringLiteral("^tarvo_report_([0-9]{4})\\.json$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression& CardRecord::numberedFile()
{
    thread_local const QRegularExpression re(QStringLiteral("_report_([0-9]{4})\\.(json|txt|html|pdf)$"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString CardRecord::normalizedPath(const QString& path)
{
    QString p = path;
    if (p.startsWith(QLatin1Char('/'))) p = QDir::cleanPath(p);
    return trimmingTrailingSlash(p);
}

namespace CardRecordPlace {

CardRecord loadFrom(const Place& place, std::optional<int> maxGeneration,
                    std::optional<std::optional<QString>> serial)
{
    using Generation = CardRecord::Generation;
    const QString& mainReport = CardRecord::mainReport;
    const auto& numberedFile = CardRecord::numberedFile;
    const auto& appendReport = CardRecord::appendReport;
    const QString& cardPath = place.cardPath;
    CardRecord record(cardPath);
    const QString reportDir = cardPath + QLatin1Char('/') + Layout::reportDirName;

    try {
        if (place.reportDirIsLink()) {
            // The reports behind a linked folder belong to some other folder, whatever they say.
            record.error = reportDir + QStringLiteral(" is a symbolic link and was not read.");
            return record;
        }
        if (!place.has(mainReport)) {
            record.reportMissing = true;
            return record;
        }
    } catch (const std::exception& e) {
        // A report folder that cannot be looked at through the card folder (another mount, no
        // longer a folder of the card's) holds nothing to trust.
        record.error = describe(e);
        return record;
    }

    TarvoReport first;
    try {
        first = checkedReport(place.read(mainReport));
    } catch (const std::exception& e) {
        record.error = describe(e);
        return record;
    }
    const int firstGeneration = first.generation.value_or(1);
    record.generations.append(Generation{firstGeneration, first});
    record.highestReportNumber = firstGeneration;

    QStringList names;
    try {
        names = place.names();
    } catch (const std::exception& e) {
        record.error = describe(e);
        record.generations.clear();
        return record;
    }
    std::sort(names.begin(), names.end());

    auto withinLimit = [&](int n) { return !maxGeneration || n <= *maxGeneration; };
    for (const QString& name : names) {
        const auto numbered = numberedFile().match(name);
        if (numbered.hasMatch()) {
            const int n = numbered.captured(1).toInt();
            if (withinLimit(n)) record.highestReportNumber = std::max(record.highestReportNumber, n);
        }
        const auto later = appendReport().match(name);
        if (!later.hasMatch()) continue;
        const int g = later.captured(1).toInt();
        if (!withinLimit(g)) continue;
        try {
            const TarvoReport report = checkedReport(place.read(name));
            const int generation = report.generation.value_or(g);
            record.generations.append(Generation{generation, report});
            record.highestReportNumber = std::max(record.highestReportNumber, generation);
        } catch (const std::exception& e) {
            record.problems.append(name + QStringLiteral(": ") + describe(e));
        }
    }
    std::stable_sort(record.generations.begin(), record.generations.end(),
                     [](const Generation& a, const Generation& b) { return a.generation < b.generation; });

    QHash<QString, int> clipIndex;
    for (const Generation& g : record.generations) {
        for (const TarvoReport::FileEntry& f : g.report.files)
            record.files.insert(f.path, RecordedFile{f, g.generation, g.report});
        if (!g.report.clips.isEmpty()) {
            mergeClips(record.clips, clipIndex, g.report.clips, true);
        } else {
            QList<SourceFile> sources;
            for (const TarvoReport::FileEntry& f : g.report.files)
                sources.append(SourceFile::fromModified(f.path, f.size, f.modified));
            QList<ClipEntry> bare;
            for (const Clip& c : ClipDetector::detect(sources)) bare.append(ClipEntry(c));
            mergeClips(record.clips, clipIndex, bare, false);
        }
    }

    record.volumeSerial = serial ? *serial : place.volumeSerial();
    record.underRoot = place.underRoot();
    record.incomplete = CardRecord::incompleteElsewhere(cardPath, record.generations);
    return record;
}

} // namespace CardRecordPlace

CardRecord CardRecord::load(const CardFolder& folder, std::optional<int> maxGeneration,
                            std::optional<std::optional<QString>> serial)
{
    return CardRecordPlace::loadFrom(HeldPlace(folder), maxGeneration, serial);
}


bool CardRecord::incompleteElsewhere(const QString& cardPath, const QList<Generation>& generations)
{
    if (generations.isEmpty()) return false;
    const Generation* latest = &generations.first();
    for (const Generation& g : generations) {
        if (g.generation > latest->generation) latest = &g;
    }
    const TarvoReport& report = latest->report;
    if (report.verifyUnfinished()) return true;

    const QString here = normalizedPath(cardPath);
    const QString name = (!report.generation || *report.generation < 2)
        ? QStringLiteral("tarvo_report.json")
        : TarvoReport::jsonName(*report.generation);
    for (const TarvoReport::Destination& d : report.destinations) {
        if (normalizedPath(d.cardPath) == here || !d.cardPath.startsWith(QLatin1Char('/'))) continue;
        // A disk the run's end found failed holds no result of this backup to wait for, whatever
        // its folder (or one mounted in its place) holds now.
        if (d.failure) continue;
        // A disk this process gave up is not asked at all: one that still answers a stat may hang
        // in every lookup below a folder it is writing (and the answer would clear its mark).
        if (Unanswering::holds(d.cardPath))
            continue;
        const QString relative = Layout::reportDirName + QLatin1Char('/') + name;
        const std::function<bool()> pendingThere = [cardPath = d.cardPath, relative, started = report.started] {
            try {
                // Read through that card folder, opened from its root: a link, another folder or
                // another disk at its path is never read.
                const CardFolder there = CardFolder::openCard(cardPath);
                if (!IO::fileFacts(there, relative))
                    return false;
                const TarvoReport other = TarvoReport::read(there, relative);
                return other.verifyPending.value_or(false) && other.started == started;
            } catch (const std::exception&) {
                // An unreadable report elsewhere never counts.
                return false;
            }
        };
        // Read in a step of one disk's door (a job's), the other disks are that job's to read
        // through their own doors: none is asked from here, and this door's own disk is asked in
        // this very step.
        if (const QString asking = DoorStep::askingKey(); !asking.isEmpty()) {
            if (DiskHandle::keyOf(d.cardPath) == asking && pendingThere())
                return true;
            continue;
        }
        // Anywhere else the other disk is read by its own door, never by this thread: this thread
        // may be one lent to this card folder's disk alone (a reader of its copies), and a call of
        // it on another disk would hold it, and this disk's work with it, for as long as that disk
        // does not answer. Asked only when that door is free, within a plain question's bound: a
        // report elsewhere that is not read never counts.
        if (DiskHandle::whenFree<bool>(d.cardPath, pendingThere, ChildStat::answerLimit).value_or(false))
            return true;
    }
    return false;
}

QString CardRecord::stateOf(const RecordedFile& file, const QString& cardPath, int position)
{
    return stateAt(file.file, destinationIndex(file.report, cardPath, position));
}

int CardRecord::destinationIndex(const TarvoReport& report, const QString& cardPath, int position)
{
    const QString here = normalizedPath(cardPath);
    for (int i = 0; i < report.destinations.size(); ++i) {
        if (normalizedPath(report.destinations[i].cardPath) == here) return i;
    }
    if (report.destinations.size() <= 1) return 0;
    return std::clamp(position, 0, int(report.destinations.size()) - 1);
}

CardRecord::Columns::Columns(const CardFolder& folder)
    : cardPath_(folder.path()), here_(VolumeFacts::underRootOf(folder.fd()))
{
}

QString CardRecord::Columns::underRoot(const QString& path)
{
    const auto it = underRoots_.constFind(path);
    if (it != underRoots_.constEnd()) return *it;
    return *underRoots_.insert(path, VolumeFacts::underRoot(path));
}

int CardRecord::Columns::work(const TarvoReport& report, const std::optional<QString>& serial)
{
    const bool anySerial = std::any_of(report.destinations.begin(), report.destinations.end(),
                                       [](const TarvoReport::Destination& d) { return d.volumeSerial.has_value(); });
    if (anySerial) {
        if (!serial) return -1;
        const QString here = here_ ? *here_ : underRoot(cardPath_);
        int found = -1, count = 0;
        for (int i = 0; i < report.destinations.size(); ++i) {
            const TarvoReport::Destination& d = report.destinations[i];
            if (d.volumeSerial != serial) continue;
            // The destination that is this very folder where it is held is placed by the folder
            // held; only another folder of the same serial (the same volume, by its record) is
            // placed by its path, as no folder of it is held here.
            const bool self = here_ && normalizedPath(d.cardPath) == normalizedPath(cardPath_);
            if (!self && underRoot(d.cardPath) != here) continue;
            found = i;
            ++count;
        }
        return count == 1 ? found : -1;
    }
    const QString here = normalizedPath(cardPath_);
    for (int i = 0; i < report.destinations.size(); ++i) {
        if (normalizedPath(report.destinations[i].cardPath) == here) return i;
    }
    return -1;
}

int CardRecord::Columns::of(const TarvoReport& report, const std::optional<QString>& serial)
{
    // The answer depends on the destinations' serials and folders alone: files of one report
    // share its list of destinations (the same data, so most checks end at the first line).
    const auto sameDestinations = [&](const QList<TarvoReport::Destination>& known) {
        if (known.constData() == report.destinations.constData()) return true;
        if (known.size() != report.destinations.size()) return false;
        for (qsizetype i = 0; i < known.size(); ++i) {
            if (known[i].volumeSerial != report.destinations[i].volumeSerial ||
                known[i].cardPath != report.destinations[i].cardPath)
                return false;
        }
        return true;
    };
    for (const Known& k : known_) {
        if (k.serial == serial && sameDestinations(k.destinations)) return k.column;
    }
    const int column = work(report, serial);
    known_.append(Known{report.destinations, serial, column});
    return column;
}

bool CardRecord::Columns::readBack(const RecordedFile& file, const std::optional<QString>& serial)
{
    const TarvoReport& report = file.report;
    if (report.verifyPending.value_or(false) || report.verifyUnfinished()) return false;
    const int c = of(report, serial);
    QStringList states;
    if (c >= 0) {
        states.append(stateAt(file.file, c));
    } else {
        states = file.file.destinations;
        if (states.isEmpty()) states.append(pendingState);
    }
    for (const QString& s : states) {
        if (s == verifiedState) continue;
        if (report.verified && s != writtenState && s != pendingState) continue;
        return false;
    }
    return true;
}

int CardRecord::columnOf(const TarvoReport& report, const QString& cardPath,
                         const std::optional<QString>& serial)
{
    return Columns(cardPath).of(report, serial);
}

bool CardRecord::readBack(const RecordedFile& file, const QString& cardPath,
                          const std::optional<QString>& serial)
{
    return Columns(cardPath).readBack(file, serial);
}

QString CardRecord::folderName() const
{
    const QString trimmed = trimmingTrailingSlash(cardPath);
    const int slash = trimmed.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || trimmed == QLatin1String("/")) return trimmed;
    return trimmed.mid(slash + 1);
}

std::optional<QString> CardRecord::project() const
{
    for (const Generation& g : generations) {
        if (!g.report.project) continue;
        const QString t = trimSpaces(*g.report.project);
        if (!t.isEmpty()) return t;
    }
    return std::nullopt;
}

std::optional<QDateTime> CardRecord::started() const
{
    std::optional<QDateTime> out;
    for (const Generation& g : generations) {
        if (!out || g.report.started < *out) out = g.report.started;
    }
    return out;
}

std::optional<QDateTime> CardRecord::finished() const
{
    std::optional<QDateTime> out;
    for (const Generation& g : generations) {
        if (!out || g.report.finished > *out) out = g.report.finished;
    }
    return out;
}

bool CardRecord::verifyPending() const
{
    return std::any_of(generations.begin(), generations.end(),
                       [](const Generation& g) { return g.report.verifyPending.value_or(false); });
}

QStringList CardRecord::failedFiles() const
{
    QStringList out;
    for (const RecordedFile& r : files) {
        bool failed = r.file.sourceError.has_value();
        for (const QString& s : r.file.destinations) {
            if (failed) break;
            if (r.report.verified ? s != verifiedState : (s != verifiedState && s != writtenState))
                failed = true;
        }
        if (failed) out.append(r.file.path);
    }
    std::sort(out.begin(), out.end());
    return out;
}

bool CardRecord::verified() const
{
    if (generations.isEmpty() || !problems.isEmpty() || incomplete) return false;
    if (files.isEmpty()) {
        return std::all_of(generations.begin(), generations.end(),
                           [](const Generation& g) { return g.report.verified; });
    }
    Columns columns(cardPath, underRoot);
    for (const RecordedFile& r : files) {
        if (!columns.readBack(r, volumeSerial)) return false;
    }
    return true;
}

BackupState BackupState::of(const QStringList& cardPaths, const DiskTicket& ticket, double within)
{
    return of(DiskHandle::reachEach(cardPaths, within, ticket));
}

BackupState BackupState::of(const QList<DiskHandle>& disks)
{
    struct Found {
        QSet<QString> failed, unverified;
    };
    std::vector<std::shared_ptr<Found>> found;
    std::vector<std::function<void()>> reads;
    for (const DiskHandle& disk : disks) {
        const QString path = disk.path();
        auto f = std::make_shared<Found>();
        found.push_back(f);
        reads.push_back([f, path] {
            // The card folder opened inside the door's call and read through: a link, another
            // folder or another disk put at its path since is refused (the call fails and counts
            // for nothing, as a disk that does not answer), never read as this backup's records.
            const CardFolder folder = CardFolder::openCard(path);
            const CardRecord record = CardRecord::load(folder);
            for (const QString& name : record.failedFiles()) f->failed.insert(name);
            CardRecord::Columns columns(folder);
            for (auto it = record.files.constBegin(); it != record.files.constEnd(); ++it) {
                if (!columns.readBack(it.value(), record.volumeSerial)) f->unverified.insert(it.key());
            }
        });
    }
    const std::vector<DoorOutcome> asked =
        DiskHandle::askEach(disks, reads, disks.isEmpty() ? 0 : disks.front().bound());
    QSet<QString> failed, unverified;
    for (size_t d = 0; d < found.size(); ++d) {
        if (!asked[d].answered() || asked[d].error) continue;
        failed.unite(found[d]->failed);
        unverified.unite(found[d]->unverified);
    }
    unverified.subtract(failed);
    return BackupState(int(failed.size()), int(unverified.size()));
}

} // namespace tarvo
