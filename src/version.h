#pragma once
// The release this source tree builds: the window title, the browser's
// version check and the reply to a server's version request show it, and
// the master list serves it as the newest release unless told otherwise.

constexpr int VERSION_MAJOR = 0;
constexpr int VERSION_MINOR = 1;
constexpr int VERSION_REVISION = 3;
static_assert(VERSION_MAJOR < 10 && VERSION_MINOR < 10 && VERSION_REVISION < 10,
              "VERSION_TEXT spells each number as one digit");

// "v0.1.3", spelled from the numbers above.
inline constexpr char VERSION_TEXT[] = {'v', '0' + VERSION_MAJOR, '.', '0' + VERSION_MINOR, '.',
                                        '0' + VERSION_REVISION, 0};
