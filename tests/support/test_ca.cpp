#include "support/test_ca.h"

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>

#include "core/build_hosts.h"
#include "support/temp_dir.h"

namespace wendral::test_support {
namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct X509Free {
  void operator()(X509* cert) const { X509_free(cert); }
};
struct ExtensionFree {
  void operator()(X509_EXTENSION* ext) const { X509_EXTENSION_free(ext); }
};
struct FileClose {
  void operator()(FILE* file) const { std::fclose(file); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

[[noreturn]] void fail(const std::string& what) {
  const unsigned long code = ERR_get_error();
  char reason[256] = "";
  if (code != 0) ERR_error_string_n(code, reason, sizeof reason);
  throw std::runtime_error("test CA: " + what + (code != 0 ? std::string(": ") + reason : ""));
}

Pkey make_key() {
  // P-256 keys are made in microseconds; every TLS stack in use accepts them.
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) fail("EVP_EC_gen");
  return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionFree> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str()));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) fail("extension " + value);
}

// A certificate for `key` named `common_name`; self-signed when `issuer` is null.
Cert make_cert(EVP_PKEY* key, const std::string& common_name, X509* issuer, EVP_PKEY* issuer_key,
               const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  X509_set_version(cert.get(), X509_VERSION_3);

  std::unique_ptr<BIGNUM, decltype(&BN_free)> serial(BN_new(), &BN_free);
  if (!serial || BN_rand(serial.get(), 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    fail("serial number");
  }
  // Valid from a day ago, so that a clock a little behind still accepts it, for ten years.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -24L * 3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 10L * 365 * 24 * 3600);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>("wendral tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  X509_set_issuer_name(cert.get(), issuer != nullptr ? X509_get_subject_name(issuer) : name);
  if (X509_set_pubkey(cert.get(), key) != 1) fail("X509_set_pubkey");

  X509* signer = issuer != nullptr ? issuer : cert.get();
  for (const auto& [nid, value] : extensions) add_extension(cert.get(), signer, nid, value);
  if (X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) == 0) {
    fail("X509_sign");
  }
  return cert;
}

std::unique_ptr<FILE, FileClose> open_for_writing(const std::filesystem::path& path) {
  #if defined(_WIN32)
  std::unique_ptr<FILE, FileClose> file(::_wfopen(path.c_str(), L"wb"));
#else
  std::unique_ptr<FILE, FileClose> file(std::fopen(path.c_str(), "wb"));
#endif
  if (!file) throw std::runtime_error("test CA: cannot write " + path.string());
  return file;
}

void write_cert(const std::filesystem::path& path, X509* cert) {
  auto file = open_for_writing(path);
  if (PEM_write_X509(file.get(), cert) != 1) fail("PEM_write_X509");
}

void write_key(const std::filesystem::path& path, EVP_PKEY* key) {
  auto file = open_for_writing(path);
  if (PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
    fail("PEM_write_PrivateKey");
  }
}

}  // namespace

struct TestCa::State {
  TempDir dir{"wendral-test-ca"};
  Pkey ca_key;
  Cert ca_cert;
  std::filesystem::path ca_file;
  CertificateFiles server;
  mutable std::mutex mutex;
  mutable std::map<std::string, CertificateFiles> issued;

  CertificateFiles issue(const std::string& file_stem, const std::vector<std::string>& dns_names,
                         bool with_loopback_address) const {
    std::string alt_names;
    for (const auto& dns_name : dns_names) {
      alt_names += (alt_names.empty() ? "DNS:" : ",DNS:") + dns_name;
    }
    if (with_loopback_address) alt_names += ",IP:127.0.0.1";
    Pkey key = make_key();
    Cert cert = make_cert(key.get(), dns_names.front(), ca_cert.get(), ca_key.get(),
                          {{NID_basic_constraints, "critical,CA:FALSE"},
                           {NID_key_usage, "critical,digitalSignature,keyAgreement"},
                           {NID_ext_key_usage, "serverAuth"},
                           {NID_subject_key_identifier, "hash"},
                           {NID_authority_key_identifier, "keyid:always"},
                           {NID_subject_alt_name, alt_names}});
    CertificateFiles files{dir / (file_stem + ".crt"), dir / (file_stem + ".key")};
    write_cert(files.cert_file, cert.get());
    write_key(files.key_file, key.get());
    return files;
  }
};

TestCa::TestCa() : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.ca_key = make_key();
  s.ca_cert = make_cert(s.ca_key.get(), "wendral test CA", nullptr, nullptr,
                        {{NID_basic_constraints, "critical,CA:TRUE"},
                         {NID_key_usage, "critical,keyCertSign,cRLSign"},
                         {NID_subject_key_identifier, "hash"}});
  s.ca_file = s.dir / "ca.crt";
  write_cert(s.ca_file, s.ca_cert.get());
  s.server = s.issue("server", server_names(), true);
}

TestCa::~TestCa() = default;

const TestCa& TestCa::shared() {
  static const TestCa ca;
  return ca;
}

const std::filesystem::path& TestCa::ca_file() const { return state_->ca_file; }

const CertificateFiles& TestCa::server() const { return state_->server; }

CertificateFiles TestCa::issue(const std::string& dns_name) const {
  std::lock_guard lock(state_->mutex);
  auto found = state_->issued.find(dns_name);
  if (found == state_->issued.end()) {
    const std::string stem = "issued-" + std::to_string(state_->issued.size());
    found = state_->issued.emplace(dns_name, state_->issue(stem, {dns_name}, false)).first;
  }
  return found->second;
}

std::vector<std::string> TestCa::server_names() {
  using namespace core::build_hosts;
  return {std::string(API_HOST),   std::string(SERVICE_HOST), std::string(DOWNLOAD_HOST),
          std::string(BROKER_HOST), "localhost",                std::string(PANEL_HOST),
          std::string(RADIO_HOST),  std::string(SITE_HOST)};
}

}  // namespace wendral::test_support
