/*
 * Reads a text in one pass by recursive descent: ParseJson hands it to a Reader, whose Document
 * calls Value, which picks a reading method from the first character and is called again by Array
 * and Object for nested values. The methods share the position at_ and report failure by returning
 * false, which the callers pass up at once. Fail keeps the first message, so the innermost reason
 * survives. Lookups in the finished tree go through operator[].
 */
#include "support/json_value.h"

#include <cstdlib>

namespace ich6::test {

// An absent key, or a value that is not an object, gives the same static Null, so chained lookups
// such as v["a"]["b"] need no checks in between and insert nothing.
const JsonValue& JsonValue::operator[](const std::string& key) const {
    static const JsonValue null;
    auto it = object.find(key);
    return kind == Kind::Object && it != object.end() ? it->second : null;
}

namespace {

class Reader {
public:
    explicit Reader(const std::string& s) : s_(s) {}

    bool Document(JsonValue* out) {
        Space();
        if (!Value(out, 0)) return false;
        Space();
        return at_ == s_.size() || Fail("text after the value");
    }
    std::string error;

private:
    bool Fail(const std::string& why) {
        // at_ is a byte offset from 0, taken where reading stopped, which can be just past the
        // offending character.
        if (error.empty()) error = "at " + std::to_string(at_) + ": " + why;
        return false;
    }
    void Space() {
        while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == '\n' || s_[at_] == '\r')) ++at_;
    }
    bool Literal(const char* word) {
        const std::string w(word);
        // compare shortens the range at the end of the text, so a cut-off word such as "tru" is
        // simply unequal.
        if (s_.compare(at_, w.size(), w) != 0) return Fail("unexpected character");
        at_ += w.size();
        return true;
    }
    bool Value(JsonValue* v, int depth) {
        // The outermost value has depth 0 and each enclosing array or object adds 1, so depth 256
        // is still read and 257 refused. This bounds the recursion.
        if (depth > 256) return Fail("nested too deep");
        if (at_ >= s_.size()) return Fail("a value is missing");
        const char c = s_[at_];
        if (c == '{') return Object(v, depth);
        if (c == '[') return Array(v, depth);
        if (c == '"') {
            v->kind = JsonValue::Kind::String;
            return String(&v->string);
        }
        if (c == 't' || c == 'f') {
            v->kind = JsonValue::Kind::Bool;
            v->boolean = c == 't';
            return Literal(c == 't' ? "true" : "false");
        }
        if (c == 'n') return Literal("null");
        // Whatever matched nothing above lands here, so the ']' in "[1,]" is reported as "not a
        // value".
        return Number(v);
    }
    bool Number(JsonValue* v) {
        const size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        auto digits = [&] {
            const size_t from = at_;
            while (at_ < s_.size() && s_[at_] >= '0' && s_[at_] <= '9') ++at_;
            return at_ - from;
        };
        const size_t lead = at_;
        if (digits() == 0) return Fail("not a value");
        // "012" has three digits from lead on and is refused; "0", "-0" and "0.5" have one digit
        // here and pass.
        if (s_[lead] == '0' && at_ - lead > 1) return Fail("a number with a leading zero");
        if (at_ < s_.size() && s_[at_] == '.') {
            ++at_;
            if (digits() == 0) return Fail("no digits after the point");
        }
        if (at_ < s_.size() && (s_[at_] == 'e' || s_[at_] == 'E')) {
            ++at_;
            if (at_ < s_.size() && (s_[at_] == '+' || s_[at_] == '-')) ++at_;
            if (digits() == 0) return Fail("no digits in the exponent");
        }
        v->kind = JsonValue::Kind::Number;
        // The span has been checked by now, so strtod is not given forms that JSON lacks, such as
        // hexadecimal or "inf".
        v->number = std::strtod(s_.substr(start, at_ - start).c_str(), nullptr);
        return true;
    }
    // Expects a code point up to 0x10FFFF that is no surrogate, as String ensures. 0x20AC takes
    // the three-byte branch and gives E2 82 AC.
    static void Utf8(unsigned cp, std::string* out) {
        if (cp < 0x80) {
            *out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            *out += static_cast<char>(0xC0 | (cp >> 6));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            *out += static_cast<char>(0xE0 | (cp >> 12));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            *out += static_cast<char>(0xF0 | (cp >> 18));
            *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            *out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    bool Hex4(unsigned* out) {
        if (at_ + 4 > s_.size()) return Fail("a short \\u escape");
        *out = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = s_[at_++];
            *out <<= 4;
            if (c >= '0' && c <= '9')
                *out |= static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                *out |= static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                *out |= static_cast<unsigned>(c - 'A' + 10);
            else
                return Fail("a bad \\u escape");
        }
        return true;
    }
    bool String(std::string* out) {
        ++at_;  // the quote
        while (at_ < s_.size()) {
            // Unsigned, because where char is signed the UTF-8 bytes from 0x80 up would be
            // negative and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[at_]);
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c < 0x20) return Fail("a control character in a string");
            if (c != '\\') {
                *out += static_cast<char>(c);
                ++at_;
                continue;
            }
            if (++at_ >= s_.size()) break;
            const char e = s_[at_++];
            switch (e) {
                case '"': *out += '"'; break;
                case '\\': *out += '\\'; break;
                case '/': *out += '/'; break;
                case 'b': *out += '\b'; break;
                case 'f': *out += '\f'; break;
                case 'n': *out += '\n'; break;
                case 'r': *out += '\r'; break;
                case 't': *out += '\t'; break;
                case 'u': {
                    unsigned cp = 0;
                    if (!Hex4(&cp)) return false;
                    if (cp >= 0xD800 && cp < 0xDC00) {
                        unsigned low = 0;
                        if (s_.compare(at_, 2, "\\u") != 0) return Fail("a lone surrogate");
                        at_ += 2;
                        if (!Hex4(&low) || low < 0xDC00 || low >= 0xE000) return Fail("a lone surrogate");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp < 0xE000) {
                        return Fail("a lone surrogate");
                    }
                    Utf8(cp, out);
                    break;
                }
                default: return Fail("an unknown escape");
            }
        }
        return Fail("an unterminated string");
    }
    bool Array(JsonValue* v, int depth) {
        v->kind = JsonValue::Kind::Array;
        ++at_;
        Space();
        // An empty array is accepted here, before the first item; after a comma a value must
        // follow.
        if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
        for (;;) {
            JsonValue item;
            Space();
            if (!Value(&item, depth + 1)) return false;
            v->array.push_back(std::move(item));
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == ']') return ++at_, true;
            return Fail("',' or ']' expected");
        }
    }
    bool Object(JsonValue* v, int depth) {
        v->kind = JsonValue::Kind::Object;
        ++at_;
        Space();
        if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
        for (;;) {
            Space();
            if (at_ >= s_.size() || s_[at_] != '"') return Fail("a key expected");
            std::string key;
            if (!String(&key)) return false;
            Space();
            if (at_ >= s_.size() || s_[at_] != ':') return Fail("':' expected");
            ++at_;
            Space();
            JsonValue item;
            if (!Value(&item, depth + 1)) return false;
            if (!v->object.emplace(key, std::move(item)).second) return Fail("the key " + key + " twice");
            Space();
            if (at_ < s_.size() && s_[at_] == ',') {
                ++at_;
                continue;
            }
            if (at_ < s_.size() && s_[at_] == '}') return ++at_, true;
            return Fail("',' or '}' expected");
        }
    }

    const std::string& s_;
    size_t at_ = 0;
};

}  // namespace

// Resets *out first, so after a failure it holds whatever was read before the error. error may be
// null and is left alone on success.
bool ParseJson(const std::string& text, JsonValue* out, std::string* error) {
    Reader r(text);
    *out = JsonValue{};
    if (r.Document(out)) return true;
    if (error != nullptr) *error = r.error;
    return false;
}

}  // namespace ich6::test
