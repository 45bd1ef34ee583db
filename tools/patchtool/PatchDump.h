#pragma once
// Prints the chunk tree of a patch image: each object with its offset and size (the patch
// image box, the patch, its boxes, every candidate module with its parameters, the inner
// patches of sub-patch modules), and the fields between them. Damaged images are dumped as far
// as they can be read; the damage is named where it is found.
#include <cstddef>
#include <string>

// Returns the dump text; ok is false when the image is damaged.
std::string DumpPatchImage(const unsigned char* data, size_t size, bool* ok);
