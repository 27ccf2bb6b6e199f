// The sample service's command line: its options, read from one table, and its help.
#pragma once

#include <optional>
#include <string>
#include <vector>

struct SimOptions {
    std::string strMachinesFile;
    std::string strDatabaseFile;
    long long nGenerate = -1; // none
    unsigned long long nSeed = 1;
    bool bNoControl = false;
    bool bNoDatabase = false;
    bool bNoDbFile = false;
    long long nDbFileBytes = -1;    // the records' size
    long long nDbSegmentBytes = -1; // the records' size
    std::vector<std::string> asOmit;
    std::vector<std::string> asUnmappable;
    std::string strBaseDir;
    std::optional<std::string> sControlBase;
    bool bControlFill = false;
    bool bChurn = false;
    bool bShrinkControl = false;
    bool bServe = false;
    std::vector<char*> apCommand; // null-terminated when the options are read
};

// True when argv asks for the help (before any "--").
bool WantsHelp(int argc, char** argv);

void PrintHelp();

// Reads argv into s. On a bad option, false after one error line.
bool ParseOptions(int argc, char** argv, SimOptions& s);

// The short names the options give segments: "music-name" for "Global\\qv72_musicname",
// "control", "database".
std::string ShortSegmentName(const char* szSegment);

// Writes "glimmersim: " and the message as one line to standard error.
void PrintError(const std::string& strMessage);
