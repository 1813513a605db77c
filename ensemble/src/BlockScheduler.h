#pragma once

// Runs a range of blocks on worker threads and gathers their nodes on the calling thread.
#include "PartialContent.h"
#include "Setup.h"

#include <cstdint>

namespace tvk {
namespace ensemble {

/// Runs blocks [firstBlock, endBlock) on `threads` workers (at least 1, at most the number
/// of blocks), batched where `batched` and the setup allow (makeBlockRunner), and inserts
/// each block's node into `content`. Workers take the next block
/// in index order as they become free; the calling thread inserts the finished nodes, in
/// the order they finish (the merge tree makes the order irrelevant), and reports
/// progress. With one worker the calling thread runs the blocks itself. The first
/// exception of a worker or of the progress callback stops the run; it is rethrown once
/// every worker has stopped.
void runBlocksInto(const Setup& setup, std::uint64_t firstBlock, std::uint64_t endBlock, unsigned threads,
                   bool batched, const EnsembleOptions& options, EnsemblePartial::Content& content);

} // namespace ensemble
} // namespace tvk
