/*
 * Keeps the window's state in plain public members and offers it to QML as properties, so a test
 * can put the window in any state without disks or jobs. A test changes a value through set(), and
 * one shared signal makes the bindings read again. Calls from the window come back into the
 * invokable methods, which count the call, change the state or do nothing. For a quit,
 * terminateNow() either agrees or raises the question, and answerQuit() records the reply and
 * takes the question down; nothing here ends the program.
 */
#pragma once
// A stand-in for the application model in window tests: the properties and calls the window
// binds to, with counters for what the window asked of it and a switch for a busy job.
#include "model/AppModel.h"
#include "settings/SettingsStore.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace uitest {

// Properties marked CONSTANT have no change signal, so a binding does not notice a later change to
// them; a test that wants other values writes those members before the window is loaded.
class FakeAppModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString colorScheme MEMBER colorScheme NOTIFY changed)
    Q_PROPERTY(QString settingsSection MEMBER settingsSection NOTIFY changed)
    Q_PROPERTY(QString message MEMBER message NOTIFY changed)
    Q_PROPERTY(bool hasMessage MEMBER hasMessage NOTIFY changed)
    Q_PROPERTY(bool quitAsking MEMBER quitAsking NOTIFY changed)
    Q_PROPERTY(QString quitQuestion MEMBER quitQuestion CONSTANT)
    Q_PROPERTY(QString quitNote MEMBER quitNote CONSTANT)
    Q_PROPERTY(QString quitButton MEMBER quitButton CONSTANT)
    Q_PROPERTY(QString keepRunningButton MEMBER keepRunningButton CONSTANT)
    Q_PROPERTY(bool canStart MEMBER canStart NOTIFY changed)
    Q_PROPERTY(QVariantList queueCounts MEMBER queueCounts NOTIFY changed)
    Q_PROPERTY(int selectedCount MEMBER selectedCount NOTIFY changed)
    Q_PROPERTY(QString startCounts MEMBER startCounts NOTIFY changed)
    Q_PROPERTY(QString startSize MEMBER startSize NOTIFY changed)
    Q_PROPERTY(QString startEstimateText MEMBER startEstimateText NOTIFY changed)
    Q_PROPERTY(QString startMessage MEMBER startMessage NOTIFY changed)
    Q_PROPERTY(bool startMessageIsProblem MEMBER startMessageIsProblem NOTIFY changed)
    Q_PROPERTY(QString startButtonTitle MEMBER startButtonTitle NOTIFY changed)
    Q_PROPERTY(QString startHint MEMBER startHint NOTIFY changed)
    Q_PROPERTY(QVariantList spaceProblems MEMBER spaceProblems NOTIFY changed)
    // The destinations and after-copy steps.
    Q_PROPERTY(QStringList destRoots MEMBER destRoots NOTIFY changed)
    Q_PROPERTY(bool autoDestinations MEMBER autoDestinations NOTIFY changed)
    Q_PROPERTY(QObject* destinations MEMBER destinations NOTIFY changed)
    Q_PROPERTY(QString pathPreview MEMBER pathPreview NOTIFY changed)
    Q_PROPERTY(QString destinationsNotice MEMBER destinationsNotice NOTIFY changed)
    Q_PROPERTY(bool setupCompact MEMBER setupCompact NOTIFY changed)
    Q_PROPERTY(QVariantList afterCopyRows MEMBER afterCopyRows NOTIFY changed)
    Q_PROPERTY(QString afterCopyLine MEMBER afterCopyLine NOTIFY changed)
    Q_PROPERTY(QString afterCopyNotice MEMBER afterCopyNotice NOTIFY changed)
    Q_PROPERTY(QVariantList cards MEMBER empty CONSTANT)
    Q_PROPERTY(QString noDestinationsText MEMBER noText CONSTANT)
    Q_PROPERTY(int jobCount MEMBER jobCount CONSTANT)
    Q_PROPERTY(int backupJobCount MEMBER backupJobCount CONSTANT)
    // The queue column.
    Q_PROPERTY(QString queueTab MEMBER queueTab NOTIFY changed)
    Q_PROPERTY(QStringList summarySelection MEMBER summarySelection NOTIFY changed)
    Q_PROPERTY(QString summaryButtonText MEMBER summaryButtonText NOTIFY changed)
    Q_PROPERTY(bool makingSummary MEMBER makingSummary NOTIFY changed)
    Q_PROPERTY(int queueTabCount MEMBER queueTabCount NOTIFY changed)
    Q_PROPERTY(bool hasFinishedWork MEMBER hasFinishedWork NOTIFY changed)
    Q_PROPERTY(bool historyLoaded MEMBER historyLoaded NOTIFY changed)
    Q_PROPERTY(QVariantMap todayDay MEMBER todayDay NOTIFY changed)
    Q_PROPERTY(QVariantList historyDayList MEMBER historyDayList NOTIFY changed)
    Q_PROPERTY(QVariantMap emptyQueue MEMBER emptyQueue NOTIFY changed)

public:
    QString colorScheme = QStringLiteral("dark");
    QString settingsSection;
    QString message;
    // Kept apart from the text because an empty message still counts as a message.
    bool hasMessage = false;  // set with the message, the empty text included
    bool quitAsking = false;
    QString quitQuestion = QStringLiteral("An offload is running. Quit anyway?");
    QString quitNote = QStringLiteral("Files in progress are deleted; finished files stay.");
    QString quitButton = QStringLiteral("Quit");
    QString keepRunningButton = QStringLiteral("Keep running");
    bool canStart = false;
    QVariantList queueCounts{0, 0, 0};
    int selectedCount = 0;
    QString startCounts = QStringLiteral("Pick a card");
    QString startSize, startEstimateText, startMessage;
    bool startMessageIsProblem = false;
    QString startButtonTitle = QStringLiteral("Start offload");
    QString startHint;
    QVariantList spaceProblems;
    QStringList destRoots;
    bool autoDestinations = false;
    // Null until a test supplies an object. It is neither owned nor deleted here, so the test
    // keeps it alive as long as the window reads it.
    QObject* destinations = nullptr;
    QString pathPreview, destinationsNotice;
    bool setupCompact = false;
    // What the real model shows for new settings without the video tools.
    static tarvo::AppSettings newSettings() { return tarvo::SettingsStore::decode(std::nullopt, tarvo::LutCatalog{}); }
    // Built by the real model's own static code, so the window is tested with the rows the program
    // would show. It is worked out once, at construction, and does not follow later changes.
    QVariantList afterCopyRows = tarvoapp::AppModel::afterCopyRowList(newSettings(), tarvo::LutCatalog{}, false);
    QString afterCopyLine = tarvoapp::AfterCopyRow::line(newSettings());
    // Asked with an empty set of tools; where there is no notice, the property holds an empty
    // string.
    QString afterCopyNotice =
        tarvoapp::AfterCopyTexts::toolsNotice(newSettings(), tarvo::ExternalTools{}).value_or(QString());
    // Stands behind the cards property, so the window sees a list without entries instead of an
    // undefined value.
    QVariantList empty;
    QString noText;
    int jobCount = 0;
    int backupJobCount = 0;
    QString queueTab = QStringLiteral("queue");
    QStringList summarySelection;
    QString summaryButtonText = QStringLiteral("Summary report\u2026");
    bool makingSummary = false;
    int queueTabCount = 0;
    bool hasFinishedWork = false;
    bool historyLoaded = true;
    QVariantMap todayDay;
    QVariantList historyDayList;
    // Made from the same new settings as the after-copy rows, so both parts of the window describe
    // one starting state.
    QVariantMap emptyQueue = tarvoapp::EmptyQueueText::map(0, QString(), int(newSettings().destRoots.size()), newSettings().verify,
                                                         newSettings().analyzeClips, newSettings().proxy.enabled,
                                                         false, QString());

    // Read by terminateNow() alone and not visible to QML, so a test sets it directly and needs no
    // signal.
    bool busy = false;  // a job is running
    // Plain counters that the test reads itself; they are no properties and raise no signal.
    int terminateAsked = 0, verifyCalls = 0, startCalls = 0, quitAnswers = 0;
    // Tells something only once quitAnswers is above 0; before that, false is just the initial
    // value.
    bool lastQuitAnswer = false;

    // The name has to be that of a declared property: Qt stores any other name as a dynamic
    // property, which leaves the members untouched.
    void set(const char* name, const QVariant& value)
    {
        setProperty(name, value);
        // The text was written first, and that write can already have raised the signal while
        // hasMessage was still false.
        if (qstrcmp(name, "message") == 0) hasMessage = true;
        // Raised even for an equal value, so the bindings also see the flag that was set after the
        // write.
        Q_EMIT changed();
    }

    // The quit decision: now when nothing is busy, else ask.
    bool terminateNow()
    {
        // Counted whether or not the quit is granted, so a test can tell a refusal from a request
        // that never came.
        ++terminateAsked;
        if (!busy) return true;
        quitAsking = true;
        Q_EMIT changed();
        return false;
    }
    // Leaves busy as it was: after a yes, terminateNow() still refuses until the test itself
    // clears busy.
    Q_INVOKABLE void answerQuit(bool quit)
    {
        ++quitAnswers;
        lastQuitAnswer = quit;
        quitAsking = false;
        Q_EMIT changed();
    }
    Q_INVOKABLE void dismissMessage()
    {
        // Text and flag go together before the signal, so no binding sees an empty message that
        // still counts as one.
        message.clear();
        hasMessage = false;
        Q_EMIT changed();
    }
    // The job itself is not imitated: neither busy nor any property changes, and the test looks at
    // the counter.
    Q_INVOKABLE void verifyBackup() { ++verifyCalls; }
    Q_INVOKABLE void start() { ++startCalls; }
    // The calls from here on do nothing, but have to exist: QML raises a TypeError when it calls a
    // method the object lacks.
    Q_INVOKABLE void addDestination() {}
    Q_INVOKABLE void removeDestination(const QString&) {}
    Q_INVOKABLE void refreshDestinations() {}
    Q_INVOKABLE void setAfterCopy(const QString&, bool) {}
    Q_INVOKABLE void setInSummary(const QString&, bool) {}
    Q_INVOKABLE void clearSummarySelection() {}
    Q_INVOKABLE void makeSummaryReport() {}
    Q_INVOKABLE void dayReportOnRequest() {}
    Q_INVOKABLE void clearFinished() {}

Q_SIGNALS:
    // One signal serves all the changeable properties, so each change makes the bindings on all of
    // them read again. That costs little in a test and leaves no property without its notice.
    void changed();
};

} // namespace uitest
