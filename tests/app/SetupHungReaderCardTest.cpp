// A real card in a card reader that hangs below the file system (tests/support/HungReader.h: the
// loop device under an exFAT card stops answering while the card's file system still answers
// from memory), listed as removable media and backed up behind a copy under way that holds the
// queue. The card's tile and its waiting job say within the usual bound that the card does not
// answer, as for a card whose file system hangs. Once the reader answers again a rescan reads the
// card again, and the card taken out and put back twice is read as any card; whatever a tile
// says of a card that cannot be read says why.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/CardExaminer.h"
#include "support/DeadDisk.h"
#include "support/HungReader.h"
#include "texts/JobCardText.h"

#include <QQuickItem>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

namespace {

constexpr int inspectionWait = 5 * 60 * 1000;  // a safety net only: the waits end on the event itself

tarvo::VolumeItem listed(const QString& path)
{
    tarvo::VolumeItem v;
    v.name = QFileInfo(path).fileName();
    v.path = path;
    v.format = QStringLiteral("exfat");
    v.looksLikeCard = true;
    return v;
}

std::shared_ptr<JobItem> startAndFind(JobsHarness& h, const QString& card)
{
    const size_t before = h.model->jobItems().size();
    h.model->start();
    if (!waitFor([&] { return h.model->jobItems().size() > before; })) return nullptr;
    for (const auto& item : h.model->jobItems())
        if (item->job->config().source == card) return item;
    return nullptr;
}

QString pill(AppModel& m, const JobItem& item)
{
    return JobCardText::waitingPill(m.jobCard(item.id.toString(QUuid::WithoutBraces)).value("waitingHint"));
}

// Rescans (as a mount notice does) and waits until the card's inspection is in and at rest.
bool rescanned(JobsHarness& h, const QString& card)
{
    AppModel& m = *h.model;
    bool applied = false;
    const auto connection = QObject::connect(&m, &AppModel::volumesApplied, [&] { applied = true; });
    m.refreshVolumes();
    const bool ok = h.until([&] { return applied && m.insights().contains(card) && !m.isInspecting(card); },
                            inspectionWait);
    QObject::disconnect(connection);
    return ok;
}

// The main window over the model shows `text` (its accessible names), within the safety net;
// its picture is kept under `shot` where KESTRIX_SHOTS names a folder.
bool windowShows(uitest::WindowHarness& w, const QString& text, const QString& shot, QStringList* seen)
{
    const bool shown = waitFor(
        [&] {
            w.settle();
            seen->clear();
            for (const auto& n : w.accessibleNodes()) *seen << n.name;
            return std::any_of(seen->begin(), seen->end(), [&](const QString& name) { return name.contains(text); });
        },
        60000);
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty()) w.grab().save(QString::fromLocal8Bit(dir) + "/" + shot);
    return shown;
}

} // namespace

TEST(HungReaderCard, TheTileAndTheQueueSayTheCardDoesNotAnswerAndTheCardIsReadAgainOnceItAnswers)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.tmp.file("media") + "/B001CARD";
    tarvotest::HungReader reader(h.tmp.file("reader"), card, QStringLiteral("B001CARD"),
                                 {{QStringLiteral("DCIM/100CANON/C0001.MP4"), 400000},
                                  {QStringLiteral("DCIM/100CANON/C0002.MP4"), 300000}});
    if (!reader.ok()) GTEST_SKIP() << reader.why().toStdString();
    auto holding = h.gatedCard("A001", 3, 2 * 1024 * 1024);
    if (!holding) return;
    // A safety net only: the reader answers after minutes whatever happens, so that nothing waits
    // on it for good.
    deaddisk::Watchdog watchdog(reader.gate(), 10 * 60 * 1000);
    // The main window over the model; it goes before the model it shows.
    auto window = std::make_unique<uitest::WindowHarness>(&m, [&m] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
    QString loadError;
    ASSERT_TRUE(window->load(&loadError)) << loadError.toStdString();
    QStringList seen;

    // The copy that holds the queue waits inside a read of its card.
    h.pickers->folders.push_back(holding->path);
    m.addManualSource();
    ASSERT_TRUE(h.until([&] { return m.insights().contains(holding->path) && !m.isInspecting(holding->path); }));
    tarvo::AppSettings st = m.settings();
    st.destRoots = {h.dest(QStringLiteral("disk1"))};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    const auto first = startAndFind(h, holding->path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(h.until([&] { return first->status().phase == Phase::copying; })) << "the gated copy never started";

    // The card in the reader is listed, read and queued behind it.
    h.volumes->set({listed(card)});
    ASSERT_TRUE(rescanned(h, card));
    ASSERT_FALSE(m.insights().value(card).error) << m.insights().value(card).error->toStdString();
    const auto waiting = startAndFind(h, card);
    ASSERT_TRUE(waiting);
    m.tick();
    ASSERT_EQ(waiting->status().phase, Phase::waiting);

    // The reader hangs below the file system; the next inspection (a history reload asks every
    // card again) gives up on the device within its bound.
    reader.hang();
    ASSERT_TRUE(h.until(
        [&] {
            if (m.insights().value(card).error == tarvo::CardExaminer::notAnswering()) return true;
            if (!m.isInspecting(card)) m.loadHistory();
            return false;
        },
        inspectionWait))
        << "the card was never said not to answer; the tile says "
        << m.historyLine(card).value_or(std::pair(QString(), tarvo::HistoryTone::neutral)).first.toStdString();
    ASSERT_TRUE(h.until([&] { return !m.isInspecting(card); }, inspectionWait));
    // The tile and the queue say it, in the words of a card whose file system hangs.
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, tarvo::CardExaminer::notAnswering());
    EXPECT_EQ(line->second, tarvo::HistoryTone::error);
    m.tick();
    EXPECT_EQ(waiting->status().phase, Phase::waiting);
    EXPECT_EQ(pill(m, *waiting), JobCardText::cardNotAnswering);
    EXPECT_TRUE(windowShows(*window, tarvo::CardExaminer::notAnswering(), "hung-reader-card-does-not-answer.png", &seen))
        << seen.join(" | ").toStdString();
    EXPECT_TRUE(windowShows(*window, JobCardText::cardNotAnswering, "hung-reader-card-does-not-answer.png", &seen))
        << seen.join(" | ").toStdString();
    // A rescan while it still hangs says the same.
    ASSERT_TRUE(rescanned(h, card));
    EXPECT_EQ(m.insights().value(card).error, std::optional<QString>(tarvo::CardExaminer::notAnswering()));

    // The reader answers again: the next rescan reads the card again, and the queue no longer
    // says that it does not answer.
    reader.answer();
    ASSERT_TRUE(h.until(
        [&] {
            if (!m.isInspecting(card)) m.refreshVolumes();
            return !m.isInspecting(card) && m.insights().contains(card) && !m.insights().value(card).error;
        },
        inspectionWait))
        << "the card that answers again is still said not to: "
        << m.insights().value(card).error.value_or(QString()).toStdString();
    EXPECT_EQ(m.insights().value(card).fileCount, 2);
    m.tick();
    EXPECT_EQ(pill(m, *waiting), JobCardText::waitingInQueue);
    EXPECT_TRUE(windowShows(*window, JobCardText::waitingInQueue, "hung-reader-card-answers-again.png", &seen))
        << seen.join(" | ").toStdString();
    EXPECT_FALSE(seen.join(" | ").contains(tarvo::CardExaminer::notAnswering())) << seen.join(" | ").toStdString();
    m.cancelJob(waiting->id.toString(QUuid::WithoutBraces));

    // Taken out and put back twice, with no hang: read as any card each time, and again at
    // every rescan after.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        reader.takeOut();
        h.volumes->set({});
        m.refreshVolumes();
        ASSERT_TRUE(h.until([&] { return !m.insights().contains(card) && !m.isInspecting(card); }));
        ASSERT_TRUE(reader.putBack()) << reader.why().toStdString();
        h.volumes->set({listed(card)});
        ASSERT_TRUE(rescanned(h, card));
        for (int again = 0; again < 3; ++again) {
            const std::optional<QString> error = m.insights().value(card).error;
            EXPECT_FALSE(error) << error.value_or(QString()).toStdString();
            // Whatever says that a card cannot be read says why.
            if (error && error->startsWith(QStringLiteral("Cannot read the card"))) {
                EXPECT_TRUE(error->startsWith(QStringLiteral("Cannot read the card: "))) << error->toStdString();
            }
            ASSERT_TRUE(rescanned(h, card));
        }
        EXPECT_EQ(m.insights().value(card).fileCount, 2);
        EXPECT_TRUE(windowShows(*window, QStringLiteral("B001CARD"),
                                "hung-reader-card-put-back-" + QString::number(round) + ".png", &seen))
            << seen.join(" | ").toStdString();
        EXPECT_FALSE(seen.join(" | ").contains(QStringLiteral("Cannot read the card"))) << seen.join(" | ").toStdString();
    }

    holding->release();
    ASSERT_TRUE(h.until([&] { return first->isFinished() && waiting->isFinished() && !m.anyBusy(); }));
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "something waited for the reader that did not answer";
    window.reset();
}

// The same card reader hangs after its card was read and queued, with nothing that reads the card
// again (no history reload, no rescan): its waiting backup and its tile say within the usual bound
// that the card does not answer, and a rescan does not undo it. Once its turn comes, the running
// backup says so too, not a card read of 0 MB/s with the card reader as the slowest link, and
// proves nothing while the card gives nothing. When the reader answers again the copy goes on,
// and what it proves is what the card holds.
TEST(HungReaderCard, ACardThatStopsAnsweringAfterItWasReadSaysSoQueuedAndWhileItsCopyWaitsOnIt)
{
    JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.tmp.file("media") + "/B002CARD";
    const QList<std::pair<QString, qint64>> files = {{QStringLiteral("DCIM/100CANON/C0001.MP4"), 3 * 1024 * 1024},
                                                     {QStringLiteral("DCIM/100CANON/C0002.MP4"), 2 * 1024 * 1024 + 17}};
    tarvotest::HungReader reader(h.tmp.file("reader"), card, QStringLiteral("B002CARD"), files);
    if (!reader.ok()) GTEST_SKIP() << reader.why().toStdString();
    auto holding = h.gatedCard("A001", 3, 2 * 1024 * 1024);
    if (!holding) return;
    deaddisk::Watchdog watchdog(reader.gate(), 10 * 60 * 1000);
    auto window = std::make_unique<uitest::WindowHarness>(&m, [&m] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
    QString loadError;
    ASSERT_TRUE(window->load(&loadError)) << loadError.toStdString();
    QStringList seen;

    // A copy under way holds the queue.
    h.pickers->folders.push_back(holding->path);
    m.addManualSource();
    ASSERT_TRUE(h.until([&] { return m.insights().contains(holding->path) && !m.isInspecting(holding->path); }));
    tarvo::AppSettings st = m.settings();
    const QString disk = h.dest(QStringLiteral("disk1"));
    st.destRoots = {disk};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    const auto first = startAndFind(h, holding->path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(h.until([&] { return first->status().phase == Phase::copying; })) << "the gated copy never started";

    // The card in the reader is read while it answers, and queued behind it.
    h.volumes->set({listed(card)});
    ASSERT_TRUE(rescanned(h, card));
    ASSERT_FALSE(m.insights().value(card).error) << m.insights().value(card).error->toStdString();
    const auto waiting = startAndFind(h, card);
    ASSERT_TRUE(waiting);
    m.tick();
    ASSERT_EQ(waiting->status().phase, Phase::waiting);
    ASSERT_EQ(pill(m, *waiting), JobCardText::waitingInQueue);

    // The reader hangs. Only the status tick runs: the waiting backup and the tile say that the
    // card does not answer.
    reader.hang();
    ASSERT_TRUE(h.until([&] { return pill(m, *waiting) == JobCardText::cardNotAnswering; }, 90000))
        << "the waiting backup still says: " << pill(m, *waiting).toStdString();
    EXPECT_EQ(waiting->status().phase, Phase::waiting);
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, tarvo::CardExaminer::notAnswering());
    EXPECT_EQ(line->second, tarvo::HistoryTone::error);
    EXPECT_TRUE(windowShows(*window, JobCardText::cardNotAnswering, "silent-card-queued.png", &seen))
        << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.join(" | ").contains(tarvo::CardExaminer::notAnswering())) << seen.join(" | ").toStdString();
    // A rescan while it still hangs says the same.
    ASSERT_TRUE(rescanned(h, card));
    m.tick();
    EXPECT_EQ(m.insights().value(card).error, std::optional<QString>(tarvo::CardExaminer::notAnswering()));
    EXPECT_EQ(pill(m, *waiting), JobCardText::cardNotAnswering);

    // Its turn comes: the copy stands inside a read of the card, and its card says why.
    holding->release();
    ASSERT_TRUE(h.until([&] { return first->isFinished(); })) << "the holding copy did not end";
    const QString id = waiting->id.toString(QUuid::WithoutBraces);
    QVariantMap running;
    ASSERT_TRUE(h.until(
        [&] {
            running = m.jobCard(id);
            return running.value("kind").toString() == QStringLiteral("running")
                && running.value("phase").toString() == QStringLiteral("copying")
                && running.value("cardProblem").toString() == tarvo::CardExaminer::notAnswering();
        },
        90000))
        << "the running backup says: kind " << running.value("kind").toString().toStdString() << ", phase "
        << running.value("phase").toString().toStdString() << ", problem "
        << running.value("cardProblem").toString().toStdString();
    const JobCardState shown = m.cardState(*waiting);
    EXPECT_FALSE(shown.brake) << shown.brake.value_or(QString()).toStdString();
    EXPECT_FALSE(shown.remaining);
    ASSERT_FALSE(shown.rows.isEmpty());
    EXPECT_EQ(shown.rows.first().name, QStringLiteral("Card read"));
    EXPECT_EQ(shown.rows.first().rate, JobCardState::noRate);
    // Nothing of the card is proven while it gives nothing.
    EXPECT_FALSE(waiting->isFinished());
    EXPECT_FALSE(waiting->status().safeToFormat);
    // The running card in the window says it, in its own line and its card read's speed.
    const auto shownText = [&](const QString& name) {
        QStringList texts;
        for (QQuickItem* item : uitest::shownItems(window->window()->contentItem(), name))
            texts << item->property("text").toString();
        return texts;
    };
    EXPECT_TRUE(waitFor([&] {
        window->settle();
        return shownText(QStringLiteral("cardProblemText")).contains(tarvo::CardExaminer::notAnswering());
    }, 60000)) << shownText(QStringLiteral("cardProblemText")).join(" | ").toStdString();
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + "/silent-card-running.png");
    // The card read (the first row) shows no rate; the disk, which gets nothing, rightly 0 MB/s.
    const QStringList rates = shownText(QStringLiteral("transferRate"));
    ASSERT_FALSE(rates.isEmpty());
    EXPECT_EQ(rates.first(), JobCardState::noRate) << rates.join(" | ").toStdString();
    EXPECT_TRUE(uitest::shownItems(window->window()->contentItem(), QStringLiteral("brakeLine")).empty());

    // The reader answers again: the copy goes on and ends verified, the card's line comes back,
    // and each copy holds what was written to the card.
    reader.answer();
    ASSERT_TRUE(h.until([&] { return waiting->isFinished() && !m.anyBusy(); }, inspectionWait));
    EXPECT_EQ(waiting->status().phase, Phase::done);
    EXPECT_TRUE(waiting->status().safeToFormat);
    ASSERT_TRUE(h.until([&] { return !m.isInspecting(card) && m.insights().contains(card) && !m.insights().value(card).error; },
                        inspectionWait))
        << m.insights().value(card).error.value_or(QString()).toStdString();
    EXPECT_TRUE(h.until([&] { return !m.cardSilent(card); }, inspectionWait));
    const auto plan = waiting->job->plan();
    ASSERT_TRUE(plan);
    ASSERT_EQ(plan->cardPaths().size(), 1);
    for (const auto& [path, size] : files)
        EXPECT_EQ(tarvotest::readFile(plan->cardPaths().first() + "/" + path), tarvotest::randomBytes(size, quint64(size))) << path.toStdString();
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "something waited for the reader that did not answer";
    window.reset();
}
