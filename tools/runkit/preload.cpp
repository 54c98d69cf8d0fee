// Pieces of the preloaded libraries: the show's globals, events, the clock.
#include "runkit/preload.h"

#include <cstring>
#include <ctime>

#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace runkit {

namespace {

// Filled by FirstObject through dl_iterate_phdr: found stays false when no object was reported,
// and the bias is then not used.
struct ExeBase {
    ElfW(Addr) bias;
    bool found;
};

// Returning nonzero stops dl_iterate_phdr after this call, so only the first object's dlpi_addr is
// recorded.
int FirstObject(struct dl_phdr_info *info, size_t, void *data) {
    // The first object listed is the executable itself.
    ExeBase *b = static_cast<ExeBase *>(data);
    b->bias = info->dlpi_addr;
    b->found = true;
    return 1;
}

// Looks a data symbol up in the executable's own symbol table (.symtab), for
// programs that do not export their globals. Returns null when it is not there.
void *FindInExecutable(const char *name) {
    // The symbol table is read from the executable's file on disk, so the lookup works even when
    // the program does not export the name.
    int fd = open("/proc/self/exe", O_RDONLY);
    if (fd < 0) {
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || st.st_size < static_cast<off_t>(sizeof(ElfW(Ehdr)))) {
        close(fd);
        return nullptr;
    }
    size_t size = static_cast<size_t>(st.st_size);
    void *map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    // The mapping stays valid after the descriptor is closed, so closing here leaks nothing on the
    // later return paths.
    close(fd);
    if (map == MAP_FAILED) {
        return nullptr;
    }
    const char *base = static_cast<const char *>(map);
    const ElfW(Ehdr) *eh = reinterpret_cast<const ElfW(Ehdr) *>(base);
    void *result = nullptr;
    // The section header table must lie wholly inside the file: with e_shoff 1000 and 30 headers
    // of 64 bytes it ends at 2920, so the file must be at least that long.
    bool sane = std::memcmp(eh->e_ident, ELFMAG, SELFMAG) == 0 && eh->e_shoff > 0 &&
                eh->e_shentsize == sizeof(ElfW(Shdr)) &&
                eh->e_shoff + static_cast<size_t>(eh->e_shnum) * sizeof(ElfW(Shdr)) <= size;
    if (sane) {
        const ElfW(Shdr) *sh = reinterpret_cast<const ElfW(Shdr) *>(base + eh->e_shoff);
        for (int i = 0; i < eh->e_shnum && !result; ++i) {
            // sh_link gives the index of the string table that holds the symbols' names, so it
            // must be a valid section index.
            if (sh[i].sh_type != SHT_SYMTAB || sh[i].sh_link >= eh->e_shnum) {
                continue;
            }
            const ElfW(Shdr) &strs = sh[sh[i].sh_link];
            if (sh[i].sh_offset + sh[i].sh_size > size || strs.sh_offset + strs.sh_size > size) {
                continue;
            }
            const ElfW(Sym) *syms = reinterpret_cast<const ElfW(Sym) *>(base + sh[i].sh_offset);
            size_t count = sh[i].sh_size / sizeof(ElfW(Sym));
            for (size_t k = 0; k < count; ++k) {
                // Only the global definition: a function's static of the same name is local.
                if (ELF64_ST_TYPE(syms[k].st_info) != STT_OBJECT ||
                    ELF64_ST_BIND(syms[k].st_info) != STB_GLOBAL ||
                    syms[k].st_name >= strs.sh_size) {
                    continue;
                }
                const char *sym_name = base + strs.sh_offset + syms[k].st_name;
                // The bound is the number of bytes left in the string table, so a name without a
                // terminator cannot make the comparison read past the table.
                if (std::strncmp(sym_name, name, strs.sh_size - syms[k].st_name) == 0) {
                    ExeBase exe{0, false};
                    // st_value is the link-time address; adding the load bias gives the address in
                    // the running process, and the bias is 0 for an executable that is not
                    // relocated.
                    dl_iterate_phdr(FirstObject, &exe);
                    if (exe.found) {
                        result = reinterpret_cast<void *>(exe.bias + syms[k].st_value);
                    }
                    // The search stops at the first matching global, even when no bias was found,
                    // and the result then stays null.
                    break;
                }
            }
        }
    }
    // The result is an address in the running program, not in this mapping, so it stays valid
    // after the unmap.
    munmap(map, size);
    return result;
}

} // namespace

const int *FindShowInt(const char *name) {
    // Exported globals are found here without reading any file; only on failure is the executable
    // itself searched.
    void *p = dlsym(RTLD_DEFAULT, name);
    if (p == nullptr) {
        p = FindInExecutable(name);
    }
    return static_cast<const int *>(p);
}

void MakeEvent(SDL_Event *event, Uint8 type, SDLKey sym) {
    // Clearing the whole union leaves every field that is not set below at zero.
    std::memset(event, 0, sizeof *event);
    event->type = type;
    if (type == SDL_KEYDOWN) {
        event->key.state = SDL_PRESSED;
        event->key.keysym.sym = sym;
    }
}

long long MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Example: 2 s and 5 ns give 2000000005.
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

} // namespace runkit
