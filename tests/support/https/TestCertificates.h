#pragma once

#include <string>
#include <vector>

namespace velquon::test {

// A fresh certificate authority and a server certificate it signed, made at run time and
// written as PEM files into a private temporary folder that the destructor removes.
// Not thread-safe to construct concurrently with itself; the paths may be read from any thread.
class TestCertificates {
 public:
  // The server certificate names these hosts (subject alternative names).
  struct Names {
    std::vector<std::string> Dns{"localhost"};
    std::vector<std::string> Ip{"127.0.0.1"};
  };

  TestCertificates() : TestCertificates(Names{}) {}
  explicit TestCertificates(const Names& names);
  ~TestCertificates();
  TestCertificates(const TestCertificates&) = delete;
  TestCertificates& operator=(const TestCertificates&) = delete;

  const std::string& CaFile() const { return m_caFile; }      // the CA certificate
  const std::string& CertFile() const { return m_certFile; }  // the server certificate
  const std::string& KeyFile() const { return m_keyFile; }    // the server's private key
  const std::string& Directory() const { return m_dir; }

 private:
  std::string m_dir;
  std::string m_caFile;
  std::string m_certFile;
  std::string m_keyFile;
};

}  // namespace velquon::test
