// Arbitrary bytes as the stored chunk of a module type that is still a stand-in ("Delay"):
// loading must stay within the chunk, and saving must give back exactly the chunk loaded.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "Storage.h"
#include "StandInModules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 20)) return 0;
    CStorage image;
    const int length = int(size) + 4;
    image.WriteInt(&length);
    image.WriteBytes(data, size);
    image.Rewind();

    CStandInMachine module("Delay", "Effect");
    image.ReadObject(&module);
    CStorage again;
    again.WriteObject(&module);
    if (again.m_nPos != size + 4 || std::memcmp(again.m_pBuffer, image.m_pBuffer, size + 4) != 0) __builtin_trap();
    return 0;
}
