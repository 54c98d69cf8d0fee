// The show's files in the browser: a table of whole files by the name the show
// opens them by ("gfx/x.png"), filled by the page, read through SDL_RWops.
#include "files.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include <emscripten.h>

namespace {

std::map<std::string, std::vector<unsigned char>> files;

// The bytes of the file name, or null when there is none.
const std::vector<unsigned char> *Find(const char *name) {
    const auto found = name ? files.find(name) : files.end();
    return found == files.end() ? nullptr : &found->second;
}

// A file opened for reading: its name, its bytes and where the reading is.
struct OpenFile {
    std::string name;
    const std::vector<unsigned char> *bytes;
    long at;
};

OpenFile *Open(SDL_RWops *rw) {
    return static_cast<OpenFile *>(rw->hidden.unknown.data1);
}

int FileSeek(SDL_RWops *rw, int offset, int whence) {
    OpenFile *f = Open(rw);
    const long size = static_cast<long>(f->bytes->size());
    long to = offset;
    if (whence == RW_SEEK_CUR) {
        to += f->at;
    } else if (whence == RW_SEEK_END) {
        to += size;
    } else if (whence != RW_SEEK_SET) {
        to = -1;
    }
    if (to < 0) {
        SDL_SetError("Error seeking in datastream");
        return -1;
    }
    f->at = to;
    return static_cast<int>(to);
}

int FileRead(SDL_RWops *rw, void *ptr, int size, int maxnum) {
    OpenFile *f = Open(rw);
    const long size_all = static_cast<long>(f->bytes->size());
    if (size <= 0 || maxnum <= 0 || f->at >= size_all) {
        return 0;
    }
    const long whole = (size_all - f->at) / size;
    const long count = whole < maxnum ? whole : maxnum;
    std::memcpy(ptr, f->bytes->data() + f->at, static_cast<size_t>(count * size));
    f->at += count * size;
    return static_cast<int>(count);
}

int FileWrite(SDL_RWops *, const void *, int, int) {
    SDL_SetError("the show's files are read only");
    return -1;
}

int FileClose(SDL_RWops *rw) {
    delete Open(rw);
    std::free(rw);
    return 0;
}

} // namespace

const std::string *OpenedName(SDL_RWops *rw) {
    return rw && rw->close == FileClose ? &Open(rw)->name : nullptr;
}

extern "C" {

// Opens a file the page handed over, for reading only.
SDL_RWops *SDL_RWFromFile(const char *file, const char *mode) {
    const std::vector<unsigned char> *bytes = Find(file);
    if (!bytes || !mode || std::strchr(mode, 'r') == nullptr ||
        std::strpbrk(mode, "wa+") != nullptr) {
        SDL_SetError("Couldn't open %s", file ? file : "(null)");
        return nullptr;
    }
    auto *rw = static_cast<SDL_RWops *>(std::calloc(1, sizeof(SDL_RWops)));
    if (!rw) {
        SDL_SetError("Out of memory");
        return nullptr;
    }
    rw->seek = FileSeek;
    rw->read = FileRead;
    rw->write = FileWrite;
    rw->close = FileClose;
    rw->hidden.unknown.data1 = new OpenFile{file, bytes, 0};
    return rw;
}

// Makes room for the file name of size bytes, replacing one of that name, and
// returns where the page is to put its bytes (null for no bytes, or a bad name or
// size). A file open at the time must not be replaced.
EMSCRIPTEN_KEEPALIVE unsigned char *zorvik_file_space(const char *name, int size) {
    if (!name || size < 0) {
        return nullptr;
    }
    std::vector<unsigned char> &bytes = files[name];
    bytes.assign(static_cast<size_t>(size), 0);
    return bytes.data();
}

// The size of the file name, or -1 when there is none; and its bytes (for a look
// from outside).
EMSCRIPTEN_KEEPALIVE int zorvik_file_size(const char *name) {
    const std::vector<unsigned char> *bytes = Find(name);
    return bytes ? static_cast<int>(bytes->size()) : -1;
}

EMSCRIPTEN_KEEPALIVE const unsigned char *zorvik_file_data(const char *name) {
    const std::vector<unsigned char> *bytes = Find(name);
    return bytes ? bytes->data() : nullptr;
}

} // extern "C"
