#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kalvento::platform {

// One open descriptor (a folder's or a file's), closed with the object.
class Descriptor {
  public:
    Descriptor() = default;
    explicit Descriptor(int descriptor) : descriptor_(descriptor) {}
    Descriptor(Descriptor&& other) noexcept;
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor();

    int get() const { return descriptor_; }
    explicit operator bool() const { return descriptor_ >= 0; }
    // Hands the descriptor over; the object no longer closes it.
    int release() { return std::exchange(descriptor_, -1); }

  private:
    int descriptor_ = -1;
};

// What openPrivateFolder found and did.
struct PrivateFolder {
    enum class Found {
        created,    // made now, 0700
        ownerOnly,  // the user's own, with no rights for anyone else
        tightened,  // the user's own, with rights for others: now only its owner's
        tooWide,    // the user's own, with rights for others that could not be taken
        foreign,    // another account's: left as it is
    };
    int error = 0;  // errno when it could not be opened or made; then nothing else is set
    Descriptor folder;
    Found found = Found::ownerOnly;
    mode_t previousMode = 0;                // the permission bits it had when opened
    int tightenError = 0;                   // with tooWide: why
    std::optional<std::string> linkTarget;  // when the name was a symbolic link: its text
};

// Whether a folder's or a file's permission bits give anything beyond their
// owner's read, write and search (a folder) or read and write (a file).
bool folderIsWider(mode_t mode);
bool fileIsWider(mode_t mode);

// Opens the folder name inside parent (a folder's descriptor, or AT_FDCWD for
// a path) and makes it its owner's alone, through the descriptor: a missing
// folder is made with mode 0700 whatever the umask; a folder of the user's own
// that gives others any right keeps only its owner's (0755 becomes 0700).
// A symbolic link is followed, and what it leads to counts. Another account's
// folder is opened and left as it is.
PrivateFolder openPrivateFolder(int parent, const std::filesystem::path& name);

// Makes folder and its missing parents, each new one with mode 0700 whatever
// the umask; folders that exist stay as they are. Returns 0, or the errno of
// the first failure with failedAt set to the folder it failed on.
int makeFolderWithParents(const std::filesystem::path& folder,
                          std::filesystem::path* failedAt = nullptr);

// A regular file of the user's own, open as descriptor with info its fstat,
// that gives anything beyond its owner's read and write is set to those
// (0644 becomes 0600), through the descriptor.
void tightenOpenFile(int descriptor, const struct stat& info);

// The same for an existing file inside parent; a link is not followed.
void tightenFileIfWider(int parent, const std::filesystem::path& name);

// Everything of the user's own inside folder (not through links) that gives
// others any right keeps only its owner's.
void tightenTree(const std::filesystem::path& folder);

}  // namespace kalvento::platform
