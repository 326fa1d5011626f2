#include "zuv/text/roman_hinglish.hpp"

#include <unicode/normalizer2.h>
#include <unicode/uscript.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <iterator>

#include "zuv/base/unicode.hpp"

namespace zuv::roman_hinglish {

namespace detail {
extern const std::string_view kLexiconText;
}  // namespace detail

namespace {

// Frequent words whose spelling is fixed here, ahead of the lexicon (which spells some of them
// differently). Keys are in NFC.
constexpr std::pair<std::string_view, std::string_view> kBuiltInSpellings[] = {
    {"न", "na"},
    {"कल", "kal"},
    {"आज", "aaj"},
    {"है", "hai"},
    {"हो", "ho"},
    {"था", "tha"},
    {"थी", "thi"},
    {"थे", "the"},
    {"हम", "hum"},
    {"आप", "aap"},
    {"यह", "yeh"},
    {"ये", "ye"},
    {"वह", "woh"},
    {"वो", "wo"},
    {"मत", "mat"},
    {"ना", "na"},
    {"कब", "kab"},
    {"और", "aur"},
    {"या", "ya"},
    {"तो", "toh"},
    {"भी", "bhi"},
    {"ही", "hi"},
    {"पर", "par"},
    {"का", "ka"},
    {"की", "ki"},
    {"के", "ke"},
    {"को", "ko"},
    {"से", "se"},
    {"एक", "ek"},
    {"दो", "do"},
    {"कर", "kar"},
    {"गई", "gayi"},
    {"गए", "gaye"},
    {"तक", "tak"},
    {"अभी", "abhi"},
    {"बाद", "baad"},
    {"हैं", "hain"},
    {"हूँ", "hoon"},
    {"हूं", "hoon"},
    {"हुआ", "hua"},
    {"हुई", "hui"},
    {"मैं", "main"},
    {"में", "mein"},
    {"तुम", "tum"},
    {"नही", "nahi"},
    {"कभी", "kabhi"},
    {"कौन", "kaun"},
    {"अगर", "agar"},
    {"तीन", "teen"},
    {"चार", "chaar"},
    {"करो", "karo"},
    {"रहा", "raha"},
    {"रही", "rahi"},
    {"रहे", "rahe"},
    {"गया", "gaya"},
    {"बजे", "baje"},
    {"लिए", "liye"},
    {"साथ", "saath"},
    {"मेल", "mail"},
    {"होगा", "hoga"},
    {"होगी", "hogi"},
    {"मुझे", "mujhe"},
    {"मेरा", "mera"},
    {"मेरी", "meri"},
    {"मेरे", "mere"},
    {"नहीं", "nahi"},
    {"कहाँ", "kahan"},
    {"कहां", "kahan"},
    {"क्या", "kya"},
    {"कैसे", "kaise"},
    {"करना", "karna"},
    {"करें", "karein"},
    {"ईमेल", "email"},
    {"ऑफिस", "office"},
    {"फाइल", "file"},
    {"होंगे", "honge"},
    {"क्यों", "kyon"},
    {"लेकिन", "lekin"},
    {"चाहिए", "chahiye"},
    {"फ़ाइल", "file"},
    {"बिल्ड", "build"},
    {"करेंगे", "karenge"},
    {"मीटिंग", "meeting"},
    {"रिपोर्ट", "report"},
    {"डेडलाइन", "deadline"},
    {"प्रोजेक्ट", "project"},
};

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kDanda = 0x0964;

bool is_hindi_char(char32_t c) {
  return (c >= 0x0900 && c <= 0x0963) || (c >= 0x0971 && c <= 0x097F) || (c >= 0xA8E0 && c <= 0xA8FF);
}

bool is_joiner(char32_t c) { return c == kZeroWidthNonJoiner || c == kZeroWidthJoiner; }

bool is_devanagari_digit(char32_t c) { return c >= 0x0966 && c <= 0x096F; }

bool is_verbatim_piece(std::string_view piece) {
  return piece.find("://") != std::string_view::npos || piece.starts_with("www.") ||
         piece.find_first_of("@/\\`") != std::string_view::npos;
}

const std::unordered_map<std::string_view, std::string_view>& built_in_table() {
  static const std::unordered_map<std::string_view, std::string_view> table(std::begin(kBuiltInSpellings),
                                                                            std::end(kBuiltInSpellings));
  return table;
}

// Built on first use, under the one-time initialisation of a function-local static, and only
// read afterwards.
const std::unordered_map<std::string, std::string>& lexicon() {
  static const std::unordered_map<std::string, std::string> map = parse_lexicon(lexicon_text());
  return map;
}

// One character of a piece: its scalar value (nullopt for a byte sequence that is not UTF-8)
// and its bytes.
struct Char {
  std::optional<char32_t> value;
  std::string_view bytes;
};

std::vector<Char> chars_of(std::string_view text) {
  std::vector<Char> chars;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    const auto value = decode_next(text, i);
    chars.push_back(Char{value, text.substr(start, i - start)});
  }
  return chars;
}

bool is_hindi(const Char& c) { return c.value && is_hindi_char(*c.value); }

// The pieces of prose, each ending just after one White_Space character.
std::vector<std::string_view> pieces_of(std::string_view prose) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < prose.size()) {
    const auto value = decode_next(prose, i);
    if (value && is_white_space(*value)) {
      pieces.push_back(prose.substr(start, i - start));
      start = i;
    }
  }
  if (start < prose.size()) pieces.push_back(prose.substr(start));
  return pieces;
}

void split_piece(std::string_view piece, std::vector<Span>& spans) {
  const std::vector<Char> chars = chars_of(piece);
  bool in_hindi = false;
  std::string run;
  auto close = [&] {
    if (run.empty()) return;
    if (in_hindi) {
      spans.push_back(Span{Span::Kind::HindiWord, hindi_span(run)});
    } else {
      spans.push_back(Span{Span::Kind::OtherText, std::move(run)});
    }
    run.clear();
  };
  for (std::size_t i = 0; i < chars.size(); ++i) {
    const Char& c = chars[i];
    if (in_hindi) {
      const bool joiner_inside = c.value && is_joiner(*c.value) && i + 1 < chars.size() && is_hindi(chars[i + 1]);
      if (is_hindi(c) || joiner_inside) {
        run.append(c.bytes);
        continue;
      }
      close();
      in_hindi = false;
    } else if (is_hindi(c)) {
      close();
      in_hindi = true;
      run.append(c.bytes);
      continue;
    }
    if (c.value && is_devanagari_digit(*c.value)) {
      run.push_back(static_cast<char>('0' + (*c.value - 0x0966)));
    } else if (c.value && *c.value == kDanda) {
      run.push_back('.');
    } else {
      run.append(c.bytes);
    }
  }
  close();
}

// Whether every character of other text is of the Latin, Common or Inherited script (the Script
// property, not Script_Extensions). A byte sequence that is not UTF-8 reads as U+FFFD, Common.
bool script_allowed(std::string_view text) {
  for (const char32_t c : decode_utf8_lossy(text)) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(static_cast<UChar32>(c), &status);
    if (U_FAILURE(status)) return false;
    if (script != USCRIPT_LATIN && script != USCRIPT_COMMON && script != USCRIPT_INHERITED) return false;
  }
  return true;
}

// NFC of well-formed text; the text unchanged if ICU cannot normalise it.
std::string to_nfc(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  const icu::UnicodeString source =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  const icu::UnicodeString normalised = nfc->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out;
  normalised.toUTF8String(out);
  return out;
}

}  // namespace

std::string_view lexicon_text() { return detail::kLexiconText; }

std::unordered_map<std::string, std::string> parse_lexicon(std::string_view text) {
  std::unordered_map<std::string, std::string> map;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos) continue;
    map.insert_or_assign(std::string(line.substr(0, tab)), std::string(line.substr(tab + 1)));
  }
  return map;
}

std::string hindi_span(std::string_view run) {
  std::string word = to_nfc(run);
  std::string out;
  out.reserve(word.size());
  for (const Char& c : chars_of(word)) {
    if (c.value && is_joiner(*c.value)) continue;
    out.append(c.bytes);
  }
  return out;
}

std::optional<std::string_view> preferred_spelling(std::string_view word) {
  const auto& table = built_in_table();
  if (auto it = table.find(word); it != table.end()) return it->second;
  const auto& map = lexicon();
  if (auto it = map.find(std::string(word)); it != map.end()) return std::string_view(it->second);
  return std::nullopt;
}

bool valid_roman_word(std::string_view word) {
  if (word.empty() || word.size() > kMaxRomanWordBytes) return false;
  bool letter = false;
  for (const char c : word) {
    const bool is_letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!is_letter && c != '\'') return false;
    letter = letter || is_letter;
  }
  return letter;
}

void segment_prose(std::string_view prose, std::vector<Span>& spans) {
  for (const std::string_view piece : pieces_of(prose)) {
    if (is_verbatim_piece(piece)) {
      spans.push_back(Span{Span::Kind::Verbatim, std::string(piece)});
    } else {
      split_piece(piece, spans);
    }
  }
}

std::vector<Span> segment(std::string_view transcript) {
  std::vector<Span> spans;
  std::size_t pos = 0;
  while (pos < transcript.size()) {
    const std::size_t open = transcript.find('`', pos);
    if (open == std::string_view::npos) break;
    segment_prose(transcript.substr(pos, open - pos), spans);
    const std::size_t fence = transcript.find_first_not_of('`', open);
    const std::size_t width = (fence == std::string_view::npos ? transcript.size() : fence) - open;
    std::size_t end = transcript.size();
    // The next run of exactly `width` backticks closes the code; longer or shorter runs do not.
    for (std::size_t i = open + width; i < transcript.size();) {
      const std::size_t run_start = transcript.find('`', i);
      if (run_start == std::string_view::npos) break;
      const std::size_t run_end = std::min(transcript.find_first_not_of('`', run_start), transcript.size());
      if (run_end - run_start == width) {
        end = run_end;
        break;
      }
      i = run_end;
    }
    spans.push_back(Span{Span::Kind::Verbatim, std::string(transcript.substr(open, end - open))});
    pos = end;
  }
  if (pos < transcript.size()) segment_prose(transcript.substr(pos), spans);
  return spans;
}

Result<std::string> render_roman_hinglish(std::string_view transcript, const HindiRomanizer& romanizer) {
  if (transcript.size() > kMaxTranscriptBytes) return fail(ZuvError::invalid_input(std::string(kInputLimitMessage)));
  const std::vector<Span> spans = segment(transcript);
  for (const Span& span : spans) {
    if (span.kind == Span::Kind::OtherText && !script_allowed(span.text)) {
      return fail(ZuvError::asr(std::string(kUnsupportedScriptMessage)));
    }
  }

  std::vector<std::string> words;
  for (const Span& span : spans) {
    if (span.kind == Span::Kind::HindiWord && !preferred_spelling(span.text)) words.push_back(span.text);
  }
  if (words.size() > kMaxModelWords) return fail(ZuvError::invalid_input(std::string(kInputLimitMessage)));
  for (const std::string& word : words) {
    if (scalar_count(word) > kMaxModelWordChars) return fail(ZuvError::invalid_input(std::string(kInputLimitMessage)));
  }
  std::vector<std::string> spellings;
  if (!words.empty()) {
    auto answer = romanizer.romanize_words(words);
    if (!answer) return fail(std::move(answer.error()));
    if (answer->size() != words.size()) return fail(ZuvError::asr(std::string(kInvalidSequenceMessage)));
    for (const std::string& spelling : *answer) {
      if (!valid_roman_word(spelling)) return fail(ZuvError::asr(std::string(kInvalidSequenceMessage)));
    }
    spellings = std::move(*answer);
  }

  std::string out;
  out.reserve(transcript.size());
  std::size_t next = 0;
  for (const Span& span : spans) {
    if (span.kind != Span::Kind::HindiWord) {
      out.append(span.text);
    } else if (const auto preferred = preferred_spelling(span.text)) {
      out.append(*preferred);
    } else {
      if (next >= spellings.size()) return fail(ZuvError::state(std::string(kCardinalityMessage)));
      out.append(spellings[next++]);
    }
  }
  return out;
}

}  // namespace zuv::roman_hinglish
