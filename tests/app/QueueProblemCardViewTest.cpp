// The problem card drawn from its record in a window: the colour set and symbol of each kind,
// the failed files per disk with the line counting the others, the defects and their
// confirmation, the summary line and the button row; screenshots in dark and light; and the
// refused backup of the real model drawn on its failed card.

#include "VerifyCardHarness.h"

#include "texts/JobCardState.h"
#include "items/Palette.h"
#include "texts/QueueCardText.h"
#include "UiImageCompare.h"
#include "UiHarness.h"

#include "foundation/Messages.h"
#include "foundation/VerifyMessages.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace tarvoapp;
using cardtest::Scene;
using Kind = JobCardState::Kind;
using Phase = tarvo::JobStatus::Phase;

namespace {

// The eight card actions, recorded.
class FakeActions : public QObject {
    Q_OBJECT
public:
    QStringList calls;
    Q_INVOKABLE void cancel() { calls << "cancel"; }
    Q_INVOKABLE void pause() { calls << "pause"; }
    Q_INVOKABLE void resume() { calls << "resume"; }
    Q_INVOKABLE void eject() { calls << "eject"; }
    Q_INVOKABLE void report() { calls << "report"; }
    Q_INVOKABLE void reveal() { calls << "reveal"; }
    Q_INVOKABLE void proxies() { calls << "proxies"; }
    Q_INVOKABLE void confirmContent() { calls << "confirmContent"; }
};

tarvo::TarvoReport::FileEntry fileEntry(const QString& path, QStringList states, QList<std::optional<QString>> errors = {})
{
    tarvo::TarvoReport::FileEntry f;
    f.path = path;
    f.destinations = std::move(states);
    f.errors = std::move(errors);
    return f;
}

// A finished backup of card A001 onto disks A and B, verified: `failed` of its files failed on A
// with a hash mismatch and were verified on B.
JobView finishedView(int failed, int files = 24)
{
    tarvo::TarvoReport r;
    r.verified = true;
    r.totalFiles = files;
    r.totalBytes = 96000000000;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    r.started = t0;
    r.copyFinished = t0.addSecs(240);
    r.finished = t0.addSecs(480);
    for (const char* d : {"/media/A", "/media/B"}) r.destinations << tarvo::TarvoReport::Destination(d, d, "ext4", files, 0);
    for (int i = 0; i < files; ++i) {
        const QString path = "DCIM/100CANON/C" + QString::number(i + 1).rightJustified(4, '0') + ".MP4";
        if (i < failed) r.files << fileEntry(path, {"failed", "verified"}, {QString("HASH MISMATCH"), std::nullopt});
        else r.files << fileEntry(path, {"verified", "verified"});
    }
    JobView v;
    v.status.phase = Phase::done;
    v.status.safeToEject = true;
    v.report = r;
    v.plan = PlanFacts {"A001", "2026-12-13", files, r.totalBytes, {"/media/A/2026-12-13/A001", "/media/B/2026-12-13/A001"}};
    v.sourceName = "A001";
    v.destNames = {"A", "B"};
    v.startedAt = t0;
    v.finishedAt = t0.addSecs(480);
    return v;
}

QVariantMap problemRecord(int failed) { return JobCardState::make(finishedView(failed)).toMap(); }

QVariantMap defectRecord()
{
    JobView v = finishedView(0);
    v.status.safeToFormat = true;
    v.status.contentWarnings = 1;
    v.status.warning = tarvo::VIPMsg::contentWarnings(1);
    tarvo::ClipEntry clip;
    clip.clip.name = "A001C003";
    tarvo::ClipContent content;
    content.state = tarvo::ClipContent::warn;
    content.kind = "decode";
    content.timecode = "01:02:03:04";
    clip.content = content;
    v.report->clips << clip;
    return JobCardState::make(v).toMap();
}

// The card of `record` at a width, as the queue lays it out.
QByteArray cardAt(int width)
{
    return R"(
    ProblemCard {
        objectName: "card"
        x: 20; y: 20
        width: )" + QByteArray::number(width) + R"(
        state: record
        actions: fakeActions
    })";
}

const QByteArray cardQml = cardAt(640);

QVariantMap objects(const QVariantMap& record, FakeActions& actions)
{
    return {{"record", record}, {"fakeActions", QVariant::fromValue<QObject*>(&actions)}};
}

QColor colour(QQuickItem* item, const char* property = "color") { return item->property(property).value<QColor>(); }

} // namespace

TEST(ProblemCardView, AFailedCardIsRedWithoutChipsEvenWhenTheRecordHasThem)
{
    JobView v;
    v.sourceName = "A001";
    v.destNames = {"disk1"};
    v.status.phase = Phase::failed;
    v.status.error = tarvo::Msg::destinationNotWritable("/media/disk1");
    QVariantMap rec = JobCardState::make(v).toMap();
    ASSERT_EQ(rec["kind"].toString(), "failed");
    rec["ejectChip"] = QVariantMap {{"text", "Safe to eject"}, {"tone", 0}};
    rec["formatChip"] = QVariantMap {{"text", "Don't format"}, {"tone", 1}};
    rec["path"] = QString::fromUtf8("\u2026/2026-12-13/A001/");
    FakeActions actions;
    Scene s(cardQml, objects(rec, actions));
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const Palette& p = Palette::dark();
    QQuickItem* card = s.item("card");
    EXPECT_EQ(colour(card), p.dangerBg());
    EXPECT_EQ(card->property("border").value<QObject*>()->property("color").value<QColor>(), p.dangerCardBorder());
    QQuickItem* icon = s.item("problemIcon");
    EXPECT_EQ(icon->property("symbol").toString(), "xmark.octagon");
    EXPECT_EQ(colour(icon, "bg"), p.danger());
    EXPECT_EQ(colour(icon, "fg"), p.onWarn());
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains(QString::fromUtf8("A001 \u2014 offload failed")));
    EXPECT_TRUE(names.contains(tarvo::Msg::destinationNotWritable("/media/disk1")));
    EXPECT_EQ(colour(s.item("problemText")), p.dangerText());
    EXPECT_FALSE(s.item("problemChips"));
    EXPECT_FALSE(names.contains("Safe to eject"));
    // No report and no proxies: no button row, and so no card path either.
    EXPECT_FALSE(s.item("problemButtons"));
    EXPECT_FALSE(names.contains(QString::fromUtf8("\u2026/2026-12-13/A001/")));
    EXPECT_FALSE(s.item("failedList"));
    EXPECT_FALSE(s.item("defectList"));
    EXPECT_FALSE(s.item("problemSummary"));
}

TEST(ProblemCardView, ACancelledCardIsNeutralShowsChipsAndNoSummary)
{
    JobView v = finishedView(0);
    v.status.phase = Phase::cancelled;
    v.status.safeToFormat = false;
    QVariantMap rec = JobCardState::make(v).toMap();
    ASSERT_EQ(rec["kind"].toString(), "cancelled");
    // A summary in the record of a cancelled job still shows no summary line.
    rec["summary"] = QVariantList {QVariantMap {{"label", "Copy"}, {"value", "400 MB/s"}}};
    FakeActions actions;
    Scene s(cardQml, objects(rec, actions));
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const Palette& p = Palette::dark();
    EXPECT_EQ(colour(s.item("card")), p.bgHeader());
    EXPECT_EQ(s.item("problemIcon")->property("symbol").toString(), "stop.circle");
    EXPECT_EQ(colour(s.item("problemIcon"), "bg"), p.chip());
    EXPECT_EQ(colour(s.item("problemIcon"), "fg"), p.text2());
    EXPECT_TRUE(s.accessibleNames().contains(
        QString::fromUtf8("The copy is done but not verified \u2014 the card is safe to eject; don't format it.")));
    EXPECT_TRUE(s.item("problemChips"));
    EXPECT_FALSE(s.item("problemSummary"));
}

TEST(ProblemCardView, FailedFilesArePerDiskWithAMoreLineSummaryAndButtons)
{
    const QVariantMap rec = problemRecord(7);
    ASSERT_EQ(rec["kind"].toString(), "problem");
    FakeActions actions;
    Scene s(cardQml, objects(rec, actions), {680, 520});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains(QString::fromUtf8("7 files on A don't match the card. B is fine.")));
    const QList<QQuickItem*> paths = s.items("failedPath");
    ASSERT_EQ(paths.size(), 5);
    EXPECT_EQ(paths[0]->property("text").toString(), "DCIM/100CANON/C0001.MP4");
    const QList<QQuickItem*> disks = s.items("failedDisk");
    ASSERT_EQ(disks.size(), 10);
    const Palette& p = Palette::dark();
    EXPECT_EQ(disks[0]->property("text").toString(), QString::fromUtf8("A \u2014 hash"));
    EXPECT_EQ(colour(disks[0], "tone"), p.dangerText2());
    EXPECT_EQ(disks[1]->property("text").toString(), QString::fromUtf8("B \u2713"));
    EXPECT_EQ(colour(disks[1], "tone"), p.successText2());
    // Short disk texts still take 110, so the columns line up under each other.
    EXPECT_GE(disks[1]->width(), 110);
    EXPECT_EQ(disks[1]->x(), disks[3]->x());
    EXPECT_TRUE(names.contains(QString::fromUtf8("\u2026 and 2 more files in the report")));
    ASSERT_TRUE(s.item("problemSummary"));
    EXPECT_EQ(s.item("problemSummary")->property("text").toString(), rec["summary"].toList().isEmpty()
                  ? QString() : QueueCardText::summaryLine(rec["summary"].toList()));
    EXPECT_TRUE(s.item("problemSummary")->property("text").toString().startsWith(QString::fromUtf8("Copy 400 MB/s \u00b7 Verify ")))
        << s.item("problemSummary")->property("text").toString().toStdString();
    EXPECT_TRUE(s.item("problemButtons"));
    EXPECT_TRUE(s.item("problemChips"));
}

TEST(ProblemCardView, ALongFailedPathIsCutInTheMiddleOnOneLine)
{
    QVariantMap rec = problemRecord(1);
    QVariantList failed = rec["failed"].toList();
    QVariantMap row = failed[0].toMap();
    const QString longPath = "DCIM/" + QString("VERY_LONG_FOLDER_NAME_").repeated(8) + "C0001.MP4";
    row["path"] = longPath;
    failed[0] = row;
    rec["failed"] = failed;
    FakeActions actions;
    Scene s(cardQml, objects(rec, actions));
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* path = s.item("failedPath");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->property("elide").toInt(), int(Qt::ElideMiddle));
    EXPECT_TRUE(path->property("truncated").toBool());
    EXPECT_EQ(path->property("lineCount").toInt(), 1);
    EXPECT_EQ(path->property("text").toString(), longPath) << "the whole path stays the text a screen reader reads";
    QQuickItem* disk = s.items("failedDisk").value(0);
    ASSERT_TRUE(disk);
    EXPECT_LE(path->x() + path->width(), disk->x())
        << "the path leaves the disk columns their room";
}

namespace {

// A failed card of two disks of long names, its failed file's path long too, the second disk
// refused for letter case: the rows as the card draws them.
QVariantMap longNamesRecord()
{
    JobView v = finishedView(0, 4);
    const QString path = "PRIVATE/M4ROOT/CLIP/" + QString("LONG_FOLDER_").repeated(3) + "C0001.MP4";
    v.report->files[0] = fileEntry(path, {"failed", "failed"},
                                   {QString("HASH MISMATCH"), tarvo::Msg::namesDifferOnlyByCase("DCIM/a.MP4", "DCIM/A.MP4")});
    v.destNames = {"FLOWDST1", "FLOWDST2"};
    return JobCardState::make(v).toMap();
}

QRectF sceneRect(QQuickItem* item) { return item->mapRectToScene(QRectF(0, 0, item->width(), item->height())); }

// The card's failed rows at `cardWidth`: every disk name read whole (none cut) where the row has
// room for the path's share and every disk beside it (`whole`); else the disks go below the path,
// and a name too long even for its own line is cut keeping its end; each disk inside the card, and
// none over the path.
void expectDiskNamesWhole(int cardWidth, bool whole)
{
    SCOPED_TRACE(cardWidth);
    FakeActions actions;
    const QByteArray qml = cardAt(cardWidth);
    Scene s(qml, objects(longNamesRecord(), actions), {cardWidth + 40, 700});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* card = s.item("card");
    QQuickItem* path = s.item("failedPath");
    ASSERT_TRUE(card && path);
    const QList<QQuickItem*> names = s.items("failedDiskName");
    const QList<QQuickItem*> disks = s.items("failedDisk");
    ASSERT_EQ(names.size(), 2);
    ASSERT_EQ(disks.size(), 2);
    const QRectF cardRect = sceneRect(card);
    const QRectF pathRect = sceneRect(path);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(names[i]->property("text").toString(), i == 0 ? "FLOWDST1" : "FLOWDST2");
        if (whole) {
            EXPECT_FALSE(names[i]->property("truncated").toBool()) << "disk name cut at " << cardWidth;
        } else if (names[i]->property("truncated").toBool()) {
            EXPECT_EQ(names[i]->property("elide").toInt(), int(Qt::ElideLeft)) << "a cut name keeps its end";
        }
        const QRectF r = sceneRect(disks[i]);
        EXPECT_LE(r.right(), cardRect.right() + 0.5);
        EXPECT_FALSE(r.intersects(pathRect)) << "a disk lies over the path";
        EXPECT_GE(pathRect.width(), 40) << "the failed file's path is squeezed out of its row";
    }
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        s.window->grabWindow().save(QString::fromLocal8Bit(dir) + "/problem-card-long-disk-names-" +
                                    QString::number(cardWidth) + ".png");
}

// Where a text is painted: its box, or beyond it where the text runs past it uncut.
QRectF paintedRect(QQuickItem* text)
{
    const qreal w = std::max(text->width(), text->property("contentWidth").toReal());
    const qreal h = std::max(text->height(), text->property("contentHeight").toReal());
    return text->mapRectToScene(QRectF(0, 0, w, h));
}

// Two failed files, each failed on both disks of long names in words longer than a hash's: the
// rows as the card draws them.
QVariantMap longStatesRecord()
{
    JobView v = finishedView(0, 4);
    const QString caseClash = tarvo::Msg::namesDifferOnlyByCase("DCIM/a.MP4", "DCIM/A.MP4");
    v.report->files[0] = fileEntry("DCIM/100CANON/C0001.MP4", {"failed", "failed"}, {caseClash, caseClash});
    v.report->files[1] = fileEntry("DCIM/100CANON/C0002.MP4", {"failed", "pending"}, {caseClash, std::nullopt});
    v.destNames = {"FLOWDST1", "FLOWDST2"};
    return JobCardState::make(v).toMap();
}

// Every line of the failed list at `cardWidth` is painted inside the list's box, whole or cut
// (never running past the box's edge or bottom), and no two of them lie over each other.
void expectFailedListHoldsItsLines(const QVariantMap& record, int cardWidth, const char* what)
{
    SCOPED_TRACE(std::string(what) + " at " + std::to_string(cardWidth));
    FakeActions actions;
    Scene s(cardAt(cardWidth), objects(record, actions), {cardWidth + 40, 700});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QQuickItem* list = s.item("failedList");
    ASSERT_TRUE(list);
    const QRectF box = sceneRect(list);
    QList<std::pair<QString, QRectF>> lines;
    for (const char* name : {"failedPath", "failedDiskName", "failedDiskState", "moreFailed"})
        for (QQuickItem* text : uitest::shownItems(list, QString::fromLatin1(name)))
            if (!text->property("text").toString().isEmpty())
                lines.append({QString::fromLatin1(name) + " \"" + text->property("text").toString() + "\"", paintedRect(text)});
    ASSERT_GE(lines.size(), 5) << "the rows are not drawn";
    for (const auto& [name, r] : lines) {
        EXPECT_GE(r.left(), box.left() - 0.5) << name.toStdString();
        EXPECT_LE(r.right(), box.right() + 0.5) << name.toStdString() << " runs past the list's edge by " << r.right() - box.right();
        EXPECT_GE(r.top(), box.top() - 0.5) << name.toStdString();
        EXPECT_LE(r.bottom(), box.bottom() + 0.5) << name.toStdString() << " runs past the list's bottom by " << r.bottom() - box.bottom();
    }
    for (int i = 0; i < lines.size(); ++i)
        for (int j = i + 1; j < lines.size(); ++j)
            EXPECT_FALSE(lines[i].second.adjusted(0.5, 0.5, -0.5, -0.5).intersects(lines[j].second.adjusted(0.5, 0.5, -0.5, -0.5)))
                << lines[i].first.toStdString() << " lies over " << lines[j].first.toStdString();
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
        s.window->grabWindow().save(QString::fromLocal8Bit(dir) + "/problem-card-failed-list-" + QString::fromLatin1(what) +
                                    "-" + QString::number(cardWidth) + ".png");
}

} // namespace

// Disk names in the failed rows are read whole beside the path, which gives way first (cut in its
// middle) down to a share it keeps; only a card too narrow for that share and the disks cuts a name.
TEST(ProblemCardView, DiskNamesInTheFailedRowsAreReadWhole)
{
    // A card of a window 1600 px wide holds the path's share and both disks whole.
    expectDiskNamesWhole(1100, true);
    expectDiskNamesWhole(420, false);
}

// The failed list holds all its lines at the widest and the narrowest card: disks of long names
// and long states are drawn inside its box, wherever the row has to put them.
TEST(ProblemCardView, TheFailedListHoldsItsLinesAtEveryCardWidth)
{
    for (const int width : {1100, 420}) {
        expectFailedListHoldsItsLines(longNamesRecord(), width, "long-names");
        expectFailedListHoldsItsLines(longStatesRecord(), width, "long-states");
    }
}

// The card folder's path beside the buttons of a finished card while they leave it room, on a
// line of its own below them when they do not, whole in both; cut, keeping its end, only when
// even its own line is too short.
TEST(ProblemCardView, TheCardPathIsReadWholeBesideOrBelowTheButtons)
{
    QVariantMap rec;
    rec["hasReport"] = true;
    rec["hasProxies"] = true;
    rec["path"] = QString::fromUtf8("\u2026/2026-12-16/FLOWN_CARD_WD/");
    const struct {
        int width;
        bool below;
        bool cut;
    } cases[] = {{640, false, false}, {400, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.width);
        FakeActions actions;
        Scene s(R"(
        CardButtons {
            x: 20; y: 20
            width: )" + QByteArray::number(c.width) + R"(
            state: record
            actions: fakeActions
        })",
                objects(rec, actions), {std::max(c.width, 400) + 40, 200});
        ASSERT_TRUE(s.window) << s.error.toStdString();
        QQuickItem* path = s.item("cardPath");
        QQuickItem* report = s.item("reportButton");
        QQuickItem* proxy = s.item("proxyButton");
        ASSERT_TRUE(path && report && proxy);
        EXPECT_EQ(path->property("truncated").toBool(), c.cut);
        const QRectF p = sceneRect(path), last = sceneRect(proxy);
        EXPECT_EQ(p.top() >= last.bottom() - 0.5, c.below) << p.top() << " vs " << last.bottom();
        if (!c.below) {
            EXPECT_GE(p.left(), last.right()) << "the path runs under a button";
        }
        if (c.cut) {
            EXPECT_EQ(path->property("elide").toInt(), int(Qt::ElideLeft));
        }
        EXPECT_LE(p.right(), 20 + c.width + 0.5);
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            s.window->grabWindow().save(QString::fromLocal8Bit(dir) + "/card-buttons-path-" + QString::number(c.width) + ".png");
    }
}

// The same two layouts on a real X server (xcb, under Xvfb): the fonts and the window system of a
// desktop, not the offscreen platform's.
TEST(ProblemCardViewX11, LongNamesAndPathsAreReadWholeOnABareXServer)
{
    const uitest::X11Child child = uitest::runX11Child(
        "KESTRIX_PROBLEMCARD_X11_CHILD",
        QStringLiteral("ProblemCardView.DiskNamesInTheFailedRowsAreReadWhole:ProblemCardView.TheFailedListHoldsItsLines*:"
                       "ProblemCardView.TheCardPathIsReadWhole*"),
        600000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << child.out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("[  PASSED  ] 3 tests"))) << child.out.toStdString();
}

TEST(ProblemCardView, DefectsCutAfterTwoLinesAndTheConfirmationCallsTheAction)
{
    QVariantMap rec = defectRecord();
    ASSERT_EQ(rec["kind"].toString(), "problem");
    ASSERT_TRUE(rec["canConfirmContent"].toBool());
    QStringList defects = rec["defects"].toStringList();
    defects << QString("A001C004 \u2014 a very long description of what the content check found ").repeated(6);
    rec["defects"] = defects;
    FakeActions actions;
    Scene s(cardQml, objects(rec, actions), {680, 520});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const QList<QQuickItem*> shown = s.items("defect");
    ASSERT_EQ(shown.size(), 2);
    EXPECT_EQ(shown[0]->property("text").toString(), QString::fromUtf8("A001C003 \u2014 corrupted data at 01:02:03:04"));
    const QFontMetricsF fm(shown[1]->property("font").value<QFont>());
    EXPECT_GT(shown[1]->property("lineCount").toInt(), 2);
    EXPECT_LE(shown[1]->height(), 2 * fm.lineSpacing() + 2) << "at most two lines show";
    EXPECT_GE(shown[1]->height(), 2 * fm.height() - 2);
    QQuickItem* confirm = s.item("confirmContent");
    ASSERT_TRUE(confirm);
    EXPECT_EQ(confirm->height(), 32);
    EXPECT_EQ(confirm->property("toolTip").toString(),
              "The copy matches the card; the defects are in the camera files. Look at them in the report first.");
    EXPECT_TRUE(s.accessibleNames().contains(QString::fromUtf8("Checked \u2014 the card can be formatted")));
    s.click(confirm);
    EXPECT_EQ(actions.calls, QStringList {"confirmContent"});

    // Without the right to confirm, the list stays and the button goes.
    rec["canConfirmContent"] = false;
    Scene t(cardQml, objects(rec, actions), {680, 520});
    ASSERT_TRUE(t.window) << t.error.toStdString();
    EXPECT_TRUE(t.item("defectList"));
    EXPECT_FALSE(t.item("confirmContent"));
}

TEST(ProblemCardView, ScreenshotsOfAProblemCardInDarkAndLight)
{
    QVariantMap rec = problemRecord(7);
    QVariantMap withDefect = defectRecord();
    rec["defects"] = withDefect["defects"];
    for (const bool dark : {true, false}) {
        FakeActions actions;
        Scene s(cardQml, objects(rec, actions), {680, 440}, dark);
        ASSERT_TRUE(s.window) << s.error.toStdString();
        const QString problem = uitest::checkAgainstReference(s.window->grabWindow(), dark ? "problem-card-dark" : "problem-card-light");
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    }
}

// The refused backup of the real model, drawn by the queue's job card: the failed card names the
// card and the refusal.
TEST(ProblemCardRefused, TheRefusedCardInAWindowOverTheRealModel)
{
    modeltest::JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("R003", 2, 4096);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs is refused here";
    const QString onCard = QFileInfo(card).path() + "/backup";
    QDir().mkpath(onCard);
    h.ready(card, {onCard});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    m.start();
    ASSERT_TRUE(modeltest::waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    // The job card of the queue picks the card by the record's kind.
    Scene s(R"(
    JobCard {
        x: 20; y: 20
        width: 640
        app: model
        itemId: cardId
        kind: "job"
    })",
            {{"model", QVariant::fromValue<QObject*>(&m)}, {"cardId", item->id.toString(QUuid::WithoutBraces)}});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    const QStringList names = s.accessibleNames();
    EXPECT_TRUE(names.contains(QString::fromUtf8("R003 \u2014 offload failed"))) << names.join(" | ").toStdString();
    EXPECT_TRUE(names.contains(tarvo::Msg::sameVolumeAsSource(onCard)));
    EXPECT_EQ(s.item("problemIcon")->property("symbol").toString(), "xmark.octagon");
}

// The same refusal in the main window over the real model: the queue column shows the failed card
// with the engine's reason.
TEST(ProblemCardRefused, TheMainWindowShowsTheRefusalInTheQueue)
{
    modeltest::JobsHarness h;
    AppModel& m = h.make();
    const QString card = h.card("R004", 2, 4096);
    if (card.isEmpty()) GTEST_SKIP() << "mounting a tmpfs is refused here";
    const QString onCard = QFileInfo(card).path() + "/backup";
    QDir().mkpath(onCard);
    h.ready(card, {onCard});
    if (::testing::Test::IsSkipped() || ::testing::Test::HasFatalFailure()) return;
    // The window goes before the model it shows.
    auto window = std::make_unique<uitest::WindowHarness>(&m, [&m] { return m.shouldTerminate() == AppModel::TerminateReply::now; });
    QString error;
    ASSERT_TRUE(window->load(&error)) << error.toStdString();
    m.start();
    ASSERT_TRUE(modeltest::waitFor([&] { return m.jobItems().size() == 1u; }));
    const auto item = m.jobItems().front();
    ASSERT_TRUE(h.until([&] { return item->isFinished() && !m.anyBusy(); }));
    const QString why = tarvo::Msg::sameVolumeAsSource(onCard);
    QStringList seen;
    const bool shown = modeltest::waitFor([&] {
        window->settle();
        seen.clear();
        for (const auto& n : window->accessibleNodes()) seen << n.name;
        return seen.contains(why) && seen.contains(QString::fromUtf8("R004 \u2014 offload failed"));
    }, 20000);
    EXPECT_TRUE(shown) << seen.join(" | ").toStdString();
    if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty()) {
        // The window at its narrowest, to be looked at.
        window->window()->resize(window->window()->minimumWidth(), 820);
        window->settle();
        window->grab().save(QString::fromLocal8Bit(dir) + "/problem-card-in-the-narrowest-window.png");
    }
    window.reset();
}

#include "QueueProblemCardViewTest.moc"
