/*
 * Checks where each install template ends up, or why it is refused. ExpectPlacements runs a table
 * of cases: each template is first expanded with ExpandInstallPath and then confined with
 * ConfineInstallPath. Confinement either returns the final path or throws InstallPathRefused, and
 * a case passes when a given substring appears in that exception's message. POSIX and Windows
 * builds each get their own table, because the paths and what counts as absolute differ. Two
 * smaller tests follow: one resolves a relative installation against the working folder, the other
 * checks that EscapeControlCharacters alters only control bytes.
 */
#include "client/InstallTarget.h"

#include <gtest/gtest.h>

#include "client/Installation.h"
#include "client/PrintableText.h"
#include "model/Paths.h"

namespace korvel {
namespace {

// One row of the table: a template, the item's installed path it is expanded against, and either
// the exact landing path or the refusal reason.
struct Case {
    std::string installTemplate;
    std::string origin;
    std::string lands;  // empty: refused
    // Checked only for refused cases, as a substring of the exception message, so it can stay
    // short.
    std::string reason;
};

// The own list holds the updater's own files. Confinement refuses these even when they lie inside
// an allowed folder.
void ExpectPlacements(const std::string& app, const std::vector<std::filesystem::path>& own,
                      const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        // The template is escaped for the trace so that cases carrying escape sequences or line
        // breaks print readably instead of acting on the terminal.
        SCOPED_TRACE(EscapeControlCharacters(c.installTemplate) + " for " + c.origin);
        const std::string expanded = ExpandInstallPath(c.installTemplate, c.origin, app);
        if (c.lands.empty()) {
            try {
                // If this returns, a path that should have been refused was accepted, so the
                // failure reports where it would have landed and the loop moves on.
                std::string target = ConfineInstallPath(expanded, c.origin, app, own);
                ADD_FAILURE() << "lands at " << target;
            } catch (const InstallPathRefused& e) {
                EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
            }
        } else {
            // Accepted paths must match exactly: backslashes become the platform separator and "."
            // and ".." are folded. For example, "{app}\\help\\..\\x" with app /opt/arbis gives
            // /opt/arbis/x.
            EXPECT_EQ(ConfineInstallPath(expanded, c.origin, app, own), c.lands);
        }
    }
}

#ifndef _WIN32
// Where each install template lands for an item installed at /opt/arbis/mods/guide.bpl (inside the
// installation) or at /srv/mods/guide.bpl (outside it), or why it is refused.
TEST(ConfineInstallPathTest, WhereEachTemplateLandsOrWhyItIsRefused) {
    const std::string app = "/opt/arbis";
    const std::string inside = "/opt/arbis/mods/guide.bpl";
    const std::string outside = "/srv/mods/guide.bpl";
    // The public key lies outside the installation, so the "/etc/korvel" case below is refused as
    // an updater file even though its origin makes /etc/korvel an allowed folder.
    const std::vector<std::filesystem::path> own = {"/opt/arbis/bin/korvel-update",
                                                    "/etc/korvel/KorvelUpdater.pub"};
    // Notable rows: "{orig}\\..\\..\\x" with origin /srv/a/b/guide.bpl folds to /srv/x, which is
    // outside both /opt/arbis and /srv/a/b. "{app}/../arbis2/x" gives /opt/arbis2/x, which starts
    // with the text "/opt/arbis" but is refused, so containment is judged by whole path
    // components. Updater file names are refused directly in the installation folder in any letter
    // case, yet land in a subfolder such as help.
    const std::vector<Case> cases = {
        // The catalogue's own templates.
        {"{app}\\corelib.bpl", inside, "/opt/arbis/corelib.bpl", ""},
        {"{app}\\help\\toc.xml", inside, "/opt/arbis/help/toc.xml", ""},
        {"{orig}\\guide.bpl", outside, "/srv/mods/guide.bpl", ""},
        {"{orig}\\guide.bpl", inside, "/opt/arbis/mods/guide.bpl", ""},
        // ".." in each position: fine while the result stays inside, refused once it leaves.
        {"..\\x", inside, "", "outside the installation"},
        {"{app}\\..\\x", inside, "", "outside the installation"},
        {"{app}\\help\\..\\x", inside, "/opt/arbis/x", ""},
        {"{app}\\help\\..\\..\\x", inside, "", "outside the installation"},
        {"{app}\\x\\..", inside, "", "outside the installation"},
        {"{orig}\\..\\x", outside, "", "outside the installation"},
        {"{orig}\\..\\x", inside, "/opt/arbis/x", ""},
        {"{orig}\\..\\..\\..\\x", inside, "", "outside the installation"},
        {"{orig}\\..\\..\\x", "/srv/a/b/guide.bpl", "", "outside the installation"},
        {"{app}/../arbis2/x", inside, "", "outside the installation"},
        // Absolute: only inside one of the two folders.
        {"/opt/arbis/help/a.txt", inside, "/opt/arbis/help/a.txt", ""},
        {"/srv/mods/a.txt", outside, "/srv/mods/a.txt", ""},
        {"/etc/passwd", inside, "", "outside the installation"},
        {"/opt/arbis2/x", inside, "", "outside the installation"},
        {"//x", inside, "", "outside the installation"},
        // Relative: in the installation, never in the working folder.
        {"relative.txt", inside, "/opt/arbis/relative.txt", ""},
        {"help\\.\\toc.xml", inside, "/opt/arbis/help/toc.xml", ""},
        // An item installed without a folder ({orig} is empty) gives "\x", the root.
        {"{orig}\\guide.bpl", "guide.bpl", "", "outside the installation"},
        // A relative origin is taken in the installation too.
        {"{orig}\\guide.bpl", "mods\\guide.bpl", "/opt/arbis/mods/guide.bpl", ""},
        // Folders themselves.
        {"{app}\\", inside, "", "outside the installation"},
        {"{app}\\help\\", inside, "", "names a folder"},
        {"{orig}\\", outside, "", "outside the installation"},
        // The updater's own files, in any case, and the files it was given.
        {"{app}\\KorvelUpdater.pub", inside, "", "file of the updater"},
        {"{app}\\KORVELUPDATER.INI", inside, "", "file of the updater"},
        {"{app}\\KorvelUpdater", inside, "", "file of the updater"},
        {"{app}\\KorvelUpdater.exe", inside, "", "file of the updater"},
        {"{app}\\korvel-update", inside, "", "file of the updater"},
        {"{app}\\KorvelUpdater.lock", inside, "", "file of the updater"},
        {"{app}\\KorvelUpdater.journal", inside, "", "file of the updater"},
        {"{app}\\bin\\korvel-update", inside, "", "file of the updater"},
        {"/etc/korvel/KorvelUpdater.pub", "/etc/korvel/x.bpl", "", "file of the updater"},
        {"{app}\\help\\KorvelUpdater.pub", inside, "/opt/arbis/help/KorvelUpdater.pub", ""},
        {"{app}\\corelib.bpl.Ab12Cd.korvel-tmp", inside, "", "temporary file"},
        // Control characters anywhere.
        {"{app}\\bad\x1b[2Jname", inside, "", "control character"},
        {"{app}\\tab\there", inside, "", "control character"},
        {"{app}\\line\r\nbreak", inside, "", "control character"},
        {"{app}\\del\x7f", inside, "", "control character"},
        {"{app}\\nul" + std::string(1, '\0') + "x", inside, "", "control character"},
        // Other bytes are names like any other.
        {"{app}\\\xC4\x8Dita\xC4\x8D.txt", inside, "/opt/arbis/\xC4\x8Dita\xC4\x8D.txt", ""},
    };
    ExpectPlacements(app, own, cases);
}
#else
// The same on Windows, where a path may also name a drive, a share, or a drive's current folder.
TEST(ConfineInstallPathTest, WhereEachTemplateLandsOrWhyItIsRefused) {
    const std::string app = "C:\\Arbis";
    const std::string inside = "C:\\Arbis\\mods\\guide.bpl";
    const std::string outside = "D:\\Mods\\guide.bpl";
    const std::vector<std::filesystem::path> own = {"C:\\Arbis\\bin\\korvel-update.exe",
                                                    "C:\\Keys\\KorvelUpdater.pub"};
    // "C:\\Arbis2\\x" and "D:\\Arbis\\x" show that neither a shared name prefix nor the same
    // folder on another drive counts as inside.
    const std::vector<Case> cases = {
        {"{app}\\corelib.bpl", inside, "C:\\Arbis\\corelib.bpl", ""},
        {"{app}\\help\\toc.xml", inside, "C:\\Arbis\\help\\toc.xml", ""},
        {"{orig}\\guide.bpl", outside, "D:\\Mods\\guide.bpl", ""},
        {"{orig}\\guide.bpl", inside, "C:\\Arbis\\mods\\guide.bpl", ""},
        {"{app}\\..\\x", inside, "", "outside the installation"},
        {"{app}\\help\\..\\x", inside, "C:\\Arbis\\x", ""},
        {"{app}/../Arbis2/x", inside, "", "outside the installation"},
        {"{orig}\\..\\x", outside, "", "outside the installation"},
        {"C:\\Arbis\\help\\a.txt", inside, "C:\\Arbis\\help\\a.txt", ""},
        {"C:\\Windows\\System32\\x.dll", inside, "", "outside the installation"},
        {"C:\\Arbis2\\x", inside, "", "outside the installation"},
        {"D:\\Arbis\\x", inside, "", "outside the installation"},
        // A share, the current drive's root, another drive's current folder.
        {"\\\\server\\share\\x", inside, "", "outside the installation"},
        {"\\x", inside, "", "outside the installation"},
        {"D:x", inside, "", "outside the installation"},
        {"relative.txt", inside, "C:\\Arbis\\relative.txt", ""},
        {"{app}\\help\\", inside, "", "names a folder"},
        {"{app}\\KorvelUpdater.exe", inside, "", "file of the updater"},
        {"{app}\\bin\\korvel-update.exe", inside, "", "file of the updater"},
        {"C:\\Keys\\KorvelUpdater.pub", "C:\\Keys\\x.bpl", "", "file of the updater"},
        {"{app}\\bad\x1b[2Jname", inside, "", "control character"},
        {"{app}\\\xC4\x8Dita\xC4\x8D.txt", inside, "C:\\Arbis\\\xC4\x8Dita\xC4\x8D.txt", ""},
    };
    ExpectPlacements(app, own, cases);
}
#endif

// The own argument is left out here, so the call relies on the function's default for it.
TEST(ConfineInstallPathTest, ARelativeInstallationIsTakenFromTheWorkingFolder) {
    const auto inst = std::filesystem::current_path() / "inst";
    // "x.txt" with app "inst" resolves against current_path(). PathText renders the expected path
    // in the same form the function returns.
    EXPECT_EQ(ConfineInstallPath("x.txt", "", "inst"), PathText(inst / "x.txt"));
    EXPECT_EQ(ConfineInstallPath(PathText(inst / "h" / "x.txt"), "", "inst"), PathText(inst / "h" / "x.txt"));
    // "../x.txt" folds to the working folder itself, which is outside "inst".
    EXPECT_THROW(ConfineInstallPath("../x.txt", "", "inst"), InstallPathRefused);
}

TEST(EscapeControlCharactersTest, OnlyControlCharactersChange) {
    // UTF-8 bytes such as \xC4\x8D are above the control range, so they pass through unchanged.
    EXPECT_EQ(EscapeControlCharacters("plain \xC4\x8D name.txt"), "plain \xC4\x8D name.txt");
    // Each byte below 0x20, and 0x7F, becomes \x followed by two uppercase hex digits.
    EXPECT_EQ(EscapeControlCharacters("a\x1b[2Jb\r\n\t\x7f"), "a\\x1B[2Jb\\x0D\\x0A\\x09\\x7F");
    // The explicit length 7 keeps the embedded NUL; building the string from the bare literal
    // would stop at it.
    EXPECT_EQ(EscapeControlCharacters(std::string("nul\0end", 7)), "nul\\x00end");
}

}  // namespace
}  // namespace korvel
