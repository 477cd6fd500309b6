// Subcommands of the ich6 command register themselves here, one file each.
#ifndef ICH6_TOOLS_COMMAND_H
#define ICH6_TOOLS_COMMAND_H

#include <string>
#include <vector>

namespace ich6::tools {

// Exit statuses shared by every subcommand; documented in --help and the
// manual page.
enum ExitStatus : int {
    kExitOk = 0,
    kExitInternal = 1,     // a fault in ich6 itself
    kExitBadInput = 2,     // missing/unreadable file, not an Ichitaro 5/6 document
    kExitOutput = 3,       // output could not be written
    kExitUsage = 4,        // bad command line
    kExitRejected = 5,     // the filter rejected the document
    kExitOldVersion = 6,   // a version 4 document, which this filter does not read
    kExitDamaged = 7,      // truncated or malformed document
    kExitSomeFailed = 8,   // batch: at least one document failed
    kExitTimeLimit = 9,    // the conversion did not end within the time limit
    kExitChanged = 10,     // the file changed or could not be read while it was converted
    kExitIncomplete = 11,  // the document claims more than the file holds; the output ends
                           // where the file does and is kept
};

// Whether a document's output is kept (committed, passed on) after it ended
// with this status.
inline bool OutputKept(int status) { return status == kExitOk || status == kExitIncomplete; }

struct Command {
    const char* name;
    const char* summary;                               // one line for the command list
    int (*run)(const std::vector<std::string>& args);  // args exclude the command name
};

// Registers at static-initialisation time; see REGISTER_COMMAND.
struct CommandRegistration {
    explicit CommandRegistration(const Command& c);
};
const std::vector<Command>& Commands();

}  // namespace ich6::tools

#define ICH6_REGISTER_COMMAND(ident, name, summary, fn)                    \
    static const ::ich6::tools::CommandRegistration ident##_registration { \
        { name, summary, fn }                                              \
    }

#endif  // ICH6_TOOLS_COMMAND_H
