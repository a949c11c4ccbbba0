// Reading inputs in blocks of whole lines, and the UTF-8 check.

#include "input.h"

#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace quarn::cli {

namespace {

constexpr std::size_t kMaxReadSize = std::size_t{1} << 18;

std::string error_text(int err) { return std::strerror(err); }

// Whether the eight bytes at p are all ASCII.
bool all_ascii8(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return (word & 0x8080808080808080ULL) == 0;
}

// Whether the 32 bytes at p are all ASCII: most text is, so the check
// takes long strides.
bool all_ascii32(const unsigned char* p) {
    std::uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    return ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) == 0;
}

}  // namespace

// With SSE2 (every x86-64 has it), sixteen bytes at a time: each compare
// gives 0xFF (-1) per line feed, subtracted from byte counters that are
// summed before any can pass 255. Otherwise eight bytes at a time: a byte of
// x is zero exactly where text has a line feed, and the sum below sets the
// high bit of every non-zero byte without a carry into the next one.
std::uint64_t count_newlines(std::string_view text) {
    std::uint64_t n = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i feeds = _mm_set1_epi8('\n');
    while (text.size() - i >= 16) {
        __m128i counters = _mm_setzero_si128();
        const std::size_t rounds = std::min<std::size_t>((text.size() - i) / 16, 255);
        for (std::size_t r = 0; r < rounds; ++r, i += 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
            counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(bytes, feeds));
        }
        const __m128i sums = _mm_sad_epu8(counters, _mm_setzero_si128());
        n += static_cast<std::uint64_t>(_mm_cvtsi128_si64(sums)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
    }
#else
    constexpr std::uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
    constexpr std::uint64_t kFeeds = 0x0A0A0A0A0A0A0A0AULL;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        const std::uint64_t x = word ^ kFeeds;
        n += static_cast<std::uint64_t>(std::popcount(~(((x & kLow7) + kLow7) | x) & ~kLow7));
    }
#endif
    for (; i < text.size(); ++i) n += text[i] == '\n';
    return n;
}

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        if (n - i >= 32 && all_ascii32(p + i)) {
            i += 32;
            continue;
        }
        if (n - i >= 8 && all_ascii8(p + i)) {
            i += 8;
            continue;
        }
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        // The second byte's range depends on the first: this excludes overlong
        // forms (E0 80..9F, F0 80..8F), surrogates (ED A0..BF) and code points
        // above U+10FFFF (F4 90..BF).
        std::size_t len = 0;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (b >= 0xC2 && b <= 0xDF) {
            len = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            len = 3;
            if (b == 0xE0) lo = 0xA0;
            if (b == 0xED) hi = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            len = 4;
            if (b == 0xF0) lo = 0x90;
            if (b == 0xF4) hi = 0x8F;
        } else {
            return i;
        }
        if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return i;
        for (std::size_t k = 2; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return i;
        }
        i += len;
    }
    return std::nullopt;
}

std::expected<Input, std::string> Input::open(const std::string& path, bool whole_text,
                                             std::vector<char>& buffer) {
    if (path == "-") {
        Input input(STDIN_FILENO, false, whole_text, buffer);
        struct stat st {};
        input.stream_ = ::fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode);
        input.first_size_ = kMaxReadSize;
        return input;
    }
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return std::unexpected(error_text(errno));
    Input input(fd, true, whole_text, buffer);
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(error_text(errno));
    if (S_ISDIR(st.st_mode)) return std::unexpected(error_text(EISDIR));
    input.stream_ = !S_ISREG(st.st_mode);
    // A small file is read whole into a buffer of its size (one byte more
    // sees the end); files that report no size (those of /proc among them)
    // may still have content.
    input.first_size_ = kMaxReadSize;
    if (S_ISREG(st.st_mode) && st.st_size > 0 && static_cast<std::size_t>(st.st_size) < kMaxReadSize) {
        input.first_size_ = std::max<std::size_t>(static_cast<std::size_t>(st.st_size) + 1, 4096);
        input.known_size_ = static_cast<std::size_t>(st.st_size);
    } else if (S_ISREG(st.st_mode)) {
        (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    return input;
}

std::expected<Input, std::string> Input::open_range(const std::string& path, std::uint64_t start,
                                                   std::uint64_t end, std::vector<char>& buffer) {
    auto input = open(path, false, buffer);
    if (!input) return input;
    input->known_size_ = 0;
    input->first_size_ = kMaxReadSize;
    input->range_end_ = end;
    if (start == 0) return input;
    // Past the first line feed at or after start - 1.
    char piece[4096];
    std::uint64_t at = start - 1;
    while (true) {
        const ssize_t got = ::pread(input->fd_, piece, sizeof piece, static_cast<off_t>(at));
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        if (got == 0) {
            input->eof_ = true;  // no line starts in the range
            return input;
        }
        const void* nl = std::memchr(piece, '\n', static_cast<std::size_t>(got));
        if (nl != nullptr) {
            at += static_cast<std::uint64_t>(static_cast<const char*>(nl) - piece) + 1;
            break;
        }
        at += static_cast<std::uint64_t>(got);
    }
    if (at >= end || ::lseek(input->fd_, static_cast<off_t>(at), SEEK_SET) < 0) {
        input->eof_ = true;  // the range holds no line start
    }
    input->offset_ = at;
    return input;
}

std::expected<std::uint64_t, std::string> count_line_feeds(const std::string& path, std::uint64_t from,
                                                          std::uint64_t to) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(error_text(errno));
    std::vector<char> piece(kMaxReadSize);
    std::uint64_t n = 0;
    while (from < to) {
        const ssize_t got = ::pread(fd, piece.data(), std::min<std::uint64_t>(piece.size(), to - from),
                                    static_cast<off_t>(from));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            const int err = errno;
            ::close(fd);
            return std::unexpected(error_text(err));
        }
        if (got == 0) break;
        n += count_newlines(std::string_view(piece.data(), static_cast<std::size_t>(got)));
        from += static_cast<std::uint64_t>(got);
    }
    ::close(fd);
    return n;
}

Input::Input(Input&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      owns_fd_(std::exchange(other.owns_fd_, false)),
      whole_text_(other.whole_text_),
      stream_(other.stream_),
      first_size_(other.first_size_),
      known_size_(other.known_size_),
      buffer_(std::exchange(other.buffer_, nullptr)),
      filled_(other.filled_),
      handed_out_(other.handed_out_),
      offset_(other.offset_),
      range_end_(other.range_end_),
      eof_(other.eof_) {}

Input::~Input() {
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    // A very long line grew the buffer: the next input starts small again.
    if (buffer_ != nullptr && buffer_->size() > 4 * kMaxReadSize) {
        buffer_->clear();
        buffer_->shrink_to_fit();
    }
}

std::expected<std::optional<Block>, std::string> Input::next_block() {
    // Drop what the last block handed out; the rest holds no line feed.
    if (handed_out_ > 0) {
        std::memmove(buffer_->data(), buffer_->data() + handed_out_, filled_ - handed_out_);
        filled_ -= handed_out_;
        offset_ += handed_out_;
        handed_out_ = 0;
    }
    if (buffer_->size() < first_size_) buffer_->resize(first_size_);
    while (!eof_) {
        if (filled_ == buffer_->size()) buffer_->resize(buffer_->size() * 2);
        // One read of at most kMaxReadSize, so that a block is searched
        // before more of the input is read.
        const std::size_t room = std::min(buffer_->size() - filled_, kMaxReadSize);
        const ssize_t got = ::read(fd_, buffer_->data() + filled_, room);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(error_text(errno));
        }
        if (got == 0) {
            eof_ = true;
            break;
        }
        std::size_t n = static_cast<std::size_t>(got);
        // A small file read whole needs no read that finds its end.
        if (known_size_ != 0 && offset_ + filled_ + n == known_size_) eof_ = true;
        if (range_end_) {
            // A range ends just past the first line feed at or after its end - 1.
            const std::uint64_t first = offset_ + filled_;
            const std::uint64_t from = std::max<std::uint64_t>(first, *range_end_ == 0 ? 0 : *range_end_ - 1);
            if (from < first + n) {
                const void* nl = std::memchr(buffer_->data() + filled_ + (from - first), '\n', first + n - from);
                if (nl != nullptr) {
                    n = static_cast<std::size_t>(static_cast<const char*>(nl) - (buffer_->data() + filled_)) + 1;
                    eof_ = true;
                }
            }
        }
        const void* last_nl = whole_text_ ? nullptr : memrchr(buffer_->data() + filled_, '\n', n);
        filled_ += n;
        if (last_nl != nullptr) {
            handed_out_ = static_cast<std::size_t>(static_cast<const char*>(last_nl) - buffer_->data()) + 1;
            return Block{std::string_view(buffer_->data(), handed_out_), offset_};
        }
    }
    if (filled_ == 0) return std::nullopt;
    handed_out_ = filled_;
    return Block{std::string_view(buffer_->data(), handed_out_), offset_};
}

}  // namespace quarn::cli
