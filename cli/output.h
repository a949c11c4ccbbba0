#pragma once
// Buffered writing to a file descriptor: output collects in one large
// buffer and goes out in few write calls. A failed write is remembered
// (later writes are dropped) and reported once by the caller. An Output
// made without a descriptor keeps everything it is given, for a worker
// that searches one file while another file's output is being printed.
//
// Also the terminal styles the tool highlights with: SGR escape sequences,
// bold red for matches, magenta for file names, green for line numbers and
// cyan for the separators.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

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
    Output() : fd_(-1) {}
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { flush(); }

    void write(std::string_view text) {
        written_ += text.size();
        if (fd_ >= 0 && buffer_.size() + text.size() > kCapacity) {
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
        ++written_;
        if (fd_ >= 0 && buffer_.size() == kCapacity) flush();
        buffer_.push_back(c);
    }
    // text in the given style, or plain when color is off; nothing for no text.
    void write_styled(std::string_view text, const Style& style, bool color) {
        if (text.empty()) return;
        if (color) write(style.on);
        write(text);
        if (color) write(Style::off);
    }

    // Writes out what is buffered; nothing without a descriptor.
    void flush();
    // What an Output without a descriptor holds, handed over.
    [[nodiscard]] std::string take() { return std::exchange(buffer_, {}); }
    [[nodiscard]] bool empty() const { return buffer_.empty(); }
    // Every byte ever given to write.
    [[nodiscard]] std::uint64_t written() const { return written_; }
    // The error of the first write that failed (an errno value), or 0.
    [[nodiscard]] int error() const { return error_; }

private:
    static constexpr std::size_t kCapacity = std::size_t{1} << 16;
    void write_out(std::string_view text);

    int fd_;
    int error_ = 0;
    std::uint64_t written_ = 0;
    std::string buffer_;
};

}  // namespace quarn::cli
