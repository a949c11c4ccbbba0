// Recursive descent over one JSON text. Nesting is bounded (kMaxDepth) so a
// hostile definitions file cannot exhaust the stack; strings are decoded to
// UTF-8, \u escapes included (surrogate pairs joined).

#include "json.h"

#include <cmath>
#include <cstdlib>

#include "unicode/utf8.h"

namespace quarn::bench {

namespace {

// A single cursor moves forward through the text; a reader starts at its value and, on success,
// leaves the cursor just past it. document() asks read_value for the top value, which picks a
// reader by the first character, and objects and arrays call back into read_value for what they
// hold. A failure travels up as an unexpected value and ends the parse. The JsonValue accessors
// then look into the finished tree and give null or nullopt when the kind does not fit.
constexpr int kMaxDepth = 64;

class JsonReader {
public:
    explicit JsonReader(std::string_view text) : text_(text) {}

    std::expected<JsonValue, std::string> document() {
        auto value = read_value(0);
        if (!value) return value;
        skip_blanks();
        if (pos_ != text_.size()) return failure("trailing characters");
        return value;
    }

private:
    // The offset is where the cursor stands, which can be past the offending character: for "\q"
    // the escape letter is at byte 2 and the message says byte 3.
    std::unexpected<std::string> failure(std::string_view what) const {
        return std::unexpected("JSON: " + std::string(what) + " at byte " + std::to_string(pos_));
    }

    void skip_blanks() {
        while (pos_ < text_.size() &&
               (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    // Moves the cursor only on a full match, so a caller can try one word after another without
    // backing up. Near the end substr returns a shorter piece, which compares unequal.
    bool take(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    std::expected<JsonValue, std::string> read_value(int depth) {
        // The top value has depth 0, so 65 nested arrays (depths 0 to 64) still parse and a value
        // inside the innermost one is refused.
        if (depth > kMaxDepth) return failure("nesting too deep");
        skip_blanks();
        if (pos_ >= text_.size()) return failure("unexpected end");
        const char c = text_[pos_];
        if (c == '{') return read_object(depth);
        if (c == '[') return read_array(depth);
        if (c == '"') {
            auto s = read_string();
            if (!s) return std::unexpected(s.error());
            return JsonValue{std::move(*s)};
        }
        // What follows the word is not looked at here: in "truex" the x is refused by the caller,
        // which expects a comma, a closing bracket or the end.
        if (take("true")) return JsonValue{true};
        if (take("false")) return JsonValue{false};
        if (take("null")) return JsonValue{JsonValue::Null{}};
        return read_number();
    }

    std::expected<JsonValue, std::string> read_object(int depth) {
        auto object = std::make_shared<JsonObject>();
        ++pos_;
        skip_blanks();
        // The empty object is settled before the loop, because the loop insists on a member name.
        // That is also why {"a":1,} fails after its comma.
        if (take("}")) return JsonValue{object};
        while (true) {
            skip_blanks();
            if (pos_ >= text_.size() || text_[pos_] != '"') return failure("expected a member name");
            auto key = read_string();
            if (!key) return std::unexpected(key.error());
            skip_blanks();
            if (!take(":")) return failure("expected ':'");
            auto value = read_value(depth + 1);
            if (!value) return value;
            // A repeated name replaces the earlier value: {"a":1,"a":2} ends up with 2.
            object->insert_or_assign(std::move(*key), std::move(*value));
            skip_blanks();
            if (take("}")) return JsonValue{object};
            if (!take(",")) return failure("expected ',' or '}'");
        }
    }

    std::expected<JsonValue, std::string> read_array(int depth) {
        auto array = std::make_shared<JsonArray>();
        ++pos_;
        skip_blanks();
        if (take("]")) return JsonValue{array};
        while (true) {
            // After a comma a value must follow: in [1,] the bracket reaches read_number, which
            // takes no character and fails.
            auto value = read_value(depth + 1);
            if (!value) return value;
            array->push_back(std::move(*value));
            skip_blanks();
            if (take("]")) return JsonValue{array};
            if (!take(",")) return failure("expected ',' or ']'");
        }
    }

    // Shifts in four bits per digit, so 00e9 gives 0xE9. On a bad digit the cursor stays partway
    // through, which is harmless because the callers abandon the parse.
    std::optional<std::uint32_t> read_hex4() {
        if (pos_ + 4 > text_.size()) return std::nullopt;
        std::uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<std::uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<std::uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<std::uint32_t>(h - 'A' + 10);
            else return std::nullopt;
        }
        return v;
    }

    std::expected<std::string, std::string> read_string() {
        ++pos_;  // the opening quote
        std::string out;
        while (true) {
            if (pos_ >= text_.size()) return failure("unterminated string");
            const char c = text_[pos_++];
            if (c == '"') return out;
            // Bytes of a multi-byte UTF-8 character are all 0x80 or above, so none can be mistaken
            // for a quote or a backslash.
            if (c != '\\') {
                out.push_back(c);
                continue;
            }
            if (pos_ >= text_.size()) return failure("unterminated escape");
            const char e = text_[pos_++];
            switch (e) {
                case '"': out.push_back('"'); break;
                case '\\': out.push_back('\\'); break;
                case '/': out.push_back('/'); break;
                case 'b': out.push_back('\b'); break;
                case 'f': out.push_back('\f'); break;
                case 'n': out.push_back('\n'); break;
                case 'r': out.push_back('\r'); break;
                case 't': out.push_back('\t'); break;
                case 'u': {
                    auto unit = read_hex4();
                    if (!unit) return failure("bad \\u escape");
                    std::uint32_t cp = *unit;
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        if (!take("\\u")) return failure("lone high surrogate");
                        auto low = read_hex4();
                        if (!low || *low < 0xDC00 || *low > 0xDFFF) return failure("bad low surrogate");
                        // The high half gives the upper ten bits and the low half the lower ten.
                        // For D83D DE00: 0x3D << 10 is 0xF400, plus 0x200 and 0x10000 makes
                        // 0x1F600.
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
                    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
                        return failure("lone low surrogate");
                    }
                    append_utf8(out, cp);
                    break;
                }
                default: return failure("unknown escape");
            }
        }
    }

    std::expected<JsonValue, std::string> read_number() {
        const std::size_t start = pos_;
        // Gathers a run of number characters without checking their order; strtod then has to use
        // up the whole run, so "1-2" is taken as one piece and rejected.
        while (pos_ < text_.size() && std::string_view("+-0123456789.eE").find(text_[pos_]) != std::string_view::npos)
            ++pos_;
        if (start == pos_) return failure("unexpected character");
        // strtod needs a terminating zero, which a view into the text does not have.
        const std::string digits(text_.substr(start, pos_ - start));
        char* end = nullptr;
        const double v = std::strtod(digits.c_str(), &end);
        if (end != digits.c_str() + digits.size()) return failure("bad number");
        return JsonValue{v};
    }

    // Not a copy: the caller's text must outlive the reader. Decoded strings are built separately,
    // so the resulting values do not refer to it.
    std::string_view text_;
    std::size_t pos_ = 0;
};

}  // namespace

// Null means either "not an object" or "no such name". The pointer refers into the shared object
// and lasts as long as some JsonValue holds that object unchanged.
const JsonValue* JsonValue::member(std::string_view key) const {
    const auto* object = std::get_if<std::shared_ptr<JsonObject>>(&node);
    if (!object) return nullptr;
    const auto it = (*object)->find(key);
    return it == (*object)->end() ? nullptr : &it->second;
}

std::optional<std::string> JsonValue::as_string() const {
    if (const auto* s = std::get_if<std::string>(&node)) return *s;
    return std::nullopt;
}

std::optional<std::uint64_t> JsonValue::as_count() const {
    const auto* d = std::get_if<double>(&node);
    // 9e15 lies below 2^53, so whole numbers up to it are exact in a double. 3 passes; 3.5, -1 and
    // NaN do not, NaN because it differs from its own floor.
    if (!d || *d < 0 || *d > 9e15 || std::floor(*d) != *d) return std::nullopt;
    return static_cast<std::uint64_t>(*d);
}

const JsonArray* JsonValue::as_array() const {
    if (const auto* a = std::get_if<std::shared_ptr<JsonArray>>(&node)) return a->get();
    return nullptr;
}

std::expected<JsonValue, std::string> parse_json(std::string_view text) {
    return JsonReader(text).document();
}

}  // namespace quarn::bench
