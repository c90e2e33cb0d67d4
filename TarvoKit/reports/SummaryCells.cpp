// The small decisions of the summary report: a card's verification state, its warnings, the
// slate cell, the camera list, the time-of-day rule and the keys that recognise one card twice.

#include "reports/SummaryReport.h"

#include "records/HTMLReport.h"

#include "cards/CardFingerprint.h"
#include "cards/CopyState.h"
#include "cards/DiskVerdict.h"
#include "cards/LaterFinding.h"
#include "foundation/Texts.h"
#include "platform/CardVolume.h"
#include "platform/PathText.h"
#include "platform/VolumeFacts.h"

#include <QUuid>

#include <algorithm>

namespace tarvo::SummaryReport {

namespace {

// How a note shows the names it holds: in plain text between the Unicode isolates where a name
// could turn the line (a plain one as it is); on the page escaped and in a bdi element, the way the
// card and day pages isolate theirs, with the note's own words escaped around them.
struct Form {
    bool html = false;
    QString name(const QString& text) const { return html ? HTMLReport::escName(text) : Texts::inLine(text); }
    QString words(const QString& text) const { return html ? HTMLReport::esc(text) : text; }
};

// Every copy was read back, and what keeps the card from being verified is files that failed (on a
// disk, or on the card): the failed files say it, not "not verified".
bool withErrorsOnly(const SummaryCard& card)
{
    if (!card.hasReport() || card.record->failedFiles().isEmpty() || !card.record->verified()) return false;
    return std::all_of(card.copies.begin(), card.copies.end(),
                       [](const SummaryCopy& c) { return c.verified == true || c.failedAtBackup; });
}

QString label(const SummaryCard& card, const Form& form)
{
    return form.name(card.name) + form.words(QStringLiteral(" (")) + form.name(card.date) + form.words(QStringLiteral(")"));
}

} // namespace

// The name of a destination disk. A disk the summary did not reach when it was loaded
// (unplugged, or one that did not answer) is named from its path alone: asking it again could
// hold this thread for good.
QString diskNameOf(const SummaryCard& card, const QString& root)
{
    for (const SummaryCopy& c : card.copies)
        if (!c.connected && trimmingTrailingSlash(c.root) == trimmingTrailingSlash(root))
            return VolumeFacts::diskNameFromPath(root);
    return VolumeFacts::diskName(root);
}

QString trimSpacesTabs(const QString& text)
{
    qsizetype start = 0, end = text.size();
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (start < end && blank(text.at(start))) ++start;
    while (end > start && blank(text.at(end - 1))) --end;
    return text.mid(start, end - start);
}

std::pair<QString, QString> state(const SummaryCard& card)
{
    const QString warn = QStringLiteral("warn");
    if (card.hasReport()) {
        const CardRecord& r = *card.record;
        if (r.verifyPending()) return {warn, QStringLiteral("VERIFYING")};
        if (r.incomplete) return {warn, QStringLiteral("UNFINISHED")};
        if (!card.damagedLater().isEmpty()) return {QStringLiteral("bad"), DayReport::damagedLaterState};
        if (card.verified()) return {QStringLiteral("ok"), QStringLiteral("verified")};
        // Read back everywhere, and files failed (on a disk or on the card): not a verified card.
        if (withErrorsOnly(card)) return {warn, QStringLiteral("verified, with errors")};
        return {warn, QStringLiteral("NOT VERIFIED")};
    }
    if (!card.entry) return {warn, QStringLiteral("unknown")};
    if (card.entry->unfinished) return {warn, QStringLiteral("unfinished (history)")};
    if (!card.entry->success) return {QStringLiteral("bad"), QStringLiteral("with errors (history)")};
    if (!card.damagedLater().isEmpty()) return {QStringLiteral("bad"), DayReport::damagedLaterState};
    if (card.entry->verified) return {QStringLiteral("ok"), QStringLiteral("verified (history)")};
    return {warn, QStringLiteral("not verified (history)")};
}

QList<Note> notes(const SummaryModel& model, bool html)
{
    const Form form{html};
    QList<Note> out;
    for (const SummaryCard& card : model.cards) {
        const QString who = label(card, form);
        if (card.source == SummarySource::localCopy)
            out << Note{who, form.words(QStringLiteral("the backup disk is not connected — data from the report copy on this computer")), false};
        if (card.source == SummarySource::none)
            out << Note{who,
                        form.words(QStringLiteral("report not available — the backup disk is not connected and there is no report copy on this computer; ")
                                   + (card.entry ? QStringLiteral("files, size and verification per the history") : QStringLiteral("no data"))),
                        false};
        if (card.record) {
            // These sentences carry error texts that may name paths: on the page each stands
            // isolated as a whole.
            for (const QString& t : DayReport::unreadableTexts(*card.record)) out << Note{who, html ? form.name(t) : t, true};
        }
        const QList<HistoryCheck> damaged = card.damagedLater();
        for (const HistoryCheck& later : damaged)
            out << Note{who,
                        form.words(QStringLiteral("a later Verify backup found ")
                                   + (later.damaged > 0
                                          ? QString::number(later.damaged)
                                                + (later.damaged == 1 ? QStringLiteral(" damaged file") : QStringLiteral(" damaged files"))
                                          : QStringLiteral("the copy not proved"))
                                   + QStringLiteral(" in "))
                            + form.name(later.cardPath)
                            + form.words(QStringLiteral(" — the backup was proved when it was made; that copy is no longer whole")),
                        true};
        if (!card.hasReport()) continue;
        // Each failed file with where it failed: on the card, or on which disk.
        for (const QString& line : CopyStates::failedLines(*card.record, {}, !html))
            out << Note{who, html ? form.name(line) : line, true};
        // Disk by disk, when a disk failed: which disks hold the card, and why the others do not.
        if (!card.record->generations.isEmpty()) {
            const TarvoReport& last = card.record->generations.last().report;
            QStringList names;
            for (const TarvoReport::Destination& d : last.destinations) names << diskNameOf(card, d.root);
            // A card file that could not be read is on no disk: those that hold the rest hold the
            // card's other files, not the whole card.
            const bool unreadable = std::any_of(last.files.cbegin(), last.files.cend(),
                                                [](const TarvoReport::FileEntry& f) { return bool(f.sourceError); });
            if (const auto perDisk = DiskVerdict::text(DiskVerdict::of(last, names) + DiskVerdict::leftOut(last), last.verified, unreadable))
                out << Note{who, html ? form.name(*perDisk) : *perDisk, true};
        }
        if (!card.verified() && !card.record->verifyPending() && damaged.isEmpty() && !withErrorsOnly(card))
            out << Note{who, form.words(QStringLiteral("not verified on all disks — do not format the card until the backup is verified")), false};
    }
    return out;
}

QString clapCell(const std::optional<SummaryClap>& clap, bool withDate)
{
    if (!clap) return QStringLiteral("<td class=\"muted\">—</td>");
    using HTMLReport::escName;
    // The timecode comes from the clip's own metadata: outside text like the names.
    const QString time = clap->timecode ? escName(*clap->timecode) : QStringLiteral("<span class=\"muted\">no TC</span>");
    QString note = (withDate ? escName(clap->date) + QStringLiteral(" · ") : QString()) + escName(clap->clip);
    if (clap->timeOfDay)
        note += QStringLiteral(" · time-of-day TC");
    else if (clap->timecode)
        note += QStringLiteral(" · TC");
    return QStringLiteral("<td class=\"nw\"><span class=\"mono\">") + time + QStringLiteral("</span><div class=\"note\">")
        + note + QStringLiteral("</div></td>");
}

QStringList camerasOf(const QList<ClipEntry>& clips)
{
    QStringList names, lower;
    for (const ClipEntry& c : clips) {
        if (!c.info || !c.info->camera) continue;
        const QString name = trimSpacesTabs(*c.info->camera);
        if (name.isEmpty() || lower.contains(name.toLower())) continue;
        names << name;
        lower << name.toLower();
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool timeOfDay(const ClipEntry& clip)
{
    if (clip.clip.format == ClipFormat::arriraw) return true;
    return clip.info && clip.info->camera && clip.info->camera->contains(QLatin1String("ALEXA"), Qt::CaseInsensitive);
}

std::optional<QString> shapeOf(const CardRecord& record)
{
    if (record.generations.isEmpty() || record.files.isEmpty()) return std::nullopt;
    QList<SourceFile> files;
    for (const RecordedFile& f : record.files)
        files << SourceFile::fromModified(f.file.path, f.file.size, f.file.modified);
    return CardFingerprint::compute(files).shape;
}

QSet<QString> identity(const SummaryCard& card)
{
    QSet<QString> keys;
    if (card.hasReport()) {
        if (const auto shape = shapeOf(*card.record))
            keys << QStringLiteral("shape|") + *shape + u'|' + card.record->generations.first().report.cardName.toLower();
    }
    if (card.entry && !card.entry->shape.isEmpty())
        keys << QStringLiteral("shape|") + card.entry->shape + u'|' + card.entry->cardName.toLower();
    if (card.readFrom) keys << QStringLiteral("path|") + trimmingTrailingSlash(*card.readFrom);
    if (card.entry) keys << QStringLiteral("id|") + card.entry->id;
    if (keys.isEmpty())
        keys << QStringLiteral("card|") + card.name + u'|' + card.date + u'|' + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return keys;
}

SummaryClap clapOf(const SummaryCard& card, const ClipEntry& entry)
{
    SummaryClap clap;
    clap.clip = entry.clip.name;
    clap.clipPath = entry.clip.path;
    clap.card = card.name;
    clap.date = card.date;
    if (entry.info && entry.info->timecode) {
        const QString tc = trimSpacesTabs(*entry.info->timecode);
        if (!tc.isEmpty()) clap.timecode = tc;
    }
    clap.timeOfDay = timeOfDay(entry);
    if (entry.info) clap.recorded = ClipInfo::plausible(entry.info->recorded);
    return clap;
}

} // namespace tarvo::SummaryReport
