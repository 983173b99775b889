// The modern layer's extraction (modern/extract.h) into a real folder.
//
//     std::error_code error;
//     auto target = host::FolderTarget::open("out", error);
//     host::removeTemporaryOnSignals();
//     pcr::modern::extract("backup.zip", *target, options, report);
//
// Every folder below the root is opened from its parent's handle with
// O_NOFOLLOW and O_DIRECTORY (a link there is no folder); files are made
// with O_CREAT | O_EXCL | O_NOFOLLOW under a fresh name beside their place
// (PREFIX followed by six characters, mode 0600 until their stamp is set) and
// renamed into place with renameat2's RENAME_NOREPLACE where nothing may be
// replaced (on a file system without it: a hard link and an unlink, which
// fail alike where the name is taken). Modes are the permission bits alone
// (mode & 0777); a file without a stored mode gets 0666 less the umask.
// Times are set with futimens on the open file or folder and with
// utimensat(AT_SYMLINK_NOFOLLOW) on a link. Files are not synced to the disk.
// The calls that write a file may come from several threads at once.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

#include "modern/extract.h"

namespace host {

class FolderTarget final : public pcr::modern::ExtractTarget {
public:
    // Opens `folder` as the root (a link naming it is followed: the caller
    // chose it); null with `error` where it cannot be opened as a folder.
    static std::unique_ptr<FolderTarget> open(const std::string& folder, std::error_code& error,
                                              std::string_view prefix = ".extract-");
    ~FolderTarget() override;
    FolderTarget(const FolderTarget&) = delete;
    FolderTarget& operator=(const FolderTarget&) = delete;

    Handle root() override { return root_; }
    Handle openFolder(Handle parent, std::string_view name, std::error_code& error) override;
    void closeFolder(Handle folder) override;
    void makeFolder(Handle parent, std::string_view name, std::error_code& error) override;
    bool exists(Handle parent, std::string_view name, bool& folder) override;
    void remove(Handle parent, std::string_view name, std::error_code& error) override;
    Handle createTemporary(Handle parent, std::string& name, std::error_code& error) override;
    void write(Handle file, const char* bytes, std::size_t n, std::error_code& error) override;
    void setStamp(Handle file, const pcr::modern::FileStamp& stamp, std::error_code& error) override;
    void closeFile(Handle file, std::error_code& error) override;
    void rename(Handle parent, std::string_view from, std::string_view to, bool replace,
                std::error_code& error) override;
    void makeLink(Handle parent, std::string_view name, std::string_view target, std::error_code& error) override;
    void setLinkTime(Handle parent, std::string_view name, const pcr::modern::FileStamp& stamp,
                     std::error_code& error) override;

private:
    FolderTarget(int root, unsigned umask, std::string_view prefix);
    int root_;
    unsigned fileMode_;  // 0666 less the umask
    std::string prefix_;
    unsigned pid_;  // a part of the temporary names
    std::atomic<unsigned> counter_{0};
};

// Installs handlers of SIGINT, SIGTERM and SIGHUP that remove the temporary
// files being written (by their folders' handles and names), then end the
// process by the same signal, as it would have ended without them. One
// temporary file a thread is known: the last one it made, of any FolderTarget.
void removeTemporaryOnSignals();

}  // namespace host
