#pragma once
// The catalogue of built-in 3D LUTs (luts/luts.json and its .cube files), the user's own
// replacement files, and the check of a .cube file.

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace tarvo {

struct BuiltinLut {
    QString id;    // how settings, reports and camera rules refer to the LUT
    QString name;  // display name; " (own file)" appended when the user's file replaces it
    QString maker;
    QString file;  // .cube file name relative to the catalogue folder
    QString curve; // log curve the LUT expects
    QString gamut; // colour gamut the LUT expects
    QString path;  // full path of the .cube file in use; never written to JSON

    bool operator==(const BuiltinLut&) const = default;

    // The six keys id, name, maker, file, curve, gamut.
    QJsonObject toJson() const;
    // Each of the six: a text, else (absent, null, another type) the empty text.
    static BuiltinLut fromJson(const QJsonObject& object);
};

struct LutCatalog {
    std::optional<QString> folder;
    std::vector<BuiltinLut> luts;

    LutCatalog() = default;
    LutCatalog(std::optional<QString> folder, std::vector<BuiltinLut> luts)
        : folder(std::move(folder)), luts(std::move(luts)) {}

    bool operator==(const LutCatalog&) const = default;

    // The first LUT whose id equals the given one exactly (case-sensitive); nullopt for no id.
    std::optional<BuiltinLut> find(const std::optional<QString>& id) const;

    // The process-wide catalogue: load(defaultFolder()) with the user's replacement files from
    // userLutFolders(); built once on first use (thread-safe) and never refreshed.
    static const LutCatalog& shared();

    // The shipped catalogue folder: findFolder() for the running executable and the installed
    // resource folder "<prefix>/share/kestrix"; when neither holds a catalogue, the source
    // tree's resources/luts (a program run from its build folder).
    static std::optional<QString> defaultFolder();
    // Candidates in order: "<resource>/luts"; "<exe folder>/luts"; "<exe folder>/../luts"; the
    // first holding "luts.json" wins. For an executable inside a "/.build/" tree, also the eight
    // nearest ancestors of its folder + "/shared/luts".
    static std::optional<QString> findFolder(const std::optional<QString>& executable,
                                             const std::optional<QString>& resourcePath);

    // Reads "<folder>/luts.json": one array of objects. Entries without id or file (after
    // trimming spaces) or whose file is missing are dropped; nothing left, an unreadable or
    // malformed file, or no folder: the empty catalogue. Never fails.
    static LutCatalog load(const std::optional<QString>& folder);

    // A copy in which each LUT whose "<folder>/<id>.cube" exists and is a valid .cube file in
    // one of the folders (first folder first) uses that file and is named "<name> (own file)".
    LutCatalog withUserOverrides(const QStringList& folders) const;

    // "<support folder>/luts" for each support folder of the current and earlier product names.
    static QStringList userLutFolders();
    static QString userLutFolder();

    // A 3D LUT file whose LUT_3D_SIZE n is at least 2 and which holds exactly n³ data lines
    // (lines beginning with a digit, "-" or "."). The numbers themselves are not read.
    static bool isValidCube(const QString& path);
};

} // namespace tarvo
