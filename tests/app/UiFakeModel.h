#pragma once
// A stand-in for the application model in window tests: the properties and calls the window
// binds to, with counters for what the window asked of it and a switch for a busy job.
#include <QObject>
#include <QString>
#include <QVariant>

namespace uitest {

class FakeAppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance MEMBER appearance NOTIFY changed)
    Q_PROPERTY(QString settingsSection MEMBER settingsSection NOTIFY changed)
    Q_PROPERTY(bool hasMessage MEMBER hasMessage NOTIFY changed)
    Q_PROPERTY(QString message MEMBER message NOTIFY changed)
    Q_PROPERTY(bool quitAsking MEMBER quitAsking NOTIFY changed)
    Q_PROPERTY(QString quitTitle MEMBER quitTitle CONSTANT)
    Q_PROPERTY(QString quitNote MEMBER quitNote CONSTANT)
    Q_PROPERTY(QString quitLabel MEMBER quitLabel CONSTANT)
    Q_PROPERTY(QString keepRunningLabel MEMBER keepRunningLabel CONSTANT)
    Q_PROPERTY(bool canStart MEMBER canStart NOTIFY changed)
    Q_PROPERTY(int runningCount MEMBER runningCount NOTIFY changed)
    Q_PROPERTY(int pausedCount MEMBER pausedCount NOTIFY changed)
    Q_PROPERTY(int waitingCount MEMBER waitingCount NOTIFY changed)

public:
    QString appearance = QStringLiteral("dark");
    QString settingsSection;
    bool hasMessage = false;
    QString message;
    bool quitAsking = false;
    QString quitTitle = QStringLiteral("An offload is running. Quit anyway?");
    QString quitNote = QStringLiteral("Files in progress are deleted; finished files stay.");
    QString quitLabel = QStringLiteral("Quit");
    QString keepRunningLabel = QStringLiteral("Keep running");
    bool canStart = false;
    int runningCount = 0, pausedCount = 0, waitingCount = 0;

    bool busy = false;  // a job is running
    int terminateAsked = 0, verifyCalls = 0, startCalls = 0, quitAnswers = 0;
    bool lastQuitAnswer = false;

    void set(const char* name, const QVariant& value)
    {
        setProperty(name, value);
        Q_EMIT changed();
    }

    Q_INVOKABLE bool shouldTerminate()
    {
        ++terminateAsked;
        if (!busy) return true;
        quitAsking = true;
        Q_EMIT changed();
        return false;
    }
    Q_INVOKABLE void answerQuit(bool quit)
    {
        ++quitAnswers;
        lastQuitAnswer = quit;
        quitAsking = false;
        Q_EMIT changed();
    }
    Q_INVOKABLE void clearMessage()
    {
        hasMessage = false;
        message.clear();
        Q_EMIT changed();
    }
    Q_INVOKABLE void verifyBackup() { ++verifyCalls; }
    Q_INVOKABLE void start() { ++startCalls; }
    Q_INVOKABLE void openSettings() { set("settingsSection", QStringLiteral("folders")); }
    Q_INVOKABLE void closeSettings() { set("settingsSection", QString()); }

Q_SIGNALS:
    void changed();
};

} // namespace uitest
