// The history tab of the queue column: the card history read from this computer and the day
// groups made of it, what cancelled backups left behind, the entries ticked for a summary, the
// summary report and the day report made on request.

#include "model/queue/QueueColumn.h"
#include "model/ConcurrentQueue.h"

#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "foundation/DiskHandle.h"
#include "foundation/Messages.h"
#include "foundation/OutputMessages.h"
#include "platform/ChildStat.h"
#include "platform/SerialQueue.h"
#include "platform/SystemLog.h"
#include "reports/DayReport.h"
#include "reports/SummaryReport.h"

#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QTimeZone>

namespace tarvoapp {

void QueueColumn::loadHistory()
{
    if (isPreview_) return;
    const QString folder = supportFolder();
    QPointer<QueueColumn> guard(this);
    ++historyLoads_;
    const int read = ++historyReadsStarted_;
    ConcurrentQueue(QStringLiteral("app.history")).async([folder, guard, read] {
        const tarvo::HistoryStore store(folder, historyLockTimeout, historyMaxEntries);
        const QList<tarvo::HistoryEntry> entries = store.load();
        const QList<tarvo::LeftFolder> left = tarvo::LeftBehind::load(folder);
        // The records an earlier run of the program ended without writing, said once (a note that
        // is none is set aside, and named below).
        const QList<tarvo::HistoryRecorder::Unwritten> unwritten = tarvo::HistoryRecorder::takeUnwritten(folder);
        // The part files an earlier run left on a disk that did not answer, said once.
        const QList<tarvo::ChildStat::RemovalLeft> partsLeft = tarvo::ChildStat::takeRemovalsLeft(folder);
        post(guard, [entries, left, unwritten, partsLeft, read](QueueColumn& m) {
            for (const tarvo::HistoryRecorder::Unwritten& u : unwritten) {
                tarvo::systemLog(QStringLiteral("history: ") + u.text());
                m.addNotice(u.text());
            }
            for (const tarvo::ChildStat::RemovalLeft& r : partsLeft) {
                const QString text = tarvo::Msg::partFilesLeft(r.folder, r.names);
                tarvo::systemLog(QStringLiteral("part files: ") + text);
                m.addNotice(text);
            }
            // Read once: afterwards this process writes the list itself as backups end.
            if (!m.leftBehindRead_) {
                m.leftBehind_ = left;
                m.leftBehindRead_ = true;
                ++m.leftBehindChanges_;
            }
            // What this process set aside (by this load, or by a job's record): a document gone
            // aside leaves every card looking never backed up.
            m.nameSetAside();
            m.history_ = entries;
            // The backups that ended before this read began are in it as they ended.
            m.historyReadCame_ = std::max(m.historyReadCame_, read);
            m.runningShown_ = m.runningFolders();
            m.onNoDiskShown_ = m.cardsOnNoDisk();
            QSet<QString> ids;
            for (const tarvo::HistoryEntry& e : entries) ids.insert(e.id);
            if (!m.summarySelection_.isEmpty() && !ids.contains(m.summarySelection_)) {
                m.summarySelection_.intersect(ids);
                Q_EMIT m.summarySelectionChanged();
            }
            Q_EMIT m.historyChanged();
            // A finished card in the queue reads what a later Verify backup found of its copies
            // from the history: it is read again with it.
            if (!m.work_.empty()) m.window_.rereadJobRows();
            for (const QString& p : m.setup_->allSources()) m.setup_->inspect(p);
            --m.historyLoads_;
            m.changed();
            m.releaseMemoryWhenSettled();
        });
    });
}

void QueueColumn::nameSetAside()
{
    const QStringList aside = tarvo::HistoryStore(supportFolder(), historyLockTimeout, historyMaxEntries).takeSetAside();
    const QString noteName = QFileInfo(tarvo::HistoryRecorder::unwrittenFile(QString())).fileName();
    for (const QString& path : aside) {
        const QString name = QFileInfo(path).fileName();
        if (name.startsWith(QStringLiteral("history.journal"))) addNotice(tarvo::Msg::historyJournalSetAside(path));
        else if (name.startsWith(noteName)) addNotice(tarvo::Msg::historyUnwrittenSetAside(path));
        else addNotice(tarvo::Msg::historySetAside(path));
    }
}

void QueueColumn::dismissHistoryEntry(const QString& id)
{
    if (isPreview_) return;
    // A backup that goes on here is not put aside (its row offers no such button).
    if (history_)
        for (const tarvo::HistoryEntry& e : *history_)
            if (e.id == id && runningJobOf(e)) return;
    const QString folder = supportFolder();
    QPointer<QueueColumn> guard(this);
    ConcurrentQueue(QStringLiteral("app.history")).async([folder, id, guard] {
        const tarvo::HistoryWrite written = tarvo::HistoryStore(folder, historyLockTimeout, historyMaxEntries).dismiss(id);
        post(guard, [written](QueueColumn& m) {
            if (written == tarvo::HistoryWrite::written) m.loadHistory();
        });
    });
}

const QueueColumn::DayGroups& QueueColumn::dayGroups() const
{
    // The groups depend on the history and on the date only: the window reads them several times
    // per change, and a long day's history makes hundreds of rows. A loaded history replaces the
    // whole list, so the list's data tells whether it changed; this holds whatever order the
    // readers of historyChanged are called in.
    const QDateTime now = services_.now();
    const QTimeZone zone = QTimeZone::systemTimeZone();
    const QDate date = now.toTimeZone(zone).date();
    const auto sameList = [this](const std::optional<QList<tarvo::HistoryEntry>>& held) {
        if (held.has_value() != history_.has_value()) return false;
        return !held || (held->constData() == history_->constData() && held->size() == history_->size());
    };
    const QList<RunningBackup::Run> running = runningFolders();
    QHash<QString, int64_t> onNoDisk = cardsOnNoDisk();
    if (dayGroups_ && dayGroups_->date == date && sameList(dayGroups_->history)
        && dayGroups_->leftBehindChanges == leftBehindChanges_ && dayGroups_->running == running
        && dayGroups_->onNoDisk == onNoDisk)
        return *dayGroups_;
    DayGroups g;
    g.history = history_;
    g.leftBehindChanges = leftBehindChanges_;
    g.running = running;
    g.onNoDisk = std::move(onNoDisk);
    g.date = date;
    // The days are sorted and grouped once; today's group is one of them. The queue column shows
    // only today's rows, so the history tab's forms are made when that tab first reads them: a
    // start with a long history makes no row the window does not show.
    if (history_) {
        // A backup in progress here reads as running, whatever its start record says: in its row
        // and in its day's count.
        QHash<QString, RunningBackup::Run> runIds;
        for (const tarvo::HistoryEntry& e : running.isEmpty() ? QList<tarvo::HistoryEntry>() : *history_)
            for (const RunningBackup::Run& run : running)
                if (RunningBackup::isRunBy(e, run.folders)) runIds.insert(e.id, run);
        const QList<QString> runKeys = runIds.keys();
        // Each cancelled backup is counted on its day and listed there with what each disk holds.
        // A backup whose card is in the reader holding files no disk has is counted as such on its
        // day, as its rows below say it.
        g.days = tarvo::HistoryView::days(*history_, now, zone, services_.roots, leftBehind_,
                                          QSet<QString>(runKeys.cbegin(), runKeys.cend()), g.onNoDisk);
        // A backup whose card is in the reader holding files no disk has no longer says the card
        // is safe to format, in Today as in the history tab.
        if (!g.onNoDisk.isEmpty()) {
            QHash<QString, const tarvo::HistoryEntry*> byId;
            for (const tarvo::HistoryEntry& e : *history_)
                if (g.onNoDisk.contains(e.id)) byId.insert(e.id, &e);
            for (tarvo::HistoryDay& day : g.days)
                for (tarvo::HistoryRow& row : day.rows)
                    if (const auto it = byId.constFind(row.id); it != byId.constEnd())
                        row = CardOnNoDisk::row(row, **it, g.onNoDisk.value(row.id));
        }
        if (!runIds.isEmpty()) {
            for (tarvo::HistoryDay& day : g.days)
                for (tarvo::HistoryRow& row : day.rows)
                    if (const auto it = runIds.constFind(row.id); it != runIds.constEnd())
                        row = RunningBackup::row(row, *it, services_.roots);
        }
        for (const tarvo::HistoryDay& day : g.days)
            if (day.title == tarvo::HistoryView::todayTitle) g.today = day;
    }
    if (g.today) {
        g.todayMap = HistoryRowText::dayMap(*g.today);
        historyRowMaps_ += int(g.today->rows.size());
    }
    ++dayGroupBuilds_;
    dayGroups_ = std::move(g);
    return *dayGroups_;
}

std::optional<tarvo::HistoryDay> QueueColumn::today() const
{
    return dayGroups().today;
}

QList<tarvo::HistoryDay> QueueColumn::historyDays() const
{
    return dayGroups().days;
}

QVariantMap QueueColumn::todayDayShown() const
{
    return dayGroups().todayMap;
}

QVariantList QueueColumn::historyDaysShown() const
{
    const DayGroups& g = dayGroups();
    if (!g.dayList) {
        g.dayList.emplace();
        for (const tarvo::HistoryDay& day : g.days) {
            *g.dayList << HistoryRowText::dayMap(day);
            historyRowMaps_ += int(day.rows.size());
        }
    }
    return *g.dayList;
}

QVariantMap QueueColumn::todayDayMap() const
{
    const std::optional<tarvo::HistoryDay> day = today();
    return day ? HistoryRowText::dayMap(*day) : QVariantMap();
}

QVariantList QueueColumn::historyDayList() const
{
    QVariantList out;
    for (const tarvo::HistoryDay& day : historyDays()) out << HistoryRowText::dayMap(day);
    return out;
}

QString QueueColumn::summaryButtonText() const
{
    if (makingSummary_) return QStringLiteral("Making summary report\u2026");
    if (summarySelection_.isEmpty()) return QStringLiteral("Summary report\u2026");
    return QStringLiteral("Summary report (") + QString::number(summarySelection_.size()) + QStringLiteral(")\u2026");
}

QStringList QueueColumn::summarySelectionList() const
{
    QStringList out(summarySelection_.begin(), summarySelection_.end());
    out.sort();
    return out;
}

void QueueColumn::clearSummarySelection()
{
    if (summarySelection_.isEmpty()) return;
    summarySelection_.clear();
    Q_EMIT summarySelectionChanged();
    announceState();
}

void QueueColumn::setInSummary(const QString& id, bool on)
{
    if (on) summarySelection_.insert(id);
    else summarySelection_.remove(id);
    Q_EMIT summarySelectionChanged();
    // The summary button's label counts the ticks.
    announceState();
}

void QueueColumn::makeSummaryReport()
{
    if (isPreview_ || quit_->terminating() || makingSummary_) return;
    QList<tarvo::HistoryEntry> chosen;
    if (history_)
        for (const tarvo::HistoryEntry& e : *history_)
            if (summarySelection_.contains(e.id)) chosen << e;
    if (chosen.isEmpty()) {
        setMessage(tarvo::Msg::summaryNothing());
        return;
    }
    const int n = int(chosen.size());
    const QString localRoot = services_.summaryRoot.isEmpty() ? tarvo::SummaryReport::localRoot() : services_.summaryRoot;
    const int choice = ask(QStringLiteral("Also save the summary report (") + QString::number(n) + QLatin1Char(' ') +
                               (n == 1 ? QStringLiteral("card") : QStringLiteral("cards")) +
                               QStringLiteral(") to a disk of your choice?"),
                           QStringLiteral("It is always saved on this computer: ") + localRoot + QLatin1Char('/') +
                               tarvo::SummaryReport::folderName,
                           {QStringLiteral("No"), QStringLiteral("Yes\u2026"), QStringLiteral("Cancel")});
    std::optional<QString> extra;
    if (choice == 1) {
        extra = pickFolder(PickerKind::summaryReport, QStringLiteral("Choose a disk or folder for the summary report"));
        if (!extra) return;
    } else if (choice != 0) {
        return;
    }
    makingSummary_ = true;
    Q_EMIT makingSummaryChanged();
    changed();
    const QStringList cards = setup_->allSources();
    const QDateTime now = services_.now();
    const tarvo::ReportPrinter* printer = services_.printer;
    const QStringList localRoots = services_.summaryRoot.isEmpty() ? tarvo::SummaryReport::localRoots()
                                                                   : QStringList {services_.summaryRoot};
    QPointer<QueueColumn> guard(this);
    dayQueue_->async([guard, chosen, localRoot, localRoots, extra, cards, now, printer] {
        std::optional<tarvo::SummaryFiles> files;
        QString error;
        try {
            QList<tarvo::SummaryInput> inputs;
            for (const tarvo::HistoryEntry& e : chosen) inputs << tarvo::SummaryInput::ofEntry(e);
            const tarvo::SummaryModel model = tarvo::SummaryReport::load(inputs, localRoots);
            // A chosen disk that does not answer is not written to: the write would wait on it
            // for good and hold up every day report behind it. The report stays on this computer.
            const std::optional<QString> extraNot = extra ? notReadable(*extra) : std::nullopt;
            files = tarvo::SummaryReport::save(model, localRoot, extraNot ? std::nullopt : extra, now, cards, printer,
                                               [](const QString& line) { logLine(QStringLiteral("summary report: ") + line); });
            if (extraNot) files->extraError = *extraNot;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        post(guard, [files, error](QueueColumn& m) {
            m.makingSummary_ = false;
            Q_EMIT m.makingSummaryChanged();
            if (!files) {
                m.setMessage(tarvo::Msg::summaryFailed(error));
            } else {
                if (files->extraError) m.setMessage(tarvo::Msg::summaryExtraFailed(*files->extraError));
                if (m.services_.fileManager) m.services_.fileManager->openFile(files->html);
            }
            m.changed();
            m.quit_->workEnded();
        });
    });
}

void QueueColumn::dayReportOnRequest()
{
    if (isPreview_ || quit_->terminating()) return;
    const std::optional<QString> path = pickFolder(PickerKind::dayReport, QStringLiteral("Choose a day folder on a destination (or a card folder in it)"));
    if (!path) return;
    ++dayReportsRunning_;
    Q_EMIT dayReportsRunningChanged();
    changed();
    const tarvo::ReportPrinter* printer = services_.printer;
    QPointer<QueueColumn> guard(this);
    dayQueue_->async([guard, path = *path, printer] {
        std::optional<QString> html;
        QString error;
        try {
            // A day folder on a disk that does not answer is said to be so: making the report
            // would wait on that disk for good and hold up every day report behind it.
            if (const std::optional<QString> why = notReadable(path)) {
                error = *why;
            } else {
                // The folder as the user picked it may lead through a link of theirs: resolved
                // here, once, through its disk's door, and held from there on (no link below it
                // followed by the report), never a path that could lead elsewhere meanwhile.
                const std::optional<QString> resolved =
                    tarvo::DiskHandle::heldAt(path)
                        ? std::nullopt
                        : tarvo::DiskHandle::lookOf<QString>(
                              path,
                              [path] {
                                  const QString canonical = QFileInfo(path).canonicalFilePath();
                                  return canonical.isEmpty() ? path : canonical;
                              },
                              tarvo::ChildStat::answerLimit);
                if (!resolved)
                    error = tarvo::Msg::diskNotAnswering(path, tarvo::ChildStat::answerLimit);
                else
                    html = tarvo::DayReportService::regenerate(*resolved, 5.0, printer, logLine);
            }
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        post(guard, [html, error](QueueColumn& m) {
            --m.dayReportsRunning_;
            Q_EMIT m.dayReportsRunningChanged();
            if (!html) m.setMessage(tarvo::Msg::dayReportFailed(error));
            else if (m.services_.fileManager) m.services_.fileManager->openFile(*html);
            m.changed();
            m.quit_->workEnded();
        });
    });
}

QString QueueColumn::queueTabName() const
{
    return queueTab_ == QueueTab::history ? QStringLiteral("history") : QStringLiteral("queue");
}

void QueueColumn::setQueueTabName(const QString& name)
{
    const QueueTab tab = name == QStringLiteral("history") ? QueueTab::history : QueueTab::queue;
    if (tab == queueTab_) return;
    queueTab_ = tab;
    Q_EMIT queueTabChanged();
}

} // namespace tarvoapp
