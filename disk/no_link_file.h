#pragma once
// Files the program writes in a folder it does not own (the working folder: a log line, its
// settings, a backup of sector 0), opened so that a symbolic link planted at the name never
// carries the write to another file.
#include <QString>

enum class no_link_mode {
    append,      // adds to the end; made (mode 0600) when missing
    create_new,  // a new file (mode 0600); nothing may be there yet
};

// Opens path for writing without following a symbolic link at its last component. The
// descriptor, or -1 with errno set: ELOOP when path is a symbolic link (a dangling one too),
// EEXIST when create_new finds anything else there.
int open_no_link(const QString& path, no_link_mode mode);

// Whether path itself is a symbolic link (pointing anywhere or nowhere).
bool is_symbolic_link(const QString& path);
