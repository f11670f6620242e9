/*
 * Splits a command line in one pass, toggling a quoted state at each double quote and cutting at
 * blanks or tabs outside quotes.
 */
#include "audio/cmdline.h"

std::vector<std::string> splitCommandLine(std::string_view cmdline)
{
    std::vector<std::string> args;
    std::string current;
    bool inArg = false; // also true for an argument that is only ""
    bool quoted = false;
    for (char c : cmdline) {
        // A quote marks an argument as begun even with nothing inside, so "" yields one empty
        // argument.
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inArg)
                args.push_back(std::move(current));
            current.clear();
            inArg = false;
        } else {
            current.push_back(c);
            inArg = true;
        }
    }
    if (inArg)
        args.push_back(std::move(current));
    return args;
}
