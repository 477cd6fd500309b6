// Writer documents for the HTML tests: one with the parts a reader looks
// for, one long enough to print on several pages.
#ifndef ICH6_TESTS_SUPPORT_RICH_DOCUMENT_H
#define ICH6_TESTS_SUPPORT_RICH_DOCUMENT_H

#include <string>

#include "writer/document.h"

namespace ich6::test {

// A header and the page line, styled and coloured Japanese text, an
// embedded sub-document at its anchor.
writer::Document RichDocument();

// `paragraphs` paragraphs of Japanese text; the page line "- ? -" centred
// at the foot of every page; header item 0 `oddHeader` at the left on odd
// pages, header item 1 `evenHeader` at the right on even pages.
writer::Document LongDocument(int paragraphs, const std::string& oddHeader, const std::string& evenHeader);

}  // namespace ich6::test

#endif  // ICH6_TESTS_SUPPORT_RICH_DOCUMENT_H
