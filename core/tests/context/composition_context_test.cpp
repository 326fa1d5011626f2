#include "zuv/context/composition_context.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zuv/platform/fake_script_runner.hpp"

namespace zuv {
namespace {

namespace cg = context_graph;

constexpr std::uint64_t kNow = 1'700'000'000'000;
constexpr std::uint64_t kHour = 3'600'000;

cg::Evidence evidence(std::uint16_t confidence, std::optional<std::uint64_t> expires = {}) {
  cg::Evidence e;
  e.confidence = confidence;
  e.first_seen_ms = kNow - kHour;
  e.last_seen_ms = kNow - kHour;
  e.expires_at_ms = expires;
  return e;
}

ObservedRecipient seen(std::string name, std::optional<std::string> email, std::uint16_t confidence) {
  return ObservedRecipient{std::move(name), std::move(email), confidence};
}

// A small graph: people with e-mail facts and aliases, in the shapes binding must tell apart.
class Graph {
 public:
  cg::Entity& person(const std::string& id, const std::string& name, std::uint16_t confidence = 990,
                     cg::EntityType type = cg::EntityType::Person) {
    cg::Entity& e = graph.entities[id];
    e.id = id;
    e.entity_type = type;
    e.canonical_name = name;
    e.evidence = evidence(confidence);
    return e;
  }
  static void email(cg::Entity& e, const std::string& key, nlohmann::json value, std::uint16_t confidence = 990,
                    cg::FactStatus status = cg::FactStatus::Active, std::optional<std::uint64_t> expires = {}) {
    const std::string id = "fact-" + std::to_string(e.facts.size());
    e.facts[id] = cg::Fact{id, key, std::move(value), evidence(confidence, expires), status};
  }
  static void alias(cg::Entity& e, const std::string& value, std::optional<std::string> app = {},
                    std::uint16_t confidence = 990, std::optional<std::uint64_t> expires = {}) {
    e.aliases[(app ? *app : "*") + "|" + value] = cg::Alias{value, std::move(app), evidence(confidence, expires)};
  }

  cg::ContextGraph graph;
};

// --- recipient texts ------------------------------------------------------------------------

TEST(RecipientParsing, CutsListsOutsideQuotesAndBrackets) {
  struct Case {
    const char* text;
    std::vector<ObservedRecipient> expected;
  };
  const Case cases[] = {
      {"Maria Lopez <Maria@Example.COM>, bob@example.org",
       {seen("Maria Lopez", "maria@example.com", 970), seen("bob", "bob@example.org", 970)}},
      {"\"Lopez, Maria\" <maria@example.com>", {seen("Lopez, Maria", "maria@example.com", 970)}},
      {"<odd,one@example.com>", {seen("odd,one@example.com", "odd,one@example.com", 970)}},
      {"to:Maria; To: Ann\nCarl\r\n, ,", {seen("Maria", std::nullopt, 970), seen("Ann", std::nullopt, 970),
                                          seen("Carl", std::nullopt, 970)}},
      {"  Ann   Lee  ", {seen("Ann Lee", std::nullopt, 970)}},
      {"'Ann' <ANN@EXAMPLE.COM>", {seen("Ann", "ann@example.com", 970)}},
      {"<ann@example.com>", {seen("ann@example.com", "ann@example.com", 970)}},
      {"Ann <not an address>", {seen("Ann <not an address>", std::nullopt, 970)}},
      {"a@b@example.com", {seen("a@b@example.com", std::nullopt, 970)}},
      {"", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_recipient_list(c.text, 970), c.expected) << c.text;
  }
}

TEST(RecipientParsing, NamesAreCutTo256Characters) {
  const std::string long_name(300, 'e');
  const auto parsed = parse_recipient_list(long_name, 900);
  ASSERT_EQ(parsed.size(), 1u);
  EXPECT_EQ(parsed[0].display_name, std::string(256, 'e'));
  std::string wide;
  for (int i = 0; i < 300; ++i) wide += "\xC3\xA9";  // é
  EXPECT_EQ(parse_recipient_list(wide, 900).at(0).display_name.size(), 512u);  // 256 two-byte characters
}

TEST(RecipientParsing, NormalisesAddresses) {
  struct Case {
    std::string text;
    std::optional<std::string> expected;
  };
  const std::string local(310, 'a');
  const Case cases[] = {
      {"ANN@Example.COM", "ann@example.com"},
      {"mailto:mailto:ann@example.com", "ann@example.com"},
      {" <ann@example.com> ", "ann@example.com"},
      {"ann@example.com, ", "ann@example.com"},
      {"(ann@example.com)", "ann@example.com"},
      {"[\"ann@example.com\"]", "ann@example.com"},
      {"ann@example.com;:.,", "ann@example.com"},
      {"a@b@example.com", std::nullopt},
      {"ann@example", std::nullopt},
      {"ann@.example.com", std::nullopt},
      {"ann@example.com.", "ann@example.com"},  // a trailing full stop is punctuation
      {"ann@example.", std::nullopt},
      {"@example.com", std::nullopt},
      {"ann @example.com", std::nullopt},
      {local + "@example.com", std::nullopt},                          // 322 bytes
      {std::string(308, 'a') + "@example.com", std::string(308, 'a') + "@example.com"},  // 320 bytes
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_email(c.text), c.expected) << c.text;
}

TEST(RecipientParsing, NormalisesNamesAndDropsDuplicates) {
  EXPECT_EQ(normalize_name("  @@#Maria   LOPEZ\" "), "maria lopez");
  EXPECT_EQ(normalize_name("<'Ann'>"), "ann");
  EXPECT_EQ(normalize_name("@"), "");

  std::vector<ObservedRecipient> list = {
      seen("Maria", "maria@example.com", 970), seen("Ann", std::nullopt, 970),
      seen("M. Lopez", "maria@example.com", 940),  // same address as the first: dropped
      seen("@ann", std::nullopt, 970),              // same name as Ann: dropped
      seen("ANN", std::nullopt, 970),               // same again
      seen("@", std::nullopt, 970),                 // empty key: dropped
      seen("Bob", std::nullopt, 970),
  };
  deduplicate_recipients(list);
  EXPECT_EQ(list, (std::vector<ObservedRecipient>{seen("Maria", "maria@example.com", 970),
                                                  seen("Ann", std::nullopt, 970), seen("Bob", std::nullopt, 970)}));
}

// --- binding --------------------------------------------------------------------------------

TEST(PersonBindingTest, BindsOnlyOneLivePersonAboveTheThreshold) {
  Graph g;
  cg::Entity& maria = g.person("ent-maria", "Maria Lopez", 990);
  Graph::email(maria, "Work Email", "Maria.Lopez@Example.com", 960);
  Graph::alias(maria, "Mari", std::nullopt, 900);
  Graph::alias(maria, "ml", "com.chat", 990);
  cg::Entity& ann1 = g.person("ent-ann1", "Ann Lee");
  cg::Entity& ann2 = g.person("ent-ann2", "ann lee");
  (void)ann1;
  (void)ann2;
  g.person("ent-weak", "Wendy", 849);
  g.person("ent-acme", "Acme", 990, cg::EntityType::Company);
  cg::Entity& gone = g.person("ent-gone", "Gone Person");
  gone.evidence.expires_at_ms = kNow - 1;
  cg::Entity& bad = g.person("ent-bad", "Bad Facts");
  Graph::email(bad, "work email", 42);                                                        // not a string
  Graph::email(bad, "work email", "old@example.com", 990, cg::FactStatus::Superseded);         // not active
  Graph::email(bad, "email", "expired@example.com", 990, cg::FactStatus::Active, kNow - 1);     // expired
  Graph::email(bad, "phone", "phone@example.com");                                             // not an e-mail key
  cg::Entity& shared1 = g.person("ent-s1", "Sam One");
  cg::Entity& shared2 = g.person("ent-s2", "Sam Two");
  Graph::email(shared1, "email", "team@example.com");
  Graph::alias(shared2, "team@example.com");
  cg::Entity& both = g.person("ent-both", "Carla Diaz", 880);
  Graph::alias(both, "carla diaz", std::nullopt, 930);  // same person by name and alias: one candidate

  struct Case {
    const char* label;
    ObservedRecipient recipient;
    std::optional<std::string> app;
    std::optional<PersonBinding> expected;
  };
  const PersonBinding maria_at = {"ent-maria", "Maria Lopez", 0};
  const auto with = [](PersonBinding b, std::uint16_t c) {
    b.confidence = c;
    return b;
  };
  const Case cases[] = {
      {"e-mail fact", seen("M", "maria.lopez@example.com", 970), {}, with(maria_at, 960)},
      {"recipient lower than person", seen("M", "maria.lopez@example.com", 940), {}, with(maria_at, 940)},
      {"canonical name", seen("  maria   LOPEZ ", std::nullopt, 970), {}, with(maria_at, 970)},
      {"alias", seen("@Mari", std::nullopt, 970), {}, with(maria_at, 900)},
      {"scoped alias, same app", seen("ml", std::nullopt, 970), "com.chat", with(maria_at, 970)},
      {"scoped alias, other app", seen("ml", std::nullopt, 970), "com.other", std::nullopt},
      {"scoped alias, no app", seen("ml", std::nullopt, 970), std::nullopt, std::nullopt},
      {"address never binds by name", seen("Maria Lopez", "other@example.com", 970), {}, std::nullopt},
      {"recipient below 850", seen("Maria Lopez", std::nullopt, 849), {}, std::nullopt},
      {"two people, one name", seen("Ann Lee", std::nullopt, 970), {}, std::nullopt},
      {"person at 849", seen("Wendy", std::nullopt, 970), {}, std::nullopt},
      {"not a person", seen("Acme", std::nullopt, 970), {}, std::nullopt},
      {"not alive", seen("Gone Person", std::nullopt, 970), {}, std::nullopt},
      {"fact superseded", seen("x", "old@example.com", 970), {}, std::nullopt},
      {"fact expired", seen("x", "expired@example.com", 970), {}, std::nullopt},
      {"fact key not e-mail", seen("x", "phone@example.com", 970), {}, std::nullopt},
      {"address on two people", seen("x", "team@example.com", 970), {}, std::nullopt},
      {"name and alias of one person", seen("Carla Diaz", std::nullopt, 990), {}, PersonBinding{"ent-both", "Carla Diaz", 930}},
      {"empty name", seen("@#", std::nullopt, 990), {}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<std::string_view> app = c.app ? std::optional<std::string_view>(*c.app) : std::nullopt;
    EXPECT_EQ(bind_person(c.recipient, g.graph, app, kNow), c.expected) << c.label;
  }
}

// --- detection from the focus label ---------------------------------------------------------

CompositionUiSnapshot focus(std::string role, std::string title, std::string description = {},
                            std::string identifier = {}) {
  return CompositionUiSnapshot{CompositionUiElement{std::move(role), std::move(title), std::move(description),
                                                    std::move(identifier), {}},
                               {}};
}

TEST(CompositionDetection, LabelPatterns) {
  struct Case {
    const char* label;
    CompositionUiSnapshot snapshot;
    bool chat;
    std::optional<DetectedComposition> expected;
  };
  const auto dm = [](std::string name, std::uint16_t c) {
    return DetectedComposition{{seen(std::move(name), std::nullopt, c)}, c, CompositionKind::DirectMessage};
  };
  const DetectedComposition channel{{}, 980, CompositionKind::Channel};
  const std::string long_name(257, 'x');
  const Case cases[] = {
      {"channel", focus("AXTextArea", "Message #general"), false, channel},
      {"user on any surface", focus("AXTextArea", "Message @maria"), false, dm("maria", 980)},
      {"plain name on chat", focus("AXTextArea", "Message Maria Lopez"), true, dm("Maria Lopez", 950)},
      {"plain name elsewhere", focus("AXTextArea", "Message Maria Lopez"), false, std::nullopt},
      {"send a message to, any case", focus("AXTextArea", "", "SEND A MESSAGE TO Maria"), false, dm("Maria", 970)},
      {"send message to", focus("x", "Send message to  — Ann —"), false, dm("Ann", 970)},
      {"message to", focus("x", "Write a message to 'Bob'"), false, dm("Bob", 960)},
      {"offset 25 does not count",
       focus("x", "Draft your reply here: a message to Bob"), false, std::nullopt},
      {"offset 24 counts", focus("x", "123456789012345678901234message to Bob"), false, dm("Bob", 960)},
      {"257 characters falls through", focus("x", "send a message to " + long_name), false, std::nullopt},
      {"description after empty title", focus("x", "   ", "Message to @ann"), false, dm("ann", 980)},
      {"identifier last", focus("x", "Compose", "", "message-to-x"), false, std::nullopt},
      {"identifier pattern", focus("x", "Compose", "", "send a message to carl"), false, dm("carl", 970)},
      {"mixed leading marks", focus("x", "Message to @#@ann"), false, dm("ann", 980)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(detect_message_composition(c.snapshot, c.chat), c.expected) << c.label;
  }
}

TEST(CompositionDetection, CandidatesAreAtMost256Characters) {
  // Every later pattern sees the same tail, so a name one character too long gives nothing.
  EXPECT_EQ(detect_message_composition(focus("x", "send a message to " + std::string(256, 'y')), false),
            (DetectedComposition{{seen(std::string(256, 'y'), std::nullopt, 970)}, 970, CompositionKind::DirectMessage}));
  EXPECT_EQ(detect_message_composition(focus("x", "send a message to " + std::string(257, 'y')), true), std::nullopt);
}

TEST(CompositionLabels, SemanticsAndRecipientControls) {
  const CompositionUiElement e{"AXTextField", "  To ", " Recipients text", " to-field ", ""};
  EXPECT_EQ(element_semantic_strings(e), (std::vector<std::string>{"To", "Recipients text", "to-field"}));
  EXPECT_EQ(joined_label_semantics(e), "to recipients text to-field");

  struct Case {
    CompositionUiElement element;
    bool expected;
  };
  const Case cases[] = {
      {{"AXTextField", "To", "", "", "ann@example.com"}, true},
      {{"AXTextField", "To", "", "", "   "}, false},                 // labelled but empty
      {{"AXButton", "Ann <ann@example.com>", "cc", "", ""}, true},    // address in the title
      {{"AXButton", "ann@example.com", "bcc", "", ""}, true},
      {{"AXTextField", "Total", "", "", "12"}, false},                // "to" only as a part of a word
      {{"AXTextField", "", "", "compose.to_field", "x"}, true},      // split at non-alphanumerics
      {{"AXTextField", "Recipient", "", "", "Ann"}, true},
      {{"AXTextField", "Subject", "", "", "ann@example.com"}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_recipient_metadata_control(c.element), c.expected) << c.element.title << "|" << c.element.identifier;
  }
}

// --- resolving a whole snapshot -------------------------------------------------------------

const FocusedApplication kMail{"org.mozilla.thunderbird", "Thunderbird", "Write: Quarterly"};
const FocusedApplication kChat{"com.tinyspeck.slackmacgap", "Slack", "general"};
const FocusedApplication kEditor{"org.gnome.gedit", "Text Editor", "notes"};

CompositionUiElement near(std::string role, std::string title, std::string value = {}, std::string description = {}) {
  return CompositionUiElement{std::move(role), std::move(title), std::move(description), {}, std::move(value)};
}

TEST(CompositionResolve, OnlyTextEntriesAreRead) {
  struct Case {
    const char* role;
    bool entry;
  };
  const Case cases[] = {{"AXTextArea", true},  {"AXWebArea", true},    {" AXTextField ", true},
                        {"ControlType.Edit", true}, {"edit", true},   {"AXDocument", true},
                        {"AXButton", false},   {"AXStaticText", false}, {"editor", false}};
  cg::ContextGraph graph;
  for (const Case& c : cases) {
    const auto result = resolve_composition_ui_snapshot(focus(c.role, "Message @maria"), kEditor, graph, kNow);
    EXPECT_EQ(result.has_value(), c.entry) << c.role;
  }
}

TEST(CompositionResolve, EmailLayoutsAndTheirConfidences) {
  Graph g;
  cg::Entity& maria = g.person("ent-maria", "Maria Lopez");
  Graph::email(maria, "email", "maria.lopez@example.com", 975);

  const CompositionUiElement body{"AXTextArea", "Message body", "", "", ""};
  const CompositionUiElement plain_body{"AXTextArea", "", "", "", ""};
  const auto to = near("AXTextField", "To", "Maria Lopez <Maria.Lopez@Example.com>, bob@example.org");
  const auto cc = near("AXTextField", "Cc", "maria.lopez@example.com");
  const auto subject = near("AXTextField", "Subject", "");

  struct Case {
    const char* label;
    CompositionUiSnapshot snapshot;
    std::optional<std::uint16_t> confidence;  // the e-mail rule's; nothing: no composition
    std::size_t recipients;
  };
  const Case cases[] = {
      {"body and recipient fields", {body, {to, subject}}, 980, 2},
      {"duplicates across To and Cc", {body, {to, cc}}, 980, 2},
      {"body without recipient fields", {body, {subject}}, 920, 0},
      {"recipient and subject fields, no body label", {plain_body, {to, subject}}, 880, 2},
      {"recipient field without subject or body", {plain_body, {to}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto result = resolve_composition_ui_snapshot(c.snapshot, kMail, g.graph, kNow);
    ASSERT_EQ(result.has_value(), c.confidence.has_value()) << c.label;
    if (!result) continue;
    EXPECT_EQ(result->recipients.size(), c.recipients) << c.label;
    EXPECT_TRUE(result->composition.is_message_composition) << c.label;
    EXPECT_EQ(result->composition.direct_recipient_confidence, 0) << c.label;
  }

  const auto result = resolve_composition_ui_snapshot({body, {to, subject}}, kMail, g.graph, kNow);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->recipients,
            (std::vector<CompositionRecipient>{{"Maria Lopez", "maria.lopez@example.com", "ent-maria", 970},
                                               {"bob", "bob@example.org", std::nullopt, 0}}));
  // Two recipients: no single name, no confidences.
  EXPECT_EQ(result->composition, (CompositionContext{std::nullopt, std::nullopt, 0, 0, true}));

  // One bound recipient in an e-mail: the recipient is known, but it is not a direct message.
  const auto one = resolve_composition_ui_snapshot({body, {cc, subject}}, kMail, g.graph, kNow);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->composition, (CompositionContext{"Maria Lopez", "ent-maria", 970, 0, true}));
}

TEST(CompositionResolve, EmailCollectionStopsPastFifteenThenCutsToSixteen) {
  cg::ContextGraph graph;
  const CompositionUiElement body{"AXTextArea", "Message body", "", "", ""};
  std::string ten, twelve;
  for (int i = 0; i < 10; ++i) ten += "a" + std::to_string(i) + "@example.com,";
  for (int i = 0; i < 12; ++i) twelve += "b" + std::to_string(i) + "@example.com,";
  // 10, then 22 (past 15: collection stops), the third field is never read; 16 are kept.
  const CompositionUiSnapshot snapshot{
      body, {near("AXTextField", "To", ten), near("AXTextField", "Cc", twelve), near("AXTextField", "Bcc", "late@example.com")}};
  const auto result = resolve_composition_ui_snapshot(snapshot, kMail, graph, kNow);
  ASSERT_TRUE(result);
  ASSERT_EQ(result->recipients.size(), 16u);
  EXPECT_EQ(result->recipients.front().email, "a0@example.com");
  EXPECT_EQ(result->recipients.back().email, "b5@example.com");

  // Address buttons count at 940, below the fields' 970; a duplicate keeps the first seen.
  const CompositionUiSnapshot buttons{
      body, {near("AXButton", "Ann <ann@example.com>"), near("AXTextField", "To", "ann@example.com"),
             near("AXListItem", "no address here")}};
  const auto found = resolve_composition_ui_snapshot(buttons, kMail, graph, kNow);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->recipients, (std::vector<CompositionRecipient>{{"Ann", "ann@example.com", std::nullopt, 0}}));
}

TEST(CompositionResolve, DirectMessagesBindTheirRecipient) {
  Graph g;
  g.person("ent-maria", "Maria Lopez", 990);
  const auto result = resolve_composition_ui_snapshot(focus("AXTextArea", "Message Maria Lopez"), kChat, g.graph, kNow);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->composition, (CompositionContext{"Maria Lopez", "ent-maria", 950, 950, true}));

  // The same label elsewhere is no composition; "send a message to" is one on every surface.
  EXPECT_FALSE(resolve_composition_ui_snapshot(focus("AXTextArea", "Message Maria Lopez"), kEditor, g.graph, kNow));
  const auto anywhere =
      resolve_composition_ui_snapshot(focus("AXTextArea", "Send a message to maria lopez"), kEditor, g.graph, kNow);
  ASSERT_TRUE(anywhere);
  EXPECT_EQ(anywhere->composition, (CompositionContext{"Maria Lopez", "ent-maria", 970, 970, true}));

  // A channel: a composition without recipients.
  const auto channel = resolve_composition_ui_snapshot(focus("AXTextArea", "Message #general"), kChat, g.graph, kNow);
  ASSERT_TRUE(channel);
  EXPECT_TRUE(channel->recipients.empty());
  EXPECT_EQ(channel->composition, (CompositionContext{std::nullopt, std::nullopt, 0, 0, true}));

  // An unbound recipient keeps its observed name, and gives no direct confidence.
  const auto unbound = resolve_composition_ui_snapshot(focus("AXTextArea", "Message @nobody"), kChat, g.graph, kNow);
  ASSERT_TRUE(unbound);
  EXPECT_EQ(unbound->composition, (CompositionContext{"nobody", std::nullopt, 0, 0, true}));

  // An e-mail surface without the e-mail layout still reads the focus label.
  const auto mail_label = resolve_composition_ui_snapshot(focus("AXTextArea", "Message to @maria"), kMail, g.graph, kNow);
  ASSERT_TRUE(mail_label);
  EXPECT_EQ(mail_label->recipients.at(0).display_name, "maria");
}

// --- the record stream ----------------------------------------------------------------------

std::string rec(std::vector<std::string> fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out.push_back('\x1f');
    out += fields[i];
  }
  out.push_back('\x1e');
  return out;
}

TEST(CompositionRecords, ParsesAndSkipsMalformedRecords) {
  const std::string output = "\n" + rec({"near", "AXTextField", "To", " text", "", "ann@example.com"}) +
                             rec({"near", "AXButton", "Send"}) +                              // five fields short
                             rec({"other", "AXTextField", "x", "", "", ""}) +                 // unknown kind
                             rec({"focus", "AXTextArea", "Message body", " text", "id", ""}) +
                             rec({"focus", "AXButton", "second focus", "", "", ""}) +          // dropped
                             "\r\n" + rec({"near", " AXTextField ", " Subject ", "", "", "", "extra"});
  const auto parsed = parse_composition_records(output);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->focus, (CompositionUiElement{"AXTextArea", "Message body", " text", "id", ""}));
  EXPECT_EQ(parsed->nearby, (std::vector<CompositionUiElement>{{"AXTextField", "To", " text", "", "ann@example.com"},
                                                               {" AXTextField ", " Subject ", "", "", ""}}));

  EXPECT_FALSE(parse_composition_records(""));
  EXPECT_FALSE(parse_composition_records(rec({"near", "AXTextField", "To", "", "", "x"})));
  EXPECT_FALSE(parse_composition_records(rec({"Focus", "AXTextArea", "", "", "", ""})));
}

TEST(CompositionRecords, CutsFieldsAndTheNearbyList) {
  std::string output = rec({"focus", "AXTextArea", std::string(600, 't'), "", "", ""});
  for (int i = 0; i < 200; ++i) output += rec({"near", "AXButton", "b" + std::to_string(i), "", "", ""});
  const auto parsed = parse_composition_records(output);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->focus.title, std::string(512, 't'));
  ASSERT_EQ(parsed->nearby.size(), 160u);
  EXPECT_EQ(parsed->nearby.back().title, "b159");
}

// --- the provider ---------------------------------------------------------------------------

TEST(CompositionProvider, TheScriptIsFixed) {
  EXPECT_EQ(kCompositionScript.size(), 3504u);
  EXPECT_TRUE(kCompositionScript.starts_with("\n        set US to ASCII character 31\n"));
  EXPECT_TRUE(kCompositionScript.ends_with("\n        return outputText\n    "));
}

TEST(CompositionProvider, RunsTheScriptAndJudgesItsOutput) {
  LiveRuntimeContext context = LiveRuntimeContext::without_personalization({});
  cg::Entity& maria = context.graph.entities["ent-maria"];
  maria.id = "ent-maria";
  maria.canonical_name = "Maria Lopez";
  maria.evidence = evidence(990);
  maria.facts["f"] = cg::Fact{"f", "email", "maria.lopez@example.com", evidence(990), cg::FactStatus::Active};

  const std::string email_layout = rec({"focus", "AXTextArea", "Message body", " text", "", ""}) +
                                   rec({"near", "AXTextField", "To", " text", "", "Maria <maria.lopez@example.com>"}) +
                                   rec({"near", "AXTextField", "Subject", " text", "", ""});
  platform::FakeScriptRunner runner;
  SystemCompositionContextProvider provider(runner);

  // Off: nothing run.
  auto off = provider.composition_context(false, kMail, context, kNow);
  ASSERT_TRUE(off);
  EXPECT_FALSE(*off);
  EXPECT_TRUE(runner.calls().empty());

  runner.answer(std::string(kCompositionScript), {0, email_layout});
  auto found = provider.composition_context(true, kMail, context, kNow);
  ASSERT_TRUE(found);
  ASSERT_TRUE(*found);
  EXPECT_EQ((*found)->composition, (CompositionContext{"Maria Lopez", "ent-maria", 970, 0, true}));
  EXPECT_EQ(runner.calls(), std::vector<std::string>{std::string(kCompositionScript)});

  struct Case {
    const char* label;
    platform::ScriptOutput output;
  };
  const Case nothing[] = {
      {"non-zero exit", {1, email_layout}},
      {"empty output", {0, ""}},
      {"no focus record", {0, rec({"near", "AXTextField", "To", "", "", "x@example.com"})}},
      {"focus is a button", {0, rec({"focus", "AXButton", "Message body", "", "", ""})}},
      {"no detection", {0, rec({"focus", "AXTextArea", "Notes", "", "", ""})}},
  };
  for (const Case& c : nothing) {
    runner.answer(std::string(kCompositionScript), c.output);
    auto result = provider.composition_context(true, kMail, context, kNow);
    ASSERT_TRUE(result) << c.label;
    EXPECT_FALSE(*result) << c.label;
  }

  runner.fail_to_start(std::string(kCompositionScript), {"the composition query did not finish within 1000 ms", 0});
  auto failed = provider.composition_context(true, kMail, context, kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ZuvError::Kind::Platform);
  EXPECT_EQ(failed.error().message,
            "could not query macOS composition metadata: the composition query did not finish within 1000 ms");
}

// --- enrichment -----------------------------------------------------------------------------

TEST(CompositionEnrichment, BoundPeopleComeFirstAmongTheHints) {
  LiveRuntimeContext context = LiveRuntimeContext::without_personalization({});
  const auto add = [&](const std::string& id, const std::string& name, cg::EntityType type = cg::EntityType::Person,
                       std::optional<std::uint64_t> expires = {}) {
    cg::Entity& e = context.graph.entities[id];
    e.id = id;
    e.canonical_name = name;
    e.entity_type = type;
    e.evidence = evidence(990, expires);
  };
  add("ent-maria", "Maria Lopez");
  add("ent-ann", "Ann Lee");
  add("ent-acme", "Acme", cg::EntityType::Company);
  add("ent-gone", "Gone", cg::EntityType::Person, kNow - 1);

  LiveCompositionContext live;
  live.composition = CompositionContext{std::nullopt, std::nullopt, 0, 0, true};
  live.recipients = {
      {"Maria Lopez", std::nullopt, "ent-maria", 960},
      {"Ann Lee", std::nullopt, "ent-ann", 940},     // already a hint: raised, not added
      {"Maria Lopez", std::nullopt, "ent-maria", 990},  // made already: not added twice
      {"Acme", std::nullopt, "ent-acme", 990},       // not a person
      {"Gone", std::nullopt, "ent-gone", 990},       // not alive
      {"Missing", std::nullopt, "ent-missing", 990},  // not in the graph
      {"Weak", std::nullopt, "ent-weak", 849},       // below the threshold
      {"Unbound", "u@example.com", std::nullopt, 0},
  };

  ContextSnapshot snapshot;
  snapshot.entity_hints.push_back({"ent-ann", "Ann Lee", "person", 700});
  for (int i = 0; i < 15; ++i) {
    snapshot.entity_hints.push_back({"ent-" + std::to_string(i), "T" + std::to_string(i), "term", 500});
  }
  live.enrich_snapshot(snapshot, context, kNow);

  EXPECT_EQ(snapshot.composition, live.composition);
  ASSERT_EQ(snapshot.entity_hints.size(), 16u);
  EXPECT_EQ(snapshot.entity_hints[0], (ContextEntityHint{"ent-maria", "Maria Lopez", "person", 960}));
  EXPECT_EQ(snapshot.entity_hints[1], (ContextEntityHint{"ent-ann", "Ann Lee", "person", 940}));
  EXPECT_EQ(snapshot.entity_hints.back().id, "ent-13");  // the last previous hint was dropped

  // A raise never lowers; no new hint leaves the list as it was.
  ContextSnapshot again;
  again.entity_hints = {{"ent-ann", "Ann Lee", "person", 990}};
  LiveCompositionContext only_ann;
  only_ann.recipients = {{"Ann Lee", std::nullopt, "ent-ann", 940}};
  only_ann.enrich_snapshot(again, context, kNow);
  EXPECT_EQ(again.entity_hints, (std::vector<ContextEntityHint>{{"ent-ann", "Ann Lee", "person", 990}}));
  EXPECT_EQ(again.composition, only_ann.composition);
}

}  // namespace
}  // namespace zuv
