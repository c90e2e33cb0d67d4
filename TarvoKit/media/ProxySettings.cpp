/*
 * Turns the stored proxy settings into values the renderer can use, and back into JSON. Codecs and
 * LUT modes are stored by their raw names, which fromRawValue finds by comparing with rawValue
 * over allCases, so the two directions cannot drift apart. Reading starts from the struct's
 * defaults and replaces only what the object holds. The codec then yields ffmpeg's video and audio
 * arguments, both split on whether it has a ProRes profile, and the frame lines yield a crop
 * rectangle and a label.
 */
#include "media/ProxySettings.h"

#include "foundation/Json.h"

#include <QChar>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarvo {

namespace {

// The tab is a control character and not a Unicode space separator, so it is named on its own.
// Line breaks are in neither group and therefore stay.
bool isSpace(QChar c)
{
    return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space;
}

// std::to_chars ignores the locale, so the decimal sign is a point on every computer. The text is
// empty if the digits do not fit the buffer.
QString fixed(double value, int decimals)
{
    // Room for every finite double in plain decimals (up to 309 digits before the point).
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (r.ec != std::errc())
        return QString();
    return QString::fromLatin1(buf, static_cast<qsizetype>(r.ptr - buf));
}

} // namespace

QString trimmingSpaces(const QString& text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isSpace(text.at(start)))
        ++start;
    // Stops at start, so a text of nothing but spaces gives an empty one. A line break ends the
    // trimming: a space, "clip", a space and a line break lose only the leading space.
    while (end > start && isSpace(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

QString trimmingBlanks(const QString& text)
{
    // Narrower than isSpace: a no-break space, for example, is kept.
    auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    qsizetype start = 0, end = text.size();
    while (start < end && blank(text.at(start)))
        ++start;
    while (end > start && blank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// ---- ProxyCodec ---------------------------------------------------------------------------

const std::array<ProxyCodec, 6>& ProxyCodec::allCases()
{
    // fromRawValue searches this list, so a codec left out of it could be written to the settings
    // but not read back.
    static const std::array<ProxyCodec, 6> all{ProxyCodec::h264,     ProxyCodec::hevc,
                                               ProxyCodec::proresProxy, ProxyCodec::proresLT,
                                               ProxyCodec::prores422, ProxyCodec::prores422HQ};
    return all;
}

std::optional<ProxyCodec> ProxyCodec::fromRawValue(const QString& raw)
{
    for (const ProxyCodec codec : allCases())
        if (codec.rawValue() == raw)
            return codec;
    return std::nullopt;
}

QString ProxyCodec::rawValue() const
{
    // These names are in saved settings, so changing one makes older files fall back to H.264.
    // There is no default case, which lets compilers warn when a new codec is not handled.
    switch (value) {
    case h264: return QStringLiteral("h264");
    case hevc: return QStringLiteral("hevc");
    case proresProxy: return QStringLiteral("proresProxy");
    case proresLT: return QStringLiteral("proresLT");
    case prores422: return QStringLiteral("prores422");
    case prores422HQ: return QStringLiteral("prores422HQ");
    }
    return QStringLiteral("h264");
}

QString ProxyCodec::label() const
{
    switch (value) {
    case h264: return QStringLiteral("H.264");
    case hevc: return QStringLiteral("H.265 / HEVC");
    case proresProxy: return QStringLiteral("ProRes 422 Proxy");
    case proresLT: return QStringLiteral("ProRes 422 LT");
    case prores422: return QStringLiteral("ProRes 422");
    case prores422HQ: return QStringLiteral("ProRes 422 HQ");
    }
    return QString();
}

bool ProxyCodec::isProRes() const
{
    // Having a profile number is what makes a codec ProRes, so proresProfile is the one place to
    // extend for another.
    return proresProfile().has_value();
}

std::optional<int> ProxyCodec::proresProfile() const
{
    // The numbers are those prores_ks takes for -profile:v, so they must not follow a reordering
    // of the enum.
    switch (value) {
    case proresProxy: return 0;
    case proresLT: return 1;
    case prores422: return 2;
    case prores422HQ: return 3;
    default: return std::nullopt;
    }
}

QStringList ProxyCodec::encoderArgs(int64_t bitrateMbps) const
{
    // ProRes leaves here, before the bit rate is looked at; its profile sets the data rate.
    if (const auto profile = proresProfile()) {
        return {QStringLiteral("-c:v"), QStringLiteral("prores_ks"), QStringLiteral("-profile:v"),
                QString::number(*profile), QStringLiteral("-vendor"), QStringLiteral("apl0")};
    }
    const QString rate = QString::number(bitrateMbps) + QLatin1Char('M');
    // One and a half times the rate in whole megabits, rounded down: 10 gives 15M, 5 gives 7M.
    const QString peak = QString::number(bitrateMbps * 3 / 2) + QLatin1Char('M');
    QStringList args{QStringLiteral("-c:v")};
    // Past the ProRes return only H.264 and HEVC remain, so the else branch is HEVC. Its hvc1 tag
    // is the one Apple's players expect for HEVC in MP4 and MOV files.
    if (value == h264)
        args << QStringLiteral("libx264") << QStringLiteral("-preset") << QStringLiteral("veryfast")
             << QStringLiteral("-profile:v") << QStringLiteral("high");
    else
        args << QStringLiteral("libx265") << QStringLiteral("-preset") << QStringLiteral("veryfast")
             << QStringLiteral("-tag:v") << QStringLiteral("hvc1");
    // The software encoders only hold the peak rate when they are also given a rate buffer.
    args << QStringLiteral("-b:v") << rate << QStringLiteral("-maxrate") << peak
         << QStringLiteral("-bufsize") << peak;
    return args;
}

QStringList ProxyCodec::audioArgs(const std::vector<int64_t>& streamChannels) const
{
    if (isProRes())
        return {QStringLiteral("-c:a"), QStringLiteral("pcm_s16le")};
    QStringList args{QStringLiteral("-c:a"), QStringLiteral("aac")};
    // With no stream known there is no index to address, so one rate is given for whatever audio
    // ffmpeg finds.
    if (streamChannels.empty()) {
        args << QStringLiteral("-b:a") << QStringLiteral("192k");
        return args;
    }
    for (size_t i = 0; i < streamChannels.size(); ++i) {
        // Bounded before the multiplication below, so an absurd channel count in the metadata
        // cannot overflow it; a negative count becomes 0.
        const int64_t channels = std::clamp<int64_t>(streamChannels[i], 0, 1000);
        // Mono would get 64 and is raised to 128, stereo gets 128, six channels get 384, and from
        // eight channels on it stays at 512.
        const int64_t rate = std::clamp<int64_t>(64 * channels, 128, 512);
        // The index counts audio streams only, so the order of streamChannels must be the order of
        // the audio streams in the output.
        args << QStringLiteral("-b:a:") + QString::number(i) << QString::number(rate) + QLatin1Char('k');
    }
    return args;
}

// ---- LutMode ------------------------------------------------------------------------------

const std::array<LutMode, 4>& LutMode::allCases()
{
    // As with the codecs, fromRawValue knows only the modes listed here.
    static const std::array<LutMode, 4> all{LutMode::auto_, LutMode::builtin, LutMode::custom, LutMode::off};
    return all;
}

std::optional<LutMode> LutMode::fromRawValue(const QString& raw)
{
    for (const LutMode mode : allCases())
        if (mode.rawValue() == raw)
            return mode;
    return std::nullopt;
}

QString LutMode::rawValue() const
{
    // Two stored names differ from the enum: auto_ is "auto" and off is "none".
    switch (value) {
    case auto_: return QStringLiteral("auto");
    case builtin: return QStringLiteral("builtin");
    case custom: return QStringLiteral("custom");
    case off: return QStringLiteral("none");
    }
    return QStringLiteral("auto");
}

// ---- ProxySettings ------------------------------------------------------------------------

const QStringList& ProxySettings::fieldNames()
{
    // The same keys are written out again in toJson and fromJson, so a new field has to be added
    // in all three places.
    static const QStringList names{
        QStringLiteral("enabled"),      QStringLiteral("height"),
        QStringLiteral("codec"),        QStringLiteral("bitrateMbps"),
        QStringLiteral("lutPath"),      QStringLiteral("lutMode"),
        QStringLiteral("lutBuiltin"),   QStringLiteral("lutFallback"),
        QStringLiteral("burnFilename"), QStringLiteral("burnTimecode"),
        QStringLiteral("audio"),        QStringLiteral("skipCameraProxies"),
        QStringLiteral("skipLighterSources"), QStringLiteral("copyToAllDestinations"),
        QStringLiteral("extraFolder"),  QStringLiteral("frameAspect"),
        QStringLiteral("frameScale")};
    return names;
}

QJsonObject ProxySettings::toJson() const
{
    QJsonObject o;
    o.insert(QStringLiteral("enabled"), enabled);
    // The cast picks one QJsonValue constructor; where int64_t is another type than qint64 the
    // call would be ambiguous. It also keeps the number whole, not a double.
    o.insert(QStringLiteral("height"), QJsonValue(static_cast<qint64>(height)));
    o.insert(QStringLiteral("codec"), codec.rawValue());
    o.insert(QStringLiteral("bitrateMbps"), QJsonValue(static_cast<qint64>(bitrateMbps)));
    // An unset optional leaves its key out, and fromJson reads a missing key as unset, so the
    // round trip keeps the difference between unset and an empty text.
    if (lutPath)
        o.insert(QStringLiteral("lutPath"), *lutPath);
    if (lutMode)
        o.insert(QStringLiteral("lutMode"), lutMode->rawValue());
    if (lutBuiltin)
        o.insert(QStringLiteral("lutBuiltin"), *lutBuiltin);
    if (lutFallback)
        o.insert(QStringLiteral("lutFallback"), *lutFallback);
    o.insert(QStringLiteral("burnFilename"), burnFilename);
    o.insert(QStringLiteral("burnTimecode"), burnTimecode);
    o.insert(QStringLiteral("audio"), audio);
    o.insert(QStringLiteral("skipCameraProxies"), skipCameraProxies);
    o.insert(QStringLiteral("skipLighterSources"), skipLighterSources);
    o.insert(QStringLiteral("copyToAllDestinations"), copyToAllDestinations);
    if (extraFolder)
        o.insert(QStringLiteral("extraFolder"), *extraFolder);
    if (frameAspect)
        o.insert(QStringLiteral("frameAspect"), *frameAspect);
    o.insert(QStringLiteral("frameScale"), frameScale);
    return o;
}

namespace {

// Strict member readers: absent or null leaves the default, anything of another type throws.
struct Reader {
    // Only a reference, so the object must outlive the reader; fromJson keeps it in a local for
    // that reason.
    const QJsonObject& o;

    // The value is put in the caller's slot because QJsonObject::value returns a temporary; the
    // pointer returned is good as long as that slot. Null counts as absent, so both leave the
    // field untouched.
    const QJsonValue* get(const char* key, QJsonValue& slot) const
    {
        slot = o.value(QLatin1String(key));
        if (slot.isUndefined() || slot.isNull())
            return nullptr;
        return &slot;
    }
    [[noreturn]] static void fail(const char* key, const char* expected)
    {
        throw Json::DecodeError(QStringLiteral("proxy settings: \"%1\" is not %2")
                                    .arg(QLatin1String(key), QLatin1String(expected)));
    }
    void flag(const char* key, bool& field) const
    {
        QJsonValue v;
        if (const auto* p = get(key, v)) {
            if (!p->isBool())
                fail(key, "a flag");
            field = p->toBool();
        }
    }
    void integer(const char* key, int64_t& field) const
    {
        QJsonValue v;
        if (const auto* p = get(key, v)) {
            // Converted by toInt64 and not through a double, so a number with a fraction is
            // refused and not cut off.
            const auto i = Json::toInt64(*p);
            if (!i)
                fail(key, "a whole number");
            field = *i;
        }
    }
    void number(const char* key, double& field) const
    {
        QJsonValue v;
        if (const auto* p = get(key, v)) {
            // In Qt isDouble also holds for whole numbers, so a scale stored as 1 is accepted.
            if (!p->isDouble())
                fail(key, "a number");
            field = p->toDouble();
        }
    }
    void number(const char* key, std::optional<double>& field) const
    {
        QJsonValue v;
        if (const auto* p = get(key, v)) {
            if (!p->isDouble())
                fail(key, "a number");
            field = p->toDouble();
        }
    }
    void text(const char* key, std::optional<QString>& field) const
    {
        QJsonValue v;
        if (const auto* p = get(key, v)) {
            if (!p->isString())
                fail(key, "a text");
            field = p->toString();
        }
    }
};

} // namespace

ProxySettings ProxySettings::fromJson(const QJsonValue& value)
{
    if (!value.isObject())
        throw Json::DecodeError(QStringLiteral("proxy settings: not an object"));
    const QJsonObject o = value.toObject();
    const Reader r{o};
    // Filled locally and returned at the end, so a throw on a bad key leaves the caller with no
    // half-read settings.
    ProxySettings s;
    r.flag("enabled", s.enabled);
    r.integer("height", s.height);
    {
        // Tolerant: a codec this version does not know falls back to H.264.
        const QJsonValue v = o.value(QStringLiteral("codec"));
        // Read without the strict reader, so a codec that is not a text keeps the default and does
        // not throw.
        if (v.isString())
            s.codec = ProxyCodec::fromRawValue(v.toString()).value_or(ProxyCodec::h264);
    }
    r.integer("bitrateMbps", s.bitrateMbps);
    r.text("lutPath", s.lutPath);
    {
        // Tolerant: an unknown mode is read as no mode, which normalisation derives again.
        const QJsonValue v = o.value(QStringLiteral("lutMode"));
        if (v.isString())
            s.lutMode = LutMode::fromRawValue(v.toString());
    }
    r.text("lutBuiltin", s.lutBuiltin);
    r.text("lutFallback", s.lutFallback);
    r.flag("burnFilename", s.burnFilename);
    r.flag("burnTimecode", s.burnTimecode);
    r.flag("audio", s.audio);
    r.flag("skipCameraProxies", s.skipCameraProxies);
    r.flag("skipLighterSources", s.skipLighterSources);
    r.flag("copyToAllDestinations", s.copyToAllDestinations);
    r.text("extraFolder", s.extraFolder);
    r.number("frameAspect", s.frameAspect);
    // Only the type is checked here; frameCrop bounds the scale when it is used.
    r.number("frameScale", s.frameScale);
    return s;
}

std::optional<ProxySettings::Rect> ProxySettings::frameCrop(int64_t width, int64_t height) const
{
    // Written as "not greater than 0" so that a not-a-number aspect is refused as well; infinity
    // needs the check of its own.
    if (!frameAspect || width <= 0 || height <= 0 || !(*frameAspect > 0) || !std::isfinite(*frameAspect))
        return std::nullopt;
    const double a = *frameAspect;
    double s = frameScale;
    if (!(s > 0.1)) // also catches not-a-number
        s = 0.1;
    // A scale above 1 would give a rectangle larger than the picture.
    if (s > 1.0)
        s = 1.0;
    const double W = static_cast<double>(width);
    const double H = static_cast<double>(height);
    // Two candidate heights: hW is the height when the scaled width is filled at this aspect, hS
    // the scaled picture height. The smaller one fits in both directions.
    const double hW = W * s / a;
    const double hS = H * s;
    double cropW, cropH;
    // A square frame in 1920x1080 at scale 1 has hS 1080 below hW 1920, so the height limits and
    // the crop is 1080x1080 at x 420. At 2.39 hW is about 803, so the width limits.
    if (hS < hW) {
        cropW = a * hS;
        cropH = hS;
    } else {
        cropW = W * s;
        cropH = hW;
    }
    // Clears the lowest bit, which rounds down to even, so the rectangle does not grow past the
    // picture. Even edges also fall on whole chroma samples in 4:2:0 and 4:2:2 video.
    const auto even = [](int64_t v) { return v & ~int64_t(1); };
    const int64_t w = even(static_cast<int64_t>(cropW));
    const int64_t h = even(static_cast<int64_t>(cropH));
    const int64_t x = even((width - w) / 2);
    // The offset is rounded too, so the crop can sit a little above centre: 2.39 in 1920x1080
    // gives height 802, half the rest is 139, and y becomes 138 with 140 lines left below.
    const int64_t y = even((height - h) / 2);
    return Rect{x, y, w, h};
}

std::optional<QString> ProxySettings::frameLabel() const
{
    if (!frameAspect)
        return std::nullopt;
    QString label = fixed(*frameAspect, 2);
    // The scale is shown as a whole percentage, so 0.9 adds "90 %"; at full size the label is the
    // aspect alone.
    if (frameScale < 1.0)
        label += QStringLiteral(" \u00B7 ") + fixed(frameScale * 100, 0) + QStringLiteral(" %");
    return label;
}

} // namespace tarvo
