// The program's entry: the support-folder migration first, then the application, its one view
// model, the QML engine and the main window. Quitting waits, bounded, for pending card-history
// records.
#include "desktop/Appearance.h"
#include "desktop/QuitGuard.h"
#include "desktop/QuitSignals.h"
#include "model/AppModel.h"
#include "model/IconProvider.h"
#include "model/Theme.h"

#include "cards/HistoryRecorder.h"
#include "foundation/AppSupport.h"
#include "foundation/Messages.h"
#include "foundation/Product.h"
#include "platform/SystemLog.h"

#include <QApplication>
#include <QFont>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

#include <unistd.h>

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

int main(int argc, char** argv)
{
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

    // The one view model; it outlives the engine below, which binds to it.
    tarvoapp::AppModel model(tarvoapp::AppModel::Services::desktop());
    // After a confirmed quit the model says when nothing is busy any more.
    QObject::connect(&model, &tarvoapp::AppModel::terminateNow, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    tarvoapp::QuitGuard quitGuard(
        [&model] { return model.shouldTerminate() == tarvoapp::AppModel::TerminateReply::now; });

    // A desktop logout (SIGTERM) or Ctrl+C in a terminal (SIGINT) asks the same quit decision
    // as Ctrl+Q, so a running copy is cancelled and cleaned up rather than cut off.
    tarvoapp::QuitSignals quitSignals;
    QObject::connect(&quitSignals, &tarvoapp::QuitSignals::quitRequested, &app, [&model, &app](int) {
        if (model.shouldTerminate() == tarvoapp::AppModel::TerminateReply::now) app.quit();
    });

    QQmlApplicationEngine engine;
    engine.addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));  // not a default import path before Qt 6.5
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(static_cast<QObject*>(&model))}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrix/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;
    // Closing the window, like Ctrl+Q, asks the quit decision first.
    engine.rootObjects().constFirst()->installEventFilter(&quitGuard);

    // The desktop's light/dark preference reaches the theme live.
    auto* theme = engine.singletonInstance<tarvoapp::Theme*>(qmlTypeId("Kestrix", 1, 0, "Theme"));
    tarvoapp::PortalAppearance appearance;
    if (theme) {
        theme->setSystemDark(appearance.systemDark());
        QObject::connect(&appearance, &tarvoapp::AppearanceSource::systemDarkChanged, theme,
                         &tarvoapp::Theme::setSystemDark);
    }

    const int status = QApplication::exec();

    // A running hardware check is stopped; its queue gets up to 10 s.
    if (tarvoapp::HardwareModel* hw = model.hardwareIfMade()) hw->stopAndWait(10);

    // Pending card-history records get up to 10 s; what is left is said in the system log.
    if (!tarvo::HistoryRecorder::drain(10)) {
        tarvo::systemLog(QStringLiteral("history: ") + QString::number(tarvo::HistoryRecorder::waiting())
                         + QStringLiteral(" record(s) not written before quitting — ")
                         + tarvo::Msg::historyNotWritten());
    }
    return status;
}
