#pragma once
// The shortcut constants handed to the views, so that the window's Shortcut items are bound with
// the same constants the texts are built from.
#include "texts/Shortcuts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class ShortcutKeys : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString settings READ settings CONSTANT)
    Q_PROPERTY(QString hardware READ hardware CONSTANT)
    Q_PROPERTY(QString verifyBackup READ verifyBackup CONSTANT)
    Q_PROPERTY(QString start READ start CONSTANT)
    Q_PROPERTY(QString startReturn READ startReturn CONSTANT)
    Q_PROPERTY(QString quit READ quit CONSTANT)

public:
    using QObject::QObject;
    static ShortcutKeys* create(QQmlEngine*, QJSEngine*) { return new ShortcutKeys; }
    QString settings() const { return Shortcuts::settings; }
    QString hardware() const { return Shortcuts::hardware; }
    QString verifyBackup() const { return Shortcuts::verifyBackup; }
    QString start() const { return Shortcuts::start; }
    QString startReturn() const { return Shortcuts::startReturn; }
    QString quit() const { return Shortcuts::quit; }
};

} // namespace tarvoapp
