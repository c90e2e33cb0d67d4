// A card taken out of the reader while its backup is paused. The job says at once that the card is
// out (the mount went away) and never tells the user to keep in a card that is already out; the
// card put back belongs to the paused job: its tile says so and offers no backup of its own, and
// Resume finishes the backup with it. Tested on the job card's record by table, then in the real
// window over the real model with a real card: an ext4 image with its own volume UUID on a loop
// device, unmounted and mounted again while the model follows the mount table by itself.
#include "ModelFixtures.h"
#include "MountFixtures.h"
#include "UiHarness.h"

#include "model/AppModel.h"
#include "support/TestSupport.h"
#include "texts/CardTexts.h"
#include "texts/JobCardState.h"
#include "texts/JobCardText.h"

#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

using namespace tarvoapp;
using namespace modeltest;
using Phase = tarvo::JobStatus::Phase;

using uitest::shownItems;
using uitest::readNames;
using uitest::buttonNamed;
using uitest::clickItem;

namespace {

JobView runningView(bool paused, bool held, bool cardOut, bool safeToEject = false, Phase phase = Phase::copying)
{
    JobView v;
    v.status.phase = phase;
    v.status.paused = paused;
    v.status.pauseHeld = held;
    v.status.safeToEject = safeToEject;
    v.isRunning = true;
    v.cardOut = cardOut;
    v.destNames = {"D1", "D2"};
    return v;
}

} // namespace

// What the running card says of its card, by where the card is and how far the job is.
TEST(CardOutDuringPause, TheJobCardSaysTheCardIsOutAndNeverToKeepItIn)
{
    const QString held = QString::fromUtf8("Paused \u2014 Resume continues with the next file.");
    struct Case {
        const char* name;
        JobView view;
        std::optional<QString> pauseText;
        QString ejectChip;
    };
    const QList<Case> cases {
        {"paused, card in the reader", runningView(true, true, false), held, "Do not eject yet"},
        {"paused, card out", runningView(true, true, true), JobCardState::cardOutPaused, JobCardState::cardOutChip},
        {"pausing, card out", runningView(true, false, true), QStringLiteral("Pausing\u2026"), JobCardState::cardOutChip},
        {"copying, card out", runningView(false, false, true), std::nullopt, JobCardState::cardOutChip},
        {"copying, card in the reader", runningView(false, false, false), std::nullopt, "Do not eject yet"},
        // Copied, read back not yet: no verdict before the job's end, so the card out is said as
        // it is, never called safe.
        {"verifying, card out", runningView(false, false, true, true, Phase::verifying), std::nullopt,
         JobCardState::cardOutChip},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const JobCardState s = JobCardState::make(c.view);
        EXPECT_EQ(s.kind, JobCardState::Kind::running);
        EXPECT_EQ(s.pauseText, c.pauseText);
        ASSERT_TRUE(s.ejectChip);
        EXPECT_EQ(s.ejectChip->text, c.ejectChip);
        if (c.view.cardOut && !c.view.status.safeToEject) {
            EXPECT_EQ(s.ejectChip->tone, tarvo::CardTone::warning);
            // Nothing on the card of a card that is out tells to keep it in.
            for (const QString& text : {s.pauseText.value_or(QString()), s.ejectChip->text, s.formatChip->text})
                EXPECT_FALSE(text.contains("eject", Qt::CaseInsensitive)) << text.toStdString();
        }
    }
}

namespace {

void keepShot(const uitest::WindowHarness& w, const QString& name)
{
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        w.grab().save(QString::fromLocal8Bit(dir) + "/" + name + ".png");
}

} // namespace

TEST(CardOutDuringPause, TheWindowFollowsTheCardOutAndBackAndResumeFinishesTheBackup)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    for (const QString label : {"A001", "B002"})
        if (const QString why = makeImage(tmp, label); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LoopDevice a(tmp.file("A001.img"));
    LoopDevice b(tmp.file("B002.img"));
    if (a.device.isEmpty() || b.device.isEmpty()) GTEST_SKIP() << "no loop device can be attached here";
    const QString base = tmp.file("media") + "/";
    const QString point = base + "A001";
    AppModel::Services s = realMachine(tmp, base);
    s.watchMounts = true;  // the model hears of the card going and coming by itself
    s.roots.udevData = tmp.file("udev");
    ASSERT_TRUE(recordUdev(a.device, s.roots.udevData));
    ASSERT_TRUE(recordUdev(b.device, s.roots.udevData));
    JobItem::ChainSource chain;
    chain.resolve = [](const QString&) { return tarvo::DriveLink {}; };
    chain.connectors = [] { return std::vector<tarvo::UsbConnector> {}; };
    s.chainSource = chain;
    // Two destination disks of their own.
    QStringList roots;
    std::vector<std::unique_ptr<Mounted>> disks;
    for (const QString name : {"disk1", "disk2"}) {
        disks.push_back(std::make_unique<Mounted>(QStringList {"-t", "tmpfs", "-o", "size=256m", "tmpfs"}, tmp.file(name)));
        if (!disks.back()->ok) GTEST_SKIP() << "mounting a tmpfs is refused here";
        roots << tmp.file(name);
    }

    auto card = std::make_unique<Mounted>(QStringList {"-o", "ro", a.device}, point);
    if (!card->ok) GTEST_SKIP() << "loop mount refused here: " << card->error.toStdString();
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
    ASSERT_TRUE(model.insights().value(point).volume && model.insights().value(point).volume->identity)
        << "the card's UUID is read";
    const QString identityA = *model.insights().value(point).volume->identity;
    ASSERT_TRUE(model.canStart()) << model.startProblemText().toStdString();

    uitest::WindowHarness w(&model);
    QString error;
    ASSERT_TRUE(w.load(&error)) << error.toStdString();
    model.start();
    ASSERT_TRUE(waitFor([&] { return model.jobItems().size() == 1u; }));
    const std::shared_ptr<JobItem> item = model.jobItems().front();
    // Paused at once, so that the copy holds before its first file on any machine (the card's
    // Pause button answers only once the copy runs, which a small card may not give it time to).
    item->job->pause();
    const auto until = [&](const std::function<bool()>& done) {
        return waitFor([&] {
            model.tick();
            w.settle();
            return done();
        }, 120000);
    };
    ASSERT_TRUE(until([&] { return item->status().pauseHeld || item->isFinished(); }));
    ASSERT_FALSE(item->isFinished()) << item->status().error.value_or("").toStdString();
    const QString cardName = item->job->plan()->cardName;
    const QString heldText = QString::fromUtf8("Paused \u2014 Resume continues with the next file.");
    const QString belongs = CardTexts::pausedJobCard(cardName);
    const auto tileLine = [&] { return model.historyLine(point).value_or(std::pair(QString(), tarvo::HistoryTone::neutral)).first; };

    // Paused with the card in the reader: the card stays, and its tile is the paused job's.
    ASSERT_TRUE(until([&] { return readNames(w).contains(heldText); })) << readNames(w).join(" | ").toStdString();
    EXPECT_TRUE(readNames(w).contains("Do not eject yet"));
    EXPECT_EQ(tileLine(), belongs);
    keepShot(w, "1-paused-card-in-reader");

    // Taken out: the mount goes, and the job says so at once.
    card.reset();
    ASSERT_TRUE(until([&] { return readNames(w).contains(JobCardState::cardOutPaused); }))
        << readNames(w).join(" | ").toStdString();
    {
        const QStringList n = readNames(w);
        EXPECT_FALSE(n.contains(heldText));
        EXPECT_FALSE(n.contains("Do not eject yet")) << "a card already out is not told to stay in";
        EXPECT_TRUE(n.contains(JobCardState::cardOutChip)) << n.join(" | ").toStdString();
    }
    keepShot(w, "2-card-out-during-pause");

    // Another card in the reader is not the job's: the job still waits for its card, and the
    // other card's tile is its own.
    {
        Mounted other({"-o", "ro", b.device}, point);
        ASSERT_TRUE(other.ok) << other.error.toStdString();
        ASSERT_TRUE(until([&] {
            const auto it = model.insights().constFind(point);
            return it != model.insights().constEnd() && !model.isInspecting(point) && it->volume
                && it->volume->identity && *it->volume->identity != identityA;
        }));
        EXPECT_TRUE(readNames(w).contains(JobCardState::cardOutPaused));
        EXPECT_NE(tileLine(), belongs);
        keepShot(w, "3-another-card-in-reader");
    }
    ASSERT_TRUE(until([&] { return readNames(w).contains(JobCardState::cardOutPaused); }));

    // Put back: the job has its card again; the card's tile belongs to it and offers nothing.
    card = std::make_unique<Mounted>(QStringList {"-o", "ro", a.device}, point);
    ASSERT_TRUE(card->ok) << card->error.toStdString();
    ASSERT_TRUE(until([&] { return readNames(w).contains(heldText) && tileLine() == belongs
                                   && !model.isInspecting(point); }))
        << readNames(w).join(" | ").toStdString() << "\n" << tileLine().toStdString();
    EXPECT_TRUE(readNames(w).contains(belongs)) << readNames(w).join(" | ").toStdString();
    EXPECT_FALSE(model.selectedSources().contains(point)) << "the card put back is offered a second backup";
    EXPECT_FALSE(model.appendText(point));
    model.setTicked(point, true);
    EXPECT_FALSE(model.selectedSources().contains(point));
    keepShot(w, "4-card-put-back");

    // Resume in the window: the backup goes on with its card and ends safe to format.
    ASSERT_TRUE(clickItem(w, buttonNamed(w, "pauseButton", JobCardText::resumeTitle)));
    ASSERT_TRUE(until([&] { return item->isFinished() && model.dayReportsRunning() == 0 && !model.anyBusy(); }));
    const JobCardState done = model.cardState(*item);
    ASSERT_EQ(done.kind, JobCardState::Kind::done) << done.title.toStdString() << " " << done.text.toStdString();
    EXPECT_TRUE(done.title.endsWith(QString::fromUtf8(" \u2014 safe to format"))) << done.title.toStdString();
    const QStringList cardPaths = item->job->plan()->cardPaths();
    for (const QString& cardPath : cardPaths)
        for (int i = 1; i <= 4; ++i) {
            const QString rel = QStringLiteral("/DCIM/100CANON/A001C%1.MOV").arg(i, 3, 10, QChar(u'0'));
            EXPECT_EQ(tarvotest::readFile(cardPath + rel), tarvotest::readFile(point + rel)) << rel.toStdString();
        }
    keepShot(w, "5-resumed-and-done");
    EXPECT_TRUE(w.warnings().isEmpty()) << w.warnings().join("\n").toStdString();
}
