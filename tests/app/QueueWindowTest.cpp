// The queue column in the real window over the real model: the empty queue, today's backups and
// the card history (seeded, on a fixed day, for the screenshots), the tabs and header actions by
// click, and a real backup of a folder card onto two destination disks that then shows in
// today's list and the history tab, with the summary and day reports made from the column.
#include "ModelFixtures.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "model/AppModel.h"
#include "items/Palette.h"
#include "texts/QueueTexts.h"
#include "items/Theme.h"
#include "support/TestSupport.h"

#include "cards/HistoryStore.h"
#include "reports/PDFReport.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QRandomGenerator>
#include <QTest>
#include <gtest/gtest.h>

using tarvoapp::AppModel;
using namespace modeltest;

namespace {

class RecordingAlerts : public tarvoapp::Alerts {
public:
    QStringList asked;
    QList<int> answers;
    void play(Sound) override {}
    void requestAttention() override {}
    int ask(const QString& message, const QString&, const QStringList&) override
    {
        asked << message;
        return answers.isEmpty() ? -1 : answers.takeFirst();
    }
};

class RecordingFiles : public tarvoapp::FileManager {
public:
    QStringList opened;
    void showItems(const QStringList&) override {}
    void openFile(const QString& path) override { opened << path; }
};

// The items named `name` that are shown, in the order of the item tree.
void collectItems(QQuickItem* root, const QString& name, QList<QQuickItem*>& out)
{
    if (!root || !root->isVisible()) return;
    if (root->objectName() == name) out << root;
    for (QQuickItem* child : root->childItems()) collectItems(child, name, out);
}

class QueueWindow : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (model)
            for (const auto& j : model->jobItems())
                if (!j->isFinished()) j->job->cancel();
        if (model) waitFor([&] { return !model->anyBusy() || (model->tick(), false); }, 60000);
        h.reset();
        model.reset();
        for (const QString& m : mounts) tarvotest::run("umount", {"-l", m});
    }

    // The model (history read from the support folder as it is now) in the real window; `now`
    // fixes the clock for the screenshots.
    void make(std::optional<QDateTime> now = std::nullopt)
    {
        QDir().mkpath(tmp.file("media"));
        AppModel::Services s;
        s.roots.mountBases = {tmp.file("media") + "/"};
        s.supportFolder = tmp.file("support");
        s.summaryRoot = tmp.file("summaries");
        s.settingsStorage = storage;
        s.pickers = pickers;
        s.fileManager = files;
        s.alerts = alerts;
        s.printer = &tarvo::PDFReport::shared();
        auto v = volumes;
        s.listVolumes = [v](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(); };
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) { return std::optional<QString>(); };
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.luts = &luts;
        s.watchMounts = false;
        s.timers = false;
        if (now) {
            clock = std::make_shared<QDateTime>(*now);
            s.now = [c = clock] { return *c; };
        }
        tarvoapp::JobItem::ChainSource chain;
        chain.resolve = [](const QString&) { return tarvo::DriveLink {}; };
        chain.connectors = [] { return std::vector<tarvo::UsbConnector> {}; };
        s.chainSource = chain;
        model = std::make_unique<AppModel>(s, false);
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        tarvo::AppSettings st = model->settings();
        st.verify = true;
        st.analyzeClips = false;
        st.proxy.enabled = false;
        st.autoDestinations = false;
        model->setSettings(st);
        model->setCustomDate(QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
        model->setUseCustomDate(true);
        AppModel* m = model.get();
        h = std::make_unique<uitest::WindowHarness>(m, [m] { return m->shouldTerminate() == AppModel::TerminateReply::now; });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
    }

    // A backed-up card in the history, finished at `finished` (local time).
    void seed(const QString& name, const QDateTime& finished, int64_t files, int64_t bytes, QStringList disks,
              bool verified = true, std::optional<QString> project = std::nullopt)
    {
        tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), "/media/" + name, name, finished.toString("yyyy-MM-dd"),
                              finished);
        e.success = true;
        e.verified = verified;
        e.files = files;
        e.bytes = bytes;
        e.project = project;
        for (const QString& d : disks)
            e.destinations << tarvo::HistoryDestination("/media/" + d, "/media/" + d + "/" + e.date + "/" + name);
        const tarvo::HistoryStore store(tmp.file("support"), 5, 5000);
        ASSERT_EQ(store.update(e.id, std::nullopt,
                               [e](const auto&) {
                                   return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                       {e, std::nullopt});
                               }),
                  tarvo::HistoryWrite::written);
    }

    // A card folder on a file system of its own; empty when mounting is refused here.
    QString card(const QString& name, int count, int64_t size)
    {
        const QString fs = tmp.file("cards-" + name);
        QDir().mkpath(fs);
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=64m", "tmpfs", fs}).exitCode != 0) return QString();
        mounts << fs;
        const QString dir = fs + "/" + name;
        QDir().mkpath(dir + "/DCIM");
        for (int i = 0; i < count; ++i) {
            QByteArray data(size, '\0');
            QRandomGenerator gen(quint32(i + 11));
            for (int64_t k = 0; k + 4 <= size; k += 4) {
                const quint32 r = gen.generate();
                memcpy(data.data() + k, &r, 4);
            }
            tarvotest::writeFile(dir + "/DCIM/C" + QString::number(i + 1).rightJustified(4, '0') + ".MP4", data);
        }
        return dir;
    }

    // A destination disk of its own; empty when mounting is refused here.
    QString dest(const QString& name)
    {
        const QString dir = tmp.file(name);
        QDir().mkpath(dir);
        if (tarvotest::run("mount", {"-t", "tmpfs", "-o", "size=1g", "tmpfs", dir}).exitCode != 0) return QString();
        mounts << dir;
        return dir;
    }

    QList<QQuickItem*> items(const QString& name) const
    {
        h->settle();
        QList<QQuickItem*> out;
        collectItems(h->window()->contentItem(), name, out);
        return out;
    }

    void click(QQuickItem* item)
    {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(h->window(), Qt::LeftButton, {}, centre.toPoint());
        h->settle();
    }
    void click(const QString& name)
    {
        h->settle();
        click(h->item(name));
    }

    // The texts a screen reader reads in the queue column, with their roles.
    std::multiset<QString> texts(QAccessible::Role role) const
    {
        QQuickItem* column = h->item(QStringLiteral("queueColumn"));
        const QRectF area = column ? column->mapRectToScene(QRectF(0, 0, column->width(), column->height())) : QRectF();
        std::multiset<QString> out;
        for (const auto& n : h->accessibleNodes())
            if (n.role == role && area.contains(QRectF(n.rect).center())) out.insert(n.name);
        return out;
    }
    bool reads(const QString& text) const
    {
        for (const auto& n : h->accessibleNodes())
            if (n.name == text) return true;
        return false;
    }

    // The queue column alone, so that the setup column's look does not decide this comparison.
    QImage columnShot() const
    {
        const QImage shot = h->grab();
        QQuickItem* column = h->item(QStringLiteral("queueColumn"));
        if (!column) return shot;
        const QRect r = column->mapRectToScene(QRectF(0, 0, column->width(), column->height())).toAlignedRect();
        return shot.copy(r);
    }

    void checkShots(const QString& name)
    {
        for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily})
            if (!QFontDatabase::hasFamily(family)) {
                std::printf("skipping the screenshots: %s is not installed\n", family.toUtf8().constData());
                return;
            }
        for (const bool dark : {true, false}) {
            SCOPED_TRACE(dark ? "dark" : "light");
            model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
            const QString problem = uitest::checkAgainstReference(columnShot(), name + (dark ? "-dark" : "-light"));
            EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        }
    }

    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    std::shared_ptr<RecordingAlerts> alerts = std::make_shared<RecordingAlerts>();
    std::shared_ptr<RecordingFiles> files = std::make_shared<RecordingFiles>();
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<uitest::WindowHarness> h;
    QStringList mounts;
    std::shared_ptr<QDateTime> clock;  // the model's clock, when fixed
};

const QString ellipsis = QString::fromUtf8("\u2026");

} // namespace

TEST_F(QueueWindow, EmptyQueueSaysHowToStartThenWhatIsReady)
{
    make();
    if (HasFatalFailure()) return;
    EXPECT_TRUE(reads("No offload yet"));
    EXPECT_TRUE(reads("Pick a card and destinations on the left, then press Ctrl+Enter."));
    // Nothing ended, nothing ticked: the two tabs and no action in the header, no count beside
    // "Queue".
    EXPECT_EQ(texts(QAccessible::Button), (std::multiset<QString> {"Queue", "Card history"}));
    EXPECT_FALSE(h->item("queueCount"));
    for (const char* label : {"Card", "No disk chosen", "Verify", "Report"}) EXPECT_TRUE(reads(label)) << label;
    EXPECT_FALSE(reads("Analysis"));
    checkShots("queue-empty");

    // A ticked folder and two roots: ready, with both disks written at once.
    const QString a = tmp.file("footage/A001");
    tarvotest::writeFile(a + "/DCIM/C0001.MP4", QByteArray(100, 'a'));
    pickers->folders.push_back(a);
    model->addManualSource();
    model->setTicked(a, true);
    tarvo::AppSettings st = model->settings();
    st.destRoots = {tmp.file("d1"), tmp.file("d2")};
    st.verify = false;
    // "Ready" only once the start can go: both disks there and probed, the card checked.
    for (const QString& root : st.destRoots) QDir().mkpath(root);
    model->setSettings(st);
    model->refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return model->canStart() && !model->isInspecting(a) && model->insights().contains(a); }))
        << model->startProblemText().toStdString();
    h->settle();
    EXPECT_TRUE(reads(QString::fromUtf8("Ready \u2014 A001 to 2 disks"))) << model->emptyQueueMap().value("title").toString().toStdString();
    EXPECT_TRUE(reads(QString::fromUtf8("The card is read once, written to both disks at once; read-back verification is "
                                        "off. Insert the next card any time \u2014 it joins the queue.")));
    EXPECT_TRUE(reads("2 disks at once"));
    EXPECT_FALSE(reads("Verify"));

    // The history tab, by click: nothing backed up yet; the summary button is there but off.
    click("historyTab");
    EXPECT_EQ(model->queueTabName(), "history");
    EXPECT_TRUE(reads("No card backed up yet."));
    EXPECT_FALSE(h->item("emptyQueue"));
    QQuickItem* summary = h->item("summaryReport");
    ASSERT_TRUE(summary);
    EXPECT_FALSE(summary->isEnabled());
    EXPECT_TRUE(h->item("dayReport") && h->item("dayReport")->isEnabled());
    click("historyTab");
    EXPECT_EQ(model->queueTabName(), "history") << "clicking the selected tab changes nothing";
    click("queueTab");
    EXPECT_EQ(model->queueTabName(), "queue");
    EXPECT_TRUE(h->item("emptyQueue"));
}

TEST_F(QueueWindow, TodayAndTheHistoryTabShareTheTicks)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(15, 30));
    seed("A001", QDateTime(QDate(2026, 12, 13), QTime(9, 12)), 214, 120'400'000'000, {"SHUTTLE-A", "SHUTTLE-B"});
    seed("A002", QDateTime(QDate(2026, 12, 13), QTime(11, 48)), 187, 98'100'000'000, {"SHUTTLE-A", "SHUTTLE-B"}, true,
         QStringLiteral("Northern Lights"));
    seed("B001_CAMERA_B_SECOND_UNIT_NIGHT_EXTERIORS", QDateTime(QDate(2026, 12, 13), QTime(14, 3)), 96, 61'000'000'000,
         {"SHUTTLE-A"}, false);
    seed("C001", QDateTime(QDate(2026, 12, 12), QTime(18, 20)), 301, 250'000'000'000, {"SHUTTLE-A", "SHUTTLE-B"});
    make(now);
    if (HasFatalFailure()) return;
    ASSERT_EQ(model->historyDays().size(), 2);

    // Today below the (empty) queue, with its summary and the day-report link only.
    EXPECT_TRUE(h->item("emptyQueue"));
    EXPECT_TRUE(reads("Today"));
    EXPECT_TRUE(reads(model->today()->summary));
    EXPECT_TRUE(h->item("todayDayReport"));
    EXPECT_FALSE(h->item("todaySummaryReport"));
    const QList<QQuickItem*> lines = items("historyRowLine");
    EXPECT_EQ(lines.size(), 2) << "three rows, the last without its line";
    EXPECT_TRUE(reads(QString::fromUtf8("214 files \u00B7 SHUTTLE-A, SHUTTLE-B")));
    EXPECT_TRUE(reads(QString::fromUtf8("187 files \u00B7 SHUTTLE-A, SHUTTLE-B \u00B7 project Northern Lights")));
    // A row's size and time are in the regular text face at 14, like its other texts.
    for (const char* name : {"historySize", "historyTime"}) {
        const QList<QQuickItem*> shown = items(name);
        ASSERT_EQ(shown.size(), 3) << name;
        for (QQuickItem* t : shown) {
            const QFont font = t->property("font").value<QFont>();
            EXPECT_EQ(font.family(), tarvoapp::Theme::textFontFamily) << name;
            EXPECT_EQ(font.pixelSize(), 14) << name;
            EXPECT_EQ(font.weight(), QFont::Normal) << name;
        }
    }
    checkShots("queue-today");

    // Ticking a card of today's list puts it into the selection; the header and the title row
    // offer the summary report.
    QList<QQuickItem*> ticks = items("historyTick");
    ASSERT_EQ(ticks.size(), 3);
    click(ticks[1]);
    ASSERT_EQ(model->summarySelection().size(), 1);
    const QString id = *model->summarySelection().begin();
    EXPECT_EQ(id, model->today()->rows[1].id);
    QQuickItem* link = h->item("todaySummaryReport");
    ASSERT_TRUE(link);
    EXPECT_TRUE(reads("Summary report (1)" + ellipsis));
    EXPECT_TRUE(h->item("clearSelection"));
    EXPECT_FALSE(h->item("clearFinished"));

    // The same card is ticked in the history tab; the tab's summary button is now enabled.
    click("historyTab");
    EXPECT_FALSE(h->item("emptyQueue"));
    EXPECT_FALSE(h->item("historyMessage"));
    ticks = items("historyTick");
    ASSERT_EQ(ticks.size(), 4);
    EXPECT_TRUE(ticks[1]->property("checked").toBool());
    EXPECT_FALSE(ticks[0]->property("checked").toBool());
    EXPECT_TRUE(h->item("summaryReport")->isEnabled());
    EXPECT_TRUE(reads("Yesterday"));
    checkShots("queue-history");

    // A narrow column turns "Clear selection" into its icon; the other buttons keep their text.
    // The setup column is dragged to its widest in a small window.
    const QSize size = h->window()->size();
    h->window()->resize(1000, size.height());
    h->settle();
    QQuickItem* setup = h->item("setupColumn");
    ASSERT_TRUE(setup);
    const int y = size.height() / 2;
    const QPoint grip(int(setup->width()) + 2, y);
    QTest::mousePress(h->window(), Qt::LeftButton, {}, grip);
    for (int x = grip.x(); x <= grip.x() + 80; x += 10) QTest::mouseMove(h->window(), QPoint(x, y));
    QTest::mouseRelease(h->window(), Qt::LeftButton, {}, QPoint(grip.x() + 80, y));
    h->settle();
    ASSERT_LT(h->item("queueColumn")->width(), 560) << "the divider did not move";
    EXPECT_FALSE(h->item("clearSelection"));
    QQuickItem* icon = h->item("clearSelectionIcon");
    ASSERT_TRUE(icon);
    EXPECT_TRUE(h->item("summaryReport") && h->item("dayReport"));
    // Emptying the selection from the header unticks every box.
    click(icon);
    EXPECT_TRUE(model->summarySelection().isEmpty());
    for (QQuickItem* t : items("historyTick")) EXPECT_FALSE(t->property("checked").toBool());
    EXPECT_FALSE(h->item("summaryReport")->isEnabled());
    h->window()->resize(size);
    h->settle();

    // Unticking in the tab removes the card again.
    click(items("historyTick")[2]);
    EXPECT_EQ(model->summarySelection().size(), 1);
    click(items("historyTick")[2]);
    EXPECT_TRUE(model->summarySelection().isEmpty());
}

TEST_F(QueueWindow, ARealBackupShowsInTodayAndTheHistoryAndTheReportsAreMadeFromTheColumn)
{
    make();
    if (HasFatalFailure()) return;
    const QString cardPath = card("A001", 3, 200000);
    const QString d1 = dest("disk1"), d2 = dest("disk2");
    if (cardPath.isEmpty() || d1.isEmpty() || d2.isEmpty()) GTEST_SKIP() << "mounting a tmpfs is refused here";
    pickers->folders.push_back(cardPath);
    model->addManualSource();
    model->setTicked(cardPath, true);
    tarvo::AppSettings st = model->settings();
    st.destRoots = {d1, d2};
    model->setSettings(st);
    model->refreshDestinations();
    ASSERT_TRUE(waitFor([&] { return !model->probing() && model->insights().contains(cardPath); }));
    ASSERT_TRUE(model->canStart()) << model->startProblemText().toStdString();
    EXPECT_TRUE(reads(QString::fromUtf8("Ready \u2014 A001 to 2 disks")));

    model->start();
    ASSERT_TRUE(waitFor([&] { return model->jobItems().size() == 1u; }));
    const auto item = model->jobItems().front();
    h->settle();
    EXPECT_FALSE(h->item("emptyQueue")) << "a queued job replaces the empty queue";
    ASSERT_TRUE(waitFor([&] {
        model->tick();
        return item->isFinished() && !model->anyBusy();
    }, 120000));
    ASSERT_TRUE(waitFor([&] { return model->today().has_value(); }));
    h->settle();

    // The job's card is in the queue, the count is gone, "Clear finished" is offered, and
    // today's list names the card with its two disks and a verified status.
    const QString cardTitle = model->cardState(*item).title;
    EXPECT_TRUE(reads(cardTitle)) << cardTitle.toStdString();
    EXPECT_FALSE(h->item("queueCount"));
    EXPECT_TRUE(h->item("clearFinished"));
    EXPECT_TRUE(reads("Today"));
    EXPECT_TRUE(reads("A001"));
    EXPECT_TRUE(reads(QString::fromUtf8("3 files \u00B7 disk1, disk2")));
    const QString status = QString::fromUtf8("\u2713 2 copies verified \u00B7 safe to format");
    EXPECT_TRUE(reads(status));

    // The history tab lists it too; tick it and make the summary report from the header.
    click("historyTab");
    EXPECT_FALSE(h->item("clearFinished")) << "not on the history tab";
    EXPECT_TRUE(reads(status));
    const QList<QQuickItem*> ticks = items("historyTick");
    ASSERT_EQ(ticks.size(), 1);
    click(ticks[0]);
    ASSERT_EQ(model->summarySelection().size(), 1);
    alerts->answers = {0};  // "No": this computer only
    click("summaryReport");
    ASSERT_EQ(alerts->asked.size(), 1);
    EXPECT_EQ(alerts->asked.first(), "Also save the summary report (1 card) to a disk of your choice?");
    ASSERT_TRUE(waitFor([&] { return !model->makingSummary(); }, 120000));
    EXPECT_TRUE(model->messageText().isEmpty()) << model->messageText().toStdString();
    ASSERT_FALSE(files->opened.isEmpty());
    const QString html = files->opened.last();
    EXPECT_TRUE(html.startsWith(tmp.file("summaries"))) << html.toStdString();
    EXPECT_TRUE(QFile::exists(html));
    EXPECT_EQ(model->summarySelection().size(), 1) << "the ticks stay for the next report";

    // The day report of the day folder on the first disk, from the header's "Day report…".
    const auto plan = item->job->plan();
    ASSERT_TRUE(plan);
    const QString dayFolder = QFileInfo(plan->cardPaths().first()).path();
    pickers->folders.push_back(dayFolder);
    click("dayReport");
    ASSERT_TRUE(waitFor([&] { return model->dayReportsRunning() == 0; }, 120000));
    EXPECT_TRUE(model->messageText().isEmpty()) << model->messageText().toStdString();
    const QString day = files->opened.last();
    EXPECT_TRUE(day.startsWith(dayFolder) && day.endsWith("day_report.html")) << day.toStdString();
    EXPECT_TRUE(QFile::exists(day));

    // And from today's title row on the queue tab.
    click("queueTab");
    pickers->folders.push_back(dayFolder);
    const int opened = int(files->opened.size());
    click("todayDayReport");
    ASSERT_TRUE(waitFor([&] { return model->dayReportsRunning() == 0 && files->opened.size() > opened; }, 120000));
    EXPECT_TRUE(files->opened.last().endsWith("day_report.html"));

    // "Clear finished" empties the queue; today's list stays below the empty queue.
    click("clearFinished");
    EXPECT_TRUE(model->jobItems().empty());
    EXPECT_TRUE(h->item("emptyQueue"));
    EXPECT_FALSE(reads(cardTitle));
    EXPECT_TRUE(reads("Today"));
    EXPECT_FALSE(h->item("clearFinished"));
}

// Past midnight today's backups are yesterday's: the Today section goes at the next status tick,
// not only when the next backup reloads the history.
TEST_F(QueueWindow, TodayMovesOnAtMidnight)
{
    seed("A001", QDateTime(QDate(2026, 12, 13), QTime(21, 5)), 12, 4'000'000'000, {"SHUTTLE-A"});
    make(QDateTime(QDate(2026, 12, 13), QTime(23, 50)));
    if (HasFatalFailure()) return;
    model->tick();
    h->settle();
    EXPECT_TRUE(reads("Today"));
    *clock = QDateTime(QDate(2026, 12, 14), QTime(0, 10));
    model->tick();
    h->settle();
    EXPECT_FALSE(reads("Today"));
    EXPECT_TRUE(model->todayDayMap().isEmpty());
    click("historyTab");
    EXPECT_TRUE(reads("Yesterday"));
}

TEST_F(QueueWindow, TodaySaysALaterFindingBesideItsBackupAndCountsCancelledBackupsApart)
{
    const QDateTime now(QDate(2026, 12, 13), QTime(15, 30));
    seed("A002", QDateTime(QDate(2026, 12, 13), QTime(11, 48)), 187, 98'000'000'000, {"SHUTTLE-A", "SHUTTLE-B"});
    // A001 was verified at its backup; a later Verify backup found a damaged copy on SHUTTLE-B.
    const QDateTime finished(QDate(2026, 12, 13), QTime(9, 12));
    tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), "/media/A001", "A001", "2026-12-13", finished);
    e.success = true;
    e.verified = true;
    e.files = 214;
    e.bytes = 120'400'000'000;
    for (const QString& d : {QStringLiteral("SHUTTLE-A"), QStringLiteral("SHUTTLE-B")})
        e.destinations << tarvo::HistoryDestination("/media/" + d, "/media/" + d + "/2026-12-13/A001");
    e.laterChecks << tarvo::HistoryCheck("/media/SHUTTLE-B/2026-12-13/A001", finished.addSecs(3 * 3600), false, 2);
    const tarvo::HistoryStore store(tmp.file("support"), 5, 5000);
    ASSERT_EQ(store.update(e.id, std::nullopt,
                           [e](const auto&) {
                               return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                   {e, std::nullopt});
                           }),
              tarvo::HistoryWrite::written);
    // A backup of B001 was cancelled today: no history record, a note of the folder it left.
    tarvo::LeftFolder left;
    left.source = "/media/B001";
    left.cardName = "B001";
    left.cancelled = QDateTime(QDate(2026, 12, 13), QTime(13, 5));
    left.files = 4;
    left.bytes = 862'000'000;
    left.folder = "\u2026/2026-12-13/B001";
    left.cardPaths = {"/media/SHUTTLE-A/2026-12-13/B001", "/media/SHUTTLE-B/2026-12-13/B001"};
    tarvo::LeftBehind::save(tmp.file("support"), {left});
    make(now);
    if (HasFatalFailure()) return;
    ASSERT_TRUE(waitFor([&] { return model->today().has_value(); }));

    const QString summary = model->today()->summary;
    EXPECT_EQ(summary, "2 cards \u00b7 218 GB \u00b7 1 damaged later \u00b7 1 cancelled");
    EXPECT_TRUE(reads(summary));
    EXPECT_TRUE(reads("\u2715 Verify backup later: 2 files damaged on SHUTTLE-B \u00b7 verified at the backup"));
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        columnShot().save(QString::fromLocal8Bit(dir) + "/today-later-finding.png");
}
