/*
 * Renders an event list as one line of space-separated items, each formatted into a small buffer
 * and then appended; an empty list gives an empty string.
 */
#include "writer/text_events.h"

#include <cstdio>

namespace ich6::writer {

std::string Describe(const TextEvents& events) {
    std::string out;
    char buf[40];
    for (const TextEvent& e : events) {
        if (!out.empty()) out += ' ';
        switch (e.kind) {
            case TextEventKind::kChar:
                // Only printable ASCII is shown as a quoted character, so a space or pad space
                // appears as ' '. Other codes appear as at least four hex digits, 0x7F as 007F.
                if (e.value >= 0x20 && e.value < 0x7F)
                    std::snprintf(buf, sizeof buf, "'%c'", static_cast<char>(e.value));
                else
                    std::snprintf(buf, sizeof buf, "%04X", e.value);
                break;
            case TextEventKind::kSpecial:
                // The tab format has no placeholder; printf functions ignore the surplus argument.
                std::snprintf(buf, sizeof buf, e.value == 1 ? "<tab>" : "<special %u>", e.value);
                break;
            case TextEventKind::kBreak: std::snprintf(buf, sizeof buf, "<break %c>", static_cast<char>(e.value)); break;
            case TextEventKind::kExtended: std::snprintf(buf, sizeof buf, "<ext %04X>", e.value); break;
            case TextEventKind::kAnchor: std::snprintf(buf, sizeof buf, "<anchor %u>", e.value); break;
            case TextEventKind::kFrame: std::snprintf(buf, sizeof buf, "<frame %u>", e.value); break;
        }
        out += buf;
    }
    return out;
}

}  // namespace ich6::writer
