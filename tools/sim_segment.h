// Making segments, which only the sample service and the tests do: the tool only opens them.
#pragma once

#include <cstddef>

#include "service/platform.h"

// Creates a segment of nSize bytes (0 makes one that exists but cannot be mapped) and maps it
// writable into *ppView (null for size 0). Fails when one of that name exists already. Its
// handle is the product's own: CloseSegment closes it.
SegmentHandle CreateSegment(const char* szName, std::size_t nSize, void** ppView);

// Unmaps and closes a created segment, and removes its name.
void DestroySegment(const char* szName, SegmentHandle hSegment, void* pView, std::size_t nSize);
