#include "zuv/base/snapshot_edit.hpp"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>

namespace zuv {
namespace {

constexpr std::string_view kListUnavailableCode = "state_unavailable";
constexpr std::string_view kListUnavailableMessage = "Zuv could not update that list.";
constexpr std::string_view kInvalidRequestCode = "invalid_request";

// One reference token with "~1" and "~0" decoded; nullopt for any other use of "~".
std::optional<std::string> decode_token(std::string_view token) {
  std::string name;
  name.reserve(token.size());
  for (std::size_t i = 0; i < token.size(); ++i) {
    if (token[i] != '~') {
      name.push_back(token[i]);
      continue;
    }
    if (++i == token.size()) {
      return std::nullopt;
    }
    if (token[i] == '0') {
      name.push_back('~');
    } else if (token[i] == '1') {
      name.push_back('/');
    } else {
      return std::nullopt;
    }
  }
  return name;
}

// Decimal digits without sign or leading zero; "-" and anything too large for size_t fail.
std::optional<std::size_t> array_index(std::string_view token) {
  if (token.empty() || (token.size() > 1 && token.front() == '0')) {
    return std::nullopt;
  }
  std::size_t index = 0;
  const char* end = token.data() + token.size();
  const auto [stop, error] = std::from_chars(token.data(), end, index);
  if (error != std::errc{} || stop != end) {
    return std::nullopt;
  }
  return index;
}

// Shared by the const and mutable resolvers; Json is nlohmann::json or its const form.
template <class Json>
Json* resolve(Json& doc, std::string_view pointer) {
  if (pointer.empty()) {
    return &doc;
  }
  if (pointer.front() != '/') {
    return nullptr;
  }
  Json* current = &doc;
  std::string_view rest = pointer.substr(1);
  for (;;) {
    const std::size_t slash = rest.find('/');
    const auto token = decode_token(rest.substr(0, slash));
    if (!token) {
      return nullptr;
    }
    if (current->is_object()) {
      const auto found = current->find(*token);
      if (found == current->end()) {
        return nullptr;
      }
      current = &*found;
    } else if (current->is_array()) {
      const auto index = array_index(*token);
      if (!index || *index >= current->size()) {
        return nullptr;
      }
      current = &(*current)[*index];
    } else {
      return nullptr;
    }
    if (slash == std::string_view::npos) {
      return current;
    }
    rest.remove_prefix(slash + 1);
  }
}

const nlohmann::json* payload_member(const nlohmann::json& payload, std::string_view name) {
  if (!payload.is_object()) {
    return nullptr;
  }
  const auto& members = payload.get_ref<const nlohmann::json::object_t&>();
  const auto found = members.find(name);
  return found == members.end() ? nullptr : &found->second;
}

std::unexpected<CommandFailure> value_required(std::string_view name) {
  std::string message = "The '";
  message.append(name);
  message.append("' value is required.");
  return std::unexpected(CommandFailure(kInvalidRequestCode, std::move(message)));
}

}  // namespace

const nlohmann::json* resolve_pointer(const nlohmann::json& doc, std::string_view pointer) {
  return resolve(doc, pointer);
}

nlohmann::json* resolve_pointer(nlohmann::json& doc, std::string_view pointer) {
  return resolve(doc, pointer);
}

void set_value(nlohmann::json& doc, std::string_view pointer, nlohmann::json value) {
  if (nlohmann::json* target = resolve_pointer(doc, pointer)) {
    *target = std::move(value);
    return;
  }
  const std::size_t slash = pointer.rfind('/');
  if (slash == std::string_view::npos) {
    return;
  }
  nlohmann::json* parent = resolve_pointer(doc, pointer.substr(0, slash));
  if (parent == nullptr || !parent->is_object()) {
    return;
  }
  // The new member's name is the decoded token, so the same pointer finds it afterwards.
  auto name = decode_token(pointer.substr(slash + 1));
  if (!name) {
    return;
  }
  parent->get_ref<nlohmann::json::object_t&>().insert_or_assign(std::move(*name), std::move(value));
}

CommandResult<void> push_array_item(nlohmann::json& doc, nlohmann::json value) {
  nlohmann::json* list = resolve_pointer(doc, "/vocabulary");
  if (list == nullptr || !list->is_array()) {
    return command_failure(kListUnavailableCode, kListUnavailableMessage);
  }
  list->push_back(std::move(value));
  return {};
}

void remove_array_item(nlohmann::json& doc, std::string_view pointer, std::string_view id) {
  nlohmann::json* list = resolve_pointer(doc, pointer);
  if (list == nullptr || !list->is_array()) {
    return;
  }
  std::erase_if(list->get_ref<nlohmann::json::array_t&>(), [id](const nlohmann::json& item) {
    if (!item.is_object()) {
      return false;
    }
    const auto found = item.find("id");
    return found != item.end() && found->is_string() && found->get_ref<const std::string&>() == id;
  });
}

std::string next_id_at(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  const auto millis = since_epoch < std::chrono::system_clock::duration::zero()
                          ? 0
                          : std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
  return "word-" + std::to_string(millis);
}

std::string next_id() { return next_id_at(std::chrono::system_clock::now()); }

CommandResult<bool> payload_bool(const nlohmann::json& payload, std::string_view name) {
  const nlohmann::json* value = payload_member(payload, name);
  if (value == nullptr || !value->is_boolean()) {
    return value_required(name);
  }
  return value->get<bool>();
}

CommandResult<std::string_view> payload_string(const nlohmann::json& payload, std::string_view name) {
  const nlohmann::json* value = payload_member(payload, name);
  if (value == nullptr || !value->is_string()) {
    return value_required(name);
  }
  return std::string_view(value->get_ref<const std::string&>());
}

CommandResult<std::string> payload_owned_string(const nlohmann::json& payload, std::string_view name) {
  const auto text = payload_string(payload, name);
  if (!text) {
    return std::unexpected(text.error());
  }
  return std::string(*text);
}

bool capability(const nlohmann::json& snapshot, std::string_view name) {
  std::string pointer = "/capabilities/";
  pointer.append(name);
  const nlohmann::json* value = resolve_pointer(snapshot, pointer);
  return value != nullptr && value->is_boolean() && value->get<bool>();
}

}  // namespace zuv
