#pragma once
// The texts of the window's frame: the product name, the top bar's queue pill, labels and tool
// tips, the alert's button and the label of a settings heading's switch.
#include <QObject>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class WindowText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString productName READ productName CONSTANT)
    Q_PROPERTY(QString ok READ ok CONSTANT)
    Q_PROPERTY(QString back READ back CONSTANT)
    Q_PROPERTY(QString verifyLabel READ verifyLabel CONSTANT)
    Q_PROPERTY(QString verifyTip READ verifyTip CONSTANT)
    Q_PROPERTY(QString hardwareLabel READ hardwareLabel CONSTANT)
    Q_PROPERTY(QString settingsTip READ settingsTip CONSTANT)

public:
    using QObject::QObject;
    static WindowText* create(QQmlEngine*, QJSEngine*) { return new WindowText; }

    // "Running 2 offloads · 1 paused · 3 queued"; empty when there is nothing to show (no pill).
    // Counts below 1 count as absent.
    Q_INVOKABLE static QString pillText(int running, int paused, int waiting);
    static QString productName();
    static QString ok();
    // The label beside a heading's switch says the switch's true state: "On" while what it
    // introduces is on, "Off" while it is off, never a fixed word that may contradict it.
    Q_INVOKABLE static QString switchLabel(bool on);
    static QString back();
    static QString verifyLabel();
    static QString verifyTip();
    static QString hardwareLabel();
    static QString settingsTip();
    // The hardware button's tool tip: the last check's summary first when one is held.
    Q_INVOKABLE static QString hardwareTip(bool hasLastTest, const QString& summary);
};

// The quit's texts. `held`: the disks (by name) a call of the program still waits on; the
// program cannot end until each has answered, which the question and the quitting note say.
namespace QuitText {
// Names the disks that hold a call (`held`): the quit cannot end before they answer.
QString question(const QStringList& held = {});
QString note(const QStringList& held);
// The note while the quit waits for the cancelled jobs.
QString quitting(const QStringList& held);
// The desktop notice when the window has gone and the process stays for the disks `held`.
QString stillRunningTitle();
QString stillRunning(const QStringList& held);
} // namespace QuitText

} // namespace tarvoapp
