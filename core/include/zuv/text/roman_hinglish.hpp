// Roman rendering of Hindi for the "Roman Hindi + English" language: Hindi words that the
// recogniser wrote in Devanagari are written in Latin letters, everything else stays as it was.
//
// A Hindi word takes its preferred spelling when one is known (the built-in table of frequent
// words first, then the embedded lexicon); the words that neither knows go to a HindiRomanizer
// in one batch. English words, digits, punctuation, inline code, web and e-mail addresses and
// paths pass through; only Devanagari digits and the danda outside those become ASCII digits
// and a full stop. After rendering, text outside the verbatim pieces may hold only Latin,
// Common and Inherited characters. Every failure leaves the transcript to the caller untouched:
// nothing is partly rendered.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "zuv/base/error.hpp"

namespace zuv::roman_hinglish {

inline constexpr std::size_t kMaxTranscriptBytes = 65'536;
inline constexpr std::size_t kMaxModelWords = 512;
inline constexpr std::size_t kMaxModelWordChars = 64;
inline constexpr std::size_t kMaxRomanWordBytes = 256;

inline constexpr std::string_view kInputLimitMessage = "Hindi rendering input exceeds its safe limit";
inline constexpr std::string_view kUnsupportedScriptMessage =
    "Roman Hinglish contains an unsupported output script; review the original transcript";
inline constexpr std::string_view kInvalidSequenceMessage =
    "The local Roman Hindi model returned an invalid word sequence";
inline constexpr std::string_view kCardinalityMessage = "Roman output cardinality changed unexpectedly";

// Writes Hindi words in Roman script: one spelling per word, in the same order, or an error
// that rendering returns unchanged. The words are Devanagari in NFC without joiners.
class HindiRomanizer {
 public:
  virtual ~HindiRomanizer() = default;
  virtual Result<std::vector<std::string>> romanize_words(const std::vector<std::string>& words) const = 0;
};

// One piece of a transcript, in transcript order.
struct Span {
  enum class Kind {
    OtherText,  // English words, spaces, punctuation, digits: copied after the script check
    Verbatim,   // inline code, addresses, paths: copied unchecked
    HindiWord,  // one normalised Devanagari run: replaced by its Roman spelling
  };
  Kind kind;
  std::string text;

  friend bool operator==(const Span&, const Span&) = default;
};

// The transcript with its Hindi words in Roman script. InvalidInput kInputLimitMessage for a
// transcript over 65,536 bytes, more than 512 words for the romanizer or one of them over 64
// characters; Asr kUnsupportedScriptMessage for a character of another script in other text;
// the romanizer's own error unchanged; Asr kInvalidSequenceMessage when its answer has another
// length or a word that is not valid_roman_word. The romanizer is called at most once, and not
// at all when every Hindi word has a preferred spelling.
Result<std::string> render_roman_hinglish(std::string_view transcript, const HindiRomanizer& romanizer);

// The spans of the transcript. A run of backticks opens inline code that the next run of
// exactly as many backticks closes (or the end of the transcript, when none follows); the code
// with its backticks is one verbatim span, and the prose around it goes to segment_prose.
std::vector<Span> segment(std::string_view transcript);

// Appends the spans of one stretch of prose. The prose is cut into pieces that end just after a
// White_Space character; a piece holding "://", "@", "/", "\" or "`", or beginning with "www.",
// is one verbatim span. Other pieces are split into Devanagari runs (Hindi words) and other
// text, where the Devanagari digits and the danda become ASCII digits and ".". A zero-width
// joiner or non-joiner stays inside a Hindi run only when a Devanagari letter follows it.
// Bytes that are not UTF-8 are copied into other text unchanged.
void segment_prose(std::string_view prose, std::vector<Span>& spans);

// The word of one Devanagari run: brought to NFC, then stripped of U+200C and U+200D.
std::string hindi_span(std::string_view run);

// The built-in table's spelling of the whole word, else the lexicon's, else nothing.
std::optional<std::string_view> preferred_spelling(std::string_view word);

// 1 to 256 bytes of ASCII letters and apostrophes, with at least one letter.
bool valid_roman_word(std::string_view word);

// The embedded preferred-spelling lexicon as compiled in: lines of a Devanagari word, a tab and
// its Roman spelling, each ending with a line feed.
std::string_view lexicon_text();

// The lexicon text read into a map: lines end at a line feed (a carriage return before it is
// dropped), each is split at its first tab, lines without a tab are skipped, and a later line
// with a key replaces an earlier one. The embedded lexicon is read this way once per process.
std::unordered_map<std::string, std::string> parse_lexicon(std::string_view text);

}  // namespace zuv::roman_hinglish
