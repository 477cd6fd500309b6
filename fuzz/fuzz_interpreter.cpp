// The text record interpreter on a raw buffer. The context is real: a
// writer-made document is opened and read through its layout, header/footer
// and secondary text stages, so the style font table, the font key table,
// both attribute lists and the secondary run table are loaded as the
// interpreter meets them in a document. Then the input is interpreted the
// way the text pump hands it over: again and again from where the previous
// call stopped, the host stopping at breaks as the input decides.
//
// Input: one mode byte, then the text bytes. Mode bit 0: interpret as the
// secondary text (runs from the secondary run table); bit 1: as the text of
// embedded sub-document (mode >> 2) (keys offset, no stops).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/fuzz_host.h"
#include "container/container.h"
#include "driver/driver.h"
#include "text/text.h"
#include "writer/document.h"

namespace {

using namespace ich6::writer;

// Styles with distinct fonts per class, a font list, short attribute runs
// of every kind of value, and a secondary text with its own run table.
const Bytes& ContextDocument() {
    static const Bytes bytes = [] {
        Document doc;
        doc.layout().index.every = 3;
        TextBuilder& t = doc.text();
        const uint32_t values[] = {0, 0x00050010, 0x0F400040, 0x00808010, 0x00070000, 0x00010050, 0x00C00000};
        for (int i = 0; i < 400; ++i) t.Attr(values[i % 7]).Text(i % 2 ? "文字列" : "ab12").Break('A');
        for (uint16_t s = 0; s < 6; ++s) {
            StyleEntry e;
            e.fonts = {static_cast<uint16_t>(1 + s % 3), static_cast<uint16_t>(2 + s), 3, static_cast<uint16_t>(s)};
            e.flag_bits = static_cast<uint8_t>(s & 3);
            e.colour = static_cast<uint8_t>(s);
            doc.AddStyle(e);
        }
        FontList fonts;
        for (uint16_t n = 1; n <= 6; ++n) fonts.fonts.push_back({n, FontName(n % 2 ? "明朝" : "Gothic")});
        doc.settings().Set(kTagFontList, fonts.Encode());
        TextBuilder secondary;
        for (int i = 0; i < 20; ++i) secondary.Attr(values[i % 7]).Text("副文 text").Break('A');
        doc.SecondaryText(secondary);
        return doc.Build().bytes;
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace ich6;
    if (size < 1) return 0;
    fuzz::StrictMemory memory;
    {
        const Bytes& context = ContextDocument();
        fuzz::FuzzInstance t(context.data(), context.size());
        StreamData& sd = t.sd();
        DocState& doc = MainDoc(sd);
        if (!t.OpenAndSection()) fuzz::Finding("the context document was rejected");
        for (int call = 0; call < 8 && !sd.save.secondaryDone; ++call) VwStreamRead(0, t.proc());
        if (LocateText(doc, sd) != 1) fuzz::Finding("the context document has no text");
        if (data[0] & 1) {
            sd.save.StreamFlags |= kSecondaryText;
            sd.save.RunLengthIndex = 4;
            sd.save.AttrValueIndex = 0;
        }
        if (data[0] & 2) {
            sd.save.StreamFlags |= kInSubDocument;
            sd.save.objectIndex = static_cast<uint16_t>(data[0] >> 2);
        }
        t.SetStopPolicy(fuzz::StopChooser(data, size));
        SelectDefaultDefinitions(sd);

        // The input is copied so that the sanitizer sees its exact end.
        const std::vector<uint8_t> text(data + 1, data + size);
        uint32_t pos = 0;
        while (pos < text.size()) {
            uint32_t consumed = 0;
            const int32_t r =
                InterpretText(doc, text.data() + pos, static_cast<uint32_t>(text.size() - pos), &consumed, sd);
            if (consumed > text.size() - pos) fuzz::Finding("consumed past the buffer");
            if (consumed == 0) break;
            pos += consumed;
            if (r == 0) sd.save.AttributeApplied = 0;  // as the pump does after a stop
        }
    }
    memory.Check("after close");
    return 0;
}
