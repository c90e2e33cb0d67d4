// The waiting, running and done cards in a window, each from the record the model makes of a
// job's view: what a screen reader reads, which buttons are there and what they call, the edge
// cases of each card, and screenshots in dark and light.
#include "JobCardsFixtures.h"

#include "UiHarness.h"
#include "UiImageCompare.h"
#include "job/QueueRules.h"
#include "texts/JobCardText.h"
#include "items/Palette.h"

#include <QDir>
#include <QFont>
#include <QQuickItem>
#include <QTextLayout>

#include <cmath>
#include <gtest/gtest.h>

using namespace jobcards;
using tarvoapp::Palette;

namespace {

// The card of the job "job-1" at a width, as the queue lays it out. 464: the queue's cards in a
// window at its narrowest, beside the setup column at its own narrowest.
QByteArray cardAt(int width)
{
    return R"(
    JobCard {
        objectName: "jobCard"
        x: 20
        y: 20
        width: )" + QByteArray::number(width) + R"(
        app: fakeApp
        itemId: "job-1"
        kind: "job"
    })";
}

const QByteArray oneCard = cardAt(580);
constexpr int narrowestCard = 464;

// Where an item's text reaches: its box, or more where the text runs out of it.
QRectF reach(QQuickItem* t)
{
    return t->mapRectToScene(QRectF(0, 0, std::max(t->width(), t->property("contentWidth").toReal()),
                                    std::max(t->height(), t->property("contentHeight").toReal())));
}

struct Shown {
    explicit Shown(const QVariantMap& record, QSize size = {620, 900}, bool light = false) : scene(oneCard, size, light)
    {
        scene.app.set("job-1", record);
        scene.settle();
    }
    QQuickItem* item(const char* name) const { return scene.item(QString::fromLatin1(name)); }
    QString text(const char* name) const
    {
        QQuickItem* it = item(name);
        return it ? it->property("text").toString() : QStringLiteral("<none>");
    }
    QStringList names() const { return scene.accessibleNames(); }
    void set(const QVariantMap& record)
    {
        scene.app.set("job-1", record);
        scene.settle();
    }
    // The card and a margin of 20 around it.
    QImage shot() const
    {
        QQuickItem* card = item("jobCard");
        const QImage all = scene.grab();
        const qreal dpr = all.devicePixelRatio();
        return all.copy(QRect(0, 0, int(620 * dpr), int((card->height() + 40) * dpr)));
    }
    CardScene scene;
};

QVariantMap edited(QVariantMap record, const QVariantMap& changes)
{
    for (auto it = changes.begin(); it != changes.end(); ++it) record[it.key()] = it.value();
    return record;
}

QColor colorOf(QQuickItem* it) { return it->property("color").value<QColor>(); }

} // namespace

// ---- Waiting

TEST(JobCardsWaiting, ShowsTheCardWhatItWaitsForAndCancel)
{
    Shown s(record(jobcards::waitingView(false)));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    ASSERT_TRUE(s.item("waitingCard"));
    EXPECT_EQ(s.text("cardName"), "B002");
    EXPECT_EQ(s.text("cardSub"), QString::fromUtf8("~64.0 GB \u00b7 2 disks"));
    const QStringList names = s.names();
    for (const char* n : {"B002", "Waiting in queue", "Cancel"}) EXPECT_TRUE(names.contains(n)) << n;
    s.scene.click(s.item("cancelButton"));
    EXPECT_EQ(s.scene.app.calls, QStringList {"cancelJob job-1"});
    EXPECT_EQ(s.item("cancelButton")->height(), 30);
}

TEST(JobCardsWaiting, BehindAPausedJobThePillSaysSoAndAnEmptyHintStaysEmpty)
{
    Shown s(record(jobcards::waitingView(true)));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    EXPECT_EQ(s.text("waitingPill"), tarvo::PausedQueue::waitingText);
    s.set(edited(record(jobcards::waitingView(false)), {{"waitingHint", QString()}}));
    EXPECT_EQ(s.text("waitingPill"), "");
}

// A name too long for its line is cut on that line; what the job copies and where takes a second
// line before it is cut.
TEST(JobCardsWaiting, WithoutCancelTheRowEndsWithThePillAndLongNamesStayOnOneLine)
{
    const QString longName = "A_VERY_LONG_CARD_NAME_" + QString(60, 'Q');
    Shown s(edited(record(jobcards::waitingView(false)), {{"canCancel", false}, {"name", longName}, {"sub", QString(200, 's')}}));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    EXPECT_FALSE(s.item("cancelButton")) << "no disabled button in its place";
    QQuickItem* card = s.item("waitingCard");
    QQuickItem* pill = s.item("waitingPill");
    const qreal pillEnd = pill->mapToScene(QPointF(pill->width(), 0)).x();
    EXPECT_NEAR(pillEnd, card->mapToScene(QPointF(card->width(), 0)).x() - 18, 0.5);
    for (const auto& [n, lines] : {std::pair("cardName", 1), std::pair("cardSub", 2)}) {
        QQuickItem* t = s.item(n);
        EXPECT_TRUE(t->property("truncated").toBool()) << n;
        EXPECT_EQ(t->property("lineCount").toInt(), lines) << n;
        EXPECT_LE(t->mapToScene(QPointF(t->width(), 0)).x(), pill->mapToScene(QPointF(0, 0)).x() - 12) << n;
    }
}

// A Finish waiting its turn in a window at its narrowest (the queue's cards are 464 wide there,
// beside the setup column at its own narrowest): its header is read whole beside the pill and
// Cancel, the card's name and that it is a finish on the first line, what the finish does on the
// lines below; a card name too long for its line gives way, never the word "finish".
TEST(JobCardsWaiting, AFinishsHeaderIsReadWholeAtTheNarrowestWindow)
{
    const QByteArray narrowCard = cardAt(narrowestCard);
    const auto finishView = [](const QString& card, bool reportsOnly, std::optional<int64_t> left) {
        tarvoapp::JobView v = waitingView(false);
        v.sourceName = card;
        v.config.appendInto = QStringList {"/media/SHUTTLE_A/2026-12-13/" + card, "/media/RAID_B/2026-12-13/" + card};
        v.finish = true;
        v.reportsOnly = reportsOnly;
        v.estimatedBytes = left;
        v.verifyBytes = 9440000000;
        return v;
    };
    const struct {
        const char* what;
        tarvoapp::JobView view;
        bool nameCut;
    } cases[] = {
        {"what is left to copy", finishView("A001", false, 1200000000), false},
        {"nothing left to copy", finishView("FLOWN_CARD_WD", false, 0), false},
        {"only its reports", finishView("FLOWN_CARD_WD", true, 0), false},
        {"a card name longer than its line", finishView("A001_" + QString(60, 'N') + "_END", false, 0), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const QVariantMap rec = record(c.view);
        CardScene scene(narrowCard, {504, 300});
        scene.app.set("job-1", rec);
        scene.settle();
        ASSERT_TRUE(scene.window) << scene.error.toStdString();
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            scene.grab().save(QString::fromLocal8Bit(dir) + "/waiting-finish-card-narrowest-" +
                              QString::fromLatin1(c.what).replace(' ', '-') + ".png");
        QQuickItem* card = scene.item("waitingCard");
        QQuickItem* name = scene.item("cardName");
        QQuickItem* finish = scene.item("cardNameSuffix");
        QQuickItem* sub = scene.item("cardSub");
        QQuickItem* pill = scene.item("waitingPill");
        QQuickItem* cancel = scene.item("cancelButton");
        ASSERT_TRUE(card && name && sub && pill && cancel);
        ASSERT_TRUE(finish) << "the card's name and \"finish\" are one text";
        const QString title = rec["name"].toString();
        ASSERT_TRUE(title.endsWith(QString::fromUtf8(" \u00b7 finish"))) << title.toStdString();
        // The name reads whole, or gives way keeping its start; "· finish" always whole.
        EXPECT_EQ(name->property("text").toString() + finish->property("text").toString(), title);
        EXPECT_EQ(name->property("truncated").toBool(), c.nameCut) << name->property("text").toString().toStdString();
        EXPECT_FALSE(finish->property("truncated").toBool());
        // What the finish does, whole, on as many lines as it takes (two at most).
        EXPECT_EQ(sub->property("text").toString(), rec["sub"].toString());
        EXPECT_FALSE(sub->property("truncated").toBool()) << rec["sub"].toString().toStdString();
        EXPECT_LE(sub->property("lineCount").toInt(), 2);
        // Everything inside the card, and nothing over another: the pill beside the texts where
        // they keep their room, else below them; Cancel at the card's end.
        const auto rectOf = reach;
        const QRectF cardRect = rectOf(card), pillRect = rectOf(pill), cancelRect = rectOf(cancel);
        for (QQuickItem* t : {name, finish, sub, pill, cancel}) {
            const QRectF r = rectOf(t);
            EXPECT_TRUE(cardRect.contains(r)) << t->objectName().toStdString() << " runs out of the card";
            if (t != pill && t != cancel) {
                EXPECT_FALSE(r.intersects(pillRect)) << t->objectName().toStdString() << " lies under the pill";
                EXPECT_FALSE(r.intersects(cancelRect)) << t->objectName().toStdString() << " lies under Cancel";
            }
        }
        EXPECT_FALSE(pillRect.intersects(cancelRect));
        EXPECT_LE(rectOf(name).right(), rectOf(finish).left() + 0.5);
        EXPECT_LE(rectOf(name).bottom(), rectOf(sub).top() + 0.5);
        EXPECT_NEAR(cancelRect.right(), cardRect.right() - 18, 0.5);
        // A screen reader hears the whole name.
        EXPECT_TRUE(scene.accessibleNames().contains(title)) << scene.accessibleNames().join(" | ").toStdString();
    }
}

// The same on a real X server (xcb, under Xvfb): the fonts and the window system of a desktop.
TEST(JobCardsWaitingX11, AFinishsHeaderIsReadWholeOnABareXServer)
{
    const uitest::X11Child child = uitest::runX11Child(
        "KESTRIX_WAITINGCARD_X11_CHILD", QStringLiteral("JobCardsWaiting.AFinishsHeaderIsReadWholeAtTheNarrowestWindow"), 600000);
    if (!child.skip.isEmpty()) GTEST_SKIP() << child.skip.toStdString();
    ASSERT_NE(child.exitCode, -1) << "the X11 run did not end: " << child.out.toStdString();
    EXPECT_EQ(child.exitCode, 0) << child.out.toStdString();
    EXPECT_TRUE(child.out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << child.out.toStdString();
}

// ---- Running

TEST(JobCardsRunning, TwoDestinationsWithTheirRowsStepsFileAndBrake)
{
    const QVariantMap rec = record(jobcards::runningView());
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    ASSERT_TRUE(s.item("runningCard"));
    EXPECT_EQ(s.text("cardName"), "A001");
    EXPECT_EQ(s.text("cardPercent"), "42 %");
    EXPECT_EQ(s.text("cardRemaining"), rec["remaining"].toString());
    EXPECT_TRUE(s.text("cardRemaining").startsWith("~12:34 left"));
    EXPECT_EQ(s.text("fileCaption"), "File 87 / 214");
    EXPECT_EQ(s.text("fileValue"), "A001C087_231124_R2EK.MXF");
    // The slowest disk is named under the card.
    ASSERT_TRUE(rec["brake"].isValid());
    EXPECT_EQ(s.text("brakeText"), rec["brake"].toString());
    EXPECT_TRUE(s.item("brakeLine"));

    const auto rows = s.scene.items("transferRow");
    ASSERT_EQ(rows.size(), 3u) << "the card read and two disks";
    const auto separators = s.scene.items("rowSeparator");
    EXPECT_EQ(separators.size(), 2u) << "every row but the last";
    const auto uses = s.scene.items("linkUse");
    ASSERT_EQ(uses.size(), 3u);
    EXPECT_EQ(uses[0]->property("text").toString(), "41 % of link");
    EXPECT_EQ(uses[2]->property("text").toString(), "88 % of link");
    EXPECT_EQ(colorOf(uses[2]), Palette::dark().warn()) << "the disk whose link is nearly full";
    EXPECT_EQ(colorOf(uses[0]), Palette::dark().text3());

    const QStringList names = s.names();
    for (const char* n : {"Card read", "SHUTTLE_A", "RAID_B", "Pause", "Cancel", "42 %"})
        EXPECT_TRUE(names.contains(n)) << n << "\n" << names.join(" | ").toStdString();
    EXPECT_FALSE(s.item("pauseLine"));
    EXPECT_FALSE(s.item("safeStrip"));
    EXPECT_EQ(s.scene.items("phaseStep").size(), size_t(rec["steps"].toList().size()));

    s.scene.click(s.item("pauseButton"));
    s.scene.click(s.item("cancelButton"));
    EXPECT_EQ(s.scene.app.calls, (QStringList {"pauseJob job-1", "cancelJob job-1"}));
}

// A clip or file name of right-to-left letters on the card's file line stays where every name
// stands, at the line's start, rather than jumping to its far end; a disk that keeps the copy
// waiting is said not to answer under the card.
TEST(JobCardsRunning, ARightToLeftNameKeepsTheLineStartAndASilentDiskIsSaid)
{
    const QString hebrew = QString::fromUtf8("\u05E9\u05D1\u05EA_\u05E6\u05D9\u05DC\u05D5\u05DD_001");
    tarvoapp::JobView v = jobcards::runningView();
    v.status.phase = tarvo::JobStatus::Phase::analyzing;
    v.status.clipIndex = 1;
    v.status.clipCount = 2;
    v.status.clipName = hebrew;
    Shown s(record(v));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    QQuickItem* value = s.item("fileValue");
    QQuickItem* caption = s.item("fileCaption");
    ASSERT_TRUE(value && caption);
    EXPECT_EQ(s.text("fileCaption"), "Clip 2 / 2");
    EXPECT_TRUE(s.text("fileValue").contains(hebrew));
    EXPECT_EQ(value->property("effectiveHorizontalAlignment").toInt(), int(Qt::AlignLeft))
        << "the right-to-left name is drawn at the line's far end";
    EXPECT_LE(value->property("contentWidth").toReal(), value->width() + 0.5);
    QDir().mkpath(uitest::artifactFolder());
    s.shot().save(uitest::artifactFolder() + "/running-card-right-to-left-clip.png");

    // The copy, with a call on the second disk waiting for longer than a disk answers a question.
    v = jobcards::runningView();
    v.status.copy->diskWaits = {{0, 0}, {12, 60}};
    v.status.copy->destProblems = {QString(), QString()};
    s.set(record(v));
    EXPECT_EQ(s.text("brakeText"),
              "Waiting for disk RAID_B to answer: 12 s so far. Check the disk and its cable; it is given up after 60 s.");
    s.shot().save(uitest::artifactFolder() + "/running-card-silent-disk.png");
}

TEST(JobCardsRunning, PausedShowsResumeAndThePauseLine)
{
    const QVariantMap rec = record(jobcards::pausedView());
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    EXPECT_EQ(s.text("pauseButton"), "Resume");
    ASSERT_TRUE(s.item("pauseLine"));
    EXPECT_TRUE(rec["pauseText"].toString().startsWith("Paused"));
    EXPECT_EQ(s.item("pauseIcon")->property("symbol").toString(), "pause.circle.fill");
    EXPECT_FALSE(s.item("brakeLine"));
    EXPECT_FALSE(s.item("cardRemaining"));
    for (QQuickItem* r : s.scene.items("transferRate")) EXPECT_EQ(r->property("text").toString(), QString::fromUtf8("\u2014"));
    EXPECT_TRUE(s.scene.items("linkUse").empty()) << "a paused copy uses no link";
    s.scene.click(s.item("pauseButton"));
    EXPECT_EQ(s.scene.app.calls, QStringList {"resumeJob job-1"});

    s.set(edited(rec, {{"pauseText", QString::fromUtf8("Cancelling \u2014 stopping the verification\u2026")}}));
    EXPECT_EQ(s.item("pauseIcon")->property("symbol").toString(), "xmark.circle");
    s.set(edited(rec, {{"pauseText", QString::fromUtf8("Pausing\u2026")}}));
    EXPECT_EQ(s.item("pauseIcon")->property("symbol").toString(), "pause.circle");
}

TEST(JobCardsRunning, ABareStateShowsTheHeaderAndTheFooterOnly)
{
    QVariantMap rec = record(jobcards::runningView());
    rec = edited(rec, {{"steps", QVariantList()}, {"rows", QVariantList()}, {"pauseText", QVariant()}, {"brake", QVariant()},
                       {"percent", QVariant()}, {"remaining", QVariant()}, {"ejectChip", QVariant()}, {"fileValue", QString()},
                       {"canPause", false}, {"canCancel", true}});
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    for (const char* gone : {"phaseSteps", "speedTable", "pauseLine", "brakeLine", "cardPercent", "cardRemaining",
                             "verdictChips", "fileValue", "pauseButton", "safeStrip"})
        EXPECT_FALSE(s.item(gone)) << gone;
    for (const char* there : {"cardName", "cardSub", "fileCaption", "cancelButton"}) EXPECT_TRUE(s.item(there)) << there;
    s.set(edited(rec, {{"canCancel", false}}));
    EXPECT_FALSE(s.item("cancelButton"));
}

TEST(JobCardsRunning, OneRowHasNoSeparatorAndRowsWithoutNumberOrLink)
{
    QVariantMap rec = record(jobcards::runningView());
    const QVariantList all = rec["rows"].toList();
    QVariantMap cardRead = all[0].toMap();
    cardRead["link"] = QVariant();
    cardRead["linkUse"] = QVariant();
    Shown s(edited(rec, {{"rows", QVariantList {cardRead}}}));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    EXPECT_EQ(s.scene.items("transferRow").size(), 1u);
    EXPECT_TRUE(s.scene.items("rowSeparator").empty());
    EXPECT_TRUE(s.scene.items("linkLine").empty()) << "no link, no second line";

    QVariantMap disk = all[1].toMap();
    disk["linkUse"] = QVariant();
    s.set(edited(rec, {{"rows", QVariantList {disk}}}));
    EXPECT_EQ(s.scene.items("linkLine").size(), 1u);
    EXPECT_TRUE(s.scene.items("linkUse").empty()) << "a link without its use shows no percentage";

    struct Case {
        double use;
        const char* text;
        bool warn;
    };
    for (const Case& c : {Case {0.85, "85 % of link", true}, Case {0.849, "85 % of link", false},
                          Case {0.875, "88 % of link", true}, Case {1.2, "120 % of link", true}}) {
        disk["linkUse"] = c.use;
        s.set(edited(rec, {{"rows", QVariantList {disk}}}));
        const auto uses = s.scene.items("linkUse");
        ASSERT_EQ(uses.size(), 1u);
        EXPECT_EQ(uses[0]->property("text").toString(), c.text);
        EXPECT_EQ(colorOf(uses[0]), c.warn ? Palette::dark().warn() : Palette::dark().text3()) << c.use;
    }
}

TEST(JobCardsRunning, SafeStripFollowsFormatEjectAndEjecting)
{
    QVariantMap rec = edited(record(jobcards::runningView()),
                             {{"safeWhileRunning", true}, {"safeFormat", false}, {"showEject", true}, {"ejecting", false}});
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    ASSERT_TRUE(s.item("safeStrip"));
    EXPECT_EQ(s.text("safeMessage"), tarvoapp::JobCardText::safeMessage(false, false));
    EXPECT_EQ(colorOf(s.item("safeStrip")), Palette::dark().chip());
    QQuickItem* eject = s.item("ejectButton");
    ASSERT_TRUE(eject);
    EXPECT_EQ(eject->property("text").toString(), "Eject card");
    EXPECT_EQ(eject->property("kind").toString(), "secondary");
    EXPECT_TRUE(eject->isEnabled());
    s.scene.click(eject);
    EXPECT_EQ(s.scene.app.calls, QStringList {"ejectJob job-1"});

    s.set(edited(rec, {{"safeFormat", true}, {"ejecting", true}}));
    eject = s.item("ejectButton");
    EXPECT_EQ(eject->property("text").toString(), QString::fromUtf8("Ejecting\u2026"));
    EXPECT_FALSE(eject->isEnabled());
    EXPECT_EQ(eject->property("kind").toString(), "successSoft");
    EXPECT_EQ(colorOf(s.item("safeStrip")), Palette::dark().successBg());
    EXPECT_EQ(s.text("safeMessage"), tarvoapp::JobCardText::safeMessage(false, true));
    s.scene.app.calls.clear();
    s.scene.click(eject);
    EXPECT_TRUE(s.scene.app.calls.isEmpty()) << "an ejecting card cannot be ejected again";

    s.set(edited(rec, {{"showEject", false}, {"ejected", true}}));
    EXPECT_FALSE(s.item("ejectButton"));
    EXPECT_EQ(s.text("safeMessage"), tarvoapp::JobCardText::safeMessage(true, false));
}

// ---- Done

TEST(JobCardsDone, VerdictChipsSummaryThumbnailsAndButtons)
{
    const QVariantMap rec = record(jobcards::doneView(3, 0));
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    ASSERT_TRUE(s.item("doneCard"));
    EXPECT_EQ(s.text("doneTitle"), rec["title"].toString());
    EXPECT_EQ(s.text("doneText"), "All 3 files are on both disks and verified (xxHash64).");
    const QStringList names = s.names();
    for (const char* n : {"Safe to eject", "Safe to format", "Eject card", "Report", "Show in File Manager"})
        EXPECT_TRUE(names.contains(n)) << n << "\n" << names.join(" | ").toStdString();
    EXPECT_FALSE(s.item("proxyButton")) << "no proxies were made";
    EXPECT_EQ(s.text("cardPath"), QString::fromUtf8("\u2026/2026-12-13/A001/"));

    // Four figures share the width equally.
    const auto cells = s.scene.items("summaryCell");
    ASSERT_EQ(cells.size(), 4u);
    for (QQuickItem* c : cells) EXPECT_NEAR(c->width(), cells[0]->width(), 1.0);
    EXPECT_EQ(s.scene.items("doneDivider").size(), 2u);

    // Three thumbnails and three clear tiles, each 16:9.
    const auto tiles = s.scene.items("thumbTile");
    ASSERT_EQ(tiles.size(), 3u);
    EXPECT_EQ(s.scene.items("emptyTile").size(), 3u);
    EXPECT_FALSE(s.item("moreTile"));
    EXPECT_NEAR(tiles[0]->height(), tiles[0]->width() * 9 / 16, 1.0);
    EXPECT_NEAR(tiles[0]->width() * 6 + 5 * 8, 580 - 48, 2.0);

    s.scene.click(s.item("ejectButton"));
    s.scene.click(s.item("reportButton"));
    s.scene.click(s.item("revealButton"));
    EXPECT_EQ(s.scene.app.calls, (QStringList {"ejectJob job-1", "openJobReport job-1", "revealJob job-1"}));
}

TEST(JobCardsDone, TheStripHasSixTilesOrMore)
{
    struct Case {
        int thumbs, more;
        size_t empties;
        const char* moreText;
    };
    for (const Case& c : {Case {5, 7, 0, "+7"}, Case {6, 2, 0, "+2"}, Case {1, 0, 5, nullptr}}) {
        Shown s(record(jobcards::doneView(c.thumbs, c.more)));
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        EXPECT_EQ(s.scene.items("thumbTile").size(), size_t(c.thumbs));
        EXPECT_EQ(s.scene.items("emptyTile").size(), c.empties);
        QQuickItem* more = s.item("moreTile");
        EXPECT_EQ(more != nullptr, c.moreText != nullptr);
        if (more) {
            EXPECT_TRUE(s.names().contains(c.moreText));
        }
    }
    // No thumbnails: no strip, even with clips counted beyond it.
    Shown none(edited(record(jobcards::doneView(0, 0)), {{"moreThumbs", 4}}));
    EXPECT_FALSE(none.item("thumbStrip"));
    EXPECT_FALSE(none.item("moreTile"));
}

TEST(JobCardsDone, AThumbnailWithoutPictureAndALongClipName)
{
    QVariantMap rec = record(jobcards::doneView(2, 0));
    QVariantList thumbs = rec["thumbs"].toList();
    QVariantMap first = thumbs[0].toMap();
    first["image"] = QImage();
    first["clip"] = "A001C001_" + QString(80, 'L');
    thumbs[0] = first;
    Shown s(edited(rec, {{"thumbs", thumbs}}));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    const auto tiles = s.scene.items("thumbTile");
    ASSERT_EQ(tiles.size(), 2u);
    EXPECT_EQ(colorOf(tiles[0]), Palette::dark().thumbBg());
    const auto captions = s.scene.items("thumbCaption");
    ASSERT_EQ(captions.size(), 2u);
    EXPECT_TRUE(captions[0]->property("truncated").toBool());
    EXPECT_EQ(captions[0]->property("lineCount").toInt(), 1);
    EXPECT_LE(captions[0]->mapToScene(QPointF(captions[0]->width(), 0)).x(),
              tiles[0]->mapToScene(QPointF(tiles[0]->width(), 0)).x() - 5 - 4 + 0.5);
}

// A clip whose file name holds a right-to-left override: the caption under its picture draws the
// name in the order it is stored (every character of it kept), not turned around after the
// override into the name of another file.
TEST(JobCardsDone, AClipNameWithARightToLeftOverrideReadsInItsStoredOrder)
{
    tarvoapp::JobView view = jobcards::doneView(2, 0);
    const QString stored = QStringLiteral("A001") + QChar(0x202E) + QStringLiteral("vom.exe");
    view.thumbs[0].clip = stored;
    Shown s(record(view));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    const auto captions = s.scene.items("thumbCaption");
    ASSERT_EQ(captions.size(), 2u);
    QQuickItem* caption = captions[0];
    const QString text = caption->property("text").toString();
    QString letters;
    for (const QChar c : text)
        if (c.isLetterOrNumber() || c == u'.') letters += c;
    EXPECT_EQ(letters, QStringLiteral("A001vom.exe")) << "every character of the name is kept";
    EXPECT_TRUE(text.contains(QChar(0x202E)));

    // Where the caption's text engine draws each character: left to right in stored order.
    QTextLayout layout(text, caption->property("font").value<QFont>());
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    qreal previous = -1;
    QString drawn;
    for (int i = 0; i < text.size(); ++i) {
        if (!text[i].isLetterOrNumber() && text[i] != u'.') continue;
        const qreal x = line.cursorToX(i);
        EXPECT_GT(x, previous) << "character " << i << " ('" << QString(text[i]).toStdString() << "') is drawn out of order";
        previous = x;
    }
    QDir().mkpath(uitest::artifactFolder());
    s.shot().save(uitest::artifactFolder() + QStringLiteral("/thumb-caption-rtl-override.png"));
}

TEST(JobCardsDone, AThumbnailKeepsToTheRoundedCornersOfItsTile)
{
    // A picture of one loud colour, so that any of it outside the tile's rounding shows.
    QVariantMap rec = record(jobcards::doneView(2, 0));
    QVariantList thumbs = rec["thumbs"].toList();
    QImage loud(160, 90, QImage::Format_RGB32);
    loud.fill(QColor(255, 0, 255));
    for (QVariant& t : thumbs) {
        QVariantMap m = t.toMap();
        m["image"] = loud;
        t = m;
    }
    Shown s(edited(rec, {{"thumbs", thumbs}}));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    const auto tiles = s.scene.items("thumbTile");
    ASSERT_EQ(tiles.size(), 2u);
    const QImage shot = s.scene.grab();
    const qreal dpr = shot.devicePixelRatio();
    const auto isLoud = [&](QPointF scenePoint) {
        const QColor c = shot.pixelColor(QPoint(int(std::floor(scenePoint.x() * dpr)), int(std::floor(scenePoint.y() * dpr))));
        return c.red() > 200 && c.green() < 60 && c.blue() > 200;
    };
    for (QQuickItem* tile : tiles) {
        const QRectF r = tile->mapRectToScene(QRectF(0, 0, tile->width(), tile->height()));
        EXPECT_TRUE(isLoud(QPointF(r.center().x(), r.top() + 3))) << "the picture fills its tile";
        // Each corner pixel lies outside the tile's rounding (radius 6): the card shows there.
        for (const QPointF corner : {r.topLeft() + QPointF(0.5, 0.5), r.topRight() + QPointF(-0.5, 0.5),
                                     r.bottomLeft() + QPointF(0.5, -0.5), r.bottomRight() + QPointF(-0.5, -0.5)})
            EXPECT_FALSE(isLoud(corner)) << "corner " << corner.x() << "," << corner.y();
    }
}

TEST(JobCardsDone, EjectPartChipsAndSummaryEdgeCases)
{
    const QVariantMap rec = record(jobcards::doneView(0, 0));
    Shown s(edited(rec, {{"ejected", true}, {"showEject", true}, {"ejecting", true}}));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    EXPECT_TRUE(s.item("ejectedLabel"));
    EXPECT_TRUE(s.names().contains("Card ejected"));
    EXPECT_FALSE(s.item("ejectButton"));

    s.set(edited(rec, {{"ejecting", true}}));
    ASSERT_TRUE(s.item("ejectButton"));
    EXPECT_EQ(s.text("ejectButton"), QString::fromUtf8("Ejecting\u2026"));
    EXPECT_FALSE(s.item("ejectButton")->isEnabled());
    EXPECT_EQ(s.item("ejectButton")->height(), 44);

    s.set(edited(rec, {{"showEject", false}}));
    EXPECT_FALSE(s.item("ejectButton"));
    EXPECT_FALSE(s.item("ejectedLabel"));

    // Either chip alone: no chips at all.
    s.set(edited(rec, {{"formatChip", QVariant()}}));
    EXPECT_FALSE(s.item("verdictChips"));
    s.set(edited(rec, {{"ejectChip", QVariant()}}));
    EXPECT_FALSE(s.item("verdictChips"));
    s.set(rec);
    EXPECT_TRUE(s.item("verdictChips"));

    // No figures: the header is followed by one divider.
    s.set(edited(rec, {{"summary", QVariantList()}}));
    EXPECT_FALSE(s.item("summaryRow"));
    EXPECT_EQ(s.scene.items("doneDivider").size(), 1u);
    // One figure takes the whole row.
    s.set(edited(rec, {{"summary", QVariantList {QVariantMap {{"label", "Files"}, {"value", "3"}}}}}));
    const auto cells = s.scene.items("summaryCell");
    ASSERT_EQ(cells.size(), 1u);
    EXPECT_NEAR(cells[0]->width(), 580 - 48, 1.0);
}

// ---- Screenshots

namespace {

void checkShot(const QVariantMap& rec, const char* name, bool light)
{
    Shown s(rec, {620, 900}, light);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    const QString problem = uitest::checkAgainstReference(s.shot(), QString::fromLatin1(name));
    EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
}

} // namespace

TEST(JobCardsShots, WaitingRunningAndDoneMatchTheReferencesInDarkAndLight)
{
    const QVariantMap waiting = record(jobcards::waitingView(true));
    const QVariantMap running = record(jobcards::runningView());
    const QVariantMap done = record(jobcards::doneView(5, 7));
    for (bool light : {false, true}) {
        checkShot(waiting, light ? "job-card-waiting-light" : "job-card-waiting-dark", light);
        checkShot(running, light ? "job-card-running-light" : "job-card-running-dark", light);
        checkShot(done, light ? "job-card-done-light" : "job-card-done-dark", light);
    }
}

// ---- Status ticks

TEST(JobCardsTicks, RowsStepsFiguresAndThumbnailsSurviveANewRecordOfTheSameShape)
{
    // The model re-reads every card several times a second; a row rebuilt on every tick would
    // never live long enough to show its tool tip.
    QVariantMap rec = record(jobcards::runningView());
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    const auto rows = s.scene.items("transferRow");
    const auto steps = s.scene.items("phaseStep");
    ASSERT_EQ(rows.size(), 3u);
    tarvoapp::JobView later = jobcards::runningView();
    later.destRates = {300000000, 280000000};
    s.set(record(later));
    EXPECT_EQ(s.scene.items("transferRow"), rows);
    EXPECT_EQ(s.scene.items("phaseStep"), steps);
    EXPECT_EQ(s.scene.items("transferRate")[1]->property("text").toString(), "300 MB/s");

    Shown d(record(jobcards::doneView(3, 0)));
    const auto tiles = d.scene.items("thumbTile");
    const auto cells = d.scene.items("summaryCell");
    d.set(edited(record(jobcards::doneView(3, 0)), {{"ejecting", true}}));
    EXPECT_EQ(d.scene.items("thumbTile"), tiles);
    EXPECT_EQ(d.scene.items("summaryCell"), cells);
    // Fewer rows take effect too.
    QVariantList two = rec["rows"].toList().mid(0, 2);
    s.set(edited(rec, {{"rows", two}}));
    EXPECT_EQ(s.scene.items("transferRow").size(), 2u);
    EXPECT_EQ(s.scene.items("rowSeparator").size(), 1u);
}

TEST(JobCardsRunning, LongTextsAreCutAtTheEndOfTheirLines)
{
    QVariantMap rec = record(jobcards::runningView());
    QVariantList rows = rec["rows"].toList();
    QVariantMap disk = rows[1].toMap();
    disk["name"] = "SHUTTLE_" + QString(60, 'N') + "_END";
    disk["link"] = "Enclosure " + QString(80, 'L') + " USB";
    rows[1] = disk;
    Shown s(edited(rec, {{"name", "A001_" + QString(90, 'A')},
                         {"sub", QString(150, 's')},
                         {"fileValue", "A001C087_" + QString(120, 'F') + ".MXF"},
                         {"rows", rows}}));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    struct Case {
        QQuickItem* item;
        Qt::TextElideMode elide;
        int lines;
    };
    // What the job copies takes a second line before it is cut, a disk's name a third.
    const Case cases[] = {
        {s.item("cardName"), Qt::ElideRight, 1},
        {s.item("cardSub"), Qt::ElideRight, 2},
        {s.item("fileValue"), Qt::ElideMiddle, 1},
        {s.scene.items("transferName")[1], Qt::ElideRight, 3},
        {s.scene.items("linkText")[1], Qt::ElideMiddle, 1},
    };
    QQuickItem* card = s.item("runningBox");
    const qreal right = card->mapToScene(QPointF(card->width(), 0)).x();
    for (const Case& c : cases) {
        ASSERT_TRUE(c.item);
        const std::string name = c.item->property("text").toString().left(12).toStdString();
        EXPECT_EQ(c.item->property("elide").toInt(), int(c.elide)) << name;
        EXPECT_TRUE(c.item->property("truncated").toBool()) << name;
        EXPECT_EQ(c.item->property("lineCount").toInt(), c.lines) << name;
        EXPECT_LE(c.item->mapToScene(QPointF(c.item->width(), 0)).x(), right - 16) << name;
    }
    // The buttons keep their labels beside a long file name.
    EXPECT_NEAR(s.item("pauseButton")->width(), s.item("pauseButton")->implicitWidth(), 1.0);
    EXPECT_NEAR(s.item("cancelButton")->width(), s.item("cancelButton")->implicitWidth(), 1.0);
}

// The disks' names in a running card's speed table read whole down to the narrowest window: the
// names' column grows to the longest name, badge and bars of every row still in line; a name past
// 55 % of the row takes a second line instead of giving way in its middle (a name cut there was a
// disk the user could not tell from another, a failed one among them).
TEST(JobCardsRunning, TheDisksNamesInTheSpeedTableReadWhole)
{
    const struct {
        const char* what;
        int width;
        QStringList names;
        int lines;  // the lines of the longest name
        int failed = -1;  // the disk that failed, with its reason in its row
    } cases[] = {
        {"short names at the narrowest", narrowestCard, {"SHUTTLE_A", "RAID_B"}, 1},
        {"a long name at the usual width", 580, {"BACKUP_B", "SLOW_DISK_DIT_CART_2026"}, 1},
        {"two long names at the usual width", 580, {"SAMSUNG_T7_SHIELD_2TB", "LACIE_RUGGED_SSD_4TB"}, 1},
        {"a longer name at the narrowest", narrowestCard, {"BACKUP_B", "RAID_SHUTTLE_01"}, 1},
        {"a name past 55 % of the row at the narrowest", narrowestCard, {"BACKUP_B", "SLOW_DISK_DIT_CART_2026"}, 2},
        {"a failed disk's long name at the narrowest", narrowestCard, {"BACKUP_B", "SHUTTLE_BACKUP_EXFAT_2026"}, 2, 1},
        {"a drive's name that wrapped inside its year", narrowestCard, {"FAST_DISK_2026", "SHUTTLE_B_EXFAT_2026"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QVariantMap rec = record(jobcards::runningView());
        QVariantList rows = rec["rows"].toList();
        ASSERT_EQ(rows.size(), c.names.size() + 1) << "the card read and one row per disk";
        for (int i = 0; i < c.names.size(); ++i) {
            QVariantMap row = rows[i + 1].toMap();
            row["name"] = c.names[i];
            if (i == c.failed) row["problem"] = QStringLiteral("the disk stopped responding during the copy");
            rows[i + 1] = row;
        }
        rec["rows"] = rows;
        CardScene scene(cardAt(c.width), {c.width + 40, 900});
        // The card as it first reads, then with the names of this case: the rows live on from
        // tick to tick, and the column follows what they say now.
        scene.app.set("job-1", record(jobcards::runningView()));
        scene.settle();
        scene.app.set("job-1", rec);
        scene.settle();
        ASSERT_TRUE(scene.window) << scene.error.toStdString();
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            scene.grab().save(QString::fromLocal8Bit(dir) + "/running-card-disk-names-" +
                              QString::fromLatin1(c.what).replace(' ', '-') + ".png");
        const auto names = scene.items("transferName");
        const auto bars = scene.items("transferBar");
        const auto rates = scene.items("transferRate");
        ASSERT_EQ(names.size(), size_t(rows.size()));
        ASSERT_EQ(bars.size(), names.size());
        const QRectF card = reach(scene.item("runningBox"));
        for (size_t i = 0; i < names.size(); ++i) {
            const QString text = names[i]->property("text").toString();
            SCOPED_TRACE(text.toStdString());
            EXPECT_FALSE(names[i]->property("truncated").toBool());
            EXPECT_LE(names[i]->property("contentWidth").toReal(), names[i]->width() + 0.5);
            EXPECT_LE(names[i]->property("lineCount").toInt(), c.lines);
            EXPECT_LE(reach(names[i]).bottom(), card.bottom()) << "the name runs out of the card";
            EXPECT_LE(reach(names[i]).right(), reach(bars[i]).left() + 0.5) << "the name runs under its bar";
            // The bars of all rows start and end in line, and keep a width to show a share.
            EXPECT_NEAR(reach(bars[i]).left(), reach(bars[0]).left(), 0.5);
            EXPECT_NEAR(reach(bars[i]).right(), reach(bars[0]).right(), 0.5);
            EXPECT_GE(bars[i]->width(), 30.0);
            EXPECT_TRUE(card.contains(reach(rates[i]))) << "the rate runs out of the card";
            // Laid out as the name is drawn, every line ends between words or after one of the
            // name's separators: never "SHUTTLE_B_EXFAT_20" above "26".
            QTextLayout layout(text, names[i]->property("font").value<QFont>());
            QTextOption wrap;
            wrap.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            layout.setTextOption(wrap);
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLineWidth(names[i]->width());
                const qsizetype end = line.textStart() + line.textLength();
                if (end >= text.size()) continue;
                const QChar before = text[end - 1];
                EXPECT_TRUE(before == QChar(0x200B) || before.isSpace() || before == u'_' || before == u'-' ||
                            before == u'.')
                    << "split inside a word: " << text.left(end).toStdString() << " / " << text.mid(end).toStdString();
            }
            layout.endLayout();
        }
    }
}

// A running append or finish in a window at its narrowest: a card name too long for its line
// gives way, never what the job does (" · finish", " · append"), which stays whole beside it; and
// nothing of the header runs out of the card.
TEST(JobCardsRunning, AnAppendsOrAFinishsKindStaysWholeBesideALongNameAtTheNarrowestWindow)
{
    const QString longName = "A001_" + QString(50, 'N') + "_CARD";
    const struct {
        const char* what;
        QString card;
        bool finish;
        const char* kind;
        bool nameCut;
    } cases[] = {
        {"a finish of a short name", "A001", true, " \u00b7 finish", false},
        {"a finish of a long name", longName, true, " \u00b7 finish", true},
        {"an append of a long name", longName, false, " \u00b7 append", true},
    };
    ASSERT_EQ(longName.size(), 60);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        tarvoapp::JobView v = jobcards::runningView();
        v.sourceName = c.card;
        v.plan->cardName = c.card;
        v.plan->cardPaths = {"/media/SHUTTLE_A/2026-12-13/" + c.card, "/media/RAID_B/2026-12-13/" + c.card};
        v.config.appendInto = v.plan->cardPaths;
        v.finish = c.finish;
        const QVariantMap rec = record(v);
        const QString title = rec["name"].toString();
        const QString kind = QString::fromUtf8(c.kind);
        ASSERT_EQ(title, c.card + kind);
        CardScene scene(cardAt(narrowestCard), {narrowestCard + 40, 900});
        scene.app.set("job-1", rec);
        scene.settle();
        ASSERT_TRUE(scene.window) << scene.error.toStdString();
        if (const QByteArray dir = qgetenv("KESTRIX_SHOTS"); !dir.isEmpty())
            scene.grab().save(QString::fromLocal8Bit(dir) + "/running-card-narrowest-" +
                              QString::fromLatin1(c.what).replace(' ', '-') + ".png");
        QQuickItem* box = scene.item("runningBox");
        QQuickItem* name = scene.item("cardName");
        QQuickItem* end = scene.item("cardNameSuffix");
        QQuickItem* sub = scene.item("cardSub");
        QQuickItem* percent = scene.item("cardPercent");
        QQuickItem* remaining = scene.item("cardRemaining");
        ASSERT_TRUE(box && name && sub && percent && remaining);
        ASSERT_TRUE(end) << "what the job does is a part of the name of its own";
        // The name reads whole, or gives way keeping its start; what the job does always whole.
        EXPECT_EQ(end->property("text").toString(), kind);
        EXPECT_TRUE(end->isVisible());
        EXPECT_FALSE(end->property("truncated").toBool());
        EXPECT_GE(end->width() + 0.5, end->property("contentWidth").toReal());
        EXPECT_GE(end->width() + 0.5, end->implicitWidth());
        EXPECT_EQ(name->property("truncated").toBool(), c.nameCut) << name->property("text").toString().toStdString();
        EXPECT_EQ(name->property("text").toString() + kind, title);
        EXPECT_EQ(name->property("lineCount").toInt(), 1);
        // What the job copies and how it proves it, whole, on two lines at most.
        EXPECT_FALSE(sub->property("truncated").toBool()) << rec["sub"].toString().toStdString();
        EXPECT_LE(sub->property("lineCount").toInt(), 2);
        // Nothing runs out of the card, nor over its neighbour.
        const QRectF card = reach(box);
        for (QQuickItem* t : {name, end, sub, percent, remaining})
            EXPECT_TRUE(card.contains(reach(t))) << t->objectName().toStdString() << " runs out of the card";
        EXPECT_LE(reach(name).right(), reach(end).left() + 0.5);
        EXPECT_FALSE(reach(end).intersects(reach(percent))) << "the name runs under the percentage";
        EXPECT_FALSE(reach(end).intersects(reach(remaining))) << "the name runs under the time left";
        // A screen reader hears the whole name.
        EXPECT_TRUE(scene.accessibleNames().contains(title)) << scene.accessibleNames().join(" | ").toStdString();
    }
}

TEST(JobCardsShots, APausedCardWhoseCopyIsDoneSaysNothingSafe)
{
    // Everything copied, the read-back not done yet: whatever the steps so far found, the job has
    // no verdict until its end, and its card says nothing safe, no chip, no sentence.
    tarvoapp::JobView v = jobcards::pausedView();
    v.status.safeToEject = true;
    v.showEject = true;
    const QVariantMap rec = record(v);
    ASSERT_FALSE(rec["safeWhileRunning"].toBool());
    ASSERT_FALSE(rec["safeFormat"].toBool());
    checkShot(rec, "job-card-running-paused-safe-dark", false);
}

// A finish first reads again the files it takes from the interrupted run: the card says so in its
// own words, with the files and bytes read and the time left, as a step before the copy; its name
// says finish, and no Pause is offered while nothing could hold it.
TEST(JobCardsShots, AFinishReadingTheInterruptedRunsFilesShowsThatStep)
{
    tarvoapp::JobView v = jobcards::runningView();
    v.plan.reset();
    v.config.appendInto = QStringList {QStringLiteral("/media/SHUTTLE_A/2026-12-13/A001"),
                                       QStringLiteral("/media/RAID_B/2026-12-13/A001")};
    v.finish = true;
    v.status = tarvo::JobStatus();
    v.status.phase = tarvo::JobStatus::Phase::checking;
    v.status.check = tarvo::JobStatus::Check {true, 3, 12, 4200000000, 11800000000};
    v.phaseProgress = 4200000000.0 / 11800000000.0;
    v.eta = 42;
    v.brake.reset();
    v.estimatedBytes = 1500000000;
    const QVariantMap rec = record(v);
    Shown s(rec);
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    ASSERT_TRUE(s.item("runningCard"));
    EXPECT_EQ(s.text("cardName") + s.text("cardNameSuffix"), QString::fromUtf8("A001 \u00b7 finish"));
    EXPECT_EQ(s.text("fileCaption"), "Reading the card's files again");
    EXPECT_EQ(s.text("fileValue"), tarvo::JobProgress::checkFigures(*v.status.check));
    EXPECT_EQ(s.text("cardPercent"), "35 %");
    EXPECT_EQ(s.text("cardRemaining"), QString::fromUtf8("~0:42 left \u00b7 check"));
    EXPECT_TRUE(s.scene.items("pauseButton").empty());
    EXPECT_EQ(s.scene.items("cancelButton").size(), 1u);
    const QVariantList steps = rec["steps"].toList();
    ASSERT_FALSE(steps.isEmpty());
    EXPECT_EQ(steps[0].toMap()["label"].toString(), "Check");
    EXPECT_EQ(steps[0].toMap()["state"].toString(), "active");
    EXPECT_EQ(s.scene.items("phaseStep").size(), size_t(steps.size()));
    checkShot(rec, "job-card-running-check-dark", false);
}

// ---- The words of a card: what each says it holds or does

namespace {

// Where KESTRIX_SHOTS names a folder, the card is saved there under `name` to be looked at.
void keepShot(const Shown& s, const char* name)
{
    const QString folder = qEnvironmentVariable("KESTRIX_SHOTS");
    if (folder.isEmpty()) return;
    QDir().mkpath(folder);
    EXPECT_TRUE(s.shot().save(folder + QLatin1Char('/') + QString::fromLatin1(name) + QStringLiteral(".png")));
}

} // namespace

TEST(JobCardsWords, TheCardSaysWhatHoldsAndWhatTheJobDoes)
{
    const QString reason = QStringLiteral("write C0003.MP4: No space left on device (errno 28)");
    // A card file that could not be read, one disk failed: the file comes first.
    tarvoapp::JobView unreadable = jobcards::doneView(0, 0);
    unreadable.status.safeToEject = false;
    unreadable.status.safeToFormat = false;
    unreadable.status.copySucceeded = false;
    unreadable.status.diskFailures = {QString(), reason};
    unreadable.report->files[0].sourceError = QStringLiteral("read: Input/output error (errno 5)");
    unreadable.report->files[0].destinations = {QStringLiteral("failed"), QStringLiteral("failed")};
    unreadable.report->files[2].destinations = {QStringLiteral("verified"), QStringLiteral("failed")};
    unreadable.report->files[2].errors = {std::nullopt, reason};
    unreadable.destNames = {QStringLiteral("DEST_A"), QStringLiteral("DEST_H")};
    {
        const QVariantMap rec = record(unreadable);
        EXPECT_TRUE(rec["text"].toString().startsWith("1 file couldn't be read from the card: C0001.MP4. "))
            << rec["text"].toString().toStdString();
        Shown s(rec);
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        EXPECT_TRUE(s.names().join("\n").contains("couldn't be read from the card")) << s.names().join("\n").toStdString();
        keepShot(s, "card-file-unreadable-before-the-disks");
    }

    // A finish that found everything copied: it verifies, and shows no copy speed.
    tarvoapp::JobView verifyOnly = jobcards::doneView(0, 0);
    verifyOnly.finish = true;
    verifyOnly.config.appendInto = QStringList {QStringLiteral("/media/SHUTTLE_A/2026-12-13/A001")};
    verifyOnly.report->copiedBytes = 0;
    verifyOnly.report->readBackBytes = 64200000000;
    {
        const QVariantMap rec = record(verifyOnly);
        const QVariantList summary = rec["summary"].toList();
        ASSERT_EQ(summary.size(), 4);
        EXPECT_EQ(summary[0].toMap()["value"].toString(), QString::fromUtf8("\u2014"));
        EXPECT_EQ(summary[1].toMap()["value"].toString(), "378 MB/s");
        Shown s(rec);
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        keepShot(s, "finish-that-only-verifies-done");
    }
    // The same finish while it checks, before it knows its plan: what it verifies, not "~0 B".
    tarvoapp::JobView checking;
    checking.sourceName = QStringLiteral("A001");
    checking.finish = true;
    checking.config.appendInto = QStringList {QStringLiteral("/media/SHUTTLE_A/2026-12-13/A001")};
    checking.destNames = {QStringLiteral("SHUTTLE_A"), QStringLiteral("RAID_B")};
    checking.estimatedBytes = 0;
    checking.verifyBytes = 64200000000;
    checking.isRunning = true;
    checking.status.phase = tarvo::JobStatus::Phase::checking;
    checking.status.check = tarvo::JobStatus::Check {false, 0, 7, 21000000000, 64200000000};
    checking.phaseProgress = 21000000000.0 / 64200000000.0;
    {
        Shown s(record(checking));
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        EXPECT_FALSE(s.text("cardSub").contains("~0 B")) << s.text("cardSub").toStdString();
        EXPECT_TRUE(s.text("cardSub").contains("to verify")) << s.text("cardSub").toStdString();
        keepShot(s, "finish-checking-counts-bytes");
    }
    // A finish with only its reports left copies and reads back nothing: it says what it does.
    tarvoapp::JobView reportsOnly = checking;
    reportsOnly.verifyBytes.reset();
    reportsOnly.reportsOnly = true;
    reportsOnly.status.phase = tarvo::JobStatus::Phase::waiting;
    reportsOnly.status.check.reset();
    reportsOnly.isRunning = false;
    {
        Shown s(record(reportsOnly));
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        EXPECT_FALSE(s.text("cardSub").contains("~0 B")) << s.text("cardSub").toStdString();
        EXPECT_TRUE(s.text("cardSub").contains("writes the reports")) << s.text("cardSub").toStdString();
        keepShot(s, "finish-reports-only");
    }
    // A finish reading its copies back counts the copies read on every disk, as its bytes.
    tarvoapp::JobView readBack = checking;
    readBack.status.phase = tarvo::JobStatus::Phase::finishingVerification;
    readBack.status.check.reset();
    readBack.status.verifyFiles = 8;
    readBack.status.verifyFilesDone = 5;
    readBack.status.verifyDone = 341000000;
    readBack.status.verifyTotal = 439000000;
    readBack.phaseProgress = 341.0 / 439.0;
    {
        Shown s(record(readBack));
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        keepShot(s, "finish-read-back-counts-copies");
    }
    // A finish with only its reports left whose check found a folder that proves nothing (a disk
    // through FUSE): its header says what it reads back, and the count counts that.
    tarvoapp::JobView decided = reportsOnly;
    decided.isRunning = true;
    decided.status.phase = tarvo::JobStatus::Phase::finishingVerification;
    decided.status.finishesInterrupted = true;
    decided.status.readBackPlan = tarvo::JobStatus::ReadBackPlan {6, 470000000};
    decided.status.verifyFiles = 6;
    decided.status.verifyFilesDone = 4;
    decided.status.verifyTotal = 470000000;
    decided.status.verifyDone = 313000000;
    decided.phaseProgress = 313.0 / 470.0;
    {
        Shown s(record(decided));
        ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
        EXPECT_FALSE(s.text("cardSub").contains("or read back")) << s.text("cardSub").toStdString();
        EXPECT_TRUE(s.text("cardSub").contains("reads back 6 copies")) << s.text("cardSub").toStdString();
        EXPECT_TRUE(s.text("fileValue").startsWith("4 / 6 copies")) << s.text("fileValue").toStdString();
        keepShot(s, "finish-reports-only-reads-back");
    }
}

TEST(JobCardsDone, TheButtonsStayBelowTheThumbnailsAsTheVerdictComesAndGoes)
{
    // The thumbnails come after the verdict, and a verdict can turn to "don't format" and back;
    // each time the card is laid out anew, the buttons below the strip must not cover it.
    Shown s(record(jobcards::doneView(0, 0)));
    ASSERT_TRUE(s.scene.window) << s.scene.error.toStdString();
    const auto below = [&](const char* when) {
        const auto tiles = s.scene.items("thumbTile");
        QQuickItem* buttons = s.item("cardButtons");
        ASSERT_FALSE(tiles.empty()) << when;
        ASSERT_TRUE(buttons) << when;
        const QRectF tile = tiles[0]->mapRectToScene(QRectF(0, 0, tiles[0]->width(), tiles[0]->height()));
        const QRectF row = buttons->mapRectToScene(QRectF(0, 0, buttons->width(), buttons->height()));
        EXPECT_GT(tile.height(), 20) << when;
        EXPECT_GE(row.top(), tile.bottom()) << when;
    };
    s.set(record(jobcards::doneView(3, 0)));
    below("thumbnails came");
    const QVariantMap done = record(jobcards::doneView(3, 0));
    s.set(edited(done, {{"kind", "problem"}}));
    s.set(done);
    below("done again after a problem");
    s.set(record(jobcards::doneView(8, 2)));
    below("more thumbnails");
}
