#include "client/HttpUrl.h"

#include <gtest/gtest.h>

#include <string>

namespace korvel {
namespace {

TEST(HttpUrlTest, SplitsWhatARequestNeeds) {
    struct Case {
        const char* url;
        const char* scheme;
        const char* host;
        int port;
        const char* target;
        const char* path;
    };
    const Case cases[] = {
        {"http://example.test/a/b.xml", "http", "example.test", 80, "/a/b.xml", "/a/b.xml"},
        {"HTTPS://Example.Test/", "https", "Example.Test", 443, "/", "/"},
        {"http://127.0.0.1:8080", "http", "127.0.0.1", 8080, "/", "/"},
        {"http://[::1]:81/x?y=1", "http", "::1", 81, "/x?y=1", "/x"},
        {"https://[::1]/", "https", "::1", 443, "/", "/"},
        {"http://host:0/x", "http", "host", 80, "/x", "/x"},
        {"http://user:secret@host/x", "http", "host", 80, "/x", "/x"},
        // The fragment stays with the client; an empty query is dropped.
        {"http://host/x.xml#part", "http", "host", 80, "/x.xml", "/x.xml"},
        {"http://host/x?#part", "http", "host", 80, "/x", "/x"},
        {"http://host?q=1", "http", "host", 80, "/?q=1", "/"},
        // What a request line cannot carry is encoded; escapes in the path are read and written anew.
        {"http://host/a b/č.txt", "http", "host", 80, "/a%20b/%C4%8D.txt", "/a%20b/%C4%8D.txt"},
        {"http://host/%41%2f(1)?a=b c&d=(e)", "http", "host", 80, "/A/%281%29?a=b%20c&d=(e)", "/A/%281%29"},
        {"http:///x", "http", "", 80, "/x", "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const HttpUrl url = ParseHttpUrl(c.url);
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.target, c.target);
        EXPECT_EQ(url.path, c.path);
    }
}

TEST(HttpUrlTest, RefusesWhatIsNoUrl) {
    for (const char* url : {"", "example.test/x", ":x", "http://host:99999999/x", "http://host:8a/x",
                            "http://host/%zz", "http://host/%4", "http://[::1/x", "http://[::1]x/"}) {
        EXPECT_THROW(ParseHttpUrl(url), HttpUrlError) << url;
    }
}

TEST(HttpUrlTest, TellsAddressesFromNames) {
    for (const char* address :
         {"127.0.0.1", "::1", "fe80::1", "10.1", "0x7f.0.0.1", "017.0.0.1", "4294967295"}) {
        EXPECT_TRUE(IsIpAddress(address)) << address;
    }
    for (const char* name : {"example.test", "0.0.1.example", "1.2.3.4.5", "256.1.1.1", "1.2.3.256",
                             "08.1.1.1", "4294967296", "", "1..2", "localhost"}) {
        EXPECT_FALSE(IsIpAddress(name)) << name;
    }
}

}  // namespace
}  // namespace korvel
