/* Every output routine the filter calls, declared once: its id, its role's
 * name, what it returns and the kind and name of each argument. The
 * prototypes below, the routine types of C++ callers, the host kit's sink,
 * its routine thunks and its trace are all made from this list.
 *
 * ICH6_ROUTINE_LIST(R0, R1, R2, R3, R4, R5) calls Rn once per routine
 * with n arguments:
 *     Rn(id, Name, returns, (KIND, name)...)
 * returns is VOID, or ANSWER for routine 5's answer to a mark. An
 * argument's KIND says what it is (the C type of each is ICH6_C_TYPE_KIND):
 *     DEC, HEX, CODE   a 32-bit value, traced as decimal, as 8 hex digits,
 *                      as a character code of at least 4 hex digits
 *     CODES(n)         16-bit codes, as many as argument n (1-based) says
 *     TAIL             the last three 32-bit fields of a style descriptor
 *     STYLE_BLOCK      a style descriptor, or null (routine 49)
 *     TAB_STOP, OBJECT_DESCRIPTION, HEADER_FOOTER_INFO, PAGE_RECORD,
 *     DIVISION_SPEC, DIVISION_ENTRY
 *                      a block the routine always expects (never null)
 * Every routine also receives user word 1 and user word 2 after its own
 * arguments. */
#ifndef ICH6_ROUTINE_LIST_H
#define ICH6_ROUTINE_LIST_H

#define ICH6_ROUTINE_LIST(R0, R1, R2, R3, R4, R5)                                                  \
    R1(1, Char, VOID, (CODE, code))                                                                \
    R1(2, Special, VOID, (DEC, n)) /* 1 tab, 4, 8 */                                               \
    R1(3, Value, VOID, (DEC, value))                                                               \
    R1(4, TabStop, VOID, (TAB_STOP, tab))                                                          \
    R2(5, Mark, ANSWER, (DEC, mark), (DEC, zero)) /* low 16 bits examined */                       \
    R3(18, SectionStart, VOID, (DEC, a), (DEC, b), (DEC, c))                                       \
    R1(20, Inconsistency, VOID, (DEC, what)) /* always 9 */                                        \
    R1(31, SelectFont, VOID, (HEX, key))                                                           \
    R3(49, Open, VOID, (HEX, tag), (HEX, key), (STYLE_BLOCK, block))                               \
    R2(50, Close, VOID, (HEX, tag), (HEX, key))                                                    \
    R4(51, StyleName, VOID, (CODES(3), name), (HEX, charSet), (DEC, length), (TAIL, tail))         \
    R3(73, HeaderFooterValues, VOID, (DEC, zero), (DEC, counter), (DEC, number))                   \
    R2(74, ObjectAnchor, VOID, (DEC, one), (HEX, key))                                             \
    R3(75, ObjectDescription, VOID, (DEC, zero), (DEC, index), (OBJECT_DESCRIPTION, description))  \
    R3(76, HeaderFooterBlock, VOID, (DEC, type), (DEC, number), (HEADER_FOOTER_INFO, info))        \
    R3(77, PageRecord, VOID, (DEC, one), (PAGE_RECORD, record), (DEC, zero))                       \
    R0(78, DivisionOpened, VOID)                                                                   \
    R0(79, DivisionClose, VOID)                                                                    \
    R1(80, DivisionOpen, VOID, (DIVISION_SPEC, spec))                                              \
    R1(81, DivisionPart, VOID, (DIVISION_ENTRY, entry))                                            \
    R0(82, DivisionPartsEnd, VOID)                                                                 \
    R2(88, Colour, VOID, (DEC, which), (HEX, colour))                                              \
    R2(89, StyleSetup, VOID, (DEC, one), (DEC, zero))                                              \
    R1(90, CharSet, VOID, (HEX, charSet))                                                          \
    R4(99, ParagraphValues, VOID, (DEC, code), (DEC, a), (DEC, b), (DEC, c))                       \
    R5(104, Font, VOID, (HEX, key), (HEX, flags), (CODES(4), codes), (DEC, count), (HEX, charSet)) \
    R1(138, SelectStyle, VOID, (HEX, key))                                                         \
    R3(139, StyleCode, VOID, (DEC, code), (HEX, key), (DEC, two))                                  \
    R4(141, Property, VOID, (DEC, class), (DEC, a), (DEC, b), (DEC, zero))                         \
    R1(142, Section, VOID, (DEC, what))

/* The C type of each kind, and of each kind of result. */
#define ICH6_C_TYPE_DEC uint32_t
#define ICH6_C_TYPE_HEX uint32_t
#define ICH6_C_TYPE_CODE uint32_t
#define ICH6_C_TYPE_CODES(n) const uint16_t*
#define ICH6_C_TYPE_TAIL const void*
#define ICH6_C_TYPE_STYLE_BLOCK const void*
#define ICH6_C_TYPE_TAB_STOP const void*
#define ICH6_C_TYPE_OBJECT_DESCRIPTION const void*
#define ICH6_C_TYPE_HEADER_FOOTER_INFO const void*
#define ICH6_C_TYPE_PAGE_RECORD const void*
#define ICH6_C_TYPE_DIVISION_SPEC const void*
#define ICH6_C_TYPE_DIVISION_ENTRY const void*
#define ICH6_C_RESULT_VOID void
#define ICH6_C_RESULT_ANSWER uint32_t

/* (KIND, name) -> the kind's C type. */
#define ICH6_C_TYPE(arg) ICH6_C_TYPE_OF_ arg
#define ICH6_C_TYPE_OF_(kind, name) ICH6_C_TYPE_##kind

#endif /* ICH6_ROUTINE_LIST_H */
