// zarnik_trust_ca FILE: trusts a PEM certificate as a root for the current user, as a test CA is
// trusted in the Wine prefix of the tests.
#include <windows.h>

#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

// The text is decoded in two passes and the result goes into the user's ROOT store; exit code 2
// means wrong usage, 1 a certificate that was not decoded or not added, 0 success.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zarnik_trust_ca FILE\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem(std::istreambuf_iterator<char>(in), {});
  DWORD size = 0;
  // With no output buffer the call only reports the decoded size, and its failure is what tells
  // that the file holds no PEM text.
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    std::fprintf(stderr, "zarnik_trust_ca: %s is not a PEM certificate\n", argv[1]);
    return 1;
  }
  std::string der(size, '\0');
  CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                       reinterpret_cast<BYTE*>(der.data()), &size, nullptr, nullptr);
  const HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  // Replacing an existing entry lets the program run again with the same certificate; without a
  // store, the short circuit skips the add.
  const bool ok = store != nullptr &&
                  CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING,
                                                   reinterpret_cast<const BYTE*>(der.data()), size,
                                                   CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  if (store != nullptr) CertCloseStore(store, 0);
  if (!ok) {
    std::fprintf(stderr, "zarnik_trust_ca: the certificate was not added (%lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
