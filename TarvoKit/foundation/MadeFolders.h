#pragma once
// The folders a run made on one disk before its first file: the date folder it made there, the
// card folder it claimed, the card's folders below it. A run that gives that disk up before its
// first file (a call held past its bound, a step past its bound on late answers, a refusal, a
// cancel) takes them back, newest first, each only while it is an empty folder and only what this
// run made: never a folder that was there before, nor one that holds anything.
//
// A folder is noted as its mkdir is asked, on the thread that asks it (RootDisks::openBelow and
// CardFolder::claim note into the list this thread notes for, Noting), and known as made once
// that mkdir comes back having made it: its device and inode are read at once, and only a folder
// that still has them is ever taken back (one of that name made by anyone else since is not this
// run's). A mkdir that failed, found the name taken, or has not come back made nothing of ours: a
// mkdir held by its disk makes its folder only once the disk answers, and the run's undo, left
// with the door's held call, runs only then, when every mkdir of the step has come back and the
// list says which were made.
//
// A list not yet taken back nor kept by its run is owed. The program's end (a quit) waits for those
// a short while, takes back the folders of each on a disk that answers, then records what is still
// owed in the program's own folder: only folders whose mkdir came back having made them, each with
// its device and inode. The next run that proposes a card folder on that disk takes those back
// first, each only while it is an empty folder that is still the one made; a record that does not
// say which folder it made (a hand-made one, an older one) takes back nothing.
#include "platform/FileCalls.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace tarvo {

class MadeFolders {
public:
    // A list of folders made on the disk of the destination root `root`.
    explicit MadeFolders(const QString& root = {});

    // For as long as the value lives, each folder made on this thread (RootDisks::openBelow,
    // CardFolder::claim) is noted in `into`.
    class Noting {
    public:
        explicit Noting(const MadeFolders& into);
        ~Noting();
        Noting(const Noting&) = delete;
        Noting& operator=(const Noting&) = delete;

    private:
        const MadeFolders* before_;
    };

    // For the makers: a mkdir of `name` in the open folder `in` (the folder reached at `path`, for
    // the record) is asked now. The entry to answer, or -1 when nothing notes on this thread.
    static int asking(int in, const QString& name, const QString& path);
    // The mkdir of `entry` came back: it made the folder, or not (there already, or failed). A
    // folder made is known from now on by its device and inode, read at once.
    static void answered(int entry, bool made);

    // How many folders are noted (a mark for takeBack).
    int size() const;
    // Takes back the folders noted from `from` on that were made, newest first, through the
    // folders they were made in: each only while it is an empty folder, the one made (same device
    // and inode). Forgets
    // them (a folder that holds something now is no longer this run's to take). A take back of
    // the whole list settles it: nothing of it is owed any more. The folders at `keeping` stay
    // (a refused disk's date folder, which takes the record of the refusal).
    void takeBack(int from = 0, const QStringList& keeping = {}) const;
    // The run keeps its folders (its copy starts there): nothing of the list is owed any more. The
    // folders made in stay open until letGo, for a run that gives the disk up later (owedAgain).
    void keep() const;
    // The run is over: the folders made in are let go (nothing more is taken back by the list).
    void letGo() const;
    // The run gave the disk up after all, before any file of the card landed there: the list is
    // owed again, and its folders are taken back through that disk's door, each only while it is
    // an empty folder that is still the one made, once the disk answers (its door free) and
    // `ready` says so (the part files there are gone); the program's end takes the list as any
    // other owed one. Asked from a thread of its own, which ends when the list is settled.
    void owedAgain(const std::function<bool()>& ready) const;

    // What a record of the program's end names: the folders still owed on one destination root
    // (relative to it, newest first), and the record itself.
    struct Folder {
        QString path; // relative to the root
        std::optional<FileCalls::FileId> id; // as made; none: the record does not say (taken back never)
    };
    struct Left {
        QString record;
        QString root;
        QString source;        // the mount's source the root was on, from the mount table
        QList<Folder> folders; // newest first
    };
    // Up to `within` seconds: waits for the owed lists to be settled (a held call that returns runs
    // its undo), and takes back those on a disk whose door is free (through it). Then records each
    // one still owed in `recordFolder`; the paths of their folders recorded.
    static QStringList recordOwed(const QString& recordFolder, double within);
    // The records of earlier runs for the destination root `root` on the disk it is on now (the
    // mount table's source alike; by the text alone, no disk asked).
    static QList<Left> leftAt(const QString& recordFolder, const QString& root);
    // Takes back the folders of a record on its disk (a call for that disk's door), each only
    // while it is an empty folder that is still the one made (same device and inode), reached from
    // the root without a link or another mount; then the record goes.
    static void takeBackLeft(const Left& left);

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace tarvo
