// Removal of an account's personal store files from this device.
#pragma once

#include <filesystem>
#include <string_view>

#include "zuv/base/error.hpp"

namespace zuv::app {

inline constexpr std::string_view kAutomaticLearningSuffix = ".auto-learning";

// Removes, in this order, the personal learning state, the context graph, the graph's
// automatic-learning file, the snippets and the recent dictation context of `runtime_dir`, each
// with its ".new" and ".bak" siblings. A missing file is no failure; the first removal that
// fails stops the work (the later files stay) and is returned. Other files of the directory
// are not touched.
Result<void> delete_runtime_personalisation(const std::filesystem::path& runtime_dir);

}  // namespace zuv::app
