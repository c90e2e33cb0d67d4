#pragma once
// The product's names.

#include <QString>

namespace tarvo {

namespace Product {
inline const QString name = QStringLiteral("Kestrix");   // display name
inline const QString cli = QStringLiteral("kestrix");    // command-line name
// "Kestrix" for "tarvo" in any letter case, else the name unchanged.
QString toolName(const QString& tool);
} // namespace Product

} // namespace tarvo
