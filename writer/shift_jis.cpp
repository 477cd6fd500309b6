/*
 * Converts text between UTF-8 and Windows Shift_JIS, passing through UTF-16 in both directions
 * because ICU's converters work on it. Each conversion takes ICU's entry points from one shared
 * table, filled on first use, and opens a converter of its own that closes itself on return or
 * throw. The two directions treat failure differently: towards Shift_JIS it throws, while the way
 * back falls back to question marks, though failing to load ICU or open the converter throws in
 * both.
 */
#include "writer/shift_jis.h"

#include <dlfcn.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

// ICU's functions, looked up when the writer first converts: the ich6
// command links the writer for `ich6 make` alone, and loading ICU at every
// start would slow down each conversion of a small document by more than
// the conversion takes. The names are ICU's own, version suffix and all.
#define ICH6_ICU_NAME2(name) #name
// The extra macro layer matters: # does not expand its operand, so the argument must be expanded
// first. That turns ucnv_open into the suffixed name ICU's headers give it, and the version macro
// into its number.
#define ICH6_ICU_NAME(name) ICH6_ICU_NAME2(name)
// decltype leaves its operand unevaluated, so the headers supply the types here without the
// program referring to ICU's symbols at link time.
struct Icu {
    decltype(&ucnv_open) open;
    decltype(&ucnv_close) close;
    decltype(&ucnv_setFromUCallBack) setFromUCallBack;
    decltype(&ucnv_fromUChars) fromUChars;
    decltype(&ucnv_toUChars) toUChars;
    decltype(&u_strFromUTF8) strFromUtf8;
    decltype(&u_strToUTF8) strToUtf8;
    UConverterFromUCallback stopOnUnmappable;
};

// Fn is deduced from the field, so the looked-up address gets that field's type. A missing symbol
// throws, so a finished table holds no null entry.
template <typename Fn>
void Bind(void* lib, const char* name, Fn* out) {
    *out = reinterpret_cast<Fn>(::dlsym(lib, name));
    if (*out == nullptr) throw WriterError(std::string("ICU has no ") + name);
}

const Icu& LoadedIcu() {
    // A function-local static is filled once, even with concurrent callers. If the lambda throws,
    // the static stays uninitialised and the next call tries again. The library handle is not
    // closed, which keeps the pointers valid.
    static const Icu icu = [] {
        const char* name = "libicuuc.so." ICH6_ICU_NAME(U_ICU_VERSION_MAJOR_NUM);
        void* lib = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) throw WriterError(std::string("cannot load ICU (") + name + "): " + ::dlerror());
        Icu i{};
        Bind(lib, ICH6_ICU_NAME(ucnv_open), &i.open);
        Bind(lib, ICH6_ICU_NAME(ucnv_close), &i.close);
        Bind(lib, ICH6_ICU_NAME(ucnv_setFromUCallBack), &i.setFromUCallBack);
        Bind(lib, ICH6_ICU_NAME(ucnv_fromUChars), &i.fromUChars);
        Bind(lib, ICH6_ICU_NAME(ucnv_toUChars), &i.toUChars);
        Bind(lib, ICH6_ICU_NAME(u_strFromUTF8), &i.strFromUtf8);
        Bind(lib, ICH6_ICU_NAME(u_strToUTF8), &i.strToUtf8);
        Bind(lib, ICH6_ICU_NAME(UCNV_FROM_U_CALLBACK_STOP), &i.stopOnUnmappable);
        return i;
    }();
    return icu;
}
#undef ICH6_ICU_NAME
#undef ICH6_ICU_NAME2

struct ConverterCloser {
    // Opening the converter went through LoadedIcu() already, so the table exists by now and this
    // call neither loads nor throws.
    void operator()(UConverter* c) const { LoadedIcu().close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Windows Shift_JIS: keeps the NEC and IBM extension rows and maps 0x5C to
// the backslash.
Converter OpenCp932() {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(LoadedIcu().open("windows-31j", &status));
    if (U_FAILURE(status) || !c) throw WriterError("cannot open the Shift_JIS converter");
    return c;
}

std::string CodePointName(UChar32 cp) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(cp));
    return buf;
}

}  // namespace

Bytes Utf8ToSjis(std::string_view utf8) {
    const Icu& icu = LoadedIcu();
    UErrorCode status = U_ZERO_ERROR;
    int32_t ulen = 0;
    // A measuring pass: with no destination ICU only stores the needed length in ulen, and a
    // buffer overflow status is the normal outcome for non-empty text.
    icu.strFromUtf8(nullptr, 0, &ulen, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw WriterError("invalid UTF-8 in text");
    std::vector<UChar> u(static_cast<size_t>(ulen) + 1);
    // The reset is needed because the overflow counts as a failure, and ICU functions return at
    // once when handed a failed status.
    status = U_ZERO_ERROR;
    icu.strFromUtf8(u.data(), ulen + 1, &ulen, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw WriterError("invalid UTF-8 in text");

    Converter conv = OpenCp932();
    status = U_ZERO_ERROR;
    // By default ICU writes a substitute for an unmappable character and reports success. The stop
    // callback turns that into an error the loop can see.
    icu.setFromUCallBack(conv.get(), icu.stopOnUnmappable, nullptr, nullptr, nullptr, &status);
    Bytes out;
    // Convert one code point at a time so that an error can name it.
    int32_t i = 0;
    while (i < ulen) {
        UChar32 cp;
        int32_t start = i;
        // U16_NEXT moves i past one unit or a whole surrogate pair, so start to i is one complete
        // code point.
        U16_NEXT(u.data(), i, ulen, cp);
        char buf[8];
        status = U_ZERO_ERROR;
        int32_t n = icu.fromUChars(conv.get(), buf, sizeof buf, u.data() + start, i - start, &status);
        if (U_FAILURE(status) || n <= 0) throw WriterError("character " + CodePointName(cp) + " has no Shift_JIS form");
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::string SjisToUtf8(const Bytes& sjis) {
    if (sjis.empty()) return {};
    const Icu& icu = LoadedIcu();
    Converter conv = OpenCp932();
    UErrorCode status = U_ZERO_ERROR;
    // The generous size spares a measuring pass. Should it ever be too small, the status fails and
    // the question marks below are returned.
    std::vector<UChar> u(sjis.size() * 2 + 4);
    int32_t ulen = icu.toUChars(conv.get(), u.data(), static_cast<int32_t>(u.size()),
                                reinterpret_cast<const char*>(sjis.data()), static_cast<int32_t>(sjis.size()), &status);
    if (U_FAILURE(status)) return std::string(sjis.size(), '?');
    // One UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair takes four for two units.
    std::string out(static_cast<size_t>(ulen) * 3 + 4, '\0');
    int32_t olen = 0;
    status = U_ZERO_ERROR;
    icu.strToUtf8(out.data(), static_cast<int32_t>(out.size()), &olen, u.data(), ulen, &status);
    if (U_FAILURE(status)) return std::string(sjis.size(), '?');
    out.resize(static_cast<size_t>(olen));
    return out;
}

std::string SjisCodeToUtf8(uint16_t code) {
    Bytes b;
    // The high byte is left out when zero, so 0x0041 becomes the single byte 41 and 0x82A0 the
    // pair 82 A0.
    if (code > 0xFF) b.push_back(static_cast<uint8_t>(code >> 8));
    b.push_back(static_cast<uint8_t>(code));
    return SjisToUtf8(b);
}

}  // namespace ich6::writer
