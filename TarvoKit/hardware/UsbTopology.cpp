/*
 * Converts the USB topology and its connectors to JSON records and back, and builds the texts that
 * describe a connector. Reading and writing recurse through the same chain, from controllers to
 * root hubs, ports, devices and the hubs among those devices. Keys written here are the ones read
 * here, so a renamed key or a changed type must be changed on both sides. Optional values are left
 * out when absent.
 */
#include "hardware/UsbTopology.h"

#include "foundation/Json.h"
#include "hardware/Connectors.h"

#include <QJsonArray>

namespace tarvo {

namespace {

using Json::reqArray;
using Json::reqBool;
using Json::reqInt64;
using Json::reqObject;
using Json::reqString;

} // namespace

// ---- UsbDevice ---------------------------------------------------------------------------------

QJsonObject UsbDevice::toJson() const
{
    QJsonObject o;
    o.insert("instanceId", instanceId);
    // On 64-bit Linux int64_t and qint64 are different types, and the cast selects the integer
    // form of QJsonValue without ambiguity.
    o.insert("vid", qint64(vid));
    o.insert("pid", qint64(pid));
    o.insert("name", name);
    o.insert("link", UsbSpeeds::raw(link));
    o.insert("capable", UsbSpeeds::raw(capable));
    // Only a hub has this key, and its ports bring in the devices below them, so one call writes
    // the whole subtree.
    if (hub) o.insert("hub", hub->toJson());
    return o;
}

UsbDevice UsbDevice::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbDevice");
    UsbDevice d;
    d.instanceId = reqString(o, "instanceId");
    d.vid = reqInt64(o, "vid");
    d.pid = reqInt64(o, "pid");
    d.name = reqString(o, "name");
    d.link = UsbSpeeds::required(o, "link");
    d.capable = UsbSpeeds::required(o, "capable");
    const QJsonValue hub = o.value("hub");
    // A missing key and an explicit null both mean that the device is no hub. Anything else must
    // decode as a hub, which reads the devices behind it in turn.
    if (!hub.isUndefined() && !hub.isNull()) d.hub = UsbHub::fromJson(hub);
    return d;
}

bool UsbDevice::operator==(const UsbDevice& other) const = default;

// ---- UsbPort -----------------------------------------------------------------------------------

QJsonObject UsbPort::toJson() const
{
    QJsonObject o;
    o.insert("number", qint64(number));
    // Three states are kept: true, false and unknown. Unknown is stored by leaving the key out, so
    // that it does not turn into "no USB 3" when read back.
    if (supportsUsb3) o.insert("supportsUsb3", *supportsUsb3);
    o.insert("userVisible", userVisible);
    o.insert("typeC", typeC);
    o.insert("companionPort", qint64(companionPort));
    if (device) o.insert("device", device->toJson());
    return o;
}

UsbPort UsbPort::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbPort");
    UsbPort p;
    p.number = reqInt64(o, "number");
    p.supportsUsb3 = Json::optBool(o, "supportsUsb3", Json::Mode::strict);
    p.userVisible = reqBool(o, "userVisible");
    p.typeC = reqBool(o, "typeC");
    p.companionPort = reqInt64(o, "companionPort");
    const QJsonValue device = o.value("device");
    // An empty port has no device key; a null is read the same way.
    if (!device.isUndefined() && !device.isNull()) p.device = UsbDevice::fromJson(device);
    return p;
}

bool UsbPort::operator==(const UsbPort& other) const = default;

// ---- UsbHub, UsbController, UsbTopology --------------------------------------------------------

QJsonObject UsbHub::toJson() const
{
    return QJsonObject{{"instanceId", instanceId}, {"name", name}, {"ports", toJsonArray(ports)}};
}

UsbHub UsbHub::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbHub");
    // The values fill the members by position. The first two are both strings, so swapping them
    // would still compile and exchange id and name.
    return UsbHub{reqString(o, "instanceId"), reqString(o, "name"), fromJsonArray<UsbPort>(reqArray(o, "ports"))};
}

bool UsbHub::operator==(const UsbHub& other) const = default;

QJsonObject UsbController::toJson() const
{
    return QJsonObject{{"instanceId", instanceId}, {"name", name}, {"rootHubs", toJsonArray(rootHubs)}};
}

UsbController UsbController::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbController");
    return UsbController{reqString(o, "instanceId"), reqString(o, "name"), fromJsonArray<UsbHub>(reqArray(o, "rootHubs"))};
}

bool UsbController::operator==(const UsbController& other) const = default;

std::vector<UsbConnector> UsbTopology::connectors() const
{
    // The connectors are worked out from the controllers on each call and are not part of the
    // topology's own record.
    return Connectors::of(*this);
}

QJsonObject UsbTopology::toJson() const
{
    return QJsonObject{{"controllers", toJsonArray(controllers)}};
}

UsbTopology UsbTopology::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbTopology");
    return UsbTopology{fromJsonArray<UsbController>(reqArray(o, "controllers"))};
}

bool UsbTopology::operator==(const UsbTopology& other) const = default;

// ---- UsbConnector ------------------------------------------------------------------------------

bool UsbConnector::has(const QString& identity) const
{
    // The alternative ids let a connector be found under any identity listed for it, not just its
    // main one.
    return identity == id || altIds.contains(identity);
}

// Describes the socket from its USB 3 state, its shape and its visibility. A USB-C socket known to
// lack USB 3 reads "USB-C USB 2.0 only", while one of unknown state reads just "USB-C". An unknown
// socket that is not USB-C gives an empty text.
QString UsbConnector::kind() const
{
    QString base;
    if (supportsUsb3 == true) base = typeC ? QStringLiteral("USB-C") : QStringLiteral("USB 3");
    else if (supportsUsb3 == false) base = typeC ? QStringLiteral("USB-C USB 2.0 only") : QStringLiteral("USB 2.0 only");
    else base = typeC ? QStringLiteral("USB-C") : QString();
    if (userVisible) return base;
    // Trimming matters when the base is empty: the result is then "(internal)" without a leading
    // space.
    return (base + QStringLiteral(" (internal)")).trimmed();
}

QString UsbConnector::defaultLabel() const
{
    const QString k = kind();
    // An empty kind returns the bare label, which avoids a trailing space. A label "Port 3" on a
    // visible USB 3 socket gives "Port 3 USB 3".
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
    // The list is written even when empty, because fromJson requires the key.
    o.insert("altIds", QJsonArray::fromStringList(altIds));
    return o;
}

UsbConnector UsbConnector::fromJson(const QJsonValue& value)
{
    const QJsonObject o = reqObject(value, "UsbConnector");
    UsbConnector c;
    c.id = reqString(o, "id");
    c.hubInstanceId = reqString(o, "hubInstanceId");
    c.controllerId = reqString(o, "controllerId");
    c.controllerName = reqString(o, "controllerName");
    c.number = reqInt64(o, "number");
    c.usb2Port = reqInt64(o, "usb2Port");
    c.usb3Port = reqInt64(o, "usb3Port");
    // The key may be missing, which leaves the USB 3 state unknown; the two booleans after it are
    // required.
    c.supportsUsb3 = Json::optBool(o, "supportsUsb3", Json::Mode::strict);
    c.typeC = reqBool(o, "typeC");
    c.userVisible = reqBool(o, "userVisible");
    const QJsonValue device = o.value("device");
    if (!device.isUndefined() && !device.isNull()) c.device = UsbDevice::fromJson(device);
    c.label = reqString(o, "label");
    c.altIds = Json::reqStringList(o, "altIds");
    return c;
}

bool UsbConnector::operator==(const UsbConnector& other) const = default;

std::vector<UsbConnector> connectorsFromJson(const QJsonValue& value)
{
    // Checked up front because toArray returns an empty array for a value of another type, and a
    // broken record would pass as "no connectors".
    if (!value.isArray()) throw RecordDecodeError(QStringLiteral("the connectors are not a list"));
    return fromJsonArray<UsbConnector>(value.toArray());
}

} // namespace tarvo
