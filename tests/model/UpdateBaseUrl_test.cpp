#include "model/UpdateBaseUrl.h"

#include <gtest/gtest.h>

#include <string>

#include "support/TestSupport.h"

namespace korvel {
namespace {

using test::ScopedEnv;

// Every URL that names a folder of a web server is taken; everything else is refused with a reason that a
// person can act on.
TEST(UpdateBaseUrlTest, OnlyAFolderOfAWebServerIsAccepted) {
    const struct {
        const char* url;
        const char* problem;  // a piece of the error, or nullptr when the URL is fine
    } cases[] = {
        {"http://azuriranje.korvelarbis.rs/rivurure/", nullptr},
        {"https://azuriranje.korvelarbis.rs/rivurure/", nullptr},
        {"HTTP://Azuriranje.Test/rivurure/", nullptr},
        {"http://127.0.0.1:8080/rivurure/", nullptr},
        {"http://[::1]:8080/rivurure/", nullptr},
        {"http://staging.example/", nullptr},
        {"http://host/a/b/rivurure/", nullptr},
        {"http://host/rivurure", "does not end in \"/\""},
        {"http://host", "does not end in \"/\""},
        {"http://host:8080", "does not end in \"/\""},
        {"http://host/rivurure/index.html", "does not end in \"/\""},
        {"ftp://host/rivurure/", "\"http://\" or \"https://\""},
        {"host/rivurure/", "\"http://\" or \"https://\""},
        {"http:/host/rivurure/", "\"http://\" or \"https://\""},
        {"", "\"http://\" or \"https://\""},
        {"http:///rivurure/", "no host"},
        {"http://:8080/rivurure/", "no host"},
        {"http://host:/rivurure/", "port is empty"},
        {"http://host:abc/rivurure/", "\"abc\""},
        {"http://host:0/rivurure/", "\"0\""},
        {"http://host:65536/rivurure/", "\"65536\""},
        {"http://user:tajna@host/rivurure/", "names a user"},
        {"http://ho_st/rivurure/", "not a host name"},
        {"http://[::1/rivurure/", "closing \"]\""},
        {"http://[zz]/rivurure/", "IPv6"},
        {"http://[::1]x/rivurure/", "follows the IPv6"},
        {"http://host/rivurure/?v=/", "query or a fragment"},
        {"http://host/rivurure/#/", "query or a fragment"},
        {"http://host/riv urure/", "space or a control"},
        {"http://host/rivurure/\n", "space or a control"},
        {"http://host\\rivurure\\", "backslash"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        if (c.problem == nullptr) {
            EXPECT_NO_THROW(CheckUpdateBaseUrl(c.url));
            continue;
        }
        try {
            CheckUpdateBaseUrl(c.url);
            ADD_FAILURE() << "accepted";
        } catch (const UpdateBaseUrlError& error) {
            const std::string text = error.what();
            EXPECT_NE(text.find(c.problem), std::string::npos) << text;
            EXPECT_NE(text.find(std::string("\"") + c.url + "\""), std::string::npos) << text;
        }
    }
}

TEST(UpdateBaseUrlTest, TheEnvironmentReplacesTheBuiltInUrlAndIsCheckedToo) {
    {
        ScopedEnv unset("KORVEL_UPDATE_BASE_URL", nullptr);
        const std::string builtIn = DefaultUpdateBaseUrl();
        EXPECT_EQ(builtIn.rfind("http://", 0), 0u);
        EXPECT_TRUE(builtIn.ends_with("/rivurure/")) << builtIn;
        const std::string empty;
        ScopedEnv emptyValue("KORVEL_UPDATE_BASE_URL", &empty);
        EXPECT_EQ(DefaultUpdateBaseUrl(), builtIn);
    }
    const std::string staging = "http://127.0.0.1:8080/rivurure/";
    ScopedEnv good("KORVEL_UPDATE_BASE_URL", &staging);
    EXPECT_EQ(DefaultUpdateBaseUrl(), staging);

    const std::string withoutSlash = "http://127.0.0.1:8080/rivurure";
    ScopedEnv bad("KORVEL_UPDATE_BASE_URL", &withoutSlash);
    EXPECT_THROW(DefaultUpdateBaseUrl(), UpdateBaseUrlError);
}

}  // namespace
}  // namespace korvel
