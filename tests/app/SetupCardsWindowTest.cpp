// The cards step in the real window over the real view model: a loop-mounted card appears as a
// tile with its facts and history line and goes when unmounted; the tile's texts, tick and name
// field through the item tree; the tile's screenshots; and the README's two window screenshots,
// drawn under Xvfb.

#include "ModelFixtures.h"
#include "MountFixtures.h"
#include "PlainTextCheck.h"
#include "UiHarness.h"
#include "UiImageCompare.h"

#include "model/AppModel.h"
#include "texts/CardTexts.h"
#include "items/Palette.h"
#include "items/Theme.h"
#include "support/TestSupport.h"

#include <QAccessible>

#include "cards/HistoryRecorder.h"
#include "cards/HistoryStore.h"
#include "copy/Scanner.h"

#include <QElapsedTimer>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTimeZone>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

using tarvoapp::AppModel;
using namespace modeltest;

namespace {

// A multiset keeps repeated names, so a count of 1 in the tests below means shown exactly once: a
// text drawn twice fails as surely as a missing one. Names are matched whole, not as parts of
// longer texts.
std::multiset<QString> names(const std::vector<uitest::AccessibleNode>& nodes, QAccessible::Role role)
{
    std::multiset<QString> out;
    for (const auto& n : nodes)
        if (n.role == role) out.insert(n.name);
    return out;
}

// Reads the accessible tree afresh on each call, so it can serve as the condition of a wait.
bool hasText(const uitest::WindowHarness& h, const QString& text)
{
    return names(h.accessibleNodes(), QAccessible::StaticText).count(text) > 0;
}

// Why the window's screenshots cannot be compared here, or empty.
QString fontsMissing()
{
    // Stops at the first family that is missing and names it in the skip reason. With another font
    // the text would have other shapes and widths, and a picture comparison would fail for no
    // fault of the window.
    for (const QString& family : {tarvoapp::Theme::textFontFamily, tarvoapp::Theme::monoFontFamily})
        if (!QFontDatabase::hasFamily(family))
            return family + QStringLiteral(" is not installed (packages fonts-inter, fonts-jetbrains-mono)");
    return {};
}

// Records in the card history that the card with the files of `content` was backed up from
// `source` to `dest` on a fixed day, so that the card's tile has a history line.
void rememberBackup(const QString& supportFolder, const QString& source, const QString& content, const QString& dest,
                    const std::optional<tarvo::CardVolume>& volume = std::nullopt)
{
    // A fixed time in UTC keeps the history entry the same on each machine and in each time zone.
    // The day also appears as text in the entry and in the destination folder, so the three must
    // be changed together.
    const QDateTime finished(QDate(2026, 12, 12), QTime(18, 30), Qt::UTC);
    tarvo::HistoryEntry e(tarvo::HistoryStore::newId(finished), source, "A001", "2026-12-12", finished);
    e.success = e.verified = true;
    // The destination is made on disk, so the entry names a folder that exists and not just a
    // path.
    QDir().mkpath(dest + "/2026-12-12/A001");
    e.destinations = {tarvo::HistoryDestination(dest, dest + "/2026-12-12/A001")};
    // The files are scanned at this moment, so `content` must already be written, or mounted, when
    // the function is called. The entry that comes back, not `e`, is the one to store, together
    // with its file list.
    auto [done, list] = tarvo::HistoryRecorder::withCard(e, volume, tarvo::Scanner::scan(content), std::nullopt);
    const tarvo::HistoryStore store(supportFolder, 5, 5000);
    // The init-captures are needed because C++17 does not let a lambda capture structured bindings
    // by name. A failed ASSERT leaves only this function, so a caller that must stop as well has
    // to check for fatal failures.
    ASSERT_EQ(store.update(done.id, std::nullopt,
                           [done = done, list = list](const auto&) {
                               return std::optional<std::pair<tarvo::HistoryEntry, std::optional<QList<tarvo::SourceFile>>>>(
                                   {done, list});
                           }),
              tarvo::HistoryWrite::written);
}

} // namespace

// The order matters here: the backup is recorded from a first mount, that mount ends, and only
// then do the model and the window start, so the window is seen empty before the card arrives.
// Where the machine does not allow mounts or loop devices the test is skipped, not failed.
TEST(CardsWindow, ALoopMountedCardShowsAsATileWithItsFactsAndHistoryAndGoesWhenUnmounted)
{
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    tarvotest::TempDir tmp;
    const QString base = tmp.file("media") + "/";
    QDir().mkpath(base);
    const QString image = tmp.file("card.img");
    if (const QString why = makeCardImage(tmp, image); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    LoopDevice loop(image);
    if (loop.device.isEmpty()) GTEST_SKIP() << "no loop device can be attached here";

    const QString point = base + "A001";
    AppModel::Services services = realMachine(tmp, base);
    // The model and the recorded backup read the device's data through the same `services.roots`,
    // so this folder must be set and filled before either of them uses it.
    services.roots.udevData = tmp.file("udev");
    ASSERT_TRUE(recordUdev(loop.device, services.roots.udevData));
    {
        // An earlier backup of this very card: its files as the mounted card shows them.
        Mounted earlier({"-o", "ro", loop.device}, point);
        if (!earlier.ok) GTEST_SKIP() << "loop mount refused here: " << earlier.error.toStdString();
        // The mount point is both the source and the content scanned, so the entry holds the files
        // and the volume just as the model will later find them. This has to happen inside the
        // block, while the card is still mounted.
        rememberBackup(services.supportFolder, point, point, tmp.file("Shuttle"), tarvo::CardVolume::of(point, services.roots));
    }
    // Built after the history entry is on disk, so that loading the history at the start finds it.
    AppModel model(services);
    ASSERT_TRUE(waitFor([&] { return model.historyLoaded(); }));
    uitest::WindowHarness h(&model, [&model] { return model.shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(h.load(&error)) << error.toStdString();
    // Without this wait an empty window could just mean that the first volume list has not come
    // back yet, and the two checks below would prove nothing.
    ASSERT_TRUE(waitFor([&] { return model.rescansPending() == 0; }));
    EXPECT_TRUE(h.item(QStringLiteral("emptyCard"))) << "nothing mounted under the base: the empty card";
    EXPECT_EQ(h.item(QStringLiteral("cardTile")), nullptr) << "the system disk is never a card";

    Mounted card({"-o", "ro", loop.device}, point);
    if (!card.ok) GTEST_SKIP() << "loop mount refused here: " << card.error.toStdString();

    // No rescan asked for: the mount table's change brings the tile, then its inspection the facts
    // and the history's match the line.
    QElapsedTimer seen;
    seen.start();
    // The wait ends at the first sign of the tile; its facts may still be missing then, so the
    // inspection is awaited separately below. The limit is 30000 ms because the model has to
    // notice the mount by itself.
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("cardTile")) != nullptr; }, 30000));
    std::printf("tile shown %lld ms after the mount\n", (long long)seen.elapsed());
    // Both conditions are needed: no inspection running is also true before one has begun, and an
    // insight can be present while the point is still being read.
    ASSERT_TRUE(waitFor([&] { return model.insights().contains(point) && !model.isInspecting(point); }));
    h.settle();
    // An ASSERT, because `first()` below must not be called on an empty list.
    ASSERT_EQ(model.volumes().size(), 1) << "only the card is listed, never the system disk";
    const auto facts = model.clipFacts(point);
    ASSERT_TRUE(facts.has_value());
    // The expected line is built without a connection, and the same string is looked for in the
    // window further down, so the tile must show none for this loop device either.
    const QString detail = tarvoapp::CardTexts::detail(model.volumes().first(), facts, std::nullopt);
    EXPECT_TRUE(detail.startsWith(*facts + QStringLiteral(" \u00B7 ext4"))) << detail.toStdString();
    // The line of what the history knows (none for a card it cannot match).
    ASSERT_TRUE(waitFor([&] { return model.historyLine(point).has_value(); }, 5000)) << "the history knows this card";
    h.settle();
    const auto history = model.historyLine(point);
    std::printf("detail: %s\nhistory: %s\n", detail.toUtf8().constData(),
                history ? history->first.toUtf8().constData() : "(none)");
    // The history knows this very card as backed up, so it comes up unticked: a user ticks it for
    // another backup by a click on its tick, and its name row shows.
    if (!model.selectedSources().contains(point)) {
        QQuickItem* tick = h.item(QStringLiteral("cardTick"));
        ASSERT_TRUE(tick);
        // The click lands 8 units in from the tick's left edge at half its height. It is mapped to
        // the scene because mouseClick takes a position in the window, not in the item.
        QTest::mouseClick(h.window(), Qt::LeftButton, {}, tick->mapToScene(QPointF(8, tick->height() / 2)).toPoint());
        ASSERT_TRUE(waitFor([&] { return model.selectedSources().contains(point); }));
        h.settle();
    }

    // A snapshot taken after the window has settled; the checks below read this one list, so it
    // must be fetched again after any further change to the window.
    const auto nodes = h.accessibleNodes();
    // The name A001 occurs in two roles, once as the tile's group and once as its title text,
    // which is why the two are counted apart.
    EXPECT_EQ(names(nodes, QAccessible::Grouping).count(QStringLiteral("A001")), 1u);
    const auto texts = names(nodes, QAccessible::StaticText);
    EXPECT_EQ(texts.count(QStringLiteral("A001")), 1u) << "the title";
    EXPECT_EQ(texts.count(detail), 1u) << detail.toStdString();
    if (history) EXPECT_EQ(texts.count(history->first), 1u) << history->first.toStdString();
    // The history item must exist exactly when the model has a line, so an empty item left in the
    // tile would fail too.
    EXPECT_EQ(h.item(QStringLiteral("cardHistory")) != nullptr, history.has_value());
    EXPECT_EQ(names(nodes, QAccessible::CheckBox).count(QStringLiteral("Offload this card")), 1u)
        << "the tick is named for what it is; its state says a new card is ticked";
    // "Don't offload this card" is the tool tip of a ticked card. Used as the accessible name it
    // would change with each click and tell the state twice.
    EXPECT_EQ(names(nodes, QAccessible::CheckBox).count(QStringLiteral("Don't offload this card")), 0u);
    // Caption and hint are expected as one text, joined by the space at the end of the caption.
    EXPECT_EQ(texts.count(QStringLiteral("Folder name ") + tarvoapp::CardTexts::nameCaptionHint(
                                                                model.namePlaceholder(point).hint)),
              1u);
    EXPECT_EQ(h.item(QStringLiteral("emptyCard")), nullptr);

    // Again no rescan is asked for: the model has to notice the unmount by itself.
    card.unmount();
    ASSERT_TRUE(waitFor([&] { return h.item(QStringLiteral("cardTile")) == nullptr; }, 30000));
    // Waited for apart from the tile's going, so the test does not depend on both changes reaching
    // the window in the same step.
    EXPECT_TRUE(waitFor([&] { return h.item(QStringLiteral("emptyCard")) != nullptr; }));
}

namespace {

// The real model over fake volumes: one card folder with a clip, known to the history, and two
// destination folders on RAM disks of fixed size (so that their free space is the same on every
// machine). Mount failures leave `refusal` set.
class CardsWindowFixture {
public:
    // Declared first and so destroyed last: the support folder, the card's files and the mount
    // points of the disks all lie inside it.
    tarvotest::TempDir tmp;
    std::shared_ptr<MemoryStorage> storage = std::make_shared<MemoryStorage>();
    std::shared_ptr<ScriptedPickers> pickers = std::make_shared<ScriptedPickers>();
    std::shared_ptr<FakeVolumes> volumes = std::make_shared<FakeVolumes>();
    // The model's services hold a plain pointer to this catalogue, so it must stay declared before
    // `model` in order to outlive it.
    tarvo::LutCatalog luts;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<uitest::WindowHarness> h;
    // Held by pointer, so a Mounted keeps its place when the vector grows.
    std::vector<std::unique_ptr<Mounted>> disks;
    QString card;
    // When this is set, `build` has returned early and `model` and `h` are still null, so a test
    // that asks for destinations must check it before touching either.
    QString refusal;

    // Runs in a fixed order: files, disks, history entry, model, window, destinations, and last
    // the card, whose arrival is then awaited step by step. It returns void because the ASSERT
    // macros need that, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop when it fails.
    void build(bool withDestinations)
    {
        card = tmp.file("media/A001");
        // The two clips come to 250000 + 180000 = 430000 bytes, the same number taken off the
        // volume's free space further down. A change of either size must be made there as well.
        tarvotest::writeFile(card + "/DCIM/100CANON/A001C001.MOV", QByteArray(250000, 'c'));
        tarvotest::writeFile(card + "/DCIM/100CANON/A001C002.MOV", QByteArray(180000, 'd'));
        if (withDestinations) {
            for (const char* name : {"Shuttle A", "Shuttle B"}) {
                // A tmpfs takes memory for what is written to it and not for its stated size, so
                // 4000g can be asked for on a small machine.
                disks.push_back(std::make_unique<Mounted>(QStringList {"-t", "tmpfs", "-o", "size=4000g", "tmpfs"},
                                                          tmp.file(QStringLiteral("disks/%1").arg(name))));
                // A refusal is noted and not failed, as it says something about the machine and
                // not about the window; the test turns it into a skip.
                if (!disks.back()->ok) {
                    refusal = QStringLiteral("mounting refused here: ") + disks.back()->error;
                    return;
                }
            }
        }
        // The earlier backup went to the first disk, so that the line names a disk of the window.
        rememberBackup(tmp.file("support"), card, card, withDestinations ? disks.front()->point : tmp.file("Shuttle"));
        AppModel::Services s;
        s.roots.mountBases = {tmp.file("media") + "/"};
        s.supportFolder = tmp.file("support");
        s.settingsStorage = storage;
        s.pickers = pickers;
        // The lambda keeps its own shared pointer, so the model's scans and the fixture's later
        // `volumes->set` work on the same object, which lives as long as either needs it.
        auto v = volumes;
        s.listVolumes = [v](const QStringList& roots) { return v->scan(roots); };
        s.connectionOf = [](const QString&) { return std::optional<QString>(QStringLiteral("USB 3")); };
        // This and the connection above are fixed answers that ignore their arguments, so the
        // tile's texts do not depend on the machine or on its installed tools.
        s.cameraLabel = [](const tarvo::CardInsight&, const tarvo::ExternalTools&) {
            return std::optional<QString>(QStringLiteral("Canon C70"));
        };
        s.resolveTools = [](const tarvo::ExternalTools& t) { return t; };
        s.luts = &luts;
        // With neither the mount watch nor the timers running, the volume list changes when the
        // test calls `refreshVolumes` and not in the middle of a check or a screenshot.
        s.watchMounts = false;
        s.timers = false;
        model = std::make_unique<AppModel>(s, false);
        ASSERT_TRUE(waitFor([&] { return model->historyLoaded(); }));
        // The day after the recorded backup. A fixed date keeps today's date out of the
        // screenshots, which would otherwise differ from one day to the next.
        model->setCustomDate(QDateTime(QDate(2026, 12, 13), QTime(9, 0)));
        model->setUseCustomDate(true);
        AppModel* m = model.get();
        h = std::make_unique<uitest::WindowHarness>(m, [m] { return m->shouldTerminate() == AppModel::TerminateReply::now; });
        QString error;
        ASSERT_TRUE(h->load(&error)) << error.toStdString();
        if (withDestinations) {
            // Each `addDestination` takes its answer from the scripted picker, so the folder has
            // to be queued before the call.
            for (const auto& d : disks) {
                pickers->folders.push_back(d->point);
                model->addDestination();
            }
        }
        // Used space is total minus free, here 430000 bytes, which agrees with the two clips on
        // the card.
        volumes->set({volume(card, QStringLiteral("A001"), true, 64000000000, 64000000000 - 430000)});
        // The refresh is handed to the wait and not called before it, so a signal that comes at
        // once is not missed.
        ASSERT_TRUE(waitForSignal(*model, &AppModel::volumesApplied, [&] { model->refreshVolumes(); }));
        ASSERT_TRUE(waitFor([&] { return model->insights().contains(card) && !model->isInspecting(card); }));
        ASSERT_TRUE(waitFor([&] { return model->historyLine(card).has_value(); }));
        h->settle();
        // The history knows the card as backed up, so it comes up unticked; these windows show it
        // ticked for another backup, as a user ticks it: by a click on its tick.
        if (!model->selectedSources().contains(card)) {
            // A click flips the tick, so it is made only for a card that is not selected; on a
            // ticked card it would do the opposite.
            QQuickItem* tick = h->item(QStringLiteral("cardTick"));
            ASSERT_TRUE(tick);
            QTest::mouseClick(h->window(), Qt::LeftButton, {}, tick->mapToScene(QPointF(8, tick->height() / 2)).toPoint());
            ASSERT_TRUE(waitFor([&] { return model->selectedSources().contains(card); }));
            h->settle();
        }
    }
    // The window goes first. Members are destroyed in reverse order of declaration, so without
    // this line the disks would be unmounted while the window still shows them.
    ~CardsWindowFixture() { h.reset(); }
};

} // namespace

// Each change goes through a real click or key press and is then checked twice, in the model and
// in the window's items.
TEST(CardsWindow, TileTextsTickAndNameFieldThroughTheItemTree)
{
    CardsWindowFixture f;
    ASSERT_NO_FATAL_FAILURE(f.build(false));
    auto& h = *f.h;
    auto& model = *f.model;
    auto nodes = h.accessibleNodes();
    auto texts = names(nodes, QAccessible::StaticText);
    EXPECT_EQ(texts.count(QStringLiteral("Canon C70")), 1u) << "the camera label";
    // Here the connection is known, so it ends the line: clip facts, format, "USB 3".
    EXPECT_EQ(texts.count(*model.clipFacts(f.card) + QStringLiteral(" \u00B7 exFAT \u00B7 USB 3")), 1u);
    EXPECT_EQ(texts.count(model.historyLine(f.card)->first), 1u);
    EXPECT_TRUE(h.item(QStringLiteral("nameRow")));

    // A click on the info column flips the tick, as the check box does; the lower section goes.
    QQuickItem* info = h.item(QStringLiteral("cardInfo"));
    ASSERT_TRUE(info);
    // Near the top right corner of the info column, 4 units in from each edge, so it is the column
    // that takes the click and not the tick.
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, info->mapToScene(QPointF(info->width() - 4, 4)).toPoint());
    h.settle();
    EXPECT_FALSE(model.selectedSources().contains(f.card));
    EXPECT_EQ(h.item(QStringLiteral("nameRow")), nullptr);
    // The earlier snapshot still describes the ticked tile, so the tree is read again.
    nodes = h.accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::CheckBox).count(QStringLiteral("Offload this card")), 1u);
    QQuickItem* tick = h.item(QStringLiteral("cardTick"));
    ASSERT_TRUE(tick);
    // A screen reader hears the same name either way, and the state apart from it.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(tick);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Offload this card"));
    EXPECT_TRUE(reader->state().checkable);
    EXPECT_FALSE(reader->state().checked);
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, tick->mapToScene(QPointF(8, tick->height() / 2)).toPoint());
    h.settle();
    EXPECT_TRUE(model.selectedSources().contains(f.card));
    // Asked for again after the click, so the check does not rest on an interface fetched before
    // the window changed.
    reader = QAccessible::queryAccessibleInterface(tick);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->text(QAccessible::Name), QStringLiteral("Offload this card"));
    EXPECT_TRUE(reader->state().checked);

    // Every edit of the name is kept, the emptied name included.
    QQuickItem* field = h.item(QStringLiteral("cardName"));
    ASSERT_TRUE(field);
    // Key presses are sent to the window, which passes them to the item with the focus; without
    // this line they would not reach the field.
    field->forceActiveFocus();
    QTest::keyClick(h.window(), 'B');
    QTest::keyClick(h.window(), '7');
    EXPECT_EQ(model.cardNames().value(f.card), QStringLiteral("B7"));
    QTest::keyClick(h.window(), Qt::Key_Backspace);
    QTest::keyClick(h.window(), Qt::Key_Backspace);
    // `value` returns an empty string for a missing key too, so `contains` is what tells a name
    // that was emptied from one never edited.
    EXPECT_TRUE(model.cardNames().contains(f.card));
    EXPECT_EQ(model.cardNames().value(f.card), QString());
}

// The card-name field selects in the palette's accent colour, as the window's own controls
// highlight, not in the style's default blue.
TEST(CardsWindow, TheNameFieldSelectsInTheAccentColour)
{
    CardsWindowFixture f;
    ASSERT_NO_FATAL_FAILURE(f.build(false));
    auto& h = *f.h;
    for (const bool dark : {true, false}) {
        // Names the appearance in each failure message, since both rounds run the same lines.
        SCOPED_TRACE(dark ? "dark" : "light");
        f.model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        h.settle();
        QQuickItem* field = h.item(QStringLiteral("cardName"));
        ASSERT_TRUE(field);
        QTest::mouseClick(h.window(), Qt::LeftButton, {}, field->mapToScene(QPointF(20, field->height() / 2)).toPoint());
        // Typed text is needed because an empty field has nothing to select, and four wide letters
        // give the selection enough area for the pixel count below.
        for (const char c : {'W', 'W', 'W', 'W'}) QTest::keyClick(h.window(), c);
        QTest::keyClick(h.window(), Qt::Key_A, Qt::ControlModifier);
        h.settle();
        // The expected colour comes from the palette of the scheme just set, so a field that keeps
        // the other scheme's accent after the switch fails in the second round.
        const QColor accent = tarvoapp::Palette::of(dark ? tarvoapp::Palette::Scheme::dark : tarvoapp::Palette::Scheme::light)
                                  .accentBar();
        EXPECT_EQ(field->property("selectionColor").value<QColor>(), accent);
        const QRectF r = field->mapRectToScene(QRectF(0, 0, field->width(), field->height()));
        // The property shows which colour the field was given; counting pixels near it inside the
        // field's rectangle shows that it is really drawn.
        EXPECT_GT(uitest::pixelsNear(h.grab(), r, accent, 8), 50) << "the selected text lies on the accent colour";
    }
}

TEST(CardsWindow, TileMatchesTheReferencesInDarkAndLight)
{
    if (const QString why = fontsMissing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    CardsWindowFixture f;
    ASSERT_NO_FATAL_FAILURE(f.build(false));
    // Both rounds use the same window, so the second also shows that a change of appearance while
    // it is open repaints the tile.
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        f.model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        f.h->settle();
        QQuickItem* tile = f.h->item(QStringLiteral("cardTile"));
        ASSERT_TRUE(tile);
        const QRectF r = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()));
        // The grab covers the whole window. `toAlignedRect` rounds outwards to whole pixels, so a
        // tile from 10.4 to 20.2 is cut from 10 to 21 and loses no edge.
        const QImage shot = f.h->grab().copy(r.toAlignedRect());
        // An empty answer means the picture matches; otherwise the text says what differs.
        const QString problem =
            uitest::checkAgainstReference(shot, dark ? QStringLiteral("card-tile-dark") : QStringLiteral("card-tile-light"));
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// The README's screenshots on a real X server: the parent starts this program again under
// xvfb-run with only the X11 part selected.
TEST(CardsWindowX11, ReadmeScreenshotsUnderXvfb)
{
    // The variable marks the child process, and the pattern must go on matching the suite name of
    // the test below. The limit of 300000 ms is five minutes.
    const uitest::X11Child child = uitest::runX11Child("KESTRIX_UI_X11_CHILD", QStringLiteral("CardsWindowOnX11.*"), 300000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    const QString& out = child.out;
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << out.toStdString();
    // Looked at before the exit code, because a run whose tests were skipped ends with 0 as well
    // and would pass here without a picture having been compared.
    if (out.contains(QStringLiteral("[  SKIPPED ]"))) GTEST_SKIP() << out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << out.toStdString();
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ]"))) << out.toStdString();
}

TEST(CardsWindowOnX11, WindowWithACardAndTwoDestinations)
{
    // An ordinary run of the program selects this test too, so without the variable it steps aside
    // and leaves the work to the child started above.
    if (!qEnvironmentVariableIsSet("KESTRIX_UI_X11_CHILD")) GTEST_SKIP() << "runs inside the Xvfb child only";
    if (const QString why = fontsMissing(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    if (const QString why = mountRefusal(); !why.isEmpty()) GTEST_SKIP() << why.toStdString();
    // Makes sure that the window is drawn through X11 and not by another platform plugin, whose
    // pictures could differ.
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    CardsWindowFixture f;
    ASSERT_NO_FATAL_FAILURE(f.build(true));
    // Must come before the first use of `f.model`: a refused mount is no fatal failure, so the
    // check above lets it through with the model still null.
    if (!f.refusal.isEmpty()) GTEST_SKIP() << f.refusal.toStdString();
    ASSERT_EQ(f.model->settings().destRoots.size(), 2);
    // The model holds both destinations already; this waits until the window shows their names as
    // well, so no screenshot is taken too early.
    ASSERT_TRUE(waitFor([&] { return hasText(*f.h, QStringLiteral("Shuttle A")) && hasText(*f.h, QStringLiteral("Shuttle B")); }));
    for (const bool dark : {true, false}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        f.model->setAppearance(dark ? QStringLiteral("dark") : QStringLiteral("light"));
        f.h->settle();
        // The reference pictures are the ones in the docs folder, found relative to the test
        // sources, so a wanted change to the window means renewing those files too.
        const QString path = QStringLiteral(KESTRIX_TEST_SOURCE_DIR "/../docs/window-%1.png").arg(dark ? "dark" : "light");
        const QString problem = uitest::checkAgainstImage(f.h->grab(), path);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// A folder or volume name is whatever the camera or the person typed, tags included: it shows as
// typed, never bold, never as a picture loaded from the disk.
TEST(CardsWindow, NamesWithTagsShowAsTheyAre)
{
    CardsWindowFixture f;
    ASSERT_NO_FATAL_FAILURE(f.build(false));
    auto& h = *f.h;
    auto& model = *f.model;
    // Read as markup, this would lose its tags and show "&amp;" as a plain "&", so the exact text
    // can be found only if it is shown untouched.
    const QString name = QStringLiteral("<b>bold &amp; big<i>");
    const QString folder = f.tmp.file(QStringLiteral("footage/") + name);
    tarvotest::writeFile(folder + "/CLIPS/<b>C001</b>.MOV", QByteArray(2000, 'b'));
    // The picture named in the tag is not created, so an attempt to load it would leave a "Cannot
    // open" warning, which the last check looks for.
    const QString label = QStringLiteral("<img src=\"file://") + f.tmp.file("x.png") + QStringLiteral("\">SD");
    tarvo::VolumeItem volume;
    volume.path = f.tmp.file("media/SD");
    volume.name = label;
    volume.total = 1000000;
    volume.free = 1000;
    volume.format = QStringLiteral("exfat");
    volume.looksLikeCard = true;
    QDir().mkpath(volume.path);
    // Replaces the fixture's list, so the card A001 is no longer among the volumes from here on.
    f.volumes->set({volume});
    ASSERT_TRUE(waitForSignal(model, &AppModel::volumesApplied, [&] { model.refreshVolumes(); }));
    f.pickers->folders.push_back(folder);
    model.addManualSource();
    ASSERT_TRUE(waitFor([&] { return model.insights().contains(folder) && !model.isInspecting(folder); }));
    ASSERT_TRUE(waitFor([&] { return model.rescansPending() == 0; }));
    h.settle();
    // The folder's name, its whole path and the volume's label are three separate texts in the
    // window, and each has to be found exactly as given.
    for (const QString& shown : {name, folder, label}) {
        SCOPED_TRACE(shown.toStdString());
        QQuickItem* text = uitest::textItem(h.window()->contentItem(), shown);
        ASSERT_TRUE(text) << shown.toStdString();
        // 0 is Qt's PlainText. The automatic format would guess from the content, and these names
        // are made to look like markup.
        EXPECT_EQ(text->property("textFormat").toInt(), 0) << shown.toStdString();
    }
    // Joined into one string and compared with "", so a failure prints the offending texts and not
    // just their number.
    EXPECT_EQ(uitest::markupTexts(h.window()->contentItem()).join(u'\n').toStdString(), "");
    EXPECT_FALSE(h.warnings().join(u'\n').contains(QStringLiteral("Cannot open"))) << "no picture is ever loaded";
}

TEST(CardsWindow, AFolderTileShowsItsPathClipFactsAndRemoveButton)
{
    CardsWindowFixture f;
    ASSERT_NO_FATAL_FAILURE(f.build(false));
    auto& h = *f.h;
    auto& model = *f.model;
    const QString folder = f.tmp.file("footage/B002");
    tarvotest::writeFile(folder + "/CLIPS/B002C001.MOV", QByteArray(2000, 'b'));
    // The scripted picker hands this folder to `addManualSource`, so it is queued first.
    f.pickers->folders.push_back(folder);
    model.addManualSource();
    ASSERT_TRUE(waitFor([&] { return model.insights().contains(folder) && !model.isInspecting(folder); }));
    h.settle();
    const auto nodes = h.accessibleNodes();
    EXPECT_EQ(names(nodes, QAccessible::Grouping).count(QStringLiteral("B002")), 1u);
    const auto texts = names(nodes, QAccessible::StaticText);
    EXPECT_EQ(texts.count(folder), 1u) << "a folder's detail is its whole path";
    // A volume's detail line includes its clip facts; a folder's holds the path alone, so the
    // facts are looked for as a text of their own.
    EXPECT_EQ(texts.count(*model.clipFacts(folder)), 1u) << "a folder's clip facts on their own line";
    // The card's tile is still in the window here, so a count of 1 also shows that it has no such
    // button.
    EXPECT_EQ(names(nodes, QAccessible::Button).count(QStringLiteral("Remove this folder")), 1u)
        << "only the folder tile has a remove button";
    QQuickItem* remove = h.item(QStringLiteral("removeFolder"));
    ASSERT_TRUE(remove);
    QTest::mouseClick(h.window(), Qt::LeftButton, {}, remove->mapToScene(QPointF(remove->width() / 2, remove->height() / 2)).toPoint());
    h.settle();
    // The model must have dropped the folder and the window its tile; the tree is fetched anew in
    // the next line because `nodes` dates from before the click.
    EXPECT_FALSE(model.manualSources().contains(folder));
    EXPECT_EQ(names(h.accessibleNodes(), QAccessible::Grouping).count(QStringLiteral("B002")), 0u);
}
