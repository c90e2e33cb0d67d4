// A card its inspection found cannot be backed up cannot be started: the tile, the start bar and
// the queue say the same. A card that stops answering part-way through its inspection (the FUSE
// gate holding the stat of one clip) is said not to answer within the usual bound instead of
// "Checking…" for good, and a card holding a name that is not valid UTF-8 says so; a readable
// card beside them starts as before.
#include "JobsHarness.h"

#include "cards/CardExaminer.h"
#include "support/DeadDisk.h"
#include "texts/JobCardText.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

namespace {

enum class CardKind { readable, stopsAnsweringPartWay, nameNotUtf8 };

struct UnstartableCase {
    const char* name;
    CardKind kind;
    Settings settings = Settings::madeUp;
};

// The held card also as a fresh user meets it: the defaults (clip analysis on) over real clips.
const UnstartableCase unstartableCases[] = {
    {"AReadableCardStarts", CardKind::readable},
    {"ACardThatStopsAnsweringPartWay", CardKind::stopsAnsweringPartWay},
    {"ACardThatStopsAnsweringPartWayDefaultsRealClips", CardKind::stopsAnsweringPartWay, Settings::defaults},
    {"ACardWithANameThatIsNotUtf8", CardKind::nameNotUtf8},
};

class UnstartableCard : public testing::TestWithParam<UnstartableCase> {};

// The two clips of the card in `files`: made-up bytes, or real clips with the defaults.
void writeClips(const QString& files, Settings settings)
{
    for (int i = 1; i <= 2; ++i) {
        const QString clip = files + "/DCIM/" + clipName(i);
        if (settings == Settings::defaults) EXPECT_TRUE(tarvotest::makeClip(clip)) << "ffmpeg made no clip " << i;
        else tarvotest::writeFile(clip, tarvotest::randomBytes(4096, quint64(i)));
    }
}

constexpr int inspectionWait = 180000;  // a safety net only: the wait ends on the event itself

} // namespace

TEST_P(UnstartableCard, TheTileTheStartAndTheQueueAgree)
{
    const UnstartableCase c = GetParam();
    if (c.settings == Settings::defaults && !tarvotest::haveFfmpeg())
        GTEST_SKIP() << "ffmpeg and ffprobe are not installed: no real clips, no clip analysis";
    JobsHarness h;
    AppModel& m = h.make(c.settings);
    const QString files = h.tmp.file("card-files");
    writeClips(files, c.settings);
    std::unique_ptr<tarvotest::GateCard> gate;
    QString card = files;
    if (c.kind == CardKind::stopsAnsweringPartWay) {
        if (const QString why = tarvotest::GateCard::unavailable(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
        // The card answers at its root; the stat of its second clip never comes back.
        gate = std::make_unique<tarvotest::GateCard>(files, h.tmp.file("card"), h.tmp.file("hold"),
                                                     tarvotest::GateCard::Stall::stat, QStringLiteral("C0002"));
        ASSERT_TRUE(gate->waitMounted(60000)) << gate->log().toStdString();
        card = h.tmp.file("card");
    }
    if (c.kind == CardKind::nameNotUtf8) {
        const QByteArray bad = QFile::encodeName(files + "/DCIM") + "/C\xff" "03.MP4";
        const int fd = ::open(bad.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    const QString dest = h.dest(QStringLiteral("disk1"));
    h.pickers->folders.push_back(card);
    m.addManualSource();
    tarvo::AppSettings st = m.settings();
    st.destRoots = {dest};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing() && m.insights().contains(card) && !m.isInspecting(card); },
                        inspectionWait))
        << "the inspection never ended; the tile says " << m.historyLine(card).value_or(std::pair(QString(), tarvo::HistoryTone::neutral)).first.toStdString();
    const tarvo::CardInsight insight = m.insights().value(card);
    const QVariantMap queue = m.emptyQueueMap();

    if (c.kind == CardKind::readable) {
        EXPECT_FALSE(insight.error) << insight.error->toStdString();
        EXPECT_TRUE(m.canStart()) << m.startProblemText().toStdString();
        EXPECT_TRUE(queue.value(QStringLiteral("title")).toString().startsWith(QStringLiteral("Ready")));
        return;
    }
    ASSERT_TRUE(insight.error);
    if (c.kind == CardKind::stopsAnsweringPartWay) {
        EXPECT_EQ(*insight.error, tarvo::CardExaminer::notAnswering());
        EXPECT_TRUE(QFile::exists(h.tmp.file("hold.entered"))) << "the inspection never reached the clip that hangs";
        EXPECT_TRUE(QFile::exists(h.tmp.file("hold"))) << "the card answered before it was said not to";
    } else {
        EXPECT_TRUE(insight.error->contains(QStringLiteral("cannot be backed up"))) << insight.error->toStdString();
    }
    // The tile says it, the start bar says it, the queue says it, and Start starts nothing.
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, *insight.error);
    EXPECT_EQ(line->second, tarvo::HistoryTone::error);
    EXPECT_FALSE(m.canStart());
    EXPECT_EQ(m.startProblemText(), *insight.error);
    EXPECT_TRUE(queue.value(QStringLiteral("title")).toString().startsWith(QStringLiteral("Not ready")))
        << queue.value(QStringLiteral("title")).toString().toStdString();
    m.start();
    EXPECT_TRUE(m.jobItems().empty()) << "a job was started for the card";
    if (gate) gate->release();
}

INSTANTIATE_TEST_SUITE_P(Cards, UnstartableCard, testing::ValuesIn(unstartableCases),
                         [](const testing::TestParamInfo<UnstartableCase>& info) { return std::string(info.param.name); });

namespace {

// Adds a folder as a source and waits until its inspection is in.
void addSource(JobsHarness& h, const QString& card)
{
    h.pickers->folders.push_back(card);
    h.model->addManualSource();
    ASSERT_TRUE(waitFor([&] { return h.model->insights().contains(card) && !h.model->isInspecting(card); },
                        inspectionWait));
}

} // namespace

// A job waits in the queue behind a copy under way; its card then stops answering part-way
// through an inspection (the FUSE gate holds the stat of one clip, and a watchdog lets it answer
// after minutes, in case anything waits on it). The waiting job's pill says that the card does
// not answer instead of "Waiting in queue", its tile says why, and the card ticked again cannot be
// started: the start bar says the same.
// Made-up files, or real clips with the defaults (clip analysis, the day report).
class UnstartableWaitingCard : public MadeUpOrDefaults {};

TEST_P(UnstartableWaitingCard, AWaitingJobWhoseCardStopsAnsweringSaysSo)
{
    JobsHarness h;
    AppModel& m = h.make(GetParam());
    auto holding = h.gatedCard("A001", 3, 2 * 1024 * 1024, GetParam());
    if (!holding) return;
    const QString files = h.tmp.file("card-files");
    writeClips(files + "/B001", GetParam());
    // Open at first: the card answers when it is added and started.
    tarvotest::GateCard gate(files, h.tmp.file("card"), h.tmp.file("hold"), tarvotest::GateCard::Stall::stat,
                             QStringLiteral("C0002"), 0, false);
    ASSERT_TRUE(gate.waitMounted(60000)) << gate.log().toStdString();
    const QString card = h.tmp.file("card") + "/B001";

    // The copy that holds the queue waits inside a read of its card.
    addSource(h, holding->path);
    tarvo::AppSettings st = m.settings();
    st.destRoots = {h.dest(QStringLiteral("disk1"))};
    m.setSettings(st);
    m.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !m.probing(); }));
    const auto first = startAndFind(h, holding->path);
    ASSERT_TRUE(first);
    ASSERT_TRUE(h.until([&] { return first->status().phase == Phase::copying; })) << "the gated copy never started";

    addSource(h, card);
    ASSERT_FALSE(m.insights().value(card).error) << m.insights().value(card).error->toStdString();
    const auto waiting = startAndFind(h, card);
    ASSERT_TRUE(waiting);
    m.tick();
    ASSERT_EQ(waiting->status().phase, Phase::waiting);
    EXPECT_EQ(pill(m, *waiting), JobCardText::waitingInQueue);

    // The card stops answering; the next inspection (a history reload asks every card again)
    // reaches the clip that hangs and gives up on it within its bound.
    deaddisk::Watchdog watchdog(gate, 6 * 60 * 1000);
    gate.hold();
    ASSERT_TRUE(h.until(
        [&] {
            if (m.insights().value(card).error == tarvo::CardExaminer::notAnswering()) return true;
            if (!m.isInspecting(card)) m.loadHistory();
            return false;
        },
        5 * 60 * 1000))
        << "the card was never said not to answer";
    // An inspection asked again meanwhile ends alike: the card is at rest, known not to answer.
    ASSERT_TRUE(h.until([&] {
        return !m.isInspecting(card) && m.insights().value(card).error == tarvo::CardExaminer::notAnswering();
    }));
    EXPECT_TRUE(QFile::exists(h.tmp.file("hold.entered"))) << "the inspection never reached the clip that hangs";

    // The queue: the job still waits, and its pill says why.
    m.tick();
    EXPECT_EQ(waiting->status().phase, Phase::waiting);
    const JobCardState state = m.cardState(*waiting);
    EXPECT_EQ(state.kind, JobCardState::Kind::waiting);
    EXPECT_EQ(state.waitingHint, std::optional<QString>(JobCardText::cardNotAnswering));
    EXPECT_EQ(pill(m, *waiting), QStringLiteral("The card does not answer"));
    // The tile: the card does not answer, as an error.
    const auto line = m.historyLine(card);
    ASSERT_TRUE(line);
    EXPECT_EQ(line->first, tarvo::CardExaminer::notAnswering());
    EXPECT_EQ(line->second, tarvo::HistoryTone::error);
    // The card ticked again: Start is disabled, and the start bar says why.
    m.setTicked(card, true);
    EXPECT_FALSE(m.canStart());
    EXPECT_EQ(m.startProblemText(), tarvo::CardExaminer::notAnswering());
    const size_t jobs = m.jobItems().size();
    m.start();
    EXPECT_EQ(m.jobItems().size(), jobs) << "a second job was started for the card that does not answer";

    m.cancelJob(waiting->id.toString(QUuid::WithoutBraces));
    gate.release();
    holding->release();
    ASSERT_TRUE(h.until([&] { return first->isFinished() && waiting->isFinished() && !m.anyBusy(); }));
    watchdog.stop();
    EXPECT_FALSE(watchdog.fired()) << "something waited for the card that did not answer";
}

INSTANTIATE_TEST_SUITE_P(MadeUpAndDefaults, UnstartableWaitingCard, testing::Values(Settings::madeUp, Settings::defaults),
                         settingsName);
