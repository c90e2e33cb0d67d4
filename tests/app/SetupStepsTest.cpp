// The destinations and after-copy steps in the real window over the real view model (fake disks,
// pickers and settings storage): driven by mouse and keys through the items a screen reader
// sees, checked by what it reads and by what the settings storage receives.
#include "ModelFixtures.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "model/AppModel.h"
#include "texts/QueueTexts.h"
#include "items/Palette.h"
#include "items/Theme.h"
#include "settings/SettingsStore.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>
#include <gtest/gtest.h>

#include <mutex>

using tarvoapp::AppModel;
using tarvoapp::DestinationStatus;
using namespace modeltest;

namespace {

// Each test runs a real AppModel and a real window over fakes that answer from memory. A test sets
// what the fakes report, acts by click, key or model call, waits until the window is settled, then
// reads the item tree, the accessible nodes and the decoded settings. The fixture and the model's
// callbacks share the fakes, so a disk can change after the window is loaded, but the window
// learns of it only at the next probe. That fixes the order in the tests: set the fake, trigger
// the probe, wait with idle(), and only then compare.
constexpr int64_t GB = 1000LL * 1000 * 1000;

// The probe answers the test gives for each root (read on the model's probe queue).
class FakeDisks {
public:
    // Replaces any earlier answer for the root. Nothing is signalled, so a tile keeps its old
    // facts until the model probes again.
    void set(const QString& root, DestinationStatus status)
    {
        // The test thread writes while the probe queue may be reading, and QHash allows no
        // unguarded write beside a read.
        std::lock_guard lock(mutex_);
        status_[root] = std::move(status);
    }
    DestinationStatus probe(const QString& root)
    {
        // The answer is copied out under the lock, so the caller holds nothing that a later set()
        // could change.
        std::lock_guard lock(mutex_);
        return status_.value(root);  // unknown roots are not found
    }

private:
    std::mutex mutex_;
    // Keys match exactly: "/mnt/Shuttle/" and "/mnt/Shuttle" are two entries, so a test must spell
    // a root here just as it gives it to the picker.
    QHash<QString, DestinationStatus> status_;
};

// Describes a disk that is present. Sizes are in bytes, which the tests write as multiples of the
// decimal GB. Without a connection the tile's line ends after the format.
DestinationStatus disk(int64_t free, int64_t total, const QString& format, std::optional<QString> connection = {})
{
    DestinationStatus d;
    d.free = free;
    d.total = total;
    d.format = format;
    d.exists = true;
    d.connection = std::move(connection);
    return d;
}

// GoogleTest makes a new fixture object for each test, so the folder, the storage and the fakes
// start fresh and no setting leaks from one test into the next.
class SetupSteps : public ::testing::Test {
protected:
    // A fatal failure inside start() makes GoogleTest skip the test body, so a body can rely on
    // both the model and the window being there.
    void SetUp() override { start(); }
    void TearDown() override
    {
        // The window goes first: its harness and the callbacks given to it hold a plain pointer to
        // the model.
        h.reset();
        model.reset();
    }

    // Can be called again inside a test to rebuild model and window with other services. Storage
    // and fakes are kept, so the new model meets what the old one saved.
    void start(bool toolsFound = true)
    {
        AppModel::Services s;
        // Cards are looked for under the test's own folder. The test with a card creates it below
        // this base, as media/A001.
        s.roots.mountBases = {tmp.path() + "/media/"};
        s.supportFolder = tmp.file("support");
        s.settingsStorage = storage;
        s.pickers = pickers;
        // The lambda holds its own shared pointer instead of the fixture's `this`, so the fake
        // lives as long as the callback does, whichever thread calls it.
        s.listVolumes = [v = volumes](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(); };
        s.probeRoot = [d = disks](const QString& root) { return d->probe(root); };
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        // The flag is copied into the lambda because start() has returned by the time a later call
        // may come. With false both paths stay empty, which the model takes as tools not found.
        s.resolveTools = [toolsFound](const tarvo::ExternalTools&) {
            tarvo::ExternalTools t;
            if (toolsFound) {
                t.ffmpeg = QStringLiteral("/usr/bin/ffmpeg");
                t.ffprobe = QStringLiteral("/usr/bin/ffprobe");
            }
            return t;
        };
        // A fixed clock, so nothing that the model derives from this service changes with the day
        // of the run.
        s.now = [] { return QDateTime(QDate(2024, 5, 1), QTime(10, 0)); };
        // The model gets the address of a fixture member. The catalog must outlive it, which the
        // order of the members below ensures.
        s.luts = &luts;
        // With the mount watch and the timers off, the tests themselves ask for rescans, by
        // refreshVolumes() or by the button in the title, and so can wait for a known end.
        s.watchMounts = false;
        s.timers = false;
        // On a second call the old window must be gone before the next line replaces the model it
        // points to.
        h.reset();
        model = std::make_unique<AppModel>(s, false);
        // The window is loaded only over a model at rest, so its first picture doesn't depend on
        // how fast the history, the probes or the rescans come in.
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded() && !model->probing() && model->rescansPending() == 0; }));
        // A plain pointer is enough for the two callbacks below, since the harness that holds them
        // is reset before the model, both here and in TearDown().
        AppModel* m = model.get();
        h = std::make_unique<uitest::WindowHarness>(m, [m] { return m->shouldTerminate() == AppModel::TerminateReply::now; });
        // What the window shows next may come from a probe or a rescan under way: a settled window
        // has them applied (a card tile that arrives moves the buttons below it).
        h->setBusy([m] { return m->probing() || m->rescansPending() > 0; });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
    }

    // Waits until every probe and rescan asked for so far has been applied and drawn.
    void idle()
    {
        ASSERT_TRUE(uitest::waitUntil([&] { return !model->probing() && model->rescansPending() == 0; },
                                      "the end of the probes and rescans asked for"));
        h->settle();
    }

    // Adds a root through the "Add disk" link and the (scripted) folder picker.
    void addByLink(const QString& root)
    {
        // The answer must be queued before the click, because the click is what opens the picker.
        // The new root is then probed, hence the idle() at the end.
        pickers->folders.push_back(root);
        click(QStringLiteral("Add disk"), QAccessible::Button);
        idle();
    }

    // Brings an item into the scrolling area's view.
    void reveal(QQuickItem* item)
    {
        QQuickItem* scroll = h->item(QStringLiteral("setupScroll"));
        ASSERT_TRUE(scroll);
        // The scroll view's contentItem is the flickable that does the scrolling, and that item
        // has a contentItem of its own which holds the rows. Positions are measured in the inner
        // one.
        auto* flick = qvariant_cast<QQuickItem*>(scroll->property("contentItem"));
        ASSERT_TRUE(flick);
        // Mapping into the moving content gives a position that doesn't depend on how far the view
        // is scrolled now.
        const QPointF inContent = item->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0));
        const qreal contentHeight = flick->property("contentHeight").toReal();
        // Leaves 40 pixels above the item and stays within the scroll range. With content 900 high
        // in a view of 600, an item at 500 asks for 460 and gets 300; an item at 20 asks for -20
        // and gets 0. The inner max() keeps the upper bound from going below zero when the content
        // is shorter than the view, as std::clamp needs ordered bounds.
        const qreal y = std::clamp(inContent.y() - 40, 0.0, std::max(0.0, contentHeight - flick->height()));
        flick->setProperty("contentY", y);
        h->settle();
    }

    // Clicks the item where it lies once it holds still; disabled items too (a click on one
    // must change nothing).
    void clickItem(QQuickItem* item)
    {
        // Callers pass the result of a lookup straight in, so an item that isn't shown fails here
        // rather than being dereferenced in reveal().
        ASSERT_TRUE(item);
        reveal(item);
        ASSERT_TRUE(uitest::clickWhenSteady(*h, item, 60000, false));
    }

    // Clicks the node a screen reader names `name` with `role` (the n-th of them), where it lies
    // once the window is at rest: its place is read right before the click, with no events between.
    void click(const QString& name, QAccessible::Role role, int nth = 0)
    {
        // Unlike clickItem(), this doesn't scroll: the node has to lie within the window already.
        h->settle();
        int seen = 0;
        for (const auto& n : h->accessibleNodes()) {
            if (n.name != name || n.role != role) continue;
            // `nth` counts from zero and only among nodes that match both name and role: with 1,
            // the first match raises `seen` to 1 and is passed over, and the second is clicked.
            if (seen++ < nth) continue;
            // Two clicks in a row at one place must not make a double click.
            uitest::noDoubleClick();
            QTest::mouseClick(h->window(), Qt::LeftButton, {}, n.rect.center());
            h->settle();
            return;
        }
        // Reached as well when there are matches, but no more than `nth` of them.
        FAIL() << "nothing named " << name.toStdString() << " with role " << role;
    }

    // Tests compare the exact number, so a text shown twice fails just as a missing one does. It
    // doesn't wait for anything: settle the window first.
    int count(const QString& name, QAccessible::Role role = QAccessible::StaticText) const
    {
        int n = 0;
        for (const auto& node : h->accessibleNodes())
            if (node.name == name && node.role == role) ++n;
        return n;
    }

    // Decodes the raw stored value through SettingsStore, so a test sees what was really written,
    // not what the model holds in memory.
    tarvo::AppSettings stored() const
    {
        return tarvo::SettingsStore::decode(storage->stored, luts);
    }

    // Walks the visual tree from the top, parents before children. An item inside a hidden parent
    // isn't counted, as isVisible() is false for it too.
    QList<QQuickItem*> items(const QString& name) const
    {
        QList<QQuickItem*> out;
        // A std::function rather than a plain lambda, because the walk has to call itself by name.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* i) {
            if (i->objectName() == name && i->isVisible()) out << i;
            for (QQuickItem* c : i->childItems()) walk(c);
        };
        walk(h->window()->contentItem());
        return out;
    }

    // The order of these members matters. They are destroyed from last to first: the window, then
    // the model, then the catalog and the fakes that the model uses.
    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    std::shared_ptr<FakeDisks> disks = std::make_shared<FakeDisks>();
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<uitest::WindowHarness> h;
};

// No root shows the second of these texts, one root shows the first, and two show neither. The
// match is exact, dash included.
const QString oneDestination = QStringLiteral("Only one destination \u2014 two independent copies are recommended.");
const QString noDestinations = QStringLiteral("Add two disks \u2014 each card is written to both at once.");

} // namespace

// Nothing is added beforehand, so this is what the column shows with no roots: the heading, the
// notice and both controls are there before any tile.
TEST_F(SetupSteps, EmptyStepAsksForTwoDisks)
{
    EXPECT_EQ(count(noDestinations), 1);
    EXPECT_EQ(count(oneDestination), 0);
    EXPECT_EQ(count(QStringLiteral("2 \u00B7 Destinations"), QAccessible::Heading), 1);
    EXPECT_EQ(count(QStringLiteral("Add connected disks automatically"), QAccessible::CheckBox), 1);
    EXPECT_EQ(count(QStringLiteral("Check free space and connections again"), QAccessible::Button), 1);
}

TEST_F(SetupSteps, DisksAddedByThePickerShowTheirFactsAndTheNoticeFollowsTheCount)
{
    // The trailing slash is deliberate: the tile must still be named "Shuttle", while the stored
    // root keeps the slash.
    disks->set(QStringLiteral("/mnt/Shuttle/"), disk(1230 * GB, 2000 * GB, QStringLiteral("ext4"), QStringLiteral("USB 3 (5 Gb/s)")));
    disks->set(QStringLiteral("/mnt/Raid"), disk(500 * GB, 4000 * GB, QStringLiteral("xfs")));
    // Only some write after this count is asked for, not an exact number of them.
    const int writesBefore = storage->writes;

    addByLink(QStringLiteral("/mnt/Shuttle/"));
    EXPECT_EQ(count(QStringLiteral("Shuttle")), 1);
    // Units are decimal and show three digits: 1230 GB is 1.23 TB and 2000 GB is 2.00 TB, whereas
    // the 500 GB of the next disk stays in GB.
    EXPECT_EQ(count(QStringLiteral("1.23 TB free of 2.00 TB \u00B7 ext4 \u00B7 USB 3 (5 Gb/s)")), 1);
    EXPECT_EQ(count(oneDestination), 1);
    EXPECT_EQ(count(noDestinations), 0);
    EXPECT_GT(storage->writes, writesBefore);
    EXPECT_EQ(stored().destRoots, QStringList{QStringLiteral("/mnt/Shuttle/")});

    addByLink(QStringLiteral("/mnt/Raid"));
    EXPECT_EQ(count(QStringLiteral("Raid")), 1);
    // No connection was given, so the line ends at the format, and "xfs" as probed reads "XFS"
    // while "ext4" keeps its case.
    EXPECT_EQ(count(QStringLiteral("500 GB free of 4.00 TB \u00B7 XFS")), 1);
    EXPECT_EQ(count(oneDestination), 0);
    // The extra parentheses are needed: without them the preprocessor would take the comma inside
    // the braces as one between macro arguments.
    EXPECT_EQ(stored().destRoots, (QStringList{QStringLiteral("/mnt/Shuttle/"), QStringLiteral("/mnt/Raid")}));
    // The badges number the tiles in order.
    EXPECT_EQ(count(QStringLiteral("1")), 1);
    EXPECT_EQ(count(QStringLiteral("2")), 1);

    // The same folder picked again is not added twice.
    addByLink(QStringLiteral("/mnt/Raid"));
    EXPECT_EQ(items(QStringLiteral("destinationTile")).size(), 2);
}

TEST_F(SetupSteps, RemovingATileRenumbersTheOthers)
{
    disks->set(QStringLiteral("/mnt/A"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    disks->set(QStringLiteral("/mnt/B"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    addByLink(QStringLiteral("/mnt/A"));
    addByLink(QStringLiteral("/mnt/B"));
    ASSERT_EQ(items(QStringLiteral("destinationTile")).size(), 2);

    // Every tile has a button of this name; index 0 takes the first, which belongs to /mnt/A.
    click(QStringLiteral("Remove this destination"), QAccessible::Button, 0);
    idle();
    EXPECT_EQ(model->settings().destRoots, QStringList{QStringLiteral("/mnt/B")});
    EXPECT_EQ(stored().destRoots, QStringList{QStringLiteral("/mnt/B")});
    ASSERT_EQ(items(QStringLiteral("destinationTile")).size(), 1);
    EXPECT_EQ(count(QStringLiteral("A")), 0);
    // B carried badge 2 before the removal. One "1" and no "2" show that the numbers come from the
    // position, not from the order of adding.
    EXPECT_EQ(count(QStringLiteral("1")), 1);
    EXPECT_EQ(count(QStringLiteral("2")), 0);
    EXPECT_EQ(count(oneDestination), 1);
}

TEST_F(SetupSteps, UnpluggedDiskHasNoBarAndADangerBadge)
{
    addByLink(QStringLiteral("/mnt/Gone"));  // the fake disks do not know it: not found
    EXPECT_EQ(count(QStringLiteral("Disk not connected")), 1);
    QQuickItem* tile = h->item(QStringLiteral("destinationTile"));
    ASSERT_TRUE(tile);
    // The disk is missing but its root stays in the list, so the tile has to be there to say so.
    EXPECT_TRUE(tile->property("missing").toBool());
    EXPECT_EQ(uitest::findItem(tile, QStringLiteral("spaceBar")), nullptr);

    // Plugged in and rescanned by the title's button.
    disks->set(QStringLiteral("/mnt/Gone"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    // Changing the fake alone shows nothing; this click starts the probe that reads the new
    // answer.
    click(QStringLiteral("Check free space and connections again"), QAccessible::Button);
    idle();
    EXPECT_EQ(count(QStringLiteral("Disk not connected")), 0);
    // Reads through the pointer taken before the rescan, so this also relies on the tile being
    // updated in place and not made anew.
    EXPECT_FALSE(tile->property("missing").toBool());
    EXPECT_NE(uitest::findItem(tile, QStringLiteral("spaceBar")), nullptr);
}

TEST_F(SetupSteps, JournalFreeFileSystemGetsTheAdvice)
{
    // The upper-case format is on purpose: the advice has to appear for "EXFAT" as well.
    disks->set(QStringLiteral("/mnt/Fat"), disk(100 * GB, 1000 * GB, QStringLiteral("EXFAT")));
    disks->set(QStringLiteral("/mnt/Ext"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    const QString advice = QStringLiteral("ext4, XFS or Btrfs recommended \u2014 more reliable, and verification bypasses the cache.");
    addByLink(QStringLiteral("/mnt/Ext"));
    // The ext4 disk goes in first and alone. Zero here and one after the second disk show that the
    // advice belongs to the exFAT tile only.
    EXPECT_EQ(count(advice), 0);
    addByLink(QStringLiteral("/mnt/Fat"));
    EXPECT_EQ(count(advice), 1);
}

TEST_F(SetupSteps, SpaceBarAndPathPreviewFollowTheTickedCards)
{
    // A card with 120 GB used against a disk with 80 GB free.
    const QString card = tmp.path() + "/media/A001";
    QDir().mkpath(card);
    // 128 GB in all less 8 GB free gives the 120 GB that the card needs on a destination.
    volumes->set({volume(card, QStringLiteral("A001"), true, 128 * GB, 8 * GB)});
    disks->set(QStringLiteral("/mnt/Shuttle"), disk(80 * GB, 1000 * GB, QStringLiteral("ext4")));
    // Not waited for here: the idle() inside addByLink() waits for this rescan together with the
    // probe of the new disk.
    model->refreshVolumes();
    addByLink(QStringLiteral("/mnt/Shuttle"));

    // Sets the state outright instead of relying on whether a newly found card starts ticked.
    model->setTicked(card, false);
    h->settle();
    QQuickItem* preview = h->item(QStringLiteral("pathPreview"));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->property("text").toString(), QStringLiteral("\u2026/") + model->dateString() + QStringLiteral("/<card name>/"));
    // With no card ticked nothing is needed, so there is no line about space at all.
    EXPECT_EQ(h->item(QStringLiteral("spaceLine")), nullptr);

    model->setTicked(card, true);
    h->settle();
    EXPECT_EQ(preview->property("text").toString(), QStringLiteral("\u2026/") + model->dateString() + "/" + model->sourceName(card) + "/");
    QQuickItem* line = h->item(QStringLiteral("spaceLine"));
    ASSERT_TRUE(line);
    // 120 GB needed against 80 GB free: the shortage is reported, not the share that would stay
    // free.
    EXPECT_EQ(line->property("text").toString(), QStringLiteral("Not enough space: the cards need 120 GB, 80.0 GB free."));
    EXPECT_EQ(line->property("color").value<QColor>(), h->theme()->p()->dangerText());

    // A disk that would stay less than 5 % free.
    disks->set(QStringLiteral("/mnt/Shuttle"), disk(150 * GB, 3000 * GB, QStringLiteral("ext4")));
    click(QStringLiteral("Check free space and connections again"), QAccessible::Button);
    idle();
    // Looked up again, since the line can be a different item after the rescan.
    line = h->item(QStringLiteral("spaceLine"));
    ASSERT_TRUE(line);
    EXPECT_EQ(line->property("text").toString(), QStringLiteral("Less than 5 % stays free after this offload."));
    EXPECT_EQ(line->property("color").value<QColor>(), h->theme()->p()->warn());

    model->setTicked(card, false);
    h->settle();
    EXPECT_EQ(h->item(QStringLiteral("spaceLine")), nullptr);
}

TEST_F(SetupSteps, AutomaticDisksCheckBoxSavesAtOnce)
{
    // The starting value is read, not assumed, so the test holds whichever way the default goes.
    const bool before = model->settings().autoDestinations;
    click(QStringLiteral("Add connected disks automatically"), QAccessible::CheckBox);
    EXPECT_EQ(model->settings().autoDestinations, !before);
    EXPECT_EQ(stored().autoDestinations, !before);

    QQuickItem* box = h->item(QStringLiteral("autoDestinations"));
    ASSERT_TRUE(box);
    EXPECT_EQ(box->property("checked").toBool(), !before);
    // After a click the box still follows the model.
    model->setAutoDestinations(before);
    // In QML a plain assignment to `checked` would end its binding to the model. The change made
    // in the model just above would then leave the box as the click set it.
    h->settle();
    EXPECT_EQ(stored().autoDestinations, before);
    EXPECT_EQ(box->property("checked").toBool(), before);
}

TEST_F(SetupSteps, MarkSwitchesItsSettingOnceAndSavesOnce)
{
    const bool before = model->settings().analyzeClips;
    // Exact counts matter in this test: a click handled twice would put the setting back and could
    // pass for no change, and a second save would otherwise go unseen.
    const int writes = storage->writes;
    int published = 0;
    QObject::connect(model.get(), &AppModel::settingsChanged, [&] { ++published; });
    QQuickItem* mark = h->item(QStringLiteral("mark_analysis"));
    ASSERT_TRUE(mark);
    clickItem(mark);
    EXPECT_EQ(model->settings().analyzeClips, !before);
    EXPECT_EQ(stored().analyzeClips, !before);
    EXPECT_EQ(storage->writes, writes + 1);
    EXPECT_EQ(published, 1);
    // The rows are made anew from the new settings.
    mark = h->item(QStringLiteral("mark_analysis"));
    ASSERT_TRUE(mark);
    // Read from the item looked up after the click; the pointer from before it belongs to a row
    // that has been replaced.
    EXPECT_EQ(mark->property("on").toBool(), !before);

    // And back by key.
    mark->forceActiveFocus();
    // The key goes to the window, which hands it to the item with focus, so the new mark has to be
    // focused first.
    QTest::keyClick(h->window(), Qt::Key_Space);
    h->settle();
    EXPECT_EQ(model->settings().analyzeClips, before);
    EXPECT_EQ(storage->writes, writes + 2);
}

TEST_F(SetupSteps, VerificationOffWarnsAndDisablesTheRenderRow)
{
    // Starts from the model's present settings and fixes only the three values the render row
    // depends on, so their defaults don't matter.
    tarvo::AppSettings s = model->settings();
    s.verify = true;
    s.proxy.enabled = true;
    s.verifyInProxy = false;
    model->setSettings(s);
    h->settle();
    QQuickItem* inProxy = h->item(QStringLiteral("mark_verifyInProxy"));
    ASSERT_TRUE(inProxy);
    EXPECT_TRUE(inProxy->isEnabled());
    EXPECT_EQ(h->item(QStringLiteral("warnLine_verify")), nullptr);
    // The value is set in `mono` only while verification is on; the same property is read again
    // below once it is off.
    EXPECT_TRUE(h->item(QStringLiteral("value_verify"))->property("mono").toBool());

    clickItem(h->item(QStringLiteral("mark_verify")));
    EXPECT_FALSE(model->settings().verify);
    EXPECT_FALSE(stored().verify);
    QQuickItem* warn = h->item(QStringLiteral("warnLine_verify"));
    ASSERT_TRUE(warn);
    EXPECT_EQ(warn->property("text").toString(),
              QStringLiteral("Without verification you can't be sure the data on the disk is good."));
    // Found anew after the click, as the rows are rebuilt on each change of the settings.
    inProxy = h->item(QStringLiteral("mark_verifyInProxy"));
    EXPECT_FALSE(inProxy->isEnabled());
    EXPECT_EQ(inProxy->property("toolTip").toString(), QStringLiteral("Needs Verify and Proxy on"));
    EXPECT_FALSE(h->item(QStringLiteral("value_verify"))->property("mono").toBool());

    // A click on the disabled mark changes nothing.
    const int writes = storage->writes;
    clickItem(inProxy);
    EXPECT_EQ(storage->writes, writes);

    // Verification on, proxies off: still disabled; proxies on enables it.
    clickItem(h->item(QStringLiteral("mark_verify")));
    // At this point verification is on again and this click turns proxies off, so one of the two
    // conditions is met, which isn't enough. The next click on the same mark meets both.
    clickItem(h->item(QStringLiteral("mark_proxy")));
    EXPECT_FALSE(h->item(QStringLiteral("mark_verifyInProxy"))->isEnabled());
    clickItem(h->item(QStringLiteral("mark_proxy")));
    EXPECT_TRUE(h->item(QStringLiteral("mark_verifyInProxy"))->isEnabled());
}

TEST_F(SetupSteps, ReportMarkIsFixedAndLinksOpenTheirPages)
{
    QQuickItem* report = h->item(QStringLiteral("mark_report"));
    ASSERT_TRUE(report);
    // The mark is on and disabled at once: a state to read, not a choice. The click below must
    // therefore leave the number of writes as it was.
    EXPECT_FALSE(report->isEnabled());
    EXPECT_TRUE(report->property("on").toBool());
    EXPECT_EQ(report->property("toolTip").toString(), QStringLiteral("The report is always written"));
    const int writes = storage->writes;
    clickItem(report);
    EXPECT_EQ(storage->writes, writes);

    struct Case {
        const char* link;
        const char* page;
    };
    for (const Case c : {Case{"link_verifyInProxy", "verify"}, Case{"link_report", "report"}, Case{"link_analysis", "analysis"},
                         Case{"editSettings", "folders"}}) {
        // Cleared before each link, so a page left over from the previous one can't pass for the
        // result of this click.
        model->setSettingsSectionName(QString());
        h->settle();
        clickItem(h->item(QString::fromLatin1(c.link)));
        EXPECT_EQ(model->settingsSectionName().toStdString(), c.page) << c.link;
    }
}

TEST_F(SetupSteps, EveryAfterCopyValueStaysInsideItsRow)
{
    // "needs Verify and Proxy" beside its label is wider than the column leaves; it must shorten
    // itself rather than run past the box's edge.
    for (const char* kind : {"verify", "verifyInProxy", "analysis", "proxy", "report"}) {
        QQuickItem* row = h->item(QStringLiteral("afterCopyRow_") + QString::fromLatin1(kind));
        QQuickItem* value = h->item(QStringLiteral("value_") + QString::fromLatin1(kind));
        ASSERT_TRUE(row && value) << kind;
        const QRectF inRow = value->mapRectToItem(row, QRectF(0, 0, value->width(), value->height()));
        // The value must end at least 14 pixels before the row's right edge, with half a pixel
        // allowed for rounding: in a row 400 wide, at 386.5 or less.
        EXPECT_LE(inRow.right(), row->width() - 14 + 0.5) << kind;
    }
}

// At the narrowest the divider allows, every after-copy row shows its label and its value whole,
// in every state of the settings: a text cut in the middle ("needs V\u2026d Proxy") reads as nothing.
TEST_F(SetupSteps, AfterCopyTextsStayWholeInTheNarrowestColumn)
{
    QQuickItem* setup = h->item(QStringLiteral("setupColumn"));
    ASSERT_TRUE(setup);
    const int y = h->window()->height() / 2;
    // Two pixels past the column's right edge, at half the window's height, is where the divider
    // takes the mouse.
    const QPoint grip(int(setup->width()) + 2, y);
    QTest::mousePress(h->window(), Qt::LeftButton, {}, grip);
    // Moves in steps of 10 pixels, from the grip to 80 left of it, because a drag is recognised
    // from a run of moves and not from one jump.
    for (int x = grip.x(); x >= grip.x() - 80; x -= 10) QTest::mouseMove(h->window(), QPoint(x, y));
    QTest::mouseRelease(h->window(), Qt::LeftButton, {}, QPoint(grip.x() - 80, y));
    h->settle();
    // Everything below is about this width, so a drag that fell short must stop the test. A column
    // of 440 would be pulled to 360 and held at 380.
    ASSERT_EQ(setup->width(), 380) << "the divider did not reach the column's minimum";

    struct Case {
        bool verify, inProxy, proxy;
        tarvo::ProxyCodec codec;
    };
    for (const Case c : {Case{true, true, false, tarvo::ProxyCodec::h264},             // needs Verify and Proxy
                         Case{false, false, false, tarvo::ProxyCodec::h264},           // and the warn line
                         Case{true, true, true, tarvo::ProxyCodec::proresProxy},       // safe to eject after the copy
                         Case{true, false, true, tarvo::ProxyCodec::prores422HQ}}) {   // off \u2014 read back after the copy
        tarvo::AppSettings s = model->settings();
        s.verify = c.verify;
        s.verifyInProxy = c.inProxy;
        s.proxy.enabled = c.proxy;
        s.proxy.codec = c.codec;
        // Set in every case so that the texts don't depend on a LUT choice left in the settings.
        s.proxy.lutMode = tarvo::LutMode::auto_;
        model->setSettings(s);
        for (const char* scheme : {"dark", "light"}) {
            model->setAppearance(QString::fromLatin1(scheme));
            h->settle();
            for (const char* kind : {"verify", "verifyInProxy", "analysis", "proxy", "report"}) {
                // Names the row, the scheme and the settings in any failure below; without it the
                // same check in four cases and two schemes couldn't be told apart.
                SCOPED_TRACE(std::string(kind) + " " + scheme + " verify " + (c.verify ? "on" : "off") + " proxy " +
                             (c.proxy ? "on" : "off"));
                QQuickItem* row = h->item(QStringLiteral("afterCopyRow_") + QString::fromLatin1(kind));
                ASSERT_TRUE(row);
                for (const QString& name : {QStringLiteral("label_"), QStringLiteral("value_")}) {
                    QQuickItem* text = h->item(name + QString::fromLatin1(kind));
                    ASSERT_TRUE(text) << name.toStdString();
                    EXPECT_FALSE(text->property("truncated").toBool()) << text->property("text").toString().toStdString();
                    // `truncated` reports text that was shortened to fit; this catches text that
                    // was not shortened and is drawn past its own item.
                    EXPECT_LE(text->property("contentWidth").toReal(), text->width() + 0.5)
                        << text->property("text").toString().toStdString();
                    const QRectF inRow = text->mapRectToItem(row, QRectF(0, 0, text->width(), text->height()));
                    EXPECT_GE(inRow.left(), 14 - 0.5) << name.toStdString();
                    EXPECT_LE(inRow.right(), row->width() - 14 + 0.5) << name.toStdString();
                    // The lower bound matters where a value stands under its label: the row has to
                    // grow with it and keep 11 pixels below.
                    EXPECT_LE(inRow.bottom(), row->height() - 11 + 0.5) << name.toStdString();
                }
            }
        }
    }

    // How the rows read there, the render row's value under its label, in both schemes.
    QQuickItem* box = h->item(QStringLiteral("afterCopyRows"));
    ASSERT_TRUE(box);
    // The picture is taken of the window, so the rows must be scrolled into view before the grab.
    // They show the last case of the loop above: verification and proxies on, verification in the
    // render off.
    reveal(box);
    for (const char* scheme : {"dark", "light"}) {
        model->setAppearance(QString::fromLatin1(scheme));
        const QImage shot = h->grab();
        const qreal dpr = h->window()->effectiveDevicePixelRatio();
        const QRectF r = box->mapRectToScene(QRectF(-4, -4, box->width() + 8, box->height() + 8));
        // Items are measured in logical pixels, the grabbed picture in device pixels. At a ratio
        // of 2, a box at 10,20 of size 352 x 200 becomes 6,16 and 360 x 208 with its margin of 4,
        // then 12,32 and 720 x 416 in the picture. toAlignedRect() rounds outwards, so no edge is
        // cut.
        const QImage rows = shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect());
        const QString problem = uitest::checkAgainstReference(rows, QStringLiteral("after-copy-narrow-") + scheme);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

TEST_F(SetupSteps, CompactFormWhileOnlyTheQueueIsBusy)
{
    disks->set(QStringLiteral("/mnt/A"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    disks->set(QStringLiteral("/mnt/B"), disk(30 * GB, 1000 * GB, QStringLiteral("ext4")));
    // Present, but with no total size, so no share of free space can be worked out for it.
    disks->set(QStringLiteral("/mnt/C"), disk(0, 0, QString()));
    addByLink(QStringLiteral("/mnt/A"));
    addByLink(QStringLiteral("/mnt/B"));
    addByLink(QStringLiteral("/mnt/C"));
    EXPECT_EQ(h->item(QStringLiteral("compactDestinations")), nullptr);

    auto work = std::make_shared<FakeWork>();
    // The job has already ended, yet its being in the queue is enough to make the column compact.
    work->busy = false;
    work->what = QStringLiteral("job");
    model->addWork(work);
    h->settle();
    ASSERT_TRUE(model->setupCompact());
    EXPECT_NE(h->item(QStringLiteral("compactDestinations")), nullptr);
    // The compact form replaces the tiles and the controls for editing; each of them has to be
    // gone, not merely covered.
    EXPECT_TRUE(items(QStringLiteral("destinationTile")).isEmpty());
    EXPECT_EQ(h->item(QStringLiteral("autoDestinations")), nullptr);
    EXPECT_EQ(h->item(QStringLiteral("pathPreview")), nullptr);
    EXPECT_EQ(h->item(QStringLiteral("addDestination")), nullptr);
    EXPECT_EQ(h->item(QStringLiteral("editSettings")), nullptr);
    EXPECT_EQ(h->item(QStringLiteral("afterCopyRows")), nullptr);
    QQuickItem* line = h->item(QStringLiteral("afterCopyLine"));
    ASSERT_TRUE(line);
    // Compared with the model's own line, so this checks that the text reaches the window, not how
    // it is worded.
    EXPECT_EQ(line->property("text").toString(), model->afterCopyLine());
    EXPECT_EQ(count(QStringLiteral("100 GB free")), 1);
    // 30 of 1000 GB is 3 %, under the 5 % limit, while the disk above is at 10 %.
    EXPECT_EQ(count(QStringLiteral("30.0 GB free")), 1);  // 3 %: in warn
    EXPECT_EQ(count(QStringLiteral("0 B free")), 1);  // no size reported: never in warn
}

// A verify-backup job reads no card: running or ended, it leaves the setup column whole and the
// empty card inviting the first card; only a backup job in the queue shrinks the column.
TEST_F(SetupSteps, OnlyBackupJobsMakeTheColumnCompactAndTheEmptyCardWait)
{
    disks->set(QStringLiteral("/mnt/A"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    addByLink(QStringLiteral("/mnt/A"));
    const auto emptyCardReads = [&](const QString& title, const QString& note) {
        EXPECT_EQ(count(title), 1) << title.toStdString();
        EXPECT_EQ(count(note), 1) << note.toStdString();
    };
    const QString firstCard = QStringLiteral("Insert a card into the reader");
    const QString firstNote = QStringLiteral("It shows up here automatically.");

    auto verify = std::make_shared<FakeWork>();
    // `what` is what sets the two kinds of work apart in this test: "verify" here, "job" for a
    // backup further down.
    verify->what = QStringLiteral("verify");
    verify->state = QStringLiteral("verifying");
    model->addWork(verify);
    h->settle();
    for (const char* phase : {"verifying", "done"}) {
        verify->state = QString::fromLatin1(phase);
        verify->busy = verify->state == QLatin1String("verifying");
        // Writing to the fake's fields tells the model nothing; adding another work does. These
        // extra works pile up, one for each phase, and don't count as backups: backupJobCount()
        // stays 0.
        model->addWork(std::make_shared<FakeWork>());  // a change of the queue, read again
        h->settle();
        EXPECT_FALSE(model->setupCompact()) << phase;
        EXPECT_EQ(model->backupJobCount(), 0) << phase;
        EXPECT_EQ(h->item(QStringLiteral("compactDestinations")), nullptr) << phase;
        EXPECT_FALSE(items(QStringLiteral("destinationTile")).isEmpty()) << phase;
        EXPECT_NE(h->item(QStringLiteral("addDestination")), nullptr) << phase;
        EXPECT_NE(h->item(QStringLiteral("afterCopyRows")), nullptr) << phase;
        emptyCardReads(firstCard, firstNote);
    }

    auto backup = std::make_shared<FakeWork>();
    backup->what = QStringLiteral("job");
    backup->state = QStringLiteral("done");
    // Added when it is already finished: the column shrinks because a backup is in the queue, not
    // because one is running.
    backup->busy = false;
    model->addWork(backup);
    h->settle();
    EXPECT_TRUE(model->setupCompact());
    EXPECT_NE(h->item(QStringLiteral("compactDestinations")), nullptr);
    // An ended backup: the next card is asked for, and nothing runs for it to wait behind.
    emptyCardReads(QStringLiteral("Insert the next card"), firstNote);
}

// The empty card says that a card inserted now joins the queue after the running offload only
// while a backup is at work; once it ended, while it waits its turn or is paused, the card shows
// up and nothing holds it back.
TEST_F(SetupSteps, TheEmptyCardSpeaksOfARunningOffloadOnlyWhileOneRuns)
{
    disks->set(QStringLiteral("/mnt/A"), disk(100 * GB, 1000 * GB, QStringLiteral("ext4")));
    addByLink(QStringLiteral("/mnt/A"));
    const QString automatic = QStringLiteral("It shows up here automatically.");
    const QString afterRunning = QStringLiteral("It shows up here and joins the queue after the running offload.");
    auto backup = std::make_shared<FakeWork>();
    backup->what = QStringLiteral("job");
    model->addWork(backup);
    struct Case {
        const char* what;
        const char* phase;
        bool paused;
        QString note;
    };
    // Only copying and verifying that aren't paused promise a place behind the running offload.
    // "paused" has the same phase as "copying", so its other note comes from `held` alone.
    const Case cases[] = {
        {"copying", "copying", false, afterRunning},
        {"paused", "copying", true, automatic},
        {"verifying", "verifying", false, afterRunning},
        {"waiting", "waiting", false, automatic},
        {"done", "done", false, automatic},
        {"failed", "failed", false, automatic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        backup->state = QString::fromLatin1(c.phase);
        backup->held = c.paused;
        // Derived from the phase, so the fake can't claim to be busy in a phase that the queue
        // counts as finished.
        backup->busy = !tarvoapp::QueueOrder::finished(backup->state);
        model->addWork(std::make_shared<FakeWork>());  // a change of the queue, read again
        h->settle();
        QQuickItem* card = h->item(QStringLiteral("emptyCard"));
        ASSERT_TRUE(card);
        QQuickItem* note = h->item(QStringLiteral("emptyCardNote"));
        ASSERT_TRUE(note);
        EXPECT_EQ(note->property("text").toString(), c.note);
        EXPECT_EQ(count(QStringLiteral("Insert the next card")), 1);
        const QImage shot = h->grab();
        const qreal dpr = h->window()->effectiveDevicePixelRatio();
        const QRectF r = card->mapRectToScene(QRectF(-8, -8, card->width() + 16, card->height() + 16));
        // QImage::save() doesn't create folders, so the target has to exist first. The pictures
        // are kept one per case for looking at and aren't compared with anything.
        QDir().mkpath(uitest::artifactFolder());
        shot.copy(QRectF(r.topLeft() * dpr, r.size() * dpr).toAlignedRect())
            .save(uitest::artifactFolder() + QStringLiteral("/empty-card-") + QString::fromLatin1(c.what) +
                  QStringLiteral(".png"));
    }
}

TEST_F(SetupSteps, MissingToolsNoticeOnlyWhileAnalysisOrProxiesAreAsked)
{
    // Replaces the model and window made by SetUp() with ones whose tools aren't found.
    start(false);
    tarvo::AppSettings s = model->settings();
    // Both uses of the tools are off at first, so their absence concerns nobody. Turning on
    // analysis alone is then enough to bring the notice.
    s.analyzeClips = false;
    s.proxy.enabled = false;
    model->setSettings(s);
    h->settle();
    EXPECT_EQ(h->item(QStringLiteral("toolsNotice")), nullptr);
    clickItem(h->item(QStringLiteral("mark_analysis")));
    QQuickItem* notice = h->item(QStringLiteral("toolsNotice"));
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->property("text").toString(),
              QStringLiteral("ffmpeg/ffprobe not found \u2014 thumbnails and proxies will be skipped, copy and verification will run."));
}

TEST_F(SetupSteps, TwoDestinationsMatchTheReferencesInDarkAndLight)
{
    disks->set(QStringLiteral("/mnt/Shuttle"), disk(1230 * GB, 2000 * GB, QStringLiteral("ext4"), QStringLiteral("USB 3 (5 Gb/s)")));
    // Differs from the first disk in format and connection, so one pair of pictures covers both
    // the plain tile and the one with the file system advice.
    disks->set(QStringLiteral("/mnt/Travel"), disk(120 * GB, 1000 * GB, QStringLiteral("exfat"), QStringLiteral("Thunderbolt")));
    addByLink(QStringLiteral("/mnt/Shuttle"));
    addByLink(QStringLiteral("/mnt/Travel"));
    // A fixed day folder, so the path preview reads the same on every day.
    model->setCustomDate(QDateTime(QDate(2024, 5, 1), QTime(10, 0)));
    model->setUseCustomDate(true);
    for (const char* scheme : {"dark", "light"}) {
        model->setAppearance(QString::fromLatin1(scheme));
        const QImage shot = h->grab();
        // The setup column: the leading 460 pixels below the top bar.
        const QImage column = shot.copy(0, 0, std::min(460, shot.width()), shot.height());
        // Each scheme has a reference of its own, and an empty result means that the picture
        // matches it.
        const QString problem = uitest::checkAgainstReference(column, QStringLiteral("setup-two-destinations-") + scheme);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

