#include "opening/android_crypt.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/chunk_relay.h"
#include "platform/files.h"
#include "platform/memory.h"
#include "platform/path_text.h"
#include "sources/sqlite.h"

namespace talvex {
namespace {

constexpr std::size_t CHUNK_SIZE = 1 << 20;
// Decrypted chunks that may wait for the inflating thread: reading, hashing and decrypting a
// chunk is several times faster than inflating it, so a few keep the inflating thread fed.
constexpr std::size_t RELAY_BUFFERS = 4;
// The pieces the output is inflated into and written from, and how many of them may wait for
// the writing thread: small enough to stay in the processors' caches as they go round.
constexpr std::size_t PIECE_SIZE = std::size_t{256} << 10, WRITE_BUFFERS = 4;
constexpr std::size_t TAG_SIZE = 16, MD5_SIZE = 16, IV_SIZE = 16;
// A ZIP archive's first local file header.
constexpr std::uint8_t ZIP_MAGIC[] = {'P', 'K', 0x03, 0x04};

std::error_code last_error() {
  return std::error_code(errno != 0 ? errno : EIO, std::generic_category());
}

bool is_zlib_header(std::uint8_t cmf, std::uint8_t flg) {
  const bool deflate = (cmf & 0x0F) == 8 && (cmf >> 4) <= 7;
  const bool preset_dictionary = (flg & 0x20) != 0;
  return deflate && !preset_dictionary && (cmf * 256 + flg) % 31 == 0;
}

// Writes the output on a thread of its own, in pieces that it hands back for reuse, and sums it
// on the way with the zlib stream's own check (Adler-32): writing and summing are a sixth of what
// inflating costs, and the inflating thread is the one the whole decryption waits for.
class OutputWriter {
 public:
  explicit OutputWriter(PendingFile& out)
      : relay_(WRITE_BUFFERS, PIECE_SIZE, [this, &out](const std::uint8_t* data, std::size_t size) {
          adler_ = adler32_z(adler_, data, size);
          out.write(data, size);
        }) {}

  // A piece to fill (PIECE_SIZE bytes), for pass(). Throws what the writing thread threw.
  ChunkRelay::Chunk take_piece() { return relay_.take_buffer(); }
  // Queues a piece, cut to the bytes it holds. Throws what the writing thread threw.
  void pass(ChunkRelay::Chunk piece) { relay_.pass(std::move(piece)); }
  // Queues a copy of the bytes.
  void write(const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
      ChunkRelay::Chunk piece = take_piece();
      const std::size_t n = std::min(size, piece.size());
      std::memcpy(piece.data(), data, n);
      piece.resize(n);
      pass(std::move(piece));
      data += n;
      size -= n;
    }
  }
  // Waits for every write; returns the Adler-32 of all that was written. Throws what the
  // writing thread threw.
  std::uint32_t finish() {
    relay_.finish();
    return static_cast<std::uint32_t>(adler_);
  }

 private:
  uLong adler_ = adler32_z(0, nullptr, 0);  // the writing thread's until finish()
  ChunkRelay relay_;                        // last: its thread uses adler_
};

// Takes the plaintext as it is decrypted: inflates it when it starts as a zlib stream and passes
// it through otherwise, checks that the result is an SQLite database and has it written out.
// Used by one thread at a time. A bad plaintext is recorded rather than thrown, because the tag
// decides first whether the key was wrong; after a problem the rest is only swallowed.
class PlaintextSink {
 public:
  PlaintextSink(OutputWriter& out, std::uint64_t limit, const std::string& label)
      : out_(out), limit_(limit), label_(label) {}
  ~PlaintextSink() {
    if (inflating_) inflateEnd(&z_);
  }
  PlaintextSink(const PlaintextSink&) = delete;
  PlaintextSink& operator=(const PlaintextSink&) = delete;

  void feed(const std::uint8_t* data, std::size_t size) {
    if (mode_ == Mode::undecided) {
      std::size_t take = std::min(size, 2 - pending_.size());
      pending_.insert(pending_.end(), data, data + take);
      data += take;
      size -= take;
      if (pending_.size() < 2) return;
      decide();
      process(pending_.data(), pending_.size());
    }
    process(data, size);
  }

  // Call after the last feed, with the Adler-32 of all that was written; then problem() tells
  // whether the output is usable.
  void finish(std::uint32_t written_adler) {
    if (mode_ == Mode::undecided) {
      mode_ = Mode::raw;
      process(pending_.data(), pending_.size());
    }
    if (mode_ == Mode::zlib) fail("its zlib stream is incomplete");
    if (problem_.empty() && head_.size() < SQLITE_FILE_SIGNATURE.size() && !is_archive())
      fail("it is too short");
    // With the head judged whole, everything inflated was written.
    if (problem_.empty() && mode_ == Mode::ended && written_adler != trailer_)
      fail("it is not a valid zlib stream");
  }

  const std::string& problem() const { return problem_; }
  // The plaintext is a ZIP archive rather than a database (problem() says so too).
  bool archive() const { return archive_; }
  bool compressed() const { return inflating_; }

 private:
  enum class Mode { undecided, raw, zlib, ended, failed };

  void decide() {
    if (!is_zlib_header(pending_[0], pending_[1])) {
      mode_ = Mode::raw;
      return;
    }
    if (inflateInit(&z_) != Z_OK) throw std::bad_alloc();
    inflating_ = true;
    // The writing thread sums the output instead (OutputWriter); finish() compares.
    if (inflateValidate(&z_, 0) != Z_OK) throw std::runtime_error("zlib cannot skip its check");
    mode_ = Mode::zlib;
  }

  void process(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    if (mode_ == Mode::raw) emit(data, size);
    if (mode_ == Mode::zlib) inflate_some(data, size);
  }

  void inflate_some(const std::uint8_t* data, std::size_t size) {
    z_.next_in = const_cast<Bytef*>(data);
    z_.avail_in = static_cast<uInt>(size);
    do {
      // A piece that was not handed on is inflated into again: the writer has only so many.
      if (piece_.empty()) piece_ = out_.take_piece();
      z_.next_out = piece_.data();
      z_.avail_out = static_cast<uInt>(piece_.size());
      const Bytef* const from = z_.next_in;
      int ret = inflate(&z_, Z_NO_FLUSH);
      remember_last(from, static_cast<std::size_t>(z_.next_in - from));
      if (ret == Z_MEM_ERROR) throw std::bad_alloc();
      if (ret != Z_OK && ret != Z_STREAM_END && ret != Z_BUF_ERROR)
        return fail("it is not a valid zlib stream");
      emit_piece(piece_.size() - z_.avail_out);
      if (ret == Z_STREAM_END) {
        // Whatever follows the end of the stream is padding or a mis-sliced trailer. The
        // stream's check is the four bytes it read last.
        trailer_ = last_four_;
        mode_ = Mode::ended;
      }
      if (mode_ != Mode::zlib || ret == Z_BUF_ERROR) return;
    } while (z_.avail_in > 0 || z_.avail_out == 0);
  }

  // Keeps the last four bytes that inflate took, as a big-endian number: they may lie in two
  // chunks.
  void remember_last(const std::uint8_t* data, std::size_t size) {
    for (std::size_t i = size > 4 ? size - 4 : 0; i < size; ++i)
      last_four_ = (last_four_ << 8) | data[i];
  }

  // Once the head is judged, the inflated piece goes to the writing thread as it is.
  void emit_piece(std::size_t produced) {
    if (mode_ == Mode::failed || produced == 0) return;
    if (head_.size() < SQLITE_FILE_SIGNATURE.size()) return emit(piece_.data(), produced);
    count(produced);
    piece_.resize(produced);
    out_.pass(std::move(piece_));
    piece_.clear();
  }

  // The first bytes are held back until they can be judged whole, because the output arrives
  // in pieces of any size (two bytes at first, when no zlib header is found).
  void emit(const std::uint8_t* data, std::size_t size) {
    if (mode_ == Mode::failed) return;
    if (head_.size() < SQLITE_FILE_SIGNATURE.size()) {
      std::size_t take = std::min(size, SQLITE_FILE_SIGNATURE.size() - head_.size());
      head_.insert(head_.end(), data, data + take);
      data += take;
      size -= take;
      if (head_.size() < SQLITE_FILE_SIGNATURE.size()) return;
      if (is_archive()) return fail("it is a ZIP archive");
      if (std::memcmp(head_.data(), SQLITE_FILE_SIGNATURE.data(), head_.size()) != 0)
        return fail("it is not an SQLite database");
      write(head_.data(), head_.size());
    }
    if (size > 0) write(data, size);
  }

  void write(const std::uint8_t* data, std::size_t size) {
    count(size);
    out_.write(data, size);
  }

  // Thrown at once rather than recorded: going on would only inflate more.
  void count(std::size_t size) {
    if (size > limit_ - written_) {
      throw AndroidTooLarge(label_ + " decrypts to a database larger than " +
                                std::to_string(limit_ >> 20) + " MiB, more than " +
                                (limit_ == ANDROID_DB_MAX
                                     ? std::string("any chat database holds")
                                     : std::string("the free space of the working folder allows")) +
                                ".",
                            limit_);
    }
    written_ += size;
  }

  bool is_archive() {
    archive_ = archive_ || (head_.size() >= sizeof ZIP_MAGIC &&
                            std::memcmp(head_.data(), ZIP_MAGIC, sizeof ZIP_MAGIC) == 0);
    return archive_;
  }

  void fail(const char* why) {
    if (problem_.empty()) problem_ = why;
    mode_ = Mode::failed;
  }

  OutputWriter& out_;
  std::uint64_t limit_;
  std::uint64_t written_ = 0;
  const std::string& label_;
  Mode mode_ = Mode::undecided;
  std::vector<std::uint8_t> pending_;
  z_stream z_{};
  ChunkRelay::Chunk piece_;  // the writer's, being inflated into
  std::uint32_t last_four_ = 0;
  std::uint32_t trailer_ = 0;       // the stream's Adler-32, once it ended
  std::vector<std::uint8_t> head_;  // the first bytes of the output, up to the magic's size
  bool archive_ = false;
  bool inflating_ = false;  // a zlib stream: z_ needs inflateEnd
  std::string problem_;
};

struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
struct DigestCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;
using DigestCtx = std::unique_ptr<EVP_MD_CTX, DigestCtxFree>;

void openssl_check(int ok, const char* what) {
  if (ok <= 0) throw std::runtime_error(std::string("OpenSSL failed to ") + what);
}

CipherCtx start_gcm(const AndroidKey& key, const AndroidContainer& c) {
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) throw std::bad_alloc();
  // The containers use a 16-byte IV, which GCM hashes into its first counter block; the length
  // has to be set before the IV itself.
  openssl_check(EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr),
                "start AES-256-GCM");
  openssl_check(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, IV_SIZE, nullptr),
                "set the GCM IV length");
  openssl_check(EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.aes_key.data(), c.iv.data()),
                "set the AES key");
  return ctx;
}

DigestCtx start_md5() {
  DigestCtx ctx(EVP_MD_CTX_new());
  if (!ctx) throw std::bad_alloc();
  openssl_check(EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr), "start MD5");
  return ctx;
}

// The MD5 of the container as it is read: the checksum only stands beside the GCM tag, and on
// the thread that reads and decrypts it costs no time of the whole, which waits for inflate.
class ContainerMd5 {
 public:
  ContainerMd5() : md5_(start_md5()) {}
  void add(const std::uint8_t* data, std::size_t size) {
    openssl_check(EVP_DigestUpdate(md5_.get(), data, size), "hash");
  }
  bool matches(const std::uint8_t* stored) {
    std::uint8_t actual[EVP_MAX_MD_SIZE];
    unsigned size = 0;
    openssl_check(EVP_DigestFinal_ex(md5_.get(), actual, &size), "hash");
    return size == MD5_SIZE && std::memcmp(actual, stored, MD5_SIZE) == 0;
  }

 private:
  DigestCtx md5_;
};

// The GCM decryption of a container.
class ContainerCipher {
 public:
  ContainerCipher(const AndroidKey& key, const AndroidContainer& c) : gcm_(start_gcm(key, c)) {}

  // Decrypts `size` bytes into `out`, which has room for as many (GCM does not pad) and may be
  // `in` itself.
  void decrypt(const std::uint8_t* in, std::size_t size, std::uint8_t* out) {
    int produced = 0;
    openssl_check(EVP_DecryptUpdate(gcm_.get(), out, &produced, in, static_cast<int>(size)),
                  "decrypt");
    if (static_cast<std::size_t>(produced) != size)
      throw std::runtime_error("OpenSSL returned a short GCM block");
  }

  // Call after the last decrypt: does the tag authenticate the key and everything decrypted?
  bool tag_verifies(std::uint8_t* tag) {
    openssl_check(EVP_CIPHER_CTX_ctrl(gcm_.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag),
                  "set the tag");
    std::uint8_t none[16];
    int tail = 0;
    return EVP_DecryptFinal_ex(gcm_.get(), none, &tail) > 0;
  }

 private:
  CipherCtx gcm_;
};

void check_key(const AndroidContainer& c, const AndroidKey& key, const std::string& label) {
  using Reason = AndroidKeyMismatch::Reason;
  const bool needs_backup_key = c.format == AndroidFormat::crypt15;
  if (needs_backup_key && key.kind != AndroidKey::Kind::backup_key)
    throw AndroidKeyMismatch(Reason::wrong_key_kind,
                             label + " needs the 64-digit end-to-end key, not a key file.");
  if (!needs_backup_key && key.kind != AndroidKey::Kind::key_file)
    throw AndroidKeyMismatch(Reason::wrong_key_kind,
                             label + " needs WhatsApp's 'key' file, not a 64-digit key.");
  if ((c.server_salt && *c.server_salt != key.server_salt) ||
      (c.google_id_salt && *c.google_id_salt != key.google_id_salt))
    throw AndroidKeyMismatch(Reason::other_account,
                             label + " was made for another account than this key file.");
}

class Input {
 public:
  explicit Input(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
    if (!in_) throw fs::filesystem_error("cannot open the backup", path, last_error());
  }
  std::ifstream& stream() { return in_; }
  void read(std::uint8_t* data, std::size_t size) {
    in_.read(reinterpret_cast<char*>(data), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(in_.gcount()) != size)
      throw fs::filesystem_error("cannot read the backup (did it change while being read?)",
                                 path_, std::make_error_code(std::errc::io_error));
  }

 private:
  fs::path path_;
  std::ifstream in_;
};

// Hashes the header again from the file's start, leaving `in` at the first ciphertext byte.
void hash_header(Input& in, std::uint64_t data_offset, ContainerMd5& md5) {
  std::vector<std::uint8_t> header(static_cast<std::size_t>(data_offset));
  in.stream().seekg(0);
  in.read(header.data(), header.size());
  md5.add(header.data(), header.size());
}

// Reads, hashes and decrypts the `length` bytes of ciphertext, and has the sink take them on a
// thread of its own: inflating is most of the work, and reading, hashing and decrypting the
// next chunk meanwhile takes that much off the whole. Asks `stop` before each chunk. Throws what
// the sink threw, once the sink's thread has stopped.
void decrypt_chunks(Input& in, std::uint64_t length, ContainerCipher& cipher, ContainerMd5& md5,
                    PlaintextSink& sink, const CancelCheck& stop, const std::string& label) {
  ChunkRelay relay(RELAY_BUFFERS, CHUNK_SIZE,
                   [&sink](const std::uint8_t* data, std::size_t size) { sink.feed(data, size); });
  for (std::uint64_t left = length; left > 0;) {
    stop_if_asked(stop, "decrypting " + label);
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, CHUNK_SIZE));
    ChunkRelay::Chunk chunk = relay.take_buffer();
    chunk.resize(n);
    in.read(chunk.data(), n);
    md5.add(chunk.data(), n);
    cipher.decrypt(chunk.data(), n, chunk.data());
    relay.pass(std::move(chunk));
    left -= n;
  }
  relay.finish();
}

}  // namespace

std::uint64_t android_output_limit(std::uint64_t free_bytes) {
  if (free_bytes <= ANDROID_FREE_RESERVE) return 0;
  return std::min(ANDROID_DB_MAX, free_bytes - ANDROID_FREE_RESERVE);
}

AndroidDecryptResult decrypt_android_db(const fs::path& container, const AndroidKey& key,
                                        const fs::path& out_file,
                                        std::optional<std::uint64_t> max_output,
                                        const CancelCheck& stop) {
  const std::string label = path_text(container.filename());
  Input in(container);
  const std::uint64_t size = fs::file_size(container);
  const AndroidContainer c =
      read_android_header(in.stream(), android_format_from_name(container), label);
  check_key(c, key, label);
  if (size < c.data_offset + c.trailer_size)
    throw AndroidFormatError(label + " is cut off: it ends before its encrypted data.");

  ContainerCipher cipher(key, c);
  // The MD5 covers everything from the file's start to the end of the tag.
  ContainerMd5 md5;
  hash_header(in, c.data_offset, md5);
  if (!max_output) {
    const fs::path folder = out_file.has_parent_path() ? out_file.parent_path() : fs::path(".");
    max_output = android_output_limit(fs::space(folder).available);
  }
  // Gone last, on every way out: the threads' buffers came from allocator pools of their own,
  // which would otherwise stay resident through the export that follows.
  struct FreeMemoryAtEnd {
    ~FreeMemoryAtEnd() { return_free_memory(); }
  } free_memory_at_end;
  // Each declared before what writes through it, so that on every way out the threads have
  // stopped before what they write to goes; the file under its temporary name goes with them.
  PendingFile out(out_file, FileAccess::owner_only);
  OutputWriter writer(out);
  PlaintextSink sink(writer, *max_output, label);
  decrypt_chunks(in, size - c.data_offset - c.trailer_size, cipher, md5, sink, stop, label);
  const std::uint32_t written_adler = writer.finish();
  std::uint8_t tag[TAG_SIZE], stored_md5[MD5_SIZE];
  in.read(tag, TAG_SIZE);
  md5.add(tag, TAG_SIZE);
  in.read(stored_md5, MD5_SIZE);
  if (!cipher.tag_verifies(tag))
    throw AndroidKeyMismatch(AndroidKeyMismatch::Reason::authentication_failed,
                             label + " cannot be decrypted with this key: the key does not "
                                     "match, or the file is damaged.");
  sink.finish(written_adler);
  if (sink.archive())
    throw AndroidUnsupportedBackup(AndroidUnsupportedBackup::Kind::archive,
                                   label + " holds a ZIP archive, not a chat database.");
  if (!sink.problem().empty())
    throw AndroidKeyMismatch(AndroidKeyMismatch::Reason::not_a_database,
                             label + " decrypts to data that is not a chat database: " +
                                 sink.problem() + ".");
  out.commit();
  return {c.format, sink.compressed(), md5.matches(stored_md5)};
}

}  // namespace talvex
