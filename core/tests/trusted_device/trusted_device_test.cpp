// Device keys and the sealed key transfer, against vectors written by an independent
// implementation (fixtures/transfer_vectors.py on PyNaCl, HKDF from the standard library).
#include "zuv/trusted_device/trusted_device.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "zuv/base/encoding.hpp"

namespace zuv::trusted_device {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes hex(const nlohmann::json& value) {
  auto decoded = hex_decode(value.get<std::string>());
  if (!decoded) throw std::runtime_error("bad hex in the fixture");
  return *decoded;
}

template <std::size_t N>
std::array<std::uint8_t, N> fixed(const Bytes& bytes) {
  if (bytes.size() != N) throw std::runtime_error("wrong length in the fixture");
  std::array<std::uint8_t, N> out{};
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

template <std::size_t N>
std::array<std::uint8_t, N> filled(std::uint8_t byte) {
  std::array<std::uint8_t, N> out{};
  out.fill(byte);
  return out;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

std::vector<nlohmann::json> vectors() {
  std::ifstream in(std::string(ZUV_TRUSTED_DEVICE_FIXTURES_DIR) + "/transfer_vectors.json");
  if (!in) throw std::runtime_error("transfer_vectors.json is missing");
  return nlohmann::json::parse(in).get<std::vector<nlohmann::json>>();
}

DeviceKeyMaterial material(const nlohmann::json& v, const std::string& side) {
  auto made = DeviceKeyMaterial::from_secrets(text(hex(v[side + "_device_id"])), v[side + "_key_version"].get<std::uint64_t>(),
                                              fixed<32>(hex(v[side + "_agreement_secret"])),
                                              fixed<32>(hex(v[side + "_signing_seed"])));
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(*made);
}

// Hands out the given bytes in order, as the one-time key and nonce of a sealing.
struct ScriptedRandom {
  std::vector<Bytes> draws;
  std::size_t calls = 0;
  Result<void> operator()(std::span<std::uint8_t> out) {
    if (calls >= draws.size() || draws[calls].size() != out.size()) throw std::runtime_error("unexpected draw");
    std::copy(draws[calls].begin(), draws[calls].end(), out.begin());
    ++calls;
    return {};
  }
};

TrustedDeviceEnvelope envelope_of(const nlohmann::json& v) {
  return TrustedDeviceEnvelope{
      .source_device_id = text(hex(v["source_device_id"])),
      .source_key_version = v["source_key_version"].get<std::uint64_t>(),
      .target_device_id = text(hex(v["target_device_id"])),
      .target_key_version = v["target_key_version"].get<std::uint64_t>(),
      .ephemeral_public_key = fixed<32>(hex(v["ephemeral_public"])),
      .nonce = fixed<24>(hex(v["nonce"])),
      .ciphertext = hex(v["ciphertext"]),
      .signature = fixed<64>(hex(v["signature"])),
  };
}

DeviceKeyMaterial make(std::string id, std::uint64_t version, std::uint8_t agreement, std::uint8_t seed) {
  auto made = DeviceKeyMaterial::from_secrets(std::move(id), version, filled<32>(agreement), filled<32>(seed));
  if (!made) throw std::runtime_error(made.error().message);
  return std::move(*made);
}

TEST(TrustedDeviceAad, ShortIdentifiersGiveTheDocumentedLayout) {
  const auto ephemeral = filled<32>(0xE1);
  const auto nonce = filled<24>(0x4E);
  const Bytes aad = detail::transfer_aad("src", 1, "tgt42", 0x0102030405060708, ephemeral, nonce);
  ASSERT_EQ(aad.size(), 113u);
  EXPECT_EQ(text(Bytes(aad.begin(), aad.begin() + 30)), "zuv-trusted-device-transfer-v1");
  EXPECT_EQ(aad[30], 0x00);
  EXPECT_EQ(text(Bytes(aad.begin() + 31, aad.begin() + 34)), "src");
  EXPECT_EQ(aad[34], 0x00);
  EXPECT_EQ(Bytes(aad.begin() + 35, aad.begin() + 43), (Bytes{0, 0, 0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(text(Bytes(aad.begin() + 43, aad.begin() + 48)), "tgt42");
  EXPECT_EQ(aad[48], 0x00);
  EXPECT_EQ(Bytes(aad.begin() + 49, aad.begin() + 57), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(Bytes(aad.begin() + 57, aad.begin() + 89), Bytes(ephemeral.begin(), ephemeral.end()));
  EXPECT_EQ(Bytes(aad.begin() + 89, aad.end()), Bytes(nonce.begin(), nonce.end()));
}

TEST(TrustedDeviceVectors, SealingReproducesTheIndependentEnvelopeAndOpeningRecoversTheKey) {
  for (const auto& v : vectors()) {
    if (hex(v["plaintext"]).size() != 32) continue;
    SCOPED_TRACE(v["name"].get<std::string>());
    const DeviceKeyMaterial source = material(v, "source");
    const DeviceKeyMaterial target = material(v, "target");
    const DevicePublicKeys source_keys = source.public_keys();
    const DevicePublicKeys target_keys = target.public_keys();
    EXPECT_EQ(Bytes(source_keys.agreement_public_key.begin(), source_keys.agreement_public_key.end()),
              hex(v["source_agreement_public"]));
    EXPECT_EQ(Bytes(source_keys.signing_public_key.begin(), source_keys.signing_public_key.end()),
              hex(v["source_signing_public"]));
    EXPECT_EQ(Bytes(target_keys.agreement_public_key.begin(), target_keys.agreement_public_key.end()),
              hex(v["target_agreement_public"]));

    const auto expected = envelope_of(v);
    EXPECT_EQ(detail::transfer_aad(expected.source_device_id, expected.source_key_version, expected.target_device_id,
                                   expected.target_key_version, expected.ephemeral_public_key, expected.nonce),
              hex(v["aad"]));
    ScriptedRandom random{{hex(v["ephemeral_secret"]), hex(v["nonce"])}};
    const auto sealed = detail::seal_with_random(source, target_keys, fixed<32>(hex(v["plaintext"])), std::ref(random));
    ASSERT_TRUE(sealed) << sealed.error().message;
    EXPECT_EQ(*sealed, expected);

    const auto opened = open_personalization_key(target, source_keys, expected);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), hex(v["plaintext"]));
  }
}

TEST(TrustedDeviceVectors, AnAuthenticatedPlaintextOfAnotherLengthIsRefused) {
  int checked = 0;
  for (const auto& v : vectors()) {
    if (hex(v["plaintext"]).size() == 32) continue;
    SCOPED_TRACE(v["name"].get<std::string>());
    const auto opened = open_personalization_key(material(v, "target"), material(v, "source").public_keys(), envelope_of(v));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), ZuvError::state(std::string(kInvalidKeyLengthMessage)));
    ++checked;
  }
  EXPECT_EQ(checked, 2);  // the 16- and 33-byte plaintexts of the fixture
}

TEST(TrustedDeviceSeal, FreshSealingsDifferAndBothOpen) {
  const auto source = make("laptop", 4, 0x11, 0x22);
  const auto target = make("desktop", 2, 0x33, 0x44);
  const auto key = filled<32>(0x99);
  const auto first = seal_personalization_key(source, target.public_keys(), key);
  const auto second = seal_personalization_key(source, target.public_keys(), key);
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->ephemeral_public_key, second->ephemeral_public_key);
  EXPECT_NE(first->nonce, second->nonce);
  EXPECT_EQ(first->ciphertext.size(), kSealedKeyBytes);
  for (const auto* envelope : {&*first, &*second}) {
    const auto opened = open_personalization_key(target, source.public_keys(), *envelope);
    ASSERT_TRUE(opened) << opened.error().message;
    EXPECT_EQ(Bytes(opened->begin(), opened->end()), Bytes(key.begin(), key.end()));
  }
}

TEST(TrustedDeviceKeys, IdentifierAndVersionRules) {
  const auto fine = make("a", 1, 1, 2).public_keys();
  struct Case {
    std::string name;
    std::string id;
    std::uint64_t version;
    std::optional<std::string_view> error;
  };
  const std::vector<Case> cases = {
      {"128 bytes", std::string(128, 'd'), 1, std::nullopt},
      {"129 bytes", std::string(129, 'd'), 1, kInvalidDeviceIdMessage},
      {"empty", "", 1, kInvalidDeviceIdMessage},
      {"0x00 inside", std::string("ab\0cd", 5), 1, kInvalidDeviceIdMessage},
      {"0x00 at the end", std::string("abcd\0", 5), 1, kInvalidDeviceIdMessage},
      {"version 0", "device", 0, kInvalidKeyVersionMessage},
      {"both wrong: the id first", "", 0, kInvalidDeviceIdMessage},
  };
  const auto key = filled<32>(7);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto made = DeviceKeyMaterial::from_secrets(c.id, c.version, filled<32>(1), filled<32>(2));
    // The same rules guard the published keys of a target.
    DevicePublicKeys target = fine;
    target.device_id = c.id;
    target.key_version = c.version;
    const auto sealed = seal_personalization_key(make("sealer", 1, 3, 4), target, key);
    if (c.error) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(), ZuvError::invalid_input(std::string(*c.error)));
      ASSERT_FALSE(sealed);
      EXPECT_EQ(sealed.error(), ZuvError::invalid_input(std::string(*c.error)));
    } else {
      EXPECT_TRUE(made);
      EXPECT_TRUE(sealed) << sealed.error().message;
    }
  }
}

TEST(TrustedDeviceKeys, PublicKeyEqualityTakesEveryField) {
  const auto base = make("device", 3, 5, 6).public_keys();
  EXPECT_EQ(base, make("device", 3, 5, 6).public_keys());
  const std::vector<std::pair<std::string, std::function<void(DevicePublicKeys&)>>> changes = {
      {"id", [](DevicePublicKeys& k) { k.device_id = "Device"; }},
      {"version", [](DevicePublicKeys& k) { k.key_version = 4; }},
      {"agreement key", [](DevicePublicKeys& k) { k.agreement_public_key[31] ^= 1; }},
      {"signing key", [](DevicePublicKeys& k) { k.signing_public_key[0] ^= 1; }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    DevicePublicKeys other = base;
    change(other);
    EXPECT_NE(base, other);
  }
}

TEST(TrustedDeviceSeal, RefusesItsOwnIdentifierWhateverTheVersion) {
  const auto sealer = make("same-id", 1, 1, 2);
  auto target = make("same-id", 9, 3, 4).public_keys();
  const auto sealed = seal_personalization_key(sealer, target, filled<32>(1));
  ASSERT_FALSE(sealed);
  EXPECT_EQ(sealed.error(), ZuvError::invalid_input(std::string(kSameDeviceMessage)));
}

TEST(TrustedDeviceSeal, ABadSigningKeyFailsBeforeAnyRandomDrawAndAnyAgreementKeyPasses) {
  const auto sealer = make("sealer", 1, 1, 2);
  auto target = make("target", 1, 3, 4).public_keys();
  // A y coordinate past the field prime (no canonical encoding), and the identity point (of
  // small order, which the stricter point check refuses too).
  PublicKey identity{};
  identity[0] = 1;
  for (const PublicKey& bad : {filled<32>(0xFF), identity}) {
    ScriptedRandom random{};
    target.signing_public_key = bad;
    auto sealed = detail::seal_with_random(sealer, target, filled<32>(1), std::ref(random));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), ZuvError::invalid_input(std::string(kInvalidSigningKeyMessage)));
    EXPECT_EQ(random.calls, 0u);
  }

  // The agreement key is not checked: arbitrary bytes seal (the target just cannot open).
  target = make("target", 1, 3, 4).public_keys();
  for (std::size_t i = 0; i < 32; ++i) target.agreement_public_key[i] = static_cast<std::uint8_t>(0x80 + i * 3);
  EXPECT_TRUE(seal_personalization_key(sealer, target, filled<32>(1)));
}

TEST(TrustedDeviceSeal, ARandomSourceFailureIsReported) {
  const auto sealer = make("sealer", 1, 1, 2);
  const auto target = make("target", 1, 3, 4).public_keys();
  int draws = 0;
  // The first draw (the one-time key) fails, then the second (the nonce).
  for (int failing : {0, 1}) {
    draws = 0;
    const detail::RandomSource random = [&](std::span<std::uint8_t> out) -> Result<void> {
      if (draws++ == failing) return fail(ZuvError::io("entropy pool closed"));
      std::fill(out.begin(), out.end(), static_cast<std::uint8_t>(0x42));
      return {};
    };
    const auto sealed = detail::seal_with_random(sealer, target, filled<32>(1), random);
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), ZuvError::state("secure random generation failed: entropy pool closed"));
  }
}

// Low-order agreement keys make the X25519 result all zeros: the transfer key would follow from
// public data. Sealing for such a key and opening an envelope that names one both fail.
TEST(TrustedDeviceSeal, AnAllZeroSharedSecretIsRefusedOnBothSides) {
  const auto source = make("sealer", 1, 1, 2);
  const auto target = make("target", 1, 3, 4);
  PublicKey one{};
  one[0] = 1;
  for (const PublicKey& low_order : {PublicKey{}, one}) {
    auto keys = target.public_keys();
    keys.agreement_public_key = low_order;
    const auto sealed = seal_personalization_key(source, keys, filled<32>(1));
    ASSERT_FALSE(sealed);
    EXPECT_EQ(sealed.error(), ZuvError::state(std::string(kKeyDerivationFailedMessage)));

    // A validly signed envelope whose one-time key is of low order.
    auto envelope = *seal_personalization_key(source, target.public_keys(), filled<32>(1));
    envelope.ephemeral_public_key = low_order;
    auto message = detail::transfer_aad(envelope.source_device_id, envelope.source_key_version,
                                        envelope.target_device_id, envelope.target_key_version,
                                        envelope.ephemeral_public_key, envelope.nonce);
    message.insert(message.end(), envelope.ciphertext.begin(), envelope.ciphertext.end());
    envelope.signature = source.sign_protocol_bytes(message);
    const auto opened = open_personalization_key(target, source.public_keys(), envelope);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), ZuvError::state(std::string(kKeyDerivationFailedMessage)));
  }
}

TEST(TrustedDeviceOpen, TamperingTable) {
  const auto v = vectors().front();
  const DeviceKeyMaterial source = material(v, "source");
  const DeviceKeyMaterial target = material(v, "target");
  const TrustedDeviceEnvelope valid = envelope_of(v);
  ASSERT_TRUE(open_personalization_key(target, source.public_keys(), valid));

  const auto signature_failed = ZuvError::state(std::string(kSignatureFailedMessage));
  const auto target_mismatch = ZuvError::invalid_input(std::string(kTargetMismatchMessage));
  const auto source_mismatch = ZuvError::invalid_input(std::string(kSourceMismatchMessage));
  struct Case {
    std::string name;
    std::function<void(TrustedDeviceEnvelope&)> change;
    ZuvError error;
  };
  const std::vector<Case> cases = {
      {"ephemeral key, first byte", [](auto& e) { e.ephemeral_public_key[0] ^= 0x01; }, signature_failed},
      {"ephemeral key, last byte", [](auto& e) { e.ephemeral_public_key[31] ^= 0x80; }, signature_failed},
      {"nonce", [](auto& e) { e.nonce[11] ^= 0x01; }, signature_failed},
      {"ciphertext, key part", [](auto& e) { e.ciphertext[0] ^= 0x01; }, signature_failed},
      {"ciphertext, tag", [](auto& e) { e.ciphertext[47] ^= 0x01; }, signature_failed},
      {"ciphertext, one byte more", [](auto& e) { e.ciphertext.push_back(0); }, signature_failed},
      {"signature, R", [](auto& e) { e.signature[0] ^= 0x01; }, signature_failed},
      {"signature, S", [](auto& e) { e.signature[40] ^= 0x01; }, signature_failed},
      {"target id", [](auto& e) { e.target_device_id = "newpC"; }, target_mismatch},
      {"target version", [](auto& e) { e.target_key_version = 3; }, target_mismatch},
      {"source id", [](auto& e) { e.source_device_id = "deV"; }, source_mismatch},
      {"source version", [](auto& e) { e.source_key_version = 2; }, source_mismatch},
      // The target is checked before the source, and both before the signature.
      {"target and source", [](auto& e) { e.source_key_version = 2; e.target_key_version = 9; e.signature[0] ^= 1; },
       target_mismatch},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TrustedDeviceEnvelope tampered = valid;
    c.change(tampered);
    const auto opened = open_personalization_key(target, source.public_keys(), tampered);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.error);
  }
}

TEST(TrustedDeviceOpen, WrongReceiverOrSourceKeys) {
  const auto v = vectors().front();
  const DeviceKeyMaterial source = material(v, "source");
  const DeviceKeyMaterial target = material(v, "target");
  const TrustedDeviceEnvelope valid = envelope_of(v);

  // Right identity, wrong agreement secret: the signature holds, decryption does not.
  auto wrong_secret = DeviceKeyMaterial::from_secrets(target.device_id(), target.key_version(), filled<32>(0x77),
                                                      fixed<32>(hex(v["target_signing_seed"])));
  ASSERT_TRUE(wrong_secret);
  auto opened = open_personalization_key(*wrong_secret, source.public_keys(), valid);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ZuvError::state(std::string(kAuthenticationFailedMessage)));

  // A source claiming the identity with another signing key.
  auto impostor = make(source.device_id(), source.key_version(), 0x01, 0x02).public_keys();
  opened = open_personalization_key(target, impostor, valid);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ZuvError::state(std::string(kSignatureFailedMessage)));

  // Sealed for version 2, opened by the target now at version 3.
  auto upgraded = DeviceKeyMaterial::from_secrets(target.device_id(), 3, fixed<32>(hex(v["target_agreement_secret"])),
                                                  fixed<32>(hex(v["target_signing_seed"])));
  ASSERT_TRUE(upgraded);
  opened = open_personalization_key(*upgraded, source.public_keys(), valid);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ZuvError::invalid_input(std::string(kTargetMismatchMessage)));

  // The source's published keys are checked before anything else.
  auto bad_source = source.public_keys();
  bad_source.key_version = 0;
  opened = open_personalization_key(target, bad_source, valid);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), ZuvError::invalid_input(std::string(kInvalidKeyVersionMessage)));
}

TEST(TrustedDeviceKeys, ProtocolSignaturesAreDeterministicAndVerifyUnderThePublicKey) {
  const auto v = vectors().front();
  const DeviceKeyMaterial source = material(v, "source");
  Bytes message = hex(v["aad"]);
  const Bytes ciphertext = hex(v["ciphertext"]);
  message.insert(message.end(), ciphertext.begin(), ciphertext.end());
  const Signature signature = source.sign_protocol_bytes(message);
  EXPECT_EQ(Bytes(signature.begin(), signature.end()), hex(v["signature"]));
  EXPECT_EQ(source.sign_protocol_bytes(message), signature);
}

}  // namespace
}  // namespace zuv::trusted_device
