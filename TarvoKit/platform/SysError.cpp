#include "platform/SysError.h"

#include <cstring>
#include <locale.h>

namespace tarvo {

QString systemErrorText(int code)
{
    // strerrordesc_np never looks at the locale; it returns null for unknown numbers.
    if (const char* text = strerrordesc_np(code)) return QString::fromUtf8(text);
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", locale_t(0));
    return QString::fromUtf8(strerror_l(code, cLocale));
}

} // namespace tarvo
