/*
 * Supplies the test certificate when the build defines KIV_TEST_TLS, and makes a web context
 * accept a given PEM certificate for one host only.
 */
#include "gui/test_tls.h"

#ifdef KIV_TEST_TLS
#include "generated/test_tls_cert.h"
#endif

namespace kiv {

const char* test_tls_certificate_pem() {
#ifdef KIV_TEST_TLS
  return build::kTestTlsCertPem;
#else
  return "";
#endif
}

void test_tls_trust(WebKitWebContext* context, const std::string& pem, const std::string& host) {
  if (pem.empty()) return;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), -1, nullptr);
  // A text that does not parse as a certificate is skipped without any error.
  if (certificate == nullptr) return;
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  g_object_unref(certificate);
}

}  // namespace kiv
