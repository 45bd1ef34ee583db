#pragma once
// What the patch window's menus check: whether an item names one of a list of names.
#include <cstring>

// Whether the menu text is one of the first `count` names of a list read as names[j] (each
// compared over at most N bytes), or, when the list is empty, the item "none".
template <size_t N, class Names>
bool NamedIn(const char* text, const Names& names, int count)
{
    if (count == 0) return std::strcmp(text, "none") == 0;
    for (int j = 0; j < count; j++)
        if (std::strncmp(names[j], text, N) == 0) return true;
    return false;
}

// The same over a list of fields of N bytes.
template <size_t N>
bool NamedInList(const char* text, const char (*names)[N], int count)
{
    return NamedIn<N>(text, names, count);
}
