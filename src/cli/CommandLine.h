#pragma once

namespace korvel::cli {

// Exit statuses of korvel-update.
inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;           // the run failed, or some file was not updated or sent
inline constexpr int kExitUsage = 2;            // the command line itself is wrong
inline constexpr int kExitHostRunning = 3;      // the host product is running: no update was started
inline constexpr int kExitUpdatesWaiting = 10;  // check: newer files are published

// korvel-update: the update and publisher runs without a window.
int RunCommandLine(int argc, char** argv);

}  // namespace korvel::cli
