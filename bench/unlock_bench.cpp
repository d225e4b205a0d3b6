// Measures our encrypted-backup reader: (a) unlocking a backup with the iteration counts of real
// phones, next to the same two PBKDF2 computations done directly through OpenSSL on this run;
// (b) decrypting one large stored media file through extract_file; (c) decrypting many media
// files through the media resolver from 8 threads at once, as the export's threads do, against
// the same 8 threads taking turns under one lock. Prints "name=value" lines for
// bench/run-backup-bench, which adds the command-line OpenSSL figure and the ratios.
//
// Usage: talvex_bench_unlock_bench <scratch folder> [media megabytes, default 200]

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "opening/encrypted_backup.h"
#include "opening/media.h"
#include "platform/files.h"
#include "sources/apps.h"
#include "support/encrypted_backup_builder.h"

namespace {

namespace fs = std::filesystem;
using talvex::testing::BackupFileSpec;
using talvex::testing::EncryptedBackupOptions;

constexpr std::uint32_t REAL_DPIC = 10'000'000;
constexpr std::uint32_t REAL_ITER = 10'000;
constexpr int ROUNDS = 3;
const std::string PASSWORD = "bench password";
const std::string MEDIA_PATH = "Message/Media/15550001@s.whatsapp.net/a/b/VID_0001.mp4";

double seconds(const std::function<void()>& step) {
  auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The best of a few runs: the figure least disturbed by whatever else the machine does.
double best_of(const std::function<void()>& step) {
  double best = seconds(step);
  for (int i = 1; i < ROUNDS; ++i) best = std::min(best, seconds(step));
  return best;
}

std::string random_bytes(std::size_t n) {
  std::string bytes(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(n)) != 1)
    throw std::runtime_error("RAND_bytes failed");
  return bytes;
}

// What the reader must spend at least: the backup's two key derivations, nothing else.
void pbkdf2_alone(const std::string& dp_salt, const std::string& salt) {
  unsigned char first[32];
  unsigned char kek[32];
  const auto* dps = reinterpret_cast<const unsigned char*>(dp_salt.data());
  const auto* s = reinterpret_cast<const unsigned char*>(salt.data());
  if (PKCS5_PBKDF2_HMAC(PASSWORD.data(), static_cast<int>(PASSWORD.size()), dps,
                        static_cast<int>(dp_salt.size()), REAL_DPIC, EVP_sha256(), 32,
                        first) != 1 ||
      PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(first), 32, s, static_cast<int>(salt.size()),
                        REAL_ITER, EVP_sha1(), 32, kek) != 1)
    throw std::runtime_error("PKCS5_PBKDF2_HMAC failed");
}

void unlock_figures(const fs::path& scratch) {
  fs::path backup = scratch / "realistic";
  fs::path work = scratch / "realistic-work";
  fs::create_directories(work);
  EncryptedBackupOptions options{
      .password = PASSWORD, .dp_iterations = REAL_DPIC, .iterations = REAL_ITER};
  BackupFileSpec chat{.domain = talvex::app_domain("whatsapp"),
                      .relative_path = "ChatStorage.sqlite",
                      .contents = random_bytes(4096)};
  talvex::testing::write_encrypted_backup(backup, options, {chat});
  // The salts are random in the built keybag; the same lengths give the same work.
  const std::string dp_salt = random_bytes(20);
  const std::string salt = random_bytes(20);

  double unlock = 1e9;
  double alone = 1e9;
  for (int i = 0; i < ROUNDS; ++i) {
    unlock = std::min(unlock, seconds([&] {
                        auto reader = talvex::open_encrypted_backup(backup, PASSWORD, work);
                        reader->test_decryption();
                      }));
    alone = std::min(alone, seconds([&] { pbkdf2_alone(dp_salt, salt); }));
  }
  std::printf("unlock_s=%.3f\npbkdf2_s=%.3f\n", unlock, alone);
}

void media_figures(const fs::path& scratch, std::size_t megabytes) {
  fs::path backup = scratch / "media";
  fs::path work = scratch / "media-work";
  fs::create_directories(work);
  const std::string domain = talvex::app_domain("whatsapp");
  {
    BackupFileSpec video{
        .domain = domain, .relative_path = MEDIA_PATH, .contents = random_bytes(megabytes << 20)};
    talvex::testing::write_encrypted_backup(backup, {.password = PASSWORD}, {video});
  }
  std::string id = talvex::testing::backup_file_id(domain, MEDIA_PATH);
  fs::path stored = backup / id.substr(0, 2) / id;
  auto reader = talvex::open_encrypted_backup(backup, PASSWORD, work);
  reader->test_decryption();
  fs::path out = scratch / "extracted.mp4";
  double extract = best_of([&] {
    fs::remove(out);
    reader->extract_file(MEDIA_PATH, domain, out);
  });
  std::printf("extract_s=%.4f\nplain_bytes=%ju\nstored_bytes=%ju\nstored_file=%s\n", extract,
              fs::file_size(out), fs::file_size(stored), stored.c_str());
}

// `threads` threads each resolving every `threads`-th file, all through one fresh resolver (so
// every file is decrypted once), each lookup under `lock` when one is given.
double resolve_all(const fs::path& backup, const fs::path& work, const std::vector<std::string>& paths,
                   unsigned threads, std::mutex* lock) {
  talvex::remove_tree(work);
  fs::create_directories(work);
  auto reader = talvex::open_encrypted_backup(backup, PASSWORD, work);
  reader->test_decryption();
  talvex::EncryptedBackupMedia media(std::move(reader), work, talvex::app_domain("whatsapp"));
  return seconds([&] {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
      pool.emplace_back([&, t] {
        for (std::size_t i = t; i < paths.size(); i += threads) {
          std::unique_lock<std::mutex> held;
          if (lock) held = std::unique_lock(*lock);
          if (!media.resolve(paths[i])) throw std::runtime_error("not decrypted: " + paths[i]);
        }
      });
    }
    for (std::thread& t : pool) t.join();
  });
}

void many_media_figures(const fs::path& scratch) {
  constexpr int FILES = 192;
  constexpr unsigned THREADS = 8;
  const fs::path backup = scratch / "many";
  std::vector<BackupFileSpec> files;
  std::vector<std::string> paths;
  for (int i = 0; i < FILES; ++i) {
    paths.push_back("Media/15550001@s.whatsapp.net/" + std::to_string(i % 10) + "/IMG_" +
                    std::to_string(i) + ".jpg");
    files.push_back({.domain = talvex::app_domain("whatsapp"),
                     .relative_path = "Message/" + paths.back(),
                     .contents = random_bytes((1 << 20) + 4096 * static_cast<std::size_t>(i % 7))});
  }
  talvex::testing::write_encrypted_backup(backup, {.password = PASSWORD}, files);
  std::mutex lock;
  double shared = 1e9, turns = 1e9;
  for (int i = 0; i < ROUNDS; ++i) {
    shared = std::min(shared, resolve_all(backup, scratch / "many-work", paths, THREADS, nullptr));
    turns = std::min(turns, resolve_all(backup, scratch / "many-work", paths, THREADS, &lock));
  }
  std::printf("many_files=%d\nmany_threads=%u\nmany_shared_s=%.4f\nmany_turns_s=%.4f\n", FILES,
              THREADS, shared, turns);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::cerr << "usage: " << argv[0] << " <scratch folder> [media megabytes]\n";
    return 2;
  }
  try {
    fs::path scratch = argv[1];
    fs::create_directories(scratch);
    std::size_t megabytes = argc == 3 ? std::stoul(argv[2]) : 200;
    unlock_figures(scratch);
    media_figures(scratch, megabytes);
    many_media_figures(scratch);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
