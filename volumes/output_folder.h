#pragma once
// The folder that recovered files are written into, walked without following symbolic
// links: a link planted inside it (a folder of the recovered tree, or a file's own name,
// pointing elsewhere) must not carry a file outside it. The folder itself is taken as the
// user named it; every folder below it is entered with O_NOFOLLOW, files are created with
// O_EXCL (never through a link, never over a file), and named with a rename that never
// replaces. One object per folder entered; used by one thread at a time.
#include <QString>
#include <cstdint>

// What the file system that holds a folder (or, while it does not exist yet, the nearest
// folder above it that does) allows.
struct target_space_s {
    bool known = false;          // whether the file system could be asked at all
    std::uint64_t free = 0;      // bytes this user may still write there
    std::uint64_t max_file = 0;  // the largest file it holds; 0 when it sets no such limit
    QString file_system;         // the name of a file system that limits files ("FAT32")
};
target_space_s target_space(const QString& folder);

// Whether an errno says that the target has no room left (no space, or the quota used up).
bool target_full_error(int error);
// An errno met while writing into the target, in words: "the target is full", "the path is
// longer than the system allows", or the system's own text.
QString target_error_text(int error);

class output_folder_c {
public:
    // Enters dir ("a/b", relative, "/" between folders; empty for root itself) below root,
    // making each folder that is missing. valid() tells whether it could; error() why not.
    output_folder_c(const QString& root, const QString& dir);
    ~output_folder_c();
    output_folder_c(const output_folder_c&) = delete;
    output_folder_c& operator=(const output_folder_c&) = delete;

    bool valid() const { return fd_ >= 0; }
    QString error() const { return error_; }
    // root/dir, for the messages and the callers that need a path.
    QString path() const { return path_; }

    // Whether a name is taken in the folder, by anything: a file, a folder, a link (even one
    // that points nowhere).
    bool holds(const QString& name) const;
    // Creates an empty file of a fresh hidden name starting with prefix; the name, or empty
    // (with error() saying why).
    QString create_hidden(const QString& prefix);
    // Gives the file `from` the name `to`, unless `to` is taken: 0, or the errno (EEXIST when
    // taken). Where the file system cannot rename without replacing (FUSE ones such as
    // ntfs-3g and exfat-fuse), the file gets a second name by a hard link, which never
    // replaces, and loses the first; where it has no hard links either, the name is first
    // claimed by an empty file made with O_EXCL, which the rename then replaces.
    int rename_new(const QString& from, const QString& to);
    // Gives the file `from` the name `to`, replacing a file of that name (a saved result the
    // user chose to replace), but never a symbolic link (ELOOP): 0, or the errno.
    int rename_replacing(const QString& from, const QString& to);
    void remove(const QString& name);
    // The size of the file name in the folder; 0 when it cannot be learnt.
    std::uint64_t size_of(const QString& name) const;

private:
    int fd_ = -1;
    QString path_;
    QString error_;
};
