// The tool's own version, as `/version` prints it and the JSON reports give it.
#pragma once

inline constexpr const char* kToolVersion = "8.0.2.82";
