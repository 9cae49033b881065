#include "client/ProxyList.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/SystemProxy.h"
#include "support/TestSupport.h"

namespace korvel {
namespace {

struct ProxyCase {
    const char* list;
    const char* scheme;
    const char* host;
    int port;
};

TEST(FindProxyForScheme, ReadsTheSchemesEntryOrTheSinglePair) {
    const ProxyCase cases[] = {
        // One pair serves every scheme.
        {"proxy:8080", "http", "proxy", 8080},
        {"proxy:8080", "ftp", "proxy", 8080},
        {"10.1.2.3:3128", "http", "10.1.2.3", 3128},
        // The scheme's own entry, wherever it stands.
        {"http=proxy:8080;https=other:8443", "http", "proxy", 8080},
        {"https=other:8443;http=proxy:3128", "http", "proxy", 3128},
        {"ftp=f:21;http=proxy:3128;https=other:8443", "http", "proxy", 3128},
        {"http=proxy:8080;https=other:8443", "https", "other", 8443},
        // No port: nothing usable.
        {"http=proxy", "http", "", 0},
        {"proxy", "http", "", 0},
        {"", "http", "", 0},
        // A port text that is not a port number keeps the host but gives port 0.
        {"http=proxy:abc", "http", "proxy", 0},
        {"proxy:", "http", "proxy", 0},
        {"proxy:80x", "http", "proxy", 0},
        {"proxy:-1", "http", "proxy", 0},
        {"proxy:65536", "http", "proxy", 0},
        {"proxy:99999999999", "http", "proxy", 0},
        {"proxy:65535", "http", "proxy", 65535},
        {"http=proxy:8080 ;https=other:8443", "http", "proxy", 0},
        // The scheme name is compared exactly: capitals do not match, and other schemes' entries are no host.
        {"HTTP=proxy:8080", "http", "", 0},
        {"https=other:8443", "http", "", 0},
        {"ftp=f:21;https=other:8443", "http", "", 0},
        // An empty entry for the scheme.
        {"http=;https=other:8443", "http", "", 0},
        {"http=:8080", "http", "", 8080},
        // An IPv6 address in brackets gives the bare address; its colons are not the port's.
        {"[::1]:3128", "http", "::1", 3128},
        {"[2001:db8::5]:8080", "http", "2001:db8::5", 8080},
        {"http=[::1]:3128;https=other:8443", "http", "::1", 3128},
        {"https=[fe80::1]:8443;http=[::1]:3128", "http", "::1", 3128},
        {"http=proxy:8080;https=[::1]:8443", "https", "::1", 8443},
        {"[::1]:abc", "http", "::1", 0},
        {"[::1]:", "http", "::1", 0},
        {"[::1]", "http", "", 0},
        {"http=[::1];https=other:8443", "http", "", 0},
        {"[::1", "http", "", 0},
        {"[::1]3128", "http", "", 0},
        {"[::1]x:3128", "http", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("list \"") + c.list + "\", scheme " + c.scheme);
        std::string host = "stale";
        int port = 1;
        FindProxyForScheme(c.list, c.scheme, host, port);
        EXPECT_EQ(host, c.host);
        EXPECT_EQ(port, c.port);
    }
}

#ifndef _WIN32
// The POSIX systems take the proxy from the environment; Windows from its Internet settings.
struct EnvironmentCase {
    std::optional<std::string> lower;  // http_proxy
    std::optional<std::string> upper;  // HTTP_PROXY
    const char* list;
};

TEST(GetSystemProxyList, ReducesTheProxyVariableToHostAndPort) {
    const EnvironmentCase cases[] = {
        {std::nullopt, std::nullopt, ""},
        {"", "", ""},
        {"http://proxy:3128/", std::nullopt, "proxy:3128"},
        {"http://proxy:3128", std::nullopt, "proxy:3128"},
        {"proxy:3128", std::nullopt, "proxy:3128"},
        {"  http://proxy:3128/\n", std::nullopt, "proxy:3128"},
        {"http://user:se:cr@et@proxy:3128/", std::nullopt, "proxy:3128"},
        {"http://proxy:3128/some/path?x=1", std::nullopt, "proxy:3128"},
        {"HTTP://proxy.example.com/", std::nullopt, "proxy.example.com:80"},
        {"http://proxy", std::nullopt, "proxy:80"},
        {"proxy", std::nullopt, "proxy"},
        {"http://[::1]:3128/", std::nullopt, "[::1]:3128"},
        {"http://[::1]/", std::nullopt, "[::1]:80"},
        {"http://u:p@[2001:db8::5]:8080", std::nullopt, "[2001:db8::5]:8080"},
        {"[::1]:3128", std::nullopt, "[::1]:3128"},
        {"http://", std::nullopt, ""},
        // http_proxy first; HTTP_PROXY when it is not set or empty.
        {"http://lower:1/", "http://upper:2/", "lower:1"},
        {std::nullopt, "http://upper:2/", "upper:2"},
        {"", "http://upper:2/", "upper:2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("http_proxy ") + (c.lower ? "\"" + *c.lower + "\"" : "unset") +
                     ", HTTP_PROXY " + (c.upper ? "\"" + *c.upper + "\"" : "unset"));
        test::ScopedEnv lower("http_proxy", c.lower ? &*c.lower : nullptr);
        test::ScopedEnv upper("HTTP_PROXY", c.upper ? &*c.upper : nullptr);
        EXPECT_EQ(platform::GetSystemProxyList(), c.list);
    }
}

#endif

}  // namespace
}  // namespace korvel
