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
enum { ICH6_FORMAT_NAME_SIZE = 14 };  /* sizeof ICH6_FORMAT_NAME, its NUL included */
typedef struct FileInfo {
    uint32_t fileType;    /* 120 */
    uint32_t charSetId;   /* 0x13A40000 */
    uint8_t host[16];     /* the host's own, never touched */
    char formatName[ICH6_FORMAT_NAME_SIZE];
} FileInfo;

enum { ICH6_RTNS_ENTRIES = 36 };
typedef void (*Ich6Entry)(void);
typedef struct VwRtns { Ich6Entry entry[ICH6_RTNS_ENTRIES]; } VwRtns;

/* ---- character set ids ------------------------------------------------ */
#define ICH6_CS_SHIFT_JIS 0x13A40000u
#define ICH6_CS_GB2312    0x13A80000u
#define ICH6_CS_KSC5601   0x13B50000u
#define ICH6_CS_BIG5      0x13B60000u
#define ICH6_CS_UNICODE   0x14B00000u

/* ---- output routines -------------------------------------------------- */
/* Every routine receives its own arguments, then user word 1, then user
 * word 2. The table stores them as Ich6Routine; each call casts to the
 * routine's own type below. Ids run 0..148; 0, 119 and 120 have no slot. */
typedef void (*Ich6Routine)(void);

#define ICH6_UW Ich6Word user1, Ich6Word user2
typedef void (*Ich6Rtn1)(uint32_t code, ICH6_UW);                 /* character code */
typedef void (*Ich6Rtn2)(uint32_t special, ICH6_UW);              /* 1 tab, 4, 8 */
typedef void (*Ich6Rtn3)(uint32_t value, ICH6_UW);                /* a value (size) */
typedef void (*Ich6Rtn4)(const void *tabStop, ICH6_UW);           /* Ich6TabStop */
typedef uint32_t (*Ich6Rtn5)(uint32_t mark, uint32_t zero, ICH6_UW); /* low 16 bits examined */
typedef void (*Ich6Rtn18)(uint32_t a, uint32_t b, uint32_t c, ICH6_UW);
typedef void (*Ich6Rtn20)(uint32_t what, ICH6_UW);                /* always 9 */
typedef void (*Ich6Rtn31)(uint32_t fontKey, ICH6_UW);
typedef void (*Ich6Rtn49)(uint32_t tag, uint32_t key, const void *block, ICH6_UW);
typedef void (*Ich6Rtn50)(uint32_t tag, uint32_t key, ICH6_UW);
typedef void (*Ich6Rtn51)(const uint16_t *name, uint32_t charSetId, uint32_t length,
                          const void *descriptorTail, ICH6_UW);
typedef void (*Ich6Rtn73)(uint32_t zero, uint32_t counter, uint32_t number, ICH6_UW);
typedef void (*Ich6Rtn74)(uint32_t one, uint32_t key, ICH6_UW);
typedef void (*Ich6Rtn75)(uint32_t zero, uint32_t index, const void *description, ICH6_UW);
typedef void (*Ich6Rtn76)(uint32_t type, uint32_t number, const void *info, ICH6_UW);
typedef void (*Ich6Rtn77)(uint32_t one, const void *pageRecord, uint32_t zero, ICH6_UW);
typedef void (*Ich6Rtn78)(ICH6_UW);
typedef void (*Ich6Rtn79)(ICH6_UW);
typedef void (*Ich6Rtn80)(const void *divisionSpec, ICH6_UW);
typedef void (*Ich6Rtn81)(const void *divisionEntry, ICH6_UW);
typedef void (*Ich6Rtn82)(ICH6_UW);
typedef void (*Ich6Rtn88)(uint32_t which, uint32_t colour, ICH6_UW);
typedef void (*Ich6Rtn89)(uint32_t one, uint32_t zero, ICH6_UW);
typedef void (*Ich6Rtn90)(uint32_t charSetId, ICH6_UW);
typedef void (*Ich6Rtn99)(uint32_t code, uint32_t a, uint32_t b, uint32_t c, ICH6_UW);
typedef void (*Ich6Rtn104)(uint32_t key, uint32_t flags, const uint16_t *codes, uint32_t count8,
                           uint32_t charSetId, ICH6_UW);
typedef void (*Ich6Rtn138)(uint32_t styleKey, ICH6_UW);
typedef void (*Ich6Rtn139)(uint32_t code, uint32_t styleKey, uint32_t two, ICH6_UW);
typedef void (*Ich6Rtn141)(uint32_t cls, uint32_t a, uint32_t b, uint32_t zero, ICH6_UW);
typedef void (*Ich6Rtn142)(uint32_t what, ICH6_UW);
#undef ICH6_UW

/* Blocks handed to routines (all fields unsigned 32-bit). */
typedef struct Ich6TabStop { uint32_t kind, zero1, zero2, position; } Ich6TabStop;            /* 4 */
typedef struct Ich6StyleDescriptor { uint32_t size, key, kind, zero1, zero2, baseKey, none; } Ich6StyleDescriptor; /* 49, 51 */
typedef struct Ich6DivisionSpec { uint32_t fixed22, zero1, parts, distance, zero2; } Ich6DivisionSpec; /* 80 */
typedef struct Ich6DivisionEntry { uint32_t one, zero1, zero2, zero3; } Ich6DivisionEntry;   /* 81 */
typedef struct Ich6PageRecord { uint32_t field[9]; } Ich6PageRecord;                         /* 77 */
typedef struct Ich6HeaderFooterInfo { uint32_t field[21]; } Ich6HeaderFooterInfo;            /* 76 */
typedef struct Ich6ObjectDescription { uint32_t field[47]; } Ich6ObjectDescription;          /* 75 */

/* ---- tags ------------------------------------------------------------- */
#define ICH6_TAG_STYLE      0xA008001Cu
#define ICH6_TAG_SUBDOC     0xA0090000u
#define ICH6_TAG_HEADFOOT   0xA00A0000u
#define ICH6_KEY_OBJECT(n)  (0xA0000000u + (uint32_t)(n))

#ifdef __cplusplus
} /* extern "C" */

/* The routine type of each id, for typed calls from C++. */
template <int Id> struct Ich6RoutineType;
#define ICH6_RTN_TYPE(id) template <> struct Ich6RoutineType<id> { using type = Ich6Rtn##id; }
ICH6_RTN_TYPE(1); ICH6_RTN_TYPE(2); ICH6_RTN_TYPE(3); ICH6_RTN_TYPE(4); ICH6_RTN_TYPE(5);
ICH6_RTN_TYPE(18); ICH6_RTN_TYPE(20); ICH6_RTN_TYPE(31); ICH6_RTN_TYPE(49); ICH6_RTN_TYPE(50);
ICH6_RTN_TYPE(51); ICH6_RTN_TYPE(73); ICH6_RTN_TYPE(74); ICH6_RTN_TYPE(75); ICH6_RTN_TYPE(76);
ICH6_RTN_TYPE(77); ICH6_RTN_TYPE(78); ICH6_RTN_TYPE(79); ICH6_RTN_TYPE(80); ICH6_RTN_TYPE(81);
ICH6_RTN_TYPE(82); ICH6_RTN_TYPE(88); ICH6_RTN_TYPE(89); ICH6_RTN_TYPE(90); ICH6_RTN_TYPE(99);
ICH6_RTN_TYPE(104); ICH6_RTN_TYPE(138); ICH6_RTN_TYPE(139); ICH6_RTN_TYPE(141); ICH6_RTN_TYPE(142);
#undef ICH6_RTN_TYPE
#endif

#endif /* ICH6_HOST_ABI_H */
