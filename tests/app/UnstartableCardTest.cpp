// A card its inspection found cannot be backed up cannot be started: the tile, the start bar and
// the queue say the same. A card that stops answering part-way through its inspection (the FUSE
// gate holding the stat of one clip) is said not to answer within the usual bound instead of
// "Checking…" for good, and a card holding a name that is not valid UTF-8 says so; a readable
// card beside them starts as before.
#include "JobsHarness.h"

#include "cards/CardInspector.h"

#include <QFile>
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

namespace {

enum class CardKind { readable, stopsAnsweringPartWay, nameNotUtf8 };

struct UnstartableCase {
    const char* name;
    CardKind kind;
};

const UnstartableCase unstartableCases[] = {
    {"AReadableCardStarts", CardKind::readable},
    {"ACardThatStopsAnsweringPartWay", CardKind::stopsAnsweringPartWay},
    {"ACardWithANameThatIsNotUtf8", CardKind::nameNotUtf8},
};

class UnstartableCard : public testing::TestWithParam<UnstartableCase> {};

constexpr int inspectionWait = 180000;  // a safety net only: the wait ends on the event itself

} // namespace

TEST_P(UnstartableCard, TheTileTheStartAndTheQueueAgree)
{
    const UnstartableCase c = GetParam();
    JobsHarness h;
    AppModel& m = h.make();
    const QString files = h.tmp.file("card-files");
    tarvotest::writeFile(files + "/DCIM/C0001.MP4", tarvotest::randomBytes(4096, 1));
    tarvotest::writeFile(files + "/DCIM/C0002.MP4", tarvotest::randomBytes(4096, 2));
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
        EXPECT_EQ(*insight.error, tarvo::CardInspector::notAnswering());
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
