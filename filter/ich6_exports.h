/* The entry points and data objects that libich6.so exports, exactly these
 * 21 functions and 3 data objects. A host that loads the library with dlopen
 * uses the typedefs; code linked against it may call the functions directly.
 * The FilterProc is opaque to the host: it only passes the pointer back.
 */
#ifndef ICH6_EXPORTS_H
#define ICH6_EXPORTS_H

#include "host/host_abi.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct FilterProc FilterProc;

#define ICH6_EXPORT __attribute__((visibility("default")))

enum {
    ICH6_OPEN_ACCEPTED = 0,
    ICH6_OPEN_REJECTED = 11,
};
#define ICH6_READ_MORE 0u
#define ICH6_READ_END 0xFFFFFFFFu
enum { ICH6_SAVE_DATA_SIZE = 460, ICH6_STREAM_DATA_SIZE = 2808, ICH6_INIT_SIZE = 1238 };

ICH6_EXPORT void VwGetRtns(VwRtns *table, uint32_t length16);
ICH6_EXPORT uint32_t VwGetInfo(void *out, uint32_t id16);
ICH6_EXPORT uint32_t VwStreamOpen(HostStream *stream, Ich6Word ignored1, Ich6Word ignored2, FileInfo *info,
                                  FilterProc *proc);
ICH6_EXPORT uint32_t VwStreamSection(Ich6Word ignored, FilterProc *proc);
ICH6_EXPORT uint32_t VwStreamRead(Ich6Word ignored, FilterProc *proc);
ICH6_EXPORT void VwStreamClose(Ich6Word ignored, FilterProc *proc);
ICH6_EXPORT uint32_t VwStreamTell(void);
ICH6_EXPORT uint32_t VwStreamSeek(void);
ICH6_EXPORT void VwStreamReadRecord(void);
ICH6_EXPORT uint32_t VwDoSpecial(void);
ICH6_EXPORT void VwGetSectionDataFunc(void);
ICH6_EXPORT void VwSetSectionDataFunc(void);
ICH6_EXPORT void VwGetData(void *destination, FilterProc *proc);
ICH6_EXPORT void VwSetData(const void *source, FilterProc *proc);
ICH6_EXPORT FilterProc *VwAllocProc(void);
ICH6_EXPORT void VwFreeProc(FilterProc *proc);
ICH6_EXPORT void VwSetUser(Ich6Word user1, Ich6Word user2, FilterProc *proc);
ICH6_EXPORT void VwSetSoRtn(uint32_t id16, Ich6Routine routine, FilterProc *proc);
ICH6_EXPORT void VwLocalUp(Ich6Word value, Ich6Word *out, FilterProc *proc);
ICH6_EXPORT void VwLocalDown(Ich6Word value, Ich6Word *out);
ICH6_EXPORT void SODummy(void);

/* 36 bytes: filter id (u16 LE) 1085, file type id 120, format name. */
typedef struct Ich6OverlayIdRecord {
    uint8_t filterId[2];
    uint8_t fileTypeId;
    char formatName[33];
} Ich6OverlayIdRecord;

ICH6_EXPORT extern const Ich6OverlayIdRecord Ich6OverlayId;
ICH6_EXPORT extern const char *const version;
ICH6_EXPORT extern const uint8_t Ich6Init[ICH6_INIT_SIZE];

/* Pointer types for a host that resolves the entry points with dlsym. */
typedef void (*VwGetRtnsFn)(VwRtns *, uint32_t);
typedef uint32_t (*VwGetInfoFn)(void *, uint32_t);
typedef uint32_t (*VwStreamOpenFn)(HostStream *, Ich6Word, Ich6Word, FileInfo *, FilterProc *);
typedef uint32_t (*VwStreamSectionFn)(Ich6Word, FilterProc *);
typedef uint32_t (*VwStreamReadFn)(Ich6Word, FilterProc *);
typedef void (*VwStreamCloseFn)(Ich6Word, FilterProc *);
typedef void (*VwGetDataFn)(void *, FilterProc *);
typedef void (*VwSetDataFn)(const void *, FilterProc *);
typedef FilterProc *(*VwAllocProcFn)(void);
typedef void (*VwFreeProcFn)(FilterProc *);
typedef void (*VwSetUserFn)(Ich6Word, Ich6Word, FilterProc *);
typedef void (*VwSetSoRtnFn)(uint32_t, Ich6Routine, FilterProc *);
typedef void (*VwLocalUpFn)(Ich6Word, Ich6Word *, FilterProc *);

#ifdef __cplusplus
}
#endif

#endif /* ICH6_EXPORTS_H */
