#pragma once
// The job cards on their own: a stand-in for the application model with the calls a card makes
// (recorded), the records it hands out by id, and one card loaded in a window offscreen.
#include "texts/JobCardState.h"

#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <vector>

namespace jobcards {

class FakeCardApp : public QObject {
    Q_OBJECT
public:
    QHash<QString, QVariantMap> jobs;
    QHash<QString, QVariantMap> verifies;
    QStringList calls;   // "cancelJob <id>", ...
    int reads = 0;       // records handed out
    // Runs after each recorded call, as the model's own refresh would.
    std::function<void(const QString& call)> afterCall;

    // Gives the item a new record and announces it, as the model does after a poll.
    void set(const QString& id, const QVariantMap& record);
    void announceState() { Q_EMIT stateChanged(); }

    Q_INVOKABLE QVariantMap jobCard(const QString& id);
    Q_INVOKABLE QVariantMap verifyCard(const QString& id);
    Q_INVOKABLE void cancelJob(const QString& id) { record(QStringLiteral("cancelJob ") + id); }
    Q_INVOKABLE void pauseJob(const QString& id) { record(QStringLiteral("pauseJob ") + id); }
    Q_INVOKABLE void resumeJob(const QString& id) { record(QStringLiteral("resumeJob ") + id); }
    Q_INVOKABLE void ejectJob(const QString& id) { record(QStringLiteral("ejectJob ") + id); }
    Q_INVOKABLE void openJobReport(const QString& id) { record(QStringLiteral("openJobReport ") + id); }
    Q_INVOKABLE void revealJob(const QString& id) { record(QStringLiteral("revealJob ") + id); }
    Q_INVOKABLE void revealJobProxies(const QString& id) { record(QStringLiteral("revealJobProxies ") + id); }
    Q_INVOKABLE void confirmContent(const QString& id) { record(QStringLiteral("confirmContent ") + id); }

private:
    void record(const QString& call)
    {
        calls << call;
        if (afterCall) afterCall(call);
    }

Q_SIGNALS:
    void jobItemChanged(const QString& id);
    void stateChanged();
};

// A QML snippet in a window of its own, with `fakeApp` in its context (the scene's own stand-in,
// or `model` when one is given); dark unless `light`.
class CardScene {
public:
    explicit CardScene(const QByteArray& qml, QSize size = {620, 400}, bool light = false, QObject* model = nullptr);
    ~CardScene();
    QQuickItem* item(const QString& objectName) const;
    // Every visible item under `root` whose objectName is `name`.
    std::vector<QQuickItem*> items(const QString& objectName) const;
    void settle() const;
    void click(QQuickItem* item) const;
    // The names a screen reader reads, of visible items with a name.
    QStringList accessibleNames() const;
    QImage grab() const;

    FakeCardApp app;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QString error;
};

// Edge cases of the job's view that the cards show.
tarvoapp::JobView waitingView(bool behindPausedJob);
tarvoapp::JobView runningView();           // two destinations, the second disk holds the copy back
tarvoapp::JobView pausedView();
tarvoapp::JobView doneView(int thumbs, int moreThumbs);
QVariantMap record(const tarvoapp::JobView& view);

} // namespace jobcards
