// Throughput of the crypto primitives, with OpenSSL alongside as a yardstick.

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/aead.h"
#include "crypto/chacha20.h"
#include "crypto/cpu_features.h"
#include "crypto/pbkdf2.h"
#include "crypto/poly1305.h"
#include "crypto/sha256.h"

namespace {

// Bulk benchmarks run on 1 MiB (1 << 20 = 1,048,576 bytes) buffers, and SetBytesProcessed uses the
// same size, so reported throughput is per byte of frame.
constexpr size_t kFrameSize = 1 << 20;
constexpr size_t kAadSize = 13;
// Both PBKDF2 benchmarks use this count, so our derivation and OpenSSL's do the same amount of
// work.
constexpr int32_t kPbkdf2Iterations = 200000;

// Deterministic, non-constant filler: byte i is the low eight bits of i * 131 + 7, so i = 2 gives
// 269, stored as 13.
std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
    return v;
}

// Key bytes 0, 1, 2 and so on, and nonce-prefix bytes 0xa0, 0xa1 and so on, give every run and
// both paths identical input.
zelto::FrameCipher bench_cipher() {
    zelto::FrameCipher c;
    for (size_t i = 0; i < c.key.size(); ++i) c.key[i] = static_cast<uint8_t>(i);
    for (size_t i = 0; i < c.nonce_prefix.size(); ++i) c.nonce_prefix[i] = static_cast<uint8_t>(0xa0 + i);
    return c;
}

// Each of our benchmarks takes the path as its argument: 0 forces the
// portable kernels, 1 uses whatever this CPU offers.
void choose_path(benchmark::State& state) {
    // The label comes from the returned set, not from the request, so argument 1 reads portable
    // whenever the call reports nothing active.
    const uint32_t active = zelto::set_crypto_features_for_tests(state.range(0) == 0 ? 0u : ~0u);
    state.SetLabel(active == 0 ? "portable" : "vector");
}

void BM_ChaCha20(benchmark::State& state) {
    choose_path(state);
    auto buf = pattern(kFrameSize);
    const auto cipher = bench_cipher();
    const uint8_t nonce[12] = {};
    for (auto _ : state) {
        // Encrypts in place with block counter 1 and an all-zero nonce; the buffer flips between
        // plain text and cipher text on each pass, and the work per pass stays the same.
        zelto::chacha20_xor(cipher.key.data(), 1, nonce, buf.data(), buf.size());
        // Keeps the compiler from treating the writes to buf as dead stores.
        benchmark::ClobberMemory();
    }
    // The library turns bytes per iteration times iterations into a throughput figure.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_ChaCha20)->ArgName("vector")->Arg(0)->Arg(1);

void BM_Poly1305(benchmark::State& state) {
    choose_path(state);
    const auto buf = pattern(kFrameSize);
    const auto cipher = bench_cipher();
    for (auto _ : state) {
        // A new MAC on each iteration puts key set-up inside the timing, as a per-frame MAC would;
        // the cipher key bytes serve as its key.
        zelto::Poly1305 mac(cipher.key.data());
        mac.update(buf.data(), buf.size());
        auto tag = mac.final();
        benchmark::DoNotOptimize(tag);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_Poly1305)->ArgName("vector")->Arg(0)->Arg(1);

// The two halves of OpenSSL's AEAD on their own, to see which half a gap is in.
void BM_OpenSslChaCha20(benchmark::State& state) {
    auto buf = pattern(kFrameSize);
    const auto cipher = bench_cipher();
    // OpenSSL's ChaCha20 IV is a 4-byte little-endian counter followed by the 12-byte nonce, so
    // {1} means counter 1 with a zero nonce, matching BM_ChaCha20.
    uint8_t iv[16] = {1};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        // Re-initialising on each pass restarts the counter, so every pass produces the same
        // keystream.
        EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, cipher.key.data(), iv);
        EVP_EncryptUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(buf.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_OpenSslChaCha20);

void BM_OpenSslPoly1305(benchmark::State& state) {
    const auto buf = pattern(kFrameSize);
    const auto cipher = bench_cipher();
    // Fetched once, outside the loop; only init, update and final are timed.
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    for (auto _ : state) {
        std::array<uint8_t, 16> tag{};
        size_t tag_len = 0;
        // Giving the key to init on each pass starts a fresh MAC, the same per-iteration set-up as
        // BM_Poly1305.
        EVP_MAC_init(ctx, cipher.key.data(), cipher.key.size(), nullptr);
        EVP_MAC_update(ctx, buf.data(), buf.size());
        EVP_MAC_final(ctx, tag.data(), &tag_len, tag.size());
        benchmark::DoNotOptimize(tag);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_OpenSslPoly1305);

void BM_AeadSeal(benchmark::State& state) {
    choose_path(state);
    auto buf = pattern(kFrameSize);
    const auto aad = pattern(kAadSize);
    auto cipher = bench_cipher();
    for (auto _ : state) {
        // Seals buf in place and returns the tag; the next pass seals the result again, since the
        // cost does not depend on the content.
        auto tag = zelto::aead_seal(cipher, aad.data(), aad.size(), buf.data(), buf.size());
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_AeadSeal)->ArgName("vector")->Arg(0)->Arg(1);

// Sealing frames the size of control frames and small files, where the
// per-frame set-up (one-time key, MAC state) weighs as much as the bytes.
void BM_AeadSealSmall(benchmark::State& state) {
    choose_path(state);
    // The second argument is the frame size; ArgsProduct crosses both paths with the four sizes,
    // giving eight runs.
    const size_t size = static_cast<size_t>(state.range(1));
    auto buf = pattern(size);
    const auto aad = pattern(4);
    auto cipher = bench_cipher();
    for (auto _ : state) {
        auto tag = zelto::aead_seal(cipher, aad.data(), aad.size(), buf.data(), buf.size());
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    // Throughput counts only the frame bytes, not the 4 bytes of associated data.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
BENCHMARK(BM_AeadSealSmall)->ArgNames({"vector", "bytes"})->ArgsProduct({{0, 1}, {11, 100, 300, 4097}});

void BM_AeadOpen(benchmark::State& state) {
    choose_path(state);
    const auto aad = pattern(kAadSize);
    auto plain = pattern(kFrameSize);
    auto sealer = bench_cipher();
    auto sealed = plain;
    // Sealed once before timing, from a copy of the plain text, to get a ciphertext and tag that
    // opening must accept.
    const auto tag = zelto::aead_seal(sealer, aad.data(), aad.size(), sealed.data(), sealed.size());
    auto buf = sealed;
    for (auto _ : state) {
        // Opening works on buf in place, so buf is refilled from sealed and a new cipher is made
        // outside the timed region; each pass then opens the same bytes, with the same cipher
        // state, that produced tag.
        state.PauseTiming();
        buf = sealed;
        auto opener = bench_cipher();
        state.ResumeTiming();
        bool ok = zelto::aead_open(opener, aad.data(), aad.size(), buf.data(), buf.size(), tag.data());
        // A failed open marks the benchmark as an error instead of reporting a speed.
        if (!ok) state.SkipWithError("open failed");
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}
BENCHMARK(BM_AeadOpen)->ArgName("vector")->Arg(0)->Arg(1);

// One body serves both OpenSSL ChaCha20-Poly1305 sealing and opening, keyed and sized like
// BM_AeadSeal and BM_AeadOpen.
void openssl_aead(benchmark::State& state, bool encrypt) {
    auto buf = pattern(kFrameSize);
    const auto aad = pattern(kAadSize);
    const auto cipher = bench_cipher();
    uint8_t nonce[12] = {};
    std::array<uint8_t, 16> tag{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    for (auto _ : state) {
        int n = 0;
        EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, cipher.key.data(), nonce, encrypt ? 1 : 0);
        // With a null output buffer, this update takes the associated data.
        EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
        EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(buf.size()));
        // When decrypting, OpenSSL needs the expected tag set before final; when encrypting, the
        // tag can be read only after final, hence the two ctrl calls on either side of it.
        if (!encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data());
        // Decryption's final fails on the mismatched tag; the work is done by then.
        EVP_CipherFinal_ex(ctx, buf.data(), &n);
        if (encrypt) EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFrameSize);
}

void BM_OpenSslAeadSealSmall(benchmark::State& state) {
    const size_t size = static_cast<size_t>(state.range(0));
    auto buf = pattern(size);
    const auto aad = pattern(4);
    const auto cipher = bench_cipher();
    uint8_t nonce[12] = {};
    std::array<uint8_t, 16> tag{};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // The cipher is chosen once here, and each pass below gives only key and nonce, so the
    // per-frame cost leaves out the cipher lookup.
    EVP_CipherInit_ex(ctx, EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, 1);
    for (auto _ : state) {
        int n = 0;
        // A fresh nonce per frame, as the stream does; the cipher stays set.
        ++nonce[0];
        // A null cipher keeps the one already set up.
        EVP_CipherInit_ex(ctx, nullptr, nullptr, cipher.key.data(), nonce, 1);
        EVP_CipherUpdate(ctx, nullptr, &n, aad.data(), static_cast<int>(aad.size()));
        EVP_CipherUpdate(ctx, buf.data(), &n, buf.data(), static_cast<int>(buf.size()));
        EVP_CipherFinal_ex(ctx, buf.data(), &n);
        EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data());
        benchmark::DoNotOptimize(tag);
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
// The same four sizes as BM_AeadSealSmall, so the results compare row by row.
BENCHMARK(BM_OpenSslAeadSealSmall)->ArgName("bytes")->Arg(11)->Arg(100)->Arg(300)->Arg(4097);

void BM_OpenSslAeadSeal(benchmark::State& state) { openssl_aead(state, true); }
BENCHMARK(BM_OpenSslAeadSeal);
void BM_OpenSslAeadOpen(benchmark::State& state) { openssl_aead(state, false); }
BENCHMARK(BM_OpenSslAeadOpen);

void BM_Sha256(benchmark::State& state) {
    choose_path(state);
    const auto data = pattern(static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        auto d = zelto::sha256(data.data(), data.size());
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(1));
}
// 16 << 10 is 16,384 bytes and 1 << 20 is 1,048,576, each run under both paths.
BENCHMARK(BM_Sha256)->ArgNames({"vector", "bytes"})->ArgsProduct({{0, 1}, {16 << 10, 1 << 20}});

void BM_OpenSslSha256(benchmark::State& state) {
    const auto data = pattern(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        std::array<uint8_t, 32> d;
        unsigned int n = 0;
        EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_OpenSslSha256)->Arg(16 << 10)->Arg(1 << 20);

const std::string kPassword = "correct horse battery staple";
const std::string kSalt = "zelto-kdf:0123456789abcdef0123456789abcdef";

void BM_Pbkdf2_200k(benchmark::State& state) {
    choose_path(state);
    for (auto _ : state) {
        // One full derivation per iteration; each takes long enough that results are shown in
        // milliseconds.
        auto key = zelto::pbkdf2_sha256(kPassword, kSalt, kPbkdf2Iterations);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_Pbkdf2_200k)->ArgName("vector")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_OpenSslPbkdf2_200k(benchmark::State& state) {
    for (auto _ : state) {
        std::array<uint8_t, 32> key;
        // OpenSSL is asked for 32 bytes of SHA-256-based output from the same password, salt and
        // iteration count.
        PKCS5_PBKDF2_HMAC(kPassword.data(), static_cast<int>(kPassword.size()),
                          reinterpret_cast<const uint8_t*>(kSalt.data()), static_cast<int>(kSalt.size()),
                          kPbkdf2Iterations, EVP_sha256(), static_cast<int>(key.size()), key.data());
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_OpenSslPbkdf2_200k)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();
