/* A conversion host in plain C99, built against the installed filter
 * header and library: it drives the filter over a document through the
 * host call order, counts the characters the filter reports and checks
 * that open wrote nothing past the format name in a record larger than the
 * header's FileInfo. Prints "format: NAME" and "characters: N".
 *
 * The arrays below fail to compile when the C view of the header's records
 * differs from the layout the filter was built with. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <ich6/ich6_exports.h>

typedef char save_data_is_460_bytes[ICH6_SAVE_DATA_SIZE == 460 ? 1 : -1];
typedef char format_name_at_24[offsetof(FileInfo, formatName) == 24 ? 1 : -1];
typedef char format_name_is_14_bytes[sizeof ICH6_FORMAT_NAME == ICH6_FORMAT_NAME_SIZE ? 1 : -1];
typedef char tab_stop_is_16_bytes[sizeof(Ich6TabStop) == 16 ? 1 : -1];
typedef char object_description_is_188_bytes[sizeof(Ich6ObjectDescription) == 188 ? 1 : -1];
typedef char entry_table_has_36_entries[sizeof(VwRtns) == 36 * sizeof(Ich6Entry) ? 1 : -1];

typedef struct FileStream {
    HostStream host; /* first, so the filter's pointer is the stream's */
    FILE *file;
} FileStream;

static uint32_t stream_read(HostStream *self, void *buffer, uint32_t count16, uint32_t *count_read) {
    FileStream *s = (FileStream *)self;
    size_t n = fread(buffer, 1, count16 & 0xFFFFu, s->file);
    if (count_read != NULL) *count_read = (uint32_t)n;
    return n == 0 && (count16 & 0xFFFFu) != 0;
}

static uint32_t stream_seek(HostStream *self, uint32_t origin16, uint32_t offset) {
    FileStream *s = (FileStream *)self;
    uint32_t target = offset;
    if ((origin16 & 0xFFFFu) == ICH6_SEEK_CUR)
        target = (uint32_t)ftell(s->file) + offset;
    else if ((origin16 & 0xFFFFu) != ICH6_SEEK_SET)
        return 1;
    return fseek(s->file, (long)target, SEEK_SET) != 0;
}

static uint32_t stream_tell(HostStream *self, uint32_t *position) {
    long p = ftell(((FileStream *)self)->file);
    *position = (uint32_t)p;
    return p < 0;
}

static void on_char(uint32_t code, Ich6Word user1, Ich6Word user2) {
    (void)code;
    (void)user2;
    ++*(unsigned long *)user1;
}

static uint32_t on_mark(uint32_t mark, uint32_t zero, Ich6Word user1, Ich6Word user2) {
    (void)mark, (void)zero, (void)user1, (void)user2;
    return 0; /* go on */
}

int main(int argc, char **argv) {
    const Ich6Rtn1 char_routine = on_char; /* the prototypes are the header's */
    const Ich6Rtn5 mark_routine = on_mark;
    FileStream stream;
    union {
        FileInfo info;
        unsigned char bytes[64];
    } record;
    VwRtns table;
    Ich6Word local = 0;
    unsigned long characters = 0, reads = 0;
    size_t i;
    FilterProc *proc;

    if (argc != 2 || (stream.file = fopen(argv[1], "rb")) == NULL) return 2;
    stream.host.hostMember1 = NULL;
    stream.host.hostMember3 = NULL;
    stream.host.Read = stream_read;
    stream.host.Seek = stream_seek;
    stream.host.Tell = stream_tell;

    VwGetRtns(&table, ICH6_RTNS_ENTRIES);
    proc = VwAllocProc();
    if (proc == NULL) return 3;
    VwLocalUp(0, &local, proc);
    VwSetSoRtn(1, (Ich6Routine)char_routine, proc);
    VwSetSoRtn(5, (Ich6Routine)mark_routine, proc);
    VwSetUser((Ich6Word)&characters, 0, proc);

    memset(record.bytes, 0x5A, sizeof record.bytes);
    if (VwStreamOpen(&stream.host, 0, 0, &record.info, proc) != ICH6_OPEN_ACCEPTED) return 4;
    for (i = offsetof(FileInfo, formatName) + ICH6_FORMAT_NAME_SIZE; i < sizeof record.bytes; ++i)
        if (record.bytes[i] != 0x5A) {
            fprintf(stderr, "open wrote byte %u of the host's record\n", (unsigned)i);
            return 5;
        }
    VwStreamSection(0, proc);
    while (VwStreamRead(0, proc) != ICH6_READ_END)
        if (++reads > 1000000) return 6;
    VwStreamClose(0, proc);
    VwFreeProc(proc);
    fclose(stream.file);
    printf("format: %s\ncharacters: %lu\n", record.info.formatName, characters);
    return 0;
}
