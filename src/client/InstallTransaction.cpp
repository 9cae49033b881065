#include "client/InstallTransaction.h"

#include <fstream>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include "model/Paths.h"
#include "platform/AtomicFile.h"
#include "platform/PackageLoader.h"

namespace korvel {

namespace fs = std::filesystem;

namespace {

// The journal: a header line, then one line per rename in commit order, "<role>\t<temporary>\t<target>",
// role "A" for an add-file and "I" for the item. Install paths hold no control characters (they are refused
// before anything is staged), so tabs and line breaks cannot occur in them.
constexpr std::string_view kJournalHeader = "korvel-update journal 1";

struct JournalEntry {
    bool item = false;
    fs::path temporary;
    fs::path target;
};

fs::path FolderOf(const fs::path& path) {
    return path.has_parent_path() ? path.parent_path() : fs::path(".");
}

void RemoveQuietly(const fs::path& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

// A temporary file of ours for target: "<target>.XXXXXX.korvel-tmp". Anything else in a journal is not
// acted on, whoever wrote it there.
bool IsTemporaryFor(const fs::path& temporary, const fs::path& target) {
    const std::string temp = PathText(temporary);
    const std::string prefix = PathText(target) + ".";
    return temp.size() == prefix.size() + 6 + platform::kTemporarySuffix.size() && temp.starts_with(prefix) &&
           platform::IsTemporaryFileName(temp);
}

std::optional<std::vector<JournalEntry>> ReadJournal(const fs::path& journal) {
    std::ifstream in(journal, std::ios::binary);
    std::string line;
    if (!in || !std::getline(in, line) || line != kJournalHeader) {
        return std::nullopt;
    }
    std::vector<JournalEntry> entries;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string role, temporary, target;
        if (!std::getline(fields, role, '\t') || !std::getline(fields, temporary, '\t') ||
            !std::getline(fields, target) || (role != "A" && role != "I") ||
            !IsTemporaryFor(PathFromText(temporary), PathFromText(target))) {
            return std::nullopt;
        }
        entries.push_back({role == "I", PathFromText(temporary), PathFromText(target)});
    }
    return entries;
}

// A package that this process has loaded is in use until it ends: replacing the file would change nothing
// that runs (a later load answers the copy loaded first) and would leave a file on disk that is not the one
// in use, so it fails like the replacement of a running program.
void RefuseLoadedPackage(const fs::path& target) {
    if (platform::PackageInUse(target)) {
        throw std::system_error(std::make_error_code(std::errc::text_file_busy),
                                PathText(target) + ": loaded by this program");
    }
}

void Replace(const fs::path& temporary, const fs::path& target) {
    RefuseLoadedPackage(target);
    platform::ReplaceFile(temporary, target);
}

void WriteJournal(const fs::path& journal, const std::vector<JournalEntry>& files) {
    std::string text(kJournalHeader);
    text += '\n';
    for (const auto& file : files) {
        text += std::string(file.item ? "I" : "A") + "\t" + PathText(file.temporary) + "\t" +
                PathText(file.target) + "\n";
    }
    platform::WriteFileAtomically(journal, text);
}

void SyncFolders(const std::set<fs::path>& folders) {
    for (const auto& folder : folders) {
        platform::SyncFolder(folder);
    }
}

}  // namespace

InstallTransaction::InstallTransaction(fs::path journal) : journal_(std::move(journal)) {}

// Each staged file waits for its flush and removes itself.
InstallTransaction::~InstallTransaction() = default;

InstallTransaction::Staged InstallTransaction::Stage(const std::string& target, std::string_view bytes,
                                                     std::string label, const std::function<void()>& check) {
    const fs::path path = PathFromText(target);
    RefuseLoadedPackage(path);
    Staged staged{std::make_unique<platform::TemporaryFile>(path, bytes), {}, path, std::move(label)};
    platform::TemporaryFile* file = staged.file.get();
    staged.flushed = std::async(std::launch::async, [file] { file->Flush(); });
    if (check) {
        check();
    }
    return staged;
}

void InstallTransaction::StageAddFile(const std::string& target, std::string_view bytes, std::string label,
                                      const std::function<void()>& check) {
    addFiles_.push_back(Stage(target, bytes, std::move(label), check));
}

void InstallTransaction::StageItem(const std::string& target, std::string_view bytes, std::string label,
                                   const std::function<void()>& check) {
    Staged staged = Stage(target, bytes, std::move(label), check);
    // Destroyed whole (its flush first) before the new one takes its place.
    item_.reset();
    item_ = std::move(staged);
}

std::string InstallTransaction::DiscardItem() {
    std::string label;
    if (item_) {
        label = std::move(item_->label);
        item_.reset();
    }
    return label;
}

std::vector<CommitFailure> InstallTransaction::Commit(std::set<fs::path>* deferredFolders) {
    // The add-files in the order staged, the item last.
    std::vector<Staged> staged = std::move(addFiles_);
    addFiles_.clear();
    const bool hasItem = item_.has_value();
    if (hasItem) {
        staged.push_back(std::move(*item_));
        item_.reset();
    }

    // Only files that are whole on the disk are renamed; one that could not be flushed fails here, and an
    // item whose add-file failed is held back.
    std::vector<CommitFailure> failures;
    std::vector<JournalEntry> files;
    std::vector<std::string> labels;
    bool addFileFailed = false;
    for (std::size_t i = 0; i < staged.size(); ++i) {
        const bool item = hasItem && i + 1 == staged.size();
        if (item && addFileFailed) {
            failures.push_back({staged[i].label, std::string(kItemHeldBack)});
            continue;
        }
        try {
            staged[i].flushed.get();
            files.push_back({item, staged[i].file->Keep(), staged[i].target});
            labels.push_back(staged[i].label);
        } catch (const std::exception& e) {
            addFileFailed = addFileFailed || !item;
            failures.push_back({staged[i].label, e.what()});
        }
    }
    staged.clear();

    // Whatever happens below, no staged file outlives the commit.
    std::vector<bool> renamed(files.size(), false);
    struct Cleanup {
        const std::vector<JournalEntry>& files;
        const std::vector<bool>& renamed;
        ~Cleanup() {
            for (std::size_t i = 0; i < files.size(); ++i) {
                if (!renamed[i]) {
                    RemoveQuietly(files[i].temporary);
                }
            }
        }
    } cleanup{files, renamed};

    std::set<fs::path> folders;
    for (const auto& file : files) {
        folders.insert(FolderOf(file.target));
    }
    // One rename is made or not; several need the journal, and the journal may only name staged files whose
    // folder entries are on disk already.
    const bool journal = files.size() > 1;
    if (journal) {
        try {
            SyncFolders(folders);
            WriteJournal(journal_, files);
        } catch (const std::exception& e) {
            for (const auto& label : labels) {
                failures.push_back({label, e.what()});
            }
            return failures;
        }
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        const JournalEntry& file = files[i];
        if (file.item && addFileFailed) {
            failures.push_back({labels[i], std::string(kItemHeldBack)});
            continue;
        }
        try {
            Replace(file.temporary, file.target);
            renamed[i] = true;
        } catch (const std::exception& e) {
            addFileFailed = addFileFailed || !file.item;
            failures.push_back({labels[i], e.what()});
        }
    }
    if (!journal && deferredFolders != nullptr) {
        deferredFolders->insert(folders.begin(), folders.end());
        return failures;
    }
    try {
        SyncFolders(folders);
        if (journal) {
            fs::remove(journal_);
        }
    } catch (const std::exception&) {
        // The renames are made; a journal left behind names no staged file that is still there, and the next
        // run removes it.
    }
    return failures;
}

Recovery RecoverInterruptedCommit(const fs::path& journal) {
    Recovery recovery;
    std::error_code ec;
    if (!fs::exists(journal, ec)) {
        return recovery;
    }
    std::set<fs::path> folders;
    if (auto entries = ReadJournal(journal)) {
        bool addFileFailed = false;
        for (const auto& entry : *entries) {
            folders.insert(FolderOf(entry.target));
            if (!fs::exists(entry.temporary, ec)) {
                continue;  // renamed before the interruption
            }
            if (entry.item && addFileFailed) {
                RemoveQuietly(entry.temporary);
                recovery.problems.push_back(PathText(entry.target) + ": " + std::string(kItemHeldBack));
                continue;
            }
            try {
                Replace(entry.temporary, entry.target);
                recovery.completed.push_back(PathText(entry.target));
            } catch (const std::exception& e) {
                addFileFailed = addFileFailed || !entry.item;
                RemoveQuietly(entry.temporary);
                recovery.problems.push_back(PathText(entry.target) + ": " + e.what());
            }
        }
        for (const auto& folder : folders) {
            try {
                platform::SyncFolder(folder);
            } catch (const std::exception&) {
                // Best effort: the renames themselves are made.
            }
        }
    } else {
        recovery.problems.push_back(PathText(journal) + ": unreadable journal removed");
    }
    fs::remove(journal);
    return recovery;
}

std::size_t RemoveLeftoverTemporaryFiles(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code statError;
        if (platform::IsTemporaryFileName(PathText(it->path().filename())) &&
            it->symlink_status(statError).type() == fs::file_type::regular) {
            std::error_code removeError;
            if (fs::remove(it->path(), removeError)) {
                ++removed;
            }
        }
    }
    return removed;
}

}  // namespace korvel
