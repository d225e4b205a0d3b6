// Helpers of bench/run-android-bench, which times them against the named limits.
//
//   talvex_bench_android_bench make-container <file> <megabytes>
//       writes a crypt15 container of about that many MB (10^6 bytes) holding a zlib stream of
//       SQLite-like pages, encrypted with the test key, streaming (memory stays small).
//   talvex_bench_android_bench decrypt <container> <out file>
//       decrypts and inflates it with our decryptor (the measured side).
//   talvex_bench_android_bench limit-params <container>
//       prints "offset length key iv" for the command-line limit: where the ciphertext lies, the
//       AES key, and the CTR counter block with which GCM starts encrypting (inc32 of J0).
//   talvex_bench_android_bench limit <container> <out file>
//       the same decryption done as barely as libcrypto and zlib allow, for the limit: the
//       ciphertext read in 1 MiB pieces, AES-256-GCM (tag checked), inflate, written out; no
//       header parsing (the offset comes from limit-params' reading), no MD5, no database check,
//       no temporary file.
//   talvex_bench_android_bench make-db <app folder> <messages> <chats>
//       writes <app folder>/Databases/msgstore.db in the Android layout.

#include <openssl/evp.h>
#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "opening/android_crypt.h"
#include "support/android_crypt_builder.h"
#include "support/android_store_builder.h"

namespace {

namespace fs = std::filesystem;
using talvex::testing::Bytes16;

// page() returns strings of exactly this many bytes.
constexpr std::size_t PAGE = 4096;
// The same bytes go into the header and into the GCM setup, so a reader can start from the header
// alone. At 16 bytes instead of GCM's default 12, the IV needs its length set on each context, and
// the first counter block has to be computed with GHASH.
const Bytes16 IV = {0x3b, 0x91, 0x07, 0xc2, 0x55, 0x1e, 0xa8, 0x64,
                    0x0d, 0xf3, 0x72, 0x29, 0xbe, 0x46, 0x80, 0x1c};

// Derives the AES key from the same hex text that decrypt() hands to the library, so the
// containers written here open there.
std::array<std::uint8_t, 32> bench_key() {
  return talvex::android_key_from_hex(talvex::testing::TEST_BACKUP_KEY_HEX).aes_key;
}

// Throws when ok is false, and main turns that into a message and exit code 1. Since "failed to "
// is put in front, what has to read as a verb phrase. Calls chained with && in the argument run in
// order and stop at the first that fails.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("failed to ") + what);
}

// Pages that look like a chat database to zlib: runs of message text and row headers, with
// random identifiers in between, so that they shrink about as much as real stores do.
class PageMaker {
 public:
  // Only number 0 changes what is written; the rest comes from the generator's state, which runs
  // on from call to call. A new PageMaker therefore repeats the same sequence of pages.
  std::string page(std::uint64_t number) {
    std::string p;
    p.reserve(PAGE);
    // The explicit length keeps the closing NUL, which belongs to SQLite's 16-byte file signature;
    // without it the append would stop after 15 bytes.
    if (number == 0) p.append("SQLite format 3\0", 16);
    static const char* const WORDS[] = {"see",   "you", "tomorrow", "ok",    "thanks", "great",
                                        "call",  "me",  "later",    "photo", "home",   "when",
                                        "lunch", "yes", "no",       "maybe", "train",  "nice"};
    while (p.size() < PAGE) {
      const std::uint64_t r = next();
      // One draw in four adds three random bytes, which deflate can hardly shrink; the others add
      // a word. With r = 5 the word is WORDS[5], "great", and as 5 >> 8 is 0 it is followed by a
      // full stop and a space.
      if (r % 4 == 0) {
        for (int i = 0; i < 3; ++i) p += static_cast<char>(next() & 0xFF);
      } else {
        p += WORDS[r % std::size(WORDS)];
        p += (r >> 8) % 7 == 0 ? ". " : " ";
      }
    }
    // The last word may run past the end: "tomorrow" with its full stop and space, added at 4095
    // bytes, gives 4105. The cut restores the exact page size.
    p.resize(PAGE);
    return p;
  }

 private:
  // A xorshift generator. Its state must not be zero, because zero would stay zero for good; the
  // fixed seed is not, and the steps never lead there from another value.
  std::uint64_t next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_;
  }
  std::uint64_t state_ = 0x9E3779B97F4A7C15ull;
};

// Lets unique_ptr own an OpenSSL context, so that it is also freed when a check throws.
struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DigestFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// Streams the container: header, then GCM ciphertext of the deflated pages, tag and MD5.
class ContainerWriter {
 public:
  ContainerWriter(const fs::path& file, const std::string& header)
      : out_(file, std::ios::binary | std::ios::trunc),
        gcm_(EVP_CIPHER_CTX_new()),
        md5_(EVP_MD_CTX_new()) {
    check(out_.good(), "create the container");
    const auto key = bench_key();
    // The first call only chooses the cipher, because the IV length has to be set before the third
    // call hands over the key and the IV.
    check(EVP_EncryptInit_ex(gcm_.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
              EVP_CIPHER_CTX_ctrl(gcm_.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) > 0 &&
              EVP_EncryptInit_ex(gcm_.get(), nullptr, nullptr, key.data(), IV.data()) > 0 &&
              EVP_DigestInit_ex(md5_.get(), EVP_md5(), nullptr) > 0,
          "start the ciphers");
    // The header passes through put() and not encrypt(): it stays readable, but counts in the MD5
    // and in written(). It has to go out before the first compress().
    put(reinterpret_cast<const std::uint8_t*>(header.data()), header.size());
    // Level 1 is zlib's fastest.
    check(deflateInit(&z_, 1) == Z_OK, "start deflate");
  }
  // Frees zlib's state even when an exception kept finish() from being reached; z_ is a plain
  // struct and has no destructor of its own.
  ~ContainerWriter() { deflateEnd(&z_); }

  // May be called repeatedly with parts of one zlib stream. Under Z_NO_FLUSH zlib can hold data
  // back, so a call may write less than it was given, or nothing.
  void compress(const std::string& data, int flush) {
    // The cast is there because zlib declares next_in without const; deflate only reads from it.
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    int ret = Z_OK;
    // A completely filled buffer may mean that more output is waiting, so deflate is asked again.
    // With Z_FINISH the loop goes on until zlib reports the end of the stream.
    do {
      z_.next_out = deflated_.data();
      z_.avail_out = static_cast<uInt>(deflated_.size());
      ret = deflate(&z_, flush);
      check(ret != Z_STREAM_ERROR, "deflate");
      encrypt(deflated_.data(), deflated_.size() - z_.avail_out);
    } while (z_.avail_out == 0 || (flush == Z_FINISH && ret != Z_STREAM_END));
  }

  // Counts what went through put(), which is the header, the ciphertext and the tag, but not the
  // closing MD5. Data still held inside deflate is not in it yet.
  std::uint64_t written() const { return written_; }

  // Call once, after the last compress(). The order is fixed: the rest of the deflate stream must
  // be encrypted before GCM is closed, and the tag exists only after that and must be hashed
  // before the MD5 is closed.
  void finish() {
    compress("", Z_FINISH);
    std::uint8_t tag[16], md5[EVP_MAX_MD_SIZE];
    int tail = 0;
    unsigned md5_size = 0;
    // GCM has no padding, so the final call yields no further bytes and tag can serve as its
    // output buffer before it receives the real tag.
    check(EVP_EncryptFinal_ex(gcm_.get(), tag, &tail) > 0 &&
              EVP_CIPHER_CTX_ctrl(gcm_.get(), EVP_CTRL_GCM_GET_TAG, 16, tag) > 0,
          "finish GCM");
    put(tag, sizeof tag);
    check(EVP_DigestFinal_ex(md5_.get(), md5, &md5_size) > 0, "finish MD5");
    // Written past put(), since the digest is already closed and does not cover itself.
    out_.write(reinterpret_cast<const char*>(md5), md5_size);
    // Closing flushes the stream's buffer, so a write that fails late is seen only by a check made
    // after it.
    out_.close();
    check(out_.good(), "write the container");
  }

 private:
  // GCM output is as long as its input, and the input is at most one full deflated_ buffer, so it
  // fits into sealed_.
  void encrypt(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    int n = 0;
    check(EVP_EncryptUpdate(gcm_.get(), sealed_.data(), &n, data, static_cast<int>(size)) > 0,
          "encrypt");
    put(sealed_.data(), static_cast<std::size_t>(n));
  }
  // The one way into the file for all but the MD5, which keeps file, digest and count in step.
  void put(const std::uint8_t* data, std::size_t size) {
    check(EVP_DigestUpdate(md5_.get(), data, size) > 0, "hash");
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    written_ += size;
  }

  std::ofstream out_;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> gcm_;
  std::unique_ptr<EVP_MD_CTX, DigestFree> md5_;
  // Zeroed because deflateInit reads the allocator fields, where null selects zlib's own
  // allocator.
  z_stream z_{};
  // sealed_ must be no smaller than this buffer, as encrypt() can be given all of it at once.
  std::vector<std::uint8_t> deflated_ = std::vector<std::uint8_t>(1 << 20);
  std::vector<std::uint8_t> sealed_ = std::vector<std::uint8_t>(1 << 20);
  std::uint64_t written_ = 0;
};

std::string crypt15_header() {
  using namespace talvex::testing;
  const std::string iv(reinterpret_cast<const char*>(IV.data()), IV.size());
  // Nested protobuf messages under one length prefix: the IV is field 1 inside field 3, and the
  // version text is field 1 inside field 4.
  return length_prefixed(proto_varint_field(1, 1) + proto_bytes_field(3, proto_bytes_field(1, iv)) +
                         proto_bytes_field(4, proto_bytes_field(1, "2.24.9.77")));
}

// The size is measured on the compressed output, not on the pages, and the loop can overshoot it
// by about one batch. With 0 megabytes no page is made and the container holds an empty zlib
// stream.
int make_container(const fs::path& file, std::uint64_t megabytes) {
  const std::uint64_t target = megabytes * 1000 * 1000;
  ContainerWriter writer(file, crypt15_header());
  PageMaker pages;
  std::string batch;
  // n runs on across the batches, so only the very first page carries the SQLite signature.
  for (std::uint64_t n = 0; writer.written() < target;) {
    batch.clear();
    // 256 pages of 4096 bytes make 1 MiB for each call to compress().
    for (int i = 0; i < 256; ++i) batch += pages.page(n++);
    writer.compress(batch, Z_NO_FLUSH);
  }
  writer.finish();
  return 0;
}

int decrypt(const fs::path& container, const fs::path& out) {
  talvex::decrypt_android_db(
      container, talvex::android_key_from_hex(talvex::testing::TEST_BACKUP_KEY_HEX), out);
  return 0;
}

// GCM's first counter block for a 16-byte IV: J0 = GHASH_H(IV || 0^64 || [128]_64), with
// H = AES_K(0^128); encryption starts at inc32(J0).
using Block = std::array<std::uint8_t, 16>;

// Multiplies in GCM's field GF(2^128), one bit of x at a time. Bit 0 is the top bit of byte 0, so
// a block of 0x80 followed by zeros is the one: it adds y once, at i = 0, and the result is y.
Block gf_multiply(const Block& x, const Block& y) {
  Block z{}, v = y;
  for (int i = 0; i < 128; ++i) {
    if (x[i / 8] & (0x80 >> (i % 8)))
      for (int k = 0; k < 16; ++k) z[k] ^= v[k];
    // Has to be read before the shift, which drops this bit.
    const bool low = v[15] & 1;
    // Runs from the last byte down, so that v[k - 1] still holds its old value when its low bit
    // moves into v[k].
    for (int k = 15; k > 0; --k) v[k] = static_cast<std::uint8_t>((v[k] >> 1) | (v[k - 1] << 7));
    v[0] >>= 1;
    // Reduces by the field's polynomial, x^128 + x^7 + x^2 + x + 1, whose low terms are 0xE1 in
    // this bit order.
    if (low) v[0] ^= 0xE1;
  }
  return z;
}

Block first_counter(const std::array<std::uint8_t, 32>& key, const Block& iv) {
  Block h{}, zero{};
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ecb(EVP_CIPHER_CTX_new());
  int n = 0;
  // One zero block through ECB is the bare AES function, which gives the hash key H.
  check(EVP_EncryptInit_ex(ecb.get(), EVP_aes_256_ecb(), nullptr, key.data(), nullptr) > 0 &&
            EVP_CIPHER_CTX_set_padding(ecb.get(), 0) > 0 &&
            EVP_EncryptUpdate(ecb.get(), h.data(), &n, zero.data(), 16) > 0,
        "compute H");
  Block lengths{};
  lengths[15] = 128;  // the IV's length in bits
  // GHASH over two blocks: the IV, then the lengths. It starts from zero, so the first block needs
  // no XOR before its multiplication.
  Block y = gf_multiply(iv, h);
  for (int k = 0; k < 16; ++k) y[k] ^= lengths[k];
  y = gf_multiply(y, h);
  // Adds one to the last four bytes as a big-endian number. The carry moves on only while a byte
  // turns to 0, and never reaches byte 11: ff ff ff ff becomes 00 00 00 00.
  for (int k = 15; k >= 12; --k)
    if (++y[k] != 0) break;
  return y;
}

int limit_params(const fs::path& container) {
  std::ifstream in(container, std::ios::binary);
  const talvex::AndroidContainer c =
      talvex::read_android_header(in, talvex::AndroidFormat::crypt15);
  // The ciphertext alone, without the header before it and the trailer after it.
  const std::uint64_t length = fs::file_size(container) - c.data_offset - c.trailer_size;
  const Block counter = first_counter(bench_key(), c.iv);
  // OpenSSL's CTR mode carries into all 128 bits, GCM only into the last 32: they agree as long
  // as the last 32 bits do not wrap within the data.
  const std::uint64_t low =
      (std::uint64_t{counter[12]} << 24) | (counter[13] << 16) | (counter[14] << 8) | counter[15];
  // The added 1 covers a last, partly filled block. With low = 0xFFFFFFF0, 160 bytes give
  // 0xFFFFFFFB and pass, while 256 bytes give 0x100000001 and are refused.
  if (low + length / 16 + 1 > 0xFFFFFFFFull) throw std::runtime_error("counter would wrap");
  auto hex = [](const std::uint8_t* p, std::size_t n) {
    return talvex::testing::to_hex(std::string_view(reinterpret_cast<const char*>(p), n));
  };
  // The key printed is the test key, so the line fits only containers encrypted with it.
  const auto key = bench_key();
  std::cout << c.data_offset << ' ' << length << ' ' << hex(key.data(), key.size()) << ' '
            << hex(counter.data(), counter.size()) << '\n';
  return 0;
}

int limit(const fs::path& container, const fs::path& out_file) {
  std::ifstream probe(container, std::ios::binary);
  const talvex::AndroidContainer c =
      talvex::read_android_header(probe, talvex::AndroidFormat::crypt15);
  probe.close();
  std::uint64_t left = fs::file_size(container) - c.data_offset - c.trailer_size;

  std::FILE* in = std::fopen(container.c_str(), "rb");
  std::FILE* out = std::fopen(out_file.c_str(), "wb");
  // The order matters: fseek is reached only when both files are open.
  check(in && out && std::fseek(in, static_cast<long>(c.data_offset), SEEK_SET) == 0, "open");
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> gcm(EVP_CIPHER_CTX_new());
  const auto key = bench_key();
  check(EVP_DecryptInit_ex(gcm.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) > 0 &&
            EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_IVLEN, 16, nullptr) > 0 &&
            EVP_DecryptInit_ex(gcm.get(), nullptr, nullptr, key.data(), c.iv.data()) > 0,
        "start GCM");
  z_stream z{};
  check(inflateInit(&z) == Z_OK, "start inflate");
  // plain can be as small as cipher, since decryption does not lengthen the data.
  std::vector<std::uint8_t> cipher(1 << 20), plain(1 << 20), inflated(1 << 20);
  int ret = Z_OK;
  // Reads exactly the ciphertext, which leaves the file position at the tag for the read after the
  // loop.
  while (left > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, cipher.size()));
    check(std::fread(cipher.data(), 1, n, in) == n, "read");
    int produced = 0;
    check(EVP_DecryptUpdate(gcm.get(), plain.data(), &produced, cipher.data(),
                            static_cast<int>(n)) > 0,
          "decrypt");
    left -= n;
    z.next_in = plain.data();
    z.avail_in = static_cast<uInt>(produced);
    // A piece can inflate to more than one buffer, hence the inner loop. Input after the end of
    // the zlib stream is ignored.
    while (z.avail_in > 0 && ret != Z_STREAM_END) {
      z.next_out = inflated.data();
      z.avail_out = static_cast<uInt>(inflated.size());
      ret = inflate(&z, Z_NO_FLUSH);
      check(ret == Z_OK || ret == Z_STREAM_END, "inflate");
      const std::size_t have = inflated.size() - z.avail_out;
      check(std::fwrite(inflated.data(), 1, have, out) == have, "write");
    }
  }
  std::uint8_t tag[16], none[16];
  int tail = 0;
  check(std::fread(tag, 1, sizeof tag, in) == sizeof tag, "read the tag");
  // The tag has to be set before the final call, which compares it with the computed one and fails
  // if they differ.
  check(EVP_CIPHER_CTX_ctrl(gcm.get(), EVP_CTRL_GCM_SET_TAG, 16, tag) > 0 &&
            EVP_DecryptFinal_ex(gcm.get(), none, &tail) > 0,
        "verify the tag");
  inflateEnd(&z);
  std::fclose(in);
  // Checked because fclose writes out what stdio still buffers, and that can fail.
  check(std::fclose(out) == 0, "close the output");
  return 0;
}

void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  // SQLite allocates the message, so it is copied into a string and then released with
  // sqlite3_free before the throw.
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// Chats of falling size (chat i gets a share proportional to 1/(i+1)), messages written in
// time order across chats as a phone does, with the app's chat index.
int make_db(const fs::path& app, std::int64_t messages, std::int64_t chats) {
  const fs::path file = app / "Databases" / "msgstore.db";
  fs::create_directories(file.parent_path());
  // Clears the database of an earlier run, so the schema is built in a new file; a missing file is
  // no error here.
  fs::remove(file);
  { talvex::testing::AndroidStoreBuilder schema(file); }
  sqlite3* db = nullptr;
  check(sqlite3_open(file.c_str(), &db) == SQLITE_OK, "open the database");
  exec(db, "PRAGMA synchronous=OFF; PRAGMA journal_mode=OFF; BEGIN");
  for (std::int64_t c = 1; c <= chats; ++c) {
    const std::string jid = c % 10 == 0 ? "1203630" + std::to_string(c) + "@g.us"
                                        : "44770" + std::to_string(c) + "@s.whatsapp.net";
    exec(db, "INSERT INTO jid (_id, user, server, type, raw_string) VALUES (" + std::to_string(c) +
                 ", '" + jid.substr(0, jid.find('@')) + "', '" + jid.substr(jid.find('@') + 1) +
                 "', " + (c % 10 == 0 ? "1" : "0") + ", '" + jid + "')");
    exec(db, "INSERT INTO chat (_id, jid_row_id, subject) VALUES (" + std::to_string(c) + ", " +
                 std::to_string(c) + ", " +
                 (c % 10 == 0 ? "'Group " + std::to_string(c) + "'" : "NULL") + ")");
  }
  // Running totals of the shares: three chats give 1, 1.5 and about 1.83.
  std::vector<double> cumulative;
  double sum = 0;
  for (std::int64_t c = 0; c < chats; ++c)
    cumulative.push_back(sum += 1.0 / static_cast<double>(c + 1));
  sqlite3_stmt* st = nullptr;
  check(sqlite3_prepare_v2(db,
                           "INSERT INTO message (chat_row_id, from_me, key_id, timestamp, "
                           "message_type, text_data, status) VALUES (?, ?, ?, ?, 0, ?, ?)",
                           -1, &st, nullptr) == SQLITE_OK,
        "prepare");
  std::uint64_t r = 88172645463325252ull;
  for (std::int64_t m = 0; m < messages; ++m) {
    r ^= r << 13, r ^= r >> 7, r ^= r << 17;
    const double pick = static_cast<double>(r % 1000000) / 1e6 * sum;
    // Takes the first total not below pick. With three chats a pick of 1.2 lands on 1.5 at index
    // 1, and since row ids start at 1 that is chat 2.
    const auto chat =
        std::lower_bound(cumulative.begin(), cumulative.end(), pick) - cumulative.begin() + 1;
    const std::string key = "K" + std::to_string(m);
    const std::string text = "message number " + std::to_string(m) + " about lunch tomorrow";
    sqlite3_bind_int64(st, 1, chat);
    sqlite3_bind_int(st, 2, static_cast<int>(r >> 40) & 1);
    sqlite3_bind_text(st, 3, key.c_str(), -1, SQLITE_TRANSIENT);
    // One second, in milliseconds, between messages, so time rises with the row id.
    sqlite3_bind_int64(st, 4, 1600000000000 + m * 1000);
    sqlite3_bind_text(st, 5, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(st, 6, 13);
    check(sqlite3_step(st) == SQLITE_DONE, "insert a message");
    // Makes the statement ready for the next row; its six values are bound anew each time.
    sqlite3_reset(st);
  }
  // Must come before sqlite3_close, which refuses to close while a statement is still open.
  sqlite3_finalize(st);
  // Building the index once over the finished table costs less than updating it at every insert.
  exec(db, "CREATE INDEX message_chat_id_index ON message (chat_row_id, _id); COMMIT");
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  try {
    if (args.size() == 3 && args[0] == "make-container")
      return make_container(args[1], std::stoull(args[2]));
    if (args.size() == 3 && args[0] == "decrypt") return decrypt(args[1], args[2]);
    if (args.size() == 2 && args[0] == "limit-params") return limit_params(args[1]);
    if (args.size() == 3 && args[0] == "limit") return limit(args[1], args[2]);
    if (args.size() == 4 && args[0] == "make-db")
      return make_db(args[1], std::stoll(args[2]), std::stoll(args[3]));
  } catch (const std::exception& e) {
    std::cerr << "android_bench: " << e.what() << "\n";
    return 1;
  }
  // Reached when no command matches both name and argument count. A number that cannot be parsed
  // throws instead and ends with code 1.
  std::cerr << "usage: talvex_bench_android_bench make-container <file> <MB> | decrypt <container> "
               "<out> | limit-params <container> | limit <container> <out> | make-db <app folder> "
               "<messages> <chats>\n";
  return 2;
}
