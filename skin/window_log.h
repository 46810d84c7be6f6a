#pragma once
// The window's log: the engines' diagnostic lines (a line per directory entry of a FAT scan,
// a failed NTFS open) go to a file in the user's state folder instead of the terminal, which
// stays quiet unless the program was started with --verbose. The settings menu opens it.
#include <QString>

// vantrel.log in $XDG_STATE_HOME/vantrel, else in ~/.local/state/vantrel.
QString window_log_path();

// From now on the engines' lines go to the log (its folder made when missing), and with
// `verbose` to stderr as well.
void route_window_diagnostics(bool verbose);

// Writes out the lines the log still holds in memory.
void flush_window_log();

// The largest the log grows before it is begun anew (the one before kept as vantrel.log.1).
constexpr long long window_log_limit = 8ll << 20;
