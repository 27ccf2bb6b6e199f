// The service's contract: its records as it stores them, their sizes, its category words and the
// names of its segments. Only the layout: attaching and reading are service_data's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// File categories, in the order every per-category array, segment and directive uses.
inline constexpr int kCategoryCount = 6;
inline constexpr const char* kCategoryWords[kCategoryCount] = {"music", "picture", "movie",
                                                               "files", "doc",     "other"};

inline constexpr std::size_t kMachineNameSize = 64; // szName, bytes, NUL included if any
inline constexpr std::size_t kAltHostSize = 128;    // szAltHost, bytes
inline constexpr std::size_t kMachineRecordSize = 340;
inline constexpr std::size_t kBaseDirOffset = 8;     // szBaseDir within the control block
inline constexpr std::size_t kPathBufferSize = 1024; // the database path with its NUL

// One entry of the machine database, as the service stores it, record after record.
struct MachineRecord {
    std::uint8_t abUnread0[32];
    char szName[kMachineNameSize];
    char szAltHost[kAltHostSize];
    std::uint8_t bUseAltHost;
    std::uint8_t abUnread1[3];
    float fTotalSize;
    std::int32_t nTotalFiles;
    std::uint8_t abUnread2[52];
    float fCatSize[kCategoryCount];
    std::int32_t nCatFiles[kCategoryCount];
    std::uint8_t abUnread3[4];
};

static_assert(sizeof(float) == 4, "sizes are IEEE-754 32-bit floats");
static_assert(sizeof(MachineRecord) == kMachineRecordSize);
static_assert(offsetof(MachineRecord, szName) == 32);
static_assert(offsetof(MachineRecord, szAltHost) == 96);
static_assert(offsetof(MachineRecord, bUseAltHost) == 224);
static_assert(offsetof(MachineRecord, fTotalSize) == 228);
static_assert(offsetof(MachineRecord, nTotalFiles) == 232);
static_assert(offsetof(MachineRecord, fCatSize) == 288);
static_assert(offsetof(MachineRecord, nCatFiles) == 312);

// The service's control block; the tool uses only szBaseDir.
struct GlimmerControl {
    std::uint8_t abUnread[kBaseDirOffset];
    char szBaseDir[kPathBufferSize];
};
static_assert(offsetof(GlimmerControl, szBaseDir) == kBaseDirOffset);

// Length of sz up to its first NUL, but never more than nMax bytes: fixed-width text fields
// need not be terminated.
inline std::size_t BoundedLength(const char* sz, std::size_t nMax) {
    const void* pNul = std::memchr(sz, '\0', nMax);
    return pNul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(pNul) - sz) : nMax;
}

// The segments' names, in the service's own spelling (the platform maps them to its objects).
inline constexpr const char* kNameSegments[kCategoryCount] = {
    "Global\\qv72_musicname", "Global\\qv72_picturename", "Global\\qv72_moviename",
    "Global\\qv72_filesname", "Global\\qv72_docname",     "Global\\qv72_othername"};
inline constexpr const char* kDirSegments[kCategoryCount] = {
    "Global\\qv72_musicdir", "Global\\qv72_picturedir", "Global\\qv72_moviedir",
    "Global\\qv72_filesdir", "Global\\qv72_docdir",     "Global\\qv72_otherdir"};
inline constexpr const char* kControlSegment = "Global\\QV72_GlimmerControl";
inline constexpr const char* kDatabaseSegment = "Global\\QV72_SearchMachineDB";
// The file in the base directory's data folder whose length says how many records there are.
inline constexpr const char* kDatabaseFileName = "SearchMachineDB.dat";
