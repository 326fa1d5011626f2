#include "zuv/context/domain.hpp"

#include <array>
#include <span>
#include <string>

#include "zuv/base/unicode.hpp"

namespace zuv {
namespace {

constexpr std::array<std::string_view, 13> kSoftware = {"github", "visual studio", "xcode", "terminal", "cargo",
                                                        "rust",   "python",        "javascript", "typescript",
                                                        "api",    "code",          "repository", "commit"};
constexpr std::array<std::string_view, 11> kFinance = {"nifty",  "sensex", "option", "futures", "portfolio", "stock",
                                                       "market", "strike", "expiry", "margin",  "broker"};
constexpr std::array<std::string_view, 11> kBusiness = {"jira",     "linear",   "slack",    "notion",
                                                        "roadmap",  "customer", "product",  "meeting",
                                                        "proposal", "strategy", "metric"};

std::size_t count_matches(std::span<const std::string_view> keywords, const std::string& bundle,
                          const std::string& text) {
  std::size_t count = 0;
  for (std::string_view keyword : keywords) {
    if (bundle.find(keyword) != std::string::npos || text.find(keyword) != std::string::npos) ++count;
  }
  return count;
}

std::uint8_t confidence_for(std::size_t count) {
  if (count >= 3) return 90;
  return count == 2 ? 75 : 60;
}

}  // namespace

std::string_view context_domain_label(ContextDomain domain) {
  switch (domain) {
    case ContextDomain::BusinessProduct: return "business_product";
    case ContextDomain::SoftwareEngineering: return "software_engineering";
    case ContextDomain::FinanceMarkets: return "finance_markets";
    case ContextDomain::General: break;
  }
  return "general";
}

DomainInference DomainInferer::infer(std::optional<std::string_view> bundle_id, std::optional<std::string_view> text) {
  const std::string bundle = to_lower_ascii(bundle_id.value_or(std::string_view{}));
  const std::string body = to_lower_ascii(text.value_or(std::string_view{}));
  const std::size_t software = count_matches(kSoftware, bundle, body);
  const std::size_t finance = count_matches(kFinance, bundle, body);
  const std::size_t business = count_matches(kBusiness, bundle, body);
  if (software != 0 && software >= finance && software >= business) {
    return {ContextDomain::SoftwareEngineering, confidence_for(software)};
  }
  if (finance != 0 && finance >= business) return {ContextDomain::FinanceMarkets, confidence_for(finance)};
  if (business != 0) return {ContextDomain::BusinessProduct, confidence_for(business)};
  return {};
}

}  // namespace zuv
