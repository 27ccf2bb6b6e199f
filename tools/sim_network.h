// The sample service's network: machine records read from CSV, generated, or taken raw.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A database image: whole 340-byte records back to back.
using DatabaseImage = std::vector<unsigned char>;

// Parses the machines file into records. On a bad row, false with strError naming line and field.
bool ParseMachinesCsv(const std::string& strText, DatabaseImage& aImage, std::string& strError);

// A synthetic network of nMachineCount machines, the same for the same seed on every platform.
void GenerateNetwork(std::uint32_t nMachineCount, std::uint64_t nSeed, DatabaseImage& aImage);

// The CSV header line the sample service reads and writes.
extern const char* const kMachinesCsvHeader;
