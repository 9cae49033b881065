#pragma once

// A private X server (Xvfb) for the tests of the host-window check, and top-level windows on it.

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace korvel::test {

// An Xvfb server on a display number of its own choice; DISPLAY names it while the object lives.
class XServer {
  public:
    XServer() {
        server_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-noreset", "-screen",
                                     "0", "640x480x24"},
            std::map<std::string, std::string>{}, std::filesystem::path{}, log_ / "xvfb.log");
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!display_ && std::chrono::steady_clock::now() < deadline) {
            display_ = ReadDisplay();
            if (!display_) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
        if (!display_) {
            throw std::runtime_error("Xvfb did not start");
        }
        env_ = std::make_unique<ScopedEnv>("DISPLAY", &*display_);
    }

    const std::string& display() const { return *display_; }

  private:
    // Xvfb writes the number of the display it took as one line, once it accepts connections.
    std::optional<std::string> ReadDisplay() const {
        std::string log;
        try {
            log = ReadFileBytes(log_ / "xvfb.log");
        } catch (const std::exception&) {
            return std::nullopt;
        }
        std::size_t start = 0;
        while (start < log.size()) {
            auto end = log.find('\n', start);
            if (end == std::string::npos) {
                break;
            }
            std::string line = log.substr(start, end - start);
            if (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos) {
                return ":" + line;
            }
            start = end + 1;
        }
        return std::nullopt;
    }

    TempDir log_;
    std::unique_ptr<ChildProcess> server_;
    std::optional<std::string> display_;
    std::unique_ptr<ScopedEnv> env_;
};

// A window made by another client of the display (as the host product would be), destroyed with the
// object. The title goes to _NET_WM_NAME or to WM_NAME.
class XWindow {
  public:
    struct Traits {
        std::string instance;
        std::string windowClass;
        std::optional<std::string> netWmName;
        std::optional<std::string> wmName;
    };

    // A top-level window, or with a frame: a top-level window that holds the described one as its child,
    // as a window manager puts it.
    XWindow(const Traits& traits, bool framed = false) : connection_(xcb_connect(nullptr, nullptr)) {
        xcb_connection_t* c = connection_.get();
        if (xcb_connection_has_error(c) != 0) {
            throw std::runtime_error("no X connection");
        }
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_window_t parent = screen->root;
        if (framed) {
            parent = Create(c, screen, screen->root);
        }
        xcb_window_t window = Create(c, screen, parent);
        std::string wmClass = traits.instance + '\0' + traits.windowClass + '\0';
        Set(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wmClass);
        if (traits.netWmName) {
            Set(c, window, Atom(c, "_NET_WM_NAME"), Atom(c, "UTF8_STRING"), *traits.netWmName);
        }
        if (traits.wmName) {
            Set(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, *traits.wmName);
        }
        // A round trip, so that the server has made everything before the test looks.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }

  private:
    struct Closer {
        void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
    };

    static xcb_window_t Create(xcb_connection_t* c, xcb_screen_t* screen, xcb_window_t parent) {
        xcb_window_t window = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, parent, 0, 0, 100, 100, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(c, window);
        return window;
    }

    static xcb_atom_t Atom(xcb_connection_t* c, const std::string& name) {
        auto* reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr);
        xcb_atom_t atom = reply != nullptr ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return atom;
    }

    static void Set(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                    const std::string& value) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, type, 8,
                            static_cast<uint32_t>(value.size()), value.data());
    }

    // The windows go with the connection that made them.
    std::unique_ptr<xcb_connection_t, Closer> connection_;
};

}  // namespace korvel::test
