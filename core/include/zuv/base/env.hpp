// Deployment configuration from environment variables.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zuv {

// The variable's value; a variable that is set to the empty string is present (""). nullopt
// when it is not set at all.
std::optional<std::string> env_var(const char* name);

// The boolean rule: true only for exactly "1", "true", "TRUE", "yes" or "YES".
bool is_true_flag(std::string_view value);

// Whether the variable is set to one of the true spellings of is_true_flag; unset, empty or
// anything else is false.
bool env_flag(const char* name);

}  // namespace zuv
