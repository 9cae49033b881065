/*
 * Checks FindHostWindow(class, title) against a private X server from XServer.h. With DISPLAY
 * unset, or naming a display with no server, it finds nothing. On a live display, each case makes
 * one window and expects a match only when WM_CLASS carries the class, in either of its two parts,
 * and the title is exactly equal. The title is taken from _NET_WM_NAME in preference to WM_NAME. A
 * window that a frame window holds as its child is found as well.
 */
#include "platform/HostWindow.h"

#include <gtest/gtest.h>

#include "platform/XServer.h"

namespace korvel::platform {
namespace {

using test::XServer;
using test::XWindow;

constexpr const char* kClass = "TConsoleForm";
constexpr const char* kTitle = "Korvel Arbis";

TEST(HostWindowTest, WithoutADisplayThereIsNoHostWindow) {
    test::ScopedEnv noDisplay("DISPLAY", nullptr);
    // The search needs a display connection; without one it reports no window rather than failing.
    EXPECT_FALSE(FindHostWindow(kClass, kTitle));

    std::string nobody = ":4093";
    test::ScopedEnv deadDisplay("DISPLAY", &nobody);
    EXPECT_FALSE(FindHostWindow(kClass, kTitle));
}

TEST(HostWindowTest, MatchesClassAndTitleExactly) {
    XServer server;
    EXPECT_FALSE(FindHostWindow(kClass, kTitle)) << "an empty desktop";

    // `framed` puts the described window inside another top-level window; `found` is the result
    // FindHostWindow should give for it.
    struct Case {
        const char* what;
        XWindow::Traits window;
        bool framed;
        bool found;
    };
    const Case cases[] = {
        {"class and UTF-8 title", {"arbis", kClass, kTitle, std::nullopt}, false, true},
        {"class and old-style title", {"arbis", kClass, std::nullopt, kTitle}, false, true},
        {"class given as the instance name", {kClass, "Arbis", kTitle, std::nullopt}, false, true},
        {"inside a window manager's frame", {"arbis", kClass, kTitle, std::nullopt}, true, true},
        {"same title, other class", {"arbis", "TApplication", kTitle, std::nullopt}, false, false},
        {"class in other case", {"arbis", "tconsoleform", kTitle, std::nullopt}, false, false},
        {"class as a prefix only", {"arbis", "TConsoleFormEx", kTitle, std::nullopt}, false, false},
        {"same class, other title", {"arbis", kClass, "Korvel Arbis - Baza", std::nullopt}, false, false},
        {"title in other case", {"arbis", kClass, "korvel arbis", std::nullopt}, false, false},
        {"no title", {"arbis", kClass, std::nullopt, std::nullopt}, false, false},
        {"the UTF-8 title wins over the old one", {"arbis", kClass, "Drugi prozor", kTitle}, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The window lives only for this iteration, and its connection closes with it, so each
        // case sees only its own window.
        XWindow window(c.window, c.framed);
        EXPECT_EQ(FindHostWindow(kClass, kTitle), c.found);
    }
    EXPECT_FALSE(FindHostWindow(kClass, kTitle)) << "every window is gone again";
}

}  // namespace
}  // namespace korvel::platform
