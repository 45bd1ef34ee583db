// The check made before an engine library is handed to the loader, on arbitrary bytes: it never
// reads outside the image, and whatever it passes has its program headers and every segment's
// bytes inside the image, so the loader cannot map past the end of the file.
#include "KEngineLibrary.h"

#include <cstdlib>
#include <cstring>
#include <elf.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (KElfImageProblem(data, size) != nullptr) return 0;
    Elf64_Ehdr eh;
    if (size < sizeof eh) std::abort();
    std::memcpy(&eh, data, sizeof eh);
    if (eh.e_type != ET_DYN || eh.e_phnum == 0 || eh.e_phentsize != sizeof(Elf64_Phdr)) std::abort();
    if (eh.e_phoff > size || uint64_t(eh.e_phnum) * sizeof(Elf64_Phdr) > size - eh.e_phoff) std::abort();
    for (unsigned i = 0; i < eh.e_phnum; ++i) {
        Elf64_Phdr p;
        std::memcpy(&p, data + eh.e_phoff + i * sizeof p, sizeof p);
        if (p.p_offset > size || p.p_filesz > size - p.p_offset) std::abort();
    }
    return 0;
}
