/*
 * Hosts a piece of QML in a real window over a fake app object, and builds sample job views for
 * the cards in it. A view builder fills a JobView, record() turns it into a map through
 * JobCardState, and FakeCardApp keeps that map under a job id, signals the change and hands it
 * back on request. CardScene wraps the QML in a Window, waits until it is exposed, and then finds,
 * clicks, reads or grabs what is on show. All dates and figures in the views are constants, so
 * each call with the same arguments gives the same card.
 */
#include "JobCardsFixtures.h"

#include "UiHarness.h"
#include "items/IconProvider.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QTest>

using namespace tarvoapp;
using Phase = tarvo::JobStatus::Phase;

namespace jobcards {

// The record is stored before the signal goes out, so a handler that calls jobCard() straight away
// reads the new one. Only jobs is written here; verifies has to be filled separately.
void FakeCardApp::set(const QString& id, const QVariantMap& record)
{
    jobs[id] = record;
    Q_EMIT jobItemChanged(id);
}

// Counts every read, in the same counter as verifyCard(), so a rise in reads doesn't tell which of
// the two was called. An unknown id gives an empty map.
QVariantMap FakeCardApp::jobCard(const QString& id)
{
    ++reads;
    return jobs.value(id);
}

QVariantMap FakeCardApp::verifyCard(const QString& id)
{
    ++reads;
    return verifies.value(id);
}

CardScene::CardScene(const QByteArray& qml, QSize size, bool light, QObject* model)
{
    // The engine takes ownership of the provider, so it is never deleted here.
    engine.addImageProvider(IconProvider::providerId, new IconProvider);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));  // not a default import path before Qt 6.5
    // Has to be set before create(), because the bindings in the QML look fakeApp up while the
    // window is built. Without a model of the caller's own, the scene's FakeCardApp answers.
    engine.rootContext()->setContextProperty(QStringLiteral("fakeApp"), model ? model : &app);
    QQmlComponent c(&engine);
    c.setData("import QtQuick\nimport QtQuick.Window\nimport Kestrix\nWindow { id: win; color: Theme.p.bg; visible: true; width: " +
                  QByteArray::number(size.width()) + "; height: " + QByteArray::number(size.height()) +
                  "\nComponent.onCompleted: Theme.colorScheme = \"" + (light ? "light" : "dark") + "\"\n" + qml + "\n}",
              QUrl());
    // create() gives null when the QML doesn't compile, and the cast gives null for a root that
    // isn't a window; the scene owns the result.
    window.reset(qobject_cast<QQuickWindow*>(c.create()));
    // Empty after a clean load; a window that never gets exposed replaces it with its own message.
    error = c.errorString();
    if (window && !QTest::qWaitForWindowExposed(window.get(), 20000)) error = QStringLiteral("never exposed");
    settle();
}

// The destructor's body runs before any member is destroyed, so the window goes while the engine
// and the fake app its bindings use still exist.
CardScene::~CardScene() { window.reset(); }

QQuickItem* CardScene::item(const QString& objectName) const
{
    return window ? uitest::findItem(window->contentItem(), objectName) : nullptr;
}

namespace {
// Parents come before their children, and a match is searched too, so nested items of the same
// name are all found. A hidden item drops its whole subtree; root itself isn't tested.
void collect(QQuickItem* root, const QString& name, std::vector<QQuickItem*>& out)
{
    for (QQuickItem* c : root->childItems()) {
        if (!c->isVisible()) continue;
        if (c->objectName() == name) out.push_back(c);
        collect(c, name, out);
    }
}

// An item faded to opacity 0 still counts as visible in Qt Quick, and its children keep their own
// opacity value, so the subtree is cut off here.
void names(QQuickItem* root, QStringList& out)
{
    for (QQuickItem* c : root->childItems()) {
        if (!c->isVisible() || c->opacity() <= 0) continue;
        if (QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c)) {
            const QString n = a->text(QAccessible::Name);
            if (!n.isEmpty()) out << n;
        }
        names(c, out);
    }
}
} // namespace

std::vector<QQuickItem*> CardScene::items(const QString& objectName) const
{
    std::vector<QQuickItem*> out;
    if (window) collect(window->contentItem(), objectName, out);
    return out;
}

void CardScene::settle() const
{
    uitest::settleWindow(window.get());
}

void CardScene::click(QQuickItem* it) const
{
    // Disabled items too: a click on one must change nothing.
    EXPECT_TRUE(uitest::clickWhenSteady(window.get(), it, {}, 60000, false));
}

QStringList CardScene::accessibleNames() const
{
    QStringList out;
    if (window) names(window->contentItem(), out);
    return out;
}

// Settles first, so that the picture isn't taken halfway through a change.
QImage CardScene::grab() const
{
    settle();
    return window->grabWindow();
}

// ---- Views

namespace {

tarvo::JobStatus copyingStatus()
{
    tarvo::JobStatus s;
    s.phase = Phase::copying;
    tarvo::ProgressSnapshot c;
    c.totalBytes = 128000000000;
    c.totalFiles = 214;
    c.fileIndex = 86;
    c.currentFile = QStringLiteral("/media/A001/PRIVATE/XDROOT/Clip/A001C087_231124_R2EK.MXF");
    // 54 of 128 GB read is 0.42, the phaseProgress that runningView() sets by hand; change them
    // together.
    c.readBytes = 54000000000;
    // One entry per destination, in the order of destNames, each a little behind what was read.
    c.writtenBytes = {53500000000, 51200000000};
    s.copy = c;
    return s;
}

tarvo::ChainElement element(const QString& role, const QString& product, const QString& connection,
                            std::optional<QString> link, std::optional<double> linkMBps, double mbps)
{
    tarvo::ChainElement e;
    e.role = role;
    e.product = product;
    e.connection = connection;
    e.link = std::move(link);
    e.linkMBps = linkMBps;
    e.mbps = mbps;
    return e;
}

} // namespace

JobView waitingView(bool behindPausedJob)
{
    JobView v;
    v.status.phase = Phase::waiting;
    v.sourceName = QStringLiteral("B002");
    v.estimatedBytes = 64000000000;
    v.destNames = {QStringLiteral("SHUTTLE_A"), QStringLiteral("RAID_B")};
    v.waitsForPausedJob = behindPausedJob;
    return v;
}

JobView runningView()
{
    JobView v;
    v.status = copyingStatus();
    v.isRunning = true;
    v.phaseProgress = 0.42;
    v.eta = 754;
    v.readRate = 412000000;
    v.destRates = {410000000, 395000000};
    v.plan = PlanFacts {QStringLiteral("A001"), QStringLiteral("2026-12-13"), 214, 128000000000,
                        {QStringLiteral("/media/SHUTTLE_A/2026-12-13/A001"), QStringLiteral("/media/RAID_B/2026-12-13/A001")}};
    v.config.verify = true;
    v.sourceName = QStringLiteral("A001");
    v.destNames = {QStringLiteral("SHUTTLE_A"), QStringLiteral("RAID_B")};
    v.chain = QList<tarvo::ChainElement> {
        element(QStringLiteral("Card"), QStringLiteral("CFexpress reader"), QStringLiteral("USB 3.2 Gen 2, 10 Gbit/s"),
                QStringLiteral("USB 10 Gbit/s"), 1000, 412),
        element(QStringLiteral("Destination 1"), QStringLiteral("Samsung T7"), QStringLiteral("USB 3.2 Gen 2"),
                QStringLiteral("USB 10 Gbit/s"), 1000, 410),
        element(QStringLiteral("Destination 2"), QStringLiteral("RAID enclosure"), QStringLiteral("USB 3.0, 5 Gbit/s"),
                QStringLiteral("USB 5 Gbit/s"), 450, 395),
    };
    // Index 2 in the chain is Destination 2: its 395 of a possible 450 MB/s is about 0.88 of the
    // link, against some 0.41 for the other two.
    v.brake = tarvo::Brake {2, 395, 395.0 / 450};
    v.startedAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    return v;
}

// Keeps the running job's progress, rates and isRunning; only the estimate and the brake are
// cleared.
JobView pausedView()
{
    JobView v = runningView();
    v.status.paused = true;
    v.status.pauseHeld = true;
    v.brake.reset();
    v.eta.reset();
    return v;
}

JobView doneView(int thumbs, int moreThumbs)
{
    JobView v;
    v.status.phase = Phase::done;
    v.status.safeToEject = true;
    v.status.safeToFormat = true;
    tarvo::TarvoReport r;
    r.verified = true;
    r.totalFiles = 3;
    r.totalBytes = 64200000000;
    const QDateTime t0 = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    r.started = t0;
    // Copying ends at 160 s and the whole job at 330 s, which leaves 170 s for verifying;
    // finishedAt below repeats the 330.
    r.copyFinished = t0.addSecs(160);
    r.finished = t0.addSecs(330);
    for (int d = 0; d < 2; ++d)
        r.destinations << tarvo::TarvoReport::Destination("/media/D" + QString::number(d), "/media", "ext4", 3, 0);
    for (int i = 0; i < 3; ++i) {
        tarvo::TarvoReport::FileEntry f;
        f.path = "C000" + QString::number(i + 1) + ".MP4";
        f.destinations = {QStringLiteral("verified"), QStringLiteral("verified")};
        r.files << f;
    }
    v.report = r;
    v.plan = PlanFacts {QStringLiteral("A001"), QStringLiteral("2026-12-13"), 3, 64200000000,
                        {QStringLiteral("/media/SHUTTLE_A/2026-12-13/A001"), QStringLiteral("/media/RAID_B/2026-12-13/A001")}};
    v.sourceName = QStringLiteral("A001");
    v.destNames = {QStringLiteral("SHUTTLE_A"), QStringLiteral("RAID_B")};
    v.startedAt = t0;
    v.finishedAt = t0.addSecs(330);
    v.showEject = true;
    // The number of pictures is independent of the three files in the report. Red peaks at 40 + 30
    // * i + 39, so it stays within 255 for up to six clips (229 at i = 5).
    for (int i = 0; i < thumbs; ++i) {
        QImage image(160, 90, QImage::Format_RGB32);
        // A plain gradient per clip, so that each tile reads as a picture.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb(40 + 30 * i + x / 4, 60 + y, 120 - 10 * i + x / 8));
        v.thumbs << ClipThumb {i, QStringLiteral("A001C00") + QString::number(i + 1) + QStringLiteral("_231124_R2EK"), image};
    }
    v.moreThumbs = moreThumbs;
    return v;
}

QVariantMap record(const JobView& view) { return JobCardState::make(view).toMap(); }

} // namespace jobcards

#include "moc_JobCardsFixtures.cpp"
