// Making segments, which only the sample service and the tests do: the tool only opens them.
#pragma once

#include <cstddef>

#include "platform/platform.h"

// Creates a segment of nSize bytes (0 makes one that exists but cannot be mapped) and maps it
// writable into *ppView (null for size 0). Fails when one of that name exists already.
SegmentHandle CreateSegment(const char* szName, std::size_t nSize, void** ppView);

// Unmaps and closes a created segment, and removes its name.
void DestroySegment(const char* szName, SegmentHandle hSegment, void* pView, std::size_t nSize);

// Whether a created segment's size can change while it is mapped: a shared memory object's can, a
// Windows section keeps the size it was made with.
#ifdef _WIN32
inline constexpr bool kSegmentsResizable = false;
inline constexpr bool kEmptySegmentsPossible = false; // a paging-file section is never empty
#else
inline constexpr bool kSegmentsResizable = true;
inline constexpr bool kEmptySegmentsPossible = true; // a zero-size object opens but cannot map
#endif

// Sets a created segment's size; bytes past the old end read as zeros. False where the platform
// cannot, or on failure.
bool ResizeSegment(SegmentHandle hSegment, std::size_t nSize);
