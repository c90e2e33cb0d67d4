#include "foundation/Texts.h"
#include "reports/DayReport.h"

#include "records/HTMLReport.h"
#include "records/ReportPrinter.h"

#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "cards/LaterFinding.h"

#include "platform/VolumeFacts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "foundation/Errors.h"
#include "foundation/FileLock.h"
#include "foundation/HeldReads.h"
#include "foundation/IO.h"
#include "foundation/Json.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "foundation/Product.h"
#include "foundation/NaturalOrder.h"

#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace tarvo {

namespace {

const QString kDash = QStringLiteral("—");
const QString kNoReport = QStringLiteral("no report (running, or it was interrupted)");

QString num(int64_t n)
{
    return QString::number(n);
}

std::pair<QString, QString> stateOf(const DayCard& card)
{
    const CardRecord& record = card.record;
    if (card.cancelled()) return {QStringLiteral("warn"), QStringLiteral("CANCELLED")};
    if (record.verifyPending()) return {QStringLiteral("warn"), QStringLiteral("VERIFYING")};
    if (record.incomplete) return {QStringLiteral("warn"), QStringLiteral("UNFINISHED")};
    const CopyState copy = card.copy();
    switch (copy.kind) {
    case CopyState::Kind::failed: return {QStringLiteral("bad"), DayReport::failedHereState};
    case CopyState::Kind::damagedLater: return {QStringLiteral("bad"), DayReport::damagedLaterState};
    case CopyState::Kind::written:
    case CopyState::Kind::open: return {QStringLiteral("warn"), QStringLiteral("NOT VERIFIED")};
    case CopyState::Kind::verified: break;
    }
    // Proved as far as it goes: the files appended since are not on this disk.
    if (card.refused) return {QStringLiteral("bad"), DayReport::appendRefusedState};
    // This disk's copy is proved, but not the card: a file failed elsewhere or on the card, or
    // another disk failed.
    if (!record.failedFiles().isEmpty() || card.disksVerdict())
        return {QStringLiteral("warn"), QStringLiteral("verified, with errors")};
    return {QStringLiteral("ok"), QStringLiteral("verified")};
}

QString tile(const QString& value, const QString& caption)
{
    return QStringLiteral("<div class=\"stat\"><b>") + value + QStringLiteral("</b><span>") + caption
        + QStringLiteral("</span></div>\n");
}

QString cardRow(const DayCard& card)
{
    using HTMLReport::esc;
    const QString name = HTMLReport::escName(card.name());
    if (!card.isCard)
        return QStringLiteral("<tr><td>") + name
            + QStringLiteral("</td><td colspan=\"12\" class=\"muted\">other folder (no report)</td></tr>\n");
    if (card.noReport() || card.record.generations.isEmpty())
        return QStringLiteral("<tr><td>") + name + QStringLiteral("</td><td colspan=\"12\" class=\"warn\">")
            + (card.noReport() ? kNoReport : QStringLiteral("cannot read the report")) + QStringLiteral("</td></tr>\n");

    const CardRecord& r = card.record;
    const auto [stateClass, state] = stateOf(card);
    const qsizetype errors = r.failedFiles().size();
    QString proxies = (card.proxiesDone() == 0 && card.proxiesFailed() == 0)
                          ? kDash
                          : num(card.proxiesDone()) + QStringLiteral(" / ") + num(card.proxiesFailed());
    if (card.proxiesLighter() > 0) proxies += QStringLiteral(" · ") + num(card.proxiesLighter()) + QStringLiteral(" no proxy");
    QStringList lutNames;
    for (const auto& l : card.luts()) lutNames << l.name;
    const auto joined = [](const QStringList& list) {
        return list.isEmpty() ? kDash : HTMLReport::escNames(list);
    };
    const auto start = r.started(), end = r.finished();
    return QStringLiteral("<tr><td>") + name + QStringLiteral("</td><td>")
        + (start ? DayReport::time(*start) : kDash) + QStringLiteral("–") + (end ? DayReport::time(*end) : kDash)
        + QStringLiteral("</td><td class=\"num\">") + num(card.totalFiles())
        + QStringLiteral("</td><td class=\"num\">") + formatBytes(card.totalBytes())
        + QStringLiteral("</td><td class=\"num\">") + num(card.clipCount())
        + QStringLiteral("</td><td class=\"num\">") + (card.seconds() > 0 ? HTMLReport::duration(card.seconds()) : kDash)
        + QStringLiteral("</td><td class=\"wrap\">") + joined(card.frameRates())
        + QStringLiteral("</td><td class=\"wrap\">") + joined(card.cameras())
        + QStringLiteral("</td><td class=\"") + stateClass + QStringLiteral("\">") + state
        + QStringLiteral("</td><td class=\"num ") + (errors == 0 ? QStringLiteral("muted") : QStringLiteral("bad"))
        + QStringLiteral("\">") + num(errors) + QStringLiteral("</td><td>") + proxies
        + QStringLiteral("</td><td class=\"wrap\">") + joined(lutNames)
        + QStringLiteral("</td><td class=\"num\">")
        // The first backup is the first ASC MHL generation; each append adds one.
        + (r.generations.size() >= 2 ? num(r.generations.size() - 1) : kDash) + QStringLiteral("</td></tr>\n");
}

QString refusalRow(const DayRefusal& refusal)
{
    return QStringLiteral("<tr><td>") + HTMLReport::escName(refusal.card)
        + QStringLiteral("</td><td colspan=\"12\" class=\"bad\">") + DayReport::refusedHereState
        + QStringLiteral("</td></tr>\n");
}

// The day report's line of a refusal, with when the refused append was made.
QString refusalText(const DayRefusal& refusal)
{
    return refusal.atAppend
               ? Msg::appendRefusedOnThisDisk(
                     refusal.reason, QLocale::c().toString(refusal.at.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm")))
               : Msg::cardRefusedOnThisDisk(refusal.reason);
}

QList<DayCard::LutCount> dayLuts(const DayModel& model)
{
    QList<DayCard::LutCount> merged;
    for (const DayCard& card : model.cards()) {
        for (const auto& l : card.luts()) {
            auto it = std::find_if(merged.begin(), merged.end(), [&](const auto& m) { return m.name == l.name; });
            if (it == merged.end())
                merged << l;
            else
                it->clips += l.clips;
        }
    }
    std::stable_sort(merged.begin(), merged.end(), [](const auto& a, const auto& b) {
        if (a.clips != b.clips) return a.clips > b.clips;
        return a.name < b.name;
    });
    return merged;
}

} // namespace

// ---- DayCard -----------------------------------------------------------------------------------

QString DayCard::name() const
{
    return lastComponent(record.cardPath);
}

std::optional<QString> DayCard::unreadable() const
{
    const QStringList texts = DayReport::unreadableTexts(record);
    if (texts.isEmpty()) return std::nullopt;
    return texts.first();
}

QList<ClipEntry> DayCard::videoClips() const
{
    return DayReport::videoClipsOf(record.clips);
}

double DayCard::seconds() const
{
    return DayReport::secondsOf(videoClips());
}

QStringList DayCard::cameras() const
{
    QStringList names, lower;
    for (const ClipEntry& c : videoClips()) {
        if (!c.info || !c.info->camera) continue;
        const QString name = c.info->camera->trimmed();
        if (name.isEmpty() || lower.contains(name.toLower())) continue;
        names << name;
        lower << name.toLower();
    }
    std::sort(names.begin(), names.end());
    return names;
}

QStringList DayCard::frameRates() const
{
    QStringList rates;
    for (const ClipEntry& c : videoClips()) {
        if (!c.info) continue;
        const QString rate = c.info->fpsSummary();
        if (!rate.isEmpty() && !rates.contains(rate)) rates << rate;
    }
    return rates;
}

QList<DayCard::LutCount> DayCard::luts() const
{
    QList<LutCount> out;
    for (const ClipEntry& c : videoClips()) {
        if (!c.lut || c.lut->source == QLatin1String("none")) continue;
        auto it = std::find_if(out.begin(), out.end(), [&](const LutCount& l) { return l.name == c.lut->name; });
        if (it == out.end())
            out << LutCount{c.lut->name, 1};
        else
            ++it->clips;
    }
    return out;
}

int DayCard::proxiesDone() const
{
    return int(std::count_if(record.clips.begin(), record.clips.end(),
                             [](const ClipEntry& c) { return c.proxyStatus == ProxyStatus::done; }));
}

int DayCard::proxiesFailed() const
{
    return int(std::count_if(record.clips.begin(), record.clips.end(),
                             [](const ClipEntry& c) { return c.proxyStatus == ProxyStatus::failed; }));
}

int DayCard::proxiesLighter() const
{
    return int(std::count_if(record.clips.begin(), record.clips.end(),
                             [](const ClipEntry& c) { return c.originalLighter(); }));
}

int64_t DayCard::totalBytes() const
{
    return DayReport::bytesOf(record);
}

bool DayCard::cancelled() const
{
    return record.generations.size() == 1 && outcome().ended == BackupOutcome::Ended::cancelled;
}

CopyState DayCard::copy() const
{
    return CopyStates::ofRecord(record, record.cardPath, record.volumeSerial, damagedLater);
}

std::optional<QString> DayCard::disksVerdict() const
{
    if (record.generations.isEmpty()) return std::nullopt;
    const TarvoReport& last = record.generations.constLast().report;
    if (!last.failedDisk()) return std::nullopt;
    // Named as the window and the card's PDF name them: by the last part of the root, without
    // asking a disk that may be the one that failed.
    QStringList names;
    for (const TarvoReport::Destination& d : last.destinations) names << lastComponent(d.root);
    // A card file that could not be read is on no disk: those that hold the rest hold the card's
    // other files, not the whole card.
    const bool unreadable = std::any_of(last.files.cbegin(), last.files.cend(),
                                        [](const TarvoReport::FileEntry& f) { return bool(f.sourceError); });
    return DiskVerdict::text(DiskVerdict::of(last, names) + DiskVerdict::leftOut(last), last.verified, unreadable);
}

DayTally::Outcome DayCard::tallyOutcome() const
{
    using Outcome = DayTally::Outcome;
    const CardRecord& r = record;
    if (cancelled()) return Outcome::cancelled;
    if (r.reportMissing || r.generations.isEmpty() || r.verifyPending() || r.incomplete) return Outcome::unfinished;
    // Its later files are on the other disks only.
    if (refused) return Outcome::withErrors;
    // A card with a failed file or a failed disk is no verified card, whichever disk or the card
    // itself failed.
    if (!r.failedFiles().isEmpty() || disksVerdict()) return Outcome::withErrors;
    switch (copy().kind) {
    case CopyState::Kind::verified: return Outcome::verified;
    case CopyState::Kind::failed: return Outcome::withErrors;
    case CopyState::Kind::damagedLater: return Outcome::damagedLater;
    case CopyState::Kind::written:
    case CopyState::Kind::open: break;
    }
    return Outcome::notVerified;
}

// ---- DayModel ----------------------------------------------------------------------------------

QString DayModel::date() const
{
    return lastComponent(dayPath);
}

QString DayModel::root() const
{
    return parentFolder(dayPath);
}

QList<DayCard> DayModel::cards() const
{
    QList<DayCard> out;
    for (const DayCard& c : folders) {
        if (c.isCard) out << c;
    }
    return out;
}

DayTally DayModel::tally() const
{
    DayTally t;
    for (const DayCard& card : cards()) t.add(card.tallyOutcome(), card.totalBytes());
    // A card refused on this disk is a card of the day that this disk failed.
    for (qsizetype i = 0; i < refused.size(); ++i) t.add(DayTally::Outcome::withErrors);
    return t;
}

bool DayModel::allVerified() const
{
    return tally().allVerified() && !refusalsUnreadable && refusalsSetAside.isEmpty();
}

int DayModel::verifiedCards() const
{
    return tally().verified;
}

std::optional<QString> DayModel::project() const
{
    std::optional<QString> first;
    for (const DayCard& card : cards()) {
        if (card.record.generations.isEmpty()) continue;
        const auto p = card.record.project();
        if (!p) return std::nullopt;
        if (!first)
            first = p;
        else if (first->toLower() != p->toLower())
            return std::nullopt;
    }
    return first;
}

// ---- DayReport ---------------------------------------------------------------------------------

namespace DayReport {

QString normalize(const QString& path)
{
    if (path.isEmpty()) return path;
    const QString clean = QDir::cleanPath(path);
    return clean == QLatin1String("/") ? clean : trimmingTrailingSlash(clean);
}

QList<ClipEntry> videoClipsOf(const QList<ClipEntry>& clips)
{
    QList<ClipEntry> out;
    for (const ClipEntry& c : clips) {
        if (!c.clip.isCameraProxy) out << c;
    }
    return out;
}

double secondsOf(const QList<ClipEntry>& clips)
{
    double sum = 0;
    for (const ClipEntry& c : clips) {
        if (c.info && c.info->duration) sum += *c.info->duration;
    }
    return sum;
}

int64_t bytesOf(const CardRecord& record)
{
    int64_t sum = 0;
    for (const RecordedFile& f : record.files) sum += f.file.size;
    return sum;
}

QString htmlName(const QString& day)
{
    return day + QStringLiteral("_day_report.html");
}

QString pdfName(const QString& day)
{
    return day + QStringLiteral("_day_report.pdf");
}

QString refusedName(const QString& day)
{
    return day + QStringLiteral("_refused_cards.json");
}

namespace {

const QString kRefused = QStringLiteral("refused");
const QString kSetAside = QStringLiteral("setAside");

// Why the record could not be read, in the words of the day report.
QString unreadableWhy(const IOError& e)
{
    if (e.op == QLatin1String("read") && e.code == EFBIG) return Msg::refusalRecordTooLarge(refusedMaxBytes);
    if (e.op == QLatin1String("open") && e.code == ELOOP) return Msg::refusalRecordIsLink();
    if (e.op == QLatin1String("read") && (e.code == EINVAL || e.code == EISDIR)) return Msg::refusalRecordNotPlain();
    return e.description();
}

// The record's name beside it for one that cannot be read and is set aside: dated, so that no
// later one takes its place.
QString setAsideName(const QString& date, const QDateTime& at, int attempt)
{
    return date + QStringLiteral("_refused_cards.unreadable-")
        + QLocale::c().toString(at.toUTC(), QStringLiteral("yyyyMMdd'T'HHmmss'Z'"))
        + (attempt > 0 ? QStringLiteral("-") + QString::number(attempt) : QString()) + QStringLiteral(".json");
}

} // namespace

DayRefusals refusals(const CardFolder& day)
{
    DayRefusals out;
    const QString relative = Layout::reportDirName + u'/' + refusedName(lastComponent(day.path()));
    QByteArray bytes;
    try {
        bytes = IO::readRegularFile(day, relative, refusedMaxBytes);
    } catch (const IOError& e) {
        // Not there (nor its "_REPORT" folder): nothing refused on this disk this day.
        if (e.op == QLatin1String("open") && (e.code == ENOENT || e.code == ENOTDIR)) return out;
        out.unreadable = unreadableWhy(e);
        return out;
    }
    const std::optional<QJsonObject> object = Json::parseObject(bytes);
    bytes.clear();
    if (!object || !object->value(kRefused).isArray()) {
        out.unreadable = Msg::refusalRecordDamaged();
        return out;
    }
    const QJsonArray list = object->value(kRefused).toArray();
    out.refused.reserve(list.size());
    qsizetype unread = 0;
    for (const QJsonValue& value : list) {
        const QJsonObject o = value.toObject();
        DayRefusal r;
        r.card = Json::optString(o, QStringLiteral("card"), Json::Mode::lenient).value_or(QString());
        r.reason = Json::optString(o, QStringLiteral("reason"), Json::Mode::lenient).value_or(QString());
        r.at = Json::optDate(o, QStringLiteral("at"), Json::Mode::lenient).value_or(QDateTime());
        r.atAppend = Json::optBool(o, QStringLiteral("atAppend"), Json::Mode::lenient).value_or(false);
        if (!r.card.isEmpty() && !r.reason.isEmpty())
            out.refused << r;
        else
            ++unread;
    }
    if (unread > 0) out.unreadable = Msg::refusalRecordEntriesUnread(unread, list.size());
    for (const QJsonValue& value : object->value(kSetAside).toArray()) {
        const QJsonObject o = value.toObject();
        const QString name = Json::optString(o, QStringLiteral("name"), Json::Mode::lenient).value_or(QString());
        const QString why = Json::optString(o, QStringLiteral("why"), Json::Mode::lenient).value_or(QString());
        if (!name.isEmpty()) out.setAside << DayRefusalsSetAside{name, why};
    }
    return out;
}

void recordRefusal(const CardFolder& day, const DayRefusal& refusal)
{
    const QString date = lastComponent(day.path());
    const QString relative = Layout::reportDirName + u'/' + refusedName(date);
    DayRefusals now = refusals(day);
    const bool setAside = bool(now.unreadable);
    if (setAside) {
        // Never written over as if it held nothing: kept beside under a dated name, as it is (a
        // link stays a link, a FIFO is not opened), and named by the new record.
        const QDateTime at = QDateTime::currentDateTimeUtc();
        for (int attempt = 0;; ++attempt) {
            const QString aside = setAsideName(date, at, attempt);
            try {
                IO::renameNoReplace(day, relative, Layout::reportDirName + u'/' + aside);
                now.setAside << DayRefusalsSetAside{aside, *now.unreadable};
                break;
            } catch (const FileExists&) {
                if (attempt >= 99) throw IOError(QStringLiteral("rename"), day.pathOf(relative), EEXIST);
            }
        }
    }
    const bool known =
        std::any_of(now.refused.cbegin(), now.refused.cend(), [&](const DayRefusal& r) { return r.card == refusal.card; });
    if (known && !setAside) return;
    if (!known) now.refused << refusal;
    QJsonArray list;
    for (const DayRefusal& r : now.refused) {
        QJsonObject o;
        o.insert(QStringLiteral("card"), r.card);
        o.insert(QStringLiteral("reason"), r.reason);
        o.insert(QStringLiteral("at"), Json::isoDate(r.at));
        o.insert(QStringLiteral("atAppend"), r.atAppend);
        list.append(o);
    }
    QJsonObject top;
    top.insert(kRefused, list);
    if (!now.setAside.isEmpty()) {
        QJsonArray aside;
        for (const DayRefusalsSetAside& a : now.setAside)
            aside.append(QJsonObject{{QStringLiteral("name"), a.name}, {QStringLiteral("why"), a.why}});
        top.insert(kSetAside, aside);
    }
    IO::mkdirs(day, Layout::reportDirName);
    try {
        IO::writeFileDurably(day, relative, Json::pretty(top));
    } catch (...) {
        // No new record: the one set aside goes back to its name, so that the day reports still
        // say it cannot be read.
        if (setAside) {
            try {
                IO::renameNoReplace(day, Layout::reportDirName + u'/' + now.setAside.last().name, relative);
            } catch (const std::exception&) {
            }
        }
        throw;
    }
}

bool hasReport(const CardFolder& folder, const QString& relative)
{
    const QString inside = relative.isEmpty() ? QString() : relative + u'/';
    const std::optional<IO::FileFacts> facts =
        IO::fileFacts(folder, inside + Layout::reportDirName + u'/' + CardRecord::mainReport);
    return facts && facts->isFile();
}

bool hasReportAt(const QString& path)
{
    const QString folder = normalize(path);
    try {
        return hasReport(CardFolder::open(parentFolder(folder), folder));
    } catch (const IOError&) {
        return false;
    }
}

bool isCard(const CardFolder& day, const QString& name)
{
    // Anything at either name makes the folder a card, a link too: a card whose records cannot
    // be read is shown as a card without them, never left out of the day.
    return IO::fileFacts(day, name + u'/' + Layout::reportDirName).has_value()
        || IO::fileFacts(day, name + u'/' + Layout::mhlDirName).has_value();
}

QStringList foldersOf(const CardFolder& day)
{
    QStringList names;
    QStringList entries;
    try {
        entries = IO::listFolder(day, QString());
    } catch (const IOError&) {
        // An unreadable day folder has none; a step given up meanwhile stops below.
    }
    // A step held in the listing past its bound, its disk given up meanwhile, looks at none of
    // the entries once the listing returns.
    IOError::stopIfGivenUp("stat", day.path());
    for (const QString& name : entries) {
        if (name.startsWith(u'.') || name.toLower() == Layout::reportDirName.toLower()) continue;
        // Only folders of the day itself: a link there leads to a folder that is no card of this
        // day, whatever records it holds.
        try {
            const std::optional<IO::FileFacts> facts = IO::fileFacts(day, name);
            if (facts && facts->kind == IO::FileFacts::Kind::folder) names << name;
        } catch (const IOError&) {
            // Another mount at the name is no folder of this disk's day.
        }
    }
    std::stable_sort(names.begin(), names.end(),
                     [](const QString& a, const QString& b) { return NaturalOrder::compare(a, b) < 0; });
    QStringList paths;
    for (const QString& name : names) paths << day.pathOf(name);
    return paths;
}

namespace {

// What makes the folder held no day folder: a report folder that is a card, or no card with a
// report and no record of a card refused here.
void checkHeldDay(const CardFolder& day)
{
    const QString path = normalize(day.path());
    if (hasReport(day, Layout::reportDirName) || IO::fileFacts(day, Layout::reportDirName + u'/' + Layout::mhlDirName))
        throw TarvoError::failed(Msg::dayReportFolderIsCard(path));
    const QStringList folders = foldersOf(day);
    // A day whose only card was refused on this disk is a day of it all the same: its report
    // says why the card is not here.
    const QString record = Layout::reportDirName + u'/' + refusedName(lastComponent(path));
    if (std::none_of(folders.begin(), folders.end(), [&day](const QString& f) { return hasReport(day, lastComponent(f)); })
        && !IO::fileFacts(day, record))
        throw TarvoError::failed(Msg::notADayFolder(path));
}

} // namespace

namespace {

// Whether the folder at path is the root of a mount (another folder mounted on a day folder too),
// asked of the mount table before anything there is read.
bool isVolumeRoot(const QString& path)
{
    if (path == QLatin1String("/")) return true;
    const auto m = VolumeFacts::mount(path);
    return m && trimmingTrailingSlash(VolumeFacts::realPath(m->mountPoint)) == trimmingTrailingSlash(VolumeFacts::realPath(path));
}

} // namespace

void checkDay(const QString& given)
{
    const QString path = normalize(given);
    const bool volumeRoot = isVolumeRoot(path);
    std::optional<CardFolder> day;
    try {
        day = CardFolder::open(parentFolder(path), path);
    } catch (const IOError&) {
        // Not there, no folder, or a link or another disk's root at the name.
        if (!volumeRoot) throw TarvoError::failed(Msg::dayNotFound(path));
    }
    if (volumeRoot) throw TarvoError::failed(Msg::dayIsVolumeRoot(path));
    checkHeldDay(*day);
}

DayModel load(const CardFolder& day)
{
    DayModel model;
    model.dayPath = normalize(day.path());
    DayRefusals record = refusals(day);
    model.refusalsUnreadable = record.unreadable;
    model.refusalsSetAside = record.setAside;
    // An append refused on this disk belongs to the folder that holds the card as before: the
    // first such refusal of each card, found by its name.
    QHash<QString, qsizetype> appended;
    for (qsizetype i = 0; i < record.refused.size(); ++i)
        if (record.refused[i].atAppend && !appended.contains(record.refused[i].card)) appended.insert(record.refused[i].card, i);
    std::vector<bool> taken(size_t(record.refused.size()), false);
    for (const QString& folder : foldersOf(day)) {
        // Each card's records are read by a step still asked: one left behind stops here.
        IOError::stopIfGivenUp("open", folder);
        DayCard card;
        // Read through the card folder held, opened from the day's root as the day was: a report
        // folder that is a link to another card's records is not read as this card's.
        std::optional<CardFolder> held;
        try {
            held = CardFolder::open(day.root(), folder);
            card.record = CardRecord::load(*held);
        } catch (const IOError& e) {
            card.record.cardPath = folder;
            card.record.error = QString::fromUtf8(e.what());
        }
        card.isCard = isCard(day, lastComponent(folder));
        if (const auto it = appended.constFind(lastComponent(folder)); it != appended.cend() && card.isCard && !taken[size_t(*it)]) {
            card.refused = record.refused[*it];
            taken[size_t(*it)] = true;
        }
        // What a later Verify backup found is read from the disk itself, so that every computer
        // makes the same report of the same disk.
        if (const auto finished = card.record.finished(); finished && held)
            card.damagedLater = LaterFinding::damagedOnDisk(*held, *finished);
        model.folders << card;
    }
    model.refused.reserve(record.refused.size());
    for (qsizetype i = 0; i < record.refused.size(); ++i)
        if (!taken[size_t(i)]) model.refused << record.refused[i];
    return model;
}

DayModel load(const QString& path)
{
    const QString day = normalize(path);
    return load(CardFolder::open(parentFolder(day), day));
}

QString time(const QDateTime& date)
{
    return QLocale::c().toString(date.toLocalTime(), QStringLiteral("HH:mm"));
}

QStringList unreadableTexts(const CardRecord& record)
{
    QStringList texts;
    if (record.error) texts << QStringLiteral("cannot read the report (") + *record.error + u')';
    for (const QString& p : record.problems) texts << QStringLiteral("cannot read the report of an append (") + p + u')';
    return texts;
}

QList<Problem> problems(const DayModel& model)
{
    QList<Problem> out;
    for (const DayCard& card : model.cards()) {
        const QString name = card.name();
        if (card.noReport()) {
            out << Problem{name, kNoReport, false};
            continue;
        }
        const QStringList unreadable = unreadableTexts(card.record);
        for (const QString& t : unreadable) out << Problem{name, t, true};
        const CardRecord& r = card.record;
        if (r.generations.isEmpty()) continue;
        if (card.cancelled()) {
            // The files the cancel kept from the copy are no failure of the disk: what the day
            // must know is that this folder is no backup of the card.
            out << Problem{name, card.outcome().text() + QStringLiteral(" The card is not backed up in it."), false};
            continue;
        }
        // An append refused on this disk, and a disk the run found failed at its end, said as the
        // window said it, first.
        if (card.refused) out << Problem{name, refusalText(*card.refused), true};
        const std::optional<QString> verdict = card.disksVerdict();
        if (verdict) out << Problem{name, *verdict + QStringLiteral(" — do not format the card"), true};
        // Each failed file with where it failed: a file that failed on another disk is whole here.
        // A line the verdict already says (a disk refused with one reason) is not said twice.
        for (const QString& line : CopyStates::failedLines(r, r.cardPath))
            if (!verdict || !verdict->contains(line)) out << Problem{name, line, true};
        if (const auto& later = card.damagedLater) {
            const QString when = QLocale::c().toString(later->checked.toLocalTime(), QStringLiteral("yyyy-MM-dd HH:mm"));
            out << Problem{name,
                           (later->damaged > 0
                                ? QStringLiteral("a later Verify backup found ") + num(later->damaged)
                                      + (later->damaged == 1 ? QStringLiteral(" damaged file") : QStringLiteral(" damaged files"))
                                      + QStringLiteral(" in this copy on ") + when
                                : QStringLiteral("a later Verify backup did not prove this copy on ") + when)
                               + QStringLiteral(" — do not format the card before it is copied again"),
                           true};
        }
        if (!unreadable.isEmpty()) continue;
        if (r.verifyPending())
            out << Problem{name, QStringLiteral("the verification with the proxies is still running, or was interrupted — do not format the card yet"), false};
        else if (r.incomplete)
            out << Problem{name, QStringLiteral("the verification result is not written on all destinations — do not format the card yet; finish the backup (Finish interrupted backup)"), false};
        else if (!verdict && !r.verified())
            out << Problem{name, QStringLiteral("not verified — the copy was not read back"), false};
    }
    const QString record = refusedName(model.date());
    if (model.refusalsUnreadable) out << Problem{record, Msg::refusalRecordUnreadable(record, *model.refusalsUnreadable), true};
    for (const DayRefusalsSetAside& a : model.refusalsSetAside) out << Problem{a.name, Msg::refusalRecordSetAside(a.name, a.why), true};
    // A day of more refusals than a page can list names the first, and counts the rest.
    for (qsizetype i = 0; i < model.refused.size() && i < refusalsListed; ++i)
        out << Problem{model.refused[i].card, refusalText(model.refused[i]), true};
    if (model.refused.size() > refusalsListed)
        out << Problem{record, Msg::refusalsNotListed(model.refused.size() - refusalsListed, record), true};
    return out;
}

QString html(const DayModel& model, bool forPrint)
{
    return html(model, forPrint, QDateTime::currentDateTime());
}

QString html(const DayModel& model, bool forPrint, const QDateTime& now)
{
    using HTMLReport::esc;
    QList<DayCard> cards;
    for (const DayCard& c : model.cards())
        if (!c.cancelled()) cards << c;
    const DayTally tally = model.tally();
    const bool allVerified = model.allVerified();
    const auto project = model.project();

    QString h = QStringLiteral("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
                               "content=\"width=device-width, initial-scale=1\">\n<title>Day report ")
        + esc(Texts::inLine(model.date())) + QStringLiteral("</title>\n<style>\n") + HTMLReport::styles(forPrint)
        + QStringLiteral("\n</style></head><body><main>\n<header><h1>Day report — ") + HTMLReport::escName(model.date())
        + QStringLiteral("</h1><span class=\"badge ") + (allVerified ? QStringLiteral("ok") : QStringLiteral("warn"))
        + QStringLiteral("\">") + (allVerified ? QStringLiteral("ALL VERIFIED") : QStringLiteral("NEEDS ATTENTION"))
        + QStringLiteral("</span>\n<span class=\"sub\">Destination: <span class=\"mono\">") + HTMLReport::escName(model.root())
        + QStringLiteral("</span></span>")
        + (project ? QStringLiteral("<span class=\"sub\">Project: ") + HTMLReport::escName(*project) + QStringLiteral("</span>") : QString())
        + QStringLiteral("</header>\n");

    int64_t files = 0, bytes = 0, clips = 0;
    double seconds = 0;
    for (const DayCard& c : cards) {
        files += c.totalFiles();
        bytes += c.totalBytes();
        clips += c.clipCount();
        seconds += c.seconds();
    }
    h += QStringLiteral("<div class=\"stats\">\n");
    const qsizetype cardCount = cards.size() + model.refused.size();
    h += tile(num(cardCount), cardCount == 1 ? QStringLiteral("card") : QStringLiteral("cards"));
    h += tile(num(files), QStringLiteral("files"));
    h += tile(formatBytes(bytes), QStringLiteral("data"));
    h += tile(num(clips), QStringLiteral("clips"));
    h += tile(HTMLReport::duration(seconds), QStringLiteral("total duration"));
    h += tile(num(tally.verified) + QStringLiteral(" / ") + num(tally.cards), QStringLiteral("verified cards"));
    if (tally.cancelled > 0)
        h += tile(num(tally.cancelled), tally.cancelled == 1 ? QStringLiteral("cancelled backup") : QStringLiteral("cancelled backups"));
    h += QStringLiteral("</div>\n\n");

    h += QStringLiteral("<h2>Cards</h2><div class=\"panel\"><table>\n<tr><th>Card</th><th>Time</th><th class=\"num\">Files</th>"
                        "<th class=\"num\">Data</th><th class=\"num\">Clips</th><th class=\"num\">Duration</th><th>FPS</th>"
                        "<th>Cameras</th><th>Verification</th><th class=\"num\">Errors</th><th>Proxies</th><th>LUTs</th>"
                        "<th class=\"num\">Appends</th></tr>\n");
    for (const DayCard& c : model.folders) h += cardRow(c);
    for (qsizetype i = 0; i < model.refused.size() && i < refusalsListed; ++i) h += refusalRow(model.refused[i]);
    if (model.refused.size() > refusalsListed)
        h += QStringLiteral("<tr><td colspan=\"13\" class=\"bad\">")
            + esc(Msg::refusalsNotListed(model.refused.size() - refusalsListed, refusedName(model.date())))
            + QStringLiteral("</td></tr>\n");
    h += QStringLiteral("</table></div>\n");
    h += QStringLiteral("<p class=\"sub\">Proxies: done / failed (· no proxy = the original is lighter than a proxy). "
                        "Appends: how many times new files were appended to the card's first backup.</p>\n");

    const QList<Problem> list = problems(model);
    if (!list.isEmpty()) {
        h += QStringLiteral("<h2 class=\"warn\">Problems (") + num(list.size()) + QStringLiteral(")</h2><div class=\"panel\"><table>\n");
        for (const Problem& p : list)
            h += QStringLiteral("<tr><td>") + HTMLReport::escName(p.card) + QStringLiteral("</td><td class=\"")
                + (p.bad ? QStringLiteral("err") : QStringLiteral("warn wrap")) + QStringLiteral("\">") + esc(p.text)
                + QStringLiteral("</td></tr>\n");
        h += QStringLiteral("</table></div>\n");
    }

    const auto luts = dayLuts(model);
    if (!luts.isEmpty()) {
        h += QStringLiteral("<h2>LUTs</h2><div class=\"panel\"><table>\n<tr><th>LUT</th><th class=\"num\">Clips</th></tr>\n");
        for (const auto& l : luts)
            h += QStringLiteral("<tr><td>") + HTMLReport::escName(l.name) + QStringLiteral("</td><td class=\"num\">") + num(l.clips)
                + QStringLiteral("</td></tr>\n");
        h += QStringLiteral("</table></div>\n");
    }
    h += QStringLiteral("<footer>") + Product::name + u' ' + esc(TarvoVersion::string) + QStringLiteral(" · day report · ")
        + HTMLReport::dateTime(now) + QStringLiteral("</footer></main></body></html>\n");
    return h;
}

QString write(const CardFolder& day, const ReportPrinter* pdf, const LogFn& log, const PDFFailedFn& pdfFailed)
{
    const QString path = day.path();
    if (isVolumeRoot(normalize(path))) throw TarvoError::failed(Msg::dayIsVolumeRoot(normalize(path)));
    checkHeldDay(day);
    // A step held in the day's check past its bound reads none of its cards once it returns.
    IOError::stopIfGivenUp("open", path);
    const DayModel model = load(day);
    const QString inReports = Layout::reportDirName + u'/';
    IO::mkdirs(day, Layout::reportDirName);
    IO::writeFileDurably(day, inReports + htmlName(model.date()), html(model, false).toUtf8());
    if (pdf) {
        const QString name = pdfName(model.date());
        try {
            IO::writeFileDurably(day, inReports + name, pdf->print(html(model, true), name, 60));
        } catch (const std::exception& e) {
            const QString why = QString::fromUtf8(e.what());
            if (log) log(QStringLiteral("day report PDF ") + day.pathOf(Layout::reportDirName) + QStringLiteral(": ") + why);
            if (pdfFailed) pdfFailed(day.pathOf(inReports + name), why);
        }
    }
    return day.pathOf(inReports + htmlName(model.date()));
}

} // namespace DayReport

// ---- DayReportService --------------------------------------------------------------------------

namespace DayReportService {

namespace {
std::atomic<const ReportPrinter*> gJobPDF{nullptr};

// Takes the day folder's lock, writes the report and lets the lock go, whatever happened.
QString writeLocked(const CardFolder& day, double wait, const ReportPrinter* pdf, const DayReport::LogFn& log,
                    const DayReport::PDFFailedFn& pdfFailed = {})
{
    const auto lock = FileLock::lock(Locks::day(day.path()), wait);
    if (!lock) throw TarvoError::failed(Msg::dayReportBusy(day.path()));
    try {
        QString path = DayReport::write(day, pdf, log, pdfFailed);
        lock->release();
        return path;
    } catch (...) {
        lock->release();
        throw;
    }
}
} // namespace

const ReportPrinter* jobPDF()
{
    return gJobPDF.load();
}

void setJobPDF(const ReportPrinter* printer)
{
    gJobPDF.store(printer);
}

QString dayFolder(const QString& given)
{
    const QString path = DayReport::normalize(given);
    // Looked into through the folder held, opened from its parent: a card folder whose report
    // folder is a link is no card here, and its parent no day of it.
    return DayReport::hasReportAt(path) ? parentFolder(path) : path;
}

QStringList afterJob(const QList<CardFolder>& cardFolders, const ReportPrinter* pdf, const DayReport::LogFn& log,
                     const DayReport::PDFFailedFn& pdfFailed)
{
    QStringList written, handled;
    for (const CardFolder& card : cardFolders) {
        const QString parent = parentFolder(card.path());
        if (handled.contains(parent)) continue;
        handled << parent;
        try {
            // The day folder as a value, opened from the card folder's root as the card folder
            // was, and only the one that holds the card folder held: a day folder put in its
            // place since gets no report, and one that is gone none either.
            // A card folder gone from its disk (its destination unplugged or removed) is passed
            // over without a word, as its day is.
            if (HeldReads::gone(card)) continue;
            std::optional<CardFolder> day;
            try {
                day = CardFolder::open(card.root(), parent);
            } catch (const IOError& e) {
                if (e.code == ENOENT) continue;
                throw;
            }
            if (!HeldReads::holdsFolder(*day, card)) throw IOError::message(Msg::folderNoLongerTheCopy(parent));
            // Held in these looks past its bound, the step asks the disk its job gave up nothing
            // more once they return: no lock, no check of the day, no card's records read.
            IOError::stopIfGivenUp("open", parent);
            written << writeLocked(*day, jobWait, pdf, log, pdfFailed);
        } catch (const std::exception& e) {
            if (log) log(QStringLiteral("day report ") + parent + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    return written;
}

QStringList afterRefusals(const QList<std::pair<QString, DayRefusal>>& dayRefusals, const ReportPrinter* pdf,
                          const DayReport::LogFn& log, const DayReport::PDFFailedFn& pdfFailed)
{
    QStringList written, handled;
    for (const auto& [given, refusal] : dayRefusals) {
        const QString path = DayReport::normalize(given);
        try {
            // The day folder as a value, opened from its destination root without following a
            // link or entering another mount: the record and the report go into that folder only.
            const CardFolder day = CardFolder::open(parentFolder(path), path, true);
            const auto lock = FileLock::lock(Locks::day(path), jobWait);
            if (!lock) throw TarvoError::failed(Msg::dayReportBusy(path));
            try {
                DayReport::recordRefusal(day, refusal);
            } catch (...) {
                lock->release();
                throw;
            }
            lock->release();
            if (handled.contains(path)) continue;
            handled << path;
            written << writeLocked(day, jobWait, pdf, log, pdfFailed);
        } catch (const std::exception& e) {
            if (log) log(QStringLiteral("day report ") + path + QStringLiteral(": ") + QString::fromUtf8(e.what()));
        }
    }
    return written;
}

QString regenerate(const QString& path, double wait, const ReportPrinter* pdf, const DayReport::LogFn& log)
{
    // A folder chosen by hand, resolved where it was picked: taken as its path leads now, and
    // held and written through from then on.
    const QString day = dayFolder(path);
    DayReport::checkDay(day);
    return writeLocked(CardFolder::open(parentFolder(day), day), wait, pdf, log);
}

} // namespace DayReportService

} // namespace tarvo
