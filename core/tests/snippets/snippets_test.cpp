#include "zuv/snippets/snippets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "zuv/base/random.hpp"
#include "zuv/snippets/snippet_store.hpp"

namespace zuv {
namespace {

SnippetRecord record(std::string id, std::string trigger, std::string expansion, std::uint64_t revision = 1,
                     std::uint64_t at = 100, std::string device = "dev-a", bool deleted = false) {
  return SnippetRecord{.id = std::move(id),
                       .trigger = std::move(trigger),
                       .expansion = std::move(expansion),
                       .revision = revision,
                       .updated_at_ms = at,
                       .device_id = std::move(device),
                       .deleted = deleted,
                       .privacy_context = {}};
}

SnippetState state_of(std::vector<SnippetRecord> records) {
  SnippetState state;
  for (SnippetRecord& r : records) {
    std::string key = r.id;
    state.records.insert_or_assign(std::move(key), std::move(r));
  }
  return state;
}

template <class T>
std::string error_text(const Result<T>& result) {
  return result ? std::string("<succeeded>") : result.error().message;
}

// A UUID key in the 32-digit form new snippets get.
std::string uuid_key() { return detail::new_snippet_id(); }

TEST(SnippetRules, TriggersAreCollapsedAndComparedWithOnlyAsciiLettersFolded) {
  EXPECT_EQ(normalize_trigger("  My   Sig\tNature "), "my sig nature");
  // Non-ASCII capitals keep their case; the ASCII capitals after them fold. U+3000 and U+0085
  // are white space too.
  EXPECT_EQ(normalize_trigger("\u00C9COLE\u3000Bleue\u0085X"), "\u00C9cole bleue x");
  EXPECT_EQ(normalize_trigger("   "), "");

  EXPECT_EQ(clean_trigger("My   Sig").value(), "My Sig");
  // Limits count bytes after collapsing: 80 two-byte letters are 160 bytes.
  std::string at_limit;
  for (int i = 0; i < 80; ++i) at_limit += "\u00E9";
  EXPECT_EQ(clean_trigger("  " + at_limit + "   ").value(), at_limit);
  const std::string message = "snippet trigger must be 1 to 160 bytes";
  EXPECT_EQ(error_text(clean_trigger(at_limit + "x")), message);
  EXPECT_EQ(error_text(clean_trigger("   ")), message);
  EXPECT_EQ(clean_trigger("").error().kind, ZuvError::Kind::InvalidInput);
}

TEST(SnippetRules, ExpansionsAreKeptAsEnteredWithinTheirByteLimit) {
  const std::string message = "snippet expansion must be 1 to 4096 bytes";
  const struct {
    std::string expansion;
    bool ok;
  } cases[] = {
      {std::string(4096, 'x'), true},
      {"   ", true},
      {" line one\n  line two ", true},
      {"", false},
      {std::string(4097, 'x'), false},
      {std::string(4094, 'x') + "\u00E9", true},   // 4096 bytes
      {std::string(4095, 'x') + "\u00E9", false},  // 4097 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expansion.size());
    auto cleaned = clean_expansion(c.expansion);
    if (c.ok) {
      EXPECT_EQ(cleaned.value(), c.expansion);
    } else {
      EXPECT_EQ(error_text(cleaned), message);
    }
  }
}

TEST(SnippetRules, IdentifiersAreMeasuredTrimmedAndKeptAsGiven) {
  EXPECT_EQ(error_text(validate_identifier(" ", "snippet id")), "snippet id is invalid");
  EXPECT_EQ(error_text(validate_identifier("", "snippet device id")), "snippet device id is invalid");
  EXPECT_TRUE(validate_identifier("  " + std::string(128, 'a') + "\t", "snippet id").has_value());
  EXPECT_EQ(error_text(validate_identifier(std::string(129, 'a'), "snippet id")), "snippet id is invalid");
}

TEST(SnippetRules, ValidateStateRefusesEachBrokenRule) {
  std::vector<SnippetRecord> two_hundred;
  for (int i = 0; i < 200; ++i) two_hundred.push_back(record("id" + std::to_string(1000 + i), "t", "e"));
  EXPECT_TRUE(validate_state(state_of(two_hundred)).has_value());
  two_hundred.push_back(record("id9999", "t", "e", 1, 1, "d", true));
  EXPECT_EQ(error_text(validate_state(state_of(two_hundred))), "snippet state schema or size is invalid");

  const auto broken = [](auto change) {
    SnippetState state = state_of({record("a", "sig", "Regards")});
    change(state);
    return error_text(validate_state(state));
  };
  EXPECT_EQ(broken([](SnippetState& s) { s.schema_version = 2; }), "snippet state schema or size is invalid");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").id = "b"; }), "snippet state contains mismatched identifiers");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").device_id = " "; }), "snippet device id is invalid");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").updated_at_ms = 0; }),
            "snippet state contains an invalid revision");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").revision = 0; }),
            "snippet state contains an invalid revision");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").trigger = " \t"; }), "snippet trigger must be 1 to 160 bytes");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").expansion.clear(); }),
            "snippet expansion must be 1 to 4096 bytes");
  // Tombstones are held to the same rules; a stored trigger need not be in cleaned form.
  EXPECT_EQ(broken([](SnippetState& s) {
              s.records.at("a").deleted = true;
              s.records.at("a").revision = 0;
            }),
            "snippet state contains an invalid revision");
  EXPECT_EQ(broken([](SnippetState& s) { s.records.at("a").trigger = "  sig  "; }), "<succeeded>");
}

TEST(SnippetRules, ResolveExpandsOnlyAWholeUtteranceDroppingFinalSentenceMarks) {
  const SnippetState state = state_of({
      record("k1", "sig", "SIG"),
      record("k2", "hello.", "HELLO"),
      record("k3", "\u00C9cole", "ECOLE"),
      record("k4", "gone", "GONE", 2, 100, "dev-a", /*deleted=*/true),
      record("k5", "my  Address", "ADDRESS"),
  });
  const struct {
    const char* utterance;
    const char* expansion;  // nullptr: nothing
  } cases[] = {
      {"Sig", "SIG"},
      {"  SIG \n", "SIG"},
      {"My address", "ADDRESS"},
      {"Sig.", "SIG"},
      {"sig!!", "SIG"},
      {"sig .", "SIG"},
      {"sig!?.", "SIG"},
      {"sig?", "SIG"},
      {"sig\u0964", "SIG"},
      {"sig\u0965", "SIG"},
      {"sig\u2026", "SIG"},
      {"sig\u3002", "SIG"},
      {"sig\uFF01", "SIG"},
      {"sig\uFF1F", "SIG"},
      {"sig \u0964 \u3002", "SIG"},
      {"sig,", nullptr},
      {"sig;", nullptr},
      {"\"sig\"", nullptr},
      {".sig", nullptr},
      {"my sig", nullptr},
      {"sig please", nullptr},
      {"Hello.", "HELLO"},  // the stored mark matches before any is dropped
      {"hello", nullptr},
      {"\u00C9COLE", "ECOLE"},
      {"\u00E9cole", nullptr},  // a non-ASCII capital does not fold
      {"gone", nullptr},        // tombstones never resolve
      {"", nullptr},
      {"   ", nullptr},
      {"?", nullptr},
      {"!.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utterance);
    const std::string* got = state.resolve(c.utterance);
    if (c.expansion == nullptr) {
      EXPECT_EQ(got, nullptr) << *got;
    } else {
      ASSERT_NE(got, nullptr);
      EXPECT_EQ(*got, c.expansion);
    }
  }
}

TEST(SnippetRules, ResolvePicksAmongEqualTriggersByRevisionTimeDeviceThenLaterKey) {
  const struct {
    const char* name;
    SnippetRecord a;  // key "a"
    SnippetRecord b;  // key "b"
    const char* winner;
  } cases[] = {
      {"revision beats time", record("a", "sig", "A", 3, 1), record("b", "Sig", "B", 2, 900), "A"},
      {"time breaks a revision tie", record("a", "sig", "A", 2, 901), record("b", "SIG", "B", 2, 900), "A"},
      {"device breaks a time tie", record("a", "sig", "A", 2, 900, "dev-z"), record("b", "sig", "B", 2, 900, "dev-a"),
       "A"},
      {"another trigger does not compete", record("a", "sig", "A", 1, 1), record("b", "s  I G", "B", 2, 900), "A"},
      {"full tie", record("a", "sig", "A", 2, 900), record("b", " Sig", "B", 2, 900), "B"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SnippetState state = state_of({c.a, c.b});
    const std::string* got = state.resolve("sig");
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, c.winner);
  }
}

TEST(SnippetRules, GetAndActiveSkipTombstonesAndListInDisplayOrder) {
  const SnippetState state = state_of({
      record("b", "beta", "1"),
      record("c", "Alpha", "2"),
      record("a", "alpha", "3"),
      record("d", "aardvark", "4", 2, 100, "dev-a", true),
  });
  std::vector<std::string> ids;
  for (const SnippetRecord* r : state.active()) ids.push_back(r->id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "b"}));
  ASSERT_NE(state.get("c"), nullptr);
  EXPECT_EQ(state.get("c")->expansion, "2");
  EXPECT_EQ(state.get("d"), nullptr);
  EXPECT_EQ(state.get("zz"), nullptr);
}

// ---- merge ----

TEST(SnippetMerge, PrecedenceDecidesBetweenCopiesOfOneSnippetAndTheLocalRecordKeepsATie) {
  const struct {
    const char* name;
    SnippetRecord local;
    SnippetRecord remote;
    bool remote_wins;
  } cases[] = {
      {"higher remote revision", record("s", "sig", "L", 4, 900), record("s", "sig", "R", 5, 100), true},
      {"lower remote revision", record("s", "sig", "L", 5, 100), record("s", "sig", "R", 4, 900), false},
      {"greater remote device", record("s", "sig", "L", 4, 9, "dev-b"), record("s", "sig", "R", 4, 9, "dev-c"), true},
      {"smaller remote device", record("s", "sig", "L", 4, 9, "dev-b"), record("s", "sig", "R", 4, 9, "dev-a"), false},
      {"complete tie", record("s", "sig", "L", 4, 9), record("s", "sig", "R", 4, 9), false},
      {"tombstone above a live tie", record("s", "sig", "L", 4, 9), record("s", "sig", "R", 4, 9, "dev-a", true), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnippetState local = state_of({c.local});
    const SnippetState remote = state_of({c.remote});
    auto changed = local.merge(remote);
    ASSERT_TRUE(changed.has_value()) << changed.error().message;
    EXPECT_EQ(*changed, c.remote_wins);
    EXPECT_EQ(local.records.at("s"), c.remote_wins ? c.remote : c.local);
  }
}

TEST(SnippetMerge, AddsUnknownRecordsKeepsTheLargerVersionAndIgnoresAnEqualCopy) {
  SnippetState local = state_of({record("a", "one", "1")});
  local.version = 9;
  SnippetState remote = state_of({record("b", "two", "2")});
  remote.version = 3;
  ASSERT_TRUE(local.merge(remote).value());
  EXPECT_EQ(local.records.size(), 2U);
  EXPECT_EQ(local.records.at("b"), remote.records.at("b"));
  EXPECT_EQ(local.version, 9U);

  remote.version = 12;
  ASSERT_TRUE(local.merge(remote).value());
  EXPECT_EQ(local.version, 12U);

  const SnippetState copy = local;
  EXPECT_FALSE(local.merge(copy).value());
  EXPECT_EQ(local, copy);
}

TEST(SnippetMerge, TriggerCollisionsTurnTheLoserIntoAnUnfencedTombstone) {
  const struct {
    const char* name;
    SnippetRecord local;   // key "a"
    SnippetRecord remote;  // key "b"
    const char* stays;
  } cases[] = {
      {"higher revision stays", record("a", "Sig", "A", 2, 500), record("b", "sig", "B", 3, 100), "b"},
      {"full tie keeps the earlier key", record("a", "sig", "A", 3, 100), record("b", " SIG ", "B", 3, 100), "a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SnippetState local = state_of({c.local});
    ASSERT_TRUE(local.merge(state_of({c.remote})).value());
    const std::string loser = std::string(c.stays) == "a" ? "b" : "a";
    const SnippetRecord& original = loser == "a" ? c.local : c.remote;
    EXPECT_FALSE(local.records.at(c.stays).deleted);
    SnippetRecord tombstone = original;
    tombstone.deleted = true;
    EXPECT_EQ(local.records.at(loser), tombstone) << "only the flag changes";
    EXPECT_TRUE(local.deletion_fences.events().empty()) << "no fence for a collision";
  }
}

std::array<std::uint8_t, kSyncKeySize> sync_key() { return random_array<kSyncKeySize>(); }

TEST(SnippetMerge, ADeletionOnOneDeviceRemovesTheSnippetOnTheOtherAndIsNotUndone) {
  // Each side receives the other's state through the sync object.
  const auto key = sync_key();
  const auto received = [&key](const SnippetState& sender, std::string_view device) {
    auto envelope = encrypt_snippets_for_sync(sender, device, key);
    EXPECT_TRUE(envelope.has_value());
    return decrypt_snippets_from_sync(envelope.value(), key).value();
  };
  const std::string id = uuid_key();
  SnippetState device_a = state_of({record(id, "sig", "Regards")});
  SnippetState device_b = device_a;

  // Deleted on A and reloaded there: the fence alone remains.
  ASSERT_TRUE(detail::delete_snippet(device_a, id, "dev-a", 200).value());
  device_a.enforce_privacy();
  ASSERT_TRUE(device_a.records.empty());
  ASSERT_EQ(device_a.deletion_fences.events().at(id).size(), 1U);

  // B's stale copy sent back to A stays out.
  EXPECT_FALSE(device_a.merge(received(device_b, "dev-b")).value());
  EXPECT_TRUE(device_a.records.empty());

  // A's state reaching B removes B's copy and brings the fence along.
  EXPECT_TRUE(device_b.merge(received(device_a, "dev-a")).value());
  EXPECT_TRUE(device_b.records.empty());
  EXPECT_EQ(device_b.deletion_fences, device_a.deletion_fences);

  // Created again after the fence, the snippet lives on both sides.
  ASSERT_TRUE(detail::upsert_snippet(device_b, id, "sig", "Again", "dev-b", 300).value());
  EXPECT_TRUE(device_a.merge(received(device_b, "dev-b")).value());
  ASSERT_NE(device_a.get(id), nullptr);
  EXPECT_EQ(device_a.get(id)->expansion, "Again");
}

TEST(SnippetMerge, ARemoteStateThatFailsValidationLeavesTheLocalStateUnchanged) {
  SnippetState local = state_of({record(uuid_key(), "sig", "L")});
  const SnippetState before = local;

  SnippetState wrong_schema = state_of({record("x", "other", "R")});
  wrong_schema.schema_version = 2;
  EXPECT_EQ(error_text(local.merge(wrong_schema)), "snippet state schema or size is invalid");
  EXPECT_EQ(local, before);

  // With a privacy projection installed the remote keys must be UUIDs.
  local.deletion_fences.restore_privacy(LocalFenceProjection(PrivacyDomain::Snippets, PrivacyIndexKey{}));
  const SnippetState with_projection = local;
  const SnippetState legacy = state_of({record("legacy-key", "other", "R")});
  EXPECT_EQ(error_text(local.merge(legacy)), "legacy snippet identity cannot migrate");
  EXPECT_EQ(local, with_projection);
  // Without one the same state merges.
  SnippetState plain = before;
  EXPECT_TRUE(plain.merge(legacy).value());
}

// ---- the sync object ----

TEST(SnippetSync, TheObjectCarriesTheStateInDeclarationOrderWithoutTheProjection) {
  const auto key = sync_key();
  SnippetState state = state_of({record("k", "My \"sig\"", "Line\nTwo", 2, 7, "dev-a")});
  state.records.at("k").privacy_context = {"f2", "f1"};
  state.deletion_fences = DeletionFences(DeletionFences::Events{{"all", {"f1"}}, {"k", {"f2"}}});
  state.deletion_fences.restore_privacy(LocalFenceProjection(PrivacyDomain::Snippets, PrivacyIndexKey{}));

  auto envelope = encrypt_snippets_for_sync(state, "device-1", key);
  ASSERT_TRUE(envelope.has_value()) << envelope.error().message;
  EXPECT_EQ(envelope->object_id, "snippets-v1");
  EXPECT_EQ(envelope->object_type, "snippets");
  EXPECT_EQ(envelope->version, 1U) << "version 0 publishes as 1";
  EXPECT_EQ(envelope->device_id, "device-1");

  auto plaintext = decrypt_sync_object(*envelope, key);
  ASSERT_TRUE(plaintext.has_value());
  EXPECT_EQ(std::string(plaintext->begin(), plaintext->end()),
            R"({"schema_version":1,"version":0,"records":{"k":{"id":"k","trigger":"My \"sig\"",)"
            R"("expansion":"Line\nTwo","revision":2,"updated_at_ms":7,"device_id":"dev-a","deleted":false,)"
            R"("privacy_context":["f1","f2"]}},"deletion_fences":{"events":{"all":["f1"],"k":["f2"]}}})");

  auto back = decrypt_snippets_from_sync(*envelope, key);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  SnippetState expected = state;
  expected.deletion_fences.restore_privacy(std::nullopt);
  EXPECT_EQ(*back, expected);

  state.version = 7;
  EXPECT_EQ(encrypt_snippets_for_sync(state, "device-1", key).value().version, 7U);
}

TEST(SnippetSync, RefusesOtherObjectsUnreadablePayloadsAndInvalidStates) {
  const auto key = sync_key();
  const auto seal = [&](std::string_view type, std::string_view payload) {
    return encrypt_sync_object("snippets-v1", type, 1, "device-1",
                               std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()), key)
        .value();
  };
  const auto open = [&](const SyncEnvelope& envelope) { return error_text(decrypt_snippets_from_sync(envelope, key)); };

  const std::string good = R"({"schema_version":1,"version":0,"records":{}})";
  EXPECT_EQ(open(seal("learning", good)), "sync object is not a snippet snapshot");
  EXPECT_EQ(decrypt_snippets_from_sync(seal("learning", good), key).error().kind, ZuvError::Kind::InvalidInput);
  EXPECT_EQ(open(seal("snippets", R"({"schema_version":1,"version":0,"records":{"a":{"id":"a","trigger":"t",)"
                                  R"("expansion":"e","revision":1,"updated_at_ms":1}}})")),
            "snippet sync decode failed: missing field `device_id` at line 1 column 118");
  EXPECT_EQ(open(seal("snippets", R"({"schema_version":2,"version":0,"records":{}})")),
            "snippet state schema or size is invalid");
  // A "_local_privacy" member in a payload is skipped.
  auto with_privacy = decrypt_snippets_from_sync(
      seal("snippets", R"({"schema_version":1,"version":4,"records":{},"_local_privacy":"anything"})"), key);
  ASSERT_TRUE(with_privacy.has_value()) << with_privacy.error().message;
  EXPECT_EQ(with_privacy->version, 4U);
  EXPECT_FALSE(with_privacy->deletion_fences.privacy().has_value());

  SnippetState invalid = state_of({record("a", "t", "e")});
  invalid.records.at("a").revision = 0;
  EXPECT_EQ(error_text(encrypt_snippets_for_sync(invalid, "device-1", key)), "snippet state contains an invalid revision");
}

}  // namespace
}  // namespace zuv
