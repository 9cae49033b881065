/*
 * Reports whether an X window with a given class and exact title is open, by connecting to the
 * server named in DISPLAY and walking each screen's top-level windows and their immediate
 * children. Each candidate must carry the class in WM_CLASS, and its title is taken from
 * _NET_WM_NAME, else WM_NAME. Every reply is freed through Own, and the connection closes when
 * FindHostWindow returns.
 */
#include "platform/HostWindow.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::platform {

namespace {

struct ConnectionCloser {
    void operator()(xcb_connection_t* c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionCloser>;

// Replies from xcb are allocated with malloc, so they are freed with std::free; a null reply stays
// an empty pointer.
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template <typename Reply>
ReplyPtr<Reply> Own(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// Only an atom that already exists is looked up (only_if_exists is 1); a missing atom or a failed
// request gives XCB_ATOM_NONE, which TextProperty treats as no property.
xcb_atom_t InternAtom(xcb_connection_t* c, std::string_view name) {
    auto reply = Own(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.data()), nullptr));
    return reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

// The whole value of a text property, or nothing when the window has none of that type.
std::optional<std::string> TextProperty(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property,
                                        xcb_atom_t type) {
    if (property == XCB_ATOM_NONE || type == XCB_ATOM_NONE) {
        return std::nullopt;
    }
    // The length argument counts 32-bit units, so at most 256 KiB of the value is fetched.
    auto reply =
        Own(xcb_get_property_reply(c, xcb_get_property(c, 0, window, property, type, 0, 1u << 16), nullptr));
    // A property of another type comes back with its actual type and no value, so it counts as
    // absent, as does any format other than 8-bit.
    if (!reply || reply->type != type || reply->format != 8) {
        return std::nullopt;
    }
    const char* value = static_cast<const char*>(xcb_get_property_value(reply.get()));
    return std::string(value, static_cast<std::size_t>(xcb_get_property_value_length(reply.get())));
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t window) {
    auto reply = Own(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
    if (!reply) {
        return {};
    }
    const xcb_window_t* children = xcb_query_tree_children(reply.get());
    return {children, children + xcb_query_tree_children_length(reply.get())};
}

struct Atoms {
    xcb_atom_t netWmName;
    xcb_atom_t utf8String;
};

// WM_CLASS holds two zero-terminated texts: the instance name, then the class name.
bool HasClass(xcb_connection_t* c, xcb_window_t window, std::string_view className) {
    auto value = TextProperty(c, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
    if (!value) {
        return false;
    }
    // Each zero-terminated piece is compared in turn: for "xterm\0XTerm\0" both "xterm" and
    // "XTerm" match, and a last piece without its zero ends the loop through npos.
    std::string_view rest(*value);
    while (!rest.empty()) {
        auto end = rest.find('\0');
        if (rest.substr(0, end) == className) {
            return true;
        }
        if (end == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(end + 1);
    }
    return false;
}

// The UTF-8 _NET_WM_NAME first, then WM_NAME as STRING, then WM_NAME as UTF8_STRING; the first one
// present wins.
std::optional<std::string> Title(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms) {
    if (auto name = TextProperty(c, window, atoms.netWmName, atoms.utf8String)) {
        return name;
    }
    if (auto name = TextProperty(c, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING)) {
        return name;
    }
    return TextProperty(c, window, XCB_ATOM_WM_NAME, atoms.utf8String);
}

bool Matches(xcb_connection_t* c, xcb_window_t window, const Atoms& atoms, const std::string& className,
             const std::string& title) {
    if (!HasClass(c, window, className)) {
        return false;
    }
    auto name = Title(c, window, atoms);
    return name && *name == title;
}

}  // namespace

bool FindHostWindow(const std::string& className, const std::string& title) {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return false;
    }
    Connection connection(xcb_connect(display, nullptr));
    xcb_connection_t* c = connection.get();
    if (c == nullptr || xcb_connection_has_error(c) != 0) {
        return false;
    }
    // Interned once per call and shared by every window examined.
    Atoms atoms{InternAtom(c, "_NET_WM_NAME"), InternAtom(c, "UTF8_STRING")};

    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it)) {
        for (xcb_window_t window : Children(c, it.data->root)) {
            if (Matches(c, window, atoms, className, title)) {
                return true;
            }
            // Under a window manager the program's window is a child of the frame that the manager put
            // around it.
            for (xcb_window_t client : Children(c, window)) {
                if (Matches(c, client, atoms, className, title)) {
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace korvel::platform
