#pragma once
// English texts for system error numbers, whatever the user's locale: these texts end up in
// reports that are read on other machines, so they must not change with the language settings.

#include <QString>

namespace tarvo {

// The system's description of an error number in English ("No such file or directory").
QString systemErrorText(int code);

} // namespace tarvo
