// The one exception type of the document writer: an impossible or
// contradictory request (a layout the reading rules cannot follow, a text
// that cannot be encoded, a malformed recipe line).
#ifndef ICH6_WRITER_WRITER_ERROR_H
#define ICH6_WRITER_WRITER_ERROR_H

#include <stdexcept>
#include <string>

namespace ich6::writer {

class WriterError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace ich6::writer

#endif  // ICH6_WRITER_WRITER_ERROR_H
