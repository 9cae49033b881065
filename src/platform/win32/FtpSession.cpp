#include "platform/FtpSession.h"

#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <charconv>

#include "platform/win32/WideText.h"

namespace korvel::platform {

namespace {

// A WinINet handle, closed when the holder goes. Closing a file handle ends its data connection and reads
// the server's reply to the transfer.
class InternetHandle {
  public:
    InternetHandle() = default;
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    InternetHandle(InternetHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
    InternetHandle& operator=(InternetHandle&& other) noexcept {
        if (this != &other) {
            Reset();
            handle_ = other.handle_;
            other.handle_ = nullptr;
        }
        return *this;
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    ~InternetHandle() { Reset(); }

    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Closes the handle; false when WinINet reports a failure in doing so.
    bool Reset() {
        const bool closed = handle_ == nullptr || ::InternetCloseHandle(handle_);
        handle_ = nullptr;
        return closed;
    }

  private:
    HINTERNET handle_ = nullptr;
};

// The server's last reply on this thread, without its trailing line break; empty when there is none. The
// buffer is given at once: Wine's WinINet does not say how large it must be.
std::string LastReply() {
    DWORD error = 0;
    std::wstring text(8192, L'\0');
    DWORD length = static_cast<DWORD>(text.size() - 1);
    if (!::InternetGetLastResponseInfoW(&error, text.data(), &length)) {
        return {};
    }
    text.resize(std::min<std::size_t>(length, wcsnlen(text.c_str(), text.size())));
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
        text.pop_back();
    }
    return win32::Narrow(text);
}

// The reply's three-digit code; 0 when the text starts with none.
int ReplyCode(const std::string& reply) {
    int code = 0;
    if (reply.size() < 3 || std::from_chars(reply.data(), reply.data() + 3, code).ptr != reply.data() + 3) {
        return 0;
    }
    return code;
}

// WinINet's own errors have their texts in wininet.dll, not in the system's table.
std::string InternetMessage(DWORD error) {
    if (error >= INTERNET_ERROR_BASE && error <= INTERNET_ERROR_LAST) {
        wchar_t* buffer = nullptr;
        const DWORD length = ::FormatMessageW(
            FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS,
            ::GetModuleHandleW(L"wininet.dll"), error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
        std::wstring text = length != 0 ? std::wstring(buffer, length) : std::wstring();
        ::LocalFree(buffer);
        while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) {
            text.pop_back();
        }
        return text.empty() ? "WinINet error " + std::to_string(error)
                            : win32::Narrow(text) + " (WinINet error " + std::to_string(error) + ")";
    }
    return win32::SystemMessage(error);
}

// Why the step that just failed failed: the server's refusal (a reply of 400 and above) where there is one,
// else WinINet's error. Unreachable when the server never answered.
[[noreturn]] void Fail(const std::string& what, bool connecting = false) {
    const DWORD error = ::GetLastError();
    const std::string reply = LastReply();
    if (ReplyCode(reply) >= 400) {
        throw FtpFailure(what + ": " + reply);
    }
    const bool refused = error == ERROR_INTERNET_LOGIN_FAILURE || error == ERROR_INTERNET_EXTENDED_ERROR;
    throw FtpFailure(what + ": " + InternetMessage(error), connecting && !refused);
}

}  // namespace

struct FtpSession::State {
    FtpEndpoint endpoint;
    FtpDataType type = FtpDataType::Binary;
    InternetHandle internet;
    InternetHandle connection;

    HINTERNET Connection() const {
        if (!connection) {
            throw FtpFailure("not logged in to the FTP server");
        }
        return connection.get();
    }

    // A command whose reply WinINet does not read for itself; the reply, which must be a positive one.
    std::string Command(const std::string& command) {
        if (!::FtpCommandW(Connection(), FALSE, FTP_TRANSFER_TYPE_BINARY, win32::Widen(command).c_str(), 0,
                           nullptr)) {
            Fail(command);
        }
        std::string reply = LastReply();
        if (ReplyCode(reply) >= 400) {
            throw FtpFailure(command + ": " + reply);
        }
        return reply;
    }
};

FtpSession::FtpSession(const FtpEndpoint& endpoint) : state_(std::make_unique<State>()) {
    state_->endpoint = endpoint;
    if (endpoint.tls) {
        // WinINet speaks FTP in the clear only; the password is never sent that way when TLS was asked for.
        throw FtpFailure("FTPS is not available in this build", true);
    }
    // Direct: the proxy of the Internet settings is an HTTP proxy, not one for FTP.
    state_->internet =
        InternetHandle(::InternetOpenW(L"KorvelUpdater", INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0));
    if (!state_->internet) {
        Fail("starting WinINet", true);
    }
    DWORD milliseconds = static_cast<DWORD>(endpoint.timeout.count()) * 1000u;
    for (DWORD option :
         {INTERNET_OPTION_CONNECT_TIMEOUT, INTERNET_OPTION_SEND_TIMEOUT, INTERNET_OPTION_RECEIVE_TIMEOUT,
          INTERNET_OPTION_DATA_SEND_TIMEOUT, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT}) {
        // An option that this WinINet does not know leaves its own default; the step still ends.
        ::InternetSetOptionW(state_->internet.get(), option, &milliseconds, sizeof(milliseconds));
    }
}

FtpSession::~FtpSession() {
    Close();
}

void FtpSession::Login(const std::string& user, const std::string& password) {
    // WinINet connects and logs in as one step.
    const FtpEndpoint& endpoint = state_->endpoint;
    state_->connection = InternetHandle(
        ::InternetConnectW(state_->internet.get(), win32::Widen(endpoint.host).c_str(), endpoint.port,
                           win32::Widen(user).c_str(), win32::Widen(password).c_str(), INTERNET_SERVICE_FTP,
                           endpoint.passive ? INTERNET_FLAG_PASSIVE : 0, 0));
    if (!state_->connection) {
        Fail("connecting and logging in", true);
    }
}

bool FtpSession::IsOpen() const {
    return static_cast<bool>(state_->connection);
}

void FtpSession::Close() noexcept {
    state_->connection.Reset();
    state_->internet.Reset();
}

std::string FtpSession::CurrentDir() {
    std::wstring folder(MAX_PATH + 1, L'\0');
    DWORD length = static_cast<DWORD>(folder.size());
    if (!::FtpGetCurrentDirectoryW(state_->Connection(), folder.data(), &length)) {
        Fail("cannot read the current folder");
    }
    folder.resize(wcsnlen(folder.c_str(), folder.size()));
    return win32::Narrow(folder);
}

void FtpSession::ChangeDirUp() {
    state_->Command("CDUP");
}

void FtpSession::ChangeDir(const std::string& name) {
    if (!::FtpSetCurrentDirectoryW(state_->Connection(), win32::Widen(name).c_str())) {
        Fail("cannot change to the folder " + name);
    }
}

void FtpSession::MakeDir(const std::string& name) {
    if (!::FtpCreateDirectoryW(state_->Connection(), win32::Widen(name).c_str())) {
        Fail("cannot create the folder " + name);
    }
}

std::vector<std::string> FtpSession::ListNames(const std::string& folder) {
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    // WinINet takes a name as a search for that one entry; the entries of a folder are its "*".
    const std::wstring pattern = folder.empty() ? std::wstring() : win32::Widen(folder + "/*");
    // One listing at a time on a connection: the search handle is closed before the next step.
    InternetHandle search(::FtpFindFirstFileW(
        state_->Connection(), pattern.empty() ? nullptr : pattern.c_str(), &found, INTERNET_FLAG_RELOAD, 0));
    if (!search) {
        // An empty folder: ERROR_NO_MORE_FILES, or under Wine no error at all.
        const DWORD error = ::GetLastError();
        if ((error == ERROR_NO_MORE_FILES || error == ERROR_SUCCESS) && ReplyCode(LastReply()) < 400) {
            return names;
        }
        Fail("cannot list the folder " + (folder.empty() ? std::string(".") : folder));
    }
    do {
        std::string name = win32::Narrow(found.cFileName);
        if (!name.empty() && name != "." && name != "..") {
            names.push_back(std::move(name));
        }
    } while (::InternetFindNextFileW(search.get(), &found));
    if (::GetLastError() != ERROR_NO_MORE_FILES) {
        Fail("cannot list the folder " + (folder.empty() ? std::string(".") : folder));
    }
    return names;
}

void FtpSession::SetDataType(FtpDataType type) {
    // WinINet names the type with every transfer; it is sent now as well, so that SIZE counts in it.
    state_->Command(type == FtpDataType::Ascii ? "TYPE A" : "TYPE I");
    state_->type = type;
}

void FtpSession::Store(std::string_view bytes, const std::string& name) {
    const DWORD flags =
        (state_->type == FtpDataType::Ascii ? FTP_TRANSFER_TYPE_ASCII : FTP_TRANSFER_TYPE_BINARY) |
        INTERNET_FLAG_RELOAD;
    InternetHandle file(
        ::FtpOpenFileW(state_->Connection(), win32::Widen(name).c_str(), GENERIC_WRITE, flags, 0));
    if (!file) {
        Fail("cannot store " + name);
    }
    constexpr std::size_t kChunk = 64 * 1024;
    for (std::size_t offset = 0; offset < bytes.size();) {
        const DWORD size = static_cast<DWORD>(std::min(kChunk, bytes.size() - offset));
        DWORD written = 0;
        if (!::InternetWriteFile(file.get(), bytes.data() + offset, size, &written) || written == 0) {
            Fail("the data connection broke off before all of " + name + " was sent");
        }
        offset += written;
    }
    // Closing ends the data connection and reads the server's reply to the transfer: whether it stored it.
    if (!file.Reset()) {
        Fail("cannot store " + name);
    }
    const std::string reply = LastReply();
    if (ReplyCode(reply) >= 400) {
        throw FtpFailure("cannot store " + name + ": " + reply);
    }
}

void FtpSession::Rename(const std::string& from, const std::string& to) {
    if (!::FtpRenameFileW(state_->Connection(), win32::Widen(from).c_str(), win32::Widen(to).c_str())) {
        Fail("cannot rename " + from + " to " + to);
    }
}

void FtpSession::Delete(const std::string& name) {
    if (!::FtpDeleteFileW(state_->Connection(), win32::Widen(name).c_str())) {
        Fail("cannot delete " + name);
    }
}

std::optional<std::uint64_t> FtpSession::Size(const std::string& name) {
    if (!::FtpCommandW(state_->Connection(), FALSE, FTP_TRANSFER_TYPE_BINARY,
                       win32::Widen("SIZE " + name).c_str(), 0, nullptr)) {
        if (::GetLastError() == ERROR_INTERNET_EXTENDED_ERROR) {
            return std::nullopt;  // refused: the server does not tell
        }
        Fail("SIZE " + name);
    }
    // "213 <size>"; any other answer: the server does not tell.
    const std::string reply = LastReply();
    if (ReplyCode(reply) != 213 || reply.size() < 5) {
        return std::nullopt;
    }
    std::uint64_t size = 0;
    const char* digits = reply.data() + 4;
    auto [end, error] = std::from_chars(digits, reply.data() + reply.size(), size);
    if (error != std::errc() || end == digits) {
        return std::nullopt;
    }
    return size;
}

}  // namespace korvel::platform
