/*
 * Compresses one file into SZDD: a 14-byte header with fixed bytes, last_character and the 32-bit
 * little-endian length, then groups of a flag byte and up to eight items, each a literal byte or a
 * two-byte window reference. The source streams through read_buffer into ring, and matches come
 * greedily from hash chains over three-byte keys in head and previous. Output streams through
 * group into write_buffer. All of this lives in one State. Each step loads input ahead with fill
 * before matching, then hashes the covered positions; end_group and flush_out run before errors
 * are judged.
 */
#include "tools/szdd/szdd_compress.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr unsigned window_size = 4096;
// The expander starts filling its window at this slot, so source position p maps to window slot (p
// + 4080) mod 4096.
constexpr unsigned first_write_position = window_size - 16;
constexpr unsigned min_match = 3;
constexpr unsigned max_match = 18;
// A little short of the window, so that no reference ever reaches the
// window slot the expander is about to write, whatever order it copies in.
constexpr unsigned max_distance = window_size - max_match;
// Input kept around the current position: the window behind, the longest
// match and the hashes of its bytes ahead.
constexpr unsigned ring_size = 2 * window_size;
constexpr unsigned ring_mask = ring_size - 1;
// A full match plus two bytes, so hash_at can read three bytes at every position a match covers.
constexpr unsigned lookahead = max_match + 2;
constexpr unsigned hash_bits = 13;
constexpr unsigned max_chain = 256;
constexpr size_t buffer_size = 64 * 1024;

// The buffers and tables take over 200 KiB, which is why the caller puts the State on the heap.
struct State {
    int in_fd = -1;
    unsigned char read_buffer[buffer_size];
    size_t read_position = 0;
    size_t read_length = 0;
    bool read_done = false;
    int read_error = 0;

    unsigned char ring[ring_size];
    uint64_t loaded = 0;                 // bytes of the source read into ring
    uint64_t head[1u << hash_bits] = {};  // newest position + 1 per hash, 0 = none
    uint64_t previous[window_size] = {};  // older position + 1 with the same hash

    int out_fd = -1;
    unsigned char write_buffer[buffer_size];
    size_t write_length = 0;
    int write_error = 0;
    unsigned char group[1 + 8 * 2];  // a flag byte and up to eight items
    size_t group_length = 1;
    unsigned group_items = 0;
};

// Reads on until wanted bytes are loaded, but never more than one byte past
// the length the header states, which is enough to see a file that grew.
void fill(State& s, uint64_t wanted, uint64_t length) {
    if (wanted > length + 1) wanted = length + 1;
    while (s.loaded < wanted && !s.read_done) {
        if (s.read_position == s.read_length) {
            ssize_t got;
            do {
                got = read(s.in_fd, s.read_buffer, sizeof s.read_buffer);
            } while (got < 0 && errno == EINTR);
            // End of file and a read error both stop reading; a short file then shows as loaded
            // below length.
            if (got <= 0) {
                if (got < 0) s.read_error = errno;
                s.read_done = true;
                break;
            }
            s.read_position = 0;
            s.read_length = static_cast<size_t>(got);
        }
        s.ring[s.loaded & ring_mask] = s.read_buffer[s.read_position++];
        ++s.loaded;
    }
}

void flush_out(State& s) {
    size_t done = 0;
    while (s.write_error == 0 && done < s.write_length) {
        ssize_t wrote = write(s.out_fd, s.write_buffer + done, s.write_length - done);
        if (wrote < 0 && errno == EINTR) continue;
        // A write that accepts nothing would repeat forever, so it is reported as ENOSPC.
        if (wrote <= 0) s.write_error = wrote < 0 ? errno : ENOSPC;
        else done += static_cast<size_t>(wrote);
    }
    s.write_length = 0;
}

void write_out(State& s, const unsigned char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (s.write_length == sizeof s.write_buffer) flush_out(s);
        s.write_buffer[s.write_length++] = bytes[i];
    }
}

// Bit i of the flag byte marks item i as a literal; a clear bit marks a two-byte reference.
void end_group(State& s) {
    if (s.group_items == 0) return;
    write_out(s, s.group, s.group_length);
    s.group[0] = 0;
    s.group_length = 1;
    s.group_items = 0;
}

void add_literal(State& s, unsigned char byte) {
    s.group[0] = static_cast<unsigned char>(s.group[0] | (1u << s.group_items));
    s.group[s.group_length++] = byte;
    if (++s.group_items == 8) end_group(s);
}

void add_match(State& s, uint64_t from, unsigned length) {
    // A match from source position 20 of length 5 gives slot (20 + 4080) % 4096 = 4, stored as
    // 0x04 and 0x02: the low eight bits of the slot, then its high four bits above length - 3.
    unsigned window_position = static_cast<unsigned>((from + first_write_position) % window_size);
    s.group[s.group_length++] = static_cast<unsigned char>(window_position & 0xFF);
    s.group[s.group_length++] =
        static_cast<unsigned char>(((window_position >> 4) & 0xF0) | (length - min_match));
    if (++s.group_items == 8) end_group(s);
}

unsigned hash_at(const State& s, uint64_t position) {
    uint32_t key = uint32_t{s.ring[position & ring_mask]} << 16 |
                   uint32_t{s.ring[(position + 1) & ring_mask]} << 8 | s.ring[(position + 2) & ring_mask];
    // Keeps the top hash_bits bits of the product, an index into head.
    return (key * 2654435761u) >> (32 - hash_bits);
}

void insert(State& s, uint64_t position) {
    // The last two bytes of the file have no full key and stay out of the chains.
    if (position + min_match > s.loaded) return;
    unsigned hash = hash_at(s, position);
    // previous is indexed modulo the window, so an entry older than window_size positions is
    // overwritten; longest_match notices this when a link does not point backwards.
    s.previous[position % window_size] = s.head[hash];
    s.head[hash] = position + 1;
}

// The longest earlier occurrence of the bytes at position, through the hash
// chain; 0 when there is none of min_match bytes.
unsigned longest_match(const State& s, uint64_t position, uint64_t& from) {
    uint64_t remaining = s.loaded - position;
    if (remaining < min_match) return 0;
    // Matches are limited to the bytes loaded, so near the end of the file a match never runs past
    // it.
    unsigned limit = remaining < max_match ? static_cast<unsigned>(remaining) : max_match;
    unsigned best = 0;
    uint64_t candidate = s.head[hash_at(s, position)];
    for (unsigned steps = 0; candidate != 0 && steps < max_chain; ++steps) {
        uint64_t at = candidate - 1;
        // Chains run newest first, so once one candidate is beyond max_distance all later ones are
        // too.
        if (at >= position || position - at > max_distance) break;
        unsigned length = 0;
        while (length < limit && s.ring[(at + length) & ring_mask] == s.ring[(position + length) & ring_mask])
            ++length;
        if (length > best) {
            best = length;
            from = at;
            if (length == limit) break;
        }
        uint64_t next = s.previous[at % window_size];
        // A link of zero or one not older than at comes from an overwritten slot, so the chain
        // ends there.
        if (next == 0 || next - 1 >= at) break;
        candidate = next;
    }
    return best >= min_match ? best : 0;
}

std::string system_error(std::string_view what, int error) {
    return std::string(what) + ": " + std::strerror(error);
}

}  // namespace

CompressResult szdd_compress_file(const std::string& source, const std::string& destination,
                                  unsigned char last_character) {
    CompressResult result;
    int in_fd = open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in_fd < 0) {
        result.error = system_error(source, errno);
        return result;
    }
    struct stat status {};
    if (fstat(in_fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(in_fd);
        result.error = source + ": not a regular file";
        return result;
    }
    // The header holds the length in 32 bits.
    if (static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
        close(in_fd);
        result.error = source + ": too large for the format (4 GiB at most)";
        return result;
    }
    int out_fd = open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out_fd < 0) {
        result.error = system_error(destination, errno);
        close(in_fd);
        return result;
    }

    auto s = std::make_unique<State>();
    s->in_fd = in_fd;
    s->out_fd = out_fd;
    s->group[0] = 0;

    uint64_t length = static_cast<uint64_t>(status.st_size);
    const unsigned char header[14] = {
        'S', 'Z', 'D', 'D', 0x88, 0xF0, 0x27, 0x33, 'A', last_character,
        static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
        static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    write_out(*s, header, sizeof header);

    uint64_t position = 0;
    fill(*s, lookahead, length);
    // Greedy parsing: the longest match here is taken without looking for a better one further on.
    while (position < s->loaded && s->write_error == 0) {
        uint64_t from = 0;
        unsigned advance = longest_match(*s, position, from);
        if (advance != 0) {
            add_match(*s, from, advance);
        } else {
            add_literal(*s, s->ring[position & ring_mask]);
            advance = 1;
        }
        // Every covered position is hashed, including those inside a match, so later matches can
        // start anywhere in it.
        for (unsigned i = 0; i < advance; ++i) insert(*s, position + i);
        position += advance;
        fill(*s, position + lookahead, length);
    }
    end_group(*s);
    flush_out(*s);

    if (s->read_error != 0) {
        result.error = system_error(source, s->read_error);
    } else if (s->loaded != length) {
        result.error = source + ": the file changed while it was read";
    } else if (s->write_error != 0) {
        result.error = system_error(destination, s->write_error);
    }
    if (close(out_fd) != 0 && result.error.empty()) result.error = system_error(destination, errno);
    close(in_fd);
    if (!result.error.empty()) {
        // Any failure, including a failed close, removes the partial output.
        unlink(destination.c_str());
        return result;
    }
    result.ok = true;
    return result;
}
