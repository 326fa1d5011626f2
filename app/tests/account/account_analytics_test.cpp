#include "zuv/app/account/account_analytics.hpp"

#include <gtest/gtest.h>

#include "cloud/record_test_support.hpp"

namespace zuv::app::account_analytics {
namespace {

using testing_records::failure;
using testing_records::read_text;

constexpr std::string_view kSubject = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr std::string_view kEpoch = "6ba7b810-9dad-41d1-80b4-00c04fd430c8";

TEST(ConsentRecordTest, ReadsTheSevenWireMembers) {
  struct Case {
    std::string text;
    Consent expected;
  };
  const Consent linked{.enabled = true,
                       .analytics_enabled = true,
                       .identity_scope = "account",
                       .analytics_subject_id = std::string(kSubject),
                       .consent_version = "2",
                       .consent_epoch = std::string(kEpoch),
                       .consent_revision = 7};
  const Consent unlinked{.analytics_enabled = true, .identity_scope = "none", .consent_version = "2",
                         .consent_revision = 18446744073709551615u};
  const Case cases[] = {
      {R"({"enabled":true,"analytics_enabled":true,"identity_scope":"account","analytics_subject_id":")" +
           std::string(kSubject) + R"(","consent_version":"2","consent_epoch":")" + std::string(kEpoch) +
           R"(","consent_revision":7,"updated_at":"2026-12-17","updated_at":null})",
       linked},
      {R"({"consent_revision":18446744073709551615,"consent_version":"2","identity_scope":"none","analytics_enabled":true,"enabled":false})",
       unlinked},
      {R"({"enabled":false,"analytics_enabled":true,"identity_scope":"none","analytics_subject_id":null,"consent_version":"2","consent_revision":18446744073709551615})",
       unlinked},
      // The array form takes the members in wire order.
      {R"([true,true,"account",")" + std::string(kSubject) + R"(","2",")" + std::string(kEpoch) + R"(",7])", linked},
  };
  for (const Case& c : cases) {
    auto read = read_text<Consent>(c.text);
    ASSERT_TRUE(read) << c.text << ": " << read.error().text();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  auto short_array = read_text<Consent>(R"([false,true,"none",null,"2"])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 5, expected struct Consent with 7 elements");
}

TEST(ConsentRecordTest, RefusesRecordsThatAreNotConsents) {
  const std::string head = R"({"enabled":false,"analytics_enabled":false,"identity_scope":"none","consent_version":"2")";
  struct Case {
    std::string tail;
    std::string_view message;
  };
  const Case cases[] = {
      {"}", "missing field `consent_revision`"},
      {R"(,"consent_revision":null})", "invalid type: null, expected u64"},
      {R"(,"consent_revision":"7"})", "invalid type: string, expected u64"},
      {R"(,"consent_revision":-1})", "invalid value: integer `-1`, expected u64"},
      {R"(,"consent_revision":1,"consent_epoch":null})", "invalid type: null, expected a string"},
      {R"(,"consent_revision":1,"analytics_subject_id":7})", "invalid type: integer `7`, expected a string"},
      {R"(,"consent_revision":1,"enabled":false})", "duplicate field `enabled`"},
      {R"(,"consent_revision":1,"consent_version":2})", "duplicate field `consent_version`"},
  };
  for (const Case& c : cases) EXPECT_EQ(failure<Consent>(head + c.tail), c.message) << c.tail;
  EXPECT_EQ(failure<Consent>(R"({"enabled":null,"analytics_enabled":false,"identity_scope":"none","consent_version":"2","consent_revision":1})"),
            "invalid type: null, expected a boolean");
  EXPECT_EQ(failure<Consent>(R"({"enabled":true,"identity_scope":"none","consent_version":"2","consent_revision":1})"),
            "missing field `analytics_enabled`");
  EXPECT_EQ(failure<Consent>("null"), "invalid type: null, expected struct Consent");
}

}  // namespace
}  // namespace zuv::app::account_analytics
