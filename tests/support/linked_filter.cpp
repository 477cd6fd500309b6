/*
 * Passes on the host kit's table of linked entry points.
 */
#include "support/linked_filter.h"

#include "hostkit/linked_filter.h"

namespace ich6::test {

host::FilterApi LinkedFilterApi() { return host::LinkedFilterApi(); }

}  // namespace ich6::test
