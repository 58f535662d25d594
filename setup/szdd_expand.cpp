#include "setup/szdd_expand.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned char magic[8] = {'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33};
constexpr size_t header_size = 14;
constexpr unsigned window_size = 4096;
constexpr unsigned window_mask = window_size - 1;
constexpr unsigned first_write_position = window_size - 16;
constexpr size_t buffer_size = 64 * 1024;

struct Reader {
    int fd = -1;
    unsigned char buffer[buffer_size];
    size_t position = 0;
    size_t length = 0;
    bool failed = false;
    int error = 0;
};

// The next byte, or -1 at the end of the file or after a read error.
int next_byte(Reader& reader) {
    if (reader.position == reader.length) {
        if (reader.failed) return -1;
        ssize_t got;
        do {
            got = read(reader.fd, reader.buffer, sizeof reader.buffer);
        } while (got < 0 && errno == EINTR);
        if (got <= 0) {
            if (got < 0) {
                reader.failed = true;
                reader.error = errno;
            }
            return -1;
        }
        reader.position = 0;
        reader.length = static_cast<size_t>(got);
    }
    return reader.buffer[reader.position++];
}

struct Writer {
    int fd = -1;
    unsigned char buffer[buffer_size];
    size_t length = 0;
    bool failed = false;
    int error = 0;
};

void flush(Writer& writer) {
    size_t done = 0;
    while (!writer.failed && done < writer.length) {
        ssize_t wrote = write(writer.fd, writer.buffer + done, writer.length - done);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) {
            writer.failed = true;
            writer.error = wrote < 0 ? errno : ENOSPC;
            break;
        }
        done += static_cast<size_t>(wrote);
    }
    writer.length = 0;
}

void put_byte(Writer& writer, unsigned char byte) {
    if (writer.length == sizeof writer.buffer) flush(writer);
    writer.buffer[writer.length++] = byte;
}

ExpandResult failure(bool compressed, std::string error) {
    ExpandResult result;
    result.was_compressed = compressed;
    result.error = std::move(error);
    return result;
}

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

// The LZSS body after the header. Stops at the first byte that would go past
// the stated length, so a hostile stream cannot make the output grow.
std::string expand_body(Reader& in, Writer& out, uint64_t expected) {
    unsigned char window[window_size];
    std::memset(window, ' ', sizeof window);
    unsigned write_position = first_write_position;
    uint64_t produced = 0;
    for (;;) {
        int flags = next_byte(in);
        if (flags < 0) break;
        bool ended = false;
        for (int bit = 0; bit < 8 && !ended; ++bit) {
            if (flags & (1 << bit)) {
                int byte = next_byte(in);
                if (byte < 0) {
                    ended = true;
                    break;
                }
                if (produced == expected) return "the data goes on past the stated length";
                window[write_position] = static_cast<unsigned char>(byte);
                write_position = (write_position + 1) & window_mask;
                put_byte(out, static_cast<unsigned char>(byte));
                ++produced;
                continue;
            }
            int low = next_byte(in);
            if (low < 0) {
                ended = true;
                break;
            }
            int high = next_byte(in);
            if (high < 0) {
                if (in.failed) break;
                return "the data ends inside a back reference";
            }
            unsigned from = static_cast<unsigned>(low) | ((static_cast<unsigned>(high) & 0xF0) << 4);
            unsigned count = (static_cast<unsigned>(high) & 0x0F) + 3;
            if (count > expected - produced) return "the data goes on past the stated length";
            // Byte by byte: a reference may overlap the bytes it writes.
            for (unsigned i = 0; i < count; ++i) {
                unsigned char byte = window[(from + i) & window_mask];
                window[write_position] = byte;
                write_position = (write_position + 1) & window_mask;
                put_byte(out, byte);
            }
            produced += count;
        }
        if (ended) break;
    }
    if (in.failed) return system_error("reading failed", in.error);
    if (produced != expected) {
        return "the data ends after " + std::to_string(produced) + " of " + std::to_string(expected) +
               " bytes";
    }
    return {};
}

}  // namespace

ExpandResult expand_or_copy(const std::string& source, const std::string& destination, int mode) {
    int source_fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (source_fd < 0) return failure(false, system_error(source, errno));
    struct stat source_status {};
    if (fstat(source_fd, &source_status) != 0 || !S_ISREG(source_status.st_mode)) {
        close(source_fd);
        return failure(false, source + ": not a regular file");
    }

    // Both buffers together are 128 KiB: too much for a small stack.
    auto in = std::make_unique<Reader>();
    auto out = std::make_unique<Writer>();
    in->fd = source_fd;

    unsigned char header[header_size];
    size_t header_length = 0;
    while (header_length < header_size) {
        int byte = next_byte(*in);
        if (byte < 0) break;
        header[header_length++] = static_cast<unsigned char>(byte);
    }
    bool compressed = header_length >= sizeof magic && std::memcmp(header, magic, sizeof magic) == 0;

    std::string error;
    if (in->failed) {
        error = system_error(source, in->error);
    } else if (compressed && header_length < header_size) {
        error = source + ": the header is cut short";
    } else if (compressed && header[8] != 'A') {
        error = source + ": unknown compression method";
    }

    std::string temporary = destination + ".XXXXXX";
    if (error.empty()) {
        out->fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (out->fd < 0) error = system_error(destination, errno);
    }

    if (error.empty()) {
        if (compressed) {
            uint64_t expected = uint64_t{header[10]} | uint64_t{header[11]} << 8 |
                                uint64_t{header[12]} << 16 | uint64_t{header[13]} << 24;
            std::string body_error = expand_body(*in, *out, expected);
            if (!body_error.empty()) error = source + ": " + body_error;
        } else {
            for (size_t i = 0; i < header_length; ++i) put_byte(*out, header[i]);
            for (int byte; (byte = next_byte(*in)) >= 0;) put_byte(*out, static_cast<unsigned char>(byte));
            if (in->failed) error = system_error(source, in->error);
        }
    }
    if (error.empty()) {
        flush(*out);
        if (out->failed) error = system_error(destination, out->error);
    }
    if (error.empty() && fchmod(out->fd, mode >= 0 ? static_cast<mode_t>(mode) & 0777 : source_status.st_mode & 0777) != 0)
        error = system_error(destination, errno);
    if (error.empty() && fsync(out->fd) != 0) error = system_error(destination, errno);
    if (out->fd >= 0 && close(out->fd) != 0 && error.empty()) error = system_error(destination, errno);
    if (out->fd >= 0 && error.empty() && rename(temporary.c_str(), destination.c_str()) != 0)
        error = system_error(destination, errno);
    if (out->fd >= 0 && !error.empty()) unlink(temporary.c_str());
    close(source_fd);

    if (!error.empty()) return failure(compressed, error);
    ExpandResult result;
    result.ok = true;
    result.was_compressed = compressed;
    return result;
}
