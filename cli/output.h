#pragma once
// Buffered writing to a file descriptor: output collects in one large
// buffer and goes out in few write calls. A failed write is remembered
// (later writes are dropped) and reported once by the caller.
//
// Also the terminal styles the tool highlights with: SGR escape sequences,
// bold red for matches, magenta for file names, green for line numbers and
// cyan for the separators.

#include <cstddef>
#include <string>
#include <string_view>

namespace quarn::cli {

struct Style {
    std::string_view on;
    static constexpr std::string_view off = "\x1b[0m";
};

inline constexpr Style kMatchStyle{"\x1b[1;31m"};
inline constexpr Style kFileStyle{"\x1b[35m"};
inline constexpr Style kLineNumberStyle{"\x1b[32m"};
inline constexpr Style kSeparatorStyle{"\x1b[36m"};

class Output {
public:
    explicit Output(int fd) : fd_(fd) { buffer_.reserve(kCapacity); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    void write(std::string_view text) {
        if (buffer_.size() + text.size() > kCapacity) {
            flush();
            // A large piece goes out directly rather than through the buffer.
            if (text.size() > kCapacity) {
                write_out(text);
                return;
            }
        }
        buffer_.append(text);
    }
    void write(char c) {
        if (buffer_.size() == kCapacity) flush();
        buffer_.push_back(c);
    }
    // text in the given style, or plain when color is off; nothing for no text.
    void write_styled(std::string_view text, const Style& style, bool color) {
        if (text.empty()) return;
        if (color) write(style.on);
        write(text);
        if (color) write(Style::off);
    }

    void flush();
    // The error of the first write that failed (an errno value), or 0.
    [[nodiscard]] int error() const { return error_; }

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 16;
    void write_out(std::string_view text);

    int fd_;
    int error_ = 0;
    std::string buffer_;
};

}  // namespace quarn::cli
