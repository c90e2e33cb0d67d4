// A real card in a card reader that hangs below the file system (tests/support/HungReader.h: the
// loop device under an exFAT card stops answering while the card's file system still answers
// from memory), listed as removable media and backed up behind a copy under way that holds the
// queue. The card's tile and its waiting job say within the usual bound that the card does not
// answer, as for a card whose file system hangs. Once the reader answers again a rescan reads the
// card again, and the card taken out and put back twice is read as any card; whatever a tile
// says of a card that cannot be read says why. A card that was silent while its backup waited is
// known as backed up once that backup ends, whether it answered before its turn or during its copy.
#include "JobsHarness.h"
#include "UiHarness.h"

#include "cards/CardExaminer.h"
#include "platform/CardIdentity.h"
#include "platform/Mounts.h"
#include "support/DeadDisk.h"
#include "support/HungReader.h"
#include "texts/CardTexts.h"
#include "texts/JobCardText.h"

#include <QQuickItem>
#include <QTest>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

namespace {

constexpr int inspectionWait = 5 * 60 * 1000;  // a safety net only: the waits end on the event itself

// The card as the volume list shows it while it answers: its identity and its file system's space
// read as the real listing reads them.
tarvo::VolumeItem listed(const QString& path, const tarvo::SystemRoots& roots)
{
    tarvo::VolumeItem v;
    v.name = QFileInfo(path).fileName();
    v.path = path;
    v.format = QStringLiteral("exfat");
    v.looksLikeCard = true;
    v.identity = tarvo::CardIdentity::of(path, roots);
    if (const auto space = tarvo::Mounts::space(path)) {
        v.total = space->total;
        v.free = space->free;
    }
    return v;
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

// The one set-up of every case: a real card in a card reader that can hang (its files given by the
// case), listed as removable media, read while it answers and queued behind a copy under way that
// holds the queue (a gated card onto one disk), with the main window over the model.
class HungReaderCard : public testing::Test {
protected:
    // Builds it all; the test is skipped where the reader or the gate cannot run here.
    void open(const QString& label, const QList<std::pair<QString, qint64>>& cardFiles)
    {
        AppModel& m = h.make();
        card = h.tmp.file("media") + "/" + label;
        files = cardFiles;
        reader = std::make_unique<tarvotest::HungReader>(h.tmp.file("reader"), card, label, files);
        if (!reader->ok()) GTEST_SKIP() << reader->why().toStdString();
        holding = h.gatedCard("A001", 3, 2 * 1024 * 1024);
        if (!holding) return;
        // A safety net only: the reader answers after minutes whatever happens, so that nothing
        // waits on it for good.
        watchdog = std::make_unique<deaddisk::Watchdog>(reader->gate(), 10 * 60 * 1000);
        // The main window over the model; it goes before the model it shows.
        window = std::make_unique<uitest::WindowHarness>(&m, [&m] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
        QString loadError;
        ASSERT_TRUE(window->load(&loadError)) << loadError.toStdString();

        // The copy that holds the queue waits inside a read of its card.
        h.pickers->folders.push_back(holding->path);
        m.addManualSource();
        ASSERT_TRUE(h.until([&] { return m.insights().contains(holding->path) && !m.isInspecting(holding->path); }));
        tarvo::AppSettings st = m.settings();
        st.destRoots = {h.dest(QStringLiteral("disk1"))};
        m.setSettings(st);
        m.refreshDestinations();
        ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
        first = startAndFind(h, holding->path);
        ASSERT_TRUE(first);
        ASSERT_TRUE(h.until([&] { return first->status().phase == Phase::copying; })) << "the gated copy never started";

        // The card in the reader is listed, read while it answers, and queued behind it.
        tarvo::SystemRoots roots;
        roots.mountBases = {h.tmp.file("media") + "/"};
        shown = listed(card, roots);
        h.volumes->set({shown});
        ASSERT_TRUE(rescanned(h, card));
        ASSERT_FALSE(m.insights().value(card).error) << m.insights().value(card).error->toStdString();
        waiting = startAndFind(h, card);
        ASSERT_TRUE(waiting);
        m.tick();
        ASSERT_EQ(waiting->status().phase, Phase::waiting);
        ASSERT_EQ(pill(m, *waiting), JobCardText::waitingInQueue);
    }
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    // The reader hangs while the card's backup waits, and only the status tick runs: within the
    // usual bound the waiting backup says that the card does not answer. Gives the clip facts the
    // card's reading gave before (none, with a failure, where it had none or the backup never
    // said it).
    std::optional<QString> hangWhileQueued()
    {
        AppModel& m = *h.model;
        const std::optional<QString> facts = m.clipFacts(card);
        EXPECT_TRUE(facts);
        reader->hang();
        if (!h.until([&] { return pill(m, *waiting) == JobCardText::cardNotAnswering; }, 90000)) {
            ADD_FAILURE() << "the waiting backup still says: " << pill(m, *waiting).toStdString();
            return std::nullopt;
        }
        return facts;
    }

    // A rescan while the card is silent, as the real listing makes it of a reader that hangs below
    // a file system that still answers: everything but the card's identity, which it reads from
    // the card. From then on the fake list gives what the listing would say once asked again
    // (the card answers again later): the model has to ask for it.
    void rescanWhileSilent()
    {
        tarvo::VolumeItem silent = shown;
        silent.identity.reset();
        h.volumes->set({silent});
        EXPECT_TRUE(rescanned(h, card));
        h.volumes->set({shown});
    }

    // While the card is silent its tile keeps the clips and size of its last reading, said as such,
    // not the used space of its file system alone.
    void expectTileSaysLastRead(const QString& facts)
    {
        EXPECT_EQ(h.model->clipFacts(card), CardTexts::lastReadFacts(facts));
        EXPECT_TRUE(waitFor([&] {
            window->settle();
            const QStringList details = tileDetails();
            return details.size() == 1 && details.first().startsWith(CardTexts::lastReadFacts(facts));
        })) << tileDetails().join(" | ").toStdString();
    }

    // What the window's tile of the card says of it below its name.
    QStringList tileDetails()
    {
        QStringList texts;
        for (QQuickItem* item : uitest::shownItems(window->window()->contentItem(), QStringLiteral("cardDetail")))
            if (!item->property("text").toString().startsWith(QLatin1Char('/'))) texts << item->property("text").toString();
        return texts;
    }

    // Once its backup has ended safe to format and the card answers, its tile says that it is
    // backed up, and a start of it (Ctrl+Enter in the window, with the card ticked) first asks
    // whether to copy it again; the question cancelled, nothing starts.
    void expectKnownAsBackedUpAndAsked(const QString& shot)
    {
        AppModel& m = *h.model;
        const auto line = [&] { return m.historyLine(card).value_or(std::pair(QString(), tarvo::HistoryTone::neutral)); };
        ASSERT_TRUE(h.until([&] { return !m.isInspecting(card) && line().first.startsWith(QStringLiteral("Backed up on ")); },
                            inspectionWait))
            << "the tile says: " << line().first.toStdString();
        EXPECT_EQ(line().second, tarvo::HistoryTone::ok) << line().first.toStdString();
        EXPECT_TRUE(windowShows(*window, QStringLiteral("Backed up on "), shot, &seen)) << seen.join(" | ").toStdString();

        m.setSelectedSources({card});
        ASSERT_TRUE(h.until([&] { return m.canStart(); })) << m.startProblemText().toStdString();
        const qsizetype asked = h.alerts->asked.size();
        const size_t jobs = m.jobItems().size();
        window->settle();
        QTest::keyClick(window->window(), Qt::Key_Return, Qt::ControlModifier);
        ASSERT_TRUE(h.until([&] { return h.alerts->asked.size() > asked || m.jobItems().size() > jobs; }))
            << "Ctrl+Enter neither asked nor started";
        ASSERT_GT(h.alerts->asked.size(), asked) << "a copy in full started without a question";
        EXPECT_EQ(h.alerts->asked.last(), QStringLiteral("Card already backed up"));
        EXPECT_TRUE(h.until([&] { return !m.starting(); }));
        EXPECT_EQ(m.jobItems().size(), jobs);
    }

    // The watchdog never had to make the reader answer: nothing waited on it.
    void expectNothingWaitedOnTheReader()
    {
        watchdog->stop();
        EXPECT_FALSE(watchdog->fired()) << "something waited for the reader that did not answer";
        window.reset();
    }

    JobsHarness h;
    QString card;
    QList<std::pair<QString, qint64>> files;
    std::unique_ptr<tarvotest::HungReader> reader;
    std::unique_ptr<GatedCard> holding;
    std::unique_ptr<deaddisk::Watchdog> watchdog;
    std::unique_ptr<uitest::WindowHarness> window;
    tarvo::VolumeItem shown;
    QStringList seen;
    std::shared_ptr<JobItem> first, waiting;
};

} // namespace

TEST_F(HungReaderCard, TheTileAndTheQueueSayTheCardDoesNotAnswerAndTheCardIsReadAgainOnceItAnswers)
{
    open(QStringLiteral("B001CARD"),
         {{QStringLiteral("DCIM/100CANON/C0001.MP4"), 400000}, {QStringLiteral("DCIM/100CANON/C0002.MP4"), 300000}});
    if (!ready()) return;
    AppModel& m = *h.model;

    // The reader hangs below the file system; the next inspection (a history reload asks every
    // card again) gives up on the device within its bound.
    reader->hang();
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
    reader->answer();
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
        reader->takeOut();
        h.volumes->set({});
        m.refreshVolumes();
        ASSERT_TRUE(h.until([&] { return !m.insights().contains(card) && !m.isInspecting(card); }));
        ASSERT_TRUE(reader->putBack()) << reader->why().toStdString();
        h.volumes->set({shown});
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
    expectNothingWaitedOnTheReader();
}

// The same card reader hangs after its card was read and queued, with nothing that reads the card
// again (no history reload, no rescan): its waiting backup and its tile say within the usual bound
// that the card does not answer, and a rescan does not undo it; the tile keeps the clips and size
// its reading gave, said as such, not the file system's used space. Once its turn comes, the
// running backup says so too, not a card read of 0 MB/s with the card reader as the slowest link,
// and proves nothing while the card gives nothing. When the reader answers again the copy goes
// on, what it proves is what the card holds, and the card is known as backed up: its tile says
// so and a start of it asks first.
TEST_F(HungReaderCard, ACardThatStopsAnsweringAfterItWasReadSaysSoQueuedAndWhileItsCopyWaitsOnIt)
{
    open(QStringLiteral("B002CARD"), {{QStringLiteral("DCIM/100CANON/C0001.MP4"), 3 * 1024 * 1024},
                                      {QStringLiteral("DCIM/100CANON/C0002.MP4"), 2 * 1024 * 1024 + 17}});
    if (!ready()) return;
    AppModel& m = *h.model;

    // The reader hangs. Only the status tick runs: the waiting backup and the tile say that the
    // card does not answer.
    const std::optional<QString> facts = hangWhileQueued();
    ASSERT_TRUE(facts);
    EXPECT_EQ(waiting->status().phase, Phase::waiting);
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, tarvo::CardExaminer::notAnswering());
    EXPECT_EQ(line->second, tarvo::HistoryTone::error);
    EXPECT_TRUE(windowShows(*window, JobCardText::cardNotAnswering, "silent-card-queued.png", &seen))
        << seen.join(" | ").toStdString();
    EXPECT_TRUE(seen.join(" | ").contains(tarvo::CardExaminer::notAnswering())) << seen.join(" | ").toStdString();
    // The tile says what the card's reading gave, as such.
    expectTileSaysLastRead(*facts);
    // A rescan while it still hangs says the same.
    rescanWhileSilent();
    m.tick();
    EXPECT_EQ(m.insights().value(card).error, std::optional<QString>(tarvo::CardExaminer::notAnswering()));
    EXPECT_EQ(pill(m, *waiting), JobCardText::cardNotAnswering);
    EXPECT_EQ(m.clipFacts(card), CardTexts::lastReadFacts(*facts));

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
    const JobCardState state = m.cardState(*waiting);
    EXPECT_FALSE(state.brake) << state.brake.value_or(QString()).toStdString();
    EXPECT_FALSE(state.remaining);
    ASSERT_FALSE(state.rows.isEmpty());
    EXPECT_EQ(state.rows.first().name, QStringLiteral("Card read"));
    EXPECT_EQ(state.rows.first().rate, JobCardState::noRate);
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
    // No row shows a rate: the card gives nothing and the disk gets nothing ("0 MB/s" would read
    // as a measurement).
    const QStringList rates = shownText(QStringLiteral("transferRate"));
    ASSERT_FALSE(rates.isEmpty());
    for (const QString& rate : rates) EXPECT_EQ(rate, JobCardState::noRate) << rates.join(" | ").toStdString();
    EXPECT_TRUE(uitest::shownItems(window->window()->contentItem(), QStringLiteral("brakeLine")).empty());

    // The reader answers again: the copy goes on and ends verified, the card's line comes back,
    // and each copy holds what was written to the card.
    reader->answer();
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
    expectKnownAsBackedUpAndAsked("silent-card-backed-up.png");
    expectNothingWaitedOnTheReader();
}

// The card stops answering while its backup waits and answers again before its turn comes: its
// backup then runs as any card's and ends safe to format, and the card is known as backed up at
// once: its tile says so and a start of it asks first. While it is silent its tile keeps the clips
// and size its reading gave, said as such.
TEST_F(HungReaderCard, ACardSilentWhileItsBackupWaitedIsKnownAsBackedUpOnceItEnds)
{
    open(QStringLiteral("B003CARD"),
         {{QStringLiteral("DCIM/100CANON/C0001.MP4"), 600000}, {QStringLiteral("DCIM/100CANON/C0002.MP4"), 500000}});
    if (!ready()) return;
    AppModel& m = *h.model;

    const std::optional<QString> facts = hangWhileQueued();
    ASSERT_TRUE(facts);
    expectTileSaysLastRead(*facts);
    rescanWhileSilent();
    expectTileSaysLastRead(*facts);
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        window->grab().save(QString::fromLocal8Bit(dir) + "/silent-card-tile.png");

    // The reader answers while the backup still waits: the watch hears it, the card is read
    // again and its backup waits as any other.
    reader->answer();
    ASSERT_TRUE(h.until([&] { return pill(m, *waiting) == JobCardText::waitingInQueue && !m.cardSilent(card); }, 90000))
        << "the waiting backup still says: " << pill(m, *waiting).toStdString();
    ASSERT_TRUE(h.until([&] { return !m.isInspecting(card) && !m.insights().value(card).error; }, inspectionWait));
    EXPECT_EQ(m.clipFacts(card), facts);

    holding->release();
    ASSERT_TRUE(h.until([&] { return first->isFinished() && waiting->isFinished() && !m.anyBusy(); }, inspectionWait));
    EXPECT_EQ(waiting->status().phase, Phase::done);
    EXPECT_TRUE(waiting->status().safeToFormat);
    expectKnownAsBackedUpAndAsked("silent-while-waiting-backed-up.png");
    expectNothingWaitedOnTheReader();
}
