/*
 * Learns from ended backups how fast copying, verifying and the work after them went, and
 * estimates from that how long another backup will take. learn stores the rates and estimate reads
 * them; both build the key of the later work with postKey, so a rate is applied only to the same
 * settings. learn measures footage by the clips' real durations, whereas estimate derives it from
 * file sizes.
 */
#include "cards/RateMemory.h"

namespace tarvo {

namespace {

// Assumed data rates, used only to turn bytes into footage time. Unlisted formats go by the file
// extension in any case; a name without a dot gets 50e6.
double bitsPerSecond(const Clip& clip)
{
    switch (clip.format) {
    case ClipFormat::braw: return 150e6;
    case ClipFormat::r3d: return 200e6;
    case ClipFormat::arriraw: return 1000e6;
    case ClipFormat::canonRaw: return 500e6;
    default: {
        const QString name = clip.path.section(QLatin1Char('/'), -1);
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        const bool mxf = dot >= 0 && name.mid(dot + 1).compare(QStringLiteral("mxf"), Qt::CaseInsensitive) == 0;
        return mxf ? 100e6 : 50e6;
    }
    }
}

double seconds(const QDateTime& from, const QDateTime& to) { return double(from.msecsTo(to)) / 1000.0; }

} // namespace

std::optional<double> RateMemory::postRate(const QString& key) const
{
    const auto it = post_.constFind(key);
    if (it == post_.constEnd()) return std::nullopt;
    return *it;
}

void RateMemory::learn(const TarvoReport& report, bool analyze, const ProxySettings& proxy,
                       std::optional<double> stage2, bool cancelled, bool done)
{
    if (cancelled || report.isRepair()) return;
    // Below minBytes the copy and verify rates stay as they were; the rate of the later work,
    // further down, does not depend on this size.
    if (report.copySpeedBytes() >= minBytes) {
        // Pauses are taken out so that waiting does not count as slow copying.
        const double copy = seconds(report.started, report.copyFinished) - report.copyPausedSeconds.value_or(0);
        if (copy > 0 && report.failedFiles().isEmpty()) copyRate_ = double(report.copySpeedBytes()) / copy;
        if (report.verified) {
            const double verify = seconds(report.copyFinished, report.finished) - report.verifyPausedSeconds.value_or(0);
            if (verify > 0) verifyRate_ = double(report.verifySpeedBytes()) / verify;
        }
    }
    double footage = 0;
    for (const ClipEntry& e : report.clips) {
        if (!e.clip.isCameraProxy && e.info && e.info->duration) footage += *e.info->duration;
    }
    if (done && stage2 && *stage2 > 0 && footage > 0) {
        // Stored as time per second of footage: 600 s of work over 1200 s of clips gives 0.5.
        if (const auto key = postKey(analyze, proxy)) post_[*key] = *stage2 / footage;
    }
}

std::optional<double> RateMemory::estimate(int64_t bytes, const QList<Clip>& clips, bool verify, bool analyze,
                                           const ProxySettings& proxy) const
{
    if (!copyRate_) return std::nullopt;
    double total = double(bytes) / *copyRate_;
    if (verify) {
        // An unknown part makes the whole estimate unknown, since a sum without it would come out
        // too short.
        if (!verifyRate_) return std::nullopt;
        total += double(bytes) / *verifyRate_;
    }
    const auto key = postKey(analyze, proxy);
    if (!key || clips.isEmpty()) return total;
    const auto rate = postRate(*key);
    if (!rate) return std::nullopt;
    return total + clipSeconds(clips) * *rate;
}

double RateMemory::clipSeconds(const QList<Clip>& clips)
{
    double total = 0;
    for (const Clip& c : clips) {
        // Bytes to bits, then to seconds: 750e6 bytes of braw are 6e9 bits, at 150e6 per second 40
        // s.
        if (!c.isCameraProxy) total += double(c.bytes) * 8.0 / bitsPerSecond(c);
    }
    return total;
}

std::optional<QString> RateMemory::postKey(bool analyze, const ProxySettings& proxy)
{
    // Proxy settings take precedence over analysis, and a change of codec, height or bitrate
    // starts a key with no rate yet.
    if (proxy.enabled) {
        return QStringLiteral("proxy|") + proxy.codec.rawValue() + QLatin1Char('|') + QString::number(proxy.height) +
               QLatin1Char('|') + QString::number(proxy.bitrateMbps);
    }
    if (analyze) return QStringLiteral("analysis");
    return std::nullopt;
}

std::optional<QString> RateMemory::startText(std::optional<double> seconds, bool proxies,
                                             const std::function<QString(double)>& etaText)
{
    if (!seconds) return std::nullopt;
    return QStringLiteral("estimate ~") + etaText(*seconds) + (proxies ? QStringLiteral(" incl. proxies") : QString());
}

} // namespace tarvo
