#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korvel::cli {

// The line at the bottom of a terminal that tells how far a run has come: the items done of all, and the body
// being fetched (bytes so far, of how many when the server said, at what rate). Redrawn in place at most ten
// times a second, so that drawing costs a transfer nothing; what was not drawn yet is drawn when the line
// ends.
class ProgressLine {
  public:
    explicit ProgressLine(std::FILE* terminal) : terminal_(terminal) {}

    // total 0: no count is shown.
    void SetItems(int done, int total);
    // A body being fetched; received 0 starts the next one.
    void SetTransfer(std::uint64_t received, std::uint64_t expected);
    // No body being fetched any more (the item is done).
    void ClearTransfer();
    // Draws what is pending and ends the line, so that the next text starts on a line of its own.
    void End();

    static constexpr std::chrono::milliseconds kRedrawInterval{100};

  private:
    using Clock = std::chrono::steady_clock;

    void Changed();
    void Draw(Clock::time_point now);
    std::string Text(Clock::time_point now) const;

    std::FILE* terminal_;
    int done_ = 0;
    int total_ = 0;
    bool transferring_ = false;
    std::uint64_t received_ = 0;
    std::uint64_t expected_ = 0;
    Clock::time_point transferStart_{};
    Clock::time_point lastDraw_{};
    bool pending_ = false;
    bool open_ = false;
    std::size_t drawnWidth_ = 0;
};

// A byte count as people read it: "999 B", "1.5 kB", "12.0 MB", "2.25 GB" (powers of 1000).
std::string ByteCount(std::uint64_t bytes);

}  // namespace korvel::cli
