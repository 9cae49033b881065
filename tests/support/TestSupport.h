#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::test {

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  private:
    std::filesystem::path path_;
};

#ifndef _WIN32
// Servers and commands of the build machine, which Windows programs under Wine cannot start and wait for:
// only the Linux tests have them.

// A TCP port on 127.0.0.1 that nothing listens on at the time of the call.
int FreePort();
// Waits until something accepts connections on 127.0.0.1:port; false after the timeout.
bool WaitForPort(int port, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A child process (a real server for a test), ended with SIGTERM, then SIGKILL, when the object goes.
class ChildProcess {
  public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::string>& extraEnv = {},
                 const std::filesystem::path& workDir = {}, const std::filesystem::path& logFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int pid() const { return pid_; }
    bool Running();
    void Stop();

  private:
    int pid_ = -1;
};

// Runs a command to its end; returns its exit status (-1 when it could not run) and fills output with what
// it printed on standard output and standard error.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr,
               const std::string& input = {}, const std::map<std::string, std::string>& extraEnv = {});
#endif

std::string ReadFileBytes(const std::filesystem::path& path);
void WriteFileBytes(const std::filesystem::path& path, const std::string& bytes);

// Data that compresses like program files do: runs of code-like patterns mixed with noise.
std::string ProgramLikeData(std::size_t size, unsigned seed = 1);

// The port of a server that CTest started for the test program (korvel_test_server in tests/CMakeLists.txt),
// from <build>/servers/<name>.port. Throws std::runtime_error when it is not running.
int ServerPort(std::string_view name);

std::filesystem::path SourceDir();  // the project's source tree
std::filesystem::path BinaryDir();  // the build tree

// Sets an environment variable for the guard's lifetime, then restores the previous value. On Windows an
// empty value removes the variable, as the system has no empty ones.
class ScopedEnv {
  public:
    ScopedEnv(const std::string& name, const std::string* value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    bool had_ = false;
    std::string old_;
};

}  // namespace korvel::test
