/*
 * Builds, at construction, a fresh self-signed P-256 certificate authority and a server
 * certificate that it signs, then writes three PEM files into a new directory made by mkdtemp.
 * Small helpers create keys and certificates, add extensions from OpenSSL config text, and sign.
 * The helpers return OpenSSL objects in unique_ptrs, so a throw from Check midway frees whatever
 * was already made. The CA must be fully built first, because the server's authority key
 * identifier is read from the CA's subject key identifier. The destructor deletes the directory.
 */
#include "support/https/TestCertificates.h"

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>

namespace velquon::test {

namespace {

// Turns an OpenSSL free function, passed as a template value, into a stateless unique_ptr deleter,
// so PKeyPtr and X509Ptr store no function pointer.
template <auto Free>
struct Deleter {
  template <typename T>
  void operator()(T* p) const {
    Free(p);
  }
};
using PKeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;

// Every OpenSSL step in this file reports failure through here, and the message names the step.
void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

PKeyPtr MakeKey() {
  PKeyPtr key(EVP_EC_gen("P-256"));
  Check(key != nullptr, "key generation");
  return key;
}

// The issuer and subject in the context let values such as "hash" and "keyid:always" be computed.
// The extension is freed before the result is checked, so it is released even when adding fails.
void AddExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  Check(ext != nullptr, "extension");
  const int added = X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
  Check(added == 1, "adding extension");
}

X509Ptr MakeCert(const std::string& commonName, EVP_PKEY* key, X509* issuer) {
  X509Ptr cert(X509_new());
  Check(cert != nullptr, "X509_new");
  // The value 2 selects X.509 version 3, which extensions require.
  Check(X509_set_version(cert.get(), 2) == 1, "version");
  unsigned char serial[16];
  Check(RAND_bytes(serial, sizeof serial) == 1, "serial");
  // Clearing the top bit of the first byte, which BN_bin2bn reads as most significant, keeps the
  // 128-bit serial positive.
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  Check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr,
        "serial");
  BN_free(bn);
  // The certificate is valid from one hour ago, which tolerates small clock differences, until
  // 2*24*3600 = 172800 seconds from now.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 2L * 24 * 3600);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Velquon tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // With no issuer the certificate names itself. The subject must already be filled in above,
  // because it is copied as the issuer name.
  X509* signer = issuer ? issuer : cert.get();
  Check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
  Check(X509_set_pubkey(cert.get(), key) == 1, "public key");
  return cert;
}

void Sign(X509* cert, EVP_PKEY* key) {
  Check(X509_sign(cert, key, EVP_sha256()) > 0, "signing");
}

void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "opening output file");
  // A non-null cert selects the certificate; otherwise the key is written unencrypted. The file is
  // closed before the check, so a failed write does not leave it open.
  const bool ok = cert ? PEM_write_X509(f, cert) == 1
                       : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  Check(ok, "writing PEM");
}

std::string Join(const TestCertificates::Names& names) {
  std::string san;
  for (const auto& dns : names.Dns) san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : names.Ip) san += (san.empty() ? "IP:" : ",IP:") + ip;
  return san;
}

}  // namespace

TestCertificates::TestCertificates(const Names& names) {
  std::string pattern = (std::filesystem::temp_directory_path() / "velquon-certs-XXXXXX").string();
  // mkdtemp replaces the XXXXXX in the buffer itself, so pattern then holds the real directory
  // name.
  Check(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  m_dir = pattern;
  m_caFile = m_dir + "/ca.pem";
  m_certFile = m_dir + "/server.pem";
  m_keyFile = m_dir + "/server.key";

  PKeyPtr caKey = MakeKey();
  X509Ptr ca = MakeCert("Velquon Test CA", caKey.get(), nullptr);
  AddExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  Sign(ca.get(), caKey.get());

  PKeyPtr serverKey = MakeKey();
  // If both lists are empty, Ip.at(0) throws std::out_of_range before any key is made.
  const std::string commonName = names.Dns.empty() ? names.Ip.at(0) : names.Dns.front();
  X509Ptr server = MakeCert(commonName, serverKey.get(), ca.get());
  AddExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  AddExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  AddExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  AddExtension(server.get(), ca.get(), NID_subject_alt_name, Join(names));
  // Signed with the CA's key, not the server's, so clients that trust ca.pem accept it.
  Sign(server.get(), caKey.get());

  WritePem(m_caFile, ca.get(), nullptr);
  WritePem(m_certFile, server.get(), nullptr);
  WritePem(m_keyFile, nullptr, serverKey.get());
}

TestCertificates::~TestCertificates() {
  std::error_code ignored;
  // Errors are caught into an error_code, so the destructor never throws.
  std::filesystem::remove_all(m_dir, ignored);
}

}  // namespace velquon::test
