#include "platform/ChildCalls.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace tarvo::ChildCalls {

namespace {

void putAll(int out, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::write(out, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        data += n;
        size -= size_t(n);
    }
}

void tellFramed(int out, const std::string& payload)
{
    const uint32_t length = uint32_t(payload.size());
    std::string word(reinterpret_cast<const char*>(&length), sizeof length);
    word += payload;
    putAll(out, word.data(), word.size());
}

bool isDotOrDotDot(const char* name) { return name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)); }

// Every name of an open folder, in the order the file system gives them, at most `cap`; `cut`
// when there were more.
std::vector<std::string> namesIn(int fd, size_t cap, bool& cut)
{
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        if (isDotOrDotDot(e->d_name)) continue;
        if (names.size() >= cap) {
            cut = true;
            break;
        }
        names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    return names;
}

// How deep a walk goes.
constexpr int walkDepth = 64;

void putNames(std::string& word, const std::vector<std::string>& names)
{
    for (const std::string& n : names) word.append(n).push_back('\0');
    word.push_back('\0');
}

} // namespace

void answerCall(const char* name, size_t, int out)
{
    struct stat st;
    struct statfs fs;
    (void)::stat(name, &st);
    (void)::statfs(name, &fs);
    const char done = 1;
    (void)!::write(out, &done, 1);
}


// Every folder read and every entry stat'ed; each step that came back is told, a full pipe
// dropping the word (a word already waiting says the same).
void walkCall(const char* root, size_t, int out)
{
    ::fcntl(out, F_SETFL, O_NONBLOCK);
    std::vector<DIR*> open;
    const auto step = [out] { (void)!::write(out, &walkProgress, 1); };
    if (const int fd = ::open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC); fd >= 0) {
        if (DIR* d = ::fdopendir(fd)) open.push_back(d);
        else ::close(fd);
    }
    while (!open.empty()) {
        errno = 0;
        const dirent* e = ::readdir(open.back());
        step();
        if (!e) {
            ::closedir(open.back());
            open.pop_back();
            continue;
        }
        if (isDotOrDotDot(e->d_name)) continue;
        struct stat st;
        const int parent = ::dirfd(open.back());
        const int r = ::fstatat(parent, e->d_name, &st, AT_SYMLINK_NOFOLLOW);
        step();
        if (r != 0 || !S_ISDIR(st.st_mode) || open.size() >= size_t(walkDepth)) continue;
        const int sub = ::openat(parent, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        step();
        if (sub < 0) continue;
        if (DIR* d = ::fdopendir(sub)) open.push_back(d);
        else ::close(sub);
    }
    // The last word must arrive: wait for room in the pipe.
    ::fcntl(out, F_SETFL, 0);
    (void)!::write(out, &walkDone, 1);
}


void listCall(const char* data, size_t size, int out)
{
    int32_t inner = -1;
    int32_t cap = 0;
    const size_t nameSize = std::strlen(data) + 1;
    if (size >= nameSize + sizeof inner + sizeof cap) {
        std::memcpy(&inner, data + nameSize, sizeof inner);
        std::memcpy(&cap, data + nameSize + sizeof inner, sizeof cap);
    }
    ListFacts facts {};
    struct statfs fs {};
    if (::statfs(data, &fs) == 0) {
        facts.statfsOk = 1;
        facts.blocks = int64_t(fs.f_blocks);
        facts.available = int64_t(fs.f_bavail);
        facts.fragment = int64_t(fs.f_frsize);
        facts.flags = int64_t(fs.f_flags);
        facts.type = int64_t(fs.f_type);
    }
    facts.writable = ::access(data, W_OK) == 0;
    std::string names;
    bool cut = false;
    if (inner >= 0) {
        const int top = ::open(data, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) {
            names.push_back(listNone);
        } else {
            const int again = ::dup(top);
            const std::vector<std::string> topNames = namesIn(top, size_t(std::max(cap, 0)), cut);
            names.push_back(listTop);
            putNames(names, topNames);
            // The first entries, each a folder that is listed in turn.
            int seen = 0;
            for (const std::string& name : topNames) {
                if (seen++ >= inner) break;
                if (name[0] == '.' || again < 0) continue;
                const int sub = ::openat(again, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                if (sub < 0) continue;
                names.push_back(listInner);
                names.append(name).push_back('\0');
                putNames(names, namesIn(sub, size_t(std::max(cap, 0)), cut));
            }
            if (again >= 0) ::close(again);
        }
    }
    facts.cut = cut;
    std::string word(reinterpret_cast<const char*>(&facts), sizeof facts);
    tellFramed(out, word + names);
}


// Up to `size` bytes (a multiple of the alignment) from the start of the file: past the page cache
// where the file system allows it, else after dropping the cached pages, so that the question
// reaches the device. Its word: the count read (-1 when it could not be opened), then the bytes.
void readCall(const char* data, size_t size, int out)
{
    int32_t want = 0;
    const size_t nameSize = std::strlen(data) + 1;
    if (size >= nameSize + sizeof want) std::memcpy(&want, data + nameSize, sizeof want);
    std::string word(sizeof(int32_t), '\0');
    int32_t got = -1;
    void* raw = nullptr;
    if (want > 0 && ::posix_memalign(&raw, readAlignment, size_t(want)) == 0) {
        int fd = ::open(data, O_RDONLY | O_DIRECT | O_CLOEXEC);
        if (fd < 0 && errno == EINVAL) {
            fd = ::open(data, O_RDONLY | O_CLOEXEC);
            if (fd >= 0) (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        }
        if (fd >= 0) {
            got = 0;
            while (got < want) {
                const ssize_t n = ::pread(fd, static_cast<char*>(raw) + got, size_t(want - got), got);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got += int32_t(n);
            }
            ::close(fd);
            word.append(static_cast<const char*>(raw), size_t(got));
        }
        std::free(raw);
    }
    std::memcpy(word.data(), &got, sizeof got);
    tellFramed(out, word);
}


// Removes the files below the folder given as descriptor 3, each through the folders of that same
// disk without following a link, then the record of the removal (its name first in the data):
// only once its files are gone does the next start not need to name them.
void removeCall(const char* data, size_t size, int out)
{
    const char* end = data + size;
    const char* record = data;
    struct stat top {};
    const bool opened = ::fstat(3, &top) == 0 && S_ISDIR(top.st_mode);
    bool all = opened;
    for (const char* name = record + std::strlen(record) + 1; opened && name < end; name += std::strlen(name) + 1) {
        std::string path(name);
        int folder = ::dup(3);
        size_t at = 0;
        for (size_t slash; folder >= 0 && (slash = path.find('/', at)) != std::string::npos; at = slash + 1) {
            const std::string part = path.substr(at, slash - at);
            if (part.empty() || part == ".") continue;
            const int sub = part == ".." ? -1 : ::openat(folder, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            ::close(folder);
            folder = sub;
            struct stat st {};
            if (folder >= 0 && (::fstat(folder, &st) != 0 || st.st_dev != top.st_dev)) {
                ::close(folder);
                folder = -1;
            }
        }
        if (folder < 0) {
            all = false;
            continue;
        }
        if (::unlinkat(folder, path.c_str() + at, 0) != 0 && errno != ENOENT) all = false;
        ::close(folder);
    }
    if (all && *record) ::unlink(record);
    const char word = all ? removedAll : removedSome;
    (void)!::write(out, &word, 1);
}


} // namespace tarvo::ChildCalls
