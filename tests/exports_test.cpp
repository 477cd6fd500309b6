// The built libich6.so exports exactly the committed list (filter/exports.txt)
// with the right kind of symbol, imports the five memory services, and keeps
// the version marker in read-only memory right behind the empty version text.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string Run(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << command;
    return out;
}

// name -> "function" / "data" / "undefined" / "other:<type letter>" from nm output.
std::map<std::string, std::string> NmSymbols(const std::string& flags) {
    std::map<std::string, std::string> symbols;
    std::istringstream in(Run("nm -D " + flags + " '" + std::string(ICH6_FILTER_PATH) + "'"));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string a, b, c;
        fields >> a >> b >> c;
        std::string type = c.empty() ? a : b;  // undefined symbols have no address
        std::string name = c.empty() ? b : c;
        const size_t at = name.find('@');
        if (at != std::string::npos) name.resize(at);
        if (type == "A") continue;  // the version node itself
        std::string kind;
        if (type == "T" || type == "W" || type == "i")
            kind = "function";
        else if (type == "D" || type == "B" || type == "R" || type == "V")
            kind = "data";
        else if (type == "U" || type == "w")
            kind = "undefined";
        else
            kind = "other:" + type;
        symbols[name] = kind;
    }
    return symbols;
}

TEST(Exports, DefinedSymbolsAreExactlyTheCommittedList) {
    std::map<std::string, std::string> expected;
    std::ifstream list(std::string(ICH6_SOURCE_DIR) + "/filter/exports.txt");
    ASSERT_TRUE(list.good());
    std::string name, kind;
    while (list >> name >> kind) expected[name] = kind;
    ASSERT_EQ(expected.size(), 24u);
    EXPECT_EQ(NmSymbols("--defined-only"), expected);
}

TEST(Exports, MemoryServicesAreImported) {
    const auto undefined = NmSymbols("--undefined-only");
    for (const char* s : {"SYSNativeAlloc", "SYSNativeLock", "SYSNativeUnlock", "SYSNativeReAlloc", "SYSNativeFree"}) {
        auto it = undefined.find(s);
        ASSERT_NE(it, undefined.end()) << s;
        EXPECT_EQ(it->second, "undefined") << s;
    }
}

// True when addr lies in a mapping of this process that is not writable.
bool InReadOnlyMapping(const void* addr) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    const auto a = reinterpret_cast<uintptr_t>(addr);
    while (std::getline(maps, line)) {
        unsigned long lo = 0, hi = 0;
        char perms[5] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) != 3) continue;
        if (a >= lo && a < hi) return perms[1] != 'w';
    }
    return false;
}

TEST(Exports, VersionPointsAtAZeroByteWithTheMarkerBehind) {
    void* lib = dlopen(ICH6_FILTER_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto* version = static_cast<const char* const*>(dlsym(lib, "version"));
    ASSERT_NE(version, nullptr);
    const char* text = *version;
    EXPECT_EQ(text[0], '\0');
    EXPECT_STREQ(text + 1, "ZEB_VER=8.5.4.9.1901010828");
    EXPECT_TRUE(InReadOnlyMapping(text));
    const auto* id = static_cast<const unsigned char*>(dlsym(lib, "Ich6OverlayId"));
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id[0] | (id[1] << 8), 1085);
    EXPECT_TRUE(InReadOnlyMapping(id));
    dlclose(lib);
}

}  // namespace
