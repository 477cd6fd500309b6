// The entry points of the filter core linked into the test program, in the
// form the driver takes; lets tests drive the filter without dlopen.
#ifndef ICH6_TESTS_SUPPORT_LINKED_FILTER_H
#define ICH6_TESTS_SUPPORT_LINKED_FILTER_H

#include "hostkit/driver.h"

namespace ich6::test {

host::FilterApi LinkedFilterApi();

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_LINKED_FILTER_H
