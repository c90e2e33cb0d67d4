/*
 * Builds the map a problem card is drawn from: problemCard starts with the colour set for the
 * record's kind, then adds a flag for each part and the joined summary line to the same map.
 * Nothing is stored between calls, so the result depends on the record alone. A list or flag
 * missing from the record reads as empty or false, which hides the part that depends on it.
 */
#include "texts/QueueCardText.h"

#include <QStringList>

namespace tarvoapp {

QString QueueCardText::confirmContent() { return QStringLiteral("Checked — the card can be formatted"); }

QString QueueCardText::confirmContentTip()
{
    return QStringLiteral("The copy matches the card; the defects are in the camera files. Look at them in the report first.");
}

QString QueueCardText::verifyReport() { return QStringLiteral("Verification report"); }

QVariantMap QueueCardText::problemColors(const QString& kind)
{
    // Each set returned below carries the same six keys, so a view can read them without testing
    // for a missing one. A new kind has to fill all six.
    if (kind == QLatin1String("cancelled"))
        return {{QStringLiteral("bg"), QStringLiteral("bgHeader")},   {QStringLiteral("border"), QStringLiteral("lineSoft")},
                {QStringLiteral("fill"), QStringLiteral("chip")},      {QStringLiteral("onFill"), QStringLiteral("text2")},
                {QStringLiteral("text2"), QStringLiteral("text2")},    {QStringLiteral("icon"), QStringLiteral("stop.circle")}};
    if (kind == QLatin1String("failed"))
        return {{QStringLiteral("bg"), QStringLiteral("dangerBg")},    {QStringLiteral("border"), QStringLiteral("dangerCardBorder")},
                {QStringLiteral("fill"), QStringLiteral("danger")},    {QStringLiteral("onFill"), QStringLiteral("onWarn")},
                {QStringLiteral("text2"), QStringLiteral("dangerText")}, {QStringLiteral("icon"), QStringLiteral("xmark.octagon")}};
    return {{QStringLiteral("bg"), QStringLiteral("warnBg")},          {QStringLiteral("border"), QStringLiteral("warnBorder")},
            {QStringLiteral("fill"), QStringLiteral("warnFill")},      {QStringLiteral("onFill"), QStringLiteral("onWarn")},
            {QStringLiteral("text2"), QStringLiteral("warnText2")},    {QStringLiteral("icon"), QStringLiteral("exclamationmark.triangle")}};
}

QString QueueCardText::summaryLine(const QVariantList& fields)
{
    QStringList parts;
    for (const QVariant& f : fields) {
        const QVariantMap m = f.toMap();
        // A label "Clips" with value 12 reads "Clips 12". A missing value becomes an empty string
        // and the space stays.
        parts << m.value(QStringLiteral("label")).toString() + QLatin1Char(' ') + m.value(QStringLiteral("value")).toString();
    }
    return parts.join(QStringLiteral(" \u00b7 "));
}

QVariantMap QueueCardText::problemCard(const QVariantMap& state)
{
    const QString kind = state.value(QStringLiteral("kind")).toString();
    // The flags go into the map that already holds the colours, so a new flag must not reuse a
    // colour key or it would overwrite that role.
    QVariantMap m = problemColors(kind);
    const QVariantList failed = state.value(QStringLiteral("failed")).toList();
    const QVariantList summary = state.value(QStringLiteral("summary")).toList();
    const QVariant more = state.value(QStringLiteral("moreFailed"));
    const bool hasDefects = !state.value(QStringLiteral("defects")).toStringList().isEmpty();
    m[QStringLiteral("chips")] = kind != QLatin1String("failed");
    m[QStringLiteral("failed")] = !failed.isEmpty();
    // The count of files beyond the list belongs to the list: without rows there is nothing to add to.
    m[QStringLiteral("moreFailed")] = !failed.isEmpty() && more.isValid() && !more.toString().isEmpty();
    m[QStringLiteral("defects")] = hasDefects;
    // The record's permission alone shows nothing; there must also be defects to confirm.
    m[QStringLiteral("confirm")] = hasDefects && state.value(QStringLiteral("canConfirmContent")).toBool();
    // Compared with "problem" exactly, so an unrecognised kind gets the problem colours but no
    // summary. The text in summaryLine is filled in whatever this flag says.
    m[QStringLiteral("summary")] = kind == QLatin1String("problem") && !summary.isEmpty();
    m[QStringLiteral("summaryLine")] = summaryLine(summary);
    m[QStringLiteral("buttons")] =
        state.value(QStringLiteral("hasReport")).toBool() || state.value(QStringLiteral("hasProxies")).toBool();
    return m;
}

} // namespace tarvoapp
