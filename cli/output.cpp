// The write loop behind Output.

#include "output.h"

#include <unistd.h>

#include <cerrno>

namespace quarn::cli {

// flush hands the buffer to write_out, which loops because one write call may take only part of
// the text, and retries an interrupted call with the same remainder.
void Output::flush() {
    if (buffer_.empty() || fd_ < 0) return;
    write_out(buffer_);
    buffer_.clear();
}

void Output::write_out(std::string_view text) {
    while (!text.empty() && error_ == 0) {
        const ssize_t done = ::write(fd_, text.data(), text.size());
        if (done < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(done));
    }
}

}  // namespace quarn::cli
