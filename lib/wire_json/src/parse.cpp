// JSON text to a node tree, keeping member order, repeated keys and positions.
// Recursive descent; the depth is bounded by kMaxDepth so recursion stays shallow.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "ploxa/wire_json/node.h"

namespace ploxa::wire_json {
namespace {

// Turns JSON text into a Node tree in one forward pass, keeping whatever was readable when the
// text is broken. run() calls value(), which picks a reader from the next byte; array() and
// object() call value() again for their contents. The readers share one cursor, i_, plus line_ and
// line_start_ for positions. A failing reader stores its error in error_ and returns false, and
// the callers unwind at once, wrapping the containers read so far into the result. Each token
// reader expects the cursor on its first byte, so whitespace is skipped beforehand.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  PartialParse run() {
    PartialParse out;
    // A failed scalar root is not reported as a root; a container cut short is, so its finished
    // contents remain usable beside the error.
    if (!value(out.root, 0)) {
      out.has_root = is_container(out.root);
      out.error = std::move(error_);
      return out;
    }
    out.has_root = true;
    skip_ws();
    // The root stays in the result even when more text follows it. This error goes straight to
    // out.error and does not pass through error_.
    if (i_ < text_.size()) out.error = peek_error("trailing characters");
    return out;
  }

 private:
  // Position of the last consumed byte (column 0 at the start of a line).
  Pos here() const { return {line_, static_cast<std::uint32_t>(i_ - line_start_)}; }
  // Position of the next byte.
  Pos next() const { return {line_, static_cast<std::uint32_t>(i_ - line_start_ + 1)}; }
  bool fail(ErrorCategory category, const char* message, Pos pos) {
    error_ = Error(category, message, pos.line, pos.column);
    return false;
  }
  Error peek_error(const char* message) const {
    Pos p = next();
    return {ErrorCategory::Syntax, message, p.line, p.column};
  }
  // Syntax errors point at the next, unread byte, while eof() points at the last byte consumed. A
  // reader that has already stepped over the bad byte must call fail() with here() instead.
  bool syntax(const char* message) { return fail(ErrorCategory::Syntax, message, next()); }
  bool eof(const char* message) { return fail(ErrorCategory::Eof, message, here()); }

  bool at_end() const { return i_ >= text_.size(); }
  char peek() const { return text_[i_]; }
  void skip_ws() {
    while (i_ < text_.size()) {
      char c = text_[i_];
      if (c == '\n') {
        // Lines are counted only here. That is enough because string() rejects a raw newline as a
        // control character, so no other reader can step over one.
        ++line_;
        line_start_ = i_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++i_;
    }
  }

  // Reads one value of any kind and gives it a span. The depth passed in is that of the enclosing
  // container, 0 for the root, and grows by one for each nested array or object.
  bool value(Node& out, int depth) {
    skip_ws();
    if (at_end()) return eof("EOF while parsing a value");
    // Taken after the whitespace and before any reader moves the cursor, so the span starts on the
    // value's own first byte.
    Pos begin = next();
    bool ok = false;
    switch (peek()) {
      case 'n':
        ok = ident("null");
        out = Node::null();
        break;
      case 't':
        ok = ident("true");
        out = Node::boolean(true);
        break;
      case 'f':
        ok = ident("false");
        out = Node::boolean(false);
        break;
      case '"': {
        std::string s;
        ok = string(s);
        out = Node::string(std::move(s));
        break;
      }
      case '[':
        ok = array(out, depth + 1);
        break;
      case '{':
        ok = object(out, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          ok = number(out);
        } else {
          return syntax("expected value");
        }
    }
    if (ok) {
      // Both ends are inclusive, since here() is the last byte consumed: `[1]` at the start of the
      // text spans columns 1 to 3.
      out.set_span(begin, here());
    } else if (is_container(out)) {
      // Cut short: it ends where the text went wrong.
      out.set_span(begin, {error_.line(), error_.column()});
    }
    return ok;
  }

  static bool is_container(const Node& n) { return n.is_array() || n.is_object(); }

  // Matches the word byte by byte, so the text `tr` ends as an EOF error at column 2, while `trx`
  // is a syntax error at column 3. What follows a full match is left to the caller: in `nullx` the
  // `x` is reported as trailing characters.
  bool ident(std::string_view word) {
    for (char c : word) {
      if (at_end()) return eof("EOF while parsing a value");
      if (peek() != c) return syntax("expected ident");
      ++i_;
    }
    return true;
  }

  // Walks the JSON number grammar by hand before converting, because from_chars is laxer and would
  // take forms such as `01` or `1.`. On failure `out` is left untouched.
  bool number(Node& out) {
    std::size_t start = i_;
    bool negative = peek() == '-';
    if (negative) ++i_;
    if (at_end()) return eof("EOF while parsing a value");
    if (peek() < '0' || peek() > '9') return syntax("invalid number");
    // A leading zero must stand alone in the integer part: `0` and `0.5` pass, `01` does not.
    if (peek() == '0') {
      ++i_;
      if (!at_end() && peek() >= '0' && peek() <= '9') return syntax("invalid number");
    } else {
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    bool is_float = false;
    if (!at_end() && peek() == '.') {
      is_float = true;
      ++i_;
      if (at_end()) return eof("EOF while parsing a value");
      if (peek() < '0' || peek() > '9') return syntax("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++i_;
      if (at_end()) return eof("EOF while parsing a value");
      if (peek() < '0' || peek() > '9') return syntax("invalid number");
      while (!at_end() && peek() >= '0' && peek() <= '9') ++i_;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + i_;
    if (!is_float) {
      // The sign picks the type: `-1` becomes a signed integer and `1` an unsigned one, which lets
      // 18446744073709551615 stay exact. One more than that overflows, from_chars reports an
      // error, and control falls through to the double below.
      if (negative) {
        std::int64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          out = Node::integer(v);
          return true;
        }
      } else {
        std::uint64_t v = 0;
        if (std::from_chars(first, last, v).ec == std::errc()) {
          out = Node::unsigned_integer(v);
          return true;
        }
      }
    }
    // Fractions, exponents and integers too large for 64 bits are read as doubles.
    double d = 0;
    auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // from_chars reports underflow too; strtod tells the two apart (underflow is zero).
      d = std::strtod(std::string(first, last).c_str(), nullptr);
      if (std::isinf(d)) return fail(ErrorCategory::Syntax, "number out of range", here());
    } else if (ec != std::errc() || ptr != last) {
      return fail(ErrorCategory::Syntax, "invalid number", here());
    }
    out = Node::floating(d);
    return true;
  }

  // Reads exactly four hex digits, most significant first: `00e9` gives 14 * 16 + 9 = 233, or
  // U+00E9.
  bool hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      if (at_end()) return eof("EOF while parsing a string");
      char c = peek();
      std::uint32_t digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        // Steps over the bad digit first so that here() points at it.
        ++i_;
        return fail(ErrorCategory::Syntax, "invalid escape", here());
      }
      out = out * 16 + digit;
      ++i_;
    }
    return true;
  }

  // Encodes a code point in one to four bytes, with six bits in each byte after the first. U+00E9
  // becomes 0xC0 | 3 and 0x80 | 0x29, that is C3 A9. Surrogates are not checked here; escape() has
  // to reject or join them beforehand.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  bool escape(std::string& out) {
    if (at_end()) return eof("EOF while parsing a string");
    char c = peek();
    // Consumed before the switch so that an unknown escape is reported at its own letter.
    ++i_;
    switch (c) {
      case '"':
        out.push_back('"');
        return true;
      case '\\':
        out.push_back('\\');
        return true;
      case '/':
        out.push_back('/');
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return fail(ErrorCategory::Syntax, "invalid escape", here());
    }
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return fail(ErrorCategory::Syntax, "lone leading surrogate in hex escape", here());
    }
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      // At the end of the text substr gives an empty view, which also fails the comparison, so no
      // separate end check is needed.
      if (text_.substr(i_, 2) != "\\u") {
        return fail(ErrorCategory::Syntax, "unexpected end of hex escape", here());
      }
      i_ += 2;
      std::uint32_t low = 0;
      if (!hex4(low)) return false;
      if (low < 0xDC00 || low > 0xDFFF) {
        return fail(ErrorCategory::Syntax, "lone leading surrogate in hex escape", here());
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
    }
    append_utf8(out, cp);
    return true;
  }

  // Checks one raw UTF-8 sequence starting at i_ and copies it.
  bool utf8(std::string& out) {
    auto b0 = static_cast<unsigned char>(peek());
    // The high bits of the lead byte give the length: 110 for two, 1110 for three, 11110 for four.
    // A stray continuation byte gives 0 and is refused.
    std::size_t len = (b0 >> 5) == 6 ? 2 : (b0 >> 4) == 14 ? 3 : (b0 >> 3) == 30 ? 4 : 0;
    std::uint32_t cp = len == 0 ? 0 : b0 & (0x7F >> len);
    // The length check has to come before the loop, which reads ahead of the cursor without
    // testing for the end.
    bool ok = len != 0 && i_ + len <= text_.size();
    for (std::size_t k = 1; ok && k < len; ++k) {
      auto b = static_cast<unsigned char>(text_[i_ + k]);
      ok = (b & 0xC0) == 0x80;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Smallest code point allowed for each length, indexed by len, to refuse overlong forms: C0 80
    // decodes to 0, below the 0x80 that two bytes require.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    ok = ok && cp >= kMin[len] && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
    if (!ok) {
      ++i_;
      return fail(ErrorCategory::Syntax, "invalid unicode code point", here());
    }
    out.append(text_.substr(i_, len));
    i_ += len;
    return true;
  }

  // Decodes a string whose opening quote is the next byte, copying plain ASCII in whole runs and
  // stopping only for a quote, an escape, a control character or a non-ASCII byte. On failure
  // `out` holds what was decoded up to that point.
  bool string(std::string& out) {
    ++i_;  // opening quote
    while (true) {
      std::size_t run = i_;
      while (run < text_.size()) {
        // The unsigned cast matters: with a signed char, bytes from 0x80 up would be negative and
        // count as control characters.
        auto c = static_cast<unsigned char>(text_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out.append(text_.substr(i_, run - i_));
      i_ = run;
      if (at_end()) return eof("EOF while parsing a string");
      auto c = static_cast<unsigned char>(peek());
      if (c == '"') {
        ++i_;
        return true;
      }
      if (c == '\\') {
        ++i_;
        if (!escape(out)) return false;
      } else if (c < 0x20) {
        ++i_;
        return fail(ErrorCategory::Syntax,
                    "control character (\\u0000-\\u001F) found while parsing a string", here());
      } else if (!utf8(out)) {
        return false;
      }
    }
  }

  bool enter(int depth) {
    // Checked before the bracket is consumed, so the error points at the bracket. The outermost
    // container has depth 1, hence at most kMaxDepth - 1 levels are accepted.
    if (depth >= kMaxDepth) return syntax("recursion limit exceeded");
    ++i_;
    skip_ws();
    return true;
  }

  bool array(Node& out, int depth) {
    if (!enter(depth)) return false;
    std::vector<Node> items;
    if (!at_end() && peek() == ']') {
      ++i_;
      out = Node::array(std::move(items));
      return true;
    }
    // On a syntax error the elements read so far stay in `out`.
    auto cut = [&](bool) {
      out = Node::array(std::move(items));
      return false;
    };
    if (at_end()) return cut(eof("EOF while parsing a list"));
    while (true) {
      // The element is added before it is read so that a nested container cut short is kept in
      // place. For `[1,[2,x` the inner array keeps 2, the `x` is dropped, and the result is
      // `[1,[2]]`.
      items.emplace_back();
      if (!value(items.back(), depth)) {
        if (!is_container(items.back())) items.pop_back();
        return cut(false);
      }
      skip_ws();
      if (at_end()) return cut(eof("EOF while parsing a list"));
      if (peek() == ']') {
        ++i_;
        break;
      }
      if (peek() != ',') return cut(syntax("expected `,` or `]`"));
      ++i_;
      skip_ws();
      // Only a closing bracket is handled here; if the text ends after the comma, value() reports
      // it on the next pass.
      if (!at_end() && peek() == ']') return cut(syntax("trailing comma"));
    }
    out = Node::array(std::move(items));
    return true;
  }

  // Fills three parallel vectors, where index k in each belongs to the same member. Repeated keys
  // are all kept, in text order, for the reader of the tree to judge.
  bool object(Node& out, int depth) {
    if (!enter(depth)) return false;
    std::vector<std::string> keys;
    std::vector<Node> values;
    std::vector<Pos> key_ends;
    if (!at_end() && peek() == '}') {
      ++i_;
      out = Node::object(std::move(keys), std::move(values), std::move(key_ends));
      return true;
    }
    // On a syntax error the members read so far stay in `out`; a key whose value did not
    // start to be read is dropped.
    auto cut = [&](bool) {
      if (keys.size() > values.size()) {
        // A key read without its value still counts for repeated-key checks; its value
        // stands as a null that ends at the error.
        keys.resize(values.size() + 1);
        key_ends.resize(values.size() + 1);
        values.emplace_back();
        // The null takes its position from error_, which is already set: the call that reports the
        // error is the argument of cut() and so runs before its body.
        values.back().set_span({error_.line(), error_.column()}, {error_.line(), error_.column()});
      }
      out = Node::object(std::move(keys), std::move(values), std::move(key_ends));
      return false;
    };
    while (true) {
      if (at_end()) return cut(eof("EOF while parsing an object"));
      if (peek() != '"') return cut(syntax("key must be a string"));
      keys.emplace_back();
      if (!string(keys.back())) return cut(false);
      // The position of the closing quote, since string() has just consumed it.
      key_ends.push_back(here());
      skip_ws();
      if (at_end()) return cut(eof("EOF while parsing an object"));
      if (peek() != ':') return cut(syntax("expected `:`"));
      ++i_;
      values.emplace_back();
      if (!value(values.back(), depth)) {
        // Dropping an unfinished scalar leaves one more key than values, which is the case cut()
        // fills with a null.
        if (!is_container(values.back())) values.pop_back();
        return cut(false);
      }
      skip_ws();
      if (at_end()) return cut(eof("EOF while parsing an object"));
      if (peek() == '}') {
        ++i_;
        break;
      }
      if (peek() != ',') return cut(syntax("expected `,` or `}`"));
      ++i_;
      skip_ws();
      if (at_end()) return cut(eof("EOF while parsing a value"));
      if (peek() == '}') return cut(syntax("trailing comma"));
    }
    out = Node::object(std::move(keys), std::move(values), std::move(key_ends));
    return true;
  }

  // A view only: the caller's text must outlive the parser.
  std::string_view text_;
  // Index of the next unread byte; it never exceeds text_.size().
  std::size_t i_ = 0;
  std::uint32_t line_ = 1;
  // Index of the first byte of the current line. Columns are byte offsets from it, so a two-byte
  // character counts as two.
  std::size_t line_start_ = 0;
  Error error_;
};

}  // namespace

PartialParse parse_partial(std::string_view text) {
  return Parser(text).run();
}

// All or nothing: an error discards the partial tree, even when the root was complete and only
// trailing characters followed.
Result<Node> parse(std::string_view text) {
  PartialParse p = parse_partial(text);
  if (p.error) return std::move(*p.error);
  return std::move(p.root);
}

// A strict order on positions: two errors at the same place do not come before each other in
// either direction.
bool comes_before(const Error& a, const Error& b) {
  return a.line() < b.line() || (a.line() == b.line() && a.column() < b.column());
}

}  // namespace ploxa::wire_json
