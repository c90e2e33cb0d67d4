#pragma once
// The user's settings as one value record with its sections. SettingsStore turns it into the
// stored bytes and back; SettingsDefaults says where those bytes live.

#include "media/ProxySettings.h"
#include "media/Tools.h"

#include <QJsonObject>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarvo {

struct NamingSettings {
    bool suggestFromClips = true;

    bool operator==(const NamingSettings&) const = default;
    static const QStringList& fieldNames();
    QJsonObject toJson() const;
    // Every key optional; a key that is not a JSON boolean throws Json::DecodeError.
    static NamingSettings fromJson(const QJsonValue& value);
};

struct OutputSettings {
    bool dayReport = true;
    bool clipListCsv = true;
    bool clipListAle = false;

    bool operator==(const OutputSettings&) const = default;
    static const QStringList& fieldNames();
    QJsonObject toJson() const;
    // Every key optional; a key that is not a JSON boolean throws Json::DecodeError.
    static OutputSettings fromJson(const QJsonValue& value);
};

struct AppSettings {
    QStringList destRoots;
    bool verify = true;
    bool analyzeClips = true;
    ProxySettings proxy;
    ExternalTools tools;
    QMap<QString, QString> portNames;
    bool autoDestinations = true;
    QStringList ignoredVolumes;
    NamingSettings naming;
    QString hash = QStringLiteral("xxh64");
    OutputSettings outputs;
    bool verifyInProxy = true;
    QString verifyPrimary = QStringLiteral("fastest");
    QString appearance = QStringLiteral("dark");
    bool oneJobAtATime = false;

    // Never coded: the whole object as last read from storage (keys of other versions
    // included), and the top-level keys whose stored values failed to read.
    QJsonObject raw;
    QSet<QString> unreadable;

    // The fifteen coded fields only; raw and unreadable never take part.
    bool operator==(const AppSettings& other) const;

    // The fifteen coded keys, in field order.
    static const QStringList& fieldNames();

    // All fifteen keys, defaults included; proxy and tools leave their unset fields out.
    QJsonObject toJson() const;
    // The strict whole-record form: all fifteen keys required, each of its type; throws
    // Json::DecodeError. (The store reads key by key instead.)
    static AppSettings fromJson(const QJsonValue& value);
};

} // namespace tarvo
