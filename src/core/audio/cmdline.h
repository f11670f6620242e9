#pragma once
// Splitting an encoder command line into the program and its arguments, the
// way the command lines of this program are written: blanks (and tabs)
// separate arguments, a double quote starts or ends a quoted run in which
// blanks are kept, and the quotes themselves are dropped. "" gives an empty
// argument. There are no escapes: a path may end in a backslash. Pure.

#include <string>
#include <string_view>
#include <vector>

std::vector<std::string> splitCommandLine(std::string_view cmdline);
