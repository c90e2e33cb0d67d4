/*
 * Hands the views one QML singleton whose read-only string properties hold the step wording. Some
 * strings are written here; the rest are copied, when the object is constructed, from the
 * constants in CardTexts, DestinationTile and AfterCopyTexts, so code using those constants and
 * the views show the same words. Nothing changes after construction, so the properties need no
 * notify signal.
 */
#pragma once
// The fixed texts of the setup column's steps: titles, links, tool tips and the empty card. The
// texts that depend on the model's state come from the model.
#include "texts/CardTexts.h"
#include "texts/SetupTexts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

// A text reaches QML only through its pair: the Q_PROPERTY line and the data member that MEMBER
// names. Add, rename or remove both together. The members are const, which fits CONSTANT: a
// binding reads the value and is never told of a change.
class StepText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString cardsTitle MEMBER cardsTitle CONSTANT)
    Q_PROPERTY(QString rescanTip MEMBER rescanTip CONSTANT)
    Q_PROPERTY(QString fromFolder MEMBER fromFolder CONSTANT)
    Q_PROPERTY(QString removeFolderTip MEMBER removeFolderTip CONSTANT)
    Q_PROPERTY(QString tickName MEMBER tickName CONSTANT)
    Q_PROPERTY(QString folderNameCaption MEMBER folderNameCaption CONSTANT)
    Q_PROPERTY(QString insertCard MEMBER insertCard CONSTANT)
    Q_PROPERTY(QString insertNextCard MEMBER insertNextCard CONSTANT)
    Q_PROPERTY(QString insertCardNote MEMBER insertCardNote CONSTANT)
    Q_PROPERTY(QString insertNextCardNote MEMBER insertNextCardNote CONSTANT)
    Q_PROPERTY(QString destinationsTitle MEMBER destinationsTitle CONSTANT)
    Q_PROPERTY(QString recheckTip MEMBER recheckTip CONSTANT)
    Q_PROPERTY(QString addDisk MEMBER addDisk CONSTANT)
    Q_PROPERTY(QString removeDestinationTip MEMBER removeDestinationTip CONSTANT)
    Q_PROPERTY(QString autoDestinations MEMBER autoDestinations CONSTANT)
    Q_PROPERTY(QString autoDestinationsTip MEMBER autoDestinationsTip CONSTANT)
    Q_PROPERTY(QString noDestinations MEMBER noDestinations CONSTANT)
    Q_PROPERTY(QString afterCopyTitle MEMBER afterCopyTitle CONSTANT)
    Q_PROPERTY(QString editSettings MEMBER editSettings CONSTANT)

public:
    using QObject::QObject;
    // The object is created without a parent; the QML engine that calls this takes ownership of
    // it.
    static StepText* create(QQmlEngine*, QJSEngine*) { return new StepText; }

    // The step number is part of the text. Numbers 2 and 3 stand in the stepTitle constants of
    // DestinationTile and AfterCopyTexts, so reordering the steps means editing those too.
    const QString cardsTitle = QStringLiteral("1 · Cards");
    const QString rescanTip = QStringLiteral("Rescan connected disks");
    const QString fromFolder = QStringLiteral("From folder…");
    const QString removeFolderTip = QStringLiteral("Remove this folder");
    const QString tickName = CardTexts::tickName;
    const QString folderNameCaption = CardTexts::folderName;
    const QString insertCard = QStringLiteral("Insert a card into the reader");
    const QString insertNextCard = QStringLiteral("Insert the next card");
    const QString insertCardNote = QStringLiteral("It shows up here automatically.");
    const QString insertNextCardNote = QStringLiteral("It shows up here and joins the queue after the running offload.");
    const QString destinationsTitle = DestinationTile::stepTitle;
    // The name differs from its source because rescanTip above already belongs to the cards step;
    // DestinationTile::rescanTip is the one about free space and connections.
    const QString recheckTip = DestinationTile::rescanTip;
    const QString addDisk = DestinationTile::addDisk;
    const QString removeDestinationTip = DestinationTile::removeTip;
    const QString autoDestinations = DestinationTile::autoLabel;
    const QString autoDestinationsTip = DestinationTile::autoTip;
    const QString noDestinations = DestinationTile::noDestinations;
    const QString afterCopyTitle = AfterCopyTexts::stepTitle;
    const QString editSettings = AfterCopyTexts::editSettings;
};

} // namespace tarvoapp
