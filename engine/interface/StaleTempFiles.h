#pragma once
// The temporary files of the engine's atomic writer (KAtomicFile, engine/core/storage) and the
// removal of those that a killed write left behind. They live in the small library
// mervane_tempfiles, which the engine and the plug-in shells both link: the engine cleans a
// folder before it writes into it and when it selects a bank folder, the shells clean the
// banks' folders when an editor opens.
//
// A temporary file is named "." + the target's name + ".tmp" + process id + "_" + counter.
// While the write runs, its writer holds an exclusive flock on it (taken right after the file
// is made, kept until it has been renamed over the target or removed). A file of that pattern
// is stale, and removed, when all of these hold:
//   - it is a regular file itself (looked at with lstat: a symbolic link, a folder, a FIFO or
//     anything else of that name stays, and no link is ever followed);
//   - nobody holds a lock on it (taking the lock without waiting succeeds): no running write,
//     in this process, another one, or a process of another process namespace, holds it;
//   - its process is gone (the id is not this process's own and kill(id, 0) says ESRCH), or
//     it has not changed for an hour (its id may have been given to a new process since).
#include <sys/types.h>

// True when the name is one of ours: "." + name + ".tmp" + digits + "_" + digits, the process
// id at most 10 digits. The process id is stored in *pid when given.
bool KIsTempFileName(const char* name, long* pid);

// Removes the stale temporary files of our pattern in the folder; returns how many.
int KRemoveStaleTempFiles(const char* folder);
// The same in the folder and in each folder directly inside it that is a folder itself (not
// one reached through a link); returns how many.
int KRemoveStaleTempFilesInTree(const char* folder);

// Takes the writer's lock on a temporary file just made (fd) at path, without waiting. False
// when the file is being removed as stale at this moment (the caller makes another one): its
// lock is held by a cleaning process, or the name no longer leads to the file.
bool KHoldNewTempFile(int fd, const char* path);
