// How fast Presign signs links, against the bound of this machine's OpenSSL
// doing the same cryptography: five HMAC-SHA-256 and one SHA-256 over inputs
// of the sizes one link needs. Prints the ratio of the two after the table;
// everything Presign does besides that cryptography (parsing the endpoint,
// encoding, formatting) is the difference.
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include "sdk/objectlink/endpoint.h"
#include "sdk/objectlink/presign.h"
#include "sdk/objectlink/sign.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
namespace ol = orvel::objectlink;

ol::Request sampleRequest() {
  ol::Request r;
  r.Method = "GET";
  r.Endpoint = "http://127.0.0.1:9000";
  r.Bucket = "photos";
  r.Key = "2025/03/holiday-at-the-sea.jpg";
  r.AccessKey = "link0123456789abcdef";
  r.SecretKey = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  r.Region = "";
  r.Expires = 300s;
  r.Now = sys_days{2025y / March / 14} + 12h + 34min + 56s;
  return r;
}

// The texts the cryptography of one sample link works on, rebuilt from the
// link Presign makes so that their sizes are those of a real link.
struct CryptoInputs {
  std::string signingSecret;  // "AWS4" + secret
  std::string date, region, service, terminator;
  std::string canonicalRequest;
  std::string stringToSign;
};

CryptoInputs cryptoInputs() {
  const ol::Request r = sampleRequest();
  const std::string url = ol::Presign(r).value();
  const size_t pathAt = url.find('/', url.find("://") + 3);
  const size_t queryAt = url.find('?');
  const std::string path = url.substr(pathAt, queryAt - pathAt);
  const std::string query = url.substr(queryAt + 1, url.find("&X-Amz-Signature=") - queryAt - 1);
  const std::string host = "127.0.0.1:9000";
  const std::string stamp = "20250314T123456Z";
  const std::string scope = "20250314/us-east-1/s3/aws4_request";
  return CryptoInputs{
      .signingSecret = "AWS4" + r.SecretKey,
      .date = stamp.substr(0, 8),
      .region = "us-east-1",
      .service = "s3",
      .terminator = "aws4_request",
      .canonicalRequest = fmt::format("{}\n{}\n{}\nhost:{}\n\nhost\nUNSIGNED-PAYLOAD", r.Method, path, query, host),
      .stringToSign = fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", stamp, scope, std::string(64, 'f')),
  };
}

void BM_Presign(benchmark::State& state) {
  const ol::Request request = sampleRequest();
  for (auto _ : state) {
    auto url = ol::Presign(request);
    benchmark::DoNotOptimize(url);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Presign);

// The bound: OpenSSL's quickest way to the same cryptography, with the
// algorithms fetched and the contexts made once.
void BM_OpensslBound(benchmark::State& state) {
  const CryptoInputs in = cryptoInputs();
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
  EVP_MAC_CTX* macCtx = EVP_MAC_CTX_new(hmac);
  char digestName[] = OSSL_DIGEST_NAME_SHA2_256;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digestName, 0),
      OSSL_PARAM_construct_end(),
  };
  EVP_MAC_CTX_set_params(macCtx, params);
  EVP_MD* md = EVP_MD_fetch(nullptr, OSSL_DIGEST_NAME_SHA2_256, nullptr);
  EVP_MD_CTX* mdCtx = EVP_MD_CTX_new();

  unsigned char key[32];
  size_t keyLen = 0;
  auto hmacStep = [&](const void* k, size_t kLen, std::string_view text) {
    EVP_MAC_init(macCtx, static_cast<const unsigned char*>(k), kLen, nullptr);
    EVP_MAC_update(macCtx, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    EVP_MAC_final(macCtx, key, &keyLen, sizeof key);
  };
  for (auto _ : state) {
    unsigned char digest[32];
    unsigned int digestLen = 0;
    EVP_DigestInit_ex2(mdCtx, md, nullptr);
    EVP_DigestUpdate(mdCtx, in.canonicalRequest.data(), in.canonicalRequest.size());
    EVP_DigestFinal_ex(mdCtx, digest, &digestLen);
    benchmark::DoNotOptimize(digest);
    hmacStep(in.signingSecret.data(), in.signingSecret.size(), in.date);
    hmacStep(key, keyLen, in.region);
    hmacStep(key, keyLen, in.service);
    hmacStep(key, keyLen, in.terminator);
    hmacStep(key, keyLen, in.stringToSign);
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
  EVP_MD_CTX_free(mdCtx);
  EVP_MD_free(md);
  EVP_MAC_CTX_free(macCtx);
  EVP_MAC_free(hmac);
}
BENCHMARK(BM_OpensslBound);

// For reference: the same through OpenSSL's one-call functions, which fetch
// the algorithm and make a context on every call.
void BM_OpensslOneShot(benchmark::State& state) {
  const CryptoInputs in = cryptoInputs();
  for (auto _ : state) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(in.canonicalRequest.data(), in.canonicalRequest.size(), digest, &len, EVP_sha256(), nullptr);
    benchmark::DoNotOptimize(digest);
    unsigned char key[32];
    HMAC(EVP_sha256(), in.signingSecret.data(), static_cast<int>(in.signingSecret.size()),
         reinterpret_cast<const unsigned char*>(in.date.data()), in.date.size(), key, &len);
    for (const std::string* text : {&in.region, &in.service, &in.terminator, &in.stringToSign}) {
      HMAC(EVP_sha256(), key, 32, reinterpret_cast<const unsigned char*>(text->data()), text->size(), key, &len);
    }
    benchmark::DoNotOptimize(key);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OpensslOneShot);

// The pieces of Presign around the cryptography, to see where time goes.
void BM_Sign(benchmark::State& state) {
  const ol::Request r = sampleRequest();
  for (auto _ : state) {
    auto query = ol::Sign(r.Method, "127.0.0.1:9000", "/photos/2025/03/holiday-at-the-sea.jpg", r.AccessKey,
                          r.SecretKey, "us-east-1", r.Now, 300);
    benchmark::DoNotOptimize(query);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Sign);

// The same endpoint again and again, as a link tool signs for one store.
void BM_ParseEndpointRepeated(benchmark::State& state) {
  for (auto _ : state) {
    auto parts = ol::ParseEndpoint("http://127.0.0.1:9000");
    benchmark::DoNotOptimize(parts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseEndpointRepeated);

// Two endpoints in turn, so that every call is parsed by curl.
void BM_ParseEndpointAlternating(benchmark::State& state) {
  const std::string endpoints[] = {"http://127.0.0.1:9000", "http://127.0.0.1:9001"};
  size_t i = 0;
  for (auto _ : state) {
    auto parts = ol::ParseEndpoint(endpoints[i++ & 1]);
    benchmark::DoNotOptimize(parts);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseEndpointAlternating);

// Shows the table as usual and keeps each run's time per iteration.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        secondsPerIteration_[run.run_name.function_name] = run.GetAdjustedRealTime() /
                                                           benchmark::GetTimeUnitMultiplier(run.time_unit);
      }
    }
  }
  const std::map<std::string, double>& secondsPerIteration() const { return secondsPerIteration_; }

 private:
  std::map<std::string, double> secondsPerIteration_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto& times = reporter.secondsPerIteration();
  const auto presign = times.find("BM_Presign");
  const auto bound = times.find("BM_OpensslBound");
  if (presign != times.end() && bound != times.end()) {
    fmt::print(
        "\nPresign: {:.0f} links/s; OpenSSL bound (5 HMAC-SHA-256 + 1 SHA-256): {:.0f}/s; "
        "ratio {:.2f} (aim: at least 0.70)\n",
        1 / presign->second, 1 / bound->second, bound->second / presign->second);
  }
  return 0;
}
