#include "hardware/UsbTopology.h"

#include "foundation/Json.h"
#include "hardware/Connectors.h"

#include <QJsonArray>

namespace tarvo {

namespace {

QJsonObject objectOf(const QJsonValue& value, const char* record)
{
    if (!value.isObject()) throw Json::DecodeError(QString::fromLatin1(record) + " is not an object");
    return value.toObject();
}

QJsonValue required(const QJsonObject& o, const QString& key)
{
    if (!o.contains(key)) throw Json::DecodeError("key \"" + key + "\" is missing");
    return o.value(key);
}

QString text(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = required(o, key);
    if (!v.isString()) throw Json::DecodeError("key \"" + key + "\" is not a text");
    return v.toString();
}

int64_t integer(const QJsonObject& o, const QString& key)
{
    const auto v = Json::toInt64(required(o, key));
    if (!v) throw Json::DecodeError("key \"" + key + "\" is not a whole number");
    return *v;
}

bool boolean(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = required(o, key);
    if (!v.isBool()) throw Json::DecodeError("key \"" + key + "\" is not a boolean");
    return v.toBool();
}

std::optional<bool> optionalBool(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = o.value(key);
    if (v.isUndefined() || v.isNull()) return std::nullopt;
    if (!v.isBool()) throw Json::DecodeError("key \"" + key + "\" is not a boolean");
    return v.toBool();
}

QJsonArray array(const QJsonObject& o, const QString& key)
{
    const QJsonValue v = required(o, key);
    if (!v.isArray()) throw Json::DecodeError("key \"" + key + "\" is not a list");
    return v.toArray();
}

UsbLinkSpeed speed(const QJsonObject& o, const QString& key)
{
    const auto s = UsbSpeeds::fromRaw(integer(o, key));
    if (!s) throw Json::DecodeError("key \"" + key + "\" is not a USB speed");
    return *s;
}

template <class T>
std::vector<T> listOf(const QJsonArray& a)
{
    std::vector<T> out;
    for (const QJsonValue& v : a) out.push_back(T::fromJson(v));
    return out;
}

} // namespace

template <class T>
QJsonArray toJsonArray(const std::vector<T>& items)
{
    QJsonArray a;
    for (const T& item : items) a.append(item.toJson());
    return a;
}
template QJsonArray toJsonArray(const std::vector<UsbConnector>&);
template QJsonArray toJsonArray(const std::vector<UsbPort>&);
template QJsonArray toJsonArray(const std::vector<UsbHub>&);
template QJsonArray toJsonArray(const std::vector<UsbController>&);

// ---- UsbDevice ---------------------------------------------------------------------------------

QJsonObject UsbDevice::toJson() const
{
    QJsonObject o;
    o.insert("instanceId", instanceId);
    o.insert("vid", qint64(vid));
    o.insert("pid", qint64(pid));
    o.insert("name", name);
    o.insert("link", UsbSpeeds::raw(link));
    o.insert("capable", UsbSpeeds::raw(capable));
    if (hub) o.insert("hub", hub->toJson());
    return o;
}

UsbDevice UsbDevice::fromJson(const QJsonValue& value)
{
    const QJsonObject o = objectOf(value, "UsbDevice");
    UsbDevice d;
    d.instanceId = text(o, "instanceId");
    d.vid = integer(o, "vid");
    d.pid = integer(o, "pid");
    d.name = text(o, "name");
    d.link = speed(o, "link");
    d.capable = speed(o, "capable");
    const QJsonValue hub = o.value("hub");
    if (!hub.isUndefined() && !hub.isNull()) d.hub = UsbHub::fromJson(hub);
    return d;
}

bool UsbDevice::operator==(const UsbDevice& other) const
{
    return instanceId == other.instanceId && vid == other.vid && pid == other.pid &&
           name == other.name && link == other.link && capable == other.capable && hub == other.hub;
}

// ---- UsbPort -----------------------------------------------------------------------------------

QJsonObject UsbPort::toJson() const
{
    QJsonObject o;
    o.insert("number", qint64(number));
    if (supportsUsb3) o.insert("supportsUsb3", *supportsUsb3);
    o.insert("userVisible", userVisible);
    o.insert("typeC", typeC);
    o.insert("companionPort", qint64(companionPort));
    if (device) o.insert("device", device->toJson());
    return o;
}

UsbPort UsbPort::fromJson(const QJsonValue& value)
{
    const QJsonObject o = objectOf(value, "UsbPort");
    UsbPort p;
    p.number = integer(o, "number");
    p.supportsUsb3 = optionalBool(o, "supportsUsb3");
    p.userVisible = boolean(o, "userVisible");
    p.typeC = boolean(o, "typeC");
    p.companionPort = integer(o, "companionPort");
    const QJsonValue device = o.value("device");
    if (!device.isUndefined() && !device.isNull()) p.device = UsbDevice::fromJson(device);
    return p;
}

bool UsbPort::operator==(const UsbPort& other) const
{
    return number == other.number && supportsUsb3 == other.supportsUsb3 &&
           userVisible == other.userVisible && typeC == other.typeC &&
           companionPort == other.companionPort && device == other.device;
}

// ---- UsbHub, UsbController, UsbTopology --------------------------------------------------------

QJsonObject UsbHub::toJson() const
{
    return QJsonObject{{"instanceId", instanceId}, {"name", name}, {"ports", toJsonArray(ports)}};
}

UsbHub UsbHub::fromJson(const QJsonValue& value)
{
    const QJsonObject o = objectOf(value, "UsbHub");
    return UsbHub{text(o, "instanceId"), text(o, "name"), listOf<UsbPort>(array(o, "ports"))};
}

bool UsbHub::operator==(const UsbHub& other) const
{
    return instanceId == other.instanceId && name == other.name && ports == other.ports;
}

QJsonObject UsbController::toJson() const
{
    return QJsonObject{{"instanceId", instanceId}, {"name", name}, {"rootHubs", toJsonArray(rootHubs)}};
}

UsbController UsbController::fromJson(const QJsonValue& value)
{
    const QJsonObject o = objectOf(value, "UsbController");
    return UsbController{text(o, "instanceId"), text(o, "name"), listOf<UsbHub>(array(o, "rootHubs"))};
}

bool UsbController::operator==(const UsbController& other) const
{
    return instanceId == other.instanceId && name == other.name && rootHubs == other.rootHubs;
}

std::vector<UsbConnector> UsbTopology::connectors() const
{
    return Connectors::of(*this);
}

QJsonObject UsbTopology::toJson() const
{
    return QJsonObject{{"controllers", toJsonArray(controllers)}};
}

UsbTopology UsbTopology::fromJson(const QJsonValue& value)
{
    const QJsonObject o = objectOf(value, "UsbTopology");
    return UsbTopology{listOf<UsbController>(array(o, "controllers"))};
}

bool UsbTopology::operator==(const UsbTopology& other) const
{
    return controllers == other.controllers;
}

// ---- UsbConnector ------------------------------------------------------------------------------

bool UsbConnector::has(const QString& identity) const
{
    return identity == id || altIds.contains(identity);
}

QString UsbConnector::kind() const
{
    QString base;
    if (supportsUsb3 == true) base = typeC ? QStringLiteral("USB-C") : QStringLiteral("USB 3");
    else if (supportsUsb3 == false) base = typeC ? QStringLiteral("USB-C USB 2.0 only") : QStringLiteral("USB 2.0 only");
    else base = typeC ? QStringLiteral("USB-C") : QString();
    if (userVisible) return base;
    return (base + QStringLiteral(" (internal)")).trimmed();
}

QString UsbConnector::defaultLabel() const
{
    const QString k = kind();
    return k.isEmpty() ? label : label + " " + k;
}

QJsonObject UsbConnector::toJson() const
{
    QJsonObject o;
    o.insert("id", id);
    o.insert("hubInstanceId", hubInstanceId);
    o.insert("controllerId", controllerId);
    o.insert("controllerName", controllerName);
    o.insert("number", qint64(number));
    o.insert("usb2Port", qint64(usb2Port));
    o.insert("usb3Port", qint64(usb3Port));
    if (supportsUsb3) o.insert("supportsUsb3", *supportsUsb3);
    o.insert("typeC", typeC);
    o.insert("userVisible", userVisible);
    if (device) o.insert("device", device->toJson());
    o.insert("label", label);
    o.insert("altIds", QJsonArray::fromStringList(altIds));
    return o;
}

UsbConnector UsbConnector::fromJson(const QJsonValue& value)
{
    const QJsonObject o = objectOf(value, "UsbConnector");
    UsbConnector c;
    c.id = text(o, "id");
    c.hubInstanceId = text(o, "hubInstanceId");
    c.controllerId = text(o, "controllerId");
    c.controllerName = text(o, "controllerName");
    c.number = integer(o, "number");
    c.usb2Port = integer(o, "usb2Port");
    c.usb3Port = integer(o, "usb3Port");
    c.supportsUsb3 = optionalBool(o, "supportsUsb3");
    c.typeC = boolean(o, "typeC");
    c.userVisible = boolean(o, "userVisible");
    const QJsonValue device = o.value("device");
    if (!device.isUndefined() && !device.isNull()) c.device = UsbDevice::fromJson(device);
    c.label = text(o, "label");
    for (const QJsonValue& v : array(o, "altIds")) {
        if (!v.isString()) throw Json::DecodeError("key \"altIds\" holds a value that is not a text");
        c.altIds.append(v.toString());
    }
    return c;
}

bool UsbConnector::operator==(const UsbConnector& other) const
{
    return id == other.id && hubInstanceId == other.hubInstanceId &&
           controllerId == other.controllerId && controllerName == other.controllerName &&
           number == other.number && usb2Port == other.usb2Port && usb3Port == other.usb3Port &&
           supportsUsb3 == other.supportsUsb3 && typeC == other.typeC &&
           userVisible == other.userVisible && device == other.device && label == other.label &&
           altIds == other.altIds;
}

std::vector<UsbConnector> connectorsFromJson(const QJsonValue& value)
{
    if (!value.isArray()) throw Json::DecodeError("connectors are not a list");
    return listOf<UsbConnector>(value.toArray());
}

} // namespace tarvo
