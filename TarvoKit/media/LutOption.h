#pragma once
// The textual LUT option of the command-line form ("auto", "none", a .cube path or a built-in
// id, with a fallback id) turned into the LUT fields of the proxy settings.

#include "media/Luts.h"
#include "media/ProxySettings.h"

#include <QString>

#include <optional>

namespace tarvo::LutOption {

struct Parsed {
    LutMode mode = LutMode::auto_;
    std::optional<QString> builtin;
    std::optional<QString> path;
    std::optional<QString> fallback;
    std::optional<QString> error; // a bad option is reported here, never thrown

    bool operator==(const Parsed&) const = default;
};

Parsed parse(const std::optional<QString>& option, const std::optional<QString>& fallback,
             const LutCatalog& catalog);

} // namespace tarvo::LutOption
