// One program per directory: an advisory lock held on the directory itself.
//
// The lock is flock() on a descriptor of the directory, not on a file in
// it: there is no lock file to leave behind, to be deleted by hand, or to be
// planted as a link, and the kernel lets go of it when the process ends,
// however it ends. It holds between processes and between two starts in the
// same process alike, since each start opens its own descriptor.
#pragma once

enum class directory_lock_result {
    locked,
    in_use,  // another holder has it
    failed,  // the directory cannot be created or opened; errno says why
};

// Creates the directory when it is missing and takes its lock without
// waiting; on success *descriptor holds the lock until unlock_directory.
directory_lock_result lock_directory(const char* path, int* descriptor);
// Lets go of a lock taken above; -1 is left in *descriptor.
void unlock_directory(int* descriptor);
