// The program's entry: the support-folder migration first, then the application, its one view
// model, the QML engine and the main window. Quitting waits, bounded, for pending card-history
// records.
#include "desktop/Appearance.h"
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

Q_IMPORT_QML_PLUGIN(KestrixPlugin)

namespace {

// The window's model until the application model is wired in: nothing runs, nothing is busy.
class IdleModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString appearance READ appearance CONSTANT)
    Q_PROPERTY(QString settingsSection READ settingsSection NOTIFY changed)
    Q_PROPERTY(bool hasMessage READ hasMessage CONSTANT)
    Q_PROPERTY(QString message READ message CONSTANT)
    Q_PROPERTY(bool quitAsking READ quitAsking CONSTANT)
    Q_PROPERTY(QString quitTitle READ empty CONSTANT)
    Q_PROPERTY(QString quitNote READ empty CONSTANT)
    Q_PROPERTY(QString quitLabel READ empty CONSTANT)
    Q_PROPERTY(QString keepRunningLabel READ empty CONSTANT)
    Q_PROPERTY(bool canStart READ canStart CONSTANT)
    Q_PROPERTY(int runningCount READ zero CONSTANT)
    Q_PROPERTY(int pausedCount READ zero CONSTANT)
    Q_PROPERTY(int waitingCount READ zero CONSTANT)
public:
    QString appearance() const { return QStringLiteral("system"); }
    QString settingsSection() const { return section_; }
    bool hasMessage() const { return false; }
    QString message() const { return {}; }
    bool quitAsking() const { return false; }
    QString empty() const { return {}; }
    bool canStart() const { return false; }
    int zero() const { return 0; }
    Q_INVOKABLE bool shouldTerminate() { return true; }
    Q_INVOKABLE void answerQuit(bool) {}
    Q_INVOKABLE void clearMessage() {}
    Q_INVOKABLE void verifyBackup() {}
    Q_INVOKABLE void start() {}
    Q_INVOKABLE void openSettings() { section_ = QStringLiteral("folders"); Q_EMIT changed(); }
    Q_INVOKABLE void closeSettings() { section_.clear(); Q_EMIT changed(); }
Q_SIGNALS:
    void changed();
private:
    QString section_;
};

} // namespace

int main(int argc, char** argv)
{
    // Before anything else: an older support folder is copied over, each step to the system log.
    tarvo::AppSupport::migrateFromTarvo([](const QString& line) { tarvo::systemLog(line); });

    QApplication app(argc, argv);
    QApplication::setApplicationName(tarvo::Product::cli);
    QApplication::setApplicationDisplayName(tarvo::Product::name);
    QApplication::setDesktopFileName(QStringLiteral("kestrix"));
    QApplication::setFont(QFont(tarvoapp::Theme::textFontFamily));

    IdleModel model;  // outlives the engine below

    QQmlApplicationEngine engine;
    engine.addImageProvider(tarvoapp::IconProvider::providerId, new tarvoapp::IconProvider);
    engine.addImportPath(QStringLiteral("qrc:/qt/qml"));  // not a default import path before Qt 6.5
    engine.setInitialProperties({{QStringLiteral("app"), QVariant::fromValue(static_cast<QObject*>(&model))}});
    engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Kestrix/Main.qml")));
    if (engine.rootObjects().isEmpty()) return 1;

    // The desktop's light/dark preference reaches the theme live.
    auto* theme = engine.singletonInstance<tarvoapp::Theme*>(qmlTypeId("Kestrix", 1, 0, "Theme"));
    tarvoapp::PortalAppearance appearance;
    if (theme) {
        theme->setSystemDark(appearance.systemDark());
        QObject::connect(&appearance, &tarvoapp::AppearanceSource::systemDarkChanged, theme,
                         &tarvoapp::Theme::setSystemDark);
    }

    const int status = QApplication::exec();

    // Pending card-history records get up to 10 s; what is left is said in the system log.
    if (!tarvo::HistoryRecorder::drain(10)) {
        tarvo::systemLog(QStringLiteral("history: ") + QString::number(tarvo::HistoryRecorder::waiting())
                         + QStringLiteral(" record(s) not written before quitting — ")
                         + tarvo::Msg::historyNotWritten());
    }
    return status;
}

#include "main.moc"
