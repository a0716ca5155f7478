// A fresh folder for a test's scratch files, under the test's own $TMPDIR (the suites' main gives
// every test one), named PREFIX-XXXXXX. Throws when it cannot be made.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace halvo::test {

inline std::string SCRATCH_FOLDER(const std::string& prefix) {
    std::string name = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr)
        throw std::runtime_error("cannot make a scratch folder " + name);
    return name;
}

} // namespace halvo::test
