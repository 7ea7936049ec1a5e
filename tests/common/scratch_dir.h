// SPDX-License-Identifier: MIT
// A new private directory for a run's files, under TMPDIR where it is set
// (else /tmp).
#ifndef WAVRAMP_SCRATCH_DIR_H
#define WAVRAMP_SCRATCH_DIR_H

#include <stdlib.h>  // mkdtemp

#include <filesystem>
#include <string>
#include <system_error>

namespace scratch {

// The new directory's path, named NAME-XXXXXX; empty where none could be made.
inline std::string makeDir(const std::string& name) {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string templ = (base / (name + "-XXXXXX")).string();
    if (mkdtemp(templ.data()) == nullptr) return {};
    return templ;
}

}  // namespace scratch

#endif  // WAVRAMP_SCRATCH_DIR_H
