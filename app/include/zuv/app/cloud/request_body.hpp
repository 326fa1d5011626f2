// The members of the JSON bodies the account commands send to Zuv Cloud, built on the product's
// JSON layer (secrets in SecretString values stay wiped with the tree).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "zuv/base/json.hpp"
#include "zuv/base/secret.hpp"

namespace zuv::app {

// A body member named `key` holding `value`.
inline json::Member member(std::string_view key, json::Value value) {
  return json::Member{std::string(key), std::nullopt, std::move(value)};
}

// A JSON object built member by member; the executors sort its members when they write it.
// A secret member holds its own zeroing copy.
class Body {
 public:
  Body& text(std::string_view key, std::string_view value) { return add(key, json::Value::string(value)); }
  Body& secret(std::string_view key, const SecretString& value) {
    return add(key, json::Value::string(SecretString(value.view())));
  }
  // An absent secret leaves the member out.
  Body& secret(std::string_view key, const std::optional<SecretString>& value) {
    return value ? secret(key, *value) : *this;
  }
  Body& boolean(std::string_view key, bool value) { return add(key, json::Value::boolean(value)); }
  Body& add(std::string_view key, json::Value value) {
    members_.push_back(member(key, std::move(value)));
    return *this;
  }
  json::Value value() { return json::Value::object(std::move(members_)); }

 private:
  json::Value::Members members_;
};

}  // namespace zuv::app
