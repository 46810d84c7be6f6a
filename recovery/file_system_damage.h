#pragma once
// Why a volume whose file system was not recognised still holds one that cannot be read.
//
// A volume is scanned by its content when no file system is recognised on it; a damaged
// sector in the file system's own structures (NTFS's MFT record 0) hides it from the probe
// just as well as its absence does. Before such a scan the volume's first sector is looked
// at again: when it is an NTFS boot sector, MFT record 0 is read, and a read that fails (or
// a record that is not one) is told, so that a person learns why the files come back
// without names. (A FAT volume is recognised by its boot sector alone and read by the FAT
// engine.)
#include <QString>

class block_device;

enum class file_system_damage_e {
    none,            // no known boot sector, or its first structures read well
    mft_unreadable,  // NTFS: MFT record 0 cannot be read
    mft_damaged,     // NTFS: MFT record 0 reads but is not a file record
};

struct file_system_damage_s {
    file_system_damage_e damage = file_system_damage_e::none;
    QString file_system;  // "NTFS" when damage is not none

    bool found() const { return damage != file_system_damage_e::none; }
    // "its MFT record 0 cannot be read", ...
    QString reason() const;
    // "the NTFS file system on it cannot be read (its MFT record 0 cannot be read)"
    QString text() const;
};

// Looks at the boot sector of `volume` (the volume itself, from its first byte).
file_system_damage_s find_file_system_damage(block_device& volume);
