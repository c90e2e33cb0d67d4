#pragma once
// The chain of drives a copy passes through — the card, then each destination — with how each is
// attached, the USB link it negotiated and its practical ceiling, the MB/s it moves now and the
// share of its link that uses; and the text lines of a chain and of its brake (the bottleneck).

#include "hardware/Advisor.h"
#include "hardware/PortLabels.h"
#include "hardware/UsbTopology.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo {

struct ChainElement {
    QString role;
    QString product;
    QString connection;
    std::optional<QString> link;
    std::optional<double> linkMBps;
    double mbps = 0;
    std::optional<QString> controllerId;
    std::optional<QString> controllerName;

    std::optional<double> utilization() const;
    bool operator==(const ChainElement&) const = default;
};

// The element that holds the copy back: 0 = the card, k = destination k.
struct Brake {
    int element = 0;
    double mbps = 0;
    std::optional<double> utilization;

    bool linkFull() const { return utilization && *utilization > 0.85; }
    bool operator==(const Brake&) const = default;
};

namespace ChainView {

inline const QString bottleneckPrefix = QStringLiteral("Bottleneck: ");

std::vector<ChainElement> build(const std::vector<RoleLink>& links, const std::vector<double>& mbps,
                                const std::optional<std::vector<UsbConnector>>& connectors, const PortNames& portNames);
std::optional<double> linkCeiling(const RoleLink& link);
QString describe(const Brake& brake, const std::vector<ChainElement>& chain);
QStringList lines(const std::vector<ChainElement>& chain, const std::optional<Brake>& brake);

} // namespace ChainView
} // namespace tarvo
