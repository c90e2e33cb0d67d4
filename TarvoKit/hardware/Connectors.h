#pragma once
// Folds the USB tree into one connector per physical socket: the two ports of a USB 3 socket
// within a root hub are paired by their companion numbers, the two halves of an external USB 3
// hub by their port numbers, and hubs are followed down; every connector gets its identity (the
// hub's identity, "#", the port number) and its display label.

#include "hardware/UsbTopology.h"

#include <QString>

#include <optional>
#include <utility>
#include <vector>

namespace tarvo::Connectors {

// The ports that make up one connector while connectors are built.
struct Slot {
    std::optional<UsbPort> usb2;
    std::optional<QString> usb2Hub;
    std::optional<UsbPort> usb3;
    std::optional<QString> usb3Hub;
    std::optional<UsbPort> unknown;
    std::optional<QString> unknownHub;

    // usb2, usb3, unknown, as far as present.
    std::vector<UsbPort> ports() const;
    int64_t key() const;
};

// Every connector of every controller, controller by controller, depth first.
std::vector<UsbConnector> of(const UsbTopology& topology);

std::vector<UsbConnector> build(const UsbHub& hub, const UsbHub* twin, const QString& controllerId,
                                const QString& controllerName, const QString& labelStart);
std::vector<UsbConnector> build(const UsbHub& hub, const QString& controllerId,
                                const QString& controllerName, const QString& prefix);

std::vector<Slot> pairWithinHub(const UsbHub& hub);
std::vector<Slot> pairAcrossHalves(const UsbHub& lower, const UsbHub& upper);
// Which of two ports takes the USB 2 place (first) and which the USB 3 place (second).
std::pair<UsbPort, UsbPort> order(const UsbPort& p, const UsbPort& q);

} // namespace tarvo::Connectors
