// Rendering the --json messages.

#include "json.h"

#include <cstdio>

#include "input.h"

namespace quarn::cli {

namespace {

// Renders search results as JSON messages, each a single object on its own line ending in a line
// feed. The json_ functions build a whole message by letting small helpers append their pieces to
// one string. Paths, lines and matched texts go through append_json_data, which writes valid UTF-8
// as an escaped string and other bytes as base64. The escaping here relies on that check, since it
// copies bytes from 0x80 up unchanged. Nothing is kept between calls, so the order of messages is
// up to the caller.
void append_escaped(std::string& out, std::string_view text) {
    out.push_back('"');
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                // Tested on the unsigned value: where char is signed, bytes from 0x80 up are
                // negative and would be taken for control characters.
                if (u < 0x20) {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\u%04x", u);
                    out += hex;
                } else {
                    out.push_back(c);
                }
        }
    }
    out.push_back('"');
}

// Three bytes form a 24-bit number that is written as four digits of six bits, highest first; a
// shorter tail is padded with "=". The single byte FF gives "/w==".
void append_base64(std::string& out, std::string_view bytes) {
    constexpr std::string_view kDigits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Each byte goes through unsigned char first, or a negative char would spread its sign
        // over the bits of its neighbours.
        const auto n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16 |
                       static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                       static_cast<unsigned char>(bytes[i + 2]);
        for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kDigits[(n >> shift) & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 0) return;
    // One or two bytes are left, placed as if zeros followed: one gives two digits and "==", two
    // give three digits and "=".
    std::uint32_t n = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (rest == 2) n |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 8;
    out.push_back(kDigits[(n >> 18) & 63]);
    out.push_back(kDigits[(n >> 12) & 63]);
    out.push_back(rest == 2 ? kDigits[(n >> 6) & 63] : '=');
    out.push_back('=');
}

void append_path(std::string& out, std::string_view path) {
    // No comma is written on either side, so callers put the path first in its object and begin
    // the next key with a comma.
    out += "\"path\":";
    append_json_data(out, path);
}

void append_duration(std::string& out, std::chrono::nanoseconds d) {
    // The duration must not be negative, or the cast would turn it into a huge count. 1500000000
    // ns is written as secs 1, nanos 500000000 and human "1.500000s".
    const auto total = static_cast<std::uint64_t>(d.count());
    char human[64];
    std::snprintf(human, sizeof human, "%.6fs", static_cast<double>(total) / 1e9);
    out += "{\"secs\":" + std::to_string(total / 1000000000) + ",\"nanos\":" +
           std::to_string(total % 1000000000) + ",\"human\":\"" + human + "\"}";
}

void append_stats(std::string& out, const SearchStats& s) {
    out += "{\"elapsed\":";
    append_duration(out, s.elapsed);
    out += ",\"searches\":" + std::to_string(s.searches) +
           ",\"searches_with_match\":" + std::to_string(s.searches_with_match) +
           ",\"bytes_searched\":" + std::to_string(s.bytes_searched) +
           ",\"bytes_printed\":" + std::to_string(s.bytes_printed) +
           ",\"matched_lines\":" + std::to_string(s.matched_lines) +
           ",\"matches\":" + std::to_string(s.matches) + "}";
}

}  // namespace

SearchStats& SearchStats::operator+=(const SearchStats& other) {
    searches += other.searches;
    searches_with_match += other.searches_with_match;
    bytes_searched += other.bytes_searched;
    bytes_printed += other.bytes_printed;
    matched_lines += other.matched_lines;
    matches += other.matches;
    // Times are summed like the counts, so a total holds the time of its searches added up, not
    // the time from start to finish.
    elapsed += other.elapsed;
    return *this;
}

void append_json_data(std::string& out, std::string_view text) {
    // This asks whether an offset is present, not whether it is non-zero: a bad byte at offset 0
    // also selects base64. Empty text is valid and becomes an empty string.
    if (first_invalid_utf8(text)) {
        out += "{\"bytes\":\"";
        append_base64(out, text);
        out += "\"}";
        return;
    }
    out += "{\"text\":";
    append_escaped(out, text);
    out += "}";
}

std::string json_begin(std::string_view path) {
    std::string out = "{\"type\":\"begin\",\"data\":{";
    append_path(out, path);
    out += "}}\n";
    return out;
}

std::string json_line(std::string_view kind, std::string_view path, std::string_view line,
                      std::uint64_t line_number, std::uint64_t absolute_offset,
                      const std::vector<Submatch>& submatches) {
    std::string out = "{\"type\":\"";
    // The kind is copied without escaping, so it must hold nothing that JSON would need escaped.
    out += kind;
    out += "\",\"data\":{";
    append_path(out, path);
    out += ",\"lines\":";
    append_json_data(out, line);
    // Line number 0 stands for no number and is written as null.
    out += ",\"line_number\":" + (line_number == 0 ? std::string("null") : std::to_string(line_number));
    out += ",\"absolute_offset\":" + std::to_string(absolute_offset);
    out += ",\"submatches\":[";
    for (std::size_t i = 0; i < submatches.size(); ++i) {
        if (i > 0) out.push_back(',');
        out += "{\"match\":";
        // Offsets count bytes of the raw line, not of its escaped form, and start must not lie
        // past the line's end, where substr throws. Each match is checked for UTF-8 by itself, so
        // a line in base64 can still have matches given as text.
        append_json_data(out, line.substr(submatches[i].start, submatches[i].end - submatches[i].start));
        out += ",\"start\":" + std::to_string(submatches[i].start) +
               ",\"end\":" + std::to_string(submatches[i].end) + "}";
    }
    out += "]}}\n";
    return out;
}

std::string json_end(std::string_view path, const SearchStats& stats) {
    std::string out = "{\"type\":\"end\",\"data\":{";
    append_path(out, path);
    out += ",\"binary_offset\":null,\"stats\":";
    append_stats(out, stats);
    out += "}}\n";
    return out;
}

// The total time is passed separately because stats.elapsed is a field of its own, written inside
// the stats object.
std::string json_summary(const SearchStats& stats, std::chrono::nanoseconds elapsed_total) {
    std::string out = "{\"type\":\"summary\",\"data\":{\"elapsed_total\":";
    append_duration(out, elapsed_total);
    out += ",\"stats\":";
    append_stats(out, stats);
    out += "}}\n";
    return out;
}

}  // namespace quarn::cli
