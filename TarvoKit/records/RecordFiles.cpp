#include "records/RecordFiles.h"

#include "foundation/CardFolder.h"
#include "foundation/IO.h"
#include "platform/FileCalls.h"
#include "platform/PathText.h"

#include <cerrno>
#include <functional>

namespace tarvo::RecordFiles {

namespace {

[[noreturn]] void linkRefused(const QString& path)
{
    throw linkRefusal(path);
}

} // namespace

IOError linkRefusal(const QString& path)
{
    return IOError::message(path + QStringLiteral(" is a symbolic link. Records of a backup are "
                                                  "never read or written through a link \u2014 "
                                                  "remove the link and try again."));
}

// The refusals of a record's read in words of their own: O_NOFOLLOW answers a link with ELOOP,
// and the system's text for it ("Too many levels of symbolic links") would not tell the user
// what happened. `linked`: whether a link stands at the name.
[[noreturn]] void rethrowInWords(const IOError& e, const QString& path, const std::function<bool()>& linked)
{
    if (e.op == QLatin1String("open") && e.code == ELOOP && linked()) linkRefused(path);
    if (e.op == QLatin1String("read") && e.code == EFBIG) {
        throw IOError::message(path + QStringLiteral(" is larger than %1 MiB, more than any "
                                                     "record of a card holds; it was not read.")
                                          .arg(maxBytes >> 20));
    }
    throw e;
}

QByteArray read(const CardFolder& folder, const QString& relative)
{
    try {
        return IO::readRegularFile(folder, relative, maxBytes);
    } catch (const IOError& e) {
        // readRegularFile through the folder answers ELOOP only for a link at the name.
        rethrowInWords(e, folder.pathOf(relative), [] { return true; });
    }
}

bool isMissing(const std::exception& error)
{
    const auto* io = dynamic_cast<const IOError*>(&error);
    return io && io->op == QLatin1String("open") && (io->code == ENOENT || io->code == ENOTDIR);
}

void refuseLinkIn(const CardFolder& folder, const QString& relative)
{
    const std::optional<IO::FileFacts> facts = IO::fileFacts(folder, relative);
    if (facts && facts->kind == IO::FileFacts::Kind::link) linkRefused(folder.pathOf(relative));
}

void ownFolder(const CardFolder& folder, const QString& name)
{
    // A link is told in words of its own; the walk through the folder held would refuse it too.
    refuseLinkIn(folder, name);
    IO::mkdirs(folder, name);
}

} // namespace tarvo::RecordFiles
