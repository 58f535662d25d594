// The configuration file as bytes at its offsets, little-endian and with the
// passwords inverted, for tests that must not build it through config_record
// or our own save: a layout fault in either then shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

using bytes = std::vector<unsigned char>;

// The fixed record and the three kinds of list records that follow it.
constexpr size_t record_size = 912;
constexpr size_t ttl_size = 84;
constexpr size_t access_size = 80;
constexpr size_t pop_size = 84;

void put16(bytes& b, size_t offset, uint16_t value);
void put32(bytes& b, size_t offset, uint32_t value);
uint16_t get16(const bytes& b, size_t offset);
uint32_t get32(const bytes& b, size_t offset);
// A text and its terminating NUL.
void put_text(bytes& b, size_t offset, const std::string& text);
std::string get_text(const bytes& b, size_t offset);
// A password: each byte inverted, then a NUL.
void put_inverted(bytes& b, size_t offset, const std::string& text);
std::string get_inverted(const bytes& b, size_t offset);
