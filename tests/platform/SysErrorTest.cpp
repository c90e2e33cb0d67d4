/*
 * Checks that system error texts stay English while the process runs under a German locale.
 */
#include "platform/SysError.h"
#include "support/TestSupport.h"

#include <cerrno>
#include <clocale>

TEST(SysError, EnglishWhateverTheLocale)
{
    const char* old = setlocale(LC_ALL, nullptr);
    // Copied because the next setlocale call may overwrite the string that old points to.
    const std::string saved = old ? old : "C";
    const bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    EXPECT_EQ(tarvo::systemErrorText(ENOENT), QStringLiteral("No such file or directory"));
    EXPECT_EQ(tarvo::systemErrorText(ENOSPC), QStringLiteral("No space left on device"));
    setlocale(LC_ALL, saved.c_str());
    if (!german) GTEST_SKIP() << "de_DE.UTF-8 locale is not installed; checked under C only";
}
