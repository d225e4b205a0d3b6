/*
 * Checks key reading, header reading and decryption of encrypted Android database containers. Most
 * tests build a container in memory, write it through Scene into a folder of its own, decrypt it
 * towards "out/" and then look at both the result and the number of files left there. Keys come
 * either from 64 hex digits or from a key file, and a failure has to arrive as the exception type,
 * and where there is one the reason, that fits its cause. Tests that need the sample folder skip
 * themselves when it is absent; the rest make their own data.
 */
#include "opening/android_crypt.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <stdexcept>

#include "support/android_crypt_builder.h"
#include "support/temp_dir.h"

namespace talvex {
namespace {

using testing::TempDir;
using Reason = AndroidKeyMismatch::Reason;

// Published with the sample containers: the 64 digits and the AES key derived from them.
constexpr char SAMPLE_ROOT_HEX[] =
    "6730a595a1484d0c39c101dc0ac82ec5e401bb6f0e1b8ee2dc104a6b3687f017";
constexpr char SAMPLE_DERIVED_HEX[] =
    "17ec312152f6f84fd13a3ec6b9c9279aac60bb84405f0685d1fae27293757bc7";
// The AES key that the sample phone key file holds directly; unlike the backup key, it goes
// through no derivation before it is compared.
constexpr char SAMPLE_KEY_FILE_AES_HEX[] =
    "3a146d9bbd8b6311d962c71619c0c2cce3ce694ea4a0f3f600e271380e1226c6";
// A well-formed key that fits none of the samples. It serves as the wrong backup key, and its 32
// raw bytes also serve as the AES key of made-up phone key files.
constexpr char OTHER_ROOT_HEX[] =
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

fs::path samples_dir() { return fs::path(TALVEX_SHARED_DIR) / "samples" / "android-crypt"; }

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end only the helper and the test would run on. It expands to a bare `if` without braces,
// so use it as a statement of its own at the top of a test.
#define REQUIRE_SAMPLES()                                                          \
  if (!fs::is_directory(samples_dir()))                                            \
  GTEST_SKIP() << "sample folder " << samples_dir() << " is absent"

// Counts direct children only, temporary files included, which is how the tests notice leftovers.
// The iterator throws if the folder does not exist, so "out/" must have been created first.
std::size_t entries_in(const fs::path& folder) {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder)) ++n;
  return n;
}

// A test folder with the container in "in/" and an empty "out/" for the result.
struct Scene {
  TempDir dir;
  // Creates "out/" along with the container, so that out_entries() can count zero after a
  // decryption that wrote nothing. Call it before out_entries().
  fs::path container(const std::string& name, const std::string& bytes) const {
    testing::write_text(dir / "in" / name, bytes);
    fs::create_directories(dir / "out");
    return dir / "in" / name;
  }
  fs::path out() const { return dir / "out" / "msgstore.db"; }
  std::size_t out_entries() const { return entries_in(dir / "out"); }
};

AndroidKey backup_key(const char* hex = SAMPLE_ROOT_HEX) { return android_key_from_hex(hex); }

// Encrypts with the derived AES key, not with the root digits, just as the decryptor will use it.
// The plaintext goes in as given: a caller that wants a compressed backup passes it through
// zlib_compress first.
std::string crypt15(const std::string& plaintext, const AndroidKey& key = backup_key()) {
  return testing::build_android_container(plaintext, key.aes_key);
}

// The bytes with the last one changed: for a zlib stream, a check that no longer matches.
std::string flip_last(std::string bytes) {
  // Needs at least one byte, since back() on an empty string is undefined. One flipped bit is
  // enough to break a checksum and leaves the length as it was.
  bytes.back() ^= 0x01;
  return bytes;
}

// Runs the decryption expecting AndroidKeyMismatch for `why`; checks that nothing is left behind.
void expect_mismatch(const Scene& s, const fs::path& container, const AndroidKey& key, Reason why) {
  // Only AndroidKeyMismatch is caught. Any other exception leaves the function and fails the test,
  // so a format error cannot pass for a key error.
  try {
    decrypt_android_db(container, key, s.out());
    ADD_FAILURE() << "no error for " << container.filename();
  } catch (const AndroidKeyMismatch& e) {
    // Compared as integers so that a failed expectation prints readable numbers for the two
    // reasons.
    EXPECT_EQ(static_cast<int>(e.reason), static_cast<int>(why)) << e.what();
    EXPECT_NE(std::string(e.what()).find(container.filename().string()), std::string::npos);
  }
  // Counts everything in "out/", so the scene must not hold an earlier output when this helper is
  // called. Because nothing is left, the same scene can be used for several mismatches in a row.
  EXPECT_EQ(s.out_entries(), 0u);
}

TEST(AndroidKeyFromHex, DerivesThePublishedAesKeyWithHkdf) {
  AndroidKey key = android_key_from_hex(SAMPLE_ROOT_HEX);
  EXPECT_EQ(key.kind, AndroidKey::Kind::backup_key);
  EXPECT_EQ(testing::to_hex(key.aes_key), SAMPLE_DERIVED_HEX);
  std::string upper = SAMPLE_ROOT_HEX;
  // toupper takes an int that must be in the range of unsigned char, hence the cast before the
  // call. Upper-case digits have to give the same key as lower-case ones.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(android_key_from_hex(upper).aes_key, key.aes_key);
  EXPECT_NE(android_key_from_hex(OTHER_ROOT_HEX).aes_key, key.aes_key);
}

TEST(AndroidKeyFromHex, RefusesAnythingButSixtyFourHexDigits) {
  const std::string good = SAMPLE_ROOT_HEX;
  // In order: 63 digits, 65 digits, 64 characters starting with a non-digit, 64 characters with a
  // space in place of digit 33 (32 + 1 + 31), and nothing. The two in the middle have the right
  // length, so a check of the length alone would let them through.
  for (const std::string& bad : {good.substr(1), good + "0", "g" + good.substr(1),
                                 good.substr(0, 32) + " " + good.substr(33), std::string()})
    EXPECT_THROW(android_key_from_hex(bad), std::invalid_argument) << bad;
}

TEST(NormalizeAndroidKey, KeepsOnlyHexDigitsLowerCased) {
  struct Case {
    std::optional<std::string_view> in;
    std::string out;
  };
  // No value and an empty text both give an empty key. Separators, tabs, line ends and letters
  // past F are dropped wherever they stand, and the order of the remaining digits is kept.
  const Case cases[] = {
      {std::nullopt, ""},
      {"", ""},
      {"67 30 A5 95-a1-48", "6730a595a148"},
      {"  DEADbeef\t\n", "deadbeef"},
      {"x9Oo0z-Ä", "90"},  // the letter O is dropped, not read as a zero
      {"ABCDEF0123456789", "abcdef0123456789"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_android_key(c.in), c.out) << c.out;
  // Passes an optional of an owning string, which converts to the optional view the function is
  // given in the table above.
  EXPECT_EQ(normalize_android_key(std::optional<std::string>("A-b c")), "abc");
  // A key typed in groups with spaces comes back as the 64 digits.
  std::string grouped;
  // Builds sixteen groups of four digits, each followed by a space: 80 characters in, 64 digits
  // out.
  for (std::size_t i = 0; i < 64; i += 4) grouped += std::string(SAMPLE_ROOT_HEX + i, 4) + " ";
  EXPECT_EQ(normalize_android_key(grouped), SAMPLE_ROOT_HEX);
  // A key that is two digits short comes back with 62 digits and no error. Normalizing does not
  // judge the length; android_key_from_hex does that when it refuses anything but 64.
  EXPECT_EQ(normalize_android_key(std::string(SAMPLE_ROOT_HEX).substr(2)).size(), 62u);
}

TEST(AndroidKeyFromFile, ReadsThePhonesKeyFileAndItsSalts) {
  TempDir dir;
  testing::Bytes32 aes = testing::bytes32_from_hex(OTHER_ROOT_HEX), salt{};
  testing::Bytes16 google{};
  // The two salts get different running values, 0, 7, 14 up to 217 here and 200 down to 185 below,
  // all of which fit a byte. A field read at a shifted offset, in reverse or in place of the other
  // would therefore not compare equal.
  for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t i = 0; i < google.size(); ++i) google[i] = static_cast<std::uint8_t>(200 - i);
  testing::write_text(dir / "key", testing::phone_key_file(aes, salt, google));
  AndroidKey key = android_key_from_file(dir / "key");
  EXPECT_EQ(key.kind, AndroidKey::Kind::key_file);
  EXPECT_EQ(key.aes_key, aes);
  EXPECT_EQ(key.server_salt, salt);
  EXPECT_EQ(key.google_id_salt, google);
}

// The file holds the 32 root bytes as a serialized Java byte array. The expected key is the
// derived one, so reading the file must run the same derivation as typing the digits.
TEST(AndroidKeyFromFile, ReadsARootKeyFileAsTheBackupKey) {
  TempDir dir;
  testing::write_text(dir / "encrypted_backup.key",
                      testing::java_byte_array_file(testing::from_hex(SAMPLE_ROOT_HEX)));
  AndroidKey key = android_key_from_file(dir / "encrypted_backup.key");
  EXPECT_EQ(key.kind, AndroidKey::Kind::backup_key);
  EXPECT_EQ(testing::to_hex(key.aes_key), SAMPLE_DERIVED_HEX);
}

TEST(AndroidKeyFromFile, RefusesFilesThatAreNotKeyFiles) {
  const std::string good = testing::phone_key_file({}, {}, {});
  // Returns a copy of the good file with a single byte replaced, so each case below breaks one
  // thing only and a refusal can be put down to that byte.
  auto with = [&](std::size_t at, char c) {
    std::string s = good;
    s[at] = c;
    return s;
  };
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Offset 26 is the last byte of the four-byte array length at 23, so the array itself starts at
  // 27 and the checksum case changes its byte 40, at 23 + 4 + 40 = 67. The 64-byte array is
  // well-formed Java data of a size that fits neither kind of key. The last case shows that hex
  // digits as plain text are no key file.
  const Case cases[] = {
      {"empty", ""},
      {"cut off", good.substr(0, good.size() - 1)},
      {"one byte too many", good + '\0'},
      {"stream magic", with(0, '\x00')},
      {"class name", with(9, 'I')},
      {"serial version", with(12, '\x00')},
      {"field count", with(20, '\x01')},
      {"superclass", with(22, '\x71')},
      {"array length", with(26, '\x82')},
      {"salt checksum", with(23 + 4 + 40, '\x55')},
      {"array of another size", testing::java_byte_array_file(std::string(64, 'k'))},
      {"huge", good + std::string(1 << 20, '\0')},
      {"text", "6730a595a1484d0c39c101dc0ac82ec5e401bb6f0e1b8ee2dc104a6b3687f017"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    testing::write_text(dir / "key", c.bytes);
    EXPECT_THROW(android_key_from_file(dir / "key"), AndroidFormatError) << c.what;
  }
  // A file that cannot be opened is a file system error, not a format error, so a caller can tell
  // a missing key from a bad one.
  EXPECT_THROW(android_key_from_file(dir / "absent"), fs::filesystem_error);
}

// The format is looked up from the last extension alone: dots, dates and folders before it do not
// matter, an unknown number such as crypt13 gives no value, and so does a known extension that is
// not the last one.
TEST(AndroidFormatFromName, UsesOnlyTheLastExtension) {
  EXPECT_EQ(android_format_from_name("msgstore.db.crypt12"), AndroidFormat::crypt12);
  EXPECT_EQ(android_format_from_name("msgstore-2024-03-01.1.db.crypt14"), AndroidFormat::crypt14);
  EXPECT_EQ(android_format_from_name("/a/msgstore.db.crypt15"), AndroidFormat::crypt15);
  EXPECT_EQ(android_format_from_name("msgstore.db.crypt13"), std::nullopt);
  EXPECT_EQ(android_format_from_name("msgstore.crypt15.db"), std::nullopt);
}

TEST(DecryptAndroidDb, InflatesAndWritesSyntheticCrypt15) {
  Scene s;
  const std::string db = testing::fake_sqlite_bytes(300000, 3);
  // The levels give zlib streams with different second header bytes, 0x01 and 0xDA, and both must
  // be recognised as compressed. The second round also replaces the output of the first, and the
  // folder must still hold one file.
  for (int level : {1, 9}) {
    fs::path c = s.container("msgstore.db.crypt15", crypt15(testing::zlib_compress(db, level)));
    AndroidDecryptResult r = decrypt_android_db(c, backup_key(), s.out());
    EXPECT_EQ(r.format, AndroidFormat::crypt15);
    EXPECT_TRUE(r.compressed);
    EXPECT_TRUE(r.checksum_ok);
    EXPECT_EQ(testing::read_text(s.out()), db) << "level " << level;
    EXPECT_EQ(s.out_entries(), 1u);  // no temporary file beside it
  }
}

TEST(DecryptAndroidDb, StreamsDataLargerThanOneChunk) {
  Scene s;
  // Incompressible filler makes the ciphertext itself span several chunks; the compressible
  // one makes a small ciphertext inflate into several output chunks.
  for (bool compressible : {false, true}) {
    // 3 MiB plus 12345 bytes is no multiple of the 1 MiB chunk, so the last piece is a partial
    // one.
    const std::string db = testing::fake_sqlite_bytes((3 << 20) + 12345, 5, compressible);
    fs::path c = s.container("msgstore.db.crypt15", crypt15(testing::zlib_compress(db)));
    decrypt_android_db(c, backup_key(), s.out());
    // Hashes are compared so that a failure prints two short digests instead of megabytes of
    // database.
    EXPECT_EQ(testing::sha256_hex(testing::read_text(s.out())), testing::sha256_hex(db));
  }
}

TEST(DecryptAndroidDb, KeepsAnUncompressedDatabaseAsItIs) {
  Scene s;
  const std::string db = testing::fake_sqlite_bytes(70000, 4);
  // 0x53 0x51 ("SQ") is no zlib header, so the bytes are taken as they are.
  AndroidDecryptResult r =
      decrypt_android_db(s.container("msgstore.db.crypt15", crypt15(db)), backup_key(), s.out());
  EXPECT_FALSE(r.compressed);
  EXPECT_EQ(testing::read_text(s.out()), db);
}

TEST(DecryptAndroidDb, IgnoresBytesAfterTheEndOfTheZlibStream) {
  Scene s;
  const std::string db = testing::fake_sqlite_bytes(50000, 6);
  // Longer than a chunk, so that the decryptor also sees junk in a later read of its own.
  const std::string junk = "trailing junk that is not part of the stream" + std::string(3 << 19, 'z');
  fs::path c = s.container("msgstore.db.crypt15", crypt15(testing::zlib_compress(db) + junk));
  decrypt_android_db(c, backup_key(), s.out());
  EXPECT_EQ(testing::read_text(s.out()), db);
}

TEST(DecryptAndroidDb, RefusesAuthenticPlaintextThatIsNotADatabase) {
  // Every case is encrypted with the right key, so the tag matches and the refusal can only come
  // from looking at the decrypted bytes.
  const std::string db_zlib = testing::zlib_compress(testing::fake_sqlite_bytes(40000, 7));
  const std::string cases[] = {
      "",                                       // nothing at all
      "S",                                      // one byte
      "SQLite format 3",                        // the magic without its terminator
      "PK\3",                                   // less than a ZIP signature
      "PKZIP is not a ZIP signature",           // letters, not the signature's bytes
      db_zlib.substr(0, db_zlib.size() / 2),    // a zlib stream that stops early
      db_zlib.substr(0, 2) + std::string(3000, '\xff'),  // a zlib header over garbage
      flip_last(db_zlib),                       // a whole stream whose check does not match
  };
  for (const std::string& plain : cases) {
    Scene s;
    expect_mismatch(s, s.container("msgstore.db.crypt15", crypt15(plain)), backup_key(),
                    Reason::not_a_database);
  }
}

struct Deflated {
  std::string db, stream;
};

// A database and its zlib stream of exactly `length` bytes: stored blocks, which grow with their
// contents byte for byte.
Deflated zlib_stream_of_length(std::size_t length) {
  // The first guess is too large, because the stream adds its header, block headers and check to
  // the contents. Each round corrects the size by the difference: a stream 100 bytes too long
  // makes the next database 100 bytes smaller.
  std::size_t size = length;
  // A smaller database can need fewer block headers, so one correction may miss the length; the
  // bound keeps the search from going on for ever.
  for (int tries = 0; tries < 20; ++tries) {
    Deflated d;
    d.db = testing::fake_sqlite_bytes(size, 8, false);
    d.stream = testing::zlib_compress(d.db, 0);
    if (d.stream.size() == length) return d;
    size = size + length - d.stream.size();  // wraps around and back when the stream is longer
  }
  throw std::runtime_error("no stream of that length");
}

// The stream's check (its last four bytes) is compared with what was written, also when the
// read of one chunk ends inside it; bytes after the stream are not part of it.
TEST(DecryptAndroidDb, ChecksTheStreamsChecksumWhereverTheChunksEndInIt) {
  constexpr std::size_t CHUNK = std::size_t{1} << 20;  // the decryptor's reads
  // Says how many bytes of the stream fall into the second read. With 0 the four-byte check ends
  // exactly with the first read, with 1 to 3 it is split (1 leaves three bytes in the first and
  // one in the second), with 4 it lies wholly in the second, and with 5 the byte before it does
  // too.
  for (std::size_t in_second : {0, 1, 2, 3, 4, 5}) {
    const Deflated d = zlib_stream_of_length(CHUNK + in_second);
    for (const std::string& junk : {std::string(), std::string("junk after the stream")}) {
      Scene s;
      decrypt_android_db(s.container("msgstore.db.crypt15", crypt15(d.stream + junk)),
                         backup_key(), s.out());
      EXPECT_EQ(testing::read_text(s.out()), d.db) << in_second;
      // A scene of its own, because expect_mismatch wants an empty "out/" and `s` already holds
      // the good result. The flip is made before the junk is added, so that it hits the check and
      // not the junk.
      Scene bad;
      expect_mismatch(bad,
                      bad.container("msgstore.db.crypt15", crypt15(flip_last(d.stream) + junk)),
                      backup_key(), Reason::not_a_database);
    }
  }
}

TEST(DecryptAndroidDb, TellsAZipArchiveFromADatabaseAndLeavesNothing) {
  // The explicit length takes the four signature bytes and leaves out the literal's terminator.
  const std::string zip = std::string("PK\3\4", 4) + std::string(4000, 'x');
  const std::string cases[] = {
      zip,                                  // an incremental backup's ZIP, as it is
      testing::zlib_compress(zip),          // the same, compressed as backups are
      std::string("PK\3\4", 4) + "tiny",   // shorter than a database's magic
  };
  for (const std::string& plain : cases) {
    Scene s;
    fs::path file = s.container("msgstore.db.crypt15", crypt15(plain));
    try {
      decrypt_android_db(file, backup_key(), s.out());
      ADD_FAILURE() << "no error for a ZIP of " << plain.size() << " bytes";
    } catch (const AndroidUnsupportedBackup& e) {
      // A ZIP is reported as a kind of backup that is not supported, not as a key mismatch, since
      // the key was right.
      EXPECT_EQ(e.kind, AndroidUnsupportedBackup::Kind::archive) << e.what();
      EXPECT_NE(std::string(e.what()).find("msgstore.db.crypt15"), std::string::npos);
    }
    EXPECT_EQ(s.out_entries(), 0u);
  }
  // The tag is checked before the contents are judged: a wrong key is a wrong key.
  Scene s;
  expect_mismatch(s, s.container("msgstore.db.crypt15", crypt15(zip)), backup_key(OTHER_ROOT_HEX),
                  Reason::authentication_failed);
}

TEST(DecryptAndroidDb, AWrongKeyFailsAuthenticationAndLeavesNothing) {
  Scene s;
  fs::path c = s.container("msgstore.db.crypt15",
                           crypt15(testing::zlib_compress(testing::fake_sqlite_bytes(20000))));
  expect_mismatch(s, c, backup_key(OTHER_ROOT_HEX), Reason::authentication_failed);
}

TEST(DecryptAndroidDb, AnAlteredCiphertextOrTagFailsAuthentication) {
  const std::string good = crypt15(testing::zlib_compress(testing::fake_sqlite_bytes(20000)));
  // The container ends with a 16-byte tag and a 16-byte checksum. Counting from the end, 20 falls
  // into the tag, 40 into the last bytes of the ciphertext and half the size into its middle.
  for (std::size_t from_end : {std::size_t{20}, std::size_t{40}, good.size() / 2}) {
    Scene s;
    std::string bad = good;
    bad[bad.size() - from_end] ^= 0x01;
    expect_mismatch(s, s.container("msgstore.db.crypt15", bad), backup_key(),
                    Reason::authentication_failed);
  }
}

TEST(DecryptAndroidDb, ADamagedChecksumAloneIsOnlyReported) {
  Scene s;
  const std::string db = testing::fake_sqlite_bytes(10000);
  std::string bytes = crypt15(testing::zlib_compress(db));
  // The last byte belongs to the checksum after the tag. The tag still matches, so the database is
  // written and only checksum_ok tells of the damage.
  bytes.back() ^= 0x80;
  AndroidDecryptResult r =
      decrypt_android_db(s.container("msgstore.db.crypt15", bytes), backup_key(), s.out());
  EXPECT_FALSE(r.checksum_ok);
  EXPECT_EQ(testing::read_text(s.out()), db);
}

TEST(DecryptAndroidDb, LeavesAnExistingOutputAloneOnFailureAndReplacesItOnSuccess) {
  Scene s;
  const std::string db = testing::fake_sqlite_bytes(10000);
  fs::path c = s.container("msgstore.db.crypt15", crypt15(testing::zlib_compress(db)));
  testing::write_text(s.out(), "earlier");
  // Run first with the wrong key and then with the right one on the same output, to show that the
  // old file is replaced only once the new one is complete.
  EXPECT_THROW(decrypt_android_db(c, backup_key(OTHER_ROOT_HEX), s.out()), AndroidKeyMismatch);
  EXPECT_EQ(testing::read_text(s.out()), "earlier");
  EXPECT_EQ(s.out_entries(), 1u);
  decrypt_android_db(c, backup_key(), s.out());
  EXPECT_EQ(testing::read_text(s.out()), db);
  EXPECT_EQ(s.out_entries(), 1u);
}

// Stopped between chunks, the decryption says so and leaves the earlier output as it was, with
// no temporary file beside it.
TEST(DecryptAndroidDb, StoppedPartwayLeavesTheEarlierOutputAlone) {
  Scene s;
  // Incompressible, so the ciphertext spans more than three chunks and the callback is asked often
  // enough to reach the third question.
  const std::string db = testing::fake_sqlite_bytes((3 << 20) + 12345, 5, false);
  fs::path c = s.container("msgstore.db.crypt15", crypt15(testing::zlib_compress(db)));
  testing::write_text(s.out(), "earlier");
  for (int stop_at : {1, 3}) {
    int asked = 0;
    // The callback counts its calls and returns true at number `stop_at`. The count checked below
    // must equal that number, so the decryption may not ask again once it has been told to stop.
    EXPECT_THROW(decrypt_android_db(c, backup_key(), s.out(), std::nullopt,
                                    [&asked, stop_at] { return ++asked >= stop_at; }),
                 Stopped);
    EXPECT_EQ(asked, stop_at);
    EXPECT_EQ(testing::read_text(s.out()), "earlier");
    EXPECT_EQ(s.out_entries(), 1u);
  }
}

TEST(DecryptAndroidDb, RefusesTruncatedGarbageAndAbsurdContainers) {
  const std::string good = crypt15(testing::zlib_compress(testing::fake_sqlite_bytes(5000)));
  // The first byte is the header's length, and the prefix itself takes one more byte.
  // `good.substr(0, header)` thus ends right where the ciphertext starts.
  const std::size_t header = static_cast<unsigned char>(good[0]) + 1u;  // one-byte prefix here
  // A length of 0x80 or more would need a second prefix byte, which would make `header` wrong and
  // the cuts below land elsewhere.
  ASSERT_LT(static_cast<unsigned char>(good[0]), 0x80);
  std::string garbage;
  // A fixed formula rather than random bytes, so each run sees the same input; the first byte is
  // 13.
  for (int i = 0; i < 5000; ++i) garbage += static_cast<char>((i * 7919 + 13) % 251);
  const std::string iv(16, 'i');
  // These three headers are well-formed messages with the wrong contents: no IV at all but a
  // passkey field, an IV in both of the places where one may stand, and an IV of 15 bytes instead
  // of 16.
  const std::string passkey_only = testing::length_prefixed(
      testing::proto_varint_field(1, 1) + testing::proto_bytes_field(5, "passkey metadata"));
  const std::string both_ivs = testing::length_prefixed(
      testing::proto_bytes_field(2, testing::proto_bytes_field(5, iv)) +
      testing::proto_bytes_field(3, testing::proto_bytes_field(1, iv)));
  const std::string short_iv = testing::length_prefixed(
      testing::proto_bytes_field(3, testing::proto_bytes_field(1, iv.substr(1))));
  struct Case {
    const char* what;
    std::string bytes;
    const char* message_part;
  };
  // In the inner varint case 0x0c announces 12 bytes: the field tag 0x08 and eleven 0xff. In the
  // one after it the header has 4 bytes, but field 3 (tag 0x1a) claims 0x7f, that is 127. The
  // absurd length decodes to 4294967295. Strings with a NUL byte inside are given their length, or
  // they would end there.
  const Case cases[] = {
      {"empty file", "", "empty"},
      {"length prefix only", good.substr(0, 1), "cut off"},
      {"cut inside the header", good.substr(0, header / 2), "cut off"},
      {"header only", good.substr(0, header), "cut off"},
      {"header and half a trailer", good.substr(0, header + 16), "cut off"},
      {"crypt12 cut inside its header", std::string("\0\1\2", 3) + std::string(30, 'x'), "cut off"},
      {"garbage", garbage, "not a WhatsApp backup"},
      {"absurd header length", "\xff\xff\xff\xff\x0f" + garbage, "header length"},
      {"overflowing varint", std::string(11, '\xff') + garbage, "not a WhatsApp backup"},
      // Ten bytes whose last one carries bits past 64: malformed, not a wrapped-around length.
      {"varint past 64 bits", std::string(9, '\xff') + "\x02" + garbage, "not a WhatsApp"},
      {"overflowing inner varint", "\x0c\x08" + std::string(11, '\xff') + garbage, "not a"},
      {"inner length past the header", "\x04\x1a\x7f\x0a\x10" + garbage, "not a WhatsApp"},
      {"passkey protected", passkey_only + garbage, "passkey"},
      {"two key blocks", both_ivs + garbage, "not a WhatsApp backup"},
      {"IV of 15 bytes", short_iv + garbage, "not a WhatsApp backup"},
  };
  for (const Case& c : cases) {
    Scene s;
    fs::path file = s.container("msgstore.db.crypt15", c.bytes);
    try {
      decrypt_android_db(file, backup_key(), s.out());
      ADD_FAILURE() << "no error for " << c.what;
    } catch (const AndroidFormatError& e) {
      // The type is the same for nearly all cases, so the message is what shows that the intended
      // check refused the input and not an earlier one.
      EXPECT_NE(std::string(e.what()).find(c.message_part), std::string::npos)
          << c.what << ": " << e.what();
      EXPECT_NE(std::string(e.what()).find("msgstore.db.crypt15"), std::string::npos);
      // Only the passkey case is a backup that is whole but cannot be opened here.
      const auto* unsupported = dynamic_cast<const AndroidUnsupportedBackup*>(&e);
      EXPECT_EQ(unsupported != nullptr, std::string(c.what) == "passkey protected") << c.what;
      if (unsupported) {
        EXPECT_EQ(unsupported->kind, AndroidUnsupportedBackup::Kind::passkey);
      }
    }
    EXPECT_EQ(s.out_entries(), 0u) << c.what;
  }
}

TEST(DecryptAndroidDb, RecognisesTheFormatByContentAndChecksItAgainstTheName) {
  Scene s;
  const std::string db = testing::fake_sqlite_bytes(8000);
  const std::string bytes = crypt15(testing::zlib_compress(db));
  // The content says crypt15 and the name says crypt14: a known extension that disagrees is an
  // error. The name "renamed.bin" below claims no format, so there the content alone decides.
  EXPECT_THROW(decrypt_android_db(s.container("msgstore.db.crypt14", bytes), backup_key(), s.out()),
               AndroidFormatError);
  EXPECT_EQ(s.out_entries(), 0u);
  decrypt_android_db(s.container("renamed.bin", bytes), backup_key(), s.out());
  EXPECT_EQ(testing::read_text(s.out()), db);
}

// A phone's key file and the matching container header, built from the same values. Changing a
// salt in one copy gives a second account that still has the same AES key.
struct PhoneAccount {
  testing::Bytes32 aes = testing::bytes32_from_hex(OTHER_ROOT_HEX);
  testing::Bytes32 salt{1, 2, 3, 4, 5, 6, 7, 8, 9};
  testing::Bytes16 google{9, 8, 7, 6, 5, 4, 3, 2, 1};
  // Writes the key file and reads it back, so the tests use a key that has been through the
  // parser. The file goes beside "in/" and "out/" and is not counted among the output.
  AndroidKey key(const TempDir& dir) const {
    testing::write_text(dir / "key", testing::phone_key_file(aes, salt, google));
    return android_key_from_file(dir / "key");
  }
  testing::ContainerOptions options(AndroidFormat f) const {
    testing::ContainerOptions o;
    o.format = f;
    o.server_salt = salt;
    o.google_id_salt = google;
    return o;
  }
};

TEST(DecryptAndroidDb, OpensSyntheticCrypt12AndCrypt14WithTheKeyFile) {
  PhoneAccount account;
  const std::string db = testing::fake_sqlite_bytes(30000, 9);
  const std::string zdb = testing::zlib_compress(db);
  // Crypt14 is tried with three shapes of header, because the start of the ciphertext depends on
  // how the header's length is written.
  testing::ContainerOptions flagged = account.options(AndroidFormat::crypt14);
  flagged.length_byte_and_flag = true;
  testing::ContainerOptions long_header = account.options(AndroidFormat::crypt14);
  long_header.app_version = std::string(200, '9');  // a header of more than 255 bytes
  const std::pair<const char*, testing::ContainerOptions> cases[] = {
      {"msgstore.db.crypt12", account.options(AndroidFormat::crypt12)},
      {"msgstore.db.crypt14", account.options(AndroidFormat::crypt14)},
      {"msgstore.db.crypt14", flagged},
      {"msgstore.db.crypt14", long_header},
  };
  for (const auto& [name, options] : cases) {
    Scene s;
    fs::path c = s.container(name, testing::build_android_container(zdb, account.aes, options));
    AndroidDecryptResult r = decrypt_android_db(c, account.key(s.dir), s.out());
    EXPECT_EQ(r.format, options.format);
    EXPECT_TRUE(r.checksum_ok);
    EXPECT_EQ(testing::read_text(s.out()), db) << name;
  }
}

TEST(DecryptAndroidDb, RefusesAKeyFileOfAnotherAccountOrTheWrongKind) {
  PhoneAccount account, other;
  // Only the salt differs and the AES key stays the same, so this key would decrypt the data. The
  // refusal must therefore come from comparing the salts with those in the header.
  other.salt[0] = 0xEE;
  const std::string zdb = testing::zlib_compress(testing::fake_sqlite_bytes(5000));
  for (AndroidFormat f : {AndroidFormat::crypt12, AndroidFormat::crypt14}) {
    Scene s;
    const std::string name = "msgstore.db." + std::string(format_name(f));
    fs::path c = s.container(name, testing::build_android_container(zdb, account.aes,
                                                                    account.options(f)));
    expect_mismatch(s, c, other.key(s.dir), Reason::other_account);
    expect_mismatch(s, c, backup_key(), Reason::wrong_key_kind);
  }
  // The reverse of the case above: a crypt15 container needs the backup key, so a phone's key file
  // is refused for its kind.
  Scene s;
  expect_mismatch(s, s.container("msgstore.db.crypt15", crypt15(zdb)), account.key(s.dir),
                  Reason::wrong_key_kind);
}

TEST(ReadAndroidHeader, ReadsTheSampleHeadersAndStopsAtTheCiphertext) {
  REQUIRE_SAMPLES();
  struct Case {
    const char* file;
    AndroidFormat format;
    std::uint64_t data_offset;
    const char* iv;
  };
  const Case cases[] = {
      {"msgstore.db.crypt12", AndroidFormat::crypt12, 67, "f4e9a6dc0b6f0d8986af6c7180f02356"},
      {"msgstore.db.crypt14", AndroidFormat::crypt14, 190, "ea53ceae36ecab50bc331aeb62491625"},
      {"msgstore-noexpiry.db.crypt14", AndroidFormat::crypt14, 99,
       "ea53ceae36ecab50bc331aeb62491625"},
      {"msgstore.db.crypt15", AndroidFormat::crypt15, 131, "c395ee009cf8b68ac0ea760550f6559c"},
  };
  for (const Case& c : cases) {
    std::ifstream in(samples_dir() / c.file, std::ios::binary);
    AndroidContainer h = read_android_header(in);
    EXPECT_EQ(h.format, c.format) << c.file;
    EXPECT_EQ(h.data_offset, c.data_offset) << c.file;
    // The stream must stand at the first byte of the ciphertext, so a caller can go on reading
    // from there without a seek.
    EXPECT_EQ(static_cast<std::uint64_t>(in.tellg()), c.data_offset) << c.file;
    EXPECT_EQ(testing::to_hex(h.iv), c.iv) << c.file;
    // Only crypt12 and crypt14 headers carry the account's salts; crypt12 in turn is left out of
    // the app version check below.
    EXPECT_EQ(h.server_salt.has_value(), c.format != AndroidFormat::crypt15) << c.file;
    if (c.format != AndroidFormat::crypt12) {
      EXPECT_EQ(h.app_version, "2.22.5.13") << c.file;
    }
  }
}

TEST(AndroidKeyFromFile, ReadsTheSampleKeyFiles) {
  REQUIRE_SAMPLES();
  AndroidKey phone = android_key_from_file(samples_dir() / "key");
  EXPECT_EQ(phone.kind, AndroidKey::Kind::key_file);
  EXPECT_EQ(testing::to_hex(phone.aes_key), SAMPLE_KEY_FILE_AES_HEX);
  EXPECT_EQ(testing::to_hex(phone.google_id_salt), "92683e735c88727eef9486911f3ac6fa");
  const std::string salt = testing::to_hex(phone.server_salt);
  // Joins the first four and the last four bytes of the salt, which is enough to notice a field
  // read at the wrong offset.
  EXPECT_EQ(salt.substr(0, 8) + salt.substr(56), "cd788b1b3901f044");
  AndroidKey root = android_key_from_file(samples_dir() / "encrypted_backup.key");
  EXPECT_EQ(root.kind, AndroidKey::Kind::backup_key);
  EXPECT_EQ(testing::to_hex(root.aes_key), SAMPLE_DERIVED_HEX);
}

TEST(DecryptAndroidDb, DecryptsTheFourSampleContainersToTheReferenceDatabase) {
  REQUIRE_SAMPLES();
  const std::string expected = testing::sha256_hex(testing::read_text(samples_dir() / "msgstore.db"));
  const AndroidKey phone = android_key_from_file(samples_dir() / "key");
  // The three older containers open with the phone's key file and crypt15 with the backup key. All
  // four hold the same database, so one reference hash serves for all.
  const std::pair<const char*, AndroidKey> cases[] = {
      {"msgstore.db.crypt12", phone},
      {"msgstore.db.crypt14", phone},
      {"msgstore-noexpiry.db.crypt14", phone},
      {"msgstore.db.crypt15", backup_key()},
  };
  for (const auto& [file, key] : cases) {
    TempDir out;
    AndroidDecryptResult r = decrypt_android_db(samples_dir() / file, key, out / "msgstore.db");
    EXPECT_TRUE(r.compressed) << file;
    EXPECT_TRUE(r.checksum_ok) << file;
    EXPECT_EQ(testing::sha256_hex(testing::read_text(out / "msgstore.db")), expected) << file;
    EXPECT_EQ(entries_in(out.path()), 1u) << file;
  }
}

TEST(DecryptAndroidDb, RefusesTheSamplesWithAnotherKey) {
  REQUIRE_SAMPLES();
  const AndroidKey phone = android_key_from_file(samples_dir() / "key");
  // The sample account's salts with another AES key: passes the salt check, fails the tag.
  TempDir keys;
  testing::write_text(keys / "key", testing::phone_key_file(testing::bytes32_from_hex(OTHER_ROOT_HEX),
                                                            phone.server_salt, phone.google_id_salt));
  // Read back through the parser, so only the AES key inside sets it apart from the real one.
  const AndroidKey forged = android_key_from_file(keys / "key");
  const std::pair<const char*, AndroidKey> cases[] = {
      {"msgstore.db.crypt12", forged},
      {"msgstore.db.crypt14", forged},
      {"msgstore.db.crypt15", backup_key(OTHER_ROOT_HEX)},
  };
  for (const auto& [file, key] : cases) {
    TempDir out;
    try {
      decrypt_android_db(samples_dir() / file, key, out / "msgstore.db");
      ADD_FAILURE() << "no error for " << file;
    } catch (const AndroidKeyMismatch& e) {
      EXPECT_EQ(e.reason, Reason::authentication_failed) << file;
    }
    EXPECT_EQ(entries_in(out.path()), 0u) << file;
  }
}

TEST(DecryptAndroidDb, InflatesTheSampleZlibStream) {
  REQUIRE_SAMPLES();
  const std::string stream = testing::read_text(samples_dir() / "empty-db.zlib1");
  // Makes sure that the sample still is the zlib variant this test is meant to cover before its
  // bytes are wrapped in a crypt15 container.
  ASSERT_EQ(testing::to_hex(stream.substr(0, 2)), "7801");
  Scene s;
  AndroidDecryptResult r =
      decrypt_android_db(s.container("msgstore.db.crypt15", crypt15(stream)), backup_key(), s.out());
  EXPECT_TRUE(r.compressed);
  EXPECT_EQ(testing::read_text(s.out()), testing::read_text(samples_dir() / "empty-db.sql"));
}

}  // namespace
}  // namespace talvex

namespace talvex {
namespace {

TEST(DecryptAndroidDb, StopsAnInflationThatPassesItsLimitAndLeavesNothingBehind) {
  // A database header and then zeros: deflate shrinks it about a thousand times, as a bomb does.
  const std::string db = std::string("SQLite format 3", 16) + std::string(8u << 20, '\0');
  const std::string stream = testing::zlib_compress(db, 9);
  // The database has 8388624 bytes, so the stream must stay below 167772. That is far less than
  // the 1 MiB limit used next, so the limit can only be passed by the inflated output.
  ASSERT_LT(stream.size(), db.size() / 50) << "the fixture must inflate far beyond its size";
  Scene s;
  const fs::path c = s.container("msgstore.db.crypt15", crypt15(stream));
  try {
    decrypt_android_db(c, backup_key(), s.out(), std::uint64_t{1} << 20);
    ADD_FAILURE() << "no error";
  } catch (const AndroidTooLarge& e) {
    EXPECT_EQ(e.limit, std::uint64_t{1} << 20);
    EXPECT_NE(std::string(e.what()).find("msgstore.db.crypt15"), std::string::npos) << e.what();
  }
  EXPECT_EQ(s.out_entries(), 0u);
  // Exactly the limit is allowed.
  decrypt_android_db(c, backup_key(), s.out(), db.size());
  EXPECT_EQ(testing::read_text(s.out()), db);
  EXPECT_THROW(decrypt_android_db(c, backup_key(), s.out(), db.size() - 1), AndroidTooLarge);
  EXPECT_EQ(testing::read_text(s.out()), db) << "a failed run leaves the earlier output alone";
}

TEST(DecryptAndroidDb, AnUncompressedDatabaseIsHeldToTheLimitToo) {
  // 3 MiB of plain database against a limit of 2 MiB. No inflation takes place here, so the
  // copying path has to count its bytes as well.
  const std::string db = testing::fake_sqlite_bytes(3u << 20, 7, false);
  Scene s;
  EXPECT_THROW(decrypt_android_db(s.container("msgstore.db.crypt15", crypt15(db)), backup_key(),
                                  s.out(), std::uint64_t{2} << 20),
               AndroidTooLarge);
  EXPECT_EQ(s.out_entries(), 0u);
}

TEST(AndroidOutputLimit, KeepsTheReserveFreeAndNeverPassesTheMaximum) {
  // The limit is the free space less the reserve, held between zero and the maximum. With no free
  // space it must be 0, not a wrapped-around huge number; one byte above the reserve gives 1; the
  // maximum plus the reserve gives just the maximum, and 2^50 bytes give no more than that.
  const std::pair<std::uint64_t, std::uint64_t> cases[] = {
      {0, 0},
      {ANDROID_FREE_RESERVE, 0},
      {ANDROID_FREE_RESERVE + 1, 1},
      {ANDROID_FREE_RESERVE + (std::uint64_t{5} << 30), std::uint64_t{5} << 30},
      {ANDROID_DB_MAX + ANDROID_FREE_RESERVE, ANDROID_DB_MAX},
      {std::uint64_t{1} << 50, ANDROID_DB_MAX},
  };
  for (const auto& [free, limit] : cases) EXPECT_EQ(android_output_limit(free), limit) << free;
}

}  // namespace
}  // namespace talvex
