/*
 * Builds the copy errors: a preflight error carries a code, a failed one has none, and both also
 * keep their message as UTF-8.
 */
#include "copy/Errors.h"

namespace tarvo {

TarvoError::TarvoError(Kind kind, const QString& message, std::optional<PreflightCode> code)
    : kind_(kind), message_(message), code_(code), utf8_(message.toUtf8()) {}

TarvoError TarvoError::preflight(const QString& message, PreflightCode code)
{
    return TarvoError(Kind::preflight, message, code);
}

TarvoError TarvoError::failed(const QString& message)
{
    return TarvoError(Kind::failed, message, std::nullopt);
}

} // namespace tarvo
