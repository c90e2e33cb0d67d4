// A real card in a card reader that hangs below the file system (tests/support/HungReader.h: the
// loop device under an exFAT card stops answering while the card's file system still answers
// from memory). The card's inspection says within the usual bound that it does not answer, the
// listing of the removable volumes still lists the other cards, and once the reader answers
// again the card is read as before. Threads that would wait on the device for good are caught by
// a safety net that lets the device answer, and the test then fails.
#include "cards/CardExaminer.h"
#include "cards/Volumes.h"
#include "platform/CardVolume.h"
#include "platform/ChildStat.h"

#include "support/HungReader.h"
#include "support/TestSupport.h"

#include <QDir>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace tarvo;

namespace {

constexpr int safetyNet = 180000;  // a safety net only: every wait ends on the event itself

// Runs `work` on a thread of its own; when it has not come back within the safety net the reader
// is made to answer (so that the thread ends) and the answer is none.
template <typename Result>
std::optional<Result> unlessHeld(tarvotest::HungReader& reader, std::function<Result()> work)
{
    auto task = std::make_shared<std::packaged_task<Result()>>(std::move(work));
    std::future<Result> result = task->get_future();
    std::thread thread([task] { (*task)(); });
    const bool back = tarvotest::pollUntil(
        [&] { return result.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, safetyNet);
    if (!back) reader.answer();
    thread.join();
    if (!back) return std::nullopt;
    return result.get();
}

const QList<std::pair<QString, qint64>> cardFiles = {
    {QStringLiteral("DCIM/100CANON/C0001.MP4"), 300000},
    {QStringLiteral("DCIM/100CANON/C0002.MP4"), 200000},
};

} // namespace

TEST(HungReader, TheCardIsSaidNotToAnswerTheOtherCardsAreListedAndTheCardIsReadOnceItAnswers)
{
    tarvotest::TempDir tmp;
    const QString base = tmp.file("media") + QLatin1Char('/');
    tarvotest::HungReader hung(tmp.file("hung"), base + "HUNGCARD", QStringLiteral("HUNGCARD"), cardFiles);
    if (!hung.ok()) GTEST_SKIP() << hung.why().toStdString();
    tarvotest::HungReader other(tmp.file("other"), base + "GOODCARD", QStringLiteral("GOODCARD"), cardFiles);
    if (!other.ok()) GTEST_SKIP() << other.why().toStdString();
    SystemRoots roots;
    roots.mountBases = {base};
    const QString card = hung.mountPoint();

    // While it answers, the card is read as any card.
    const CardInsight before = CardExaminer::inspect(card, std::nullopt, std::nullopt, {}, CardExaminer::Checks::machine(roots));
    ASSERT_FALSE(before.error) << before.error->toStdString();
    ASSERT_TRUE(before.volume);
    EXPECT_EQ(before.fileCount, 2);

    hung.hang();
    // The file system still answers from memory: what the card looks like above the device.
    EXPECT_TRUE(ChildStat::answers(card, ChildStat::answerLimit)) << "the card's file system itself stopped answering";

    // The inspection comes back, and says the card does not answer, as for a file system that hangs.
    const auto insight = unlessHeld<CardInsight>(
        hung, [&] { return CardExaminer::inspect(card, std::nullopt, std::nullopt, {}, CardExaminer::Checks::machine(roots)); });
    ASSERT_TRUE(insight) << "the inspection waited on the hung device";
    EXPECT_EQ(insight->error, std::optional<QString>(CardExaminer::notAnswering()));

    // The listing of a new start comes back and lists the other card with its facts.
    const auto listed = unlessHeld<QList<VolumeItem>>(hung, [&] { return Volumes::scan({}, roots); });
    ASSERT_TRUE(listed) << "the listing waited on the hung device";
    const auto good = std::find_if(listed->begin(), listed->end(), [&](const VolumeItem& v) { return v.path == other.mountPoint(); });
    ASSERT_NE(good, listed->end()) << "the other card is not listed";
    EXPECT_TRUE(good->looksLikeCard);
    EXPECT_TRUE(good->identity);
    EXPECT_EQ(good->format, QStringLiteral("exfat"));
    // The hung card is listed too, and its file system is named only from what was read of it:
    // its device gave nothing, so the type is udev's or unknown, never its FUSE driver's name.
    const auto silent = std::find_if(listed->begin(), listed->end(), [&](const VolumeItem& v) { return v.path == card; });
    ASSERT_NE(silent, listed->end()) << "the hung card is not listed";
    EXPECT_NE(silent->format, QStringLiteral("fuseblk"));
    EXPECT_TRUE(silent->format == QStringLiteral("exfat") || silent->format == QStringLiteral("?")) << silent->format.toStdString();

    // The reader answers again: the card is read as before, with the same facts.
    hung.answer();
    CardInsight after;
    ASSERT_TRUE(tarvotest::pollUntil(
        [&] {
            after = CardExaminer::inspect(card, std::nullopt, std::nullopt, {}, CardExaminer::Checks::machine(roots));
            return !after.error;
        },
        safetyNet))
        << after.error.value_or(QString()).toStdString();
    EXPECT_EQ(after.volume, before.volume);
    EXPECT_EQ(after.fingerprint, before.fingerprint);
}
