#pragma once
// One input of the tool (a file or standard input), handed out as blocks of
// whole lines. Every input is read, 256 KB at a time (a block grows past
// that only for a longer line). A file is never mapped into memory: a
// mapped file that shrinks while it is searched (a log truncated by its
// rotation) kills the process that reads past its new end, and nothing in
// the tool's power prevents that. Each block ends at the last line feed read so far, so output keeps
// pace with a stream that is still being written, and nothing past the
// block is read before the block has been searched: a search that stops
// early (-q, -l, -m, a closed pipe) reads no further. With whole_text the
// input is one block.
//
// Blocks are bytes as they stand; checking them for UTF-8 is the searcher's
// business (invalid bytes do not stop a search).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::cli {

struct Block {
    std::string_view text;
    std::size_t offset;  // byte offset of text in the whole input
};

class Input {
public:
    // path "-" is standard input. The error is the reason, such as
    // "No such file or directory". buffer holds what is read; it outlives
    // the Input and serves one input after another (fresh memory for every
    // small file would cost more than reading it).
    [[nodiscard]] static std::expected<Input, std::string> open(const std::string& path, bool whole_text,
                                                                std::vector<char>& buffer);
    // The lines of a regular file that start in [aligned(start),
    // aligned(end)), where aligned(x) is 0 for 0 and otherwise the position
    // just past the first line feed at or after x - 1: pieces cut at any
    // offsets hold every line exactly once, whole. Block offsets count from
    // the file's start.
    [[nodiscard]] static std::expected<Input, std::string> open_range(const std::string& path, std::uint64_t start,
                                                                      std::uint64_t end, std::vector<char>& buffer);
    Input(Input&& other) noexcept;
    Input& operator=(Input&&) = delete;
    Input(const Input&) = delete;
    ~Input();

    // The next block, none at the end of the input; the view stays valid
    // until the next call. The error is a message about the input.
    [[nodiscard]] std::expected<std::optional<Block>, std::string> next_block();

    // Whether the last block handed out was the input's last (known
    // without another read: a small file read whole, a range's end).
    [[nodiscard]] bool exhausted() const { return eof_ && handed_out_ == filled_; }

    // Whether the input is not a regular file (a pipe, a terminal): its
    // output is then flushed block by block.
    [[nodiscard]] bool is_stream() const { return stream_; }

private:
    Input(int fd, bool owns_fd, bool whole_text, std::vector<char>& buffer)
        : fd_(fd), owns_fd_(owns_fd), whole_text_(whole_text), buffer_(&buffer) {}

    int fd_;
    bool owns_fd_;
    bool whole_text_;
    bool stream_ = true;
    std::size_t first_size_ = 0;  // the size of the first read buffer
    std::size_t known_size_ = 0;  // a small regular file's size when opened, else 0
    std::vector<char>* buffer_;  // [0, filled_) holds bytes read
    std::size_t filled_ = 0;
    std::size_t handed_out_ = 0;  // bytes of buffer_ handed out in the last block
    std::size_t offset_ = 0;      // input offset of buffer_[0]
    std::optional<std::uint64_t> range_end_;  // a range's nominal end
    bool eof_ = false;
};

// The line feeds in text, counted sixteen bytes at a time.
[[nodiscard]] std::uint64_t count_newlines(std::string_view text);

// The line feeds in [from, to) of the file at path.
[[nodiscard]] std::expected<std::uint64_t, std::string> count_line_feeds(const std::string& path,
                                                                         std::uint64_t from, std::uint64_t to);

// The byte offset of the first byte of text that is not part of a
// well-formed UTF-8 character, or none when the whole text is valid.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace quarn::cli
