#include "writer/shift_jis.h"

#include <unicode/ucnv.h>
#include <unicode/ustring.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "writer/writer_error.h"

namespace ich6::writer {

namespace {

struct ConverterCloser {
    void operator()(UConverter* c) const { ucnv_close(c); }
};
using Converter = std::unique_ptr<UConverter, ConverterCloser>;

// Windows Shift_JIS: keeps the NEC and IBM extension rows and maps 0x5C to
// the backslash.
Converter OpenCp932() {
    UErrorCode status = U_ZERO_ERROR;
    Converter c(ucnv_open("windows-31j", &status));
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
    UErrorCode status = U_ZERO_ERROR;
    int32_t ulen = 0;
    u_strFromUTF8(nullptr, 0, &ulen, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) throw WriterError("invalid UTF-8 in text");
    std::vector<UChar> u(static_cast<size_t>(ulen) + 1);
    status = U_ZERO_ERROR;
    u_strFromUTF8(u.data(), ulen + 1, &ulen, utf8.data(), static_cast<int32_t>(utf8.size()), &status);
    if (U_FAILURE(status)) throw WriterError("invalid UTF-8 in text");

    Converter conv = OpenCp932();
    status = U_ZERO_ERROR;
    ucnv_setFromUCallBack(conv.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &status);
    Bytes out;
    // Convert one code point at a time so that an error can name it.
    int32_t i = 0;
    while (i < ulen) {
        UChar32 cp;
        int32_t start = i;
        U16_NEXT(u.data(), i, ulen, cp);
        char buf[8];
        status = U_ZERO_ERROR;
        int32_t n = ucnv_fromUChars(conv.get(), buf, sizeof buf, u.data() + start, i - start, &status);
        if (U_FAILURE(status) || n <= 0) throw WriterError("character " + CodePointName(cp) + " has no Shift_JIS form");
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

std::string SjisToUtf8(const Bytes& sjis) {
    if (sjis.empty()) return {};
    Converter conv = OpenCp932();
    UErrorCode status = U_ZERO_ERROR;
    std::vector<UChar> u(sjis.size() * 2 + 4);
    int32_t ulen =
        ucnv_toUChars(conv.get(), u.data(), static_cast<int32_t>(u.size()), reinterpret_cast<const char*>(sjis.data()),
                      static_cast<int32_t>(sjis.size()), &status);
    if (U_FAILURE(status)) return std::string(sjis.size(), '?');
    std::string out(static_cast<size_t>(ulen) * 3 + 4, '\0');
    int32_t olen = 0;
    status = U_ZERO_ERROR;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &olen, u.data(), ulen, &status);
    if (U_FAILURE(status)) return std::string(sjis.size(), '?');
    out.resize(static_cast<size_t>(olen));
    return out;
}

std::string SjisCodeToUtf8(uint16_t code) {
    Bytes b;
    if (code > 0xFF) b.push_back(static_cast<uint8_t>(code >> 8));
    b.push_back(static_cast<uint8_t>(code));
    return SjisToUtf8(b);
}

}  // namespace ich6::writer
