// The format's numbers, each named once: sizes and offsets of the file,
// stream types, the header fields read, record tags, and the output
// routines by name (made from filter/host/routine_list.h). The values the
// host shares with the filter (character sets, tags, keys, property
// classes) are in filter/host/host_abi.h beside the routines.
#ifndef ICH6_FILTER_FORMAT_NUMBERS_H
#define ICH6_FILTER_FORMAT_NUMBERS_H

#include <stdint.h>

#include "host/host_abi.h"

namespace ich6 {

// ---- sizes and offsets -----------------------------------------------------
// The settings and style streams start with a header of their own.
constexpr uint32_t kStreamHeaderSize = 4;
// A record of the text, settings and style streams starts with a 16-bit tag
// and a 32-bit length that counts these 6 bytes.
constexpr uint32_t kRecordHeaderSize = 6;
// The interpreter may look this far past the text it is handed, so every
// buffer it reads ends in this many more bytes.
constexpr uint32_t kLookAhead = 9;
// The file header, read whole into the work buffer; FileHeader::image keeps
// the fields at their offsets.
constexpr uint32_t kFileHeaderSize = 256;
// Where the file's blocks begin, after its header and directory.
constexpr uint32_t kBlockAreaStart = 1536;

// ---- streams of the directory ----------------------------------------------
enum StreamType : uint16_t {
    kSettingsStream = 0,
    kTextStream = 2,
    kAttrValueList = 3,
    kRunLengthList = 15,
    kStyleStream = 16,
};

// Offsets of the interpreted fields inside the 256-byte header image.
enum HeaderField : uint16_t {
    kHdrFormatVersion = 0x12,
    kHdrCopiedE0 = 0xE0,
    kHdrDataOffset = 0xE2,
    kHdrDirCount = 0xE4,
    kHdrCopiedE6 = 0xE6,
    kHdrBlockSize = 0xE8,
    kHdrContBlock = 0xEA,
};

// ---- record tags -------------------------------------------------------------
// The settings stream.
enum SettingsRecord : uint16_t {
    kPageLayoutRecord = 0x3061,
    kDefaultStyleRecord = 0x3062,
    kPageLineRecord = 0x306A,
    kPageRecord = 0x306B,
    kPageLineDistanceRecord = 0x306C,
    kHeaderSettingsRecord = 0x3071,
    kHeaderTextsRecord = 0x3072,
    kFooterSettingsRecord = 0x3073,
    kFooterTextsRecord = 0x3074,
    kHeaderFooterAttrsRecord = 0x3079,
    kFontListRecord = 0x30A1,
    kTabStopRecord = 0x30C1,
};
// The style stream.
constexpr uint16_t kStyleListRecord = 0x4011;
// The text stream's secondary text and its runs.
enum TextStreamRecord : uint16_t {
    kSecondaryTextRecord = 0x4022,
    kSecondaryRunsRecord = 0x4023,
};

// ---- output routines -----------------------------------------------------------
// kRoutineChar = 1, kRoutineMark = 5, kRoutineProperty = 141, ...: the ids
// Out<> takes, by the names of the routine list.
enum RoutineId : int {
#define ICH6_ROUTINE_ID_(id, Name, ...) kRoutine##Name = id,
    ICH6_ROUTINE_LIST(ICH6_ROUTINE_ID_, ICH6_ROUTINE_ID_, ICH6_ROUTINE_ID_, ICH6_ROUTINE_ID_, ICH6_ROUTINE_ID_,
                      ICH6_ROUTINE_ID_)
#undef ICH6_ROUTINE_ID_
};

}  // namespace ich6

#endif  // ICH6_FILTER_FORMAT_NUMBERS_H
