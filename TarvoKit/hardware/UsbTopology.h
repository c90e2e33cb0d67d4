#pragma once
// The USB tree of the machine as the registry scan reads it — controllers, their root hub, hubs,
// ports and devices, nesting down through hub devices — and the physical connectors that the
// pairing folds it into (a USB 3 socket shows up as a USB 2 port and a USB 3 port; a connector is
// the one socket the user sees). Plain values with their JSON form.

#include "hardware/UsbSpeeds.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tarvo {

struct UsbHub;

// An optional value held on the heap, so that records can nest themselves; copies are deep.
template <class T>
class Box {
public:
    Box() = default;
    Box(const T& value) : p_(std::make_unique<T>(value)) {}
    Box(const Box& other) : p_(other.p_ ? std::make_unique<T>(*other.p_) : nullptr) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& other)
    {
        if (this != &other) p_ = other.p_ ? std::make_unique<T>(*other.p_) : nullptr;
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;
    ~Box() = default;

    explicit operator bool() const { return bool(p_); }
    bool has_value() const { return bool(p_); }
    const T& operator*() const { return *p_; }
    const T* operator->() const { return p_.get(); }
    const T* get() const { return p_.get(); }
    void reset() { p_.reset(); }
    bool operator==(const Box& other) const
    {
        if (!p_ || !other.p_) return !p_ && !other.p_;
        return *p_ == *other.p_;
    }

private:
    std::unique_ptr<T> p_;
};

struct UsbDevice {
    QString instanceId;
    int64_t vid = 0;
    int64_t pid = 0;
    QString name;
    UsbLinkSpeed link = UsbLinkSpeed::unknown;
    UsbLinkSpeed capable = UsbLinkSpeed::unknown;
    Box<UsbHub> hub;   // a hub device's own hub, within the scan's depth

    QJsonObject toJson() const;
    static UsbDevice fromJson(const QJsonValue& value);   // throws RecordDecodeError
    bool operator==(const UsbDevice& other) const;
};

struct UsbPort {
    int64_t number = 0;
    std::optional<bool> supportsUsb3;
    bool userVisible = true;
    bool typeC = false;
    int64_t companionPort = 0;
    std::optional<UsbDevice> device;

    QJsonObject toJson() const;
    static UsbPort fromJson(const QJsonValue& value);
    bool operator==(const UsbPort& other) const;
};

struct UsbHub {
    QString instanceId;
    QString name;
    std::vector<UsbPort> ports;

    QJsonObject toJson() const;
    static UsbHub fromJson(const QJsonValue& value);
    bool operator==(const UsbHub& other) const;
};

struct UsbController {
    QString instanceId;
    QString name;
    std::vector<UsbHub> rootHubs;

    QJsonObject toJson() const;
    static UsbController fromJson(const QJsonValue& value);
    bool operator==(const UsbController& other) const;
};

struct UsbConnector;

struct UsbTopology {
    std::vector<UsbController> controllers;

    // One connector per physical socket of every controller (see Connectors.h).
    std::vector<UsbConnector> connectors() const;

    QJsonObject toJson() const;
    static UsbTopology fromJson(const QJsonValue& value);
    bool operator==(const UsbTopology& other) const;
};

struct UsbConnector {
    QString id;
    QString hubInstanceId;
    QString controllerId;
    QString controllerName;
    int64_t number = 0;
    int64_t usb2Port = 0;
    int64_t usb3Port = 0;
    std::optional<bool> supportsUsb3;
    bool typeC = false;
    bool userVisible = false;
    std::optional<UsbDevice> device;
    QString label;
    QStringList altIds;

    // True when the identity names this connector's first port or one of its other ports.
    bool has(const QString& identity) const;
    // "USB-C", "USB 3", "USB 2.0 only", … with " (internal)" for a port the user cannot see.
    QString kind() const;
    // The label and the kind.
    QString defaultLabel() const;

    QJsonObject toJson() const;
    static UsbConnector fromJson(const QJsonValue& value);
    bool operator==(const UsbConnector& other) const;
};

// JSON arrays of records, and records from them (each element read with T::fromJson).
template <class T>
QJsonArray toJsonArray(const std::vector<T>& items)
{
    QJsonArray a;
    for (const T& item : items) a.append(item.toJson());
    return a;
}

template <class T>
std::vector<T> fromJsonArray(const QJsonArray& array)
{
    std::vector<T> out;
    for (const QJsonValue& v : array) out.push_back(T::fromJson(v));
    return out;
}

std::vector<UsbConnector> connectorsFromJson(const QJsonValue& value);

} // namespace tarvo
