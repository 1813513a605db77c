/*
 * Shows progress on standard error. On a terminal it redraws one line with a carriage return each
 * time the whole-number percent changes. Otherwise it prints the label when constructed and the
 * finished count at the end. finish() acts only once, whether called directly or by the
 * destructor.
 */
#include "Progress.h"

#include <cstdio>
#include <unistd.h>

namespace demo {

namespace {
constexpr int BarWidth = 40;
}

// A total below 1 is raised to 1, so the divisions by total_ never divide by zero.
ProgressBar::ProgressBar(std::string label, long total)
    : label_(std::move(label)), total_(total > 0 ? total : 1), live_(isatty(STDERR_FILENO) == 1)
{
    if (live_) {
        draw();
    } else {
        std::fprintf(stderr, "%s ...", label_.c_str());
        std::fflush(stderr);
    }
}

ProgressBar::~ProgressBar() { finish(); }

void ProgressBar::advance()
{
    ++done_;
    const int percent = static_cast<int>(100 * done_ / total_);
    // Redrawing only when the percent changes limits a long run to about a hundred redraws.
    if (live_ && percent != drawnPercent_) {
        drawnPercent_ = percent;
        draw();
    }
}

void ProgressBar::finish()
{
    if (finished_) {
        return;
    }
    finished_ = true;
    if (live_) {
        draw();
        std::fputc('\n', stderr);
    } else {
        std::fprintf(stderr, " %ld runs\n", done_);
    }
    std::fflush(stderr);
}

void ProgressBar::draw() const
{
    const int filled = static_cast<int>(BarWidth * done_ / total_);
    char bar[BarWidth + 1];
    for (int i = 0; i < BarWidth; ++i) {
        bar[i] = i < filled ? '#' : '.';
    }
    bar[BarWidth] = '\0';
    std::fprintf(stderr, "\r%s [%s] %3d%% (%ld/%ld)", label_.c_str(), bar,
                 static_cast<int>(100 * done_ / total_), done_, total_);
    std::fflush(stderr);
}

} // namespace demo
