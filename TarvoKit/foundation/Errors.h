#pragma once
// The errors every layer above the platform throws: a failed file operation (IOError), a file that
// had to be new but exists (FileExists), a refusal or failure that reaches the user (TarvoError),
// the test stop that acts as if the process had died (SimulatedCrash), and the stop that the user
// asked for (CancelledError), which is never a disk failure.

#include <QByteArray>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/PreflightCode.h"

namespace tarvo {

// A failed file operation: the operation's name ("open", "write", "fsync", "rename", "mkdir",
// "read", "close", …), the path it was given and the system error number. The message-only form
// carries the whole message in `op`, an empty path and code 0.
class IOError : public std::exception {
public:
    IOError(const QString& op, const QString& path, int code);
    // The message-only form: op = message, empty path, code 0.
    explicit IOError(const QString& message);
    static IOError message(const QString& message) { return IOError(message); }
    // Before a call that makes or writes on a destination (`op` on `path`), or the next look or
    // read of a step of several: inside a call of a disk's door whose job has given that disk up,
    // the step stops here (ECANCELED) instead of making what nobody will take back or asking the
    // disk anything more. Elsewhere nothing happens.
    static void stopIfGivenUp(const char* op, const QString& path);

    // The text shown to users: the message alone for a message-only error, otherwise
    // "<op> <path>: <system error text> (errno <code>)".
    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    // Set once at construction; what() is built from them then.
    QString op;
    QString path;
    int code = 0;

private:
    std::string what_;
};

// A file that had to be new exists already. Text: "file exists: <path>".
class FileExists : public std::exception {
public:
    explicit FileExists(const QString& path);

    QString description() const;
    const char* what() const noexcept override { return what_.c_str(); }

    QString path;

private:
    std::string what_;
};

// The failure of a job or a copy: a refusal before anything is copied (with its machine-readable
// reason), or any later failure. The English message is the description and what().
class TarvoError : public std::exception {
public:
    enum class Kind { preflight, failed };

    static TarvoError preflight(const QString& message, PreflightCode code);
    static TarvoError failed(const QString& message);

    Kind kind() const { return kind_; }
    const QString& description() const { return message_; }
    const QString& message() const { return message_; }
    // The reason of a refusal; none for a failure.
    std::optional<PreflightCode> code() const { return code_; }
    bool isPreflight() const { return kind_ == Kind::preflight; }

    const char* what() const noexcept override { return utf8_.constData(); }

private:
    TarvoError(Kind kind, const QString& message, std::optional<PreflightCode> code);

    Kind kind_;
    QString message_;
    std::optional<PreflightCode> code_;
    QByteArray utf8_;
};

// Thrown by the copy run when the crash test hook asks for it: part files, checkpoints and the
// manifest stay exactly as they are, as after a real crash.
class SimulatedCrash : public std::exception {
public:
    const char* what() const noexcept override { return "simulated crash"; }
};

// A destination's disk did not answer a call made through its door: not back within its bound, or
// not asked (a call of this process still waits on that disk, or the job gave it up). `path` is
// the folder the disk's handle holds (DiskHandle::path); the text names the disk as the user knows
// it.
class DiskUnanswered : public std::exception {
public:
    DiskUnanswered(const QString& path, const QString& text);

    const QString& description() const { return text; }
    const char* what() const noexcept override { return utf8_.constData(); }

    QString path;
    QString text;

private:
    QByteArray utf8_;
};

// The caller asked to stop (its is-cancelled query answered true). Callers tell it apart from
// every other failure by its type.
class CancelledError : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

} // namespace tarvo
