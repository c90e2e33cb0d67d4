// The program's entry: the support-folder migration first, then the application (one copy per
// session), its one view model, the QML engine and the main window. Quitting is bounded: pending
// card-history records get their time, work stuck on a disk that does not answer is left behind.
#include "desktop/Appearance.h"
#include "desktop/HeldDiskNotice.h"
#include "desktop/LeaveSession.h"
#include "desktop/QuitGuard.h"
#include "desktop/QuitSignals.h"
#include "desktop/SingleInstance.h"
#include "model/AppModel.h"
#include "items/AccessibleControls.h"
#include "items/IconProvider.h"
#include "model/PrinterWarmUp.h"
#include "items/Theme.h"
#include "texts/WindowText.h"

#include "foundation/AppSupport.h"
#include "foundation/Product.h"
#include "platform/Allocator.h"
#include "platform/SystemLog.h"

#include <QApplication>
#include <QFont>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>
#include <QWindow>
#include <QtQml/qqmlextensionplugin.h>

#include <cstdio>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace {

// How long cancelled work may take to clean up after a quit (Quit answered, a logout, a
// shutdown): a job stuck on a disk that does not answer would never end, and a session ends the
// program by force soon after a logout.
constexpr int quitBoundMs = 20000;
// What the work queues get at the end to finish what they hold (destination probes, rescans).
constexpr double queueDrainSeconds = 2.0;
// What pending card-history records get at the end to reach the disk.
constexpr double historyDrainSeconds = 10.0;

// Qt's own warnings (QML, the platform plugin, the web engine) go to the program's log, which no
// thread waits on, instead of straight to standard error from the thread that has them: the
// window's thread, held by a standard error that does not take writes, would freeze the window.
void logQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    tarvo::systemLog(qFormatLogMessage(type, context, message));
    // Qt ends the program after a fatal message: it gets its short while to be written first.
    if (type == QtFatalMsg) tarvo::flushSystemLog(tarvoapp::logDrainSeconds);
}

} // namespace

int main(int argc, char** argv)
{
    // Before any thread starts: what a backup's threads allocate goes back to the system once it
    // is over, and the window returns near its idle size.
    tarvo::setUpAllocator();
    qInstallMessageHandler(logQtMessage);
    // Before anything else: an older support folder is copied over, each step to the system log.
    tarvo::AppSupport::migrateFromTarvo([](const QString& line) { tarvo::systemLog(line); });

    // The PDF reports are rendered by Qt WebEngine, whose browser sandbox refuses to start for
    // root and takes the program down with it at the end of a backup. Root (a container, a
    // rescue system) gets the renderer without that sandbox: it only ever loads the reports this
    // program wrote itself.
    if (geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX")) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
        tarvo::systemLog(QStringLiteral("Running as root: the PDF renderer runs without its browser sandbox"));
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(tarvo::Product::cli);
    QApplication::setApplicationDisplayName(tarvo::Product::name);
    QApplication::setDesktopFileName(QStringLiteral("kestrix"));
    QApplication::setFont(QFont(tarvoapp::Theme::textFontFamily));
    // A screen reader hears each control's real state (a greyed-out button is disabled); asked
    // before Qt Quick's own answer, so installed before the first window exists.
    tarvoapp::AccessibleControls::install();

    // One copy per session: a second start brings the running window to the front and ends,
    // before it reads a settings file or a card.
    tarvoapp::SingleInstance instance(tarvoapp::SingleInstance::desktop());
    if (!instance.claim()) return 0;

    // The one view model; it outlives the engine below, which binds to it.
    tarvoapp::AppModel model(tarvoapp::AppModel::Services::desktop());
    // After a confirmed quit the model says when nothing is busy any more.
    QObject::connect(&model, &tarvoapp::AppModel::terminateNow, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    tarvoapp::QuitGuard quitGuard(
        [&model] { return model.shouldTerminate() == tarvoapp::AppModel::TerminateReply::now; });

    // The end, whichever way it comes: the windows leave the screen and the single-instance claim
    // is released at once (the process itself may have to stay while a disk does not answer),
    // then what still runs gets its bounds and the process ends.
    const auto end = [&model, &instance](int status) {
        tarvoapp::leaveSession(instance);
        tarvoapp::endProgram(status, [&model] { model.shutdown(queueDrainSeconds); }, historyDrainSeconds,
                             [](const QStringList& disks) {
                                 tarvoapp::tellHeldDisks(disks, tarvoapp::QuitText::stillRunningTitle(),
                                                         tarvoapp::QuitText::stillRunning(disks));
                             });
    };

    // Once a quit is decided, cancelled work gets its bound to clean up; work stuck on a disk that
    // does not answer is then left behind.
    QTimer quitBound;
    quitBound.setSingleShot(true);
    QObject::connect(&quitBound, &QTimer::timeout, &app, [&model, &end] {
        if (!model.hasBusyJobs()) return;
        tarvo::systemLog(QStringLiteral("quit: cancelled work did not end within ")
                         + QString::number(quitBoundMs / 1000) + QStringLiteral(" s; ending without it"));
        end(0);
    });
    QObject::connect(&model, &tarvoapp::AppModel::terminatingChanged, &app, [&model, &quitBound] {
        if (model.terminating() && !quitBound.isActive()) quitBound.start(quitBoundMs);
    });

    // A desktop logout (SIGTERM), Ctrl+C or Ctrl+\ in a terminal (SIGINT, SIGQUIT) or the terminal
    // or ssh session closing under the program (SIGHUP) is the answer "Quit": nobody is there to
    // answer a question. Running copies are cancelled and clean up their part files;
    // the program ends when they have, or after the bound whatever a disk does.
    tarvoapp::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &tarvoapp::QuitSignals::quitRequested, &app, [&model, &app, &quitBound](int) {
        if (model.quitWithoutQuestion() == tarvoapp::AppModel::TerminateReply::now) {
            app.quit();
            return;
        }
        if (!quitBound.isActive()) quitBound.start(quitBoundMs);
    });

    QQmlApplicationEngine engine;
    engine.addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));  // not a default import path before Qt 6.5
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(static_cast<QObject*>(&model))}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrix/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    // Closing the window, like Ctrl+Q, asks the quit decision first.
    engine.rootObjects().constFirst()->installEventFilter(&quitGuard);
    // The PDF printer's first page is set up while the new window idles, not at the first report.
    tarvoapp::warmPrinterAfterFirstFrame(qobject_cast<QQuickWindow*>(engine.rootObjects().constFirst()));

    // A second start of the program brings this window to the front.
    QObject::connect(&instance, &tarvoapp::SingleInstance::raiseRequested, &app, [&engine] {
        if (engine.rootObjects().isEmpty()) return;
        if (auto* window = qobject_cast<QWindow*>(engine.rootObjects().constFirst())) {
            if (window->windowState() & Qt::WindowMinimized)
                window->setWindowStates(window->windowStates() & ~Qt::WindowMinimized);
            window->show();
            window->raise();
            window->requestActivate();
        }
    });

    // The desktop's light/dark preference reaches the theme live.
    auto* theme = engine.singletonInstance<tarvoapp::Theme*>(qmlTypeId("Kestrix", 1, 0, "Theme"));
    tarvoapp::PortalAppearance appearance;
    if (theme) {
        theme->setSystemDark(appearance.systemDark());
        QObject::connect(&appearance, &tarvoapp::AppearanceSource::systemDarkChanged, theme,
                         &tarvoapp::Theme::setSystemDark);
    }

    const int status = QApplication::exec();

    // A running hardware check is stopped (up to 10 s) and the work queues get a short while to
    // finish what they hold (one stuck on a disk that does not answer is left behind); pending
    // card-history records get up to 10 s; the process then ends without running destructors.
    end(status);
}
