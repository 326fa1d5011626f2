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

// A request body of secrets: each member holds its own zeroing copy.
class SecretBody {
 public:
  SecretBody& add(std::string_view key, const SecretString& value) {
    members_.push_back(member(key, json::Value::string(SecretString(value.view()))));
    return *this;
  }
  // An absent secret leaves the member out.
  SecretBody& add(std::string_view key, const std::optional<SecretString>& value) {
    if (value) add(key, *value);
    return *this;
  }
  json::Value value() { return json::Value::object(std::move(members_)); }

 private:
  json::Value::Members members_;
};

}  // namespace zuv::app
