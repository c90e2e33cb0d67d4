#pragma once
// The proxy part of the user's settings, the six proxy codecs with their ffmpeg arguments, and
// the LUT modes.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace tarvo {

// White space removed at both ends: the tab and the Unicode space separators (U+0020, U+00A0,
// U+2000…U+200A, U+3000, …), never line breaks. Used wherever user-typed paths and names are
// tidied, so that a path that really ends in a line break is not silently changed.
QString trimmingSpaces(const QString& text);
// Blanks and tabs removed at both ends, nothing else: how tool outputs and metadata texts are
// tidied.
QString trimmingBlanks(const QString& text);

// The codec a proxy is written in. Stored as the case name ("h264", "proresLT", …).
struct ProxyCodec {
    enum Value { h264, hevc, proresProxy, proresLT, prores422, prores422HQ };

    Value value = h264;

    constexpr ProxyCodec(Value v = h264) : value(v) {}
    constexpr operator Value() const { return value; }

    // All six, in the order the settings page offers them.
    static const std::array<ProxyCodec, 6>& allCases();
    // Exactly the six case names, case-sensitive; nullopt for anything else.
    static std::optional<ProxyCodec> fromRawValue(const QString& raw);

    QString rawValue() const;
    QString id() const { return rawValue(); }
    // "H.264", "H.265 / HEVC", "ProRes 422 Proxy", "ProRes 422 LT", "ProRes 422", "ProRes 422 HQ".
    QString label() const;
    bool isProRes() const;
    // 0…3 for the ProRes codecs (Proxy, LT, 422, HQ); nullopt for H.264 and HEVC.
    std::optional<int> proresProfile() const;

    // The ffmpeg video-encoder arguments. H.264 and HEVC use the software encoders libx264 and
    // libx265 at preset "veryfast", bit rate "<b>M", peak "<b*3/2>M" and a rate buffer of the
    // peak size (the peak is only enforced together with a buffer size); the ProRes codecs use
    // prores_ks with their profile and the "apl0" vendor tag and ignore the bit rate.
    QStringList encoderArgs(int64_t bitrateMbps) const;

    // The ffmpeg audio arguments for a clip whose audio streams have these channel counts:
    // PCM for ProRes; AAC otherwise, 64 kbit/s per channel clamped to 128…512k per stream, or
    // "-b:a 192k" when no stream is known.
    QStringList audioArgs(const std::vector<int64_t>& streamChannels) const;
};

// How each clip's LUT is chosen. `auto_` is the camera-rule mode ("auto" is a C++ keyword);
// `off` is stored as "none".
struct LutMode {
    enum Value { auto_, builtin, custom, off };

    Value value = auto_;

    constexpr LutMode(Value v = auto_) : value(v) {}
    constexpr operator Value() const { return value; }

    static const std::array<LutMode, 4>& allCases();
    // Exactly "auto", "builtin", "custom" and "none"; nullopt for anything else.
    static std::optional<LutMode> fromRawValue(const QString& raw);
    QString rawValue() const;
};

// The proxy section of the settings (the object under "proxy").
struct ProxySettings {
    bool enabled = false;
    int64_t height = 1080;
    ProxyCodec codec = ProxyCodec::h264;
    int64_t bitrateMbps = 10;
    std::optional<QString> lutPath;
    std::optional<LutMode> lutMode;
    std::optional<QString> lutBuiltin;
    std::optional<QString> lutFallback;
    bool burnFilename = true;
    bool burnTimecode = true;
    bool audio = true;
    bool skipCameraProxies = true;
    bool skipLighterSources = true;
    bool copyToAllDestinations = true;
    std::optional<QString> extraFolder;
    std::optional<double> frameAspect;
    double frameScale = 1.0;

    bool operator==(const ProxySettings&) const = default;

    // The seventeen stored keys, in field order.
    static const QStringList& fieldNames();

    // Every field under its name; the six optional fields only when set.
    QJsonObject toJson() const;
    // Every key optional (absent or null gives the default); an unknown "codec" gives h264, an
    // unknown "lutMode" gives none; any other key of the wrong type throws Json::DecodeError, as
    // does a value that is not an object. Unknown keys are ignored.
    static ProxySettings fromJson(const QJsonValue& value);

    struct Rect {
        int64_t x = 0, y = 0, w = 0, h = 0;
        bool operator==(const Rect&) const = default;
    };
    // The frame-line rectangle centred in a picture of this size (all four values even), or
    // nullopt without frame lines or for an empty picture.
    std::optional<Rect> frameCrop(int64_t width, int64_t height) const;
    // "2.39", or "2.39 · 90 %" when the scale is below 1; nullopt without frame lines.
    std::optional<QString> frameLabel() const;
};

} // namespace tarvo
