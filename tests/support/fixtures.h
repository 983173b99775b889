// The archive fixtures of tests/fixtures: one folder per origin (made/,
// handbuilt/, sfx/, real/), each archive X.ext beside its X.ext.<what>.txt
// files (tests/fixtures/README.md).
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace support {

// The fixtures' folder in the source tree.
inline std::filesystem::path fixtures() { return std::filesystem::path(PCR_SOURCE_DIR) / "tests" / "fixtures"; }

// The bytes of a file; of a fixture when given a path below fixtures().
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path.is_absolute() ? path : fixtures() / path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The archives of `origin` that have an X.ext.<what>.txt beside them, by
// name, in name order.
inline std::vector<std::string> fixturesWith(const std::string& origin, const std::string& what) {
    const std::string suffix = "." + what + ".txt";
    std::vector<std::string> archives;
    for (const auto& item : std::filesystem::directory_iterator(fixtures() / origin)) {
        const std::string file = item.path().filename().string();
        if (file.size() > suffix.size() && file.ends_with(suffix))
            archives.push_back(file.substr(0, file.size() - suffix.size()));
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

}  // namespace support
