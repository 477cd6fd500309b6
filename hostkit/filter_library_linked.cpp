// The filter linked into the program, for builds that cannot load a library
// (the WebAssembly module): "loading" it hands out its own entry points.
#ifdef ICH6_LINKED_FILTER
#include "hostkit/driver.h"
#include "hostkit/linked_filter.h"

namespace ich6::host {

std::unique_ptr<FilterLibrary> FilterLibrary::Load(const std::string& path, std::string*) {
    std::unique_ptr<FilterLibrary> lib(new FilterLibrary());
    lib->handle_ = nullptr;  // nothing to close
    lib->path_ = path;
    lib->api_ = LinkedFilterApi();
    return lib;
}

FilterLibrary::~FilterLibrary() = default;

}  // namespace ich6::host
#endif
