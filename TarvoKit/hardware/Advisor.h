#pragma once
// Setup advice after a hardware check: drives slower than they could be because of cable or
// port, drives sharing a controller or hub, the speed to expect, drives slower than their link,
// and which ports to use; with the role links that name the drives of a check or a copy chain.

#include "hardware/DriveLinks.h"
#include "hardware/PortLabels.h"
#include "hardware/UsbTopology.h"

#include <QJsonObject>
#include <QMap>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace tarvo {

enum class AdviceKind : int { warning = 0, info = 1, tip = 2 };

struct Advice {
    AdviceKind kind = AdviceKind::info;
    QString text;

    QJsonObject toJson() const;
    static Advice fromJson(const QJsonValue& value);   // throws RecordDecodeError
    bool operator==(const Advice&) const = default;
};

struct RoleLink {
    QString role;
    DriveLink link;

    static inline const QString card = QStringLiteral("Card");
    static QString destination(int64_t n) { return QStringLiteral("Destination ") + QString::number(n); }
    static bool isCardRole(const QString& role)
    {
        return role.startsWith(QLatin1String("Card")) || role.startsWith(QLatin1String("Karta"));
    }
    bool isCard() const { return isCardRole(role); }

    QJsonObject toJson() const;
    static RoleLink fromJson(const QJsonValue& value);
    bool operator==(const RoleLink&) const = default;
};

// Groups items by a key compared in lower case; groups in the order they were opened.
template <class T>
std::vector<std::vector<T>> orderedGroups(const std::vector<T>& items, const std::function<QString(const T&)>& key)
{
    std::vector<std::vector<T>> groups;
    QMap<QString, size_t> index;
    for (const T& item : items) {
        const QString k = key(item).toLower();
        const auto it = index.constFind(k);
        if (it == index.cend()) {
            index.insert(k, groups.size());
            groups.push_back({item});
        } else {
            groups[*it].push_back(item);
        }
    }
    return groups;
}

using MeasuredSpeeds = std::optional<QMap<QString, double>>;

namespace Advisor {

std::vector<Advice> advise(const std::vector<RoleLink>& links, const std::vector<UsbConnector>& connectors,
                           const MeasuredSpeeds& measuredMBps, const PortNames& portNames);
// Warnings, then info, then tips, each kind in the order given.
std::vector<Advice> stable(const std::vector<Advice>& list);

} // namespace Advisor
} // namespace tarvo
