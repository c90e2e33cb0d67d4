/*
 * Computes the order, counts and wording of the queue column from plain values, without holding
 * state. QueueOrder sorts entries into display positions and counts them, with one shared test for
 * an ended phase. HistoryRowText flattens history rows and days into maps for the view.
 * RunningBackup and CardOnNoDisk take a history row and return it with its status replaced, so
 * they have to run before rowMap turns that row into a map. EmptyQueueText combines its steps,
 * title and sentence into one map.
 */
#include "texts/QueueTexts.h"

#include "texts/Shortcuts.h"

#include <QDir>

#include <algorithm>

namespace tarvoapp {

QString QueueText::historyMessage(bool loaded, int days)
{
    // Loading is tested before the count, so a history that is not read yet is not announced as
    // empty.
    if (!loaded) return loadingHistory;
    return days == 0 ? noHistory : QString();
}

// ---- Order of the queue

namespace QueueOrder {

bool finished(const QString& phase)
{
    // The match is exact, case included. Any other phase, an empty or unknown one too, counts as
    // unfinished both in the display order and in the queue number.
    return phase == QLatin1String("done") || phase == QLatin1String("failed") || phase == QLatin1String("cancelled");
}

std::vector<size_t> display(const std::vector<QueueEntry>& entries)
{
    // The five passes below pick groups that do not overlap and together cover every entry, so the
    // result holds each index once. For 0 job done, 1 job copying, 2 verify waiting, 3 job
    // waiting, 4 job failed the order is 2, 1, 3, 4, 0. A changed condition in one pass needs its
    // counterpart changed too, or entries vanish or appear twice.
    const auto isVerify = [](const QueueEntry& e) { return e.kind == QLatin1String("verify"); };
    std::vector<size_t> out;
    out.reserve(entries.size());
    // Verify entries have no separate waiting group: a waiting one keeps its queue position among
    // those at work.
    for (size_t i = 0; i < entries.size(); ++i)
        if (isVerify(entries[i]) && !finished(entries[i].phase)) out.push_back(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (!isVerify(entries[i]) && !finished(entries[i].phase) && entries[i].phase != QLatin1String("waiting"))
            out.push_back(i);
    for (size_t i = 0; i < entries.size(); ++i)
        if (!isVerify(entries[i]) && entries[i].phase == QLatin1String("waiting")) out.push_back(i);
    // The index is unsigned, so it is tested and decremented in the condition. That lets the loop
    // handle index 0 and then stop, and an empty list never enters it.
    for (size_t i = entries.size(); i-- > 0;)
        if (!isVerify(entries[i]) && finished(entries[i].phase)) out.push_back(i);
    for (size_t i = entries.size(); i-- > 0;)
        if (isVerify(entries[i]) && finished(entries[i].phase)) out.push_back(i);
    return out;
}

int count(const std::vector<QueueEntry>& entries)
{
    int n = 0;
    for (const QueueEntry& e : entries)
        if (!finished(e.phase)) ++n;
    return n;
}

bool anyFinished(const std::vector<QueueEntry>& entries)
{
    for (const QueueEntry& e : entries)
        if (finished(e.phase)) return true;
    return false;
}

int backups(const std::vector<QueueEntry>& entries)
{
    return int(std::count_if(entries.begin(), entries.end(),
                             [](const QueueEntry& e) { return e.kind == QLatin1String("job"); }));
}

bool offloadRunning(const std::vector<QueueEntry>& entries)
{
    // Stricter than display, which places work of an unknown kind with the backup jobs: here such
    // work is ignored.
    return std::any_of(entries.begin(), entries.end(), [](const QueueEntry& e) {
        return e.kind == QLatin1String("job") && !e.paused && e.phase != QLatin1String("waiting") && !finished(e.phase);
    });
}

} // namespace QueueOrder

// ---- Card history rows

namespace HistoryRowText {

QString detail(const QString& files, const QString& disks, const std::optional<QString>& project)
{
    QStringList parts;
    if (!files.isEmpty()) parts << files;
    if (!disks.isEmpty()) parts << disks;
    // An absent project and an empty one are treated alike. Files "12 files", no disks and project
    // "Alpha" give "12 files · project Alpha".
    if (project && !project->isEmpty()) parts << QStringLiteral("project ") + *project;
    return parts.join(QStringLiteral(" \u00B7 "));
}

QString toneColour(tarvo::HistoryTone tone)
{
    switch (tone) {
    case tarvo::HistoryTone::neutral: return QStringLiteral("text2");
    case tarvo::HistoryTone::ok: return QStringLiteral("success");
    case tarvo::HistoryTone::warning: return QStringLiteral("warn");
    case tarvo::HistoryTone::error: return QStringLiteral("dangerText");
    }
    // Reached just for a value outside the enumerators above. Leaving out a default label lets the
    // compiler point at an enumerator that has no case.
    return QStringLiteral("text2");
}

QVariantMap rowMap(const tarvo::HistoryRow& row)
{
    // Views find these keys by name at run time, so renaming one breaks its reader without a
    // compile error. Files, disks and project have no keys of their own; they arrive merged in
    // detail.
    return {{QStringLiteral("id"), row.id},
            {QStringLiteral("cardName"), row.cardName},
            {QStringLiteral("detail"), detail(row.files, row.disks, row.project)},
            {QStringLiteral("size"), row.size},
            {QStringLiteral("time"), row.time},
            {QStringLiteral("status"), row.status},
            {QStringLiteral("tone"), toneColour(row.tone)},
            {QStringLiteral("canDismiss"), row.canDismiss},
            {QStringLiteral("selectable"), row.selectable}};
}

QVariantMap dayMap(const tarvo::HistoryDay& day)
{
    QVariantList rows;
    for (const tarvo::HistoryRow& r : day.rows) rows << rowMap(r);
    return {{QStringLiteral("title"), day.title}, {QStringLiteral("summary"), day.summary},
            {QStringLiteral("rows"), rows}};
}

} // namespace HistoryRowText

namespace RunningBackup {

bool isRunBy(const tarvo::HistoryEntry& entry, const QStringList& jobFolders)
{
    for (const tarvo::HistoryDestination& d : entry.destinations) {
        // Empty paths are skipped on both sides, because two of them would compare equal and tie
        // the entry to an unrelated job.
        if (d.cardPath.isEmpty()) continue;
        // Cleaning makes "/a/b/" and "/a//b" equal. The comparison is still one of text: letter
        // case counts and symbolic links are not resolved.
        const QString folder = QDir::cleanPath(d.cardPath);
        for (const QString& j : jobFolders)
            if (!j.isEmpty() && QDir::cleanPath(j) == folder) return true;
    }
    return false;
}

tarvo::HistoryRow row(tarvo::HistoryRow row, const Run& run, const tarvo::SystemRoots& roots)
{
    // Without a counted list the row keeps the disks it came with. A list that was counted but is
    // empty blanks them, and detail then leaves the piece out.
    if (run.disks) {
        QStringList names;
        for (const QString& root : *run.disks) names << tarvo::HistoryView::diskName(root, roots);
        row.disks = names.join(QStringLiteral(", "));
    }
    row.status = run.waiting ? waitingStatus : runningStatus;
    row.tone = tarvo::HistoryTone::neutral;
    row.canDismiss = false;
    row.selectable = false;
    return row;
}

} // namespace RunningBackup

namespace CardOnNoDisk {

int64_t files(const tarvo::HistoryMatch& match)
{
    // For any other kind of match the two lists are not looked at. With 3 new and 2 changed files
    // the result is 5.
    if (match.kind != tarvo::HistoryMatchKind::newFiles && match.kind != tarvo::HistoryMatchKind::changed) return 0;
    return match.newFiles.size() + match.changed.size();
}

tarvo::HistoryRow row(tarvo::HistoryRow row, const tarvo::HistoryEntry& entry, int64_t files)
{
    // The same outcome the row's day counts it by.
    if (tarvo::HistoryView::outcomeOf(entry, files) != tarvo::DayTally::Outcome::onNoDisk) return row;
    // Singular and plural are chosen separately for the two numbers. Two destinations and 1 file
    // read "! 2 copies verified · 1 file on the card is on no disk · do not format".
    const qsizetype copies = entry.destinations.size();
    row.status = QStringLiteral("! ") + QString::number(copies) + (copies == 1 ? QStringLiteral(" copy") : QStringLiteral(" copies")) +
                 QStringLiteral(" verified \u00b7 ") + QString::number(files) +
                 (files == 1 ? QStringLiteral(" file on the card is on no disk") : QStringLiteral(" files on the card are on no disk")) +
                 QStringLiteral(" \u00b7 do not format");
    row.tone = tarvo::HistoryTone::warning;
    return row;
}

} // namespace CardOnNoDisk

// ---- The empty queue

namespace EmptyQueueText {

QString diskStep(int disks)
{
    if (disks < 1) return QStringLiteral("No disk chosen");
    if (disks == 1) return QStringLiteral("1 disk");
    return QString::number(disks) + QStringLiteral(" disks at once");
}

QList<Step> steps(int disks, bool verify, bool analyze, bool proxy)
{
    QList<Step> out {{QStringLiteral("sdcard"), QStringLiteral("Card")}, {QStringLiteral("externaldrive"), diskStep(disks)}};
    if (verify) out << Step {QStringLiteral("checkmark.shield"), QStringLiteral("Verify")};
    // The proxy step takes the place of the analysis step, so with both on just the proxy shows.
    // The flow therefore has three to five steps.
    if (proxy) out << Step {QStringLiteral("play.rectangle"), QStringLiteral("Proxy")};
    else if (analyze) out << Step {QStringLiteral("photo.on.rectangle"), QStringLiteral("Analysis")};
    out << Step {QStringLiteral("doc.text"), QStringLiteral("Report")};
    return out;
}

QString title(int ticked, const QString& onlyCardName, int disks, bool canStart)
{
    // The name is used just when exactly one card is ticked. Three cards and two disks with
    // canStart false give "Not ready — 3 cards to 2 disks".
    if (ticked < 1 || disks < 1) return QStringLiteral("No offload yet");
    const QString cards = ticked == 1 ? onlyCardName : QString::number(ticked) + QStringLiteral(" cards");
    const QString drives = QString::number(disks) + QStringLiteral(" disk") + (disks == 1 ? QString() : QStringLiteral("s"));
    return (canStart ? QStringLiteral("Ready \u2014 ") : QStringLiteral("Not ready \u2014 ")) + cards + QStringLiteral(" to ") +
           drives;
}

QString readySentence(int disks, bool verify)
{
    // Expects at least one disk. The map function keeps to this, since it asks for this sentence
    // only when its ready test has found disks above zero.
    QString copy;
    if (disks == 1) copy = QStringLiteral("written to the disk");
    else if (disks == 2) copy = QStringLiteral("written to both disks at once");
    else copy = QStringLiteral("written to all ") + QString::number(disks) + QStringLiteral(" disks at once");
    return QStringLiteral("The card is read once, ") + copy +
           (verify ? QStringLiteral(" and every file is read back and verified")
                   : QStringLiteral("; read-back verification is off")) +
           QStringLiteral(". Insert the next card any time \u2014 it joins the queue.");
}

QString sentence(bool ready, int disks, bool verify)
{
    if (!ready)
        return QStringLiteral("Pick a card and destinations on the left, then press ") + Shortcuts::start +
               QStringLiteral(".");
    return readySentence(disks, verify);
}

QVariantMap map(int ticked, const QString& onlyCardName, int disks, bool verify, bool analyze, bool proxy,
                bool canStart, const QString& blocker)
{
    // The exact opposite of the early return in title, so the title and the sentence switch
    // together from the hint to the chosen backup. Change both or neither.
    const bool ready = ticked > 0 && disks > 0;
    QVariantList flow;
    for (const Step& s : steps(disks, verify, analyze, proxy))
        flow << QVariantMap {{QStringLiteral("symbol"), s.symbol}, {QStringLiteral("label"), s.label}};
    // While the start cannot go, the sentence is the start bar's own reason; without one (the
    // destinations are still being probed) it keeps telling what the backup will do.
    const QString said = ready && !canStart && !blocker.isEmpty() ? blocker : sentence(ready, disks, verify);
    return {{QStringLiteral("steps"), flow},
            {QStringLiteral("title"), title(ticked, onlyCardName, disks, canStart)},
            {QStringLiteral("sentence"), said}};
}

} // namespace EmptyQueueText

QString QueueText::reportNotFound(const QList<std::pair<QString, tarvo::ChildStat::Reply>>& reports)
{
    // The heading stands even when the list is empty.
    QStringList lines{QStringLiteral("Report not found on any destination:")};
    for (const auto& [path, reply] : reports) {
        // A reply without a case adds no line, so a new enumerator needs one here or its
        // destination drops out of the message.
        switch (reply) {
        case tarvo::ChildStat::Reply::answered: lines << path; break;
        case tarvo::ChildStat::Reply::silent: lines << path + QStringLiteral(" \u2014 its disk does not answer"); break;
        case tarvo::ChildStat::Reply::unasked:
            lines << path + QStringLiteral(" \u2014 not looked at: Kestrix could not start the helper process that "
                                          "asks the disks");
            break;
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace tarvoapp
