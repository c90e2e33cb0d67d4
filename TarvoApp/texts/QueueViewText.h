/*
 * Makes the constant texts of the QueueText namespace readable from QML: each is copied into a
 * const member, and a CONSTANT property reads that member. The one computed text, historyMessage,
 * is forwarded to the namespace function on every call. A new fixed text needs both a member and a
 * property line, and as the properties have no change signal its value must stay fixed for the
 * object's life.
 */
#pragma once
// The fixed texts of the queue column for the views, as the QML singleton "QueueText".
#include "texts/QueueTexts.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class QueueViewText : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(QueueText)
    QML_SINGLETON
    Q_PROPERTY(QString queueTab MEMBER queueTab CONSTANT)
    Q_PROPERTY(QString historyTab MEMBER historyTab CONSTANT)
    Q_PROPERTY(QString clearSelection MEMBER clearSelection CONSTANT)
    Q_PROPERTY(QString summaryTip MEMBER summaryTip CONSTANT)
    Q_PROPERTY(QString dayReport MEMBER dayReport CONSTANT)
    Q_PROPERTY(QString clearFinished MEMBER clearFinished CONSTANT)
    Q_PROPERTY(QString loadingHistory MEMBER loadingHistory CONSTANT)
    Q_PROPERTY(QString noHistory MEMBER noHistory CONSTANT)
    Q_PROPERTY(QString selectTip MEMBER selectTip CONSTANT)
    Q_PROPERTY(QString dismissTip MEMBER dismissTip CONSTANT)

public:
    using QObject::QObject;
    // Returns a new object on each call and keeps no pointer to it, so ownership passes to the
    // caller.
    static QueueViewText* create(QQmlEngine*, QJSEngine*) { return new QueueViewText; }
    Q_INVOKABLE static QString historyMessage(bool loaded, int days) { return QueueText::historyMessage(loaded, days); }

    // These copies are taken when the object is built, so the namespace strings must be
    // initialised by then.
    const QString queueTab = QueueText::queueTab;
    const QString historyTab = QueueText::historyTab;
    const QString clearSelection = QueueText::clearSelection;
    const QString summaryTip = QueueText::summaryTip;
    const QString dayReport = QueueText::dayReport;
    const QString clearFinished = QueueText::clearFinished;
    const QString loadingHistory = QueueText::loadingHistory;
    const QString noHistory = QueueText::noHistory;
    const QString selectTip = QueueText::selectTip;
    const QString dismissTip = QueueText::dismissTip;
};

} // namespace tarvoapp
