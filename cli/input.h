#pragma once
// One input of the tool (a file or standard input), handed out as blocks of
// whole lines. A regular file is mapped into memory and comes as a single
// block; a pipe, a terminal or anything that cannot be mapped is read in
// large pieces, and each block ends at the last line feed read so far, so
// output keeps pace with a stream that is still being written. With
// whole_text the input is always one block.
//
// Every block is checked to be valid UTF-8 before it is handed out (the
// engine only ever sees valid UTF-8): a block that is not valid ends the
// input with an error naming the first bad byte.

#include <cstddef>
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
    // "No such file or directory".
    [[nodiscard]] static std::expected<Input, std::string> open(const std::string& path,
                                                                bool whole_text);
    Input(Input&& other) noexcept;
    Input& operator=(Input&&) = delete;
    Input(const Input&) = delete;
    ~Input();

    // The next block, none at the end of the input; the view stays valid
    // until the next call. The error is a message about the input.
    [[nodiscard]] std::expected<std::optional<Block>, std::string> next_block();

    // Whether the input is being read as a stream (not mapped).
    [[nodiscard]] bool is_stream() const { return mapped_ == nullptr; }

private:
    Input(int fd, bool owns_fd, bool whole_text) : fd_(fd), owns_fd_(owns_fd), whole_text_(whole_text) {}
    std::expected<std::optional<Block>, std::string> next_mapped_block();
    std::expected<std::optional<Block>, std::string> next_stream_block();
    std::expected<std::optional<Block>, std::string> checked(Block block);

    int fd_;
    bool owns_fd_;
    bool whole_text_;
    const char* mapped_ = nullptr;
    std::size_t mapped_size_ = 0;
    bool mapped_done_ = false;
    std::vector<char> buffer_;  // stream data; [0, filled_) holds bytes read
    std::size_t filled_ = 0;
    std::size_t handed_out_ = 0;  // bytes of buffer_ handed out in the last block
    std::size_t offset_ = 0;      // input offset of buffer_[0]
    std::size_t lines_before_ = 0;  // line feeds in the blocks handed out before
    bool eof_ = false;
};

// The byte offset of the first byte of text that is not part of a
// well-formed UTF-8 character, or none when the whole text is valid.
[[nodiscard]] std::optional<std::size_t> first_invalid_utf8(std::string_view text);

}  // namespace quarn::cli
