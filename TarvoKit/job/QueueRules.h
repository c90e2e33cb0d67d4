#pragma once
// Small rules around the jobs of the queue. For now: the rules about a copied card and its report
// (the card's identity text is platform/CardIdentity.h).

#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

namespace QueueRules {

inline const QString otherCardText = QStringLiteral("the card in the reader is not the one that was copied");
inline const QString inUseText =
    QStringLiteral("another job is still copying from the card \u2014 eject it when that copy has finished");

// The path without trailing slashes ("/" stays "/").
QString trimmed(const QString& path);
// The objection to ejecting a copied card, or none.
std::optional<QString> ejectProblem(const std::optional<QString>& copied, const std::optional<QString>& current,
                                    bool cardInUse);
// <card folder>/_REPORT/<card name>_report.html
QString reportPath(const QString& cardPath, const QString& cardName);
// The first card folder whose report exists.
std::optional<QString> firstReport(const QStringList& cardPaths, const QString& cardName);

} // namespace QueueRules

} // namespace tarvo
