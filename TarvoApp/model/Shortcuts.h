#pragma once
// The keyboard shortcuts of the main window, one constant each. The window's Shortcut items and
// every text that names a shortcut are built from these same constants.
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

namespace Keys {
inline const QString settings = QStringLiteral("Ctrl+,");
inline const QString hardware = QStringLiteral("Ctrl+U");
inline const QString verifyBackup = QStringLiteral("Ctrl+Shift+O");
inline const QString start = QStringLiteral("Ctrl+Enter");
// The Enter of the main key block, which Qt names Return; it starts as the keypad's Enter does.
inline const QString startMainKey = QStringLiteral("Ctrl+Return");
inline const QString quit = QStringLiteral("Ctrl+Q");
} // namespace Keys

class Shortcuts : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString settings READ settings CONSTANT)
    Q_PROPERTY(QString hardware READ hardware CONSTANT)
    Q_PROPERTY(QString verifyBackup READ verifyBackup CONSTANT)
    Q_PROPERTY(QString start READ start CONSTANT)
    Q_PROPERTY(QString startMainKey READ startMainKey CONSTANT)
    Q_PROPERTY(QString quit READ quit CONSTANT)

public:
    using QObject::QObject;
    static Shortcuts* create(QQmlEngine*, QJSEngine*) { return new Shortcuts; }
    QString settings() const { return Keys::settings; }
    QString hardware() const { return Keys::hardware; }
    QString verifyBackup() const { return Keys::verifyBackup; }
    QString start() const { return Keys::start; }
    QString startMainKey() const { return Keys::startMainKey; }
    QString quit() const { return Keys::quit; }
};

} // namespace tarvoapp
