// The tool's lines for the operator.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes the message to the system log, and to standard error as one line
// "YYYY-MM-DD HH:MM:SS.mmm qvuninstall[PID:TID] MESSAGE" in local time, the
// message as logText gives it. A standard error that can't be written to (a
// closed pipe, a file-size limit; the tool ignores the signals such a write
// raises) loses the line and nothing else. errno is left as it was.
void systemLog(std::string_view message);

// The message as one line of plain text, whatever names it quotes: a
// backslash is doubled; newline, carriage return and tab read "\n", "\r",
// "\t"; every other control character (C0, DEL, and C1 in UTF-8) and every
// byte that is not part of valid UTF-8 reads "\xNN" per byte; the line and
// paragraph separators and the bidirectional controls (U+200E, U+200F,
// U+2028, U+2029, U+202A to U+202E, U+2066 to U+2069) read "\uNNNN". Other
// valid UTF-8 text is kept as it is.
std::string logText(std::string_view message);

// The text as a printf format that prints exactly it: every "%" doubled.
std::string syslogFormat(std::string_view text);

}  // namespace platform
