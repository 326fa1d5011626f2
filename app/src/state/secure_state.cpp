#include "zuv/app/state/secure_state.hpp"

#include <concepts>

#include "zuv/base/encoding.hpp"
#include "zuv/base/random.hpp"
#include "zuv/store/sync_recovery.hpp"
#include "zuv/base/unicode.hpp"

namespace zuv::app {
namespace {

using json::Read;
using json::Value;
using json::read_into;

// ----- reading helpers: each reads one member into its field --------------------------------

template <std::size_t N>
Read<void> read_into(std::array<std::uint8_t, N>& out, const Value& v) {
  auto bytes = json::read_byte_array<N>(v);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  out = *bytes;
  return {};
}

template <std::size_t N>
Read<void> read_into(SecretArray<N>& out, const Value& v) {
  auto bytes = json::read_byte_array(v, N);
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  std::copy(bytes->begin(), bytes->end(), out.bytes().begin());
  secure_zero(bytes->data(), bytes->size());
  return {};
}

Read<void> read_into(MfaReenrollmentPhase& out, const Value& v) {
  auto phase = read_mfa_reenrollment_phase(v);
  if (!phase) return std::unexpected(std::move(phase.error()));
  out = *phase;
  return {};
}

template <class T>
  requires requires(const Value& v) { T::read(v); }
Read<void> read_into(T& out, const Value& v) {
  auto record = T::read(v);
  if (!record) return std::unexpected(std::move(record.error()));
  out = std::move(*record);
  return {};
}

// Null (like a missing key) reads as absent.
template <class T>
Read<void> read_into(std::optional<T>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
    return {};
  }
  T item{};
  auto read = read_into(item, v);
  if (!read) return read;
  out = std::move(item);
  return {};
}

// A snapshot copy: any JSON value, null meaning none.
Read<void> read_into(std::optional<nlohmann::json>& out, const Value& v) {
  if (v.is_null()) {
    out.reset();
  } else {
    out = v.to_dom();
  }
  return {};
}

// An object whose repeated keys keep their last value.
template <class V>
Read<void> read_into(std::map<std::string, V>& out, const Value& v) {
  if (!v.is_object()) return std::unexpected(json::invalid_type(v, "a map"));
  out.clear();
  for (const json::Member& member : v.members()) {
    V value{};
    auto read = read_into(value, member.value);
    if (!read) return read;
    out.insert_or_assign(member.key, std::move(value));
  }
  return {};
}

Read<void> read_into(std::vector<SecretString>& out, const Value& v) {
  auto codes = json::read_sequence(v, json::read_secret_string);
  if (!codes) return std::unexpected(std::move(codes.error()));
  out = std::move(*codes);
  return {};
}

// ----- writing helpers --------------------------------------------------------------------------

void put(SecretJsonWriter& w, const std::string& text) { w.string(text); }
void put(SecretJsonWriter& w, const SecretString& text) { w.string(text.view()); }
void put(SecretJsonWriter& w, bool b) { w.boolean(b); }
void put(SecretJsonWriter& w, std::uint64_t n) { w.number(n); }
void put(SecretJsonWriter& w, std::uint16_t n) { w.number(static_cast<std::uint64_t>(n)); }
void put(SecretJsonWriter& w, MfaReenrollmentPhase phase) { w.string(spelling(phase)); }
void put(SecretJsonWriter& w, const nlohmann::json& copy) { w.dom(copy); }

void put(SecretJsonWriter& w, std::span<const std::uint8_t> bytes) {
  w.begin_array();
  for (std::uint8_t b : bytes) w.number(static_cast<std::uint64_t>(b));
  w.end_array();
}
template <std::size_t N>
void put(SecretJsonWriter& w, const std::array<std::uint8_t, N>& bytes) {
  put(w, std::span<const std::uint8_t>(bytes));
}
template <std::size_t N>
void put(SecretJsonWriter& w, const SecretArray<N>& bytes) {
  put(w, std::span<const std::uint8_t>(bytes.bytes()));
}

template <class T>
  requires requires(const T& t, SecretJsonWriter& w) { t.write(w); }
void put(SecretJsonWriter& w, const T& record) {
  record.write(w);
}

template <class T>
void put(SecretJsonWriter& w, const std::optional<T>& value) {
  if (value) {
    put(w, *value);
  } else {
    w.null();
  }
}

void put(SecretJsonWriter& w, const std::vector<SecretString>& codes) {
  w.begin_array();
  for (const SecretString& code : codes) w.string(code.view());
  w.end_array();
}

// std::map orders std::string keys with char_traits<char>, which compares bytes as unsigned:
// ascending byte order, as the file wants.
template <class V>
void put(SecretJsonWriter& w, const std::map<std::string, V>& map) {
  w.begin_object();
  for (const auto& [key, value] : map) {
    w.key(key);
    put(w, value);
  }
  w.end_object();
}

// ----- field tables -----------------------------------------------------------------------------
//
// Each record is described once, by a table of its members in declared order: the JSON name,
// whether a file must carry it, and the member itself, whose type picks how it is read
// (read_into), written (put) and compared. The table drives the record's strict reader, its
// writer and its equality, so the three cannot drift apart.

template <class Record>
using Field = json::Field<Record, SecretString>;

template <class R, class T>
R record_of(T R::*);

template <auto Member>
constexpr auto field(std::string_view name, bool required = true) {
  using R = decltype(record_of(Member));
  return Field<R>{
      name,
      required,
      [](R& record, const Value& v) -> Read<void> { return read_into(record.*Member, v); },
      [](SecretJsonWriter& w, const R& record) { put(w, record.*Member); },
      [](const R& a, const R& b) { return a.*Member == b.*Member; },
  };
}

// ----- identifiers ------------------------------------------------------------------------------

std::string new_device_id() {
  std::string out = "device_";
  for (char c : new_uuid_v4()) {
    if (c != '-') out.push_back(c);
  }
  return out;
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UUID's version (the high nibble of its seventh byte) when `text` is a UUID in one of the
// standard text forms: 32 hex digits, hyphenated 8-4-4-4-12, the hyphenated form in braces, or
// the hyphenated form after "urn:uuid:". Hex digits in either case.
std::optional<unsigned> uuid_version(std::string_view text) {
  if (text.size() == 45 && text.starts_with("urn:uuid:")) {
    text.remove_prefix(9);
  } else if (text.size() == 38 && text.front() == '{' && text.back() == '}') {
    text = text.substr(1, 36);
  }
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_place != (text[i] == '-')) return std::nullopt;
      if (!hyphen_place) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    digits.assign(text);
  } else {
    return std::nullopt;
  }
  if (!std::all_of(digits.begin(), digits.end(), is_hex_digit)) return std::nullopt;
  const char v = digits[12];
  return static_cast<unsigned>(v <= '9' ? v - '0' : (v | 0x20) - 'a' + 10);
}

bool length_within(std::string_view text, std::size_t min, std::size_t max) {
  return text.size() >= min && text.size() <= max;
}

bool optional_length_within(const std::optional<std::string>& text, std::size_t min, std::size_t max) {
  return !text || length_within(*text, min, max);
}

bool is_hex_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), is_hex_digit);
}

// ----- validation rules -------------------------------------------------------------------------

using Check = std::expected<void, std::string>;

Check refuse(std::string_view message) { return std::unexpected(std::string(message)); }

bool session_is_valid(const StoredSession& session) {
  return length_within(session.token.view(), 32, 4096) && length_within(session.account.id, 1, 128) &&
         session.account.email.size() <= kMaxEmailBytes && session.expires_at.size() <= 64;
}

bool account_metadata_is_valid(const SecureState& s) {
  if (!optional_length_within(s.device_account_id, 1, 128)) return false;
  if (!optional_length_within(s.onboarding_email, 0, kMaxEmailBytes)) return false;
  if (!optional_length_within(s.onboarding_step, 0, 64)) return false;
  if (!optional_length_within(s.mfa_reenrollment_email, 1, kMaxEmailBytes)) return false;
  if (s.mfa_reenrollment_required != s.mfa_reenrollment_email.has_value()) return false;
  if (s.mfa_recovery_codes.size() > 32) return false;
  return std::all_of(s.mfa_recovery_codes.begin(), s.mfa_recovery_codes.end(),
                     [](const SecretString& code) { return length_within(code.view(), 12, 128); });
}

bool recovery_export_is_valid(const SecureState& s, const RecoveryExport& e) {
  if (!s.device_account_id || *s.device_account_id != e.account_id) return false;
  if (e.device_id != s.device_id) return false;
  if (e.key_version == 0) return false;
  if (e.saved_revision) {
    const std::uint64_t next = e.expected_revision == UINT64_MAX ? UINT64_MAX : e.expected_revision + 1;
    if (*e.saved_revision != next) return false;
  }
  if (e.nonce.size() != 32 || e.ciphertext.size() != 64 || e.recovery_public_key.size() != 43) return false;
  return SyncRecoveryKey::parse(e.recovery_key.view()).has_value();
}

bool recovery_install_is_valid(const SecureState& s, const RecoveryInstall& r) {
  if (!s.device_account_id || *s.device_account_id != r.account_id) return false;
  if (r.device_id != s.device_id) return false;
  if (r.key_version == 0 || r.revision == 0) return false;
  return length_within(r.challenge_id, 1, 128) && r.signature.size() <= 128;
}

constexpr std::string_view kPhotoPrefix = "data:image/png;base64,";
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t big_endian_32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

bool photo_key_is_valid(std::string_view key) {
  if (!length_within(key, 1, 128)) return false;
  for (char32_t c : decode_utf8_lossy(key)) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return false;
  }
  return true;
}

// A 256 × 256 PNG: signature, then an IHDR chunk of length 13 first. Nothing else is decoded.
bool photo_value_is_valid(std::string_view value) {
  if (!length_within(value, 22, 400'000) || !value.starts_with(kPhotoPrefix)) return false;
  const auto png = base64_decode(value.substr(kPhotoPrefix.size()));
  if (!png || png->size() < 33) return false;
  const std::uint8_t* p = png->data();
  if (!std::equal(kPngSignature.begin(), kPngSignature.end(), p)) return false;
  const bool ihdr = big_endian_32(p + 8) == 13 && std::string_view(reinterpret_cast<const char*>(p + 12), 4) == "IHDR";
  return ihdr && big_endian_32(p + 16) == 256 && big_endian_32(p + 20) == 256;
}

bool profile_photos_are_valid(const std::map<std::string, std::string>& photos) {
  if (photos.size() > 16) return false;
  return std::all_of(photos.begin(), photos.end(),
                     [](const auto& entry) { return photo_key_is_valid(entry.first) && photo_value_is_valid(entry.second); });
}

bool mfa_transition_is_valid(const SecureState& s) {
  const bool no_codes = s.mfa_recovery_codes.empty();
  if (!s.mfa_reenrollment_phase) return no_codes;
  switch (*s.mfa_reenrollment_phase) {
    case MfaReenrollmentPhase::RecoveryPending:
    case MfaReenrollmentPhase::RecoverySucceeded: return !s.session && no_codes && s.mfa_reenrollment_required;
    case MfaReenrollmentPhase::EnrollmentConfirmationPending:
    case MfaReenrollmentPhase::ConfirmationPending: return s.session && no_codes && s.mfa_reenrollment_required;
    case MfaReenrollmentPhase::RecoveryCodes: return !s.session && !no_codes && !s.mfa_reenrollment_required;
  }
  return false;
}

bool model_is_valid(const std::optional<StoredModel>& m) {
  if (!m) return true;
  return length_within(m->id, 1, 128) && length_within(m->version, 1, 128) && length_within(m->engine, 1, 128) &&
         length_within(m->language, 1, 128) && m->size_bytes != 0 && is_hex_sha256(m->sha256);
}

bool copy_has_shape(const std::optional<nlohmann::json>& copy, bool object) {
  return !copy || (object ? copy->is_object() : copy->is_array());
}

constexpr std::string_view kPhaseSpellings[] = {"recovery_pending", "recovery_succeeded",
                                                "enrollment_confirmation_pending", "confirmation_pending",
                                                "recovery_codes"};

}  // namespace

// ----- identifiers --------------------------------------------------------------------------------

std::string new_session_generation() { return new_uuid_v4(); }
std::string new_mfa_ceremony() { return new_session_generation(); }

// ----- sub-records ----------------------------------------------------------------------------------

constexpr std::array kStoredAccountFields = {
    field<&StoredAccount::id>("id"),
    field<&StoredAccount::email>("email"),
    field<&StoredAccount::display_name>("display_name", false),
    field<&StoredAccount::email_verified>("email_verified"),
    field<&StoredAccount::mfa_enabled>("mfa_enabled"),
};

Read<StoredAccount> StoredAccount::read(const Value& v) {
  return json::read_fields(v, "StoredAccount", kStoredAccountFields, /*deny_unknown=*/false,
                           StoredAccount{});
}

void StoredAccount::write(SecretJsonWriter& w) const {
  json::write_fields(w, kStoredAccountFields, *this);
}

bool operator==(const StoredAccount& a, const StoredAccount& b) {
  return json::fields_equal(kStoredAccountFields, a, b);
}

constexpr std::array kStoredSessionFields = {
    field<&StoredSession::token>("token"),
    field<&StoredSession::expires_at>("expires_at"),
    field<&StoredSession::account>("account"),
};

Read<StoredSession> StoredSession::read(const Value& v) {
  return json::read_fields(v, "StoredSession", kStoredSessionFields, /*deny_unknown=*/false,
                           StoredSession{});
}

void StoredSession::write(SecretJsonWriter& w) const {
  json::write_fields(w, kStoredSessionFields, *this);
}

bool operator==(const StoredSession& a, const StoredSession& b) {
  return json::fields_equal(kStoredSessionFields, a, b);
}

constexpr std::array kDeviceSecretsFields = {
    field<&DeviceSecrets::key_version>("key_version"),
    field<&DeviceSecrets::agreement_secret>("agreement_secret"),
    field<&DeviceSecrets::signing_secret>("signing_secret"),
};

Read<DeviceSecrets> DeviceSecrets::read(const Value& v) {
  return json::read_fields(v, "DeviceSecrets", kDeviceSecretsFields, /*deny_unknown=*/false,
                           DeviceSecrets{});
}

void DeviceSecrets::write(SecretJsonWriter& w) const {
  json::write_fields(w, kDeviceSecretsFields, *this);
}

bool operator==(const DeviceSecrets& a, const DeviceSecrets& b) {
  return json::fields_equal(kDeviceSecretsFields, a, b);
}

StoredModel StoredModel::from(const ModelManifest& manifest) {
  return StoredModel{
      .origin_profile = std::string(kStoredModelOriginProfile),
      .id = manifest.model_id,
      .version = manifest.version,
      .engine = manifest.engine,
      .language = manifest.language,
      .size_bytes = manifest.size_bytes,
      .sha256 = manifest.sha256,
  };
}

ModelManifest StoredModel::to_manifest() const {
  return ModelManifest{
      .model_id = id,
      .version = version,
      .engine = engine,
      .language = language,
      .size_bytes = size_bytes,
      .sha256 = sha256,
  };
}

constexpr std::array kStoredModelFields = {
    field<&StoredModel::origin_profile>("origin_profile", false),
    field<&StoredModel::id>("id"),
    field<&StoredModel::version>("version"),
    field<&StoredModel::engine>("engine"),
    field<&StoredModel::language>("language"),
    field<&StoredModel::size_bytes>("size_bytes"),
    field<&StoredModel::sha256>("sha256"),
};

Read<StoredModel> StoredModel::read(const Value& v) {
  return json::read_fields(v, "StoredModel", kStoredModelFields, /*deny_unknown=*/false,
                           StoredModel{});
}

void StoredModel::write(SecretJsonWriter& w) const {
  json::write_fields(w, kStoredModelFields, *this);
}

bool operator==(const StoredModel& a, const StoredModel& b) {
  return json::fields_equal(kStoredModelFields, a, b);
}

std::string_view spelling(MfaReenrollmentPhase phase) { return kPhaseSpellings[static_cast<std::size_t>(phase)]; }

Read<MfaReenrollmentPhase> read_mfa_reenrollment_phase(const Value& v) {
  auto index = json::read_variant(v, kPhaseSpellings);
  if (!index) return std::unexpected(std::move(index.error()));
  return static_cast<MfaReenrollmentPhase>(*index);
}

constexpr std::array kRecoveryExportFields = {
    field<&RecoveryExport::account_id>("account_id"),
    field<&RecoveryExport::device_id>("device_id"),
    field<&RecoveryExport::key_version>("key_version"),
    field<&RecoveryExport::agreement_public_key>("agreement_public_key"),
    field<&RecoveryExport::signing_public_key>("signing_public_key"),
    field<&RecoveryExport::expected_revision>("expected_revision"),
    field<&RecoveryExport::saved_revision>("saved_revision", false),
    field<&RecoveryExport::recovery_key>("recovery_key"),
    field<&RecoveryExport::nonce>("nonce"),
    field<&RecoveryExport::ciphertext>("ciphertext"),
    field<&RecoveryExport::recovery_public_key>("recovery_public_key"),
};

Read<RecoveryExport> RecoveryExport::read(const Value& v) {
  return json::read_fields(v, "RecoveryExport", kRecoveryExportFields, /*deny_unknown=*/false,
                           RecoveryExport{});
}

void RecoveryExport::write(SecretJsonWriter& w) const {
  json::write_fields(w, kRecoveryExportFields, *this);
}

bool operator==(const RecoveryExport& a, const RecoveryExport& b) {
  return json::fields_equal(kRecoveryExportFields, a, b);
}

constexpr std::array kRecoveryPrivacyBoundFields = {
    field<&RecoveryPrivacyBound::epoch>("epoch"),
    field<&RecoveryPrivacyBound::revision>("revision"),
    field<&RecoveryPrivacyBound::manifest_digest>("manifest_digest"),
};

Read<RecoveryPrivacyBound> RecoveryPrivacyBound::read(const Value& v) {
  return json::read_fields(v, "RecoveryPrivacyBound", kRecoveryPrivacyBoundFields, /*deny_unknown=*/true,
                           RecoveryPrivacyBound{});
}

void RecoveryPrivacyBound::write(SecretJsonWriter& w) const {
  json::write_fields(w, kRecoveryPrivacyBoundFields, *this);
}

bool operator==(const RecoveryPrivacyBound& a, const RecoveryPrivacyBound& b) {
  return json::fields_equal(kRecoveryPrivacyBoundFields, a, b);
}

constexpr std::array kRecoveryInstallFields = {
    field<&RecoveryInstall::account_id>("account_id"),
    field<&RecoveryInstall::device_id>("device_id"),
    field<&RecoveryInstall::key_version>("key_version"),
    field<&RecoveryInstall::agreement_public_key>("agreement_public_key"),
    field<&RecoveryInstall::signing_public_key>("signing_public_key"),
    field<&RecoveryInstall::revision>("revision"),
    field<&RecoveryInstall::envelope_digest>("envelope_digest"),
    field<&RecoveryInstall::challenge_id>("challenge_id"),
    field<&RecoveryInstall::signature>("signature"),
    field<&RecoveryInstall::sync_key>("sync_key"),
    field<&RecoveryInstall::installed>("installed"),
    field<&RecoveryInstall::expired_unconsumed>("expired_unconsumed", false),
    field<&RecoveryInstall::privacy_lower_bound>("privacy_lower_bound", false),
};

Read<RecoveryInstall> RecoveryInstall::read(const Value& v) {
  return json::read_fields(v, "RecoveryInstall", kRecoveryInstallFields, /*deny_unknown=*/false,
                           RecoveryInstall{});
}

void RecoveryInstall::write(SecretJsonWriter& w) const {
  json::write_fields(w, kRecoveryInstallFields, *this);
}

bool operator==(const RecoveryInstall& a, const RecoveryInstall& b) {
  return json::fields_equal(kRecoveryInstallFields, a, b);
}

// ----- the record -------------------------------------------------------------------------------------

namespace {

// The members of the file, in the order they are written. Only these five may not be missing.
constexpr std::array kSecureStateFields = {
    field<&SecureState::schema_version>("schema_version"),
    field<&SecureState::session>("session", false),
    field<&SecureState::session_generation>("session_generation", false),
    field<&SecureState::onboarding_complete>("onboarding_complete"),
    field<&SecureState::recovery_kit_deferred>("recovery_kit_deferred"),
    field<&SecureState::onboarding_email>("onboarding_email", false),
    field<&SecureState::onboarding_step>("onboarding_step", false),
    field<&SecureState::mfa_reenrollment_required>("mfa_reenrollment_required", false),
    field<&SecureState::mfa_reenrollment_email>("mfa_reenrollment_email", false),
    field<&SecureState::mfa_reenrollment_phase>("mfa_reenrollment_phase", false),
    field<&SecureState::mfa_recovery_codes>("mfa_recovery_codes", false),
    field<&SecureState::mfa_recovery_ceremony>("mfa_recovery_ceremony", false),
    field<&SecureState::analytics_revoked_locally>("analytics_revoked_locally", false),
    field<&SecureState::analytics_revocations_pending>("analytics_revocations_pending", false),
    field<&SecureState::telemetry_installation_id>("telemetry_installation_id", false),
    field<&SecureState::profile_photos>("profile_photos", false),
    field<&SecureState::cloud_cleanup_revoked_accounts>("cloud_cleanup_revoked_accounts", false),
    field<&SecureState::settings>("settings", false),
    field<&SecureState::transcripts>("transcripts", false),
    field<&SecureState::vocabulary>("vocabulary", false),
    field<&SecureState::corrections>("corrections", false),
    field<&SecureState::learned>("learned", false),
    field<&SecureState::applications>("applications", false),
    field<&SecureState::device_account_id>("device_account_id", false),
    field<&SecureState::device_id>("device_id"),
    field<&SecureState::device_credential>("device_credential", false),
    field<&SecureState::device_secrets>("device_secrets", false),
    field<&SecureState::sync_key>("sync_key", false),
    field<&SecureState::recovery_install>("recovery_install", false),
    field<&SecureState::recovery_export>("recovery_export", false),
    field<&SecureState::sync_version>("sync_version", false),
    field<&SecureState::sync_dirty>("sync_dirty", false),
    field<&SecureState::sync_generation>("sync_generation", false),
    field<&SecureState::context_graph_sync_version>("context_graph_sync_version", false),
    field<&SecureState::recovery_revision>("recovery_revision"),
    field<&SecureState::installed_model>("installed_model", false),
    field<&SecureState::beta_installed_model>("beta_installed_model", false),
};

constexpr std::size_t field_index(std::string_view name) {
  for (std::size_t i = 0; i < kSecureStateFields.size(); ++i) {
    if (kSecureStateFields[i].name == name) return i;
  }
  return kSecureStateFields.size();
}
constexpr std::size_t kSessionGenerationField = field_index("session_generation");
constexpr std::size_t kMfaRecoveryCeremonyField = field_index("mfa_recovery_ceremony");
static_assert(kMfaRecoveryCeremonyField < kSecureStateFields.size());

void wipe_recovery_codes(std::vector<SecretString>& codes) {
  for (SecretString& code : codes) code.clear();
  codes.clear();
}

}  // namespace

SecureState SecureState::create() {
  SecureState s;
  s.schema_version = kSecureStateSchemaVersion;
  s.session_generation = new_session_generation();
  s.telemetry_installation_id = new_session_generation();
  s.device_id = new_device_id();
  return s;
}

Read<SecureState> SecureState::decode(std::string_view text) {
  auto tree = json::parse(text);
  if (!tree) return std::unexpected(std::move(tree.error()));
  std::vector<bool> seen(kSecureStateFields.size(), false);
  auto state = json::read_fields(*tree, "SecureState", kSecureStateFields, /*deny_unknown=*/false,
                                 SecureState{}, &seen);
  // The tree held every secret of the file (byte arrays as plain numbers among them).
  tree->wipe();
  if (!state) return state;
  if (!seen[kSessionGenerationField]) state->session_generation = new_session_generation();
  if (!seen[kMfaRecoveryCeremonyField]) state->mfa_recovery_ceremony = new_mfa_ceremony();
  return state;
}

std::expected<SecretString, std::string> SecureState::encode() const {
  SecretString out;
  out.reserve(128);
  SecretJsonWriter w(out);
  json::write_fields(w, kSecureStateFields, *this);
  // The reader refuses ill-formed UTF-8, so such text would make the file unreadable.
  if (!is_valid_utf8(out.view())) return std::unexpected(std::string(kNotValidUtf8Message));
  return out;
}

std::expected<void, std::string> SecureState::validate() const {
  if (telemetry_installation_id && uuid_version(*telemetry_installation_id) != 4u) {
    return refuse(kInvalidAnalyticsIdentityMessage);
  }
  if (!uuid_version(session_generation)) return refuse(kInvalidOperationIdentityMessage);
  if (mfa_recovery_ceremony && !uuid_version(*mfa_recovery_ceremony)) return refuse(kInvalidOperationIdentityMessage);
  if (schema_version != kSecureStateSchemaVersion) {
    return std::unexpected(std::string(kUnsupportedSchemaMessage) + std::to_string(schema_version));
  }
  if (trim_white_space(device_id).empty() || device_id.size() > 128) return refuse(kInvalidDeviceIdentifierMessage);
  if (session && !session_is_valid(*session)) return refuse(kInvalidSessionMessage);
  if (!account_metadata_is_valid(*this)) return refuse(kInvalidAccountMetadataMessage);
  if (recovery_export && !recovery_export_is_valid(*this, *recovery_export)) return refuse(kInvalidRecoveryExportMessage);
  if (recovery_install && !recovery_install_is_valid(*this, *recovery_install)) {
    return refuse(kInvalidRecoveryCheckpointMessage);
  }
  if (!profile_photos_are_valid(profile_photos)) return refuse(kInvalidProfilePhotosMessage);
  if (!mfa_transition_is_valid(*this)) return refuse(kInvalidMfaTransitionMessage);
  if (device_credential && !length_within(device_credential->view(), 32, 256)) {
    return refuse(kInvalidDeviceCredentialMessage);
  }
  if (device_secrets && device_secrets->key_version == 0) return refuse(kInvalidDeviceKeyVersionMessage);
  if (!model_is_valid(installed_model) || !model_is_valid(beta_installed_model)) return refuse(kInvalidSpeechModelMessage);
  if (!copy_has_shape(settings, true) || !copy_has_shape(transcripts, false) || !copy_has_shape(vocabulary, false) ||
      !copy_has_shape(corrections, false) || !copy_has_shape(learned, false) || !copy_has_shape(applications, false)) {
    return refuse(kInvalidProductStateShapeMessage);
  }
  return {};
}

bool operator==(const SecureState& a, const SecureState& b) {
  return json::fields_equal(kSecureStateFields, a, b) &&
         a.account_analytics_state == b.account_analytics_state &&
         a.pending_verified_startup == b.pending_verified_startup;
}

// ----- transitions ------------------------------------------------------------------------------------

void SecureState::reset_device_identity() {
  device_id = new_device_id();
  device_credential.reset();  // the string's zeroing storage wipes the credential
  device_secrets.reset();     // both secrets wipe themselves
}

void SecureState::rotate_telemetry_identity() { telemetry_installation_id = new_session_generation(); }

bool SecureState::checkpoint_mfa_recovery(std::string_view email) {
  const bool had_phase = mfa_reenrollment_phase.has_value();
  session.reset();
  session_generation = new_session_generation();
  mfa_reenrollment_required = true;
  mfa_reenrollment_email = std::string(email);
  mfa_reenrollment_phase = MfaReenrollmentPhase::RecoveryPending;
  onboarding_email = std::string(email);
  onboarding_step = "mfa_recovery_pending";
  mfa_recovery_ceremony.reset();
  wipe_recovery_codes(mfa_recovery_codes);
  return had_phase;
}

void SecureState::mark_mfa_recovery_succeeded() {
  mfa_reenrollment_phase = MfaReenrollmentPhase::RecoverySucceeded;
  onboarding_step = "mfa_recovery_success";
}

void SecureState::resume_mfa_reenrollment() {
  mfa_reenrollment_phase.reset();
  onboarding_step = "mfa_reenroll";
  mfa_recovery_ceremony.reset();
  wipe_recovery_codes(mfa_recovery_codes);
}

bool SecureState::checkpoint_mfa_confirmation() {
  const bool required = mfa_reenrollment_required;
  const bool already_confirming = mfa_reenrollment_phase == MfaReenrollmentPhase::EnrollmentConfirmationPending ||
                                  mfa_reenrollment_phase == MfaReenrollmentPhase::ConfirmationPending;
  if (!already_confirming) {
    mfa_reenrollment_phase =
        required ? MfaReenrollmentPhase::ConfirmationPending : MfaReenrollmentPhase::EnrollmentConfirmationPending;
  }
  if (!required) {
    if (session) {
      const std::string email = to_lower_ascii(session->account.email);
      mfa_reenrollment_email = email;
      mfa_reenrollment_required = true;
      if (!onboarding_email) onboarding_email = email;
    } else {
      mfa_reenrollment_email.reset();
    }
  }
  mfa_recovery_ceremony.reset();
  wipe_recovery_codes(mfa_recovery_codes);
  return already_confirming;
}

void SecureState::cancel_mfa_recovery_checkpoint() {
  session.reset();
  session_generation = new_session_generation();
  mfa_reenrollment_required = false;
  mfa_reenrollment_email.reset();
  mfa_reenrollment_phase.reset();
  onboarding_step = "mfa";
  mfa_recovery_ceremony.reset();
  wipe_recovery_codes(mfa_recovery_codes);
}

void SecureState::cancel_mfa_confirmation_checkpoint() {
  if (mfa_reenrollment_phase != MfaReenrollmentPhase::EnrollmentConfirmationPending) {
    resume_mfa_reenrollment();
    return;
  }
  mfa_reenrollment_required = false;
  mfa_reenrollment_email.reset();
  mfa_reenrollment_phase.reset();
  mfa_recovery_ceremony.reset();
  wipe_recovery_codes(mfa_recovery_codes);
}

void SecureState::clear_account() { *this = create(); }

// ----- saving and the start-up reading ---------------------------------------------------------------

namespace detail {

std::expected<SecretString, std::string> text_to_save(const SecureState& state) {
  if (auto valid = state.validate(); !valid) return std::unexpected(std::move(valid.error()));
  auto text = state.encode();
  if (!text) return std::unexpected(std::string(kCouldNotEncodeMessage) + text.error());
  if (text->size() > kMaxSecureStateBytes) return std::unexpected(std::string(kExceedsSafetyLimitMessage));
  return text;
}

void bind_saved_analytics_identity(const SecureState& state, AnalyticsIdentity& analytics) {
  const account_analytics::State& account = state.account_analytics_state;
  if (state.session && account.account_id == state.session->account.id && account.consent &&
      account.consent->enabled && !state.analytics_revoked_locally &&
      !state.analytics_revocations_pending.contains(state.session->account.id)) {
    const auto& consent = *account.consent;
    const bool bound = analytics.ensure_account_analytics_identity(
        consent.analytics_subject_id ? std::optional<std::string_view>(*consent.analytics_subject_id) : std::nullopt,
        consent.consent_epoch ? std::optional<std::string_view>(*consent.consent_epoch) : std::nullopt);
    if (!bound) analytics.clear_identity();
  } else if (state.telemetry_installation_id) {
    analytics.ensure_analytics_identity(*state.telemetry_installation_id);
  } else {
    analytics.clear_identity();
  }
}

std::expected<SecureState, std::string> accept_startup_text(SecretBytes plaintext) {
  Read<SecureState> state = std::unexpected(json::ReadError{});
  {
    // Released, and so wiped over its whole capacity, as soon as it is decoded or refused.
    const SecretBytes text = std::move(plaintext);
    if (text.size() > kMaxSecureStateBytes) return std::unexpected(std::string(kExceedsSafetyLimitMessage));
    state = SecureState::decode(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  }
  if (!state) return std::unexpected(std::string(kCouldNotDecodeMessage) + state.error().text());
  if (auto valid = state->validate(); !valid) return std::unexpected(std::move(valid.error()));
  return std::move(*state);
}

}  // namespace detail

}  // namespace zuv::app
