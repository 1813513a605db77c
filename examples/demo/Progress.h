#pragma once

// A progress bar on standard error for the long part of the demo.
#include <string>

namespace demo {

/// Redraws one line on a terminal as work advances; when standard error is not a terminal
/// (a log, a test) it writes the label once and the final count at the end.
class ProgressBar {
public:
    ProgressBar(std::string label, long total);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    void advance();
    /// Ends the line (also done by the destructor).
    void finish();

private:
    void draw() const;

    std::string label_;
    long total_;
    long done_ = 0;
    int drawnPercent_ = -1;
    bool live_;
    bool finished_ = false;
};

} // namespace demo
