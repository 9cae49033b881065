/*
 * Starts test servers and one-off commands as child processes with fork and execvpe, each with the
 * current environment plus overrides. A ChildProcess puts its child in a process group of its own
 * and sends its output to a log file or /dev/null. On Stop or destruction it signals the whole
 * group and waits for the exit. RunCommand feeds standard input from a thread while reading the
 * combined output, then waits for the exit status.
 */
#include "support/TestSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvel::test {

namespace fs = std::filesystem;

namespace {

// Entries in extra replace inherited ones of the same name: with PATH in extra, the inherited PATH
// is dropped and the new one appended.
std::vector<std::string> EnvironmentWith(const std::map<std::string, std::string>& extra) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        auto name = entry.substr(0, entry.find('='));
        if (!extra.contains(name)) {
            env.push_back(entry);
        }
    }
    for (const auto& [name, value] : extra) {
        env.push_back(name + "=" + value);
    }
    return env;
}

// The char* array that exec expects, ending in nullptr; the pointers point into texts, which must
// stay alive and unresized until exec.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) {
        p.push_back(t.data());
    }
    p.push_back(nullptr);
    return p;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::string>& extraEnv, const fs::path& workDir,
                           const fs::path& logFile) {
    // Everything exec needs is built before fork, so the child only changes descriptors and calls
    // exec.
    auto args = argv;
    auto env = EnvironmentWith(extraEnv);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    pid_ = ::fork();
    if (pid_ < 0) {
        throw std::runtime_error("fork failed");
    }
    // The child leads a new process group, so Stop's signals to -pid_ also reach anything the
    // server starts.
    if (pid_ == 0) {
        ::setpgid(0, 0);
        if (!workDir.empty() && ::chdir(workDir.c_str()) != 0) {
            ::_exit(127);
        }
        int out = logFile.empty() ? ::open("/dev/null", O_WRONLY)
                                  : ::open(logFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (out >= 0) {
            ::dup2(out, 1);
            ::dup2(out, 2);
        }
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
}

ChildProcess::~ChildProcess() {
    Stop();
}

// A reaped child sets pid_ to -1, so later Stop calls return at once.
bool ChildProcess::Running() {
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
    }
    return true;
}

void ChildProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    // Up to 100 checks 20 ms apart, about two seconds, before SIGKILL.
    for (int i = 0; i < 100; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
}

int RunCommand(const std::vector<std::string>& argv, std::string* output, const std::string& input,
               const std::map<std::string, std::string>& extraEnv) {
    // A command that exits before reading all of its input must not take the test down with SIGPIPE.
    ::signal(SIGPIPE, SIG_IGN);
    int inPipe[2];
    int outPipe[2];
    if (::pipe(inPipe) != 0 || ::pipe(outPipe) != 0) {
        return -1;
    }
    auto args = argv;
    auto env = EnvironmentWith(extraEnv);
    auto argp = Pointers(args);
    auto envp = Pointers(env);
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(inPipe[0], 0);
        ::dup2(outPipe[1], 1);
        ::dup2(outPipe[1], 2);
        ::close(inPipe[1]);
        ::close(outPipe[0]);
        ::execvpe(argp[0], argp.data(), envp.data());
        ::_exit(127);
    }
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    // Writing on its own thread keeps a large input from blocking while the child waits for its
    // output to be read.
    std::thread writer([&] {
        std::size_t done = 0;
        while (done < input.size()) {
            auto n = ::write(inPipe[1], input.data() + done, input.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        ::close(inPipe[1]);
    });
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(outPipe[0], buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(outPipe[0]);
    writer.join();
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (output != nullptr) {
        *output = text;
    }
    // 127 when exec failed, -1 when a signal ended the command.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace korvel::test
