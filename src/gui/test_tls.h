#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace kiv {

// In a test build, trusts the build's one test certificate for the web host
// and no other host. A release build carries no certificate, and this does
// nothing.
void test_tls_trust(WebKitWebContext* context, const std::string& host);

// The test certificate in PEM form; empty in a release build.
const char* test_tls_certificate_pem();

}  // namespace kiv
