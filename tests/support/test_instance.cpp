/*
 * Ties one filter instance to its recorder and input stream for its lifetime.
 */
#include "support/test_instance.h"

#include <stdexcept>

#include "support/linked_filter.h"

namespace ich6::test {

TestInstance::TestInstance(std::vector<uint8_t> bytes) : stream_(std::move(bytes)) {
    const host::FilterApi api = LinkedFilterApi();
    proc_ = api.VwAllocProc();
    if (proc_ == nullptr) throw std::runtime_error("VwAllocProc refused");
    host::InstallRoutines(api, proc_, recorder_, context_);
    proc_->sd.stream = stream_.host();
}

TestInstance::~TestInstance() {
    // Closing works on proc_, so it must come before the instance is freed.
    VwStreamClose(0, proc_);
    VwFreeProc(proc_);
}

}  // namespace ich6::test
