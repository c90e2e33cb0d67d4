#pragma once
// The fixed texts and the small rules of the job cards (waiting, running and done cards, their
// verdict chips and their button row): button titles, the pill of a waiting job, the safe strip's
// message, the link use, the pause line's symbol, the thumbnail strip's tiles and the colours of
// a chip by its tone. Pure functions, tested by table; the card views only lay them out.
#include "texts/JobCardState.h"
#include "items/Palette.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QtQml/qqmlregistration.h>

class QQmlEngine;
class QJSEngine;

namespace tarvoapp {

class JobCardText : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString report MEMBER report CONSTANT)
    Q_PROPERTY(QString reveal MEMBER reveal CONSTANT)
    Q_PROPERTY(QString proxy MEMBER proxy CONSTANT)
    Q_PROPERTY(QString cancel MEMBER cancel CONSTANT)
    Q_PROPERTY(QString pause MEMBER pause CONSTANT)
    Q_PROPERTY(QString resume MEMBER resume CONSTANT)
    Q_PROPERTY(QString cardEjected MEMBER cardEjected CONSTANT)

public:
    using QObject::QObject;
    static JobCardText* create(QQmlEngine*, QJSEngine*) { return new JobCardText; }

    static inline const QString reportTitle = QStringLiteral("Report");
    static inline const QString revealTitle = QStringLiteral("Show in File Manager");
    static inline const QString proxyTitle = QStringLiteral("Proxy");
    static inline const QString cancelTitle = QStringLiteral("Cancel");
    static inline const QString pauseTitle = QStringLiteral("Pause");
    static inline const QString resumeTitle = QStringLiteral("Resume");
    static inline const QString cardEjectedLabel = QStringLiteral("Card ejected");
    static inline const QString waitingInQueue = JobCardState::waitingInQueue;
    // Why a waiting job does not go on: its card does not answer.
    static inline const QString cardNotAnswering = QStringLiteral("The card does not answer");

    const QString report = reportTitle;
    const QString reveal = revealTitle;
    const QString proxy = proxyTitle;
    const QString cancel = cancelTitle;
    const QString pause = pauseTitle;
    const QString resume = resumeTitle;
    const QString cardEjected = cardEjectedLabel;

    // The waiting card's pill: the hint as it stands when there is one (an empty text included),
    // else "Waiting in queue". An absent hint reaches QML as undefined or null.
    Q_INVOKABLE static QString waitingPill(const QVariant& hint);
    // The eject button's title: "Ejecting…" while the ejection runs, else "Eject card".
    Q_INVOKABLE static QString ejectTitle(bool ejecting);
    // The running card's safe strip: what the user may do with the card now.
    Q_INVOKABLE static QString safeMessage(bool ejected, bool safeFormat);
    // "42 %".
    Q_INVOKABLE static QString percentText(int percent);
    // The share of a disk's link in use: "88 % of link" (rounded, halves away from zero); empty
    // when the fraction is not a finite number or its percentage does not fit a 64-bit integer.
    Q_INVOKABLE static QString linkUseText(double linkUse);
    // A disk's or card's name as a wrapped line draws it: a break is allowed after each of its own
    // separators ("_", "-", ".") that has more of the name after it, so a name like
    // SHUTTLE_B_EXFAT_2026 wraps as SHUTTLE_B_ / EXFAT_2026, never inside EXFAT or 2026. The
    // breaks are zero-width spaces: the name reads as it is.
    Q_INVOKABLE static QString wrappableName(const QString& name);
    // A link used at 85 % or more is what holds the copy back: the figure is drawn as a warning.
    Q_INVOKABLE static bool linkUseWarns(double linkUse);
    // The symbol before the pause line: "xmark.circle" while cancelling, "pause.circle.fill"
    // once paused, "pause.circle" otherwise (pausing).
    Q_INVOKABLE static QString pauseSymbol(const QString& pauseText);
    // The more tile of the thumbnail strip: "+12".
    Q_INVOKABLE static QString moreThumbsText(int more);
    // Clear tiles that bring the strip to six tiles: the thumbnails and the more tile (when
    // there are more clips) count.
    Q_INVOKABLE static int emptyThumbTiles(int thumbs, int moreThumbs);
    // A verdict chip's colours by its tone (the engine's card tone as a number: waiting, active,
    // ok, warning, error).
    Q_INVOKABLE static QColor chipText(tarvoapp::Palette* p, int tone);
    Q_INVOKABLE static QColor chipFill(tarvoapp::Palette* p, int tone);
    // A phase step's label: "2 · Verify"; its colour and weight follow the step's state
    // ("active", "done", "pending").
    Q_INVOKABLE static QString stepLabel(int number, const QString& label);
    Q_INVOKABLE static QColor stepColor(tarvoapp::Palette* p, const QString& state);
    Q_INVOKABLE static bool stepBold(const QString& state);
};

} // namespace tarvoapp
