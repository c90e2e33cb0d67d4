#include "foundation/Errors.h"

#include "foundation/Messages.h"
#include "platform/DiskDoor.h"
#include "platform/DoorThreads.h"
#include "platform/SysError.h"

#include <cerrno>
#include <stdexcept>

namespace tarvo {

IOError::IOError(const QString& op_, const QString& path_, int code_)
    : op(op_), path(path_), code(code_), what_(description().toStdString())
{
}

IOError::IOError(const QString& message) : op(message), what_(message.toStdString()) {}

void IOError::stopIfGivenUp(const char* op, const QString& path)
{
    if (!DiskDoor::stillAsked()) throw IOError(QString::fromLatin1(op), path, ECANCELED);
}

DiskUnanswered::DiskUnanswered(const QString& path_, const QString& text_)
    : path(path_), text(text_), utf8_(text_.toUtf8())
{
}

DiskAsk doorAsk(double within, const DiskTicket& ticket, std::function<QString(const QString&)> nameOf)
{
    return [within, ticket, nameOf](const QString& path, const std::function<void()>& call) {
        // The door's thread names the disk it serves (DoorThreads), at no cost once named.
        const DiskDoor::Outcome o = DiskDoor::of(path)->ask(
            [call] {
                DoorThreads::enlist(DiskDoor::askingKey());
                call();
            },
            within, ticket);
        const QString named = nameOf ? nameOf(path) : path;
        if (o.answer == DiskDoor::Answer::silent) throw DiskUnanswered(path, Msg::diskNotAnswering(named, within));
        if (!o.answered()) throw DiskUnanswered(path, Msg::diskStillWaitedOn(named));
        if (o.error) std::rethrow_exception(o.error);
    };
}

DiskAsk askedHere()
{
    return [](const QString&, const std::function<void()>& call) { call(); };
}

void askDisk(const DiskAsk& ask, const QString& path, const std::function<void()>& call)
{
    if (!ask)
        throw std::logic_error("a destination was asked with no way given to reach its disk: " + path.toStdString());
    ask(path, call);
}

QString IOError::description() const
{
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

TarvoError TarvoError::preflight(const QString& message, PreflightCode code)
{
    return TarvoError(Kind::preflight, message, code);
}

TarvoError TarvoError::failed(const QString& message)
{
    return TarvoError(Kind::failed, message, std::nullopt);
}

} // namespace tarvo
