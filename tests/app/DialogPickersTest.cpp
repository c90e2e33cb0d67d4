// The desktop's pickers open in the folder the model gives them. Each dialog is found while it is
// open and cancelled by the test itself, so no test waits on a person.
#include "desktop/DesktopServices.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using tarvoapp::DialogPickers;

namespace {

// Runs `pick` while a timer looks for the file dialog it opens, notes the folder the dialog
// shows, and cancels it. Returns the folder seen (empty when no dialog showed).
std::string folderShownBy(const std::function<void()>& pick)
{
    QString seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            if (!dialog || !dialog->isVisible()) continue;
            seen = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    poll.start();
    pick();
    poll.stop();
    return seen.toStdString();
}

} // namespace

TEST(DialogPickers, EachPickerOpensInTheFolderItIsGiven)
{
    tarvotest::TempDir tmp;
    const QString start = tmp.file("shoot/day1");
    ASSERT_TRUE(QDir().mkpath(start));
    const std::string expected = start.toStdString();
    DialogPickers pickers;
    std::optional<QString> folder = QStringLiteral("unset");
    EXPECT_EQ(folderShownBy([&] { folder = pickers.pickFolder(QStringLiteral("Choose"), start); }), expected);
    EXPECT_EQ(folder, std::nullopt) << "a cancelled picker answers nothing";

    std::optional<QString> file = QStringLiteral("unset");
    EXPECT_EQ(folderShownBy([&] { file = pickers.pickFile(QStringLiteral("Choose"), {QStringLiteral("LUT (*.cube)")}, start); }),
              expected);
    EXPECT_EQ(file, std::nullopt);

    std::optional<std::pair<QString, bool>> checked = std::make_pair(QString(), true);
    EXPECT_EQ(folderShownBy([&] {
                  checked = pickers.pickFolderWithCheck(QStringLiteral("Choose"), QStringLiteral("Save a report"), true, start);
              }),
              expected);
    EXPECT_EQ(checked, std::nullopt);
}
