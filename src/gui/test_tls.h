#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace kiv {

// Trusts the PEM certificate for the host and no other host; does nothing
// for an empty text (a release build).
void test_tls_trust(WebKitWebContext* context, const std::string& pem, const std::string& host);

// The test certificate in PEM form; empty in a release build.
const char* test_tls_certificate_pem();

}  // namespace kiv
