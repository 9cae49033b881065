// The update run against a server that sends what it must not: files of other releases, a replayed older
// release, endless and trickling bodies, install paths outside the installation. Every one is refused with
// the installation as it was and the reason recorded.
#include "client/UpdateRun.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "client/UpdateRunFixture.h"

namespace korvel {
namespace {

using namespace test;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Server file names of the release index and the manifest. Problems are reported under these
// names, and their signatures are the same names with ".minisig" appended.
const std::string kIndex = "vazedorivevire.index.json";
const std::string kManifest = "vazedorivevire.xml";

// The whole event script of a run that stops before any download: the window is disabled, progress
// is shown, the versions and connecting statuses appear, then the single message, then the fixed
// closing tail.
std::vector<std::string> FetchFailed(const std::string& message) {
    return Join(
        {{"disable", "show progress", "status " + kVersions, "status " + kConnecting, message}, Closing()});
}

class TrustedReleaseTest : public UpdateRunTest {
  protected:
    // A two-item release. printlib carries the add-file mainreport.rav, installed under
    // {app}\report\, a folder that SetUp creates.
    std::vector<PublishedItem> Release(const std::string& version, const std::string& corelib) const {
        return {
            {"common", "corelib.bpl", version, corelib},
            {"common", "printlib.bpl", version, printlib_, {{"mainreport.rav", report_, "{app}\\report\\"}}}};
    }
};

TEST_F(TrustedReleaseTest, TheIndexAndTheManifestMustBeSignedAndAgree) {
    // A second key pair whose signatures must be refused as made by another key.
    auto otherKeys = signing::GenerateKeyPair();
    const auto items = Release("3.0.0.0", corelib_);
    // Every case publishes the same manifest again.
    ReleaseIndex index = server_.Publish(items);
    const std::string manifest = ReadFileBytes(server_.Dir() / kManifest);
    // Toggles the lowest bit of the middle byte, so the size stays the same and only the content
    // differs. For example, a 100-byte file gets byte 50 changed.
    auto flipByte = [&](const std::string& name) {
        std::string bytes = ReadFileBytes(server_.Dir() / name);
        bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
        WriteFileBytes(server_.Dir() / name, bytes);
    };
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string message;
        // When file is empty, the run must report no problem at all.
        std::string file;    // whose problem the run reports, if any
        std::string reason;  // part of it
    };
    const Case cases[] = {
        {"server unreachable", [&] { server_.Stop(); }, kNoConnection, kIndex, "onnection refused"},
        {"index missing", [&] { fs::remove(server_.Dir() / kIndex); }, kNoConnection, kIndex, "status 404"},
        {"index signature missing", [&] { fs::remove(server_.Dir() / (kIndex + ".minisig")); }, kNoConnection,
         kIndex + ".minisig", "status 404"},
        {"manifest missing", [&] { fs::remove(server_.Dir() / kManifest); }, kNoConnection, kManifest,
         "status 404"},
        {"manifest signature missing", [&] { fs::remove(server_.Dir() / (kManifest + ".minisig")); },
         kNoConnection, kManifest + ".minisig", "status 404"},
        {"no trusted key", [&] { fs::remove(keyFile_); }, kCannotProcess, kIndex, "no trusted public key"},
        {"index signed by another key",
         [&] {
             // Signed over the unchanged index bytes and under the right name, so only the key
             // check can refuse it.
             WriteFileBytes(server_.Dir() / (kIndex + ".minisig"),
                            signing::SignFile(otherKeys.secretKey, WriteReleaseIndex(index), kIndex, 1));
         },
         kCannotProcess, kIndex, std::string(signing::kAnotherKey)},
        {"index changed after signing", [&] { flipByte(kIndex); }, kCannotProcess, kIndex,
         std::string(signing::kBadSignature)},
        {"index signature made for the manifest",
         [&] {
             // Right key and right bytes, but the signature names the manifest, so the check of
             // the signed file name must refuse it.
             WriteFileBytes(
                 server_.Dir() / (kIndex + ".minisig"),
                 signing::SignFile(server_.Keys().secretKey, WriteReleaseIndex(index), kManifest, 1));
         },
         kCannotProcess, kIndex, std::string(signing::kAnotherFile)},
        {"signed index that is no index", [&] { server_.Put(kIndex, "{\"format\": 2}"); }, kCannotProcess,
         kIndex, "unknown format"},
        {"manifest signed by another key",
         [&] {
             // The manifest's bytes and name are right, but the signing key is not the trusted
             // one.
             WriteFileBytes(server_.Dir() / (kManifest + ".minisig"),
                            signing::SignFile(otherKeys.secretKey, manifest, kManifest, 1));
         },
         kCannotProcess, kManifest, std::string(signing::kAnotherKey)},
        {"manifest changed after signing", [&] { flipByte(kManifest); }, kCannotProcess, kManifest,
         std::string(signing::kBadSignature)},
        {"manifest signature made for another file",
         [&] {
             // Right key and right bytes, but the signature is bound to the name "other.xml"
             // instead of the manifest.
             WriteFileBytes(server_.Dir() / (kManifest + ".minisig"),
                            signing::SignFile(server_.Keys().secretKey, manifest, "other.xml", 1));
         },
         kCannotProcess, kManifest, std::string(signing::kAnotherFile)},
        {"signed manifest of another release",
         [&] { server_.Put(kManifest, server_.ManifestFor(Release("3.1.0.0", corelib_))); }, kCannotProcess,
         kManifest, "SHA-256 differs from the release index"},
        {"signed manifest shorter than listed", [&] { server_.Put(kManifest, manifest.substr(1)); },
         kCannotProcess, kManifest, "bytes where the release index lists"},
        {"signed and listed text that is no manifest",
         [&] {
             // Text that is not a manifest, which the run refuses without any problem entry being
             // expected (file is empty for this case).
             const std::string html = "<html>Not found</html";
             server_.Put(kManifest, html);
             // The index is made to list this text's true digest and size, so the digest and size
             // checks pass and refusal must come later, when the text is read as a manifest.
             index.manifest = UpdateServer::DigestOf(html);
             server_.PutIndex(index);
         },
         kCannotProcess, "", ""},
        // Size limits, enforced while the bytes arrive and before anything is verified.
        {"endless index", [&] { server_.SetRule(kIndex, "endless=1&framing=chunked"); }, kCannotProcess,
         kIndex, "larger than 67108864 bytes"},
        {"index announced beyond the limit", [&] { server_.SetRule(kIndex, "length=67108865"); },
         kCannotProcess, kIndex, "larger than 67108864 bytes"},
        {"endless index signature", [&] { server_.SetRule(kIndex + ".minisig", "endless=1"); },
         kCannotProcess, kIndex + ".minisig", "larger than 4096 bytes"},
        {"endless manifest", [&] { server_.SetRule(kManifest, "endless=1&framing=chunked"); }, kCannotProcess,
         kManifest, "larger than " + std::to_string(manifest.size()) + " bytes"},
        {"manifest longer than listed", [&] { server_.Put(kManifest, manifest + " "); }, kCannotProcess,
         kManifest, "larger than " + std::to_string(manifest.size()) + " bytes"},
        {"manifest listed beyond the limit",
         [&] {
             // 64 << 20 is 67108864, the limit quoted by the other cases, so the listed size is
             // one byte over and is refused from the index alone, before any manifest byte is
             // read.
             index.manifest.size = (std::uint64_t{64} << 20) + 1;
             server_.PutIndex(index);
         },
         kCannotProcess, kManifest, "beyond 67108864"},
        {"endless manifest signature", [&] { server_.SetRule(kManifest + ".minisig", "endless=1"); },
         kCannotProcess, kManifest + ".minisig", "larger than 4096 bytes"},
    };
    // The snapshot is taken once; after every case the folder must equal it byte for byte.
    Install("corelib.bpl", "old corelib");
    const auto before = Snapshot(app_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a working server. It restarts after the unreachable case, clears
        // every delivery rule, republishes, and rewrites the trusted key that one case deletes, so
        // no break carries into the next case.
        server_.Start();
        server_.SetRule(kIndex, "");
        server_.SetRule(kIndex + ".minisig", "");
        server_.SetRule(kManifest, "");
        server_.SetRule(kManifest + ".minisig", "");
        // Reassigned because cases edit index inside their lambdas.
        index = server_.Publish(items);
        WriteFileBytes(keyFile_, signing::PublicKeyFileText(server_.Keys().publicKey));
        // The break is applied after the reset, so each case has exactly one fault.
        c.breakIt();

        Run();
        EXPECT_EQ(Script(ui_), FetchFailed(c.message));
        EXPECT_TRUE(ui_.Idle());
        // An empty file means the refusal comes with no problem record.
        if (c.file.empty()) {
            EXPECT_EQ(problems_, std::vector<std::string>{});
        } else {
            EXPECT_TRUE(HasProblem(problems_, c.file, c.reason)) << ProblemText();
        }
        EXPECT_EQ(Snapshot(app_), before);
    }
}

TEST_F(TrustedReleaseTest, ATricklingBodyIsEndedByItsTimeLimit) {
    server_.Publish(Release("3.0.0.0", corelib_));
    // Steady enough for the rate watch and the idle time-out, but slower than the deadline allows.
    HttpTimeouts timeouts;
    // At 1 byte per second the rate watch cannot fire. At 1000000 bytes per second the index's
    // size adds little to the 300 ms base, so the slow body is cut by the deadline alone.
    timeouts.minBytesPerSecond = 1;
    timeouts.deadlineBase = 300ms;
    timeouts.deadlineBytesPerSecond = 1000000;
    http_.SetTimeouts(timeouts);
    // This rule slows the index's delivery so it outlasts the 300 ms bound set above.
    server_.SetRule(kIndex, "trickle=0.05&step=40");
    Run();
    EXPECT_EQ(Script(ui_), FetchFailed(kNoConnection));
    EXPECT_TRUE(HasProblem(problems_, kIndex, "not complete within its time limit")) << ProblemText();

    // The same trickle within a bound that its size allows arrives.
    timeouts.deadlineBase = 20s;
    http_.SetTimeouts(timeouts);
    Run();
    EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{kUpdated});

    // A file that trickles is listed and stays as it was.
    Install("corelib.bpl", "old corelib");
    server_.Publish(Release("3.0.0.1", corelib_));
    // The index rule is cleared so that only the corelib download is slow. The run then passes the
    // fetch stage and refuses just that file.
    server_.SetRule(kIndex, "");
    server_.SetRule("common/corelib.bpl.zlib", "trickle=0.05&step=400");
    timeouts.deadlineBase = 300ms;
    http_.SetTimeouts(timeouts);
    Run();
    // The run carries on past the slow file and lists it as not updated instead of failing the
    // whole run.
    EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{kNotUpdated + "corelib.bpl\r\n"});
    EXPECT_TRUE(HasProblem(problems_, "corelib.bpl.zlib", "not complete within its time limit"))
        << ProblemText();
    EXPECT_EQ(App("corelib.bpl"), "old corelib");
}

TEST_F(TrustedReleaseTest, AFileOfAnotherReleaseIsRefused) {
    // The older release's corelib, validly signed for the same name, put in place of the current one.
    const std::string older = ProgramLikeData(180000, 9);
    // Publish the older release, keep a copy of its tree, then publish the newer one. The older
    // corelib and its signature are copied over the newer ones, so the signature is valid for the
    // name, but the index lists other bytes.
    server_.Publish(Release("3.0.0.1", older));
    SavedTree olderTree(server_.Dir());
    server_.Publish(Release("3.2.0.0", corelib_));
    for (const char* name : {"common/corelib.bpl.zlib", "common/corelib.bpl.zlib.minisig"}) {
        fs::copy_file(olderTree.Path(name), server_.Dir() / name, fs::copy_options::overwrite_existing);
    }
    Install("corelib.bpl", "installed corelib 3.1.1.4");
    Run();
    EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{kNotUpdated + "corelib.bpl\r\n"});
    EXPECT_EQ(App("corelib.bpl"), "installed corelib 3.1.1.4");
    // The refusal names the release index, not the signature. printlib still installs, so one
    // refused file does not stop the others.
    EXPECT_TRUE(HasProblem(problems_, "corelib.bpl.zlib", "release index")) << ProblemText();
    EXPECT_EQ(App("printlib.bpl"), printlib_);
}

TEST_F(TrustedReleaseTest, EveryDownloadIsBoundToItsEntryInTheIndex) {
    const fs::path corelibFile = server_.Dir() / "common/corelib.bpl.zlib";
    // index.files is keyed by the download URL, so cases that edit an entry use this key.
    const std::string url = server_.Url("common/corelib.bpl.zlib");
    // Captured by reference in every lambda and republished each case before breakIt, so edits
    // never accumulate.
    ReleaseIndex index;
    struct Case {
        const char* what;
        std::function<void()> breakIt;
        std::string reason;
    };
    const Case cases[] = {
        {"not listed", [&] { index.files.erase(url); }, "not listed in the release index"},
        {"longer than listed",
         [&] { server_.Put("common/corelib.bpl.zlib", ReadFileBytes(corelibFile) + "x"); },
         "download failed: body larger than"},
        {"endless", [&] { server_.SetRule("common/corelib.bpl.zlib", "endless=1&framing=chunked"); },
         "download failed: body larger than"},
        {"shorter than listed",
         [&] {
             std::string bytes = ReadFileBytes(corelibFile);
             server_.Put("common/corelib.bpl.zlib", bytes.substr(0, bytes.size() - 1));
         },
         "bytes where the release index lists"},
        {"same size, other bytes",
         [&] {
             std::string bytes = ReadFileBytes(corelibFile);
             bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 1);
             server_.Put("common/corelib.bpl.zlib", bytes);
         },
         "SHA-256 differs from the release index"},
        {"expands beyond the listed size", [&] { index.files[url].expanded.size -= 1; }, "beyond the limit"},
        {"expands short of the listed size", [&] { index.files[url].expanded.size += 1; },
         "installed content: "},
        {"expands to other bytes", [&] { index.files[url].expanded.sha256 = std::string(64, '0'); },
         "installed content: SHA-256 differs"},
    };
    Install("corelib.bpl", "old corelib");
    const auto before = Snapshot(app_);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared first so the endless rule of an earlier case does not reach later ones.
        server_.SetRule("common/corelib.bpl.zlib", "");
        index = server_.Publish({{"common", "corelib.bpl", "3.0.0.0", corelib_}});
        c.breakIt();
        // Put after the break, so that index edits are served. Body-only breaks republish the
        // index unchanged.
        server_.PutIndex(index);

        Run();
        EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{kNotUpdated + "corelib.bpl\r\n"});
        EXPECT_TRUE(HasProblem(problems_, "corelib.bpl.zlib", c.reason)) << ProblemText();
        // The release itself was accepted; only the file was refused.
        auto after = Snapshot(app_);
        // The only change is the state file recording the accepted release's serial, for example
        // "[State]\r\nReleaseSerial=5\r\n" for serial 5.
        EXPECT_EQ(after["KorvelUpdater.ini"],
                  "[State]\r\nReleaseSerial=" + std::to_string(index.serial) + "\r\n");
        after.erase("KorvelUpdater.ini");
        EXPECT_EQ(after, before);
    }
}

TEST_F(TrustedReleaseTest, InstallPathsStayInsideTheInstallation) {
    InstallGuide("old guide");
    // The installation's own key file in app_, distinct from keyFile_ one folder up. It must
    // survive any add-file aimed at its name.
    Install("KorvelUpdater.pub", "the installation's own key");
    const fs::path work = dir_ / "work";
    fs::create_directories(work);
    const fs::path outside = dir_ / "outside.txt";
    struct Case {
        std::string installTemplate;
        // The expected landing place is relative to dir_. {app} resolves into app/, and {orig}
        // into the module's own folder mods/, where guide.bpl is installed.
        std::string lands;  // below dir_, or empty: refused
    };
    // Refused cases cover climbing out with "..", absolute paths outside, the updater's own files
    // (in any letter case), the trusted key file, a name with an escape character, and a template
    // that names a folder.
    const Case cases[] = {
        {"{app}\\help\\a.txt", "app/help/a.txt"},
        {"{app}\\help\\..\\b.txt", "app/b.txt"},
        {"{orig}\\c.txt", "mods/c.txt"},
        {"relative.txt", "app/relative.txt"},  // the installation, never the working folder
        {"{app}\\..\\outside.txt", ""},
        {"{orig}\\..\\outside.txt", ""},
        {"{app}\\help\\..\\..\\outside.txt", ""},
        {"..\\outside.txt", ""},
        {outside.string(), ""},
        {"{app}\\KorvelUpdater.pub", ""},
        {"{app}\\korvelupdater.INI", ""},
        {"{app}\\korvel-update", ""},
        {keyFile_.string(), ""},
        {"{app}\\bad\x1b[2Jname.txt", ""},
        {"{app}\\help\\", ""},
    };
    std::vector<PublishedAddFile> addFiles;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // Each add-file is named f<i> with content "content <i>", so a landed file and its problem
        // entry can be matched to its case by index.
        PublishedAddFile file("f" + std::to_string(i), "content " + std::to_string(i));
        file.installTemplate = cases[i].installTemplate;
        addFiles.push_back(file);
    }
    PublishedItem guide("snapin", "guide.bpl", "2.0.0.0", "new guide", addFiles);
    server_.Publish({guide});
    const auto keyBefore = ReadFileBytes(keyFile_);

    // The working folder is switched to an empty folder during the run. A relative path resolved
    // against it would leave a file there, which the is_empty check below would catch.
    const fs::path previous = fs::current_path();
    fs::current_path(work);
    Run();
    fs::current_path(previous);

    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].installTemplate);
        if (!cases[i].lands.empty()) {
            EXPECT_EQ(ReadFileBytes(dir_ / cases[i].lands), "content " + std::to_string(i));
        } else {
            EXPECT_TRUE(HasProblem(problems_, "f" + std::to_string(i) + ".zlib", "install path"))
                << ProblemText();
        }
    }
    // None of the refused paths may have written outside, into the working folder, or over either
    // key file.
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_EQ(ReadFileBytes(keyFile_), keyBefore);
    EXPECT_EQ(App("KorvelUpdater.pub"), "the installation's own key");
    // Names are listed with their control characters escaped; the item waits for its add-files.
    ASSERT_EQ(ui_.Dialogs().size(), 1u);
    const std::string list = ui_.Dialogs()[0];
    // The raw escape byte must not reach the dialog. It appears as the text \x1B instead.
    EXPECT_EQ(list.find('\x1b'), std::string::npos) << list;
    EXPECT_NE(list.find("bad\\x1B[2Jname.txt\r\n"), std::string::npos) << list;
    EXPECT_NE(list.find("guide.bpl\r\n"), std::string::npos) << list;
    // guide.bpl keeps its old bytes because some of its add-files were refused.
    EXPECT_EQ(ReadFileBytes(mods_ / "guide.bpl"), "old guide");
}

TEST_F(TrustedReleaseTest, LeftoverTemporaryFilesAreRemoved) {
    InstallGuide("old guide");
    const std::vector<fs::path> leftovers = {
        app_ / "corelib.bpl.Ab12Cd.korvel-tmp", app_ / "KorvelUpdater.ini.x1y2z3.korvel-tmp",
        app_ / "help/toc.xml.qwerty.korvel-tmp", mods_ / "guide.bpl.000000.korvel-tmp"};
    for (const auto& path : leftovers) {
        WriteFileBytes(path, "half written");
    }
    // Names that merely contain korvel-tmp, or end otherwise, belong to others and must stay.
    const std::vector<fs::path> kept = {app_ / "corelib.bpl.backup", mods_ / "notes.korvel-tmp.txt"};
    for (const auto& path : kept) {
        WriteFileBytes(path, "someone's file");
    }
    // The release touches both the module folder and app/help, so every folder that holds a
    // leftover is involved in the run.
    server_.Publish(
        {{"snapin", "guide.bpl", "2.0.0.0", "new guide", {{"toc.xml", "<toc/>", "{app}\\help\\"}}}});
    Run();
    EXPECT_EQ(ui_.Dialogs(), std::vector<std::string>{kUpdated});
    for (const auto& path : leftovers) {
        EXPECT_FALSE(fs::exists(path)) << path;
    }
    for (const auto& path : kept) {
        EXPECT_EQ(ReadFileBytes(path), "someone's file") << path;
    }
}

}  // namespace
}  // namespace korvel
