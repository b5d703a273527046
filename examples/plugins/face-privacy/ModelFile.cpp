/*
 * Computes SHA-256 by hand and uses it to accept or refuse a model file. readModelFile goes from
 * the cheapest check to the dearest: existence, file type, size, then content digest, and the
 * first failure fills error and returns false. sha256Hex feeds 64-byte blocks to compress, which
 * folds each one into an eight-word state, so blocks must go in message order.
 */
#include "ModelFile.h"

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace zorv::skiv::examples::face {
namespace {

constexpr std::array<uint32_t, 64> kRounds = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Needs bits from 1 to 31, since shifting a 32-bit value by 32 is undefined; the callers pass
// constants from 2 to 25.
uint32_t rotate(uint32_t value, int bits) {
  return (value >> bits) | (value << (32 - bits));
}

void compress(std::array<uint32_t, 8>& state, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) {
    // Bytes are joined big-endian whatever the host's byte order: 61 62 63 80 becomes 0x61626380.
    // The casts come before the shifts so that a high byte never lands in a signed int's sign bit.
    w[i] = static_cast<uint32_t>(block[4 * i]) << 24 | static_cast<uint32_t>(block[4 * i + 1]) << 16 |
           static_cast<uint32_t>(block[4 * i + 2]) << 8 | block[4 * i + 3];
  }
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  // The rounds work on a copy, because the state from before the block is added back at the end.
  std::array<uint32_t, 8> v = state;
  for (int i = 0; i < 64; ++i) {
    const uint32_t s1 = rotate(v[4], 6) ^ rotate(v[4], 11) ^ rotate(v[4], 25);
    const uint32_t choice = (v[4] & v[5]) ^ (~v[4] & v[6]);
    const uint32_t t1 = v[7] + s1 + choice + kRounds[i] + w[i];
    const uint32_t s0 = rotate(v[0], 2) ^ rotate(v[0], 13) ^ rotate(v[0], 22);
    const uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
    // The right side is built whole from the old v before the assignment, so each word moves one
    // place along without being overwritten first.
    v = {t1 + s0 + majority, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
  }
  for (int i = 0; i < 8; ++i) {
    state[i] += v[i];
  }
}

}  // namespace

std::string sha256Hex(const uint8_t* bytes, std::size_t size) {
  std::array<uint32_t, 8> state = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                   0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::size_t at = 0;
  for (; at + 64 <= size; at += 64) {
    compress(state, bytes + at);
  }
  // The tail, a 1 bit, zeros, and the length in bits: one block or two.
  uint8_t tail[128] = {};
  // At most 63 here, so the 0x80 byte still fits the first block.
  const std::size_t left = size - at;
  for (std::size_t i = 0; i < left; ++i) {
    tail[i] = bytes[at + i];
  }
  tail[left] = 0x80;
  // The 9 is the 0x80 byte plus the 8-byte length: 55 bytes left make exactly 64 and one block, 56
  // make 65 and need two.
  const std::size_t blocks = left + 9 <= 64 ? 1 : 2;
  const uint64_t bits = static_cast<uint64_t>(size) * 8;
  for (int i = 0; i < 8; ++i) {
    // Writes the length big-endian, lowest byte last, at the end of the final block.
    tail[blocks * 64 - 1 - i] = static_cast<uint8_t>(bits >> (8 * i));
  }
  for (std::size_t i = 0; i < blocks; ++i) {
    compress(state, tail + 64 * i);
  }
  std::string hex;
  char digits[9];
  for (uint32_t word : state) {
    std::snprintf(digits, sizeof digits, "%08x", word);
    hex += digits;
  }
  return hex;
}

bool readModelFile(const std::string& path, const ModelIdentity& identity, std::vector<uint8_t>& bytes,
                   std::string& error) {
  std::error_code failed;
  const auto status = std::filesystem::status(path, failed);
  if (!std::filesystem::exists(status)) {
    error = "no face model at '" + path + "'";
    return false;
  }
  if (!std::filesystem::is_regular_file(status)) {
    error = "the face model '" + path + "' is not a regular file";
    return false;
  }
  const uint64_t size = std::filesystem::file_size(path, failed);
  // Comparing sizes before the resize keeps the allocation at the stated size, however large the
  // file is.
  if (failed || size != identity.size) {
    error = "the face model '" + path + "' has " + std::to_string(size) + " bytes, not the " +
            std::to_string(identity.size) + " of " + identity.name;
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  bytes.resize(static_cast<std::size_t>(size));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "cannot read the face model '" + path + "'";
    return false;
  }
  const std::string digest = sha256Hex(bytes.data(), bytes.size());
  // Compares text, so identity.sha256 must be lowercase as %08x prints it. On a mismatch bytes
  // still holds the refused content; callers must go by the return value.
  if (digest != identity.sha256) {
    error = "the face model '" + path + "' has the SHA-256 digest " + digest + ", not the " +
            identity.sha256 + " of " + identity.name;
    return false;
  }
  return true;
}

}  // namespace zorv::skiv::examples::face
