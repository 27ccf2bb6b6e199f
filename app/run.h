// One statistics run, from attaching to the service to letting go of it.
#pragma once

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitFailure = 1; // the service's data or the page could not be had

int RunStatistics();
