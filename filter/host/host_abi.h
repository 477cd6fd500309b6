/* The binary interface between the ich6 filter and its host.
 *
 * Filter and host both compile against this header, so the layout of the
 * input stream, the memory services and every output routine's prototype
 * cannot drift apart. Integer arguments are 32-bit unsigned values, pointers
 * are pointers, the two user words are pointer-sized. Plain C so that any
 * host can include it.
 */
#ifndef ICH6_HOST_ABI_H
#define ICH6_HOST_ABI_H

#include <stdint.h>

#include "routine_list.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef uintptr_t Ich6Word;   /* user words, the word of VwLocalUp/Down */
typedef uintptr_t Ich6Handle; /* host memory handle; 0 = none */

/* ---- host input stream ------------------------------------------------ */
/* The filter calls only Read, Seek and Tell (members 2, 4 and 5), always
 * with the stream itself first; every call returns 0 on success. The other
 * members belong to the host. */
typedef struct HostStream HostStream;
struct HostStream {
    void *hostMember1;
    uint32_t (*Read)(HostStream *self, void *buffer, uint32_t count16, uint32_t *countRead);
    void *hostMember3;
    uint32_t (*Seek)(HostStream *self, uint32_t origin16, uint32_t offset); /* 0 start, 1 current */
    uint32_t (*Tell)(HostStream *self, uint32_t *position);
};

enum { ICH6_SEEK_SET = 0, ICH6_SEEK_CUR = 1 };

/* ---- host memory services (imported by the filter) --------------------- */
Ich6Handle SYSNativeAlloc(uint32_t size);
void *SYSNativeLock(Ich6Handle handle);
void SYSNativeUnlock(Ich6Handle handle);
Ich6Handle SYSNativeReAlloc(Ich6Handle handle, uint32_t size);
void SYSNativeFree(Ich6Handle handle);

/* ---- host records the filter fills ------------------------------------ */
/* Open writes the two numbers and the 14 bytes of the format name, and
 * nothing else: the host's own record may go on past the name. */
#define ICH6_FORMAT_NAME "Ichitaro 56.x"
enum { ICH6_FORMAT_NAME_SIZE = 14 }; /* sizeof ICH6_FORMAT_NAME, its NUL included */
typedef struct FileInfo {
    uint32_t fileType;  /* 120 */
    uint32_t charSetId; /* 0x13A40000 */
    uint8_t host[16];   /* the host's own, never touched */
    char formatName[ICH6_FORMAT_NAME_SIZE];
} FileInfo;

enum { ICH6_RTNS_ENTRIES = 36 };
typedef void (*Ich6Entry)(void);
typedef struct VwRtns {
    Ich6Entry entry[ICH6_RTNS_ENTRIES];
} VwRtns;

/* ---- character set ids ------------------------------------------------ */
#define ICH6_CS_SHIFT_JIS 0x13A40000u
#define ICH6_CS_GB2312 0x13A80000u
#define ICH6_CS_KSC5601 0x13B50000u
#define ICH6_CS_BIG5 0x13B60000u
#define ICH6_CS_UNICODE 0x14B00000u

/* ---- output routines -------------------------------------------------- */
/* Every routine receives its own arguments, then user word 1, then user
 * word 2. The table stores them as Ich6Routine; each call casts to the
 * routine's own type below. Ids run 0..148; 0, 119 and 120 have no slot. */
typedef void (*Ich6Routine)(void);

#define ICH6_UW Ich6Word user1, Ich6Word user2
#define ICH6_RTN_TYPEDEF0(id, name, r) typedef ICH6_C_RESULT_##r (*Ich6Rtn##id)(ICH6_UW);
#define ICH6_RTN_TYPEDEF1(id, name, r, a) typedef ICH6_C_RESULT_##r (*Ich6Rtn##id)(ICH6_C_TYPE(a), ICH6_UW);
#define ICH6_RTN_TYPEDEF2(id, name, r, a, b) \
    typedef ICH6_C_RESULT_##r (*Ich6Rtn##id)(ICH6_C_TYPE(a), ICH6_C_TYPE(b), ICH6_UW);
#define ICH6_RTN_TYPEDEF3(id, name, r, a, b, c) \
    typedef ICH6_C_RESULT_##r (*Ich6Rtn##id)(ICH6_C_TYPE(a), ICH6_C_TYPE(b), ICH6_C_TYPE(c), ICH6_UW);
#define ICH6_RTN_TYPEDEF4(id, name, r, a, b, c, d) \
    typedef ICH6_C_RESULT_##r (*Ich6Rtn##id)(ICH6_C_TYPE(a), ICH6_C_TYPE(b), ICH6_C_TYPE(c), ICH6_C_TYPE(d), ICH6_UW);
#define ICH6_RTN_TYPEDEF5(id, name, r, a, b, c, d, e)                                                        \
    typedef ICH6_C_RESULT_##r (*Ich6Rtn##id)(ICH6_C_TYPE(a), ICH6_C_TYPE(b), ICH6_C_TYPE(c), ICH6_C_TYPE(d), \
                                             ICH6_C_TYPE(e), ICH6_UW);
/* Ich6Rtn1 ... Ich6Rtn142: one prototype per routine of the list. */
ICH6_ROUTINE_LIST(ICH6_RTN_TYPEDEF0, ICH6_RTN_TYPEDEF1, ICH6_RTN_TYPEDEF2, ICH6_RTN_TYPEDEF3, ICH6_RTN_TYPEDEF4,
                  ICH6_RTN_TYPEDEF5)
#undef ICH6_RTN_TYPEDEF0
#undef ICH6_RTN_TYPEDEF1
#undef ICH6_RTN_TYPEDEF2
#undef ICH6_RTN_TYPEDEF3
#undef ICH6_RTN_TYPEDEF4
#undef ICH6_RTN_TYPEDEF5
#undef ICH6_UW

/* Routine 141's property classes (its first argument) and their values. */
enum {
    ICH6_PROP_CHAR_ATTRIBUTE = 8,      /* a: ICH6_ATTR_*; b: 1 on, 0 off */
    ICH6_PROP_CHAR_SIZE = 9,           /* a: the size in twips */
    ICH6_PROP_ALIGNMENT = 12,          /* a: ICH6_ALIGN_* */
    ICH6_PROP_LINE_SPACING = 14,       /* a: ICH6_SPACING_*; b: its value */
    ICH6_PROP_TOP_BOTTOM_MARGINS = 20, /* a: top, b: bottom, in twips */
    ICH6_PROP_TAB_STOPS_BEGIN = 21,    /* routine 4 calls follow */
    ICH6_PROP_TAB_STOPS_END = 23,
    ICH6_PROP_PAGE_SIZE = 34,          /* a: height, b: width, in twips */
    ICH6_PROP_LEFT_RIGHT_MARGINS = 37, /* a: left, b: right, in twips */
    ICH6_PROP_PARAGRAPH_ITEM_11 = 57   /* a paragraph record's item of type 11 */
};
enum {
    ICH6_ATTR_BOLD = 2,
    ICH6_ATTR_ITALIC = 3,
    ICH6_ATTR_UNDERLINE = 4,
    ICH6_ATTR_ONE_CHAR_10 = 10, /* for the next character only */
    ICH6_ATTR_EMPHASIS = 11,    /* for the next character only */
    ICH6_ATTR_STRIKE = 12
};
enum { ICH6_ALIGN_LEFT = 1, ICH6_ALIGN_RIGHT = 2, ICH6_ALIGN_CENTRE = 3 };
enum {
    ICH6_SPACING_EXACT = 0x202,       /* b: the line pitch in twips, exactly converted */
    ICH6_SPACING_MILLIMETRES = 0x203, /* b: the line pitch in twips, from whole millimetres */
    ICH6_SPACING_PERCENT = 0x205      /* b: the gap between lines, % of the line */
};

/* Blocks handed to routines (all fields unsigned 32-bit). */
typedef struct Ich6TabStop {
    uint32_t kind, zero1, zero2, position;
} Ich6TabStop; /* 4 */
typedef struct Ich6StyleDescriptor {
    uint32_t size, key, kind, zero1, zero2, baseKey, none;
} Ich6StyleDescriptor; /* 49, 51 */
typedef struct Ich6DivisionSpec {
    uint32_t fixed22, zero1, parts, distance, zero2;
} Ich6DivisionSpec; /* 80 */
typedef struct Ich6DivisionEntry {
    uint32_t one, zero1, zero2, zero3;
} Ich6DivisionEntry; /* 81 */
typedef struct Ich6PageRecord {
    uint32_t field[9];
} Ich6PageRecord; /* 77 */
typedef struct Ich6HeaderFooterInfo {
    uint32_t field[21];
} Ich6HeaderFooterInfo; /* 76 */
typedef struct Ich6ObjectDescription {
    uint32_t field[47];
} Ich6ObjectDescription; /* 75 */

/* ---- tags ------------------------------------------------------------- */
#define ICH6_TAG_STYLE 0xA008001Cu
#define ICH6_TAG_SUBDOC 0xA0090000u
#define ICH6_TAG_HEADFOOT 0xA00A0000u
/* Embedded object n's key (routines 49/50 of its frame, 74, 75), and back. */
#define ICH6_KEY_OBJECT_BASE 0xA0000000u
#define ICH6_KEY_OBJECT(n) (ICH6_KEY_OBJECT_BASE + (uint32_t)(n))
#define ICH6_KEY_IS_OBJECT(key) ((uint32_t)(key) >= ICH6_KEY_OBJECT_BASE)
#define ICH6_OBJECT_OF_KEY(key) ((uint32_t)(key)-ICH6_KEY_OBJECT_BASE)

#ifdef __cplusplus
} /* extern "C" */

/* The routine type of each id, for typed calls from C++. */
template <int Id>
struct Ich6RoutineType;
#define ICH6_RTN_TYPE(id, ...)    \
    template <>                   \
    struct Ich6RoutineType<id> {  \
        using type = Ich6Rtn##id; \
    };
ICH6_ROUTINE_LIST(ICH6_RTN_TYPE, ICH6_RTN_TYPE, ICH6_RTN_TYPE, ICH6_RTN_TYPE, ICH6_RTN_TYPE, ICH6_RTN_TYPE)
#undef ICH6_RTN_TYPE
#endif

#endif /* ICH6_HOST_ABI_H */
