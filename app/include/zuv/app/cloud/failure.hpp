// The one mapping from a failed cloud call to what the user reads: the code is kept as it is,
// the sentence is the product's own, chosen by an exact match on the code. No text sent by the
// service ever becomes a message, and the HTTP status never changes the sentence.
#pragma once

#include <string_view>

#include "zuv/app/cloud/client.hpp"
#include "zuv/base/command.hpp"

namespace zuv::app {

inline constexpr std::string_view kCloudFailureDefaultMessage = "Zuv Cloud could not complete that request.";

// The sentence for a code: the table's row when the whole code equals one (byte for byte,
// case-sensitive), else kCloudFailureDefaultMessage.
std::string_view cloud_failure_message(std::string_view code);

CommandFailure cloud_failure(CloudError error);

}  // namespace zuv::app
