// Opening a copy for its read-back: only the regular file written in the folder written into, on
// that folder's disk, is ever opened; whatever stands in its place is refused and named.

#include "platform/ExfatFuseVolume.h"
#include "platform/FileCalls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarvo;
using FileCalls::CopyRefusal;

namespace {

struct Disk {
    tarvotest::TempDir tmp;
    QString card = tmp.file("d1/2024-05-01/A001");
    QString other = tmp.file("d2/2024-05-01/A001");
    QString source = tmp.file("card");
    const QByteArray bytes = tarvotest::randomBytes(10000, 5);

    Disk()
    {
        for (const QString& root : {card, other, source}) tarvotest::writeFile(root + "/CLIP/C0001.MP4", bytes);
    }
    QString copy() const { return card + "/CLIP/C0001.MP4"; }
};

// The identity the copy records as it writes a file.
std::optional<FileCalls::FileId> writtenId(const QString& path)
{
    const UniqueFd fd(FileCalls::openFile(path, O_RDONLY));
    return fd ? FileCalls::lastingId(fd.get()) : std::nullopt;
}

void replaceWithHardLink(const QString& path, const QString& target)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
}

void replaceWithLink(const QString& path, const QString& target)
{
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::link(target, path));
}

// The card folder moved aside and another one, with the same bytes, put in its place.
void replaceFolder(const QString& folder, bool asLink)
{
    const QString aside = folder + "-aside";
    ASSERT_EQ(::rename(QFile::encodeName(folder).constData(), QFile::encodeName(aside).constData()), 0);
    if (asLink) {
        ASSERT_TRUE(QFile::link(aside, folder));
    } else {
        tarvotest::writeFile(folder + "/CLIP/C0001.MP4", tarvotest::readFile(aside + "/CLIP/C0001.MP4"));
    }
}

} // namespace

TEST(OpenCopy, OnlyTheCopyWrittenIsOpened)
{
    struct Case {
        const char* name;
        std::function<void(const Disk&)> tamper;
        CopyRefusal refusal;
    };
    const std::vector<Case> cases{
        {"untouched", [](const Disk&) {}, CopyRefusal::none},
        {"link to the card's file", [](const Disk& d) { replaceWithLink(d.copy(), d.source + "/CLIP/C0001.MP4"); },
         CopyRefusal::link},
        {"link to the other copy", [](const Disk& d) { replaceWithLink(d.copy(), d.other + "/CLIP/C0001.MP4"); },
         CopyRefusal::link},
        {"hard link to the other copy",
         [](const Disk& d) { replaceWithHardLink(d.copy(), d.other + "/CLIP/C0001.MP4"); }, CopyRefusal::replaced},
        {"relative link", [](const Disk& d) { replaceWithLink(d.copy(), "../../../../card/CLIP/C0001.MP4"); },
         CopyRefusal::link},
        {"folder in its place",
         [](const Disk& d) {
             ASSERT_TRUE(QFile::remove(d.copy()));
             ASSERT_TRUE(QDir().mkpath(d.copy()));
         },
         CopyRefusal::notRegular},
        {"FIFO in its place",
         [](const Disk& d) {
             ASSERT_TRUE(QFile::remove(d.copy()));
             ASSERT_EQ(::mkfifo(QFile::encodeName(d.copy()).constData(), 0644), 0);
         },
         CopyRefusal::notRegular},
        {"subfolder replaced by a link",
         [](const Disk& d) {
             ASSERT_TRUE(QDir(d.card + "/CLIP").removeRecursively());
             ASSERT_TRUE(QFile::link(d.other + "/CLIP", d.card + "/CLIP"));
         },
         CopyRefusal::link},
        {"card folder replaced by a link", [](const Disk& d) { replaceFolder(d.card, true); }, CopyRefusal::link},
        {"card folder replaced by another folder", [](const Disk& d) { replaceFolder(d.card, false); },
         CopyRefusal::otherFolder},
    };
    std::string notRun;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk d;
        const std::optional<FileCalls::FileId> written = FileCalls::idOf(d.card);
        ASSERT_TRUE(written);
        const std::optional<FileCalls::FileId> copy = writtenId(d.copy());
        if (!copy && c.refusal == CopyRefusal::replaced) {
            notRun = c.name;
            continue;
        }
        c.tamper(d);
        for (const bool direct : {true, false}) {
            const FileCalls::CopyFd opened = FileCalls::openCopy(d.card, "CLIP/C0001.MP4", written, direct, copy);
            const UniqueFd fd(opened.file.fd);
            EXPECT_EQ(opened.refusal, c.refusal);
            if (c.refusal == CopyRefusal::none) {
                ASSERT_TRUE(fd.valid());
                EXPECT_EQ(opened.size, d.bytes.size());
                // Plain reads into a plain buffer: direct I/O wants aligned ones.
                ASSERT_EQ(FileCalls::setDirect(fd.get(), false), 0);
                QByteArray back(d.bytes.size(), '\0');
                EXPECT_EQ(FileCalls::readAll(fd.get(), back.data(), size_t(back.size()), 0), d.bytes.size());
                EXPECT_EQ(back, d.bytes);
            } else {
                EXPECT_FALSE(fd.valid());
            }
        }
    }
    if (!notRun.empty())
        GTEST_SKIP() << "the temporary folder's file system keeps no lasting inode numbers: \"" << notRun
                     << "\" did not run";
}

TEST(OpenCopy, MissingCopyIsAnErrorNotARefusal)
{
    Disk d;
    ASSERT_TRUE(QFile::remove(d.copy()));
    const FileCalls::CopyFd opened = FileCalls::openCopy(d.card, "CLIP/C0001.MP4", FileCalls::idOf(d.card), true);
    EXPECT_EQ(opened.file.fd, -1);
    EXPECT_EQ(opened.refusal, CopyRefusal::none);
    EXPECT_EQ(opened.error, ENOENT);
}

TEST(OpenCopy, FileOfAnotherDiskMountedInThePathIsRefused)
{
    Disk d;
    // A file system mounted over the copy's folder puts other files under the same names.
    const QString clip = d.card + "/CLIP";
    if (::mount("tmpfs", QFile::encodeName(clip).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    tarvotest::writeFile(clip + "/C0001.MP4", d.bytes);
    const FileCalls::CopyFd opened = FileCalls::openCopy(d.card, "CLIP/C0001.MP4", FileCalls::idOf(d.card), true);
    const UniqueFd fd(opened.file.fd);
    ::umount2(QFile::encodeName(clip).constData(), MNT_DETACH);
    EXPECT_EQ(opened.refusal, CopyRefusal::otherDisk);
    EXPECT_FALSE(fd.valid());
}

// A copy's identity is only kept where the file system keeps a file's inode number for the file's
// whole life: an exFAT driver numbers a file afresh when it comes back into memory, and a sound
// copy must not fail its read-back for that (exFAT holds no hard links anyway).
TEST(OpenCopy, NoIdentityIsKeptWhereInodeNumbersDoNotLast)
{
    Disk d;
    {
        const UniqueFd fd(FileCalls::openFile(d.copy(), O_RDONLY));
        ASSERT_TRUE(fd.valid());
        EXPECT_EQ(FileCalls::lastingId(fd.get()), FileCalls::idOf(d.copy()));
    }
    tarvotest::ExfatFuseVolume exfat;
    if (!exfat.ready()) GTEST_SKIP() << exfat.why().toStdString();
    tarvotest::writeFile(exfat.file("C0001.MP4"), d.bytes);
    const UniqueFd fd(FileCalls::openFile(exfat.file("C0001.MP4"), O_RDONLY));
    ASSERT_TRUE(fd.valid());
    EXPECT_FALSE(FileCalls::lastingId(fd.get()));
}

// A reader of many copies below one folder tells the open the folder's device once, and reads
// on a descriptor left non-blocking: the open still refuses what it refused, and says truly
// whether reads bypass the page cache.
TEST(OpenCopy, WhatTheCallerKnowsSparesCallsAndNoCheck)
{
    struct Case {
        const char* name;
        bool fifo;
        bool wrongDevice;
        bool leaveNonBlocking;
        CopyRefusal refusal;
    };
    const Case cases[] = {
        {"known device, left non-blocking", false, false, true, CopyRefusal::none},
        {"known device, made blocking", false, false, false, CopyRefusal::none},
        {"a device other than the file's", false, true, true, CopyRefusal::otherDisk},
        {"a FIFO in its place, left non-blocking", true, false, true, CopyRefusal::notRegular},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Disk d;
        if (c.fifo) {
            ASSERT_TRUE(QFile::remove(d.copy()));
            ASSERT_EQ(::mkfifo(QFile::encodeName(d.copy()).constData(), 0644), 0);
        }
        const UniqueFd folder(FileCalls::openFile(d.card, O_RDONLY | O_DIRECTORY));
        ASSERT_TRUE(folder.valid());
        struct stat st {};
        ASSERT_EQ(::fstat(folder.get(), &st), 0);
        FileCalls::CopyOpenKnown known;
        known.folderDevice = c.wrongDevice ? st.st_dev + 1 : st.st_dev;
        known.readsClearNonBlocking = c.leaveNonBlocking;
        for (const bool direct : {true, false}) {
            const FileCalls::CopyFd opened = FileCalls::openCopyAt(folder.get(), "CLIP/C0001.MP4", direct, std::nullopt, known);
            const UniqueFd fd(opened.file.fd);
            EXPECT_EQ(opened.refusal, c.refusal);
            if (c.refusal != CopyRefusal::none) {
                EXPECT_FALSE(fd.valid());
                continue;
            }
            ASSERT_TRUE(fd.valid());
            const int flags = ::fcntl(fd.get(), F_GETFL);
            ASSERT_GE(flags, 0);
            EXPECT_EQ(opened.file.direct, (flags & O_DIRECT) != 0);
            EXPECT_EQ((flags & O_NONBLOCK) != 0, c.leaveNonBlocking);
            ASSERT_EQ(FileCalls::setBlocking(fd.get()), 0);
            EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
            ASSERT_EQ(FileCalls::setDirect(fd.get(), false), 0);
            QByteArray back(d.bytes.size(), '\0');
            EXPECT_EQ(FileCalls::readAll(fd.get(), back.data(), size_t(back.size()), 0), d.bytes.size());
            EXPECT_EQ(back, d.bytes);
        }
    }
}
