#include "platform/ChildStat.h"

#include "platform/ChildCalls.h"
#include "platform/LaunchedChild.h"
#include "platform/Mounts.h"
#include "platform/Unanswering.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace tarvo::ChildStat {

namespace {

using namespace ChildCalls;

using Clock = std::chrono::steady_clock;

Clock::time_point after(double seconds)
{
    return Clock::now()
        + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(std::max(seconds, 0.0)));
}

void closeFd(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// ---- The questions still waiting on their disk --------------------------------------------

// A path whose earlier question is still unanswered by its disk is not asked again until that
// child has ended: a disk that never answers would otherwise collect one stuck child per question
// (a destination is asked every few seconds) for as long as the program runs. Each child left is
// known by a descriptor that becomes readable at its end.
struct EndWatch {
    int fd;
    explicit EndWatch(int fd) : fd(fd) {}
    ~EndWatch()
    {
        if (fd >= 0) ::close(fd);
    }
    EndWatch(const EndWatch&) = delete;
    EndWatch& operator=(const EndWatch&) = delete;
};

struct Stuck {
    std::mutex mutex;
    QHash<QByteArray, QList<std::shared_ptr<EndWatch>>> left;
};

Stuck& stuck()
{
    // Never destroyed: a question may be asked while the program ends.
    static auto* state = new Stuck;
    return *state;
}

void leaveUnder(const QByteArray& key, const LaunchedChild& child)
{
    const int fd = child.endWatch();
    if (fd < 0) return;
    Stuck& s = stuck();
    std::lock_guard lock(s.mutex);
    s.left[key].append(std::make_shared<EndWatch>(fd));
}

// Waits until the children left under the key have ended, or the deadline: true when none is left.
bool earlierEnded(const QByteArray& key, Clock::time_point deadline)
{
    Stuck& s = stuck();
    QList<std::shared_ptr<EndWatch>> watches;
    {
        std::lock_guard lock(s.mutex);
        watches = s.left.value(key);
    }
    bool allEnded = true;
    for (const std::shared_ptr<EndWatch>& w : std::as_const(watches)) {
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd p {w->fd, POLLIN, 0};
            const int r = ::poll(&p, 1, int(std::max<int64_t>(0, left)));
            if (r < 0 && errno == EINTR) continue;
            if (r == 0) allEnded = false;
            break;
        }
        if (!allEnded) break;
    }
    if (!watches.isEmpty()) {
        std::lock_guard lock(s.mutex);
        auto it = s.left.find(key);
        if (it != s.left.end()) {
            it->removeIf([](const std::shared_ptr<EndWatch>& w) {
                pollfd p {w->fd, POLLIN, 0};
                return ::poll(&p, 1, 0) > 0;
            });
            if (it->isEmpty()) s.left.erase(it);
        }
    }
    return allEnded;
}

// What a question about a path waits under: the path and the mount that holds it now, found in
// the mount table by the path's text alone (the disk itself is not asked). A card taken out while
// a question about it was left waiting and put back (a new mount at the same place) is asked
// afresh, not held back by the question the card taken out never answered.
QByteArray questionKey(const QByteArray& kind, const QString& path)
{
    const QByteArray name = kind + QFile::encodeName(path);
    const QString cleaned = QDir::cleanPath(path);
    if (!cleaned.startsWith(QLatin1Char('/'))) return name;
    const auto mount = Mounts::closest(Mounts::read(), cleaned);
    if (!mount) return name;
    return name + '@' + QByteArray::number(mount->mountId);
}

// ---- The one loop ------------------------------------------------------------------------------

// One question put to a child: what it runs, and what is made of its word as it comes.
struct Question {
    ChildLauncher::Call call = nullptr;
    QByteArray data;
    int fourth = -1;          // a descriptor given to it as its descriptor 3
    bool finishes = false;    // it finishes its work whatever happens to the program
    // Takes the bytes that came; true once the word is whole.
    std::function<bool(const char*, size_t)> take;
    // Bounds each silence instead of the whole question: this many seconds after the last word.
    double silence = 0;

    enum class Outcome { answered, silent, endedEarly, notMade } outcome = Outcome::notMade;
    LaunchedChild child;
    int in = -1;              // the word's pipe; kept open by a removal that did not answer
};

// Starts every question's child (through the launchers, within the bound) and reads their words
// as they come, until each is whole, its child ended without it, or the bound passed (for a walk,
// the bound of its silence, renewed by each word). Questions asked together cost one bound.
void ask(const std::vector<Question*>& questions, Clock::time_point deadline, std::optional<Clock::time_point> startBy = {})
{
    std::vector<Clock::time_point> until(questions.size(), deadline);
    for (size_t i = 0; i < questions.size(); ++i) {
        Question& q = *questions[i];
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) continue;
        const int started = q.child.startCall(q.call, q.data, fds[1], startBy.value_or(deadline), q.fourth, q.finishes);
        ::close(fds[1]);
        if (started != 0) {
            ::close(fds[0]);
            continue;
        }
        q.in = fds[0];
        q.outcome = Question::Outcome::silent;
        // The silence before the first word includes the launcher's answer to the start.
        if (q.silence > 0) until[i] = after(q.silence);
    }
    std::vector<pollfd> polled;
    std::vector<size_t> which;
    std::vector<char> chunk(65536);
    for (;;) {
        polled.clear();
        which.clear();
        auto soonest = Clock::time_point::max();
        const auto now = Clock::now();
        for (size_t i = 0; i < questions.size(); ++i) {
            const Question& q = *questions[i];
            if (q.outcome != Question::Outcome::silent || q.in < 0 || until[i] <= now) continue;
            polled.push_back({q.in, POLLIN, 0});
            which.push_back(i);
            soonest = std::min(soonest, until[i]);
        }
        if (polled.empty()) return;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(soonest - now).count();
        const int ready = ::poll(polled.data(), nfds_t(polled.size()), int(std::clamp<int64_t>(left, 1, 60000)));
        if (ready < 0 && errno != EINTR) return;
        for (size_t k = 0; ready > 0 && k < polled.size(); ++k) {
            if (!polled[k].revents) continue;
            Question& q = *questions[which[k]];
            const ssize_t n = ::read(q.in, chunk.data(), chunk.size());
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) {
                // Its child ended without its whole word (it was killed).
                q.outcome = Question::Outcome::endedEarly;
                continue;
            }
            if (q.silence > 0) until[which[k]] = after(q.silence);
            if (q.take(chunk.data(), size_t(n))) q.outcome = Question::Outcome::answered;
        }
    }
}

// After ask(): the pipe of a question that is done with is closed; a child that did not answer is
// left (killed; its launcher reaps it once its disk lets it end) under the key, so that its path is
// not asked again before then.
void settle(Question& q, const QByteArray& key)
{
    closeFd(q.in);
    if (q.outcome == Question::Outcome::silent) {
        q.child.leave();
        leaveUnder(key, q.child);
    }
}

// A word in one piece: its length, then its bytes. Whole once all of it came; more than `limit`
// bytes end it as it stands.
struct Framed {
    QByteArray bytes;
    qsizetype limit;
    explicit Framed(qsizetype limit) : limit(limit) {}
    bool take(const char* data, size_t size)
    {
        bytes.append(data, qsizetype(size));
        if (bytes.size() < qsizetype(sizeof(uint32_t))) return false;
        uint32_t length = 0;
        std::memcpy(&length, bytes.constData(), sizeof length);
        return bytes.size() >= qsizetype(sizeof length) + qsizetype(length) || bytes.size() > limit;
    }
    // The payload once whole; none when it is not.
    std::optional<QByteArray> payload() const
    {
        if (bytes.size() < qsizetype(sizeof(uint32_t))) return std::nullopt;
        uint32_t length = 0;
        std::memcpy(&length, bytes.constData(), sizeof length);
        if (bytes.size() < qsizetype(sizeof length) + qsizetype(length)) return std::nullopt;
        return bytes.mid(sizeof length, qsizetype(length));
    }
};

// ---- The removals left running --------------------------------------------------------------

struct Removals {
    std::mutex mutex;
    struct Left {
        QStringList paths;
        int in;
    };
    QList<Left> left;
};

Removals& removals()
{
    // Never destroyed: asked while the program ends.
    static auto* state = new Removals;
    return *state;
}

// This run, as its records name it: the process and the time it started, so that a later run
// (whatever its process id) knows a record of a process that is gone.
QString runOf(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return {};
    const QByteArray line = stat.read(4096);
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) return {};
    // The start time is the 22nd field; the fields after the name begin with the 3rd.
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 20) return {};
    return QString::number(pid) + QLatin1Char('@') + QString::fromLatin1(fields.at(19));
}

QString recordsIn(const QString& recordFolder) { return recordFolder + QStringLiteral("/part-files-left"); }

// Writes the record of a removal that has not come back yet; its path, or empty when none.
QString record(const Removal& r)
{
    if (r.recordFolder.isEmpty()) return {};
    static std::atomic<int> counter {0};
    const QString folder = recordsIn(r.recordFolder);
    if (!QDir().mkpath(folder)) return {};
    const QString run = runOf(::getpid());
    const QString path = folder + QLatin1Char('/') + QString::number(::getpid()) + QLatin1Char('-')
        + QString::number(++counter) + QStringLiteral(".json");
    QJsonObject o;
    o.insert(QStringLiteral("run"), run);
    o.insert(QStringLiteral("folder"), r.folder);
    o.insert(QStringLiteral("files"), QJsonArray::fromStringList(r.names));
    o.insert(QStringLiteral("since"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return {};
    file.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    return file.commit() ? path : QString();
}

} // namespace

bool answers(const QString& path, double within) { return replyOf(path, within) == Reply::answered; }

Reply replyOf(const QString& path, double within)
{
    const QByteArray key = questionKey("stat:", path);
    const auto deadline = after(within);
    if (!earlierEnded(key, deadline)) return Reply::silent;
    Question q;
    q.call = answerCall;
    q.data = QFile::encodeName(path) + '\0';
    q.take = [](const char*, size_t size) { return size > 0; };
    ask({&q}, deadline);
    settle(q, key);
    switch (q.outcome) {
    case Question::Outcome::answered:
        // statfs always reaches the file system (FUSE answers it from its daemon, never from a
        // cache): a disk marked as not answering has come back.
        Unanswering::forget(path);
        return Reply::answered;
    case Question::Outcome::silent:
    case Question::Outcome::endedEarly:
        Unanswering::markDiskOf(path);
        return Reply::silent;
    case Question::Outcome::notMade: break;
    }
    return Reply::unasked;
}

bool walks(const QString& folder, double within) { return walkReplyOf(folder, within) == Reply::answered; }

Reply walkReplyOf(const QString& folder, double within)
{
    const QByteArray key = questionKey("stat:", folder);
    if (!earlierEnded(key, after(within))) return Reply::silent;
    Question q;
    q.call = walkCall;
    q.data = QFile::encodeName(folder) + '\0';
    q.silence = within;
    q.take = [](const char* data, size_t size) { return std::memchr(data, walkDone, size) != nullptr; };
    // The start is bounded like a silence.
    ask({&q}, Clock::time_point::max(), after(within));
    settle(q, key);
    switch (q.outcome) {
    case Question::Outcome::answered:
        Unanswering::forget(folder);
        return Reply::answered;
    case Question::Outcome::endedEarly:
        // Killed before its last word: every step it took answered.
        return Reply::answered;
    case Question::Outcome::silent:
        Unanswering::markDiskOf(folder);
        return Reply::silent;
    case Question::Outcome::notMade: break;
    }
    return Reply::unasked;
}

QList<Listing> lists(const QList<ListAsk>& folders, double within)
{
    const auto deadline = after(within);
    const size_t count = size_t(folders.size());
    std::vector<Question> questions(count);
    std::vector<Framed> words(count, Framed(qsizetype(64) * 1024 * 1024));
    std::vector<QByteArray> keys(count);
    std::vector<Question*> asked;
    QList<Listing> out(folders.size());
    for (size_t i = 0; i < count; ++i) {
        const ListAsk& a = folders.at(qsizetype(i));
        out[qsizetype(i)].answered = false;
        out[qsizetype(i)].reply = Reply::silent;
        keys[i] = questionKey("list:", a.folder);
        // An earlier listing still waits there: the disk has not answered since.
        if (!earlierEnded(keys[i], Clock::now())) {
            Unanswering::markDiskOf(a.folder);
            continue;
        }
        Question& q = questions[i];
        q.call = listCall;
        q.data = QFile::encodeName(a.folder) + '\0';
        const int32_t inner = std::max(-1, a.inner);
        const int32_t cap = nameCap;
        q.data.append(reinterpret_cast<const char*>(&inner), sizeof inner);
        q.data.append(reinterpret_cast<const char*>(&cap), sizeof cap);
        q.take = [&word = words[i]](const char* data, size_t size) { return word.take(data, size); };
        asked.push_back(&q);
    }
    ask(asked, deadline);
    for (size_t i = 0; i < count; ++i) {
        Question& q = questions[i];
        const QString& folder = folders.at(qsizetype(i)).folder;
        if (q.outcome == Question::Outcome::notMade && !q.call) continue;
        settle(q, keys[i]);
        if (q.outcome == Question::Outcome::silent) Unanswering::markDiskOf(folder);
        // No child: nothing is known of the disk, for or against it.
        if (q.outcome == Question::Outcome::notMade) out[qsizetype(i)].reply = Reply::unasked;
        const std::optional<QByteArray> word = words[i].payload();
        // Ended without its whole word (killed), or no child: not an answer to build on.
        if (q.outcome != Question::Outcome::answered || !word || word->size() < qsizetype(sizeof(ListFacts))) continue;
        Unanswering::forget(folder);
        Listing& listing = out[qsizetype(i)];
        listing.answered = true;
        listing.reply = Reply::answered;
        ListFacts facts {};
        std::memcpy(&facts, word->constData(), sizeof facts);
        if (facts.statfsOk) {
            SpaceInfo space;
            space.total = facts.blocks * facts.fragment;
            space.free = facts.available * facts.fragment;
            space.blockSize = Mounts::isNetworkMagic(uint64_t(facts.type)) ? 0 : facts.fragment;
            listing.space = space;
            listing.readOnly = facts.flags & ST_RDONLY;
        }
        listing.writable = facts.writable && !listing.readOnly;
        listing.cut = facts.cut;
        // The names, as the child wrote them.
        const QByteArray names = word->mid(sizeof facts);
        qsizetype at = 0;
        const auto nextName = [&](QByteArray& name) {
            const qsizetype zero = names.indexOf('\0', at);
            if (zero < 0) return false;
            name = names.mid(at, zero - at);
            at = zero + 1;
            return true;
        };
        const auto nameList = [&] {
            QStringList list;
            QByteArray name;
            while (nextName(name) && !name.isEmpty()) list << QFile::decodeName(name);
            return list;
        };
        while (at < names.size()) {
            const char section = names.at(at++);
            if (section == listTop) {
                listing.top = nameList();
            } else if (section == listInner) {
                QByteArray sub;
                if (!nextName(sub)) break;
                listing.inner.append({QFile::decodeName(sub), nameList()});
            } else {
                break;   // listNone: the folder could not be opened
            }
        }
    }
    return out;
}

Listing lists(const QString& folder, int inner, double within) { return lists({ListAsk {folder, inner}}, within).first(); }

Bytes reads(const QString& path, int size, double within)
{
    const QByteArray key = questionKey("read:", path);
    // An earlier read of the device still waits there: the device has not answered since, and a
    // second child would only wait beside the first.
    if (!earlierEnded(key, Clock::now())) {
        Unanswering::mark(path);
        return {false, Reply::silent, std::nullopt};
    }
    size = std::clamp(size, 0, readLimit);
    const int32_t aligned = std::max(readAlignment, (size + readAlignment - 1) / readAlignment * readAlignment);
    Framed word(aligned + 64);
    Question q;
    q.call = readCall;
    q.data = QFile::encodeName(path) + '\0';
    q.data.append(reinterpret_cast<const char*>(&aligned), sizeof aligned);
    q.take = [&word](const char* data, size_t n) { return word.take(data, n); };
    ask({&q}, after(within));
    settle(q, key);
    switch (q.outcome) {
    case Question::Outcome::notMade: return {false, Reply::unasked, std::nullopt};
    case Question::Outcome::silent:
        Unanswering::mark(path);
        return {false, Reply::silent, std::nullopt};
    case Question::Outcome::endedEarly:
        // Killed before its whole word: the device answered it.
        Unanswering::forget(path);
        return {};
    case Question::Outcome::answered: break;
    }
    Unanswering::forget(path);
    Bytes b;
    const std::optional<QByteArray> payload = word.payload();
    int32_t got = -1;
    if (payload && payload->size() >= qsizetype(sizeof got)) std::memcpy(&got, payload->constData(), sizeof got);
    if (got > 0 && payload->size() >= qsizetype(sizeof got) + got)
        b.bytes = payload->mid(sizeof got, std::min(got, int32_t(size)));
    return b;
}

bool deviceAnswers(const QString& path, double within, const SystemRoots& roots)
{
    return deviceReplyOf(path, within, roots) == Reply::answered;
}

Reply deviceReplyOf(const QString& path, double within, const SystemRoots& roots)
{
    const auto entry = Mounts::closest(Mounts::read(roots), QDir::cleanPath(path));
    if (!entry || !entry->source.startsWith(QStringLiteral("/dev/"))) return Reply::answered;
    const Bytes read = reads(roots.dev + entry->source, 512, within);
    if (read.answered) return Reply::answered;
    // A read no child could make says nothing of the device.
    if (read.reply == Reply::unasked) return Reply::unasked;
    // Whatever lies on the device waits with it: the window names its mount from the path alone.
    Unanswering::mark(entry->mountPoint);
    return Reply::silent;
}

bool removes(const Removal& removal, double within)
{
    if (removal.names.isEmpty()) return true;
    // Recorded before it starts, so that a removal that never comes back (or never starts) is named
    // at the next start; the removal takes its record away once its files are gone.
    const QString recordPath = record(removal);
    if (removal.folderFd < 0) return false;
    QStringList paths;
    for (const QString& name : removal.names) paths << removal.folder + QLatin1Char('/') + name;
    char word = removedSome;
    Question q;
    q.call = removeCall;
    q.fourth = removal.folderFd;
    q.finishes = true;
    q.data = QFile::encodeName(recordPath) + '\0';
    for (const QString& name : removal.names) q.data += QFile::encodeName(name) + '\0';
    q.take = [&word](const char* data, size_t size) {
        word = data[size - 1];
        return true;
    };
    // The removal may be left at once (a disk given up is never waited for), but its child must
    // have been started to go on once the disk answers: the launchers get the bound of a start.
    const auto deadline = after(within);
    ask({&q}, deadline, std::max(deadline, Clock::now() + std::chrono::milliseconds(ChildLauncher::startBoundMs)));
    if (q.outcome == Question::Outcome::silent) {
        // Left to finish its work: followed by its word, which the program's end waits for
        // within its bound, naming what is still to be removed.
        q.child.release();
        Removals& r = removals();
        std::lock_guard lock(r.mutex);
        r.left.append({paths, q.in});
        q.in = -1;
        return false;
    }
    closeFd(q.in);
    q.child.release();
    return q.outcome == Question::Outcome::answered && word == removedAll;
}

QStringList removalsLeft(double within)
{
    Removals& r = removals();
    std::lock_guard lock(r.mutex);
    const auto deadline = after(within);
    for (;;) {
        // A word (or the end of its child) has come for those whose pipe reads.
        r.left.removeIf([](const Removals::Left& l) {
            pollfd p {l.in, POLLIN, 0};
            if (::poll(&p, 1, 0) <= 0) return false;
            ::close(l.in);
            return true;
        });
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (r.left.isEmpty() || left <= 0) break;
        std::vector<pollfd> polled;
        for (const Removals::Left& l : std::as_const(r.left)) polled.push_back({l.in, POLLIN, 0});
        (void)::poll(polled.data(), nfds_t(polled.size()), int(left));
    }
    QStringList out;
    for (const Removals::Left& l : std::as_const(r.left)) out += l.paths;
    out.sort();
    return out;
}

QList<RemovalLeft> takeRemovalsLeft(const QString& recordFolder)
{
    QList<RemovalLeft> out;
    if (recordFolder.isEmpty()) return out;
    const QString folder = recordsIn(recordFolder);
    const QDir dir(folder);
    for (const QString& name : dir.entryList({QStringLiteral("*.json")}, QDir::Files, QDir::Name)) {
        const QString path = folder + QLatin1Char('/') + name;
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) continue;
        const QJsonObject o = QJsonDocument::fromJson(file.read(1 << 20)).object();
        file.close();
        // A removal of a process still running (this one, or another run at the same time) is
        // its own to finish and to name.
        const QString run = o.value(QStringLiteral("run")).toString();
        const pid_t pid = pid_t(run.section(QLatin1Char('@'), 0, 0).toInt());
        if (!run.isEmpty() && pid > 0 && runOf(pid) == run) continue;
        RemovalLeft left;
        left.folder = o.value(QStringLiteral("folder")).toString();
        for (const QJsonValue& v : o.value(QStringLiteral("files")).toArray()) left.names << v.toString();
        QFile::remove(path);
        if (!left.folder.isEmpty() && !left.names.isEmpty()) out << left;
    }
    std::stable_sort(out.begin(), out.end(), [](const RemovalLeft& a, const RemovalLeft& b) { return a.folder < b.folder; });
    return out;
}

} // namespace tarvo::ChildStat
