#pragma once
// A reader for the JSON the benchmark definitions are written in: one object
// per line of the suite file. It reads the whole grammar (objects, arrays,
// strings with every escape, numbers, true, false, null) but keeps numbers as
// doubles and integers side by side, which is all the definitions need. It is
// a harness tool, not a general library: no writer, no streaming.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quarn::bench {

struct JsonValue;
using JsonArray = std::vector<JsonValue>;
using JsonObject = std::map<std::string, JsonValue, std::less<>>;

struct JsonValue {
    struct Null {};
    std::variant<Null, bool, double, std::string, std::shared_ptr<JsonArray>,
                 std::shared_ptr<JsonObject>>
        node;

    [[nodiscard]] const JsonValue* member(std::string_view key) const;
    [[nodiscard]] std::optional<std::string> as_string() const;
    // The number as an unsigned integer, when it is one.
    [[nodiscard]] std::optional<std::uint64_t> as_count() const;
    [[nodiscard]] const JsonArray* as_array() const;
};

// Parses one complete JSON text; the error names the byte offset.
[[nodiscard]] std::expected<JsonValue, std::string> parse_json(std::string_view text);

}  // namespace quarn::bench
