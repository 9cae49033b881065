#pragma once

// korvel-update run as a program, its standard error kept apart from its standard output.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace korvel::test {

struct ProgramOutcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs korvel-update in a home of its own (no key, no settings of the caller's), with the given environment
// on top.
inline ProgramOutcome RunProgram(const std::vector<std::string>& arguments,
                                 const std::map<std::string, std::string>& env = {}) {
    TempDir scratch;
    const std::filesystem::path errFile = scratch / "stderr";
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" 2>\"$KORVEL_TEST_STDERR\"",
                                     KORVEL_CLI_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::map<std::string, std::string> environment = {{"KORVEL_TEST_STDERR", errFile.string()},
                                                      {"HOME", scratch.path().string()},
                                                      {"XDG_CONFIG_HOME", (scratch / "config").string()}};
    for (const auto& [name, value] : env) {
        environment[name] = value;
    }
    ProgramOutcome outcome;
    outcome.status = RunCommand(argv, &outcome.out, {}, environment);
    outcome.err = std::filesystem::exists(errFile) ? ReadFileBytes(errFile) : std::string();
    return outcome;
}

inline std::string Describe(const std::vector<std::string>& arguments) {
    std::string text = "korvel-update";
    for (const auto& argument : arguments) {
        text += " [" + argument + "]";
    }
    return text;
}

}  // namespace korvel::test
