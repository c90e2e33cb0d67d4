#pragma once
// Readable names for USB host controllers and physical connectors: short controller names, the
// connector that a port identity belongs to, and the connector's name, preferring the names the
// user gave to ports (keyed by port identity).

#include "hardware/UsbTopology.h"

#include <QMap>
#include <QString>

#include <optional>
#include <vector>

namespace tarvo {

struct RoleLink;
struct UsbLink;

// The user's names for ports, by port identity; absent and empty mean the same.
using PortNames = std::optional<QMap<QString, QString>>;

namespace PortLabels {

// "Intel(R) USB 3.1 eXtensible Host Controller - 1.10 (Microsoft)" → "Intel USB 3.1 xHCI".
QString shortController(const QString& name);
// The first connector whose id or one of whose other ids equals the identity.
std::optional<UsbConnector> find(const std::optional<std::vector<UsbConnector>>& connectors,
                                 const QString& identity);
// The user's name for the connector (first non-blank under its id, then its other ids), else
// its label.
QString name(const UsbConnector& connector, const PortNames& names);
// name() followed by the connector's kind when it has one.
QString withKind(const UsbConnector& connector, const PortNames& names);

// The name of a drive's port: the connector's name, else "port " and the connector port number.
QString of(const UsbLink& link, const std::optional<std::vector<UsbConnector>>& connectors,
           const PortNames& names);
// One row of a connector list: label padded to `labelWidth`, what is plugged in, and the drives
// of the check that hang on it.
QString listRow(const UsbConnector& connector, const std::vector<RoleLink>& drives,
                const PortNames& names, int labelWidth);

// Trims blanks and tabs (not line ends) at both ends.
QString trimBlanks(const QString& text);

} // namespace PortLabels
} // namespace tarvo
