// "-" as a FILE: the document comes from standard input. It is read whole
// into a temporary file that has no name from the start (so nothing is left
// behind, whatever ends the command, SIGKILL included), and every place
// that opens an input opens that file for "-": a pipe works as well as a
// redirected file, and the checks, the filter and the child processes see
// an ordinary file.
#ifndef ICH6_TOOLS_STANDARD_INPUT_H
#define ICH6_TOOLS_STANDARD_INPUT_H

#include <string>
#include <vector>

namespace ich6::tools {

// The FILE that names standard input.
inline constexpr const char kStandardInputName[] = "-";

// Reads standard input to its end, once per process, when `files` holds
// "-". False with *error (for "ich6 COMMAND: -: ...") when it cannot be
// read or stored, or when it is a terminal.
bool TakeStandardInput(const std::vector<std::string>& files, std::string* error);

// The path to open for a FILE: the stored copy for "-", the FILE itself
// otherwise.
std::string OpenablePath(const std::string& file);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_STANDARD_INPUT_H
