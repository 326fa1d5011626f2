#include "zuv/app/account/account_analytics.hpp"

#include "zuv/app/cloud/wire_record.hpp"

namespace zuv::app::account_analytics {
namespace {

using wire::field;
using wire::Presence;

constexpr std::array kConsentFields = {
    field<&Consent::enabled>("enabled"),
    field<&Consent::analytics_enabled>("analytics_enabled"),
    field<&Consent::identity_scope>("identity_scope"),
    field<&Consent::analytics_subject_id, Presence::Optional>("analytics_subject_id"),
    field<&Consent::consent_version>("consent_version"),
    field<&Consent::consent_epoch, Presence::OptionalNotNull>("consent_epoch"),
    field<&Consent::consent_revision>("consent_revision"),
};

}  // namespace

json::Read<Consent> Consent::read(const json::Value& value) {
  return wire::read_struct(value, "Consent", kConsentFields);
}

}  // namespace zuv::app::account_analytics
