// The job card container and the card actions: the card picked by the record's kind, re-read
// when the job or the model announces a change, the eight actions each calling one model method
// with the job's id, and the button row of a finished card.
#include "JobCardsFixtures.h"

#include "job/QueueRules.h"
#include "items/Palette.h"

#include <QUrl>
#include <gtest/gtest.h>

using namespace jobcards;

namespace {

const QByteArray oneCard = R"(
    JobCard {
        objectName: "jobCard"
        width: 580
        app: fakeApp
        itemId: "job-1"
        kind: "job"
    })";

QString loadedFile(const CardScene& s)
{
    QQuickItem* loader = s.item(QStringLiteral("jobCardLoader"));
    return loader ? loader->property("source").toUrl().fileName() : QStringLiteral("<no loader>");
}

QVariantMap withKind(const QString& kind)
{
    QVariantMap r = record(waitingView(false));
    r["kind"] = kind;
    return r;
}

} // namespace

TEST(JobCardsContainer, PicksTheCardByTheRecordsKind)
{
    const std::pair<const char*, const char*> cases[] = {
        {"waiting", "WaitingCard.qml"}, {"running", "RunningCard.qml"}, {"done", "DoneCard.qml"},
        {"problem", "ProblemCard.qml"}, {"failed", "ProblemCard.qml"},  {"cancelled", "ProblemCard.qml"},
    };
    for (const auto& [kind, file] : cases) {
        CardScene s(oneCard);
        ASSERT_TRUE(s.window) << s.error.toStdString();
        s.app.set("job-1", withKind(kind));
        s.settle();
        EXPECT_EQ(loadedFile(s), QString::fromLatin1(file)) << kind;
    }
}

TEST(JobCardsContainer, AVerifyRowLoadsTheVerifyCardWithTheModelAndId)
{
    CardScene s(R"(
    JobCard {
        objectName: "jobCard"
        width: 580
        app: fakeApp
        itemId: "verify-7"
        kind: "verify"
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    EXPECT_EQ(loadedFile(s), QString()) << "no record yet: nothing is loaded";
    s.app.verifies["verify-7"] = QVariantMap {{"title", "A001"}};
    Q_EMIT s.app.jobItemChanged("verify-7");
    s.settle();
    EXPECT_EQ(loadedFile(s), QStringLiteral("VerifyCard.qml"));
}

TEST(JobCardsContainer, RereadsOnItsOwnItemAndOnTheModelAndKeepsTheCardWhileTheKindStays)
{
    CardScene s(oneCard);
    ASSERT_TRUE(s.window) << s.error.toStdString();
    EXPECT_EQ(loadedFile(s), QString()) << "an item without a record shows nothing";
    s.app.set("job-1", record(waitingView(false)));
    s.settle();
    ASSERT_EQ(loadedFile(s), QStringLiteral("WaitingCard.qml"));
    QQuickItem* first = s.item("waitingCard");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->property("state").toMap().value("waitingHint"), QVariant());

    // Another job's change is not this card's business.
    const int reads = s.app.reads;
    s.app.jobs["job-1"] = record(waitingView(true));
    Q_EMIT s.app.jobItemChanged("job-2");
    s.settle();
    EXPECT_EQ(s.app.reads, reads);

    // The model's change re-reads the record; the same kind keeps the same card.
    s.app.announceState();
    s.settle();
    EXPECT_EQ(s.app.reads, reads + 1);
    EXPECT_EQ(s.item("waitingCard"), first);
    EXPECT_EQ(first->property("state").toMap().value("waitingHint").toString(), tarvo::PausedQueue::waitingText);

    // A new kind replaces the card.
    s.app.set("job-1", record(runningView()));
    s.settle();
    EXPECT_EQ(loadedFile(s), QStringLiteral("RunningCard.qml"));
    EXPECT_FALSE(s.item("waitingCard"));
    ASSERT_TRUE(s.item("runningCard"));

    // The item leaves the queue: its record is empty and the card goes.
    s.app.set("job-1", QVariantMap());
    s.settle();
    EXPECT_EQ(loadedFile(s), QString());
    EXPECT_FALSE(s.item("runningCard"));
    EXPECT_EQ(s.item("jobCard")->implicitHeight(), 0);
}

TEST(JobCardsActions, EachActionCallsOneModelMethodWithTheJobsId)
{
    CardScene s(R"(
    property alias actionsObject: holder.actions
    QtObject {
        id: holder
        property JobCardActions actions: JobCardActions { app: fakeApp; itemId: "job-9" }
    })");
    ASSERT_TRUE(s.window) << s.error.toStdString();
    QObject* actions = s.window->property("actionsObject").value<QObject*>();
    ASSERT_TRUE(actions);
    const std::pair<const char*, const char*> cases[] = {
        {"cancel", "cancelJob"}, {"pause", "pauseJob"},         {"resume", "resumeJob"},
        {"eject", "ejectJob"},   {"report", "openJobReport"},   {"reveal", "revealJob"},
        {"proxies", "revealJobProxies"}, {"confirmContent", "confirmContent"},
    };
    for (const auto& [action, method] : cases) {
        s.app.calls.clear();
        ASSERT_TRUE(QMetaObject::invokeMethod(actions, action)) << action;
        EXPECT_EQ(s.app.calls, QStringList {QString::fromLatin1(method) + " job-9"}) << action;
    }
}

namespace {

QByteArray buttons(const char* tone)
{
    return QByteArray(R"(
    property var cardState: ({})
    CardButtons {
        objectName: "row"
        x: 10
        width: 560
        state: win.cardState
        tone: ")") + tone + R"("
        actions: JobCardActions { app: fakeApp; itemId: "job-3" }
    })";
}

} // namespace

TEST(JobCardsButtons, ButtonsFollowTheReportProxiesAndPathAndCallTheirActions)
{
    struct Case {
        bool report, proxies, path;
        QStringList shown;
    };
    const Case cases[] = {
        {false, false, false, {}},
        {false, true, false, {"Proxy"}},
        {true, false, true, {"Report", "Show in File Manager"}},
        {true, true, true, {"Report", "Show in File Manager", "Proxy"}},
    };
    for (const Case& c : cases) {
        CardScene s(buttons("success"));
        ASSERT_TRUE(s.window) << s.error.toStdString();
        QVariantMap st {{"hasReport", c.report}, {"hasProxies", c.proxies}};
        if (c.path) st["path"] = QStringLiteral("\u2026/2026-12-13/A001/");
        s.window->setProperty("cardState", st);
        s.settle();
        QStringList shown;
        std::vector<QQuickItem*> visible;
        for (const char* name : {"reportButton", "revealButton", "proxyButton"})
            if (QQuickItem* b = s.item(name)) {
                shown << b->property("text").toString();
                visible.push_back(b);
            }
        EXPECT_EQ(shown, c.shown);
        EXPECT_EQ(s.item("cardPath") != nullptr, c.path);
        // The first button starts at the row's leading edge.
        if (!visible.empty()) {
            EXPECT_EQ(visible.front()->x(), 0);
        }
    }

    CardScene s(buttons("success"));
    s.window->setProperty("cardState", QVariantMap {{"hasReport", true}, {"hasProxies", true}, {"path", "x"}});
    s.settle();
    const std::pair<const char*, const char*> clicks[] = {
        {"reportButton", "openJobReport job-3"}, {"revealButton", "revealJob job-3"}, {"proxyButton", "revealJobProxies job-3"}};
    for (const auto& [button, call] : clicks) {
        s.app.calls.clear();
        s.click(s.item(button));
        EXPECT_EQ(s.app.calls, QStringList {call}) << button;
    }
}

TEST(JobCardsButtons, ToneColoursThePathAndTheButtonsAndALongPathGoesBelowThemKeepingItsEnd)
{
    const QString longPath = "\u2026/2026-12-13/" + QString(120, 'X') + "_END/";
    for (const char* tone : {"success", "neutral"}) {
        CardScene s(buttons(tone));
        ASSERT_TRUE(s.window) << s.error.toStdString();
        s.window->setProperty("cardState", QVariantMap {{"hasReport", true}, {"hasProxies", true}, {"path", longPath}});
        s.settle();
        const tarvoapp::Palette& p = tarvoapp::Palette::dark();
        const bool success = QByteArray(tone) == "success";
        QQuickItem* path = s.item("cardPath");
        ASSERT_TRUE(path);
        EXPECT_EQ(path->property("color").value<QColor>(), success ? p.successLabel() : p.text3()) << tone;
        for (const char* name : {"reportButton", "revealButton", "proxyButton"}) {
            QQuickItem* b = s.item(name);
            ASSERT_TRUE(b);
            EXPECT_EQ(b->property("kind").toString(), success ? "successSoft" : "secondary") << tone;
            EXPECT_NEAR(b->width(), b->implicitWidth(), 1.0) << name << " keeps its whole label";
            EXPECT_EQ(b->height(), 36);
        }
        // Too long to sit beside the buttons, the path takes a line of its own below them; still
        // too long for that line, it is cut at its start, so that the card folder's name is read.
        QQuickItem* proxy = s.item("proxyButton");
        EXPECT_GE(path->y(), proxy->y() + proxy->height());
        EXPECT_EQ(path->x(), 0);
        EXPECT_TRUE(path->property("truncated").toBool());
        EXPECT_EQ(path->property("elide").toInt(), int(Qt::ElideLeft));
        EXPECT_LE(path->x() + path->width(), 560 + 0.5);
    }
}

TEST(JobCardsContainer, ACardReplacedByItsOwnButtonPress)
{
    // Cancel refreshes the job at once: the waiting card gives way to another card while its
    // own button is still being handled. The running card is taller than the waiting one: the
    // window holds it whole, so that its buttons are clicked where a person sees them.
    CardScene s(oneCard, {620, 640});
    ASSERT_TRUE(s.window) << s.error.toStdString();
    s.app.set("job-1", record(waitingView(false)));
    s.settle();
    ASSERT_EQ(loadedFile(s), QStringLiteral("WaitingCard.qml"));
    s.app.afterCall = [&](const QString&) { s.app.set("job-1", record(runningView())); };
    s.click(s.item("cancelButton"));
    EXPECT_EQ(s.app.calls, QStringList {"cancelJob job-1"});
    EXPECT_EQ(loadedFile(s), QStringLiteral("RunningCard.qml"));
    s.app.afterCall = [&](const QString&) { s.app.set("job-1", QVariantMap()); };
    s.click(s.item("pauseButton"));
    EXPECT_EQ(loadedFile(s), QString());
}
