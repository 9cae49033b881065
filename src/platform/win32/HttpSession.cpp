#include "platform/HttpSession.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cwctype>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

using Clock = HttpClock;

struct InternetHandleCloser {
    void operator()(HINTERNET handle) const { ::InternetCloseHandle(handle); }
};
using InternetHandle = std::unique_ptr<void, InternetHandleCloser>;

// WinINet's own text for its errors lives in its module, not in the system's message table.
std::string WinInetMessage(DWORD error) {
    wchar_t* buffer = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    ::GetModuleHandleW(L"wininet.dll"), error, 0,
                                    reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
    ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return win32::Narrow(text);
}

[[noreturn]] void Fail(const char* what) {
    const DWORD error = ::GetLastError();
    std::string text = std::string(what) + " failed: WinINet error " + std::to_string(error);
    if (auto message = WinInetMessage(error); !message.empty()) {
        text += " (" + message + ")";
    }
    throw HttpSessionError(text);
}

void SetTimeout(HINTERNET handle, DWORD option, std::chrono::milliseconds timeout) {
    auto ms = static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(
        timeout.count(), 1, std::numeric_limits<DWORD>::max() - 1));
    if (!::InternetSetOptionW(handle, option, &ms, sizeof ms)) {
        Fail("InternetSetOption");
    }
}

// Every read waits no longer than the idle time-out, nor past the deadline.
void LimitWait(HINTERNET request, std::chrono::milliseconds idle, Clock::time_point deadline) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        throw HttpDeadlineError();
    }
    SetTimeout(request, INTERNET_OPTION_RECEIVE_TIMEOUT, std::min(left, idle));
}

// A failed wait for data: past the deadline it is the deadline's failure, else the library's.
[[noreturn]] void FailRead(const char* what, Clock::time_point deadline) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_INTERNET_TIMEOUT && Clock::now() >= deadline) {
        throw HttpDeadlineError();
    }
    ::SetLastError(error);
    Fail(what);
}

// A response header as text; empty when the response has none at index.
std::optional<std::wstring> QueryHeader(HINTERNET request, DWORD info, DWORD* index = nullptr) {
    std::vector<wchar_t> buffer(256);
    for (;;) {
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        DWORD at = index != nullptr ? *index : 0;
        if (::HttpQueryInfoW(request, info, buffer.data(), &size, &at)) {
            if (index != nullptr) {
                *index = at;
            }
            return std::wstring(buffer.data(), size / sizeof(wchar_t));
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_HTTP_HEADER_NOT_FOUND) {
            return std::nullopt;
        }
        if (error != ERROR_INSUFFICIENT_BUFFER) {
            Fail("HttpQueryInfo");
        }
        buffer.resize(size / sizeof(wchar_t) + 1);
    }
}

bool EqualsIgnoringCase(std::wstring_view a, std::wstring_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](wchar_t x, wchar_t y) {
               return ::towlower(x) == ::towlower(y);
           });
}

std::wstring_view Trimmed(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == L' ' || text.back() == L'\t')) {
        text.remove_suffix(1);
    }
    return text;
}

HttpResponseHead ReadHead(HINTERNET request) {
    HttpResponseHead head;
    DWORD status = 0;
    DWORD size = sizeof status;
    if (!::HttpQueryInfoW(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                          nullptr)) {
        Fail("HttpQueryInfo");
    }
    head.status = static_cast<int>(status);
    for (DWORD index = 0;;) {
        auto cookie = QueryHeader(request, HTTP_QUERY_SET_COOKIE, &index);
        if (!cookie) {
            break;
        }
        head.setCookies.push_back(win32::Narrow(*cookie));
    }
    // The library takes chunks apart itself; any other encoding it would hand on as it came.
    if (auto encoding = QueryHeader(request, HTTP_QUERY_TRANSFER_ENCODING)) {
        head.chunked = EqualsIgnoringCase(Trimmed(*encoding), L"chunked");
        head.unknownEncoding = !head.chunked;
    }
    if (auto length = QueryHeader(request, HTTP_QUERY_CONTENT_LENGTH); length && !head.chunked) {
        auto digits = Trimmed(*length);
        std::uint64_t value = 0;
        bool valid = !digits.empty() && digits.size() <= 19;
        for (wchar_t c : digits) {
            valid = valid && c >= L'0' && c <= L'9';
            value = value * 10 + static_cast<std::uint64_t>(c - L'0');
        }
        if (!valid) {
            throw HttpSessionError("bad content length");
        }
        head.contentLength = value;
    }
    return head;
}

class WinInetSession final : public HttpSession {
  public:
    WinInetSession(InternetHandle internet, InternetHandle connection, InternetHandle request,
                   std::chrono::milliseconds idle)
        : internet_(std::move(internet)),
          connection_(std::move(connection)),
          request_(std::move(request)),
          idle_(idle),
          head_(ReadHead(request_.get())) {}

    const HttpResponseHead& Head() const override { return head_; }

    std::size_t Read(char* buffer, std::size_t length, Clock::time_point deadline) override {
        LimitWait(request_.get(), idle_, deadline);
        // Waits for the next bytes, however few; a read of a whole buffer would wait until it was full.
        DWORD available = 0;
        if (!::InternetQueryDataAvailable(request_.get(), &available, 0, 0)) {
            FailRead("InternetQueryDataAvailable", deadline);
        }
        if (available == 0) {
            return 0;
        }
        DWORD read = 0;
        const auto wanted = static_cast<DWORD>(std::min<std::size_t>({length, available, 1u << 30}));
        if (!::InternetReadFile(request_.get(), buffer, wanted, &read)) {
            FailRead("InternetReadFile", deadline);
        }
        return read;
    }

  private:
    InternetHandle internet_;
    InternetHandle connection_;
    InternetHandle request_;
    std::chrono::milliseconds idle_;
    HttpResponseHead head_;
};

// The values of an Accept header, which the library takes as a list of types and writes back as one header.
std::vector<std::wstring> AcceptTypes(std::string_view accept) {
    std::vector<std::wstring> types;
    while (!accept.empty()) {
        auto comma = accept.find(',');
        auto type = win32::Widen(accept.substr(0, comma));
        if (auto trimmed = Trimmed(type); !trimmed.empty()) {
            types.emplace_back(trimmed);
        }
        accept = comma == std::string_view::npos ? std::string_view() : accept.substr(comma + 1);
    }
    return types;
}

bool NameIs(const std::string& name, std::string_view wanted) {
    return EqualsIgnoringCase(win32::Widen(name), win32::Widen(wanted));
}

}  // namespace

struct HttpConnector::State {};

HttpConnector::HttpConnector() : state_(std::make_unique<State>()) {}

HttpConnector::~HttpConnector() = default;

std::unique_ptr<HttpSession> HttpConnector::Get(const HttpGetRequest& request, Clock::time_point deadline) {
    // The library writes the client's name and the accepted types itself; the other headers go as they are.
    std::wstring agent;
    std::vector<std::wstring> accept;
    std::wstring headers;
    for (const auto& [name, value] : request.headers) {
        if (NameIs(name, "User-Agent")) {
            agent = win32::Widen(value);
        } else if (NameIs(name, "Accept")) {
            accept = AcceptTypes(value);
        } else {
            headers += win32::Widen(name + ": " + value + "\r\n");
        }
    }
    // Every request has a connection of its own, which the server may close after it.
    headers += L"Connection: close\r\n";

    // A session of its own for every request, so that no connection of an earlier one is reused. The proxy
    // carries every host, loopback ones too, which the library would otherwise pass by it.
    const bool viaProxy = !request.proxyHost.empty();
    const std::wstring proxy =
        viaProxy
            ? win32::Widen((request.proxyHost.find(':') != std::string::npos ? "[" + request.proxyHost + "]"
                                                                             : request.proxyHost) +
                           ":" + std::to_string(request.proxyPort))
            : std::wstring();
    InternetHandle internet(::InternetOpenW(agent.empty() ? nullptr : agent.c_str(),
                                            viaProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_DIRECT,
                                            viaProxy ? proxy.c_str() : nullptr,
                                            viaProxy ? L"<-loopback>" : nullptr, 0));
    if (!internet) {
        Fail("InternetOpen");
    }
    SetTimeout(internet.get(), INTERNET_OPTION_CONNECT_TIMEOUT, request.connectTimeout);
    SetTimeout(internet.get(), INTERNET_OPTION_SEND_TIMEOUT, request.idleTimeout);
    SetTimeout(internet.get(), INTERNET_OPTION_RECEIVE_TIMEOUT, request.idleTimeout);
    DWORD retries = 1;
    ::InternetSetOptionW(internet.get(), INTERNET_OPTION_CONNECT_RETRIES, &retries, sizeof retries);

    const std::wstring host = win32::Widen(request.host);
    InternetHandle connection(::InternetConnectW(internet.get(), host.c_str(), request.port, nullptr, nullptr,
                                                 INTERNET_SERVICE_HTTP, 0, 0));
    if (!connection) {
        Fail("InternetConnect");
    }
    // Nothing from or into the cache, no cookies of the library's own (the client keeps them), no redirect
    // followed and no authentication tried; the certificate checks of https stay as the library has them.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                  INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_NO_AUTH | INTERNET_FLAG_NO_UI;
    if (request.secure) {
        flags |= INTERNET_FLAG_SECURE;
    }
    std::vector<const wchar_t*> acceptList;
    for (const auto& type : accept) {
        acceptList.push_back(type.c_str());
    }
    acceptList.push_back(nullptr);
    const std::wstring target = win32::Widen(request.target);
    InternetHandle get(::HttpOpenRequestW(connection.get(), L"GET", target.c_str(), L"HTTP/1.1", nullptr,
                                          accept.empty() ? nullptr : acceptList.data(), flags, 0));
    if (!get) {
        Fail("HttpOpenRequest");
    }
    LimitWait(get.get(), request.idleTimeout, deadline);
    if (!::HttpSendRequestW(get.get(), headers.c_str(), static_cast<DWORD>(headers.size()), nullptr, 0)) {
        FailRead("HttpSendRequest", deadline);
    }
    return std::make_unique<WinInetSession>(std::move(internet), std::move(connection), std::move(get),
                                            request.idleTimeout);
}

}  // namespace korvel::platform
