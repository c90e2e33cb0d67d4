/*
 * Exercises text formatting, error values, folder creation, file-system detection, aligned buffers
 * and whole-file writes, mostly against real files in temporary folders. The size and rate checks
 * are plain functions, so that one test can run them under the process's own locale and another
 * under a German one. Failing calls mostly go through a helper that hands back the caught error,
 * whose operation, path and code are then compared. Write tests also list the folder afterwards,
 * because a forgotten temporary file counts as a failure just like wrong contents. Tests that need
 * a tool, a privilege or a kernel feature skip themselves when it is absent.
 */
#include "foundation/IO.h"
#include "platform/ExfatFuseVolume.h"
#include "platform/FileCalls.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace tarvo;
using tarvotest::TempDir;

namespace {

// Switches the C library to German for the scope (where "1,50" would appear if formatting
// followed the locale), restoring the previous locale after.
class GermanLocale {
public:
    GermanLocale()
    {
        // Called with a null name, setlocale only reports the current locale.
        const char* old = std::setlocale(LC_ALL, nullptr);
        // The returned text belongs to the C library and a later setlocale may overwrite it, so it
        // is copied before the next call.
        saved_ = old ? old : "C";
        // A locale that is not installed gives null and leaves the old one in force; active() then
        // tells the test that its check would prove nothing.
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
        // Qt's own default locale too, as a German desktop session would set it.
        savedQt_ = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    }
    // Both settings hold for the whole process, so both are put back even when the German C locale
    // was never found.
    ~GermanLocale()
    {
        std::setlocale(LC_ALL, saved_.c_str());
        QLocale::setDefault(savedQt_);
    }
    bool active() const { return active_; }

private:
    std::string saved_;
    QLocale savedQt_;
    bool active_ = false;
};

// Every name in a folder, hidden ones included.
QStringList entries(const QString& folder)
{
    // Hidden is needed because the temporary files of the writers start with a dot. System is
    // needed because QDir otherwise leaves out links that point nowhere. QDir sorts by name by
    // default, so expected lists are written in that order.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs f and returns a copy of the IOError it throws. An exception of an unrelated type is not
// caught here and fails the test in the framework.
template <typename F>
IOError catchIOError(F&& f)
{
    try {
        f();
    } catch (const IOError& e) {
        return e;
    }
    // ADD_FAILURE records the failure without returning, which a function with a result needs; the
    // placeholder error below then lets the caller's comparisons run on.
    ADD_FAILURE() << "no IOError thrown";
    return IOError(QStringLiteral("none"));
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Texts

struct SizeCase {
    // Below 1000, negative values included, the count stays in plain bytes: -5000 is not scaled to
    // KB.
    int64_t bytes;
    // Two decimals from 1000 up. The unit is settled before rounding, so 999999 is 999.999 KB and
    // prints as 1000.00 KB.
    const char* full;  // formatBytes
    // One decimal below ten and none from there on, with a zero decimal dropped: 1234 gives 1.2
    // KB, 1000 gives 1 KB, 12345 gives 12 KB.
    const char* shortText; // formatBytesShort
    // Three significant digits, so the decimals shrink as the number grows: 1.23, 12.3, 123. Here
    // rounding up to 1000 moves to the next unit: 999999 becomes 1.00 MB.
    const char* three; // formatBytes3
};

// Units go in steps of 1000, not 1024. TB is the last one, so larger values just grow:
// 2000000000000000 bytes are 2000 TB in all three forms.
static const SizeCase sizeCases[] = {
    {0, "0 B", "0 B", "0 B"},
    {-5, "-5 B", "-5 B", "-5 B"},
    {-5000, "-5000 B", "-5000 B", "-5000 B"},
    {999, "999 B", "999 B", "999 B"},
    {1000, "1.00 KB", "1 KB", "1.00 KB"},
    {1234, "1.23 KB", "1.2 KB", "1.23 KB"},
    {1250, "1.25 KB", "1.2 KB", "1.25 KB"},   // half to even in the short form
    {1350, "1.35 KB", "1.4 KB", "1.35 KB"},
    {1500, "1.50 KB", "1.5 KB", "1.50 KB"},
    {9999, "10.00 KB", "10 KB", "10.0 KB"},
    {12345, "12.35 KB", "12 KB", "12.3 KB"},
    {15000, "15.00 KB", "15 KB", "15.0 KB"},
    {99960, "99.96 KB", "100 KB", "100 KB"},
    {123456, "123.46 KB", "123 KB", "123 KB"},
    {999999, "1000.00 KB", "1000 KB", "1.00 MB"},
    {1500000, "1.50 MB", "1.5 MB", "1.50 MB"},
    {1000000000, "1.00 GB", "1 GB", "1.00 GB"},
    {int64_t(2500000000000), "2.50 TB", "2.5 TB", "2.50 TB"},
    {int64_t(999999000000000), "1000.00 TB", "1000 TB", "1000 TB"},
    {int64_t(2000000000000000), "2000.00 TB", "2000 TB", "2000 TB"},
};

static void checkSizes()
{
    for (const SizeCase& c : sizeCases) {
        // Three expectations share each row, so the byte count is attached to whatever fails.
        SCOPED_TRACE(c.bytes);
        EXPECT_EQ(formatBytes(c.bytes), QString::fromUtf8(c.full));
        EXPECT_EQ(formatBytesShort(c.bytes), QString::fromUtf8(c.shortText));
        EXPECT_EQ(formatBytes3(c.bytes), QString::fromUtf8(c.three));
    }
}

// Shared by the plain and the German run, like checkSizes.
static void checkRates()
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(formatRate(150000000, 1.0), QStringLiteral("150 MB/s"));
    // Bytes over seconds, in units of a million: 1500000000 / 2.0 is 750000000 bytes a second.
    EXPECT_EQ(formatRate(1500000000, 2.0), QStringLiteral("750 MB/s"));
    EXPECT_EQ(formatRate(1600000, 1.0), QStringLiteral("2 MB/s"));
    // Bytes moved, but slower than half a megabyte a second (reads that stalled): not "0 MB/s".
    EXPECT_EQ(formatRate(400000, 1.0), QStringLiteral("under 1 MB/s"));
    // 0.6 MB/s rounds up to 1, while 0.4 above would have rounded to 0 and gets the wording
    // instead.
    EXPECT_EQ(formatRate(600000, 1.0), QStringLiteral("1 MB/s"));
    // 123456789012 / 0.5 is 246913578024 bytes a second, that is 246913.578 MB, rounded up.
    EXPECT_EQ(formatRate(123456789012, 0.5), QStringLiteral("246914 MB/s")); // no grouping
    // Nothing to measure: no bytes moved (a finish that found everything copied), or no time.
    const QString none = QStringLiteral("\u2014");
    EXPECT_EQ(noRateText(), none);
    EXPECT_EQ(formatRate(0, 10.0), none);
    EXPECT_EQ(formatRate(0, 0.2), none);
    EXPECT_EQ(formatRate(100, 0.0), none);
    EXPECT_EQ(formatRate(100, -1.0), none);
    // NaN fails every ordered comparison, so a bare "seconds <= 0" test would let it through.
    EXPECT_EQ(formatRate(100, nan), none);

    // A rate measured over the last seconds, as a live row shows it.
    const struct {
        // Already divided, unlike the arguments of formatRate. A division by zero time can
        // therefore arrive here as infinity, which must give the dash like NaN and negative rates
        // do.
        double bytesPerSecond;
        const char* text;
    } live[] = {
        {150e6, "150 MB/s"},
        {1.6e6, "2 MB/s"},
        {0.6e6, "1 MB/s"},
        {0.4e6, "under 1 MB/s"},   // moving, slower than half a megabyte a second
        {1.0, "under 1 MB/s"},
        {0.0, "\u2014"},          // nothing measured yet, or a card or disk that is silent
        {-5.0, "\u2014"},
        {nan, "\u2014"},
        {std::numeric_limits<double>::infinity(), "\u2014"},
    };
    for (const auto& c : live)
        EXPECT_EQ(formatLiveRate(c.bytesPerSecond), QString::fromUtf8(c.text)) << c.bytesPerSecond;
}

TEST(IOTexts, SizesFollowTheRules)
{
    checkSizes();
}

TEST(IOTexts, RatesAndHex)
{
    checkRates();
    // Sixteen lower-case digits whatever the value: 255 is "ff" behind fourteen zeros.
    EXPECT_EQ(hex64(255), QStringLiteral("00000000000000ff"));
    EXPECT_EQ(hex64(0), QStringLiteral("0000000000000000"));
    EXPECT_EQ(hex64(0xDEADBEEFCAFEF00Dull), QStringLiteral("deadbeefcafef00d"));
}

TEST(IOTexts, SameUnderAGermanLocale)
{
    // Has to live until the end of the test, since its destructor switches the locale back.
    GermanLocale german;
    if (!german.active()) GTEST_SKIP() << "de_DE.UTF-8 locale is not installed";
    checkSizes();
    checkRates();
    // LC_ALL covers the C library's messages too, so a system error text taken from the locale
    // could come out in German here. The description has to stay English.
    EXPECT_EQ(IOError(QStringLiteral("open"), QStringLiteral("/x"), ENOENT).description(),
              QStringLiteral("open /x: No such file or directory (errno 2)"));
}

// ---------------------------------------------------------------------------------------------
// Errors

TEST(IOErrors, Descriptions)
{
    const IOError full(QStringLiteral("open"), QStringLiteral("/Volumes/A/.x.tmp"), ENOENT);
    EXPECT_EQ(full.description(), QStringLiteral("open /Volumes/A/.x.tmp: No such file or directory (errno 2)"));
    // what() carries the same text as description(), as bytes.
    EXPECT_STREQ(full.what(), "open /Volumes/A/.x.tmp: No such file or directory (errno 2)");

    // A message error keeps its whole text in op, with an empty path and code 0, and its
    // description adds nothing to it.
    const IOError message = IOError::message(QStringLiteral("the card went away — try again"));
    EXPECT_EQ(message.op, QStringLiteral("the card went away — try again"));
    EXPECT_TRUE(message.path.isEmpty());
    EXPECT_EQ(message.code, 0);
    EXPECT_EQ(message.description(), message.op);
    // The dash in the text is not ASCII, so this also fixes the encoding of what() as UTF-8.
    EXPECT_EQ(QString::fromUtf8(message.what()), message.op);

    // An empty path alone does not select the message form: the pattern stays, with a space left
    // before the colon.
    const IOError noPath(QStringLiteral("fsync"), QString(), EIO);
    EXPECT_EQ(noPath.description(), QStringLiteral("fsync : Input/output error (errno 5)"));

    // Nor does code 0 alone. With a path present the errno part is still written, and "Success" is
    // the C library's text for 0.
    const IOError noCode(QStringLiteral("read"), QStringLiteral("/a"), 0);
    EXPECT_EQ(noCode.description(), QStringLiteral("read /a: Success (errno 0)"));

    // FileExists has a wording of its own, without operation or errno.
    const FileExists exists(QStringLiteral("/a/b.json"));
    EXPECT_EQ(exists.description(), QStringLiteral("file exists: /a/b.json"));
    EXPECT_STREQ(exists.what(), "file exists: /a/b.json");
}

// ---------------------------------------------------------------------------------------------
// Folders

TEST(IOMkdirs, CreatesMissingParentsAndAcceptsExisting)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("a"));
    // Two levels, b and c, are missing here, so a single mkdir of the full path would fail with
    // ENOENT.
    IO::mkdirs(tmp.file("a/b/c"));
    EXPECT_TRUE(QFileInfo(tmp.file("a/b/c")).isDir());
    IO::mkdirs(tmp.file("a/b/c")); // existing
    IO::mkdirs(tmp.file("a/b/c/")); // trailing slash
    IO::mkdirs(tmp.path());
    // The root has no parent to create and must simply be accepted.
    IO::mkdirs(QStringLiteral("/"));

    // A symbolic link to a folder counts as the folder.
    ASSERT_EQ(::symlink(tmp.file("a").toUtf8().constData(), tmp.file("link").toUtf8().constData()), 0);
    IO::mkdirs(tmp.file("link/b"));
    // The new folder is made through the link, so it has to turn up inside the folder the link
    // points to.
    IO::mkdirs(tmp.file("link/new"));
    EXPECT_TRUE(QFileInfo(tmp.file("a/new")).isDir());

    struct stat st;
    ASSERT_EQ(::stat(tmp.file("a/b").toUtf8().constData(), &st), 0);
    // The write bits of group and others are masked out on both sides because they depend on the
    // umask: 0775 and 0755 both compare as 0755.
    EXPECT_EQ(st.st_mode & 0777 & ~0022u, 0755u & ~0022u);
}

TEST(IOMkdirs, NonFolderInTheWayIsExists)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("file"), "x");
    // A dangling link is no folder either, although the first look cannot follow it.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(tmp.file("dangling")).constData()), 0);
    {
        // mkdir itself does not follow the link and reports EEXIST, and that code has to reach the
        // caller.
        const IOError e = catchIOError([&] { IO::mkdirs(tmp.file("dangling")); });
        EXPECT_EQ(e.op, QStringLiteral("mkdir"));
        EXPECT_EQ(e.path, tmp.file("dangling"));
        EXPECT_EQ(e.code, EEXIST);
    }
    for (const QString& path : {tmp.file("file"), tmp.file("file/sub")}) {
        const IOError e = catchIOError([&] { IO::mkdirs(path); });
        EXPECT_EQ(e.op, QStringLiteral("mkdir"));
        // A folder below a file is refused at the file, where the fault lies.
        if (path == tmp.file("file")) {
            EXPECT_EQ(e.path, path);
            EXPECT_EQ(e.code, EEXIST);
        } else {
            // A direct mkdir of file/sub would give ENOTDIR. EEXIST with the path of the file
            // shows that the parent was dealt with first.
            EXPECT_EQ(e.path, tmp.file("file"));
            EXPECT_EQ(e.code, EEXIST);
        }
    }
}

// Eight threads share three targets below x/y/z: threads 0, 3 and 6 all want x/y/z/0. A thread
// that loses the race for a folder finds it already there and must treat that as success.
TEST(IOMkdirs, ConcurrentOverlappingFoldersAllSucceed)
{
    TempDir tmp;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            // An exception leaving a thread's function would end the whole process, so it is
            // counted instead.
            try {
                IO::mkdirs(tmp.file(QStringLiteral("x/y/z/%1").arg(i % 3)));
            } catch (...) {
                ++failures;
            }
        });
    }
    // The threads use the locals of this test by reference, so they must end before those go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(QFileInfo(tmp.file(QStringLiteral("x/y/z/%1").arg(i))).isDir());
}

// ---------------------------------------------------------------------------------------------
// File-system type

TEST(IOFilesystemType, MissingPathIsUnknown)
{
    TempDir tmp;
    EXPECT_EQ(IO::filesystemType(tmp.file("nothing/here")), QStringLiteral("?"));
    // The second argument names the mount table to read. One that does not exist gives the unknown
    // type, not an exception.
    EXPECT_EQ(IO::filesystemType(tmp.path(), tmp.file("no-mountinfo")), QStringLiteral("?"));
}

TEST(IOFilesystemType, AgreesWithFindmnt)
{
    SKIP_WITHOUT_TOOL("findmnt");
    TempDir tmp;
    const tarvotest::RunResult r =
        tarvotest::run(QStringLiteral("findmnt"), {"-n", "-o", "FSTYPE", "--target", tmp.path()});
    ASSERT_EQ(r.exitCode, 0);
    // With --target, findmnt looks up the mount that holds the path, and its output ends in a
    // newline that trimmed() removes.
    EXPECT_EQ(IO::filesystemType(tmp.path()), QString::fromUtf8(r.out).trimmed());
}

TEST(IOFilesystemType, TmpfsMount)
{
    TempDir tmp;
    const QByteArray dir = QFile::encodeName(tmp.file("mnt"));
    QDir().mkpath(tmp.file("mnt"));
    // Mounting normally needs privileges, so a refusal skips the test.
    if (::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    const QString type = IO::filesystemType(tmp.file("mnt"));
    // Written after the mount: a file put there before would be hidden beneath it.
    tarvotest::writeFile(tmp.file("mnt/f"), "x");
    // Both answers must be taken before the umount, because afterwards the same path belongs to
    // the file system underneath.
    const QString fileType = IO::filesystemType(tmp.file("mnt/f"));
    ::umount(dir.constData());
    EXPECT_EQ(type, QStringLiteral("tmpfs"));
    EXPECT_EQ(fileType, QStringLiteral("tmpfs"));
}

TEST(IOFilesystemType, ReadsAGivenMountinfo)
{
    TempDir tmp;
    QDir().mkpath(tmp.file("card dir"));
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(tmp.file("card dir")).constData(), &st), 0);
    // A mount table names a device as major:minor. The real numbers of the folder are used so that
    // chosen lines match it and others do not.
    const QByteArray dev = QByteArray::number(major(st.st_dev)) + ':' + QByteArray::number(minor(st.st_dev));
    // A space in a mount point is written as octal \040 in this format, which is why the folder
    // name has one.
    const QByteArray escaped = QFile::encodeName(tmp.file("card dir")).replace(" ", "\\040");

    struct Case {
        const char* name;
        QByteArray mountinfo;
        const char* expected;
    };
    // In each line the third field is the device, the fifth the mount point, and the type follows
    // the lone "-". Optional fields such as "shared:4 master:1" stand before that dash in varying
    // number, so the type cannot be found by counting from the left. In the third case /tmp beats
    // / only when the temporary folder really lies below it.
    const Case cases[] = {
        {"device match wins over a closer mount point of another device",
         "1 0 " + dev + " / / rw - exfat /dev/sdz1 rw\n"
             "2 1 " + "250:9 / " + escaped + " rw shared:1 - ext4 /dev/x rw\n",
         "exfat"},
        {"closest mount point among device matches, with optional fields and escapes",
         "1 0 " + dev + " / / rw - ext4 /dev/vda rw\n"
             "2 1 " + dev + " /sub " + escaped + " rw shared:4 master:1 - vfat /dev/sdb1 rw\n",
         "vfat"},
        {"no device match: the closest mount point",
         "1 0 250:1 / / rw - ext4 /dev/vda rw\n2 1 250:2 / /tmp rw - tmpfs tmpfs rw\n"
         "3 1 250:3 / /tmpx rw - xfs /dev/y rw\n",
         QFile::encodeName(tmp.path()).startsWith("/tmp/") ? "tmpfs" : "ext4"},
        {"FUSE block file system with its type as subtype",
         "1 0 " + dev + " / / rw - fuseblk.exfat /dev/loop0 rw\n", "exfat"},
        {"garbage lines are skipped", "garbage\n\n1 0 " + dev + " / / rw - btrfs /dev/b rw\nx y z\n", "btrfs"},
        {"nothing usable", "nonsense\n", "?"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tarvotest::writeFile(tmp.file("mountinfo"), c.mountinfo);
        EXPECT_EQ(IO::filesystemType(tmp.file("card dir"), tmp.file("mountinfo")), QString::fromUtf8(c.expected));
    }
}

// ---------------------------------------------------------------------------------------------
// Buffers

TEST(IOAllocateAligned, PageAlignedAndWritable)
{
    // Zero must still give a pointer that can be freed, and the last size, 1048579, is no multiple
    // of a page.
    for (size_t size : {size_t(0), size_t(1), size_t(4096), size_t(1 << 20) + 3}) {
        std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(IO::allocateAligned(size)));
        ASSERT_NE(buf.get(), nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.get()) % uintptr_t(::getpagesize()), 0u);
        // With size 0 there is no byte to touch, and size - 1 would wrap around to the largest
        // size_t.
        if (size) {
            buf.get()[0] = 1;
            // Writing the last byte as well as the first shows that the block reaches its full
            // length.
            buf.get()[size - 1] = 2;
        }
    }
}

// What /proc/self/smaps says of the mapping that holds `address`: the value of `key` ("12 kB"
// or "1"), or empty when the mapping or the key is not there.
static QString smapsValue(const void* address, const QByteArray& key)
{
    QFile f("/proc/self/smaps");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const auto at = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    for (const QByteArray& line : f.readAll().split('\n')) {
        // The columns are padded with runs of spaces; simplified() reduces each run to one so that
        // split gives no empty words.
        const QList<QByteArray> words = line.simplified().split(' ');
        // A mapping starts with a line like "7f10-7f20 rw-p", and its details follow as "Key:
        // value". The dash and the missing colon tell the two apart.
        if (!words.isEmpty() && words[0].contains('-') && !words[0].endsWith(':')) {
            const QList<QByteArray> range = words[0].split('-');
            bool ok1 = false, ok2 = false;
            const uintptr_t from = range.value(0).toULongLong(&ok1, 16), to = range.value(1).toULongLong(&ok2, 16);
            // The end address is the first one past the mapping, so it is excluded. A range that
            // does not parse counts as not holding the address.
            inside = ok1 && ok2 && from <= at && at < to;
        } else if (inside && line.startsWith(key + ':')) {
            return QString::fromLatin1(line.mid(key.size() + 1).trimmed());
        }
    }
    return {};
}

// A copy's blocks lie on large pages where the kernel has them: a direct transfer of a block then
// reaches the disk in a few large requests instead of one per few hundred kilobytes.
TEST(IOAllocateAligned, BlocksOfSeveralMegabytesAskForLargePages)
{
    constexpr size_t block = size_t(16) << 20;
    std::unique_ptr<char, FreeDeleter> buf(static_cast<char*>(IO::allocateAligned(block)));
    ASSERT_NE(buf.get(), nullptr);
    // A large page can only back a range that starts on a large-page boundary, so page alignment
    // is not enough for such a block.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf.get()) % FileCalls::largePageSize, 0u);
    // The kernel backs fresh memory with pages on first write, so every page is touched before the
    // mapping is looked at.
    std::fill(buf.get(), buf.get() + block, char(7));
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator lays out its own mappings";
#endif
    const QString mode = QString::fromLatin1(tarvotest::readFile("/sys/kernel/mm/transparent_hugepage/enabled"));
    // The file lists all choices with the active one in brackets, as in "always [madvise] never".
    // The brackets must be part of the search, since the bare word is there in other modes too.
    if (mode.isEmpty() || mode.contains("[never]")) GTEST_SKIP() << "this kernel has no large pages to give";
    // Whether the mapping may have large pages, not whether it got them: a machine short of free
    // large pages gives small ones, and that is no fault of ours.
    const QString eligible = smapsValue(buf.get(), "THPeligible");
    if (eligible.isEmpty()) GTEST_SKIP() << "this kernel does not say which mappings may have large pages";
    EXPECT_EQ(eligible, "1") << "large pages are turned on (" << mode.toStdString()
                             << ") but the block's memory may not have them";
}

TEST(IOAllocateAlignedDeathTest, ExhaustionStopsTheProcessWithItsMessage)
{
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator stops the process itself before our message";
#endif
    // The death test runs the call in a child process and looks for the text in its error output.
    // The largest int64_t is far more than can be allocated, and the message has to name that very
    // size.
    EXPECT_DEATH(IO::allocateAligned(size_t(std::numeric_limits<int64_t>::max())),
                 "Out of memory allocating 9223372036854775807 bytes");
}

// ---------------------------------------------------------------------------------------------
// Whole-file writes

TEST(IOWriteFileNew, CreatesTheFileAndNothingElse)
{
    TempDir tmp;
    const QByteArray data = tarvotest::randomBytes(300000, 7);
    IO::writeFileNew(tmp.file("report.json"), data);
    EXPECT_EQ(tarvotest::readFile(tmp.file("report.json")), data);
    // The listing includes hidden files, so it also shows that the temporary file is gone.
    EXPECT_EQ(entries(tmp.path()), QStringList{"report.json"});

    // No data still means a file: it must exist with size 0.
    IO::writeFileNew(tmp.file("empty"), QByteArray());
    EXPECT_TRUE(QFileInfo(tmp.file("empty")).isFile());
    EXPECT_EQ(QFileInfo(tmp.file("empty")).size(), 0);
    EXPECT_EQ(entries(tmp.path()).size(), 2);
}

TEST(IOWriteFileNew, NeverReplaces)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("a.txt"), "original");
    QDir().mkpath(tmp.file("folder"));
    // A dangling link is not found by the first test (it follows links) but the exclusive rename
    // still refuses to replace it.
    ASSERT_EQ(::symlink("nowhere", QFile::encodeName(tmp.file("dangling")).constData()), 0);

    // A file, a folder and a dangling link: whatever holds the name, the answer is FileExists with
    // the target's path, not the temporary one.
    for (const char* name : {"a.txt", "folder", "dangling"}) {
        SCOPED_TRACE(name);
        try {
            IO::writeFileNew(tmp.file(name), "new contents");
            ADD_FAILURE() << "no FileExists";
        } catch (const FileExists& e) {
            EXPECT_EQ(e.path, tmp.file(name));
        }
    }
    EXPECT_EQ(tarvotest::readFile(tmp.file("a.txt")), QByteArray("original"));
    EXPECT_TRUE(QFileInfo(tmp.file("folder")).isDir());
    EXPECT_TRUE(QFileInfo(tmp.file("dangling")).isSymLink());
    EXPECT_EQ(entries(tmp.path()), (QStringList{"a.txt", "dangling", "folder"}));
}

TEST(IOWriteFileNew, MissingFolderFailsAtOpenWithTheTemporaryPath)
{
    TempDir tmp;
    const IOError e = catchIOError([&] { IO::writeFileNew(tmp.file("missing/x.json"), "data"); });
    EXPECT_EQ(e.op, QStringLiteral("open"));
    EXPECT_EQ(e.code, ENOENT);
    // The temporary file sits in the target's own folder, as rename works only within one file
    // system. So a missing folder already shows when that file is opened.
    EXPECT_TRUE(e.path.startsWith(tmp.file("missing/.x.json."))) << e.path.toStdString();
    EXPECT_TRUE(e.path.endsWith(QStringLiteral(".new.tmp"))) << e.path.toStdString();
    // The writer does not create the missing folder either.
    EXPECT_TRUE(entries(tmp.path()).isEmpty());
}

TEST(IOWriteFileDurably, ReplacesCompletely)
{
    TempDir tmp;
    tarvotest::writeFile(tmp.file("m.json"), tarvotest::randomBytes(100000, 1));
    // Five bytes over 100000: a leftover tail would show that the old file was overwritten in
    // place.
    IO::writeFileDurably(tmp.file("m.json"), "short");
    EXPECT_EQ(tarvotest::readFile(tmp.file("m.json")), QByteArray("short"));
    // The target need not exist beforehand.
    IO::writeFileDurably(tmp.file("new.json"), QByteArray());
    EXPECT_EQ(QFileInfo(tmp.file("new.json")).size(), 0);
    EXPECT_EQ(entries(tmp.path()), (QStringList{"m.json", "new.json"}));
}

TEST(IOWriteFileDurably, Failures)
{
    TempDir tmp;
    IOError e = catchIOError([&] { IO::writeFileDurably(tmp.file("missing/r.txt"), "data"); });
    EXPECT_EQ(e.op, QStringLiteral("open"));
    EXPECT_EQ(e.code, ENOENT);
    EXPECT_TRUE(e.path.startsWith(tmp.file("missing/.r.txt."))) << e.path.toStdString();
    EXPECT_TRUE(e.path.endsWith(QStringLiteral(".tmp")));
    // The two writers end their temporary names differently: only writeFileNew uses ".new.tmp".
    EXPECT_FALSE(e.path.endsWith(QStringLiteral(".new.tmp")));
    EXPECT_EQ(e.description().toStdString(),
              "open " + e.path.toStdString() + ": No such file or directory (errno 2)");

    // A folder that is not empty cannot be replaced by a file: the rename fails with the target.
    tarvotest::writeFile(tmp.file("busy/inside"), "x");
    e = catchIOError([&] { IO::writeFileDurably(tmp.file("busy"), "data"); });
    EXPECT_EQ(e.op, QStringLiteral("rename"));
    // The error names the target, not the temporary file being renamed onto it.
    EXPECT_EQ(e.path, tmp.file("busy"));
    EXPECT_EQ(e.code, EISDIR);
    EXPECT_EQ(entries(tmp.path()), QStringList{"busy"}); // no temporary file left
}

TEST(IOWriteFile, LongNamesStillGetATemporaryFile)
{
    TempDir tmp;
    // Linux file systems commonly allow 255 bytes in a name. With 254 used, a leading dot and a
    // suffix no longer fit, so the temporary name cannot simply be built around the full name.
    const QString name = QString(254, QLatin1Char('n'));
    IO::writeFileDurably(tmp.file(name), "a");
    // Also 254 long and different from the first name only in its last letter.
    IO::writeFileNew(tmp.file(name.left(253) + "m"), "b");
    // The limit is in bytes: these are only 127 characters, so a length check that counts
    // characters would miss it.
    const QString accented = QString(127, QChar(0x00E9)); // 254 bytes in UTF-8
    IO::writeFileDurably(tmp.file(accented), "c");
    EXPECT_EQ(tarvotest::readFile(tmp.file(name)), QByteArray("a"));
    EXPECT_EQ(tarvotest::readFile(tmp.file(accented)), QByteArray("c"));
    EXPECT_EQ(entries(tmp.path()).size(), 3);
}

// Several writers of one target at once: each has its own temporary file, so the result is one
// writer's whole contents, never a mix, and nothing is left behind.
TEST(IOWriteFile, ConcurrentWritersOfOneTarget)
{
    TempDir tmp;
    constexpr int writers = 6;
    std::vector<QByteArray> contents;
    // Each writer has its own length and seed, 400000 bytes up to 405000, so a mix of two matches
    // none of them.
    for (int i = 0; i < writers; ++i) contents.push_back(tarvotest::randomBytes(400000 + i * 1000, 100 + i));

    // The first round creates the target, and the later ones replace one that is already there.
    for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> threads;
        std::atomic<int> errors{0};
        for (int i = 0; i < writers; ++i) {
            threads.emplace_back([&, i] {
                try {
                    IO::writeFileDurably(tmp.file("durable.bin"), contents[size_t(i)]);
                } catch (...) {
                    ++errors;
                }
            });
        }
        for (auto& t : threads) t.join();
        EXPECT_EQ(errors.load(), 0);
        const QByteArray result = tarvotest::readFile(tmp.file("durable.bin"));
        // Which writer comes last is open; the file just has to equal one of the contents
        // entirely.
        EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
    }

    std::vector<std::thread> threads;
    // With writeFileNew exactly one of the six may win. The other five must get FileExists, not a
    // general error.
    std::atomic<int> created{0}, existed{0}, other{0};
    for (int i = 0; i < writers; ++i) {
        threads.emplace_back([&, i] {
            try {
                IO::writeFileNew(tmp.file("new.bin"), contents[size_t(i)]);
                ++created;
            } catch (const FileExists&) {
                ++existed;
            } catch (...) {
                ++other;
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(created.load(), 1);
    EXPECT_EQ(existed.load(), writers - 1);
    EXPECT_EQ(other.load(), 0);
    const QByteArray result = tarvotest::readFile(tmp.file("new.bin"));
    EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
    EXPECT_EQ(entries(tmp.path()), (QStringList{"durable.bin", "new.bin"}));
}

// The same across processes: children write the same target at once.
TEST(IOWriteFile, ConcurrentProcessesOfOneTarget)
{
    TempDir tmp;
    constexpr int writers = 4;
    std::vector<QByteArray> contents;
    // Made before the fork, so that the parent can compare against the same bytes the children
    // write.
    for (int i = 0; i < writers; ++i) contents.push_back(tarvotest::randomBytes(300000, 200 + i));
    std::vector<pid_t> children;
    for (int i = 0; i < writers; ++i) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child has to leave through _exit. Returning from here would run the destructor
            // of the temporary folder and the remaining tests a second time.
            int code = 0;
            try {
                IO::writeFileDurably(tmp.file("shared.bin"), contents[size_t(i)]);
            } catch (...) {
                code = 1;
            }
            ::_exit(code);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no valid exit code, so WIFEXITED is asked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const QByteArray result = tarvotest::readFile(tmp.file("shared.bin"));
    EXPECT_NE(std::find(contents.begin(), contents.end(), result), contents.end());
    EXPECT_EQ(entries(tmp.path()), QStringList{"shared.bin"});
}

// On a file system without the exclusive rename (exFAT through FUSE) both writes still work and a
// new file still never replaces one that is there.
TEST(IOWriteFile, OnAFileSystemWithoutExclusiveRename)
{
    tarvotest::ExfatFuseVolume vol;
    if (!vol.ready()) GTEST_SKIP() << vol.why().toStdString();
    IO::writeFileNew(vol.file("r.json"), "first");
    // Without an exclusive rename the refusal has to come about in another way, but the caller
    // sees the same FileExists.
    EXPECT_THROW(IO::writeFileNew(vol.file("r.json"), "second"), FileExists);
    EXPECT_EQ(tarvotest::readFile(vol.file("r.json")), QByteArray("first"));
    IO::writeFileDurably(vol.file("r.json"), "third");
    EXPECT_EQ(tarvotest::readFile(vol.file("r.json")), QByteArray("third"));
    EXPECT_EQ(entries(vol.file("")), QStringList{"r.json"});
}
