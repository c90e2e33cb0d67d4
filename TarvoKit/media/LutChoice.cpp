#include "media/LutChoice.h"

#include "media/RecordJson.h"

namespace tarvo {

LutUse LutUse::off(const QString& reason)
{
    return LutUse{QStringLiteral("none"), std::nullopt, QStringLiteral("no LUT"), reason,
                  std::nullopt};
}

QString LutUse::offInSettings() { return QStringLiteral("off in settings"); }

bool LutUse::isOffInSettings(const QString& reason)
{
    return reason == offInSettings() || reason == QStringLiteral("vypnuto v nastavení");
}

QJsonObject LutUse::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("source"), source);
    if (id) o.insert(QStringLiteral("id"), *id);
    o.insert(QStringLiteral("name"), name);
    o.insert(QStringLiteral("reason"), reason);
    return o;
}

LutUse LutUse::fromJson(const QJsonValue& value)
{
    using namespace RecordJson;
    const QJsonObject o = reqObject(value, QStringLiteral("a LUT record"));
    LutUse u;
    u.source = reqString(o, QStringLiteral("source"));
    u.id = optString(o, QStringLiteral("id"));
    u.name = reqString(o, QStringLiteral("name"));
    u.reason = reqString(o, QStringLiteral("reason"));
    return u;
}

LutMode LutResolver::effectiveMode(const ProxySettings& settings)
{
    if (settings.lutMode) return *settings.lutMode;
    return settings.lutPath && !settings.lutPath->isEmpty() ? LutMode(LutMode::custom)
                                                            : LutMode(LutMode::auto_);
}

} // namespace tarvo
