#include "window/web_data_folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/private_folder.h"

namespace kalvento::window {

namespace {

namespace fs = std::filesystem;
using platform::PrivateFolder;

bool wasWider(const PrivateFolder& folder) {
    return folder.found == PrivateFolder::Found::tightened ||
           folder.found == PrivateFolder::Found::tooWide;
}

// The database the engine will open as file inside folder, made 0600 now when
// missing (SQLite keeps an existing database's mode, and gives its journals
// the same), tightened when it gives others any right.
void prepareDatabase(int folder, const char* file) {
    const platform::Descriptor made(
        ::openat(folder, file, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (made) {
        ::fchmod(made.get(), 0600);  // whatever the umask
    } else {
        platform::tightenFileIfWider(folder, file);
    }
}

// folder (…/<application id>/webkit): the application folder, then folder.
void prepareFolder(const fs::path& folder, const char* database) {
    const fs::path application = folder.parent_path();
    if (platform::makeFolderWithParents(application.parent_path()) != 0) {
        return;
    }
    const PrivateFolder top = platform::openPrivateFolder(AT_FDCWD, application);
    if (top.error != 0 || top.found == PrivateFolder::Found::foreign) {
        return;
    }
    const PrivateFolder webkit = platform::openPrivateFolder(top.folder.get(), folder.filename());
    if (webkit.error != 0 || webkit.found == PrivateFolder::Found::foreign) {
        return;
    }
    // Only then: a walk through a big cache at every start would cost the
    // start its time, and inside folders that are the owner's alone the
    // modes of the files let nobody else in anyway.
    if (wasWider(top) || wasWider(webkit)) {
        platform::tightenTree(application);
    }
    prepareDatabase(webkit.folder.get(), database);
}

}  // namespace

void prepareWebDataFolders(const fs::path& dataFolder, const fs::path& cacheFolder) {
    // The cookie database is the one MainWindowPlumbing::prepare names; the
    // engine keeps its HSTS database in the cache folder.
    prepareFolder(dataFolder, "cookies.sqlite");
    prepareFolder(cacheFolder, "hsts-storage.sqlite");
}

}  // namespace kalvento::window
