// A strict reader of JSON (RFC 8259) for tests that check what the command
// prints: anything it does not accept is not JSON.
#ifndef ICH6_TESTS_SUPPORT_JSON_VALUE_H
#define ICH6_TESTS_SUPPORT_JSON_VALUE_H

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ich6::test {

struct JsonValue {
    enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    std::string string;  // UTF-8, escapes resolved
    std::vector<JsonValue> array;
    std::map<std::string, JsonValue> object;

    bool Has(const std::string& key) const { return kind == Kind::Object && object.count(key) != 0; }
    const JsonValue& operator[](const std::string& key) const;  // Null when absent
};

// The one value that `text` holds (surrounding white space allowed); false
// with *error (position and reason) when it is not exactly one JSON value.
bool ParseJson(const std::string& text, JsonValue* out, std::string* error);

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_JSON_VALUE_H
