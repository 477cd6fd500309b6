/*
 * Builds two sample documents through the writer: settings records are encoded and stored by tag,
 * then the body is appended through the document's TextBuilder. Each call returns a new Document.
 */
#include "support/rich_document.h"

#include "writer/shift_jis.h"

namespace ich6::test {

using namespace writer;

Document RichDocument() {
    Document doc;
    HeaderFooterSettings header;
    // By the bit layout given in LongDocument, 0x01 is position 1 with selector 0; 0x0B keeps
    // items 1 to 3 hidden.
    header.item_flags = {0x01, 0x0B, 0x0B, 0x0B};  // item 0: centred, page selector 0
    doc.settings().Set(kTagHeaderSettings, header.Encode());
    HeaderFooterTexts texts;
    // Header texts are converted to Shift-JIS here, while TextBuilder's Text is given the literal
    // as it stands.
    texts.texts[0] = Utf8ToSjis("報告書の見出し");
    doc.settings().Set(kTagHeaderText, texts.Encode());
    doc.settings().Set(kTagPageLine, PageLine{}.Encode());  // "- ? -" as a centred footer

    TextBuilder& t = doc.text();
    t.Paragraph(ParagraphRecord().Align(1)).Text("一太郎文書の本文です。").Break('A');
    t.Attr(0x00050000).Text("赤い文字").Attr(0x00000010).Text("太字の文字").Attr(0).Break('A');
    t.Block(BlockSpec{.long_header = true, .no_content = true, .kind = 0xE, .object = 1});
    t.Text("最後の段落").Break('A');
    Document sub;
    sub.text().Text("埋め込まれた文書");
    doc.Embed(sub);
    return doc;
}

Document LongDocument(int paragraphs, const std::string& oddHeader, const std::string& evenHeader) {
    Document doc;
    HeaderFooterSettings header;
    // Position in bits 0-1 (0 left, 2 right), page selector in bits 2-3
    // (0 odd pages, 1 even pages); 0x0B: never shown.
    header.item_flags = {0x00, 0x06, 0x0B, 0x0B};
    doc.settings().Set(kTagHeaderSettings, header.Encode());
    HeaderFooterTexts texts;
    texts.texts[0] = Utf8ToSjis(oddHeader);
    texts.texts[1] = Utf8ToSjis(evenHeader);
    doc.settings().Set(kTagHeaderText, texts.Encode());
    doc.settings().Set(kTagPageLine, PageLine{}.Encode());
    TextBuilder& t = doc.text();
    // A count of zero or less leaves the body without paragraphs, but the header and page line
    // settings are still there.
    for (int i = 0; i < paragraphs; ++i)
        t.Text("これは長い文書の段落です。印刷すると何枚かの紙になります。").Break('A');
    return doc;
}

}  // namespace ich6::test
