/*
 * Collects the parts of a document, has ContainerWriter turn them into bytes and puts those bytes
 * on disk. AddStyle, Embed and their like only store what they get and return the document, so
 * calls can be chained. WriteFile builds all bytes in memory first, so a build that throws leaves
 * the target untouched.
 */
#include "writer/document.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "writer/container_writer.h"
#include "writer/writer_error.h"

namespace ich6::writer {

Document::Document() : settings_(DefaultSettings()) {}

// Creates the stream on first use, so styles_ stays null until someone asks for it.
RecordStream& Document::styles() {
    if (!styles_) styles_ = std::make_shared<RecordStream>();
    return *styles_;
}

Document& Document::AddStyle(const StyleEntry& style) {
    style_list_.styles.push_back(style);
    return *this;
}

Document& Document::Embed(const Document& sub, uint16_t kind) {
    // Holds a copy made now, so styles added to sub afterwards do not reach it.
    embedded_.push_back({std::make_shared<const Document>(sub), kind});
    return *this;
}

Document& Document::AddObjectListEntry(const ObjectListEntry& entry) {
    extra_objects_.push_back(entry);
    return *this;
}

Document& Document::SecondaryText(const TextBuilder& text) {
    secondary_ = text;
    return *this;
}

Built Document::Build() const {
    ContainerContext ctx;
    ctx.chain_version = layout_.version;
    ctx.block_size = layout_.block_size;
    return ContainerWriter::Build(*this, ctx, true);
}

Bytes Document::BuildBytes() const {
    ContainerContext ctx;
    ctx.chain_version = layout_.version;
    ctx.block_size = layout_.block_size;
    return ContainerWriter::Build(*this, ctx, false).bytes;
}

void Document::WriteFile(const std::string& path) const { WriteFileAtomically(path, BuildBytes()); }

namespace {

void WriteBytes(std::ofstream& out, const Bytes& bytes) {
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // Pushes buffered bytes out now, so a failed write shows in the stream state the caller tests
    // next.
    out.flush();
}

}  // namespace

void WriteFileAtomically(const std::string& path, const Bytes& bytes) {
    // A device, a pipe or a socket is written where it is: renaming a file
    // over it would replace /dev/null (or a named pipe a reader waits on)
    // with a regular file.
    struct stat st {};
    // A path that does not exist fails stat and takes the rename route below.
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        if (S_ISDIR(st.st_mode)) throw WriterError(path + " is a folder");
        std::ofstream out(path, std::ios::binary);
        if (!out) throw WriterError("cannot write " + path + ": " + std::strerror(errno));
        WriteBytes(out, bytes);
        if (!out) throw WriterError("cannot write " + path);
        return;
    }
    // Sits in the target's folder, as rename cannot cross file systems; "a.bin" under process 412
    // gives "a.bin.tmp-412".
    std::string tmp = path + ".tmp-" + std::to_string(::getpid());
    {
        // The inner scope closes the stream before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out) throw WriterError("cannot create " + tmp + ": " + std::strerror(errno));
        WriteBytes(out, bytes);
        if (!out) {
            std::remove(tmp.c_str());
            throw WriterError("cannot write " + tmp);
        }
    }
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        // Saved first because remove may overwrite errno.
        int err = errno;
        std::remove(tmp.c_str());
        throw WriterError("cannot rename " + tmp + " to " + path + ": " + std::strerror(err));
    }
}

}  // namespace ich6::writer
