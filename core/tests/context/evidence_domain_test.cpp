#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "zuv/context/domain.hpp"
#include "zuv/context/evidence.hpp"

namespace zuv {
namespace {

using context_graph::Evidence;

constexpr std::uint64_t kHour = 3'600'000;
constexpr std::uint64_t kT0 = 1'700'000'000'000;

Evidence evidence(std::uint16_t confidence, std::uint64_t last_seen, std::optional<std::uint64_t> half_life = {},
                  std::optional<std::uint64_t> expires = {}) {
  Evidence e;
  e.confidence = confidence;
  e.first_seen_ms = last_seen;
  e.last_seen_ms = last_seen;
  e.half_life_ms = half_life;
  e.expires_at_ms = expires;
  return e;
}

TEST(CurrentConfidence, DecaysByHalfLife) {
  struct Case {
    std::uint64_t age;
    std::uint16_t expected;
  };
  const Case cases[] = {
      {0, 800},                     // fresh
      {kHour / 2, 600},             // linear in between: 800 - 800 * 0.5h / 2h
      {kHour, 400},                 // one half-life
      {kHour + kHour / 2, 300},     // 400 - 100
      {15 * kHour, 0},              // 800 >> 15
      {16 * kHour + 60'000, 0},     // more than 15 half-lives
  };
  for (const auto& c : cases) {
    EXPECT_EQ(current_confidence(evidence(800, kT0, kHour), kT0 + c.age), c.expected) << c.age;
  }
  // 1000 at 9 half-lives is 1 (1000 >> 9), not yet 0.
  EXPECT_EQ(current_confidence(evidence(1000, kT0, kHour), kT0 + 9 * kHour), 1);
}

TEST(CurrentConfidence, ExpiryFutureLastSeenAndNoHalfLife) {
  // Expired exactly at the time: 0; a millisecond before: full.
  EXPECT_EQ(current_confidence(evidence(700, kT0, {}, kT0 + 10), kT0 + 10), 0);
  EXPECT_TRUE(evidence_expired(evidence(700, kT0, {}, kT0 + 10), kT0 + 10));
  EXPECT_EQ(current_confidence(evidence(700, kT0, {}, kT0 + 10), kT0 + 9), 700);
  EXPECT_FALSE(evidence_expired(evidence(700, kT0, {}, kT0 + 10), kT0 + 9));
  // Last seen in the future counts as age 0.
  EXPECT_EQ(current_confidence(evidence(800, kT0 + kHour * 5, kHour), kT0), 800);
  // No half-life: stored confidence at any age.
  EXPECT_EQ(current_confidence(evidence(650, kT0), kT0 + 1000 * kHour), 650);
  // A huge half-life saturates the linear term instead of overflowing it: MAX / MAX drops 1.
  EXPECT_EQ(current_confidence(evidence(1000, 0, UINT64_MAX), UINT64_MAX - 1), 999);
}

TEST(CurrentConfidence, HalfLifeZeroMeansNoDecay) {
  // A graph from another device may carry a half-life of 0; it is read as no half-life.
  EXPECT_EQ(current_confidence(evidence(800, kT0, 0), kT0), 800);
  EXPECT_EQ(current_confidence(evidence(800, kT0, 0), kT0 + 40 * kHour), 800);
  EXPECT_EQ(current_confidence(evidence(800, kT0, 0, kT0 + 5), kT0 + 5), 0);
}

TEST(EntityAlive, ThroughAliasOrFact) {
  context_graph::Entity entity;
  entity.evidence = evidence(900, kT0, {}, kT0 + 100);
  const std::uint64_t later = kT0 + 200;
  EXPECT_TRUE(entity_alive(entity, kT0 + 99));
  EXPECT_FALSE(entity_alive(entity, later));

  entity.aliases["*|ann"] = context_graph::Alias{"Ann", std::nullopt, evidence(500, kT0, {}, kT0 + 150)};
  EXPECT_FALSE(entity_alive(entity, later));  // every alias expired too
  entity.aliases["*|annie"] = context_graph::Alias{"Annie", std::nullopt, evidence(500, kT0)};
  EXPECT_TRUE(entity_alive(entity, later));

  entity.aliases.erase("*|annie");
  context_graph::Fact fact;
  fact.id = "fact-1";
  fact.evidence = evidence(400, kT0, {}, later + 1);
  entity.facts[fact.id] = fact;
  EXPECT_TRUE(entity_alive(entity, later));
  EXPECT_FALSE(entity_alive(entity, later + 1));
}

TEST(DomainInferer, KeywordsTiesAndConfidences) {
  struct Case {
    std::optional<std::string> bundle;
    std::optional<std::string> text;
    ContextDomain domain;
    std::uint8_t confidence;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, ContextDomain::General, 40},
      {"", "hello there", ContextDomain::General, 40},
      {"com.apple.dt.Xcode", std::nullopt, ContextDomain::SoftwareEngineering, 75},  // xcode and code
      {std::nullopt, "rust stock", ContextDomain::SoftwareEngineering, 60},          // 1 : 1 goes to software
      {std::nullopt, "stock broker meeting slack", ContextDomain::FinanceMarkets, 75},  // 2 : 2 goes to finance
      {std::nullopt, "roadmap", ContextDomain::BusinessProduct, 60},
      {std::nullopt, "SLACK Meeting Notes", ContextDomain::BusinessProduct, 75},
      {std::nullopt, "capital markets", ContextDomain::SoftwareEngineering, 60},  // "api" inside "capital"
      {std::nullopt, "commit commit commit commit commit", ContextDomain::SoftwareEngineering, 60},
      {"com.github.desktop", "python api", ContextDomain::SoftwareEngineering, 90},
      {"nifty", "NIFTY", ContextDomain::FinanceMarkets, 60},  // one keyword in both inputs counts once
      // Only ASCII is lower-cased: a non-ASCII capital stays and does not match.
      {std::nullopt, "\xC3\x89XPIRY", ContextDomain::General, 40},
  };
  for (const auto& c : cases) {
    const auto result = DomainInferer::infer(c.bundle, c.text);
    EXPECT_EQ(result.domain, c.domain) << c.text.value_or("-");
    EXPECT_EQ(result.confidence, c.confidence) << c.text.value_or("-");
  }
  EXPECT_EQ(context_domain_label(ContextDomain::General), "general");
  EXPECT_EQ(context_domain_label(ContextDomain::BusinessProduct), "business_product");
  EXPECT_EQ(context_domain_label(ContextDomain::SoftwareEngineering), "software_engineering");
  EXPECT_EQ(context_domain_label(ContextDomain::FinanceMarkets), "finance_markets");
}

}  // namespace
}  // namespace zuv
