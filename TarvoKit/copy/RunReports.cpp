// The report writing at the end of a copy run: the JSON, text and HTML reports, the ASC MHL
// generation and the hash lists go into every card folder. Which of them, and in which order,
// depends on whether the verification is still pending and whether the copy finishes an
// interrupted backup. A failure on one card folder does not stop the others; all failures are
// reported together at the end.

#include "copy/Engine.h"

#include "copy/DestWriter.h"

#include "foundation/IO.h"
#include "foundation/Messages.h"
#include "records/MHL.h"

#include <QDateTime>
#include <QSysInfo>

#include <optional>
#include <thread>
#include <vector>

namespace tarvo {

namespace {

QString errorText(const std::exception& e)
{
    if (auto io = dynamic_cast<const IOError*>(&e)) return io->description();
    if (auto fe = dynamic_cast<const FileExists*>(&e)) return fe->description();
    if (auto te = dynamic_cast<const TarvoError*>(&e)) return te->description();
    return QString::fromUtf8(e.what());
}

} // namespace

void TarvoEngine::writeReports(const TarvoReport& report, const TarvoPlan& plan, bool pending)
{
    if (pending && faults_) faults_->beforePendingReports();
    const QString host = QSysInfo::machineHostName();
    // A disk given up as hung gets nothing more: a report written there would hang the same way.
    // Nor does a disk refused before the copy: it holds nothing of the card for a report to
    // stand for (the reports on the other disks name its failure).
    QStringList hung;
    {
        std::lock_guard<std::mutex> g(lock_);
        for (const auto& w : writers_)
            if (w->isGivenUp() || w->isRefused()) hung.append(w->cardPath());
    }
    const QStringList cardPaths = plan.cardPaths();
    auto writeInto = [&](const QString& cardPath) {
        if (pending) {
            report.writeReports(cardPath, plan.generation >= 2 && !plan.resuming);
        } else if (!plan.resuming) {
            report.writeReports(cardPath, plan.generation >= 2);
            MHL::write(report, cardPath, QDateTime::currentDateTimeUtc(), host);
            report.writeHashLists(cardPath, false);
        } else {
            if (!MHL::hasGeneration(report, cardPath))
                MHL::write(report, cardPath, QDateTime::currentDateTimeUtc(), host);
            report.writeReports(cardPath, false);
            report.writeHashLists(cardPath, true);
        }
    };
    // Every card folder at once, each on a thread of its own: each report file is synced, and
    // one disk's syncs need not wait for another's. The failures are told in destination order.
    std::vector<std::optional<QString>> failed(size_t(cardPaths.size()));
    std::vector<std::thread> threads;
    for (int d = 0; d < cardPaths.size(); ++d) {
        if (hung.contains(cardPaths[d])) continue;
        threads.emplace_back([&, d] {
            try {
                recordCardFolder(plan, d);
                writeInto(cardPaths[d]);
            } catch (const std::exception& e) {
                failed[size_t(d)] = errorText(e);
            }
        });
    }
    for (auto& t : threads) t.join();
    QStringList failures, byDestination;
    for (const auto& f : failed) {
        if (f) failures.append(*f);
        byDestination.append(f.value_or(QString()));
    }
    {
        // Kept for the job: a card folder that took no report leaves the others' copies standing.
        std::lock_guard<std::mutex> g(lock_);
        builtReport_ = report;
        reportFailures_ = byDestination;
    }
    if (!failures.isEmpty()) throw TarvoError::failed(Msg::reportNotWritten(failures.join(QStringLiteral("; "))));
}

} // namespace tarvo
