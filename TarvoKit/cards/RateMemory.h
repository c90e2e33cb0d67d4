#pragma once
// How long the ticked cards will take, from the throughputs of the backups this run of the
// application has finished: the copy rate, the read-back rate, and per kind of post-copy work the
// seconds of work one second of footage needed. Kept in memory only, used on the main thread.

#include "media/Clip.h"
#include "media/ProxySettings.h"
#include "records/Report.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace tarvo {

class RateMemory {
public:
    static constexpr int64_t minBytes = 200000000;

    std::optional<double> copyRate() const { return copyRate_; }
    std::optional<double> verifyRate() const { return verifyRate_; }
    std::optional<double> postRate(const QString& key) const;

    // Learns from one finished job; a cancelled job or a repair teaches nothing.
    void learn(const TarvoReport& report, bool analyze, const ProxySettings& proxy, std::optional<double> stage2,
               bool cancelled, bool done);
    // Seconds for the work; none while a rate it needs is unknown.
    std::optional<double> estimate(int64_t bytes, const QList<Clip>& clips, bool verify, bool analyze,
                                   const ProxySettings& proxy) const;

    // Footage seconds estimated from the clips' sizes and their formats' typical bit rates.
    static double clipSeconds(const QList<Clip>& clips);
    // "proxy|<codec>|<height>|<Mbit/s>", "analysis", or none.
    static std::optional<QString> postKey(bool analyze, const ProxySettings& proxy);
    // "estimate ~" + the duration as `etaText` writes it (+ " incl. proxies").
    static std::optional<QString> startText(std::optional<double> seconds, bool proxies,
                                            const std::function<QString(double)>& etaText);

private:
    std::optional<double> copyRate_;
    std::optional<double> verifyRate_;
    QHash<QString, double> post_;
};

} // namespace tarvo
