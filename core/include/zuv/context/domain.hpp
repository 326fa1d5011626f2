// The subject domain of a dictation, from a fixed keyword list matched against the focused
// application's bundle identifier and a short text of its context. No state, no configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace zuv {

enum class ContextDomain : std::uint8_t { General, BusinessProduct, SoftwareEngineering, FinanceMarkets };

// "general", "business_product", "software_engineering", "finance_markets".
std::string_view context_domain_label(ContextDomain domain);

struct DomainInference {
  ContextDomain domain = ContextDomain::General;
  std::uint8_t confidence = 40;  // percent: 40, 60, 75 or 90

  friend bool operator==(const DomainInference&, const DomainInference&) = default;
};

struct DomainInferer {
  // Both inputs lower-cased in ASCII only and searched byte for byte, without word boundaries
  // ("api" matches inside "capital"); each keyword counts once. Ties go to software, then
  // finance, then business. 1 keyword gives 60, 2 give 75, 3 or more 90; General is 40.
  static DomainInference infer(std::optional<std::string_view> bundle_id, std::optional<std::string_view> text);
};

}  // namespace zuv
