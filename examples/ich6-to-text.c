/* ich6-to-text: prints an Ichitaro 5/6 document as UTF-8 text.
 *
 *     ich6-to-text FILE
 *
 * Built against an installed ich6 with CMake (examples/CMakeLists.txt) or
 * with pkg-config:
 *     cc ich6-to-text.c $(pkg-config --cflags --libs ich6) -o ich6-to-text
 */
#include <stdio.h>

#include <ich6/ich6conv.h>

static int write_stdout(void *user, const char *data, size_t size) {
    return fwrite(data, 1, size, (FILE *)user) == size ? 0 : 1;
}

int main(int argc, char **argv) {
    ich6conv_document *doc = NULL;
    ich6conv_status status;

    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    status = ich6conv_open_file(argv[1], NULL, &doc);
    if (status == ICH6CONV_OK) status = ich6conv_convert(doc, ICH6CONV_FORMAT_TEXT, NULL, write_stdout, stdout);
    if (status != ICH6CONV_OK)
        fprintf(stderr, "%s: %s\n", argv[1], doc != NULL ? ich6conv_message(doc) : ich6conv_status_name(status));
    else if (ich6conv_unconvertible_count(doc) != 0)
        fprintf(stderr, "%s: warning: %llu characters had no Unicode equivalent\n", argv[1],
                (unsigned long long)ich6conv_unconvertible_count(doc));
    ich6conv_close(doc);
    if (fflush(stdout) != 0) return 3;
    return status == ICH6CONV_OK ? 0 : 1;
}
