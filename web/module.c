/* The page's way into the conversion: a document held in the module's
 * memory, opened and converted through the same C conversion API the
 * command uses, one format at a time. The reader over the bytes tells the
 * page how far the conversion has read, for its progress bar. */
#include <emscripten.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ich6/ich6conv.h"

/* Calls the page's progress handler (Module.ich6Progress) when one is set:
 * the position the filter has read to, of the document's size. */
EM_JS(void, ich6web_progress, (double done, double total), {
    if (Module["ich6Progress"]) Module["ich6Progress"](done, total);
})

typedef struct ich6web_job {
    const uint8_t *data;
    size_t size, pos, reported;
    ich6conv_document *doc;
    char *out;
    size_t out_size;
} ich6web_job;

static int64_t job_read(void *user, void *buffer, size_t size) {
    ich6web_job *job = (ich6web_job *)user;
    size_t n = job->pos < job->size ? job->size - job->pos : 0;
    if (n > size) n = size;
    if (n > 0) memcpy(buffer, job->data + job->pos, n);
    job->pos += n;
    /* Each percent once: the filter reads in small pieces. */
    if (job->size > 0 && (job->pos - job->reported) * 100 >= job->size) {
        job->reported = job->pos;
        ich6web_progress((double)job->pos, (double)job->size);
    }
    return (int64_t)n;
}

static int64_t job_seek(void *user, int64_t offset, int whence) {
    ich6web_job *job = (ich6web_job *)user;
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)job->pos : (int64_t)job->size;
    const int64_t to = base + offset;
    if (to < 0) return -1;
    job->pos = (size_t)to;
    return to;
}

static void job_release_output(ich6web_job *job) {
    ich6conv_free(job->out);
    job->out = NULL;
    job->out_size = 0;
}

/* Opens the size bytes at data (which stay the caller's and must outlive
 * the job) under a name (the HTML title, the info record's file). Null
 * only when out of memory; otherwise ich6web_status says how it went. */
EMSCRIPTEN_KEEPALIVE ich6web_job *ich6web_open(const uint8_t *data, size_t size, const char *name) {
    ich6web_job *job = (ich6web_job *)calloc(1, sizeof *job);
    if (job == NULL) return NULL;
    job->data = data;
    job->size = size;
    ich6conv_reader reader;
    ich6conv_reader_init(&reader);
    reader.read = job_read;
    reader.seek = job_seek;
    reader.user = job;
    ich6conv_open_options options;
    ich6conv_open_options_init(&options);
    options.name = name;
    ich6conv_open_reader(&reader, &options, &job->doc);
    if (job->doc == NULL) {
        free(job);
        return NULL;
    }
    return job;
}

/* Converts the document into one format (1 text, 2 HTML, 3 the info
 * record as JSON); the output stays in the job until the next call. */
EMSCRIPTEN_KEEPALIVE int ich6web_convert(ich6web_job *job, int format) {
    job_release_output(job);
    job->reported = 0;
    return (int)ich6conv_convert_to_buffer(job->doc, (ich6conv_format)format, NULL, &job->out, &job->out_size);
}

EMSCRIPTEN_KEEPALIVE int ich6web_status(const ich6web_job *job) { return (int)ich6conv_last_status(job->doc); }
EMSCRIPTEN_KEEPALIVE const char *ich6web_message(const ich6web_job *job) { return ich6conv_message(job->doc); }
EMSCRIPTEN_KEEPALIVE const char *ich6web_output(const ich6web_job *job) { return job->out; }
EMSCRIPTEN_KEEPALIVE size_t ich6web_output_size(const ich6web_job *job) { return job->out_size; }
EMSCRIPTEN_KEEPALIVE const char *ich6web_status_name(int status) {
    return ich6conv_status_name((ich6conv_status)status);
}

EMSCRIPTEN_KEEPALIVE void ich6web_close(ich6web_job *job) {
    if (job == NULL) return;
    job_release_output(job);
    ich6conv_close(job->doc);
    free(job);
}

/* The status as the page names it when choosing what to tell the reader. */
EMSCRIPTEN_KEEPALIVE const char *ich6web_status_key(int status) {
    switch ((ich6conv_status)status) {
        case ICH6CONV_OK: return "ok";
        case ICH6CONV_NOT_DOCUMENT: return "not-document";
        case ICH6CONV_OLD_VERSION: return "old-version";
        case ICH6CONV_DAMAGED: return "damaged";
        case ICH6CONV_REJECTED: return "rejected";
        case ICH6CONV_NO_MEMORY: return "no-memory";
        case ICH6CONV_IO_ERROR:
        case ICH6CONV_INTERNAL:
        case ICH6CONV_INVALID_ARGUMENT:
        case ICH6CONV_WRITE_FAILED:
        case ICH6CONV_NO_FILTER:
        case ICH6CONV_CHANGED: break;
    }
    return "internal";
}
