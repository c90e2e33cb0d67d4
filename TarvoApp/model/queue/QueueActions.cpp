// The buttons of the queue column's cards: cancel, pause, resume, eject, the card folder, the
// proxies and the report of a backup; and the "Verify backup" command with its jobs.

#include "model/queue/QueueColumn.h"
#include "platform/MainThread.h"

#include "backups/BackupVerifier.h"
#include "foundation/DiskHandle.h"
#include "foundation/Layout.h"
#include "foundation/Messages.h"
#include "job/QueueRules.h"
#include "platform/CardIdentity.h"
#include "platform/ChildStat.h"
#include "platform/PathText.h"
#include "platform/SerialQueue.h"
#include "reports/DayReport.h"

#include <QFileInfo>
#include <QPointer>

namespace tarvoapp {

using Phase = tarvo::JobStatus::Phase;

QVariantMap QueueColumn::jobCard(const QString& id) const
{
    const auto item = jobById(id);
    return item ? cardState(*item).toMap() : QVariantMap();
}

void QueueColumn::cancelJob(const QString& id)
{
    const auto item = jobById(id);
    if (!item) return;
    // A waiting job reads cancelled at once: its turn on the copy queue may be far away.
    item->job->cancel();
    item->refresh(services_.now().toUTC());
    changed();
}

void QueueColumn::pauseJob(const QString& id)
{
    // Only a running copy can be held: a waiting or finished job ignores the request.
    if (const auto item = jobById(id); item && item->progress.isRunning()) {
        item->job->pause();
        item->refresh(services_.now().toUTC());
        changed();
    }
}

void QueueColumn::resumeJob(const QString& id)
{
    if (const auto item = jobById(id)) {
        item->job->resume();
        item->refresh(services_.now().toUTC());
        changed();
    }
}

void QueueColumn::confirmContent(const QString& id)
{
    if (const auto item = jobById(id)) {
        item->contentConfirmed = true;
        Q_EMIT item->changed();
        changed();
    }
}

void QueueColumn::ejectJob(const QString& id)
{
    if (const auto item = jobById(id)) eject(item);
}

void QueueColumn::revealJobProxies(const QString& id)
{
    if (const auto item = jobById(id)) revealProxies(item);
}

void QueueColumn::openJobReport(const QString& id)
{
    if (const auto item = jobById(id)) openReport(item);
}

void QueueColumn::revealJob(const QString& id)
{
    const auto item = jobById(id);
    if (!item) return;
    const std::optional<tarvo::TarvoPlan> plan = item->job->plan();
    if (!plan || plan->cardPaths().isEmpty()) return;
    // The folder on the first destination.
    showFolder({plan->cardPaths().first()});
}

bool QueueColumn::canShowEject(const JobItem& item) const
{
    return item.status().safeToEject && !item.ejected && item.canEject &&
           tarvo::QueueRules::cardInDrive(item.job->config().source, item.copied(), setup_->volumes());
}

void QueueColumn::eject(const std::shared_ptr<JobItem>& item)
{
    if (item->ejecting || item->ejected) return;
    const QString source = item->job->config().source;
    const std::optional<QString> copied = item->copied();
    QList<std::pair<QString, Phase>> others;
    for (const auto& j : jobs_)
        if (j != item) others << std::make_pair(j->job->config().source, j->status().phase);
    const bool inUse = tarvo::QueueRules::cardInUse(source, others);
    item->ejecting = true;
    Q_EMIT item->changed();
    QPointer<QueueColumn> guard(this);
    const tarvo::SystemRoots roots = services_.roots;
    background([guard, item, source, copied, inUse, roots] {
        const std::optional<QString> problem =
            tarvo::QueueRules::ejectProblem(copied, tarvo::CardIdentity::of(source, roots), inUse);
        bool ok = false;
        std::optional<QString> error = problem;
        if (!problem) std::tie(ok, error) = tarvo::CardEject::eject(source, roots);
        tarvo::postToMain(
            [guard, item, ok, error] {
                item->ejecting = false;
                if (ok) item->ejected = true;
                Q_EMIT item->changed();
                if (!guard) return;
                if (ok) guard->setup_->refreshVolumes();
                else guard->setMessage(QStringLiteral("Couldn't eject the card: ") + error.value_or(QString()));
                guard->changed();
                guard->quit_->workEnded();
            });
    });
}

void QueueColumn::revealProxies(const std::shared_ptr<JobItem>& item)
{
    const std::optional<tarvo::TarvoPlan> plan = item->job->plan();
    if (!plan || plan->cardPaths().isEmpty()) return;
    // The proxy folder in the card folder on the first destination, else the card folder.
    const QString card = plan->cardPaths().first();
    showFolder({card + QLatin1Char('/') + tarvo::Layout::proxyDirName, card});
}

void QueueColumn::openReport(const std::shared_ptr<JobItem>& item)
{
    const std::optional<tarvo::TarvoPlan> plan = item->job->plan();
    if (!plan) return;
    const QStringList cardPaths = plan->cardPaths();
    const QString cardName = plan->cardName;
    // An append's card opens the append's own report, the one that lists the files it added.
    const int generation = plan->generation;
    QPointer<QueueColumn> guard(this);
    const auto files = services_.fileManager;
    background([guard, cardPaths, cardName, generation, files] {
        // In destination order; a destination whose disk does not answer (or could not be asked)
        // is passed over, since looking in it could wait for good, and the next one is looked in.
        std::optional<QString> path;
        QHash<QString, tarvo::ChildStat::Reply> untold;
        for (const QString& c : cardPaths) {
            const tarvo::ChildStat::Reply reply = tarvo::ChildStat::replyOf(c, tarvo::ChildStat::answerLimit);
            if (reply != tarvo::ChildStat::Reply::answered) {
                untold.insert(c, reply);
                continue;
            }
            if ((path = tarvo::QueueRules::firstReport({c}, cardName, generation))) break;
        }
        post(guard, [path, cardPaths, untold, cardName, generation, files](QueueColumn& m) {
            if (path) {
                if (files) files->openFile(*path);
                return;
            }
            QList<std::pair<QString, tarvo::ChildStat::Reply>> reports;
            for (const QString& c : cardPaths)
                reports.append({tarvo::QueueRules::reportPath(c, cardName, generation),
                                untold.value(c, tarvo::ChildStat::Reply::answered)});
            m.setMessage(QueueText::reportNotFound(reports));
        });
    });
}

void QueueColumn::verifyBackup()
{
    if (isPreview_ || quit_->terminating() || !services_.pickers) return;
    const auto chosen = services_.pickers->pickFolderWithCheck(
        QStringLiteral("Choose a card folder on a destination (or a whole day)"),
        QStringLiteral("Save a verification report"), saveVerifyReport_, window_.pickerStart(PickerKind::verifyBackup),
        PickerStart::acceptLabel(PickerKind::verifyBackup));
    if (!chosen) return;
    window_.rememberPick(PickerKind::verifyBackup, chosen->first, false);
    setSaveVerifyReport(chosen->second);
    const QString folder = chosen->first;
    const bool report = chosen->second;
    QPointer<QueueColumn> guard(this);
    background([guard, folder, report] {
        // A folder on a disk that does not answer is said to be so, rather than listed, which
        // would wait on that disk for good and leave the command without an answer.
        if (const std::optional<QString> why = notReadable(folder)) {
            post(guard, [why](QueueColumn& m) { m.setMessage(*why); });
            return;
        }
        // The folder as the user picked it may lead through a link of theirs: the check reads
        // the folder it led to now, which it then holds, never a path that could lead elsewhere.
        // Resolved and listed through the disk's door (it answered the child just now, and may
        // still hold its next call), never on this thread.
        const std::optional<QStringList> listed =
            tarvo::DiskHandle::heldAt(folder)
                ? std::nullopt
                : tarvo::DiskHandle::lookOf<QStringList>(
                      folder,
                      [folder] {
                          const QString resolved = QFileInfo(folder).canonicalFilePath();
                          return tarvo::BackupVerifier::cardFolders(resolved.isEmpty() ? folder : resolved);
                      },
                      tarvo::ChildStat::answerLimit);
        if (!listed) {
            post(guard, [folder](QueueColumn& m) {
                m.setMessage(tarvo::Msg::diskNotAnswering(folder, tarvo::ChildStat::answerLimit));
            });
            return;
        }
        const QStringList cards = *listed;
        post(guard, [folder, report, cards](QueueColumn& m) {
            if (cards.isEmpty()) {
                m.setMessage(tarvo::Msg::noHashRecord(folder + QStringLiteral("/_REPORT")));
                return;
            }
            for (const QString& card : cards) {
                std::shared_ptr<const tarvo::ReportPrinter> printer;
                if (m.services_.printer)
                    printer = std::shared_ptr<const tarvo::ReportPrinter>(m.services_.printer, [](const tarvo::ReportPrinter*) {});
                auto job = std::make_shared<tarvo::VerifyJob>(card, report, printer);
                // What the check finds stands beside the backup's entry in the card history the
                // window reads.
                job->historyFolder = m.supportFolder();
                m.enqueueVerify(std::make_shared<VerifyItem>(job, m.services_.now().toUTC()));
            }
        });
    });
}

void QueueColumn::enqueueVerify(std::shared_ptr<VerifyItem> item)
{
    verifies_.push_back(item);
    watchItem(item.get(), item->id.toString(QUuid::WithoutBraces));
    const QString name = item->job->cardName();
    item->job->log = [name](const QString& line) { logLine(QStringLiteral("verify ") + name + QStringLiteral(": ") + line); };
    addWork(item);
    QPointer<QueueColumn> guard(this);
    copyQueue_->async([guard, item] {
        item->job->run();
        post(guard, [item](QueueColumn& m) {
            item->refresh();
            // The finding was written beside the backup's history entry.
            if (item->job->historyFolder && item->status.result && !item->status.result->cancelled) {
                m.loadHistory();
                // The day report already on the disk of the checked folder is rebuilt, so that it
                // says what the disk holds now.
                if (!m.isPreview_ && !m.quit_->terminating() && m.settings_.outputs.dayReport) {
                    ++m.dayReportsRunning_;
                    Q_EMIT m.dayReportsRunningChanged();
                    const QString cardPath = tarvo::DayReport::normalize(item->job->cardPath());
                    const tarvo::ReportPrinter* printer = m.services_.printer;
                    m.dayQueue_->async([guard = QPointer<QueueColumn>(&m), cardPath, printer] {
                        // Only a page that is there is rebuilt (a folder chosen outside a day
                        // folder has none), and never on a disk that does not answer.
                        const QString day = tarvo::parentFolder(cardPath);
                        const QString page = day + QLatin1Char('/') + tarvo::Layout::reportDirName + QLatin1Char('/')
                                             + tarvo::DayReport::htmlName(tarvo::lastComponent(day));
                        try {
                            if (exists(page) && tarvo::DayReport::hasReportAt(cardPath)) {
                                // The finding is in the verification report the job left in
                                // the folder: the page is made from the disk.
                                tarvo::DayReportService::regenerate(cardPath, tarvo::DayReportService::jobWait, printer, logLine);
                            }
                        } catch (const std::exception& e) {
                            logLine(QStringLiteral("day report after a verification: ") + QString::fromUtf8(e.what()));
                        }
                        post(guard, [](QueueColumn& m) {
                            --m.dayReportsRunning_;
                            Q_EMIT m.dayReportsRunningChanged();
                            m.changed();
                            m.quit_->workEnded();
                        });
                    });
                }
            }
            if (!m.quit_->terminating()) {
                if (tarvo::VerifyJobView::tone(item->status) == tarvo::CardTone::error)
                    m.playSound(Alerts::Sound::error);
                m.requestAttention();
            }
            m.changed();
            m.quit_->workEnded();
        });
    });
}

void QueueColumn::revealVerify(const std::shared_ptr<VerifyItem>& item)
{
    showFolder({item->status.reportPath.value_or(item->job->cardPath())});
}

void QueueColumn::showFolder(const QStringList& candidates)
{
    if (candidates.isEmpty()) return;
    QPointer<QueueColumn> guard(this);
    const auto files = services_.fileManager;
    background([guard, candidates, files] {
        const auto there = std::find_if(candidates.cbegin(), candidates.cend(), [](const QString& c) { return exists(c); });
        const bool found = there != candidates.cend();
        const QString target = found ? *there : candidates.last();
        post(guard, [target, found, files](QueueColumn& m) {
            if (!found) m.setMessage(QStringLiteral("Folder not found: ") + target);
            else if (files) files->showItems({target});
        });
    });
}

void QueueColumn::openVerifyReport(const std::shared_ptr<VerifyItem>& item)
{
    if (item->status.reportPath && services_.fileManager) services_.fileManager->openFile(*item->status.reportPath);
}

QVariantMap QueueColumn::verifyCard(const QString& id) const
{
    const auto item = verifyById(id);
    return item ? item->card() : QVariantMap();
}

void QueueColumn::cancelVerify(const QString& id)
{
    if (const auto item = verifyById(id)) {
        item->cancel();
        changed();
    }
}

void QueueColumn::revealVerifyItem(const QString& id)
{
    if (const auto item = verifyById(id)) revealVerify(item);
}

void QueueColumn::openVerifyItemReport(const QString& id)
{
    if (const auto item = verifyById(id)) openVerifyReport(item);
}

void QueueColumn::setSaveVerifyReport(bool on)
{
    if (saveVerifyReport_ == on) return;
    saveVerifyReport_ = on;
    Q_EMIT saveVerifyReportChanged();
}

} // namespace tarvoapp
