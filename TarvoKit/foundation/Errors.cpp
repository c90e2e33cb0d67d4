/*
 * Builds the texts of the exceptions when they are made and keeps them as bytes in the object, so
 * that what() can hand out a pointer without allocating or throwing.
 */
#include "foundation/Errors.h"

#include "platform/DoorStep.h"
#include "platform/SysError.h"

#include <cerrno>
#include <stdexcept>

namespace tarvo {

// description() already reads op, path and code here, which works because they are declared before
// what_. Changing one of them later alters description() but not what().
IOError::IOError(const QString& op_, const QString& path_, int code_)
    : op(op_), path(path_), code(code_), what_(description().toStdString())
{
}

IOError::IOError(const QString& message) : op(message), what_(message.toStdString()) {}

void IOError::stopIfGivenUp(const char* op, const QString& path)
{
    if (!DoorStep::stillAsked()) throw IOError(QString::fromLatin1(op), path, ECANCELED);
}

DiskUnanswered::DiskUnanswered(const QString& path_, const QString& text_)
    : path(path_), text(text_), utf8_(text_.toUtf8())
{
}

QString IOError::description() const
{
    // Both must be unset for the message-only form: a code without a path, or a path with code 0,
    // still gets the full text.
    if (path.isEmpty() && code == 0) return op;
    return op + QLatin1Char(' ') + path + QStringLiteral(": ") + systemErrorText(code)
        + QStringLiteral(" (errno ") + QString::number(code) + QLatin1Char(')');
}

FileExists::FileExists(const QString& path_) : path(path_), what_(description().toStdString()) {}

QString FileExists::description() const
{
    return QStringLiteral("file exists: ") + path;
}

TarvoError::TarvoError(Kind kind, const QString& message, std::optional<PreflightCode> code)
    : kind_(kind), message_(message), code_(code), utf8_(message.toUtf8()) {}

// The constructor is private, so these two factories keep the rule that a preflight error has a
// code and a failed one has none.
TarvoError TarvoError::preflight(const QString& message, PreflightCode code)
{
    return TarvoError(Kind::preflight, message, code);
}

TarvoError TarvoError::failed(const QString& message)
{
    return TarvoError(Kind::failed, message, std::nullopt);
}

} // namespace tarvo
