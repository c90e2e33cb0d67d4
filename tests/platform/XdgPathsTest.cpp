/*
 * Checks how the data folder and the documents folder are worked out from an environment and a
 * home folder built by hand. Each test ends with the overload that takes no arguments, whose
 * answer depends on the machine, so it only has to be non-empty.
 */
#include "platform/XdgPaths.h"
#include "support/TestSupport.h"

using namespace tarvo;
using tarvotest::TempDir;

TEST(XdgPaths, DataHome)
{
    struct Case {
        const char* value; // null: unset
        const char* expected;
    };
    const Case cases[] = {
        {nullptr, "/home/ann/.local/share"},
        {"", "/home/ann/.local/share"},
        {"relative/data", "/home/ann/.local/share"},
        {"/srv/data/", "/srv/data"},
        {"/srv/data", "/srv/data"},
    };
    for (const Case& c : cases) {
        QProcessEnvironment env;
        // Null leaves the variable out, while "" sets it to nothing; both must give the default
        // below home.
        if (c.value) env.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromUtf8(c.value));
        EXPECT_EQ(XdgPaths::dataHome(env, QStringLiteral("/home/ann")), QString::fromUtf8(c.expected))
            << (c.value ? c.value : "(unset)");
    }
    EXPECT_FALSE(XdgPaths::dataHome().isEmpty());
}

TEST(XdgPaths, DocumentsFolder)
{
    TempDir tmp;
    const QString home = tmp.file("home");
    struct Case {
        const char* dirs; // null: no file
        QString expected;
    };
    // Escapes inside the quotes are undone, and of two assignments the last wins: A, then B, gives
    // B.
    const Case cases[] = {
        {nullptr, home + "/Documents"},
        {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", home + "/Documents"},
        {"# written by xdg-user-dirs-update\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", home + "/Dokumente"},
        {"XDG_DOCUMENTS_DIR=\"/data/docs/\"\n", "/data/docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My\\\"Docs\\\\x\"\n", home + "/My\"Docs\\x"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", home + "/Documents"},     // switched off
        {"XDG_DOCUMENTS_DIR=relative\n", home + "/Documents"},       // not the file's form
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"\n", home + "/B"},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/A\"\n", home + "/Documents"},
    };
    for (const Case& c : cases) {
        // Removed first so that a row without a file can't read one left by an earlier row.
        QFile::remove(home + "/.config/user-dirs.dirs");
        if (c.dirs) tarvotest::writeFile(home + "/.config/user-dirs.dirs", c.dirs);
        EXPECT_EQ(XdgPaths::documentsDir(QProcessEnvironment(), home), c.expected) << (c.dirs ? c.dirs : "(none)");
    }

    // XDG_CONFIG_HOME says where the file is.
    tarvotest::writeFile(tmp.file("config/user-dirs.dirs"), "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n");
    QProcessEnvironment env;
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp.file("config"));
    // The file under home still holds the last row's commented-out line, which would give
    // Documents, so Elsewhere can only come from the config folder. The slash after home must not
    // be doubled.
    EXPECT_EQ(XdgPaths::documentsDir(env, home + "/"), home + "/Elsewhere");
    EXPECT_FALSE(XdgPaths::documentsDir().isEmpty());
}
