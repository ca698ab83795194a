#define PCRE2_CODE_UNIT_WIDTH 8
#include "jinja/urlize.hpp"

#include <pcre2.h>

#include <algorithm>
#include <array>
#include <cstdlib>

#include "jinja/operators.hpp"
#include "jinja/string_ops.hpp"
#include "text/utf8.hpp"

namespace zelvan_orvale::jinja {
namespace {

// A pattern matched against a whole string, with Python's Unicode classes
// (\w, \d, \s of any script); compiled once and only read afterwards.
class WholeMatch {
 public:
  explicit WholeMatch(const char* pattern, std::uint32_t flags = 0) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                          PCRE2_UTF | PCRE2_UCP | PCRE2_ANCHORED | PCRE2_ENDANCHORED | flags, &error, &offset, nullptr);
    if (!code_) std::abort();  // the patterns below are fixed
  }
  ~WholeMatch() { pcre2_code_free(code_); }
  WholeMatch(const WholeMatch&) = delete;
  WholeMatch& operator=(const WholeMatch&) = delete;

  bool matches(std::string_view text) const {
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
    pcre2_match_data_free(data);
    return rc > 0;  // text that is not UTF-8 matches nothing
  }

 private:
  pcre2_code* code_ = nullptr;
};

// Jinja2's patterns for web addresses (with a scheme or "www.", or a bare
// domain of a common top-level domain, or an IP address) and e-mail addresses.
const WholeMatch& http_pattern() {
  static const WholeMatch pattern(
      "((https?://|www\\.)(([\\w%-]+\\.)+)?([a-z]{2,63}|xn--[\\w%]{2,59})"
      "|([\\w%-]{2,63}\\.)+(com|net|int|edu|gov|org|info|mil)"
      "|(https?://)((([\\d]{1,3})(\\.[\\d]{1,3}){3})|(\\[([\\da-f]{0,4}:){2}([\\da-f]{0,4}:?){1,6}])))"
      "(?::[\\d]{1,5})?(?:[/?#]\\S*)?\\n?",
      PCRE2_CASELESS);
  return pattern;
}

const WholeMatch& email_pattern() {
  static const WholeMatch pattern("\\S+@\\w[\\w.-]*\\.\\w+\\n?");
  return pattern;
}

std::size_t count(std::string_view text, std::string_view needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos; at = text.find(needle, at + needle.size())) ++n;
  return n;
}

// The leading run of "(", "<" and "&lt;".
std::size_t head_length(std::string_view word) {
  std::size_t at = 0;
  while (at < word.size()) {
    if (word[at] == '(' || word[at] == '<') ++at;
    else if (word.substr(at).starts_with("&lt;")) at += 4;
    else break;
  }
  return at;
}

// Where the trailing run of ")", ">", ".", ",", "\n" and "&gt;" starts: the
// first position from which the rest is such a run, as a leftmost search
// for it finds.
std::size_t tail_start(std::string_view word) {
  std::vector<bool> run(word.size() + 1, false);
  run[word.size()] = true;
  for (std::size_t i = word.size(); i-- > 0;) {
    char c = word[i];
    bool single = c == ')' || c == '>' || c == '.' || c == ',' || c == '\n';
    run[i] = (single && run[i + 1]) || (word.substr(i).starts_with("&gt;") && run[i + 4]);
  }
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (run[i]) return i;
  }
  return word.size();
}

std::string attribute(const char* name, const std::string& value) {
  return value.empty() ? "" : std::string(" ") + name + "=\"" + escape_html(value) + "\"";
}

std::string trimmed(const std::string& url, const UrlizeOptions& options) {
  if (!options.trim_url_limit) return url;
  std::vector<std::size_t> offsets = code_point_offsets(url);
  auto length = static_cast<std::int64_t>(offsets.size() - 1), limit = *options.trim_url_limit;
  if (length <= limit) return url;
  std::int64_t cut = limit >= 0 ? limit : std::max<std::int64_t>(0, length + limit);
  return url.substr(0, offsets[static_cast<std::size_t>(cut)]) + "...";
}

// One word: its leading and trailing punctuation kept outside the link,
// brackets balanced into the link where its text opens more than it closes.
std::string linked_word(std::string_view word, const UrlizeOptions& options) {
  std::size_t head_end = head_length(word);
  std::string head(word.substr(0, head_end));
  std::string middle(word.substr(head_end));
  std::string tail;
  if (!middle.empty() && (std::string_view(")>.,\n").find(middle.back()) != std::string_view::npos || middle.ends_with("&gt;"))) {
    std::size_t at = tail_start(middle);
    tail = middle.substr(at);
    middle.resize(at);
  }
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kPairs{
      {{"(", ")"}, {"<", ">"}, {"&lt;", "&gt;"}}};
  for (const auto& [open, close] : kPairs) {
    std::size_t opened = count(middle, open);
    if (opened <= count(middle, close)) continue;
    for (std::size_t moves = std::min(opened, count(tail, close)); moves > 0; --moves) {
      std::size_t end = tail.find(close) + close.size();
      middle += tail.substr(0, end);
      tail.erase(0, end);
    }
  }
  std::string rel = attribute("rel", options.rel), target = attribute("target", options.target);
  if (http_pattern().matches(middle)) {
    std::string href = middle.starts_with("https://") || middle.starts_with("http://") ? middle : "https://" + middle;
    middle = "<a href=\"" + href + "\"" + rel + target + ">" + trimmed(middle, options) + "</a>";
  } else if (middle.starts_with("mailto:") && email_pattern().matches(std::string_view(middle).substr(7))) {
    middle = "<a href=\"" + middle + "\">" + middle.substr(7) + "</a>";
  } else if (middle.find('@') != std::string::npos && !middle.starts_with("www.") && middle.find(':') == std::string::npos &&
             email_pattern().matches(middle)) {
    middle = "<a href=\"mailto:" + middle + "\">" + middle + "</a>";
  } else {
    for (const std::string& scheme : options.extra_schemes) {
      if (middle != scheme && middle.starts_with(scheme)) middle = "<a href=\"" + middle + "\"" + rel + target + ">" + middle + "</a>";
    }
  }
  return head + middle + tail;
}

}  // namespace

std::string urlize(std::string_view escaped_text, const UrlizeOptions& options) {
  // The words and the whitespace runs between them, each taken as a word.
  std::string out;
  std::size_t pos = 0;
  while (pos < escaped_text.size()) {
    std::size_t end = pos;
    bool space = false;
    while (end < escaped_text.size()) {
      std::size_t next = end;
      bool is_space = text::valid_sequence_length(escaped_text, end) != 0 && strings::is_space(text::decode_at(escaped_text, next));
      if (end == pos) space = is_space;
      if (is_space != space) break;
      end = next > end ? next : end + 1;
    }
    out += linked_word(escaped_text.substr(pos, end - pos), options);
    pos = end;
  }
  return out;
}

bool is_uri_scheme(std::string_view scheme) {
  static const WholeMatch pattern("[\\w.+-]{2,}:(/){0,2}");
  return pattern.matches(scheme);
}

}  // namespace zelvan_orvale::jinja
