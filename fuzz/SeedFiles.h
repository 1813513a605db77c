#pragma once

// Seeds of the byte fuzzers, made from real worlds and partial results: a fuzzer run with
// TVK_FUZZ_WRITE_SEEDS=<folder> in its environment writes its seeds there and exits (the
// committed seeds under tests/corpus/ were made so, and are made again so after a format
// change).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace tvk::fuzz {

/// Writes `seeds` as seed_0, seed_1, ... into the folder that TVK_FUZZ_WRITE_SEEDS names and
/// exits; does nothing without it.
inline void writeSeedsIfAsked(const std::vector<std::vector<std::uint8_t>>& seeds)
{
    const char* folder = std::getenv("TVK_FUZZ_WRITE_SEEDS");
    if (folder == nullptr) {
        return;
    }
    for (std::size_t i = 0; i < seeds.size(); ++i) {
        const std::string path = std::string(folder) + "/seed_" + std::to_string(i);
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(seeds[i].data()), static_cast<std::streamsize>(seeds[i].size()));
        std::printf("%s: %zu bytes\n", path.c_str(), seeds[i].size());
    }
    std::exit(0);
}

} // namespace tvk::fuzz
