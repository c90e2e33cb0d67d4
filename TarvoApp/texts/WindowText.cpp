/*
 * Builds the window's strings from the arguments and shared constants alone, keeping no state
 * between calls. The queue pill is gathered as a list of parts and joined, so absent counts leave
 * no stray separator. The quit texts take the names of the disks still holding a call and pass
 * them through two file-local helpers, which settle the list's punctuation and the singular or
 * plural wording. With an empty list, the question and both notes fall back to a plain sentence
 * without disks.
 */
#include "texts/WindowText.h"

#include "texts/Shortcuts.h"

#include "foundation/Product.h"

#include <QStringList>

namespace tarvoapp {

// The first part depends on whether anything runs: 2, 1, 3 gives "Running 2 offloads · 1 paused ·
// 3 queued", while 0, 1, 0 gives "Paused: 1 offload". With all counts below 1 the list stays
// empty, and joining it gives the empty string that means no pill.
QString WindowText::pillText(int running, int paused, int waiting)
{
    const auto plural = [](int n) { return n == 1 ? QString() : QStringLiteral("s"); };
    QStringList parts;
    if (running >= 1) {
        parts << QStringLiteral("Running ") + QString::number(running) + QStringLiteral(" offload") + plural(running);
        if (paused >= 1) parts << QString::number(paused) + QStringLiteral(" paused");
    } else if (paused >= 1) {
        parts << QStringLiteral("Paused: ") + QString::number(paused) + QStringLiteral(" offload") + plural(paused);
    }
    if (waiting >= 1) parts << QString::number(waiting) + QStringLiteral(" queued");
    return parts.join(QStringLiteral(" · "));
}

QString WindowText::productName() { return tarvo::Product::name; }

QString WindowText::ok() { return QStringLiteral("OK"); }

QString WindowText::switchLabel(bool on) { return on ? QStringLiteral("On") : QStringLiteral("Off"); }

QString WindowText::back() { return QStringLiteral("Back"); }

QString WindowText::verifyLabel() { return QStringLiteral("Verify backup"); }

QString WindowText::verifyTip()
{
    // The key is taken from the shortcut constant, so rebinding it there changes the tip as well.
    return QStringLiteral("Verify backup… (") + Shortcuts::verifyBackup
           + QStringLiteral(") — check a backup on a destination against its ASC MHL, without the card");
}

QString WindowText::hardwareLabel() { return QStringLiteral("Hardware"); }

QString WindowText::settingsTip() { return QStringLiteral("Settings (") + Shortcuts::settings + QStringLiteral(")"); }

// The summary is used only when hasLastTest is true; otherwise it is ignored and the tip is just
// the check and its shortcut.
QString WindowText::hardwareTip(bool hasLastTest, const QString& summary)
{
    const QString check = QStringLiteral("Check USB ports and disks (") + Shortcuts::hardware + QStringLiteral(")");
    return hasLastTest ? summary + QStringLiteral(" — ") + check : check;
}

namespace QuitText {

namespace {

// "DEST_H", "DEST_H and RAID_B", "A, B and C".
QString names(const QStringList& held)
{
    // value(0) gives an empty string for an empty list, where at(0) would be out of range.
    if (held.size() < 2) return held.value(0);
    // Joins all but the last name with commas, then adds the last after "and". For two names the
    // joined part is a single name, so no comma appears.
    return QStringList(held.cbegin(), held.cend() - 1).join(QStringLiteral(", ")) + QStringLiteral(" and ") + held.last();
}

// What a disk that holds a call means for the quit.
QString heldSentence(const QStringList& held)
{
    if (held.isEmpty()) return QString();
    // The parentheses around each conditional are needed: + binds tighter than ?:, so without them
    // the rest of the sentence would belong to one branch only.
    return (held.size() == 1 ? QStringLiteral("Disk ") + names(held) + QStringLiteral(" has not answered a call")
                             : QStringLiteral("Disks ") + names(held) + QStringLiteral(" have not answered calls")) +
           QStringLiteral(": ") + WindowText::productName() + QStringLiteral(" cannot end until ") + (held.size() == 1 ? QStringLiteral("it answers") : QStringLiteral("they answer")) +
           QStringLiteral(" \u2014 check ") + (held.size() == 1 ? QStringLiteral("the disk and its cable.") : QStringLiteral("the disks and their cables."));
}

} // namespace

// Words the disk clause itself instead of using heldSentence, because here it continues a sentence
// and needs a lower-case "disk".
QString question(const QStringList& held)
{
    if (held.isEmpty()) return QStringLiteral("An offload is running. Quit anyway?");
    // The disk is named where the eye lands first: it, not the offload, decides when the
    // program can end.
    return QStringLiteral("An offload is running and ") +
           (held.size() == 1 ? QStringLiteral("disk ") + names(held) + QStringLiteral(" is not answering")
                             : QStringLiteral("disks ") + names(held) + QStringLiteral(" are not answering")) +
           QStringLiteral(". Quit anyway?");
}

QString note(const QStringList& held)
{
    const QString base = QStringLiteral("Files in progress are deleted; finished files stay.");
    // The space is added only together with a disk sentence, so the plain note has no trailing
    // blank.
    return held.isEmpty() ? base : base + QLatin1Char(' ') + heldSentence(held);
}

QString stillRunningTitle() { return WindowText::productName() + QStringLiteral(" is still running"); }

QString stillRunning(const QStringList& held)
{
    return QStringLiteral("Its window is closed. ") + heldSentence(held);
}

QString quitting(const QStringList& held)
{
    const QString base = QStringLiteral("Quitting \u2014 waiting for the cancelled jobs to clean up.");
    return held.isEmpty() ? base : base + QLatin1Char(' ') + heldSentence(held);
}

} // namespace QuitText

} // namespace tarvoapp
