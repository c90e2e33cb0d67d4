#pragma once
// The paths of the external command-line tools (ffmpeg, ffprobe and the camera RAW decoders),
// and where a missing one is looked for on the machine.

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>

namespace tarvo {

struct ExternalTools {
    std::optional<QString> ffmpeg;
    std::optional<QString> ffprobe;
    std::optional<QString> redline;
    std::optional<QString> artCmd;
    std::optional<QString> brawDecoder;

    // An absent path equals only an absent path: unset and "" differ.
    bool operator==(const ExternalTools&) const = default;

    // The five stored keys, in field order.
    static const QStringList& fieldNames();

    // Set paths only; an unset path is left out, never written as null.
    QJsonObject toJson() const;
    // Every key optional (absent or null gives unset); a value that is neither a text nor null
    // throws Json::DecodeError, as does a value that is not an object. Other keys are ignored.
    static ExternalTools fromJson(const QJsonValue& value);

    // A copy in which every path is usable and resolved, or unset: a path that is set, not empty
    // and usable stays as its resolved path (usablePath); any other is replaced by find() of the
    // tool's name (maybe unset).
    ExternalTools resolved() const;
    // The same over given search folders and install paths (for tests and other roots).
    ExternalTools resolved(const QStringList& searchDirs,
                           const std::map<QString, QStringList>& knownPaths) const;

    // These choices with every chosen absolute path whose disk does not answer within
    // ChildStat::answerLimit left out, as if it had not been chosen: resolving them then never
    // waits on a disk that hangs (a thread stuck on such a disk can be neither cancelled nor
    // ended). The paths left out are added to `silent`. Each disk is asked from a child process.
    ExternalTools answeringChoices(QStringList* silent = nullptr) const;

    // The resolved path of the first usable "<folder>/<name>" over searchDirs(), then the tool's
    // known install paths; nullopt when none is usable.
    static std::optional<QString> find(const QString& name);
    static std::optional<QString> find(const QString& name, const QStringList& searchDirs,
                                       const std::map<QString, QStringList>& knownPaths);

    // Where tools are looked for, in order, rebuilt on every call so that a tool installed while
    // the program runs is found: the running executable's folder; "Tools/bin" in each of its
    // five nearest ancestors; "bin" in each support folder; "/usr/local/bin"; "/usr/bin". Each
    // folder once, at its first place.
    static QStringList searchDirs();
    // The support folders of the current and the two earlier product names, in this order:
    // <data home>/Kestrix, <data home>/Brellum, <data home>/Tarvo (settings-folder variables play
    // no part here).
    static QStringList supportDirs();
    // Install locations of the makers' decoders, tried after every search folder:
    // "REDline" and "art-cmd" → their usual folders under /opt, then /usr/local/bin.
    static const std::map<QString, QStringList>& knownPaths();

    // Something exists at the path, it is not a folder, and this user may execute it.
    static bool isExecutable(const QString& path);
    // Nobody but its owner can change it (no group or other write permission), and its owner is
    // this user or root.
    static bool isTrusted(const QString& path);
    // What lookup and resolution accept: an absolute, executable path whose file and every
    // folder above it, after all links are resolved, are trusted, so that a planted program is
    // never run. A folder that anyone may write to passes only when it is root's and sticky (the
    // temporary folder), where nobody can rename or replace what another user owns.
    static bool isUsable(const QString& path);
    // The resolved path (no links left) of a usable path, nullopt for any other. This is the
    // path to run: a link on the way, even one in a trusted folder, cannot be repointed between
    // the check and the run.
    static std::optional<QString> usablePath(const QString& path);
};

} // namespace tarvo
