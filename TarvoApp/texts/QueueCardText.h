#pragma once
// What the problem card and the verify card decide from their records: the colour set and symbol
// of a problem card by its kind, which of its parts show, its summary line, and the fixed texts
// of both cards that the other job cards do not share (JobCardText holds those). Colours are
// named by their palette role; the views look them up in the theme.
#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class QueueCardText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString confirmContent READ confirmContent CONSTANT)
    Q_PROPERTY(QString confirmContentTip READ confirmContentTip CONSTANT)
    Q_PROPERTY(QString verifyReport READ verifyReport CONSTANT)

public:
    using QObject::QObject;
    static QueueCardText* create(QQmlEngine*, QJSEngine*) { return new QueueCardText; }

    static QString confirmContent();
    static QString confirmContentTip();
    static QString verifyReport();

    // The colour set of a problem card by the record's kind ("problem", "failed", "cancelled";
    // any other kind is drawn as a problem): palette roles bg, border, fill, onFill, text2 and the
    // symbol icon.
    static QVariantMap problemColors(const QString& kind);
    // The summary fields ({label, value} maps) as one line: "label value", joined by " · ".
    static QString summaryLine(const QVariantList& fields);
    // Everything a problem card decides from its record (the map of JobCardState::toMap): the
    // colour set (keys of problemColors) and which parts show: chips, failed (the failed-file
    // list), moreFailed, defects, confirm, summary (with summaryLine) and buttons.
    Q_INVOKABLE static QVariantMap problemCard(const QVariantMap& state);
};

} // namespace tarvoapp
