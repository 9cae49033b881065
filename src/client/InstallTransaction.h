#pragma once

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AtomicFile.h"

// Installing an item and its add-files together. Each new file is first staged: written into a temporary
// file beside its target, which a thread of its own flushes to disk meanwhile, so that the next download need
// not wait for the disk. Commit waits for the flushes, then renames them over their targets, the add-files
// first and the item's own file last, so that an item is never newer than the files that travel with it: the
// item's version is what tells the next run whether the group has to be fetched again.
//
// Before the first of several renames, a journal in the installation folder lists them; the next run
// (RecoverInterruptedCommit) completes the renames that a kill or a power loss interrupted, before it does
// anything else.
namespace korvel {

// A staged file that did not reach its target, and why.
struct CommitFailure {
    std::string label;  // the name that the run lists it under
    std::string reason;

    bool operator==(const CommitFailure&) const = default;
};

// The reason given for an item that is held back because one of its add-files was not installed.
inline constexpr std::string_view kItemHeldBack = "not installed, because an add-file was not installed";

class InstallTransaction {
  public:
    explicit InstallTransaction(std::filesystem::path journal);
    // Removes every staged file that was not committed.
    ~InstallTransaction();
    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;

    // Stages bytes as the new content of target, listed under label if it fails. check, when given, runs
    // while the disk writes the staged copy and refuses the bytes by throwing.
    // Throws std::system_error when the temporary file cannot be written (no folder, read-only target), or
    // when target is a package that this process has loaded (platform::PackageInUse), which stays in use
    // until the program ends; or what check throws. Nothing is left behind then.
    void StageAddFile(const std::string& target, std::string_view bytes, std::string label,
                      const std::function<void()>& check = {});
    void StageItem(const std::string& target, std::string_view bytes, std::string label,
                   const std::function<void()>& check = {});

    bool HasItem() const { return item_.has_value(); }
    // Drops the staged item: it is not installed. Its label, for the caller's list.
    std::string DiscardItem();

    // Waits until every staged file is on the disk, then renames each over its target: the add-files in the
    // order staged, then the item, but the item only when every add-file arrived. A file that could not be
    // flushed fails like one that could not be renamed. A target that has become a loaded package since it
    // was staged fails like any other rename. Never throws; answers what did not arrive (an item held back
    // with kItemHeldBack). Afterwards nothing is staged.
    //
    // The folders are flushed so that the renames are durable before Commit returns; a single rename needs
    // no journal and is whole either way, so when deferredFolders is given, its folder is added there
    // instead, for the caller to flush (platform::SyncFolder) once for many files before it reports them
    // installed.
    std::vector<CommitFailure> Commit(std::set<std::filesystem::path>* deferredFolders = nullptr);

  private:
    struct Staged {
        std::unique_ptr<platform::TemporaryFile> file;
        // Declared after file: its destructor waits for the flush before the file is closed or removed.
        std::future<void> flushed;
        std::filesystem::path target;
        std::string label;
    };

    static Staged Stage(const std::string& target, std::string_view bytes, std::string label,
                        const std::function<void()>& check);

    std::filesystem::path journal_;
    std::vector<Staged> addFiles_;
    std::optional<Staged> item_;
};

// What the recovery of an interrupted commit did.
struct Recovery {
    std::vector<std::string> completed;  // targets renamed into place now
    std::vector<std::string> problems;   // "<target>: <reason>" for renames that failed; their files stay old
};

// Completes the commit that the journal describes, if there is one: every staged file that is still there is
// renamed over its target in the journal's order (an item only when its add-files arrived), leftovers are
// removed, then the journal. A journal that cannot be read is removed without acting on it; the item it
// named is then still the old one, so the next download fetches the group again. Throws std::system_error
// only when the journal exists but cannot be removed.
Recovery RecoverInterruptedCommit(const std::filesystem::path& journal);

// Removes the updater's temporary files (platform::kTemporarySuffix) directly in folder: leftovers of a run
// that ended while it staged files. Answers how many; a folder that cannot be read counts 0.
std::size_t RemoveLeftoverTemporaryFiles(const std::filesystem::path& folder);

}  // namespace korvel
