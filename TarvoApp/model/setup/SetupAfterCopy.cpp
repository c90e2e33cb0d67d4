// The after-copy step of the setup column: its rows, its line and its notice, and its switches.

#include "model/setup/SetupColumn.h"

#include <QVariantMap>

namespace tarvoapp {

void SetupColumn::setAfterCopy(const QString& kind, bool on)
{
    tarvo::AppSettings s = settings_;
    if (kind == QStringLiteral("verify")) s.verify = on;
    else if (kind == QStringLiteral("verifyInProxy")) {
        // The switch is disabled while verification or proxies are off.
        if (!s.verify || !s.proxy.enabled) return;
        s.verifyInProxy = on;
    } else if (kind == QStringLiteral("analysis")) s.analyzeClips = on;
    else if (kind == QStringLiteral("proxy")) s.proxy.enabled = on;
    else return;
    if (s == settings_) return;
    setSettings(s);
}

QVariantList SetupColumn::afterCopyRowList() const { return afterCopyRowList(settings_, window_.luts(), starting_); }

QVariantList SetupColumn::afterCopyRowList(const tarvo::AppSettings& settings, const tarvo::LutCatalog& luts, bool starting)
{
    QVariantList out;
    for (const AfterCopyRow& row : AfterCopyRow::rows(settings, luts)) {
        QVariantMap m;
        m[QStringLiteral("kind")] = AfterCopyRow::kindName(row.kind);
        m[QStringLiteral("label")] = row.label;
        m[QStringLiteral("value")] = row.value;
        m[QStringLiteral("on")] = row.on;
        m[QStringLiteral("warn")] = row.warn;
        m[QStringLiteral("disabled")] = row.disabled;
        m[QStringLiteral("section")] = AfterCopyRow::section(row.kind);
        m[QStringLiteral("sectionTip")] = AfterCopyRow::sectionTip(row.kind);
        m[QStringLiteral("markTip")] = row.markTip();
        m[QStringLiteral("markEnabled")] = row.markEnabled(starting);
        m[QStringLiteral("monoValue")] = row.monoValue();
        m[QStringLiteral("warnLine")] = row.warnLine();
        out << m;
    }
    return out;
}

QString SetupColumn::afterCopyLine() const { return AfterCopyRow::line(settings_); }

QString SetupColumn::afterCopyNotice() const
{
    // Nothing is said of missing tools before they have been looked for.
    if (!window_.toolsKnown()) return QString();
    return AfterCopyTexts::toolsNotice(settings_, tools_).value_or(QString());
}

} // namespace tarvoapp
