// A private mount namespace for tests that need a real small file system
// (a full disk that says ENOSPC): the caller, normally a forked child, gets
// mounts of its own that nobody else sees and that go with the process.
#ifndef ORV_TESTS_HELPERS_PRIVATE_MOUNT_H_
#define ORV_TESTS_HELPERS_PRIVATE_MOUNT_H_

#include <string>

namespace orv::test {

// Enters a mount namespace of this process's own in which mounts stay
// private: as root directly, otherwise inside a user namespace that maps
// this user to root. False when the machine refuses both.
bool EnterPrivateMountNamespace();

// EnterPrivateMountNamespace, then a tmpfs of `size` (mount's form, "1m")
// on `directory`, made when missing. False when any step is refused.
bool MountPrivateTmpfs(const std::string& directory, const char* size);

// EnterPrivateMountNamespace, then a new ext4 file system of `megabytes` in
// the image file `image`, `reserved_percent` of whose blocks are kept for
// the super-user (as df leaves them out of both the used and the available
// blocks), mounted on `directory` (made when missing). False when any step
// is refused (no mkfs.ext4, no loop device, no right to mount).
bool MountPrivateExt4(const std::string& image, const std::string& directory, int megabytes,
                      int reserved_percent);

// Takes a mount of this process's namespace off `directory`.
void UnmountPrivate(const std::string& directory);

}  // namespace orv::test

#endif  // ORV_TESTS_HELPERS_PRIVATE_MOUNT_H_
