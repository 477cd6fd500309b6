/* ich6conv: Ichitaro 5/6 documents to UTF-8 text, HTML, a JSON description
 * or a stream of document events, from C or C++.
 *
 *     ich6conv_document *doc = NULL;
 *     ich6conv_status s = ich6conv_open_file("letter.jbw", NULL, &doc);
 *     if (s == ICH6CONV_OK) s = ich6conv_convert(doc, ICH6CONV_FORMAT_TEXT, NULL, write_cb, stdout);
 *     if (s != ICH6CONV_OK) fprintf(stderr, "letter.jbw: %s\n", ich6conv_message(doc));
 *     ich6conv_close(doc);
 *
 * A document handle is used by one thread at a time; the library keeps no
 * global state, so handles on different threads convert in parallel. No
 * C++ exception leaves the library: every failure is a status, and the
 * handle keeps a message saying what went wrong.
 *
 * The structures passed in begin with a `size` member that the caller sets
 * to sizeof the structure (the *_init functions do this), so that later
 * versions can add members at their end and still accept older callers.
 */
#ifndef ICH6_ICH6CONV_H
#define ICH6_ICH6CONV_H

#include <stddef.h>
#include <stdint.h>

#include "ich6/version.h"

#ifdef __cplusplus
extern "C" {
#endif

#if defined(ICH6CONV_BUILDING)
#define ICH6CONV_API __attribute__((visibility("default")))
#else
#define ICH6CONV_API
#endif

/* ---- statuses ---------------------------------------------------------- */
typedef enum ich6conv_status {
    ICH6CONV_OK = 0,
    ICH6CONV_NOT_DOCUMENT = 1,     /* not an Ichitaro 5/6 document (no signature, empty, a folder) */
    ICH6CONV_OLD_VERSION = 2,      /* an Ichitaro version 4 document, which is not read */
    ICH6CONV_DAMAGED = 3,          /* truncated or malformed: the container does not fit the file */
    ICH6CONV_REJECTED = 4,         /* the filter rejected the document */
    ICH6CONV_IO_ERROR = 5,         /* missing or unreadable */
    ICH6CONV_NO_MEMORY = 6,        /* out of memory */
    ICH6CONV_INTERNAL = 7,         /* a fault in the library */
    ICH6CONV_INVALID_ARGUMENT = 8, /* a null or inconsistent argument */
    ICH6CONV_WRITE_FAILED = 9,     /* the write callback or an event callback returned nonzero */
    ICH6CONV_NO_FILTER = 10,       /* the filter library could not be loaded */
    ICH6CONV_CHANGED = 11          /* the file changed or could not be read while it was
                                      converted: the output is worthless */
} ich6conv_status;

/* A short description of a status, in static storage ("truncated or
 * malformed"); never null. */
ICH6CONV_API const char *ich6conv_status_name(ich6conv_status status);

/* The library's version, "MAJOR.MINOR.PATCH" (ICH6_VERSION of the headers
 * it was built with). */
ICH6CONV_API const char *ich6conv_version(void);

/* ---- opening a document ------------------------------------------------ */
typedef struct ich6conv_document ich6conv_document;

typedef struct ich6conv_open_options {
    size_t size; /* sizeof(ich6conv_open_options) */
    /* The filter library to use; NULL: $ICH6_FILTER when set, otherwise
     * the one installed with this library (or beside it in a build). */
    const char *filter_path;
    /* Nonzero: skip the signature and directory checks made before the
     * filter is asked, and leave the decision to the filter. */
    int no_check;
    /* The document's name in the JSON description and the HTML title; NULL:
     * the path given to ich6conv_open_file, or "" for the other inputs. */
    const char *name;
} ich6conv_open_options;

ICH6CONV_API void ich6conv_open_options_init(ich6conv_open_options *options);

/* Reads from the caller's own source. read returns the number of bytes
 * placed in buffer (fewer than size only at the end, 0 at the end) or -1 on
 * failure; seek moves to offset from whence (SEEK_SET, SEEK_CUR or SEEK_END
 * of <stdio.h>) and returns the new position, or -1. The source must be
 * seekable and must not change while the handle is open. */
typedef struct ich6conv_reader {
    size_t size; /* sizeof(ich6conv_reader) */
    int64_t (*read)(void *user, void *buffer, size_t size);
    int64_t (*seek)(void *user, int64_t offset, int whence);
    void *user;
} ich6conv_reader;

ICH6CONV_API void ich6conv_reader_init(ich6conv_reader *reader);

/* Each open checks the input (unless options->no_check) and loads the
 * filter. options may be NULL for the defaults. *doc receives a handle in
 * every case but one (out of memory: NULL), also when the status is not
 * ICH6CONV_OK, so that ich6conv_message can say why; close it always. */
ICH6CONV_API ich6conv_status ich6conv_open_file(const char *path, const ich6conv_open_options *options,
                                                ich6conv_document **doc);
/* The bytes are copied; the caller may release them once this returns. */
ICH6CONV_API ich6conv_status ich6conv_open_memory(const void *data, size_t size, const ich6conv_open_options *options,
                                                  ich6conv_document **doc);
/* The reader (and what its user pointer points at) must stay valid until
 * the handle is closed. */
ICH6CONV_API ich6conv_status ich6conv_open_reader(const ich6conv_reader *reader, const ich6conv_open_options *options,
                                                  ich6conv_document **doc);
/* Releases the handle; NULL is ignored. */
ICH6CONV_API void ich6conv_close(ich6conv_document *doc);

/* What went wrong last on this handle, as a sentence fragment without the
 * document's name ("truncated or malformed: ..."); "" after a success. Valid
 * until the next call on the handle. */
ICH6CONV_API const char *ich6conv_message(const ich6conv_document *doc);
/* The status of the last call on the handle. */
ICH6CONV_API ich6conv_status ich6conv_last_status(const ich6conv_document *doc);

/* Warnings of the last successful conversion: characters that had no
 * Unicode equivalent (written as U+FFFD), and how many times the filter
 * found the file inconsistent (the output may then be incomplete). */
ICH6CONV_API uint64_t ich6conv_unconvertible_count(const ich6conv_document *doc);
ICH6CONV_API uint64_t ich6conv_inconsistency_count(const ich6conv_document *doc);

/* Why the output of the last successful conversion is incomplete, or NULL
 * when it is not: the document was opened with no_check, its directory
 * reaches beyond the end of the file, and the filter read up to where the
 * data ends. The output holds all there was. */
ICH6CONV_API const char *ich6conv_incomplete_reason(const ich6conv_document *doc);

/* ---- converting -------------------------------------------------------- */
typedef enum ich6conv_format {
    ICH6CONV_FORMAT_TEXT = 1,      /* UTF-8 text with the part markers of `ich6 text` */
    ICH6CONV_FORMAT_HTML = 2,      /* one self-contained HTML5 page */
    ICH6CONV_FORMAT_INFO_JSON = 3, /* the JSON object `ich6 info --json` prints, with its newline */
    ICH6CONV_FORMAT_INFO_TEXT = 4  /* the description `ich6 info` prints */
} ich6conv_format;

typedef struct ich6conv_convert_options {
    size_t size;       /* sizeof(ich6conv_convert_options) */
    int body_only;     /* text: the main text alone, without markers */
    const char *title; /* HTML: the page title; NULL: the base name of the document's name */
} ich6conv_convert_options;

ICH6CONV_API void ich6conv_convert_options_init(ich6conv_convert_options *options);

/* Receives the output in pieces, in order. Returns 0 to go on; anything
 * else stops the conversion with ICH6CONV_WRITE_FAILED (errno, when set by
 * the callback, goes into the message). */
typedef int (*ich6conv_write_fn)(void *user, const char *data, size_t size);

/* Converts the whole document, from its start; a handle may be converted
 * again, into any format. options may be NULL. */
ICH6CONV_API ich6conv_status ich6conv_convert(ich6conv_document *doc, ich6conv_format format,
                                              const ich6conv_convert_options *options, ich6conv_write_fn write,
                                              void *user);
/* The same into a buffer the library allocates: *data holds *size bytes
 * and a terminating NUL that *size does not count. Free it with
 * ich6conv_free. On failure *data is NULL and *size 0. */
ICH6CONV_API ich6conv_status ich6conv_convert_to_buffer(ich6conv_document *doc, ich6conv_format format,
                                                        const ich6conv_convert_options *options, char **data,
                                                        size_t *size);
/* Frees what ich6conv_convert_to_buffer returned; NULL is ignored. */
ICH6CONV_API void ich6conv_free(void *data);

/* ---- document events --------------------------------------------------- */
/* The document as the text and HTML outputs see it: parts nest and every
 * begin_part has its end_part; within a part every paragraph ends with
 * paragraph_break (the last one too), carrying the paragraph's format;
 * text comes in UTF-8 with the character formatting in force. */
typedef enum ich6conv_part_kind {
    ICH6CONV_PART_BODY = 0,           /* the main text */
    ICH6CONV_PART_SECONDARY_TEXT = 1, /* the short text kept beside the styles */
    ICH6CONV_PART_SUB_DOCUMENT = 2,   /* an embedded sub-document; id = its object index */
    ICH6CONV_PART_HEADER_FOOTER = 3,  /* a header, a footer or the page line; id = block counter */
    ICH6CONV_PART_FRAME = 4           /* a frame inside a text; id = object number */
} ich6conv_part_kind;

typedef struct ich6conv_header_footer {
    uint32_t type; /* 8..22 */
    uint32_t number;
    uint32_t distance;
    int header; /* nonzero: a header (or the page line); zero: a footer */
} ich6conv_header_footer;

typedef struct ich6conv_char_format {
    int bold, italic, underline, strike;
    int emphasis;        /* emphasis marks on the character */
    int32_t colour;      /* 0xRRGGBB, or -1 for none */
    uint32_t font_key;   /* the font selected last (see the font event), 0 none */
    uint32_t size_twips; /* 0: the style's default */
} ich6conv_char_format;

typedef struct ich6conv_para_format {
    int align; /* 0 unset, 1 left, 2 right, 3 centre */
    uint32_t style_key;
    int32_t line_height_twips; /* exact line pitch, 0 none */
    int32_t line_gap_percent;  /* proportional: gap between lines in % of the line, 0 none */
    int has_indents;
    int32_t indent_left, indent_right, indent_first; /* in characters */
} ich6conv_para_format;

/* Every member may be NULL. Each callback returns 0 to go on; anything else
 * stops the conversion with ICH6CONV_WRITE_FAILED. */
typedef struct ich6conv_events {
    size_t size; /* sizeof(ich6conv_events) */
    int (*begin_part)(void *user, ich6conv_part_kind kind, uint32_t id, const ich6conv_header_footer *hf);
    int (*end_part)(void *user, ich6conv_part_kind kind, uint32_t id);
    int (*text)(void *user, const char *utf8, size_t size, const ich6conv_char_format *format);
    int (*tab)(void *user);
    int (*page_number)(void *user);
    int (*line_break)(void *user);
    int (*paragraph_break)(void *user, const ich6conv_para_format *ending);
    int (*object_anchor)(void *user, uint32_t object_number);
    int (*division_begin)(void *user, uint32_t parts, uint32_t gap_twips);
    int (*division_end)(void *user);
    int (*font)(void *user, uint32_t key, const char *name_utf8);
    int (*tab_stops)(void *user, const uint32_t *positions, size_t count);
    /* Page layout of the main document: class 34 (height, width), 20 (top,
     * bottom margin), 37 (left, right margin), values in twips. */
    int (*page_property)(void *user, uint32_t cls, uint32_t a, uint32_t b);
    int (*style_definition)(void *user, uint32_t key, const ich6conv_para_format *para,
                            const ich6conv_char_format *chars);
    int (*embedded_object)(void *user, uint32_t index);
    int (*inconsistency)(void *user);
    int (*end_document)(void *user);
    /* Nonzero: text is not cut into pieces where only the character
     * formatting changes (the format passed with it is then the one in
     * force at the piece's end). */
    int merge_text;
} ich6conv_events;

ICH6CONV_API void ich6conv_events_init(ich6conv_events *events);

ICH6CONV_API ich6conv_status ich6conv_convert_events(ich6conv_document *doc, const ich6conv_events *events, void *user);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ICH6_ICH6CONV_H */
