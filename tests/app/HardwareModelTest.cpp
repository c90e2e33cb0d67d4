// The hardware window's model: its texts and rows by table, a check of the engine's fake machine,
// the saved check and when it is kept, stopping, the check queued on open, port names, and the
// measuring refused or stopped around a copy.
#include "HardwareFixtures.h"

#include "hardware/Printers.h"
#include "model/HardwareModel.h"

#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <atomic>

using namespace tarvoapp;
using namespace modeltest;

namespace tarvoapp {
// GoogleTest finds this through the argument's namespace, so it has to be in `tarvoapp`; a failed
// row comparison then prints its texts instead of raw bytes.
inline void PrintTo(const DriveRow& r, std::ostream* os)
{
    *os << '{' << r.role.toStdString() << " | " << r.root.toStdString() << " | " << r.description.toStdString() << '}';
}
} // namespace tarvoapp

namespace {

// The id has the form "controller#number" and the label takes the part after the '#': "a#2"
// becomes "port 2". Passing false for `visible` makes the port an internal one, and `altIds` are
// further ids under which a drive may refer to the same port.
tarvo::UsbConnector connector(const QString& id, const QString& controllerId, const QString& controllerName,
                              bool visible = true, QStringList altIds = {})
{
    tarvo::UsbConnector c;
    c.id = id;
    c.controllerId = controllerId;
    c.controllerName = controllerName;
    c.userVisible = visible;
    c.label = QStringLiteral("port ") + id.section(QLatin1Char('#'), 1);
    c.supportsUsb3 = true;
    c.altIds = std::move(altIds);
    return c;
}

// `connectorId` ties the drive to a port and may be the connector's id or one of its `altIds`. The
// root follows from the role, so "Card" is at "/media/Card".
tarvo::RoleLink usbDrive(const QString& role, const QString& connectorId)
{
    tarvo::RoleLink r;
    r.role = role;
    r.link.root = QStringLiteral("/media/") + role;
    r.link.bus = tarvo::StorageBus::usb;
    tarvo::UsbLink link;
    link.connectorId = connectorId;
    r.link.usb = link;
    return r;
}

tarvo::HwTestResult resultWith(int warnings, int infos)
{
    tarvo::HwTestResult r;
    // The time is built in the system's zone, so the summary reads 9:05 wherever the test runs.
    r.time = QDateTime(QDate(2026, 12, 13), QTime(9, 5), QTimeZone::systemTimeZone());
    for (int i = 0; i < warnings; ++i) r.advice.push_back({tarvo::AdviceKind::warning, QStringLiteral("w")});
    for (int i = 0; i < infos; ++i) r.advice.push_back({tarvo::AdviceKind::info, QStringLiteral("i")});
    return r;
}

// The model on the fake machine, with the check it runs replaceable.
struct HwHarness {
    tarvotest::TempDir tmp;
    hwtest::FakeMachine machine{tmp.path()};
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::unique_ptr<AppModel> model;

    AppModel& make(std::function<void(HardwareModel::Setup&)> adjust = {})
    {
        model = std::make_unique<AppModel>(
            hwtest::services(machine.roots, tmp.file("support"), storage, pickers, std::move(adjust)));
        // An expectation rather than an assertion: GoogleTest's fatal assertions return without a
        // value and don't compile in a function that returns one.
        EXPECT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        return *model;
    }
    QString resultsPath() const { return tmp.file("support") + "/hwtest.json"; }
};

// A scripted check: returns at once, or waits until it is stopped (or released) and then returns
// what it measured so far.
struct ScriptedCheck {
    std::atomic<bool> hold{false};
    std::atomic<bool> running{false};
    std::atomic<int> calls{0};
    std::atomic<bool> lastMeasure{false};
    std::atomic<bool> release{false};

    std::function<tarvo::HwTestResult(const QStringList&, const QStringList&, bool, int64_t, const tarvo::PortNames&,
                                      bool, const tarvo::HwTest::CancelQuery&)>
    function()
    {
        // The function captures `this`, so no check may still run once this object is gone.
        return [this](const QStringList& cards, const QStringList& dests, bool measure, int64_t, const tarvo::PortNames&,
                      bool byDrive, const tarvo::HwTest::CancelQuery& cancelled) {
            ++calls;
            lastMeasure = measure;
            running = true;
            while (hold && !release && !cancelled()) QThread::msleep(2);
            running = false;
            tarvo::HwTestResult r;
            // Each call gets its own time, one second after the last: the first ends in 701, the
            // second in 702. Two results therefore differ even when everything else in them is
            // equal.
            r.time = QDateTime::fromSecsSinceEpoch(1765616700 + calls, Qt::UTC);
            for (const QString& c : cards) r.drives.push_back(tarvo::RoleLink{QStringLiteral("Card"), {c}});
            for (int i = 0; i < dests.size(); ++i)
                r.drives.push_back(tarvo::RoleLink{byDrive ? dests[i] : tarvo::RoleLink::destination(i + 1), {dests[i]}});
            // Only the first destination gets speeds, 400 for reading and 300 for writing. This
            // also runs after a cancel, which gives the stopped checks their partial result.
            if (measure && !dests.isEmpty())
                r.measurements.push_back({QStringLiteral("Destination 1"), dests[0], 400.0, 300.0});
            r.advice.push_back({tarvo::AdviceKind::warning, QStringLiteral("scripted")});
            return r;
        };
    }
};

} // namespace

TEST(HardwareText, SummaryCountsTheWarningsOfTheLastCheck)
{
    EXPECT_EQ(HardwareText::summary(std::nullopt), "Not checked yet");
    EXPECT_EQ(HardwareText::lastWarnings(std::nullopt), std::nullopt);
    // The infos vary as well, to show that only warnings are counted: two infos alone still read
    // "no warnings".
    const struct {
        int warnings, infos;
        const char* text;
    } rows[] = {
        {0, 2, "Last check Dec 13, 2026 9:05 \u00B7 no warnings"},
        {1, 0, "Last check Dec 13, 2026 9:05 \u00B7 1 warning"},
        {3, 1, "Last check Dec 13, 2026 9:05 \u00B7 3 warnings"},
    };
    for (const auto& row : rows) {
        const auto r = resultWith(row.warnings, row.infos);
        EXPECT_EQ(HardwareText::summary(r), QString::fromUtf8(row.text));
        EXPECT_EQ(HardwareText::lastWarnings(r), row.warnings);
    }
}

TEST(HardwareText, MeasureHintAndQuestion)
{
    // Both reasons apply here, and the missing card or destination is named before the running
    // copy.
    EXPECT_EQ(HardwareText::measureHint(true, true), "To measure, tick a card or add a destination.");
    EXPECT_EQ(HardwareText::measureHint(false, true),
              "No measuring during a copy \u2014 the test writes up to 1 GB to the destinations.");
    EXPECT_EQ(HardwareText::measureHint(false, false), "");
    EXPECT_EQ(HardwareText::measureQuestion({}),
              "Cards are only read (up to 1 GB each).\nA temporary file of up to 1 GB (at most half the free "
              "space) is written to and read from each destination, then deleted:\n   (none)\n\nDepending on the disks this can take a few minutes.");
    // Each destination gets its own indented line, and a blank line closes the list.
    EXPECT_TRUE(HardwareText::measureQuestion({"/media/A", "/media/B"}).contains("deleted:\n   /media/A\n   /media/B\n\n"));
}

TEST(HardwareRows, SpeedsAndDeviceTexts)
{
    EXPECT_EQ(HardwareRows::speed(std::nullopt), "\u2014");
    // Speeds are rounded to whole numbers. A missing speed is a dash, while a measured zero stays
    // "0 MB/s".
    EXPECT_EQ(HardwareRows::speed(412.6), "413 MB/s");
    EXPECT_EQ(HardwareRows::speed(0.0), "0 MB/s");

    tarvo::UsbConnector c = connector("c1#1", "c1", "ctl");
    // A connector without a device is shown as free; the loop below then gives the same connector
    // one device after another.
    EXPECT_EQ(HardwareRows::device(c), "free");
    const struct {
        tarvo::UsbLinkSpeed speed;
        const char* label;
    } speeds[] = {{tarvo::UsbLinkSpeed::unknown, "unknown"},
                  {tarvo::UsbLinkSpeed::low, "USB 1.0 (1.5 Mb/s)"},
                  {tarvo::UsbLinkSpeed::full, "USB 1.1 (12 Mb/s)"},
                  {tarvo::UsbLinkSpeed::high, "USB 2.0 (480 Mb/s)"},
                  {tarvo::UsbLinkSpeed::superSpeed, "USB 3 (5 Gb/s)"},
                  {tarvo::UsbLinkSpeed::superPlus, "USB 3 (10 Gb/s or more)"}};
    for (const auto& s : speeds) {
        tarvo::UsbDevice d;
        d.name = QStringLiteral("Reader");
        d.link = s.speed;
        c.device = d;
        EXPECT_EQ(HardwareRows::device(c), QStringLiteral("Reader \u2014 ") + s.label);
    }

    tarvo::HwTestResult r;
    // The read speed comes before the write speed. The card has no write speed, so its last column
    // must be a dash.
    r.measurements = {{"Card", "/media/CARD", 85.4, std::nullopt}, {"Destination 1", "/media/SSD", 401.0, 389.5}};
    const auto rows = HardwareRows::measurements(r);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (MeasureRow{"Card", "/media/CARD", "85 MB/s", "\u2014"}));
    // 389.5 lies exactly between two whole numbers and goes up to 390.
    EXPECT_EQ(rows[1], (MeasureRow{"Destination 1", "/media/SSD", "401 MB/s", "390 MB/s"}));
}

TEST(HardwareRows, PortsGroupByControllerInTheirOrderAndHideInternalOnes)
{
    tarvo::HwTestResult r;
    // The controllers alternate on purpose: "a#2" comes after "b#1" but must join the group that
    // "a#1" opened, and the groups keep the order in which their controllers first appear.
    r.connectors = {connector("a#1", "a", "Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)"),
                    connector("b#1", "b", "ASMedia USB 3.1 eXtensible Host Controller"),
                    connector("a#2", "a", "Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)", true,
                              {"a-usb2#2"}),
                    connector("a#9", "a", "Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)", false)};
    // Two drives behind one connector (the second by the connector's other identity).
    r.drives = {usbDrive("Card", "a#2"), usbDrive("Destination 1", "b#1"), usbDrive("Destination 2", "a-usb2#2")};

    auto groups = HardwareRows::ports(r, false);
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(groups[0].controllerId, "a");
    // The shortened name loses the "(R)" and the version and vendor at its end, and "eXtensible
    // Host Controller" becomes "xHCI".
    EXPECT_EQ(groups[0].controller, "Intel USB 3.1 xHCI");
    ASSERT_EQ(groups[0].ports.size(), 2u);
    EXPECT_EQ(groups[0].ports[0].connector.id, "a#1");
    EXPECT_EQ(groups[0].ports[0].drives, "");
    EXPECT_EQ(groups[0].ports[1].connector.id, "a#2");
    // "Destination 2" refers to "a-usb2#2", an alternative id of "a#2", so both drives land on one
    // row, in the order of the drive list.
    EXPECT_EQ(groups[0].ports[1].drives, "Card, Destination 2");
    EXPECT_EQ(groups[0].ports[1].label, "port 2 USB 3");
    EXPECT_EQ(groups[1].controller, "ASMedia USB 3.1 xHCI");
    EXPECT_EQ(groups[1].ports[0].drives, "Destination 1");

    // Showing internal ports adds "a#9" to its controller's group and marks it in the label.
    groups = HardwareRows::ports(r, true);
    ASSERT_EQ(groups[0].ports.size(), 3u);
    EXPECT_EQ(groups[0].ports[2].label, "port 9 USB 3 (internal)");
    EXPECT_TRUE(HardwareRows::ports(tarvo::HwTestResult{}, true).empty());
}

TEST(HardwareRows, PortNamesLiveUnderTheConnectorsOwnIdentity)
{
    const tarvo::UsbConnector c = connector("a#2", "a", "ctl", true, {"a-usb2#2", "a-old#2"});
    const QMap<QString, QString> none;
    const struct {
        const char* what;
        QMap<QString, QString> before;
        QString typed;
        QMap<QString, QString> after;
    } rows[] = {
        {"a name is stored under the id", none, "front left", {{"a#2", "front left"}}},
        {"blanks around are trimmed", none, "  front left \t", {{"a#2", "front left"}}},
        {"only blanks removes the name", {{"a#2", "front"}, {"x#1", "keep"}}, "   ", {{"x#1", "keep"}}},
        {"an empty text removes the name", {{"a#2", "front"}}, "", none},
        {"a name under another identity moves", {{"a-old#2", "rear"}}, "rear", {{"a#2", "rear"}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(HardwareRows::renamed(row.before, c, row.typed), row.after);
    }
    EXPECT_EQ(HardwareRows::portName(c, none), "");
    // A name of only blanks under the own id counts as none, so the lookup goes on to the other
    // ids. It returns what it finds there untrimmed; trimming belongs to `renamed`.
    EXPECT_EQ(HardwareRows::portName(c, {{"a#2", "  "}, {"a-usb2#2", "rear "}}), "rear ");
    // When both ids have a name, the connector's own id wins.
    EXPECT_EQ(HardwareRows::portName(c, {{"a#2", "front"}, {"a-usb2#2", "rear"}}), "front");
}

TEST(HardwareModel, FirstOpenShowsNothingUntilTheQuickCheckOfTheFakeMachineEnds)
{
    HwHarness h;
    AppModel& m = h.make();
    hwtest::useRoles(m, *h.pickers, {h.machine.card()}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_EQ(hw, m.hardware()) << "one model for the whole run";
    ASSERT_TRUE(hwtest::loaded(*hw));
    EXPECT_EQ(hw->summary(), "Not checked yet");
    EXPECT_EQ(hw->lastWarnings(), std::nullopt);
    EXPECT_TRUE(hw->drives().empty());
    // Card and destination are set, but measuring also needs a finished check in this session.
    EXPECT_FALSE(hw->canMeasure()) << "nothing checked since the start";

    bool done = false;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
    hw->checkOnOpen();
    // The state changes inside the call, so the window can show it before any event is processed.
    EXPECT_TRUE(hw->busy());
    EXPECT_EQ(hw->status(), "Checking connections\u2026");
    EXPECT_FALSE(hw->canMeasure()) << "during a check";
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(hw->busy());
    EXPECT_EQ(hw->status(), "");

    ASSERT_EQ(hw->drives().size(), 2u);
    const QString ctl = QStringLiteral("USB controller xHCI Host Controller (1) \u00B7 ");
    EXPECT_EQ(hw->drives()[0],
              (DriveRow{"Card", h.machine.card(), "Generic SD/MMC Reader \u2014 USB 3 (5 Gb/s), " + ctl + "port 3"}));
    EXPECT_EQ(hw->drives()[1],
              (DriveRow{"Destination 1", h.machine.ssd(), "Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), " + ctl + "port 1"}));
    QStringList advice;
    for (const AdviceRow& a : hw->advice()) advice << HardwareText::kindName(a.kind) + " " + a.text;
    // Both drives hang on the first controller, which is what this advice reports.
    EXPECT_EQ(advice.first(), "info Card, Destination 1 share one controller (USB controller xHCI Host Controller) "
                              "\u2014 they split its bandwidth.");
    EXPECT_EQ(hw->advice().front().id, 0);
    EXPECT_TRUE(hw->measurements().empty());
    // Two controllers; the card reader and the SSD on the first.
    ASSERT_EQ(hw->portGroups().size(), 2u);
    QStringList drivesOnPorts;
    for (const PortRow& p : hw->portGroups()[0].ports)
        if (!p.drives.isEmpty()) drivesOnPorts << p.label + ": " + p.device + " / " + p.drives;
    // The port rows show the USB device's own name, "Portable SSD", where the drive rows above say
    // "Samsung Portable SSD T7".
    EXPECT_EQ(drivesOnPorts, QStringList({ctl + "port 1 USB 3: Portable SSD \u2014 USB 3 (5 Gb/s) / Destination 1",
                                          ctl + "port 3 USB 3: SD Reader \u2014 USB 3 (5 Gb/s) / Card"}));
    EXPECT_TRUE(hw->canMeasure());
    EXPECT_EQ(hw->measureHint(), "");
    EXPECT_TRUE(hw->measureQuestion().contains("   " + h.machine.ssd() + "\n"));
    // The check is kept and becomes the last check.
    EXPECT_TRUE(hw->summary().startsWith("Last check ")) << hw->summary().toStdString();
    // The summary changes as soon as the check ends, but the file is written later, so its arrival
    // has to be waited for.
    ASSERT_TRUE(waitFor([&] { return QFile::exists(h.resultsPath()); }));
}

TEST(HardwareModel, ACheckByDriveListsEveryVolumeAndOffersNoMeasuring)
{
    HwHarness h;
    AppModel& m = h.make();
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    // No card is ticked and no destination set, so the model checks by drive and the volume labels
    // take the place of the roles.
    ASSERT_TRUE(hwtest::check(*hw));
    ASSERT_EQ(hw->drives().size(), 2u);
    EXPECT_EQ(hw->drives()[0].role, "CARD");
    EXPECT_EQ(hw->drives()[1].role, "SSD");
    // A check has finished here, so the missing roles alone are what refuses measuring.
    EXPECT_FALSE(hw->canMeasure());
    EXPECT_EQ(hw->measureHint(), "To measure, tick a card or add a destination.");
    EXPECT_EQ(hw->measureQuestion(),
              "Cards are only read (up to 1 GB each).\nA temporary file of up to 1 GB (at most half the free "
              "space) is written to and read from each destination, then deleted:\n   (none)\n\nDepending on the disks this can take a few minutes.");
}

TEST(HardwareModel, InternalPortsFollowTheSwitchWithoutANewCheck)
{
    // The engine's fake machine has no internal connector; a scripted check gives one.
    tarvo::HwTestResult fixed;
    fixed.connectors = {connector("a#1", "a", "ctl"), connector("a#9", "a", "ctl", false)};
    HwHarness h;
    AppModel& m = h.make([&](HardwareModel::Setup& s) {
        // The result is captured by value, so each check returns the same two ports whatever it is
        // asked.
        s.check = [fixed](const QStringList&, const QStringList&, bool, int64_t, const tarvo::PortNames&, bool,
                          const tarvo::HwTest::CancelQuery&) { return fixed; };
    });
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    ASSERT_TRUE(hwtest::check(*hw));
    ASSERT_EQ(hw->portGroups().size(), 1u);
    EXPECT_EQ(hw->portGroups()[0].ports.size(), 1u);
    // Connected only after the first check, so a count above zero would mean that the switch had
    // started another.
    int calls = 0;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { ++calls; });
    hw->setShowInternal(true);
    EXPECT_EQ(hw->portGroups()[0].ports.size(), 2u);
    hw->setShowInternal(false);
    EXPECT_EQ(hw->portGroups()[0].ports.size(), 1u);
    EXPECT_EQ(calls, 0);
    EXPECT_FALSE(hw->busy());
}

TEST(HardwareModel, RenamingAPortRewordsDrivesAndAdviceAndSavesTheSettings)
{
    HwHarness h;
    AppModel& m = h.make();
    hwtest::useRoles(m, *h.pickers, {h.machine.card()}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    ASSERT_TRUE(hwtest::check(*hw));
    const PortRow* ssdPort = nullptr;
    const PortRow* freeC = nullptr;
    for (const PortRow& p : hw->portGroups()[0].ports) {
        if (p.drives == "Destination 1") ssdPort = &p;
        // A free USB-C port on the drives' own controller is the one the advice is expected to
        // point to.
        if (p.device == "free" && p.label.endsWith("USB-C")) freeC = &p;
    }
    ASSERT_TRUE(ssdPort && freeC);
    // Copied because the pointers refer to rows held by the model, which may be rebuilt by the
    // calls that follow.
    const tarvo::UsbConnector c = ssdPort->connector;
    const tarvo::UsbConnector free = freeC->connector;
    const size_t ports = hw->portGroups()[0].ports.size();
    const int writes = h.storage->writes;
    const QString ctl = QStringLiteral("USB controller xHCI Host Controller (1) \u00B7 ");

    // The drive on the renamed port is described with the name at once.
    hw->renamePort(c.id, QStringLiteral(" rear left "));
    // The blanks typed around the name are gone from the settings.
    EXPECT_EQ(m.settings().portNames.value(c.id), "rear left");
    EXPECT_GT(h.storage->writes, writes);
    EXPECT_EQ(hw->drives()[1].description, "Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), rear left");

    // The advice that points to a free port names it by its new name (worded off the GUI thread).
    bool reworded = false;
    QObject::connect(hw, &HardwareModel::adviceReworded, [&] { reworded = true; });
    hw->renamePort(free.id, QStringLiteral("front"));
    // The drive texts change within the call, but the advice comes later and is announced by its
    // own signal.
    ASSERT_TRUE(waitFor([&] { return reworded; }));
    bool named = false;
    for (const AdviceRow& a : hw->advice()) named = named || a.text.contains("front USB-C");
    EXPECT_TRUE(named) << "the advice names the port by its new name";
    // The port rows keep their labels until the next check.
    EXPECT_EQ(hw->portGroups()[0].ports.size(), ports);
    EXPECT_EQ(hw->portGroups()[0].ports[0].label.contains("front"), false);

    // Blanks only: the name goes.
    hw->renamePort(c.id, QStringLiteral("   "));
    EXPECT_FALSE(m.settings().portNames.contains(c.id));
    EXPECT_EQ(hw->drives()[1].description, "Samsung Portable SSD T7 \u2014 USB 3 (5 Gb/s), " + ctl + "port 1");

    // A name kept under another identity of the port moves to its own when its field loads.
    if (!c.altIds.isEmpty()) {
        tarvo::AppSettings st = m.settings();
        st.portNames = {{c.altIds.first(), QStringLiteral("front")}};
        m.setSettings(st);
        EXPECT_EQ(hw->loadPortName(c.id), "front");
        EXPECT_EQ(m.settings().portNames, (QMap<QString, QString>{{c.id, QStringLiteral("front")}}));
    }
}

TEST(HardwareModel, AQuickCheckNeverReplacesASavedMeasurementButBecomesTheLastCheck)
{
    HwHarness h;
    ScriptedCheck script;
    AppModel& m = h.make([&](HardwareModel::Setup& s) { s.check = script.function(); });
    hwtest::useRoles(m, *h.pickers, {}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    int saves = 0;
    QObject::connect(hw, &HardwareModel::saved, [&](bool ok) { saves += ok ? 1 : 100; });
    ASSERT_TRUE(hwtest::check(*hw, true));
    EXPECT_EQ(hw->measurements().size(), 1u);
    ASSERT_TRUE(waitFor([&] { return saves == 1; }));
    // The bytes on disk are the reference: the quick check must leave the file exactly as it is
    // now.
    const QByteArray measured = tarvotest::readFile(h.resultsPath());
    const auto measuredTest = hw->lastTest();

    ASSERT_TRUE(hwtest::check(*hw, false));
    // The scripted quick check returns no speeds, so this row can only be carried over from the
    // measurement before it.
    EXPECT_EQ(hw->measurements().size(), 1u) << "the session's measurement stays on screen";
    EXPECT_NE(hw->lastTest(), measuredTest) << "the quick check is the last check";
    // Whatever the queue still holds has run when the model's queue is drained.
    EXPECT_TRUE(hw->stopAndWait(20));
    QCoreApplication::processEvents();
    EXPECT_EQ(tarvotest::readFile(h.resultsPath()), measured) << "the measurement stays saved";
    EXPECT_EQ(saves, 1);

    // After a restart the measured check is the last check again.
    HwHarness again;
    // Only the support folder is shared with the first model; machine, settings and pickers are
    // new. The last check can therefore come from nothing but the saved file.
    auto restarted = std::make_unique<AppModel>(
        hwtest::services(again.machine.roots, h.tmp.file("support"), again.storage, again.pickers));
    HardwareModel* hw2 = restarted->hardware();
    ASSERT_TRUE(hwtest::loaded(*hw2));
    // The quick check was the last one in the session, but it was never written, so the restart
    // goes back to the measurement.
    EXPECT_EQ(hw2->lastTest(), measuredTest);
}

// The window runs a quick check each time it opens: the speeds measured earlier in the session
// (and the advice given with them) are shown again for as long as the measured disk is there.
TEST(HardwareModel, ReopeningShowsTheSessionsMeasurementUntilTheDiskGoes)
{
    HwHarness h;
    ScriptedCheck script;
    AppModel& m = h.make([&](HardwareModel::Setup& s) { s.check = script.function(); });
    hwtest::useRoles(m, *h.pickers, {}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    ASSERT_TRUE(hwtest::check(*hw, true));
    // A copy, since each later check replaces the rows in the model.
    const std::vector<MeasureRow> measured = hw->measurements();
    ASSERT_EQ(measured.size(), 1u);
    EXPECT_EQ(measured[0].write, "300 MB/s");

    // Opened again, twice: the quick checks show the same speeds.
    for (int opening = 0; opening < 2; ++opening) {
        bool done = false;
        const auto c = QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
        hw->checkOnOpen();
        ASSERT_TRUE(waitFor([&] { return done; }, 60000));
        // The handler refers to this round's `done`, so it must be gone before the next round.
        QObject::disconnect(c);
        EXPECT_FALSE(script.lastMeasure.load());
        EXPECT_EQ(hw->measurements(), measured) << "opening " << opening;
        ASSERT_TRUE(hw->lastTest());
        // The last check carries the speeds too, not only the rows on screen.
        EXPECT_EQ(hw->lastTest()->measurements.size(), 1u);
    }

    // The disk is gone from the check: its speed goes, and does not come back with the disk.
    tarvo::AppSettings st = m.settings();
    // The card's path becomes the only destination, so the SSD is missing from the next check and
    // its speed has no disk to belong to.
    st.destRoots = {h.machine.card()};
    m.setSettings(st);
    ASSERT_TRUE(hwtest::check(*hw, false));
    EXPECT_TRUE(hw->measurements().empty());
    st.destRoots = {h.machine.ssd()};
    m.setSettings(st);
    ASSERT_TRUE(hwtest::check(*hw, false));
    // The speeds were dropped for good, not hidden: the same disk in the next check starts without
    // any.
    EXPECT_TRUE(hw->measurements().empty());
    EXPECT_TRUE(hw->stopAndWait(20));
}

TEST(HardwareModel, StoppingAMeasurementShowsWhatWasMeasuredAndSavesNothing)
{
    HwHarness h;
    ScriptedCheck script;
    AppModel& m = h.make([&](HardwareModel::Setup& s) { s.check = script.function(); });
    hwtest::useRoles(m, *h.pickers, {}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    // Set before the run, so the check can't end before the test stops it.
    script.hold = true;
    bool done = false;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { done = true; });
    hw->run(true);
    EXPECT_EQ(hw->status(), "Measuring speed\u2026 (may take a few minutes)");
    ASSERT_TRUE(waitFor([&] { return script.running.load(); }));
    // A run asked for while one is under way is ignored, not queued; only `checkOnOpen` queues
    // one.
    hw->run(false);
    EXPECT_EQ(script.calls, 1) << "no second check while one runs";
    hw->stop();
    EXPECT_TRUE(hw->stopping());
    EXPECT_EQ(hw->status(), "Stopping\u2026");
    // `stop` only asks: the model remains busy until the check has returned.
    ASSERT_TRUE(waitFor([&] { return done; }));
    EXPECT_FALSE(hw->busy());
    EXPECT_FALSE(hw->stopping());
    EXPECT_EQ(hw->status(), "Measurement stopped \u2014 showing what was measured.");
    EXPECT_EQ(hw->measurements().size(), 1u) << "the partial result is shown";
    EXPECT_FALSE(hw->lastTest()) << "a stopped check is not the last check";
    EXPECT_TRUE(hw->stopAndWait(20));
    // The queue is drained above, so a missing file means that no save was made, not that one is
    // still to come.
    EXPECT_FALSE(QFile::exists(h.resultsPath()));
}

TEST(HardwareModel, OpeningDuringACheckQueuesAQuickCheckThatStopDrops)
{
    HwHarness h;
    ScriptedCheck script;
    AppModel& m = h.make([&](HardwareModel::Setup& s) { s.check = script.function(); });
    hwtest::useRoles(m, *h.pickers, {}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    int finished = 0;
    QObject::connect(hw, &HardwareModel::checkFinished, [&] { ++finished; });

    script.hold = true;
    hw->run(true);
    ASSERT_TRUE(waitFor([&] { return script.running.load(); }));
    // The measurement goes on undisturbed and the quick check is remembered until it ends.
    hw->checkOnOpen();
    EXPECT_EQ(hw->status(), "Waiting for the previous check to finish\u2026");
    // Ends the first check without a cancel. `release` stays true, so the queued check returns at
    // once although `hold` is still set.
    script.release = true;
    ASSERT_TRUE(waitFor([&] { return finished == 2; }));
    EXPECT_EQ(script.calls, 2);
    EXPECT_FALSE(script.lastMeasure) << "the queued check is a quick one";

    // Stop between: the queued check is dropped.
    script.release = false;
    hw->run(true);
    ASSERT_TRUE(waitFor([&] { return script.running.load(); }));
    hw->checkOnOpen();
    // Cancels the running check and forgets the queued one, so just one more end arrives, the
    // third.
    hw->stop();
    ASSERT_TRUE(waitFor([&] { return finished == 3; }));
    EXPECT_TRUE(hw->stopAndWait(20));
    // Pending events are delivered before counting, so a queued check that was not dropped would
    // be noticed.
    QCoreApplication::processEvents();
    EXPECT_EQ(script.calls, 3);
    EXPECT_FALSE(hw->busy());
}

TEST(HardwareModel, NoMeasuringWhileACopyRuns)
{
    HwHarness h;
    ScriptedCheck script;
    AppModel& m = h.make([&](HardwareModel::Setup& s) { s.check = script.function(); });
    hwtest::useRoles(m, *h.pickers, {}, {h.machine.ssd()});
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    // A finished check is needed first; without it measuring would be refused for that reason and
    // not for the copy.
    ASSERT_TRUE(hwtest::check(*hw));
    EXPECT_TRUE(hw->canMeasure());

    auto copy = std::make_shared<FakeWork>();
    int announced = 0;
    QObject::connect(hw, &HardwareModel::stateChanged, [&] { ++announced; });
    m.addWork(copy);
    // The tick is where the model takes note of the added work and tells the hardware model.
    m.tick();
    EXPECT_TRUE(m.copyRunning());
    EXPECT_GT(announced, 0) << "the window re-reads its measuring button";
    EXPECT_FALSE(hw->canMeasure());
    EXPECT_EQ(hw->measureHint(), "No measuring during a copy \u2014 the test writes up to 1 GB to the destinations.");
    hw->run(true);
    EXPECT_FALSE(hw->busy()) << "measuring is refused during a copy";
    // The scripted check was called only by the quick check above, so the refusal came before any
    // call.
    EXPECT_EQ(script.calls, 1);
    // A quick check stays possible.
    ASSERT_TRUE(hwtest::check(*hw));
    EXPECT_EQ(script.calls, 2);

    copy->state = QStringLiteral("done");
    copy->busy = false;
    // The next tick sees that the work is over, and measuring is offered again without a new
    // check.
    m.tick();
    EXPECT_TRUE(hw->canMeasure());
    EXPECT_EQ(hw->measureHint(), "");
}

TEST(HardwareModel, StopAndWaitGivesUpOnAHungCheck)
{
    struct Hang {
        std::atomic<bool> running{false};
        std::atomic<bool> forever{true};
    };
    // Shared and captured by value, because the check outlives the model and still reads the flag
    // after it is gone.
    auto hang = std::make_shared<Hang>();
    HwHarness h;
    AppModel& m = h.make([hang](HardwareModel::Setup& s) {
        // A check that does not look at the stop (a disk call that hangs).
        s.check = [hang](const QStringList&, const QStringList&, bool, int64_t, const tarvo::PortNames&, bool,
                         const tarvo::HwTest::CancelQuery&) {
            hang->running = true;
            while (hang->forever) QThread::msleep(2);
            return tarvo::HwTestResult{};
        };
    });
    HardwareModel* hw = m.hardware();
    ASSERT_TRUE(hwtest::loaded(*hw));
    hw->run(false);
    ASSERT_TRUE(waitFor([&] { return hang->running.load(); }));
    // The check never asks whether it was cancelled, so the wait runs out after 0.2 seconds and
    // returns false.
    EXPECT_FALSE(hw->stopAndWait(0.2));
    // The model goes without joining the hung queue; the hang ends later on its own.
    h.model.reset();
    // Lets the loop end within about 2 ms, so its thread doesn't spin through the rest of the test
    // run.
    hang->forever = false;
}
