// Strings that come from outside (file names, bytes of a document) made
// safe for output that must be valid UTF-8.
#ifndef ICH6_TOOLS_UTF8_H
#define ICH6_TOOLS_UTF8_H

#include <string>

namespace ich6::tools {

// The string with every byte that is not part of a well-formed UTF-8
// sequence replaced by U+FFFD.
std::string ValidUtf8(const std::string& s);

// A JSON string literal, quotes included: valid UTF-8, control characters
// escaped.
std::string JsonString(const std::string& s);

}  // namespace ich6::tools

#endif  // ICH6_TOOLS_UTF8_H
