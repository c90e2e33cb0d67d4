// A card backed up safe to format, still in the reader, whose folders a later run (an append or a
// finish into them) left short of safe: the finished card in the queue no longer calls the card
// safe beside that run's failure, in the real window over the real model with a real card (an
// ext4 image on a loop device). The later run is the card history's record of it, as a run that
// gave up its second disk writes it.
#include "ModelFixtures.h"
#include "MountFixtures.h"
#include "UiHarness.h"

#include "cards/HistoryStore.h"
#include "model/AppModel.h"
#include "support/TestSupport.h"
#include "texts/JobCardState.h"

#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;

using uitest::readNames;

namespace {

// The words of the card that call it safe.
QStringList safeWordsOf(const JobCardState& s)
{
    QStringList out;
    for (const QString& t : {s.title, s.text, s.ejectChip ? s.ejectChip->text : QString(),
                             s.formatChip ? s.formatChip->text : QString()})
        if (t.contains(QStringLiteral("safe"), Qt::CaseInsensitive)) out << t;
    return out;
}

} // namespace

TEST(LaterRunWindow, AFinishedCardNoLongerSaysSafeOnceALaterRunIntoItsFoldersFailed)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    if (const QString why = makeImage(tmp, "A001"); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LoopDevice a(tmp.file("A001.img"));
    if (a.device.isEmpty()) GTEST_SKIP() << "no loop device can be attached here";
    const QString base = tmp.file("media") + "/";
    const QString point = base + "A001";
    AppModel::Services s = realMachine(tmp, base);
    s.roots.udevData = tmp.file("udev");
    ASSERT_TRUE(recordUdev(a.device, s.roots.udevData));
    JobItem::ChainSource chain;
    chain.resolve = [](const QString&) { return tarvo::DriveLink {}; };
    chain.connectors = [] { return std::vector<tarvo::UsbConnector> {}; };
    s.chainSource = chain;
    QStringList roots;
    std::vector<std::unique_ptr<Mounted>> disks;
    for (const QString name : {"disk1", "disk2"}) {
        disks.push_back(std::make_unique<Mounted>(QStringList {"-t", "tmpfs", "-o", "size=256m", "tmpfs"}, tmp.file(name)));
        if (!disks.back()->ok) GTEST_SKIP() << "mounting a tmpfs is refused here";
        roots << tmp.file(name);
    }
    Mounted card(QStringList {"-o", "ro", a.device}, point);
    if (!card.ok) GTEST_SKIP() << "loop mount refused here: " << card.error.toStdString();

    AppModel model(s);
    ASSERT_TRUE(waitFor([&] { return model.historyLoaded(); }));
    tarvo::AppSettings st = model.settings();
    st.analyzeClips = false;
    st.proxy.enabled = false;
    st.autoDestinations = false;
    st.destRoots = roots;
    model.setSettings(st);
    model.refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return model.selectedSources().contains(point) && model.insights().contains(point)
                                     && !model.isInspecting(point) && !model.probing(); }));
    ASSERT_TRUE(model.canStart()) << model.startProblemText().toStdString();

    uitest::WindowHarness w(&model);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.jobItems().size() == 1u; }));
    const std::shared_ptr<JobItem> item = model.jobItems().front();
    const auto until = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            model.tick();
            w.settle();
            return done();
        }, 120000);
    };
    ASSERT_TRUE(until([&] { return item->isFinished() && model.dayReportsRunning() == 0 && !model.anyBusy()
                                   && !model.isInspecting(point); }));
    const JobCardState done = model.cardState(*item);
    ASSERT_EQ(done.kind, JobCardState::Kind::done) << done.title.toStdString() << " " << done.text.toStdString();
    ASSERT_TRUE(readNames(w).contains(done.title)) << readNames(w).join(" | ").toStdString();

    // A later run into the same folders gave up disk2: the card's record now says so, ended after
    // this run, as the append writes it over the backup's entry.
    const tarvo::HistoryStore store(s.supportFolder, 5, 5000);
    QList<tarvo::HistoryEntry> entries = store.peek();
    ASSERT_EQ(entries.size(), 1);
    const QString id = entries.front().id;
    ASSERT_EQ(store.update(id, std::nullopt,
                           [&](const std::optional<tarvo::HistoryEntry>& stored) {
                               tarvo::HistoryEntry e = *stored;
                               e.finished = QDateTime::currentDateTimeUtc().addSecs(60);
                               e.success = false;
                               e.failedFiles = 0;
                               for (tarvo::HistoryDestination& d : e.destinations)
                                   if (d.root == roots[1])
                                       d.failure = QStringLiteral("does not answer: its disk did not respond within 60 s");
                               return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                   {e, std::nullopt});
                           }),
              tarvo::HistoryWrite::written);
    model.loadHistory();

    // The finished card stops calling the card safe, says not to format it, and offers no eject.
    ASSERT_TRUE(until([&] { return model.cardState(*item).kind != JobCardState::Kind::done; }))
        << model.cardState(*item).title.toStdString();
    const JobCardState after = model.cardState(*item);
    EXPECT_EQ(after.kind, JobCardState::Kind::problem);
    EXPECT_EQ(safeWordsOf(after), QStringList()) << safeWordsOf(after).join(" | ").toStdString();
    ASSERT_TRUE(after.formatChip);
    EXPECT_EQ(after.formatChip->text, QStringLiteral("Do not format"));
    EXPECT_FALSE(after.showEject);
    EXPECT_EQ(after.text, JobCardState::laterRunNotSafeText);
    // The window reads the same: no "Safe to format" chip or title anywhere in the queue.
    ASSERT_TRUE(until([&] { return readNames(w).contains(after.text); })) << readNames(w).join(" | ").toStdString();
    for (const QString& n : readNames(w))
        EXPECT_FALSE(n.contains(QStringLiteral("safe to format"), Qt::CaseInsensitive)) << n.toStdString();
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}
