/*
 * Exposes constants of DestinationTile and AfterCopyTexts to QML as properties of a singleton.
 * Each getter reads its constant directly, so the object holds no state, and the properties can be
 * CONSTANT: a binding reads them without a change signal.
 */
#pragma once
// The fixed texts of the destinations and after-copy steps, handed to the views by name; the
// texts that depend on the model's state come from the model itself.
#include "model/SetupTexts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

// The engine classes appear only as pointer types below, so these declarations are enough.
class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class StepText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString destinationsTitle READ destinationsTitle CONSTANT)
    Q_PROPERTY(QString rescanTip READ rescanTip CONSTANT)
    Q_PROPERTY(QString addDisk READ addDisk CONSTANT)
    Q_PROPERTY(QString removeTip READ removeTip CONSTANT)
    Q_PROPERTY(QString autoLabel READ autoLabel CONSTANT)
    Q_PROPERTY(QString autoTip READ autoTip CONSTANT)
    Q_PROPERTY(QString noDestinations READ noDestinations CONSTANT)
    Q_PROPERTY(QString afterCopyTitle READ afterCopyTitle CONSTANT)
    Q_PROPERTY(QString editSettings READ editSettings CONSTANT)

public:
    using QObject::QObject;
    // Both parameters belong to the signature QML expects of a singleton factory; neither is used,
    // since the texts depend on no engine.
    static StepText* create(QQmlEngine*, QJSEngine*);

    static QString destinationsTitle() { return DestinationTile::stepTitle; }
    static QString rescanTip() { return DestinationTile::rescanTip; }
    static QString addDisk() { return DestinationTile::addDisk; }
    static QString removeTip() { return DestinationTile::removeTip; }
    static QString autoLabel() { return DestinationTile::autoLabel; }
    static QString autoTip() { return DestinationTile::autoTip; }
    static QString noDestinations() { return DestinationTile::noDestinations; }
    // DestinationTile has a stepTitle too, so the qualifier decides which step's title is
    // returned.
    static QString afterCopyTitle() { return AfterCopyTexts::stepTitle; }
    static QString editSettings() { return AfterCopyTexts::editSettings; }
};

} // namespace tarvoapp
